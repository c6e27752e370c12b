// How long a paused video layer takes, in the real window (WebKitGTK), from being mounted until
// the X screen shows its right frame: a bare <video> element with no app code (the engine's own
// time, the floor, measured first), a plain video layer (the `frames` clip, whose every frame is
// a flat colour naming its number, at a different frame each mount), a chroma-keyed one (green
// screen keyed over red) and a blended one (grey multiplied over orange), the last two drawn
// through a 2-D canvas. Each mount starts from a screen that no longer shows the expected colours
// and ends at the first capture of the screen that shows them all; the time is taken at the end
// of that capture, so it is an upper bound within one polling interval, which is printed beside
// the figures. The first mount of each kind (its files opened for the first time) is printed
// apart; the next N give median / p90 / max. The window's very first video pays the engine's
// start-up (seconds on a busy machine, with or without app code), so the floor comes first and
// takes it. With `busy`, a CPU hog (stress-ng --cpu 2, on the cores this runs on) runs beside it.
// Run under Xvfb from tests/e2e (pin with taskset to choose the cores):
//   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/firstframe.window.bench.mjs [mounts per kind, default 10] [busy]
import { spawn } from "node:child_process";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { makeWorld } from "../../tests/e2e/lib/setup.mjs";
import { startSession } from "../../tests/e2e/lib/realWindow.mjs";
import {
  MOUNT_SCRIPT, SEC, clip, close, frameColor, makePreviewMedia, mediaItem, previewScenes, probePoint, project, track,
} from "../../tests/e2e/lib/previewScenes.mjs";
import { screenReader } from "./screenPixels.mjs";

const mounts = Number(process.argv[2] ?? 10);
const busy = process.argv.includes("busy");
// A mount that shows nothing right by then counts as a miss.
const GIVE_UP_MS = 8000;
// Pause between two reads of the screen (the read itself takes its own time on top).
const PAUSE_MS = 10;

// Mounts as the tests do, but answers at once: MOUNT_SCRIPT's own wait (which keeps rendering
// until every video is ready) runs on in the page and reports nowhere.
const MOUNT_NOW = `
  const [doc, playheadUs, selected] = arguments;
  (function () { ${MOUNT_SCRIPT} }).apply(null, [doc, playheadUs, selected, () => undefined]);
  const box = document.querySelector(".preview-test-host .preview-composite")?.getBoundingClientRect();
  return box ? { x: box.x, y: box.y, width: box.width, height: box.height } : null;
`;
// The floor: a bare muted <video> of the same file at the same box and frame, with no app code,
// its asset URL built as the page's transport builds it.
const BARE_VIDEO = `
  const [path, seconds, box] = arguments;
  document.querySelector(".preview-test-host")?.remove();
  const injected = window.__KORVANE_CHANNEL__;
  const base = typeof injected === "string" && injected ? injected.replace(/\\/?$/, "/") : location.origin + "/" + new URL(location.href).searchParams.get("token") + "/";
  const host = document.createElement("div");
  host.className = "preview-test-host";
  host.style.cssText = "position:fixed;left:0;top:0;width:960px;height:600px;z-index:99999;background:#000";
  const video = document.createElement("video");
  video.muted = true; video.preload = "auto";
  video.style.cssText = "position:absolute;object-fit:fill;left:" + box.x + "px;top:" + box.y + "px;width:" + box.width + "px;height:" + box.height + "px";
  video.addEventListener("loadedmetadata", () => { video.currentTime = seconds; }, { once: true });
  video.src = base + "asset/" + encodeURIComponent(path);
  host.append(video);
  document.body.append(host);
`;
const UNMOUNT = `window.__preview?.destroy(); window.__preview = null; document.querySelector(".preview-test-host")?.remove();`;

/** The kinds measured: each mount i gives a project, its playhead and the probes it must show. */
function kinds(media) {
  const scenes = previewScenes(media);
  const byName = (name) => scenes.find((s) => s.name === name);
  const solidAt = (scene) => (i) => ({ project: scene.project, playheadUs: Math.round((0.5 + (i % 7) * 0.45) * SEC), probes: scene.probes });
  const plain = project({
    tracks: [track("v0", "video", 0)],
    media: [mediaItem("frames", media.frames, "video", 8 * SEC)],
    clips: [clip("c", "v0", "frames", 0, 8 * SEC)],
  });
  // Mid-frame, a different frame (and colour) every mount.
  const frameAt = (i) => { const n = 20 + 9 * i; return { project: plain, playheadUs: Math.round(((n + 0.5) / 30) * SEC), probes: [{ at: [0.5, 0.5], expect: frameColor(n), tol: 12 }] }; };
  return [
    { name: "floor: bare <video> element, no app code", bare: true, at: frameAt },
    { name: "plain video layer", at: frameAt },
    { name: "chroma-keyed layer (green screen over red)", at: solidAt(byName("green-screen video keyed over red")) },
    { name: "blended layer (multiply over orange)", at: solidAt(byName("multiply video over a known colour")) },
  ];
}

