// Paused seeks in the real window (WebKitGTK), per kind of file as cameras and encoders write them
// (B-frames, long and open GOPs, VP9, 25 and 60 fps, variable rate, and without B-frames): for each
// pause after a play of 1 to 2 s, frame step (forward and back), scrub release (a drag of the
// playhead ending somewhere) and ruler click (one jump), how long until the X screen shows, on
// every layer, the frame the export shows for that timecode and keeps it (read for 2 s after each;
// XGetImage, a few ms a read), and whether the video elements hold it too at the end. The wanted
// frames come from exporting each file through the host. After a pause it also counts how far the
// picture moved on past the paused frame. Then the frame step's time against a plain <video>
// of the same file at the same box (no app code) seeking to the same source times: the step
// ratio, medians over the same steps. With `busy`, stress-ng --cpu 2 runs beside it. Run under
// Xvfb from tests/e2e:
//   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/pausedSeek.window.bench.mjs [seeks per action, default 3] [busy] [two] [log] [kinds=h264,vp9,...]
import { spawn } from "node:child_process";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";
import { startSession } from "../../tests/e2e/lib/realWindow.mjs";
import {
  ENCODED_KINDS, ELEMENT_FRAMES_SCRIPT, MOUNT_SCRIPT, SEC, clip, exportedFrames, frameOf, makeEncodedMedia, mediaItem, probePoint, project, track,
} from "../../tests/e2e/lib/previewScenes.mjs";
import { screenReader } from "./screenPixels.mjs";

const seeks = Number(process.argv[2] ?? 3);
const busy = process.argv.includes("busy");
const two = process.argv.includes("two");
const verbose = process.argv.includes("log");
const kindsArg = process.argv.find((a) => a.startsWith("kinds="));
const kinds = kindsArg ? kindsArg.slice(6).split(",") : ENCODED_KINDS.map((k) => k.key);
const WATCH_MS = 2000;
const DEADLINE_MS = 500;

const { capture, close: closeReader } = screenReader();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
const median = (xs) => (xs.length ? pct([...xs].sort((a, b) => a - b), 0.5) : NaN);

