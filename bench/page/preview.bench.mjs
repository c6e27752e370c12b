// Per-frame preview work while playing: 6 visible 320×180 video layers in a 500-clip project,
// in Chromium against the harness (run with node from tests/e2e so its packages resolve:
// `cd tests/e2e && node ../../bench/page/preview.bench.mjs`). Prints median and p99 of the
// preview's render per frame, long tasks, and media elements, font faces and canvases after
// 1,000 frames.
import { join } from "node:path";
import { createRequire } from "node:module";
import { CHROMIUM, CHROMIUM_ARGS, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";
import { MOUNT_SCRIPT, SEC, clip, makePreviewMedia, mediaItem, project, track } from "../../tests/e2e/lib/previewScenes.mjs";

const require = createRequire(join(process.cwd(), "package.json"));
const { chromium } = require("playwright-core");

export function benchProject(media, canvasLayers = 0) {
  const tracks = [track("fx", "adjustment", 0)];
  for (let i = 0; i < 7; i++) tracks.push(track(`v${i}`, "video", i + 1));
  const items = [mediaItem("pattern", media.pattern, "video", 6 * SEC), mediaItem("patternMp4", media.patternMp4, "video", 6 * SEC)];
  const clips = [];
  for (let i = 0; i < 6; i++) {
    const props = { scale: 0.45, x: (i % 3) * 300 - 300, y: Math.floor(i / 3) * 260 - 130 };
    if (i < canvasLayers) props.chromaKeyIntensity = 0.6;
    clips.push(clip(`layer${i}`, `v${i}`, i % 2 ? "pattern" : "patternMp4", 0, 60 * SEC, props, { sourceDurationUs: 6 * SEC }));
  }
  // 494 more clips further along the timeline, so every frame's clip choice walks 500 clips.
  for (let i = 0; i < 494; i++) clips.push(clip(`later${i}`, `v${i % 7}`, "pattern", 61 * SEC + i * SEC, SEC));
  return project({ tracks, media: items, clips });
}

export const MEASURE_SCRIPT = `
  const [frames, done] = arguments;
  const preview = window.__preview;
  const times = [];
  let longTasks = 0;
  const observer = typeof PerformanceObserver !== "undefined" ? new PerformanceObserver((l) => (longTasks += l.getEntries().length)) : null;
  try { observer && observer.observe({ entryTypes: ["longtask"] }); } catch {}
  const render = preview.render.bind(preview);
  preview.render = () => { const t0 = performance.now(); render(); times.push(performance.now() - t0); };
  let frameCount = 0, dropped = 0, last = performance.now();
  preview.playPause();
  const onFrame = (now) => {
    const gap = now - last; last = now;
    if (gap > 1000 / 60 * 1.5) dropped += Math.round(gap / (1000 / 60)) - 1;
    if (++frameCount < frames) return requestAnimationFrame(onFrame);
    preview.pause();
    preview.render = render;
    observer && observer.disconnect();
    const sorted = times.slice(10).sort((a, b) => a - b);
    const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    done({ frames: frameCount, renders: times.length, median: pick(0.5), p99: pick(0.99), longTasks, dropped,
      media: document.querySelectorAll("video, audio").length, canvases: document.querySelectorAll("canvas").length, fonts: document.fonts.size });
  };
  requestAnimationFrame(onFrame);
`;

if (import.meta.url === `file://${process.argv[1]}`) {
  const world = makeWorld();
  const media = makePreviewMedia(join(world.dataRoot, "cache", "bench"));
  const harness = await startHarness(world.env);
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    await page.goto(harness.url);
    await page.waitForFunction(() => !!window.korvanePreviewTest);
    const run = (script, args) => page.evaluate(([s, a]) => new Promise((r) => new Function(s).call(null, ...a, r)), [script, args]);
    for (const canvasLayers of [0, 1, 3, 6]) {
      await run(MOUNT_SCRIPT, [benchProject(media, canvasLayers), 0, []]);
      const r = await run(MEASURE_SCRIPT, [canvasLayers === 0 ? 1000 : 300]);
      console.log(`chromium, 6 video layers, ${canvasLayers} canvas-path: ${JSON.stringify(r)}`);
    }
  } finally {
    await browser.close();
    await harness.stop();
    world.cleanup();
  }
}
