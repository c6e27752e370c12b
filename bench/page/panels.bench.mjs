// Page benchmarks of the panels in Chromium against the harness:
//   - a search keystroke with 1,000 media items in the bin (render and layout);
//   - clearing a narrow search over 1,000 items at once (every item shows again), to the next frame,
//     beside the wait for the next frame when nothing changes;
//   - thumbnail requests while the bin is scrolled to the end and back (at most one per item);
//   - one step of an Opacity slider drag with a clip selected (live store update, every view's
//     reaction and layout), with long tasks counted.
// Run: node bench/page/panels.bench.mjs (after `make build`); THUMBS=1 gives every item a thumbnail.
import { createRequire } from "node:module";
import { join } from "node:path";
import { CHROMIUM, CHROMIUM_ARGS, ROOT, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";
import { openEditor } from "../../tests/e2e/lib/editor.mjs";

const { chromium } = createRequire(join(ROOT, "tests", "e2e", "package.json"))("playwright-core");

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms (n=${s.length})`;
};

const world = makeWorld();
const harness = await startHarness(world.env);
const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(harness.url);
  await openEditor(page, { name: "Panels bench" });

  // 1,000 video items without thumbnails; every thumbnail request is counted (and fails: no file).
  await page.evaluate((withThumbnails) => {
    const app = window.korvaneApp;
    const store = app.currentView.store;
    window.__thumbs = new Map();
    const backend = app.backend;
    backend.renderPreviewFrame = (projectId, mediaId) => {
      window.__thumbs.set(mediaId, (window.__thumbs.get(mediaId) ?? 0) + 1);
      return Promise.reject("no such file");
    };
    const media = Array.from({ length: 1000 }, (_, i) => ({
      id: `m-${i}`,
      name: `${["Interview", "B-roll", "Drone", "Music", "Titles"][i % 5]} take ${i}.mp4`,
      sourcePath: `/nowhere/media-${i}.mp4`,
      kind: "video",
      durationUs: 5000000 + i * 1000,
      width: 1920,
      height: 1080,
      frameRate: "30/1",
      codec: "h264",
      audioChannels: 2,
      thumbnailPath: withThumbnails ? `/nowhere/thumb-${i}.jpg` : null,
      waveformPath: null,
      missing: false,
      createdAt: "2026-01-01T00:00:00Z",
    }));
    window.__observedLongTasks = [];
    new PerformanceObserver((list) => window.__observedLongTasks.push(...list.getEntries().map((e) => e.duration))).observe({ entryTypes: ["longtask"] });
    store.mergeImportedProject({ ...store.getState().project, media });
  }, process.env.THUMBS === "1");
  await page.waitForFunction(() => document.querySelector(".content-panel [data-count]")?.textContent === "1000 items");
  await page.waitForTimeout(2000); // the first thumbnail requests settle

  // Search keystrokes: type "drone take 1" one character at a time, then delete it again. The
  // re-render is the input handler's own work; "to the next frame" adds style, layout and paint.
  const search = await page.evaluate(async () => {
    const field = document.querySelector(".content-panel [data-search]");
    const text = "drone take 1";
    const render = [];
    const frame = [];
    const type = async (value) => {
      const t0 = performance.now();
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      render.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      frame.push(performance.now() - t0);
    };
    for (let i = 1; i <= text.length; i++) await type(text.slice(0, i));
    for (let i = text.length - 1; i >= 0; i--) await type(text.slice(0, i));
    return { render, frame };
  });
  console.log(`search keystroke, 1,000 items: re-render ${stats(search.render)}`);
  console.log(`  to the next frame: ${stats(search.frame)}`);

  // Clearing a search that showed a few cards (the field's clear button, or select-all and delete):
  // all 1,000 items come back in one step.
  const cleared = await page.evaluate(async () => {
    const field = document.querySelector(".content-panel [data-search]");
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const set = (value) => {
      field.value = value;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    };
    const render = [];
    const toFrame = [];
    const idle = [];
    for (let i = 0; i < 30; i++) {
      set(`drone take ${i % 10}`);
      await frame();
      await frame();
      // The floor, in the same state: the wait for the next frame when nothing changes.
      let t0 = performance.now();
      await frame();
      idle.push(performance.now() - t0);
      await frame();
      t0 = performance.now();
      set("");
      render.push(performance.now() - t0);
      await frame();
      toFrame.push(performance.now() - t0);
    }
    return { render, toFrame, idle };
  });
  console.log(`clear a search, 1,000 items: re-render ${stats(cleared.render)}`);
  console.log(`  to the next frame: ${stats(cleared.toFrame)} (goal: median within 16 ms)`);
  console.log(`  floor, the next frame when nothing changes: ${stats(cleared.idle)}`);

  // Scroll the bin to the end and back in small steps, one frame each.
  const scrolled = await page.evaluate(async () => {
    const grid = document.querySelector(".content-panel [data-media-grid]");
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    window.__thumbs.clear();
    await frame();
    const steps = [];
    for (let y = 0; y <= grid.scrollHeight; y += 240) steps.push(y);
    for (const y of [...steps, ...steps.reverse()]) {
      grid.scrollTop = y;
      await frame();
      await frame();
    }
    await new Promise((r) => setTimeout(r, 300));
    const counts = [...window.__thumbs.values()];
    return { items: counts.length, requests: counts.reduce((a, b) => a + b, 0), maxPerItem: Math.max(0, ...counts) };
  });
  console.log(
    `scroll to the end and back: ${scrolled.requests} thumbnail requests for ${scrolled.items} items, at most ${scrolled.maxPerItem} per item`,
  );

  // A clip on the timeline, selected; Opacity dragged across its slider, one pointer move per step.
  await page.evaluate(() => {
    const store = window.korvaneApp.currentView.store;
    const { project } = store.getState();
    const video = { ...project.media[0], id: "bench-clip-media", sourcePath: "/nowhere/clip.mp4" };
    store.mergeImportedProject({ ...project, media: [video] });
    const clipId = store.addMediaToTimeline("bench-clip-media", null, 0);
    store.selectClip(clipId);
  });
  await page.click('.inspector [data-tab="video"]');
  const drag = await page.evaluate(async () => {
    const slider = document.querySelector('.inspector [data-slider][data-property="opacity"]');
    const box = slider.getBoundingClientRect();
    const y = box.top + box.height / 2;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const pointer = (type, x, target) =>
      target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7, button: 0, clientX: x, clientY: y }));
    window.__observedLongTasks.length = 0;
    pointer("pointerdown", box.right - 1, slider);
    const times = [];
    for (let i = 0; i < 60; i++) {
      const x = box.left + (box.width * (i % 30)) / 30;
      const t0 = performance.now();
      pointer("pointermove", x, window);
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
      await frame();
    }
    pointer("pointerup", box.left, window);
    await frame();
    const store = window.korvaneApp.currentView.store;
    return { times, longTasks: window.__observedLongTasks.length, undo: store.undoStack.at(-1)?.name };
  });
  console.log(`slider drag step with a clip selected: ${stats(drag.times)}; long tasks ${drag.longTasks}; last undo step "${drag.undo}"`);
} finally {
  await browser.close();
  await harness.stop();
  world.cleanup();
}
