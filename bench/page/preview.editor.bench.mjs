// The whole editor while the preview plays a 500-clip, 20-track project (10 stacked video tracks
// of 320×180 H.264 with sound, 10 audio tracks, a new clip on every track each 2.4 s): animation
// frames per second and frame gaps, the work of each playhead step with the style and layout it
// caused (forced right after the step, so it counts wherever it happens), the preview's own render,
// and the video frames the engine decoded per second; then, in the same page, the engine alone
// playing the preview's visible videos at the same boxes (see ENGINE). Chromium against the harness by default;
// with `window`, the real window (WebKitGTK), where the web process's CPU is given too.
//   cd tests/e2e && node ../../bench/page/preview.editor.bench.mjs [seconds]
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/preview.editor.bench.mjs window [seconds]
// KORVANE_BUILD_DIR picks another build (e.g. a copy of the binaries from before a change).
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { join } from "node:path";
import { APP, CHROMIUM, CHROMIUM_ARGS, channel, createProject, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const inWindow = process.argv.includes("window");
const seconds = Number(process.argv.find((a) => /^\d+$/.test(a)) ?? 20);

process.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const world = makeWorld();
world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const ffmpeg = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
const videoFile = join(world.env.HOME, "bench clip.mp4");
const musicFile = join(world.env.HOME, "bench music.wav");
ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x180:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
  "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest", videoFile);
ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000", "-t", "10", musicFile);

async function makeProject(harness) {
  const p = await createProject(harness, "Twenty tracks", [videoFile, musicFile]);
  const seq = p.activeSequenceId;
  p.tracks = p.tracks.filter((t) => t.kind !== "video" && t.kind !== "audio");
  const add = (kind) =>
    Array.from({ length: 10 }, (_, i) => {
      const t = { id: `${kind}-${i}`, sequenceId: seq, name: `${kind} ${i + 1}`, kind, index: p.tracks.length, locked: false, muted: false, visible: true, height: 56 };
      p.tracks.push(t);
      return t;
    });
  const videoTracks = add("video");
  const audioTracks = add("audio");
  p.clips = [];
  for (const [tracks, kind] of [[videoTracks, "video"], [audioTracks, "audio"]]) {
    const media = p.media.find((m) => m.kind === kind);
    tracks.forEach((t, ti) => {
      for (let i = 0; i < 25; i++) {
        p.clips.push({
          id: `c-${t.id}-${i}`, sequenceId: seq, trackId: t.id, mediaId: media.id, name: `c${i}`, kind, startUs: i * 2400000, durationUs: 2400000,
          sourceInUs: 0, sourceDurationUs: 2400000, enabled: true, linkedClipId: null, properties: { opacity: 0.9 - ti * 0.05, scale: 1 },
        });
      }
    });
  }
  const saved = await channel(harness, "save_project", { project: p });
  if (saved.status !== 200) throw new Error(JSON.stringify(saved.body));
  return p.path;
}

// Runs in the page (last argument: the callback).
const MEASURE = `
  const done = arguments[arguments.length - 1];
  const seconds = arguments[0];
  const view = window.korvaneApp.currentView;
  const store = view.store, preview = view.preview;
  const probe = document.querySelector(".playhead") || document.body;
  const set = store.setPlayhead.bind(store), render = preview.render.bind(preview);
  const steps = [], renders = [], gaps = [];
  store.setPlayhead = (t) => { const a = performance.now(); set(t); void probe.getBoundingClientRect().left; steps.push(performance.now() - a); };
  preview.render = () => { const a = performance.now(); render(); renders.push(performance.now() - a); };
  const counted = new WeakMap();
  let decoded = 0;
  const count = () => {
    for (const v of document.querySelectorAll(".preview-stage video")) {
      const n = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality().totalVideoFrames : (v.webkitDecodedFrameCount || 0);
      decoded += Math.max(0, n - (counted.get(v) || 0));
      counted.set(v, n);
    }
  };
  const start = store.getState().playheadUs;
  preview.playPause();
  let last = performance.now();
  const t0 = last, end = last + seconds * 1000;
  let nextCount = t0;
  let finished = false;
  const frame = (now) => {
    if (finished) return;
    gaps.push(now - last);
    last = now;
    if (now >= nextCount) { count(); nextCount = now + 250; }
    if (now < end) return requestAnimationFrame(frame);
    finish();
  };
  // Also ends on a timer: a page whose animation frames stop still reports (stalled: true).
  const stall = setTimeout(() => finish(true), seconds * 1000 + 5000);
  const finish = (stalled = false) => {
    if (finished) return;
    finished = true;
    clearTimeout(stall);
    count();
    preview.pause();
    store.setPlayhead = set;
    preview.render = render;
    const wall = (performance.now() - t0) / 1000;
    done({ stalled, sinceLastFrame: performance.now() - last, gaps, steps, renders, wall, decoded: decoded || 0, played: (store.getState().playheadUs - start) / 1e6,
      media: document.querySelectorAll(".preview-stage video, .preview-stage audio").length });
  };
  requestAnimationFrame(frame);
`;