const world = makeWorld();
world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const media = makePreviewMedia(join(world.env.HOME, "Videos", "bench"));
const hog = busy ? spawn("stress-ng", ["--cpu", "2", "--quiet"], { stdio: "ignore" }) : null;
const session = await startSession(world.env);
const { driver } = session;
const intervals = [];

const { capture, close: closeReader } = screenReader();

/** Polls the screen until all probes show (or none does, with `want` false); answers the ms since `since` at the end of that capture. */
async function screenUntil(points, probes, want, since) {
  let last = performance.now();
  for (;;) {
    const pixels = await capture(points);
    const now = performance.now();
    if (want) intervals.push(now - last);
    last = now;
    const all = probes.every((p, i) => close(pixels[i], p.expect, p.tol));
    if (want ? all : !probes.some((p, i) => close(pixels[i], p.expect, p.tol))) return now - since;
    if (now - since > GIVE_UP_MS) return null;
    await new Promise((r) => setTimeout(r, PAUSE_MS));
  }
}

const pct = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
const ms = (x) => (x === null ? "none within " + GIVE_UP_MS + " ms" : `${Math.round(x)} ms`);
try {
  await driver.manage().setTimeouts({ script: 30000 });
  await driver.wait(async () => driver.executeScript("return !!window.korvanePreviewTest"), 20000);
  const windowRect = await driver.manage().window().getRect();
  // The composite's box is the same for every project of this size; take it from one without
  // video, so that the first mount of each kind meets an engine that has not decoded anything.
  const box = await driver.executeScript(MOUNT_NOW, project({
    tracks: [track("v0", "video", 0)], media: [], clips: [clip("t", "v0", null, 0, SEC, { text: "-" }, { kind: "text" })],
  }), 0, []);
  await driver.executeScript(UNMOUNT);
  if (!box) throw new Error("no composite on the page");
  console.log(`real window, paused video layer from mount to its right frame on the X screen${busy ? ", beside stress-ng --cpu 2" : ""}:`);
  let windowFirst = true;
  for (const kind of kinds(media)) {
    const times = [];
    let first = null;
    for (let i = 0; i <= mounts; i++) {
      const { project: doc, playheadUs, probes } = kind.at(i);
      const points = probes.map((p) => { const [x, y] = probePoint(p, box); return [windowRect.x + x, windowRect.y + y]; });
      await driver.executeScript(UNMOUNT);
      // Start from a screen that shows none of the expected colours.
      await screenUntil(points, probes, false, performance.now());
      const since = performance.now();
      if (kind.bare) await driver.executeScript(BARE_VIDEO, media.frames, playheadUs / SEC, box);
      else await driver.executeScript(MOUNT_NOW, doc, playheadUs, []);
      const t = await screenUntil(points, probes, true, since);
      if (i === 0) first = t;
      else times.push(t);
    }
    const shown = times.filter((t) => t !== null).sort((a, b) => a - b);
    const missed = times.length - shown.length;
    const stats = shown.length ? `median ${ms(pct(shown, 0.5))}, p90 ${ms(pct(shown, 0.9))}, max ${ms(shown[shown.length - 1])}` : "never shown";
    console.log(`  ${kind.name}: ${stats} over ${times.length} mounts${missed ? `, ${missed} not shown within ${GIVE_UP_MS} ms` : ""}; first mount ${ms(first)}${windowFirst ? " (the window's first video)" : ""}`);
    windowFirst = false;
  }
  const sorted = [...intervals].sort((a, b) => a - b);
  console.log(`  polling interval (the figures' resolution): median ${Math.round(pct(sorted, 0.5))} ms, p90 ${Math.round(pct(sorted, 0.9))} ms`);
} finally {
  await driver.executeScript(UNMOUNT).catch(() => undefined);
  await session.quit();
  hog?.kill();
  closeReader();
  world.cleanup();
}
