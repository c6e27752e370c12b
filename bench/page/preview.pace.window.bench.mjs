// The preview's pace against the engine's own, in one real window (WebKitGTK) and one run: the
// preview playing 6 video layers of bench/page/preview.bench.mjs's scene (0, 1, 3 and 6 of them
// on a canvas path, keyed), then the same 6 files in plain <video muted loop> elements at the
// same on-screen boxes with no app code. Both are measured the same way (animation frames per
// second over a few seconds of playing, and the video frames each element presented), in turns,
// a few rounds; it prints both frame rates and their ratio per round. A third measurement adds to
// the plain videos one timecode text that changes 30 times a second, as the preview's must: in
// this engine every change the page commits while videos play waits on the video pipeline, so
// that is the floor for anything that shows the playhead. Run under Xvfb from tests/e2e:
//   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/preview.pace.window.bench.mjs [rounds] [canvas-path counts, e.g. 0,1,3,6]
import { join } from "node:path";
import { makeWorld } from "../../tests/e2e/lib/setup.mjs";
import { startSession } from "../../tests/e2e/lib/realWindow.mjs";
import { MOUNT_SCRIPT, makePreviewMedia } from "../../tests/e2e/lib/previewScenes.mjs";
import { benchProject } from "./preview.bench.mjs";

const rounds = Number(process.argv[2] ?? 3);
const canvasCounts = (process.argv[3] ?? "0,1,3,6").split(",").map(Number);
// The bench media last 6 s: a short settling time and 4 s of measuring stay inside them.
const WARMUP_MS = 600;
const MEASURE_MS = 4000;

// Page side: counts animation frames and presented video frames over `measure` ms after
// `warmup` ms, in whatever plays on the page. Arguments: warmup, measure, done.
const COUNT = `
  const count = (warmup, measure, done) => {
    const videos = () => [...document.querySelectorAll("video")];
    const presented = (v) => (v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality().totalVideoFrames : v.webkitDecodedFrameCount || 0);
    const gaps = [];
    let start = null, last = 0, first = new Map(), times = new Map();
    const t0 = performance.now();
    const frame = (now) => {
      if (start === null && now - t0 >= warmup) {
        start = now; last = now;
        for (const v of videos()) { first.set(v, presented(v)); times.set(v, v.currentTime); }
      } else if (start !== null) {
        gaps.push(now - last); last = now;
        if (now - start >= measure) {
          const wall = (now - start) / 1000;
          const perVideo = videos().filter((v) => first.has(v)).map((v) => ({ fps: (presented(v) - first.get(v)) / wall, advanced: v.currentTime - times.get(v) }));
          const sorted = [...gaps].sort((a, b) => a - b);
          return done({ fps: gaps.length / wall, median: sorted[Math.floor(sorted.length / 2)], p99: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))],
            videoFps: perVideo.map((p) => Math.round(p.fps)), advanced: perVideo.map((p) => Math.round(p.advanced * 10) / 10) });
        }
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
`;

// The preview that MOUNT_SCRIPT left plays; gives the measurement and the boxes and sources of its videos.
const PREVIEW_RUN = `${COUNT}
  const [warmup, measure, done] = arguments;
  const preview = window.__preview;
  const boxes = [...document.querySelectorAll(".preview-test-host video")].map((v) => {
    const r = v.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height, src: v.currentSrc };
  });
  preview.playPause();
  count(warmup, measure, (r) => {
    preview.pause();
    preview.destroy();
    window.__preview = null;
    document.querySelector(".preview-test-host")?.remove();
    done({ ...r, boxes });
  });
`;