// The engine alone, for comparison: the preview's visible videos (paused after the measurement
// above) hidden, and plain looping muted videos of the same files at the same boxes with the same
// opacities over the page, no app code; with \`ticking\`, also one timecode text that changes 30
// times a second (anything that shows the playhead must commit that much). Arguments: seconds,
// ticking, done.
const ENGINE = `
  const [seconds, ticking, done] = arguments;
  const shown = [...document.querySelectorAll(".preview-stage video")].filter((v) => {
    const r = v.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(v).visibility !== "hidden";
  });
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;left:0;top:0;width:0;height:0;z-index:99999";
  document.body.append(host);
  const videos = shown.map((v) => {
    const r = v.getBoundingClientRect();
    let opacity = 1;
    for (let e = v; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    const copy = document.createElement("video");
    copy.muted = true; copy.loop = true; copy.playsInline = true; copy.preload = "auto"; copy.crossOrigin = "anonymous";
    copy.style.cssText = "position:fixed;object-fit:contain;background:#000;left:" + r.x + "px;top:" + r.y + "px;width:" + r.width + "px;height:" + r.height + "px;opacity:" + opacity;
    copy.src = v.currentSrc;
    host.append(copy);
    return copy;
  });
  const time = document.createElement("span");
  time.style.cssText = "position:fixed;left:20px;top:20px;color:#42c6d8;background:#000";
  host.append(time);
  const started = performance.now();
  const wait = () => {
    if (videos.every((v) => v.readyState >= 3) || performance.now() - started > 8000) go();
    else setTimeout(wait, 50);
  };
  const go = () => {
    for (const v of videos) v.play().catch(() => undefined);
    const gaps = [];
    let last = performance.now();
    const t0 = last;
    const times = videos.map((v) => v.currentTime);
    let played = 0;
    const frame = (now) => {
      gaps.push(now - last);
      last = now;
      // Seconds of media played, summed over the videos (a loop back counts nothing).
      videos.forEach((v, i) => { played += Math.max(0, v.currentTime - times[i]); times[i] = v.currentTime; });
      if (ticking) {
        const frames = Math.floor(now / (1000 / 30));
        time.textContent = "00:00:" + String(Math.floor(frames / 30) % 60).padStart(2, "0") + ":" + String(frames % 30).padStart(2, "0");
      }
      if (now - t0 < seconds * 1000) return requestAnimationFrame(frame);
      for (const v of videos) { v.pause(); v.removeAttribute("src"); v.load(); }
      host.remove();
      done({ gaps, wall: (now - t0) / 1000, played, videos: videos.length });
    };
    requestAnimationFrame(frame);
  };
  wait();
`;

const pct = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const ms = (x) => x.toFixed(1);

function reportEngine(label, r) {
  const gaps = r.gaps.slice(1);
  console.log(`${label}: ${r.videos} videos`);
  console.log(`  animation frames ${gaps.length} (${(gaps.length / r.wall).toFixed(1)}/s); frame gap median ${ms(pct(gaps, 0.5))} ms, p99 ${ms(pct(gaps, 0.99))} ms; each video played ${(r.played / r.videos / r.wall).toFixed(2)} s a second`);
}

