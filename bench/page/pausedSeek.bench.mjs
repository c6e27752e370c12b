// Paused seeks in Chromium against the harness, per kind of file as encoders write them (the
// real-window counterpart is pausedSeek.window.bench.mjs): for each pause after a play of 1 to 2 s,
// frame step (forward and back), scrub release and ruler click, how long until every video element
// holds the frame the export shows for the timecode and keeps it (read each animation frame for
// 1.5 s, by drawing the element into a canvas), and the frame step's time against a plain
// <video> of the same file seeking to the same source times, from the frame the step left: the
// step ratio, medians. Run from tests/e2e: node ../../bench/page/pausedSeek.bench.mjs [seeks per action, default 6] [two] [kinds=h264,vp9,...]
import { createRequire } from "node:module";
import { join } from "node:path";
import { CHROMIUM, CHROMIUM_ARGS, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";
import {
  ENCODED_KINDS, ELEMENT_FRAMES_SCRIPT, MOUNT_SCRIPT, SEC, clip, exportedFrames, makeEncodedMedia, mediaItem, project, track,
} from "../../tests/e2e/lib/previewScenes.mjs";

const require = createRequire(join(process.cwd(), "package.json"));
const { chromium } = require("playwright-core");

const seeks = Number(process.argv[2] ?? 6);
const two = process.argv.includes("two");
const kindsArg = process.argv.find((a) => a.startsWith("kinds="));
const kinds = kindsArg ? kindsArg.slice(6).split(",") : ENCODED_KINDS.map((k) => k.key);
const DEADLINE_MS = 500;

// Page side: runs an action (a function body), then reads every video's frame each animation frame
// for `watch` ms; answers when all came right for good (null if not at the end) and the frames then.
const MEASURE = `
  const [action, want, watch, done] = arguments;
  const framesNow = () => { ${ELEMENT_FRAMES_SCRIPT} };
  const result = new Function(action)();
  const started = performance.now();
  let rightFrom = null;
  const read = () => {
    const frames = framesNow();
    const t = performance.now() - started;
    const ok = frames.every((f) => f === (want ?? result.want));
    if (ok) rightFrom ??= t; else rightFrom = null;
    if (t < watch) return requestAnimationFrame(read);
    done({ rightFrom, frames, playheadUs: result.playheadUs });
  };
  requestAnimationFrame(read);
`;

const world = makeWorld();
const media = makeEncodedMedia(join(world.dataRoot, "cache", "bench"), kinds);
const harness = await startHarness(world.env);
const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.ceil(xs.length / 2) - 1] : NaN);
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(harness.url);
  await page.waitForFunction(() => !!window.korvanePreviewTest, null, { timeout: 15000 });
  const run = (script, ...args) => page.evaluate(([script, args]) => new Promise((resolve) => new Function(script).call(null, ...args, resolve)), [script, args]);
  console.log(`Chromium, paused seeks per kind of file, ${two ? "two layers" : "one layer"}: right at the end / tried, median and worst time until every element holds the export's frame for good`);
  for (const key of kinds) {
    const kind = ENCODED_KINDS.find((k) => k.key === key);
    const type = kind.file.endsWith(".webm") ? "video/webm" : `video/mp4; codecs="${key === "hevc" ? "hvc1.1.6.L63.90" : "avc1.64000d"}"`;
    if (!(await page.evaluate((type) => document.createElement("video").canPlayType(type), type))) {
      console.log(`  ${kind.name}: not played by this Chromium`);
      continue;
    }
    const exported = await exportedFrames(harness, media[key], 8, join(world.dir, `${key}-export.mp4`));
    const clips = two ? [clip("top", "v0", "m", 0, 8 * SEC, { scale: 0.5 }), clip("bottom", "v1", "m", 0, 8 * SEC)] : [clip("c", "v0", "m", 0, 8 * SEC)];
    await run(MOUNT_SCRIPT, project({ tracks: [track("v0", "video", 0), track("v1", "video", 1)], media: [mediaItem("m", media[key], "video", 8 * SEC)], clips }), 3 * SEC, []);
    const results = { pause: [], step: [], scrub: [], click: [] };
    const steps = [];
    const want = (us) => exported[Math.round((us * 30) / SEC)];
    // Actions answer the playhead they leave; the wanted frame is looked up from it page-side.
    const act = async (name, body, watch = 1500) => {
      const r = await run(MEASURE, `${body}; const us = window.__store.getState().playheadUs; return { playheadUs: us, want: (${JSON.stringify(exported)})[Math.round(us * 30 / ${SEC})] };`, null, watch);
      results[name].push(r);
      if (r.rightFrom === null) console.log(`    ${name}: at ${r.playheadUs} µs the elements hold ${r.frames.join("/")} where the export has ${exported[Math.round((r.playheadUs * 30) / SEC)]}`);
      return r;
    };
    for (let n = 0; n < seeks; n++) {
      await page.evaluate(() => window.__store.setPlayhead(3000000));
      await page.waitForTimeout(400);
      await page.evaluate(() => window.__preview.playPause());
      await page.waitForTimeout(1000 + Math.round((1000 * ((n * 7) % 10)) / 10));
      await act("pause", "window.__preview.playPause()");
      for (const d of [1, -1]) {
        const r = await act("step", `window.__preview.step(${d})`);
        const frame = Math.round((r.playheadUs * 30) / SEC);
        const sourceUs = (k) => Math.round((k + 0.5) * (SEC / 30)) - 100;
        if (r.rightFrom !== null) steps.push({ from: sourceUs(frame - d), to: sourceUs(frame), want: want(r.playheadUs), ms: r.rightFrom });
      }
      const end = Math.round(((0.5 + ((n * 37) % 60) / 10) * 30)) * Math.round(SEC / 30);
      for (let i = 6; i > 0; i--) {
        await page.evaluate((us) => window.__store.setPlayhead(us), Math.max(0, end - i * 97000));
        await page.waitForTimeout(30);
      }
      await act("scrub", `window.__store.setPlayhead(${end})`);
      const to = Math.round(((0.3 + ((n * 53) % 70) / 10) * 30)) * Math.round(SEC / 30);
      await act("click", `window.__store.setPlayhead(${to})`);
    }
    const line = Object.entries(results).map(([name, rs]) => {
      const ok = rs.filter((r) => r.rightFrom !== null).map((r) => r.rightFrom).sort((a, b) => a - b);
      return `${name} ${ok.length}/${rs.length} (median ${Math.round(median(ok))} ms, worst ${Math.round(ok.at(-1) ?? NaN)} ms, ${ok.filter((t) => t > DEADLINE_MS).length} later than ${DEADLINE_MS} ms)`;
    });
    console.log(`  ${kind.name}: ${line.join("; ")}`);
    // The plain element at the same place, with the same seeks.
    await page.evaluate(() => {
      const v = document.querySelector(".preview-test-host video");
      const r = v.getBoundingClientRect();
      const src = v.currentSrc;
      window.__preview.destroy(); window.__preview = null;
      const host = document.querySelector(".preview-test-host");
      host.innerHTML = "";
      const plain = document.createElement("video");
      plain.muted = true; plain.preload = "auto"; plain.crossOrigin = "anonymous"; plain.src = src;
      Object.assign(plain.style, { position: "fixed", left: `${r.x}px`, top: `${r.y}px`, width: `${r.width}px`, height: `${r.height}px` });
      host.append(plain);
      return new Promise((resolve) => plain.addEventListener("loadeddata", () => resolve(), { once: true }));
    });
    const plain = [];
    for (const s of steps) {
      await run(MEASURE, `document.querySelector(".preview-test-host video").currentTime = ${s.from / SEC}; return {};`, s.want, 600);
      const r = await run(MEASURE, `document.querySelector(".preview-test-host video").currentTime = ${s.to / SEC}; return {};`, s.want, 1500);
      if (r.rightFrom !== null) plain.push(r.rightFrom);
    }
    const app = median(steps.map((s) => s.ms));
    console.log(`    frame step: app median ${app.toFixed(1)} ms over ${steps.length}, plain element ${median(plain).toFixed(1)} ms over ${plain.length}: ratio ${(app / median(plain)).toFixed(2)}`);
  }
} finally {
  await browser.close();
  await harness.stop();
  world.cleanup();
}