const world = makeWorld();
world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const media = makeEncodedMedia(join(world.env.HOME, "Videos", "bench"), kinds);
const exported = {};
{
  const harness = await startHarness(world.env);
  try {
    for (const key of kinds) exported[key] = await exportedFrames(harness, media[key], 8, join(world.dir, `${key}-export.mp4`));
  } finally {
    await harness.stop();
  }
}
const hog = busy ? spawn("stress-ng", ["--cpu", "2", "--quiet"], { stdio: "ignore" }) : null;
const session = await startSession(world.env);
const { driver } = session;
const PLAYHEAD = "return { playheadUs: window.__store.getState().playheadUs, t: performance.now() };";
try {
  await driver.manage().setTimeouts({ script: 30000 });
  await driver.wait(async () => driver.executeScript("return !!window.korvanePreviewTest"), 20000);
  const windowRect = await driver.manage().window().getRect();
  console.log(`real window, paused seeks per kind of file, ${two ? "two layers" : "one layer"}${busy ? ", beside stress-ng --cpu 2" : ""}: right at the end / tried, median and worst time to the right frame for good, within ${DEADLINE_MS} ms`);
  for (const key of kinds) {
    const kind = ENCODED_KINDS.find((k) => k.key === key);
    const item = mediaItem("m", media[key], "video", 8 * SEC);
    const clips = two
      ? [clip("top", "v0", "m", 0, 8 * SEC, { scale: 0.5 }), clip("bottom", "v1", "m", 0, 8 * SEC)]
      : [clip("c", "v0", "m", 0, 8 * SEC)];
    const { box } = await driver.executeAsyncScript(MOUNT_SCRIPT, project({ tracks: [track("v0", "video", 0), track("v1", "video", 1)], media: [item], clips }), 3 * SEC, []);
    const points = (two ? [[0.5, 0.5], [0.1, 0.1]] : [[0.5, 0.5]]).map((at) => { const [x, y] = probePoint({ at }, box); return [windowRect.x + x, windowRect.y + y]; });
    const wantAt = (playheadUs) => exported[key][Math.round((playheadUs * 30) / SEC)];

    /** Reads the screen for WATCH_MS after `since`: when it came right for good, and how far it ran past. */
    const watch = async (want, since) => {
      const reads = [];
      let rightFrom = null;
      let past = 0;
      while (performance.now() - since < WATCH_MS) {
        const shown = (await capture(points)).map(frameOf);
        const t = performance.now() - since;
        if (reads.at(-1)?.[1] !== shown.join("/")) reads.push([Math.round(t), shown.join("/")]);
        if (shown.every((f) => f === want)) rightFrom ??= t;
        else rightFrom = null;
        past = Math.max(past, ...shown.map((f) => f - want));
        await sleep(3);
      }
      const held = await driver.executeScript(ELEMENT_FRAMES_SCRIPT);
      const right = rightFrom !== null && held.every((f) => f === want);
      return { right, rightFrom, past, reads, held };
    };

    const results = { pause: [], step: [], scrub: [], click: [] };
    const stepTimes = [];
    const record = (action, want, r, extra = "") => {
      results[action].push(r);
      if (verbose || !r.right) console.log(`    ${action}${extra}: want ${want}, ${r.right ? "right" : "WRONG"} from ${r.rightFrom === null ? "-" : Math.round(r.rightFrom)} ms, elements ${r.held.join("/")}; screen ${r.reads.map(([t, f]) => `${t}:${f}`).join(" ")}`);
    };
    for (let n = 0; n < seeks; n++) {
      // A pause after playing from 3 s.
      await driver.executeScript("window.__store.setPlayhead(3000000)");
      await sleep(600);
      const playMs = 1000 + Math.round((1000 * ((n * 7) % 10)) / 10);
      await driver.executeScript("window.__preview.playPause()");
      await sleep(playMs);
      const paused = await driver.executeScript(`window.__preview.playPause(); ${PLAYHEAD}`);
      const since = performance.now();
      const want = wantAt(paused.playheadUs);
      record("pause", want, await watch(want, since), ` after ${playMs} ms`);
      // Frame steps, forward then back.
      for (const direction of [1, -1]) {
        const at = await driver.executeScript(`window.__preview.step(${direction}); ${PLAYHEAD}`);
        const t0 = performance.now();
        const w = wantAt(at.playheadUs);
        const r = await watch(w, t0);
        record("step", w, r, ` ${direction > 0 ? "forward" : "back"}`);
        const frame = Math.round((at.playheadUs * 30) / SEC);
        const sourceUs = (k) => Math.round((k + 0.5) * (SEC / 30)) - 100;
        if (r.right) stepTimes.push({ fromUs: sourceUs(frame - direction), sourceUs: sourceUs(frame), want: w, ms: r.rightFrom });
      }
      // A scrub: the playhead dragged over a few places, released at the last.
      const end = Math.round(((0.5 + ((n * 37) % 60) / 10) * SEC * 30) / SEC) * Math.round(SEC / 30);
      const scrubbed = await driver.executeAsyncScript(`
        const [end, done] = arguments;
        (async () => {
          for (let i = 6; i >= 0; i--) {
            window.__store.setPlayhead(Math.max(0, end - i * 97000));
            await new Promise((r) => setTimeout(r, 30));
          }
          done({ playheadUs: window.__store.getState().playheadUs });
        })();`, end);
      const t1 = performance.now();
      const ws = wantAt(scrubbed.playheadUs);
      record("scrub", ws, await watch(ws, t1));
      // A ruler click: one jump.
      const to = Math.round(((0.3 + ((n * 53) % 70) / 10) * SEC * 30) / SEC) * Math.round(SEC / 30);
      const clicked = await driver.executeScript(`window.__store.setPlayhead(${to}); ${PLAYHEAD}`);
      const t2 = performance.now();
      const wc = wantAt(clicked.playheadUs);
      record("click", wc, await watch(wc, t2));
    }
    const line = Object.entries(results).map(([action, rs]) => {
      const ok = rs.filter((r) => r.right);
      const times = ok.map((r) => r.rightFrom).sort((a, b) => a - b);
      const late = ok.filter((r) => r.rightFrom > DEADLINE_MS).length;
      const past = action === "pause" ? `, ran on past the paused frame by up to ${Math.max(...rs.map((r) => r.past))} frames` : "";
      return `${action} ${ok.length}/${rs.length} (median ${Math.round(median(times))} ms, worst ${Math.round(times.at(-1) ?? NaN)} ms, ${late} later than ${DEADLINE_MS} ms${past})`;
    });
    console.log(`  ${kind.name}: ${line.join("; ")}`);

    // The plain element: the same file at the first layer's box, sought to each step's source time.
    const layerBox = await driver.executeScript(`const v = document.querySelector(".preview-test-host video"); const r = v.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height, src: v.currentSrc };`);
    await driver.executeScript("window.__preview?.destroy(); window.__preview = null; document.querySelector('.preview-test-host')?.remove();");
    const src = await driver.executeAsyncScript(`
      const [box, url, done] = arguments;
      const v = document.createElement("video");
      v.id = "plain"; v.muted = true; v.preload = "auto"; v.src = url;
      Object.assign(v.style, { position: "fixed", left: box.x + "px", top: box.y + "px", width: box.width + "px", height: box.height + "px", zIndex: 99999, objectFit: "fill" });
      document.body.append(v);
      v.addEventListener("loadeddata", () => done(v.currentSrc), { once: true });
      v.addEventListener("error", () => done(null), { once: true });`, layerBox, layerBox.src);
    const plainTimes = [];
    if (src) {
      const [px, py] = [windowRect.x + Math.round(layerBox.x + layerBox.width / 2), windowRect.y + Math.round(layerBox.y + layerBox.height / 2)];
      for (const s of stepTimes) {
        // From the frame the step left, as the app's step was.
        await driver.executeScript(`document.getElementById("plain").currentTime = ${s.fromUs / SEC};`);
        await sleep(800);
        await driver.executeScript(`document.getElementById("plain").currentTime = ${s.sourceUs / SEC};`);
        const t0 = performance.now();
        let rightFrom = null;
        while (performance.now() - t0 < WATCH_MS) {
          const [c] = await capture([[px, py]]);
          const t = performance.now() - t0;
          if (frameOf(c) === s.want) rightFrom ??= t;
          else rightFrom = null;
          await sleep(3);
        }
        if (rightFrom !== null) plainTimes.push(rightFrom);
      }
    }
    await driver.executeScript(`const v = document.getElementById("plain"); if (v) { v.removeAttribute("src"); v.load(); v.remove(); }`);
    const app = median(stepTimes.map((s) => s.ms));
    const plain = median(plainTimes);
    console.log(`    frame step: app median ${Math.round(app)} ms over ${stepTimes.length}, plain element ${Math.round(plain)} ms over ${plainTimes.length}: ratio ${(app / plain).toFixed(2)}`);

  }
} finally {
  await driver.executeScript("window.__preview?.destroy(); window.__preview = null;").catch(() => undefined);
  await session.quit();
  hog?.kill();
  closeReader();
  world.cleanup();
}