function report(label, r, cpu) {
  const gaps = r.gaps.slice(1);
  if (r.stalled) console.log(`  ANIMATION FRAMES STOPPED: none for the last ${ms(r.sinceLastFrame)} ms`);
  console.log(`${label}: ${seconds} s of play, load average ${execFileSync("cat", ["/proc/loadavg"], { encoding: "utf8" }).split(" ").slice(0, 3).join(" ")}`);
  console.log(`  animation frames ${gaps.length} (${(gaps.length / r.wall).toFixed(1)}/s); frame gap median ${ms(pct(gaps, 0.5))} ms, p99 ${ms(pct(gaps, 0.99))} ms`);
  console.log(`  playhead step with style and layout: median ${ms(pct(r.steps, 0.5))} ms, p99 ${ms(pct(r.steps, 0.99))} ms (${r.steps.length} steps)`);
  console.log(`  preview render: median ${ms(pct(r.renders, 0.5))} ms, p99 ${ms(pct(r.renders, 0.99))} ms`);
  console.log(`  video frames decoded: ${(r.decoded / r.wall).toFixed(0)}/s over all layers; playhead advanced ${r.played.toFixed(1)} s; media elements at the end ${r.media}`);
  if (cpu) console.log(`  CPU: web process ${cpu.web}%, host ${cpu.host}% (of one core)`);
}

const harness = await startHarness(world.env);
let path;
try {
  path = await makeProject(harness);
} catch (e) {
  await harness.stop();
  throw e;
}

try {
  if (!inWindow) {
    const { chromium } = require("playwright-core");
    const { openListedProject } = await import("../../tests/e2e/lib/editor.mjs");
    const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    try {
      const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
      await page.goto(harness.url);
      await openListedProject(page, path, 60000);
      await page.waitForTimeout(2000);
      const r = await page.evaluate(([s, n]) => new Promise((resolve) => new Function(s).call(null, n, resolve)), [MEASURE, seconds]);
      report("Chromium, whole editor", r);
      const engine = (ticking) => page.evaluate(([s, n, t]) => new Promise((resolve) => new Function(s).call(null, n, t, resolve)), [ENGINE, Math.min(seconds, 10), ticking]);
      reportEngine("Chromium, the engine alone with the preview's visible videos", await engine(false));
      reportEngine("Chromium, the same with a timecode changing 30 times a second", await engine(true));
    } finally {
      await browser.close();
    }
  } else {
    await harness.stop();
    const { startSession, waitFor, READY, processesOf, webProcessOf, cpuSeconds } = await import("../../tests/e2e/lib/realWindow.mjs");
    const { Key } = require("selenium-webdriver");
    const session = await startSession(world.env);
    try {
      const { driver } = session;
      await driver.manage().setTimeouts({ script: (seconds + 60) * 1000 });
      await waitFor(driver, READY.browser);
      const card = await waitFor(driver, `#app .project-card[data-path="${path.replace(/["\\]/g, "\\$&")}"]`);
      await card.sendKeys(Key.ENTER);
      await waitFor(driver, READY.editor, 60000);
      await driver.sleep(2000);
      const appPid = processesOf(APP)[0];
      const webPid = webProcessOf(appPid);
      const h0 = cpuSeconds(appPid), w0 = cpuSeconds(webPid), t0 = Date.now();
      const r = await driver.executeAsyncScript(MEASURE, seconds);
      const wall = (Date.now() - t0) / 1000;
      const cpu = { web: ((100 * (cpuSeconds(webPid) - w0)) / wall).toFixed(0), host: ((100 * (cpuSeconds(appPid) - h0)) / wall).toFixed(0) };
      report("Real window, whole editor", r, cpu);
      const engine = (ticking) => driver.executeAsyncScript(ENGINE, Math.min(seconds, 10), ticking);
      reportEngine("Real window, the engine alone with the preview's visible videos", await engine(false));
      reportEngine("Real window, the same with a timecode changing 30 times a second", await engine(true));
    } finally {
      await session.quit();
    }
  }
} finally {
  if (!inWindow) await harness.stop();
  world.cleanup();
}