// The engine alone: plain looping muted videos at the boxes, started together once all can play.
// With \`ticking\`, a timecode text beside them changes with every project frame (30 per second)
// as the preview's does: the floor for a page that shows anything that moves besides its videos.
const ENGINE_RUN = `${COUNT}
  const [boxes, ticking, warmup, measure, done] = arguments;
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;left:0;top:0;width:960px;height:600px;z-index:99999;background:#000";
  document.body.append(host);
  const videos = boxes.map((b) => {
    const v = document.createElement("video");
    v.muted = true; v.loop = true; v.playsInline = true; v.preload = "auto"; v.crossOrigin = "anonymous";
    v.style.cssText = "position:absolute;object-fit:contain;left:" + b.x + "px;top:" + b.y + "px;width:" + b.width + "px;height:" + b.height + "px";
    v.src = b.src;
    host.append(v);
    return v;
  });
  const time = document.createElement("span");
  time.style.cssText = "position:absolute;left:430px;top:570px;color:#42c6d8";
  host.append(time);
  const tick = () => {
    if (!time.isConnected) return;
    const frames = Math.floor(performance.now() / (1000 / 30));
    const text = "00:00:" + String(Math.floor(frames / 30) % 60).padStart(2, "0") + ":" + String(frames % 30).padStart(2, "0");
    if (time.textContent !== text) time.textContent = text;
    requestAnimationFrame(tick);
  };
  if (ticking) requestAnimationFrame(tick);
  const started = performance.now();
  const wait = () => {
    if (videos.every((v) => v.readyState >= 3) || performance.now() - started > 8000) {
      for (const v of videos) v.play().catch(() => undefined);
      count(warmup, measure, (r) => {
        for (const v of videos) { v.pause(); v.removeAttribute("src"); v.load(); }
        host.remove();
        done(r);
      });
    } else setTimeout(wait, 50);
  };
  wait();
`;

const world = makeWorld();
world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const media = makePreviewMedia(join(world.env.HOME, "Videos", "bench"));
const session = await startSession(world.env);
const { driver } = session;
const f = (x) => x.toFixed(1);
try {
  await driver.manage().setTimeouts({ script: 60000 });
  await driver.wait(async () => driver.executeScript("return !!window.korvanePreviewTest"), 20000);
  for (const canvasLayers of canvasCounts) {
    const ratios = [];
    const tickRatios = [];
    for (let round = 1; round <= rounds; round++) {
      const mounted = await driver.executeAsyncScript(MOUNT_SCRIPT, benchProject(media, canvasLayers), 0, []);
      const preview = await driver.executeAsyncScript(PREVIEW_RUN, WARMUP_MS, MEASURE_MS);
      const engine = await driver.executeAsyncScript(ENGINE_RUN, preview.boxes, false, WARMUP_MS, MEASURE_MS);
      const ticking = await driver.executeAsyncScript(ENGINE_RUN, preview.boxes, true, WARMUP_MS, MEASURE_MS);
      const ratio = preview.fps / engine.fps;
      ratios.push(ratio);
      tickRatios.push(preview.fps / ticking.fps);
      const line = (r) => `${f(r.fps)} fps (frame median ${f(r.median)} ms, p99 ${f(r.p99)} ms; video frames/s ${r.videoFps.join(" ")})`;
      console.log(`real window, 6 video layers, ${canvasLayers} canvas-path, round ${round}${mounted.ready ? "" : " (not all ready)"}:`);
      console.log(`  preview ${line(preview)}`);
      console.log(`  engine alone ${line(engine)}: ratio ${ratio.toFixed(2)}`);
      console.log(`  engine with a timecode text changing 30 times a second ${line(ticking)}: ratio ${(preview.fps / ticking.fps).toFixed(2)}`);
    }
    const range = (xs) => `${Math.min(...xs).toFixed(2)}–${Math.max(...xs).toFixed(2)}`;
    console.log(`real window, 6 video layers, ${canvasLayers} canvas-path: ratio preview / engine ${range(ratios)}, preview / engine with a timecode ${range(tickRatios)} over ${rounds} rounds`);
  }
} finally {
  await session.quit();
  world.cleanup();
}
