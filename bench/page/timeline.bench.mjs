// Timeline frame costs: playing a 500-clip, 20-track project (work per animation frame, median and
// 99th percentile, long tasks, DOM nodes before and after 1,000 frames), one live drag step in a
// 2,000-clip project and a scroll step across it, including layout. Then, in Chromium, a project
// of 3 clips holding 36,000 keyframes each (6 properties, 6,000 keyframes 20 ms apart): selecting
// a clip, a zoom step and a frame step, each timed to the end of the next frame, with the same
// steps in the same project without keyframes as the floor. Chromium against the harness by
// default; with the argument `window`, the same figures in the real window (run it under Xvfb,
// see tests/e2e/run.sh); with `keyframes`, the keyframe figures alone.
//   node bench/page/timeline.bench.mjs            (Chromium)
//   node bench/page/timeline.bench.mjs keyframes  (Chromium, keyframes only)
//   xvfb-run -a dbus-run-session -- node bench/page/timeline.bench.mjs window
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { startSession } from "../../tests/e2e/lib/realWindow.mjs";
import { CHROMIUM, CHROMIUM_ARGS, ROOT, channel, createProject, makeVideo, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";
import { openListedProject, waitForBrowser } from "../../tests/e2e/lib/editor.mjs";

const e2eRequire = createRequire(join(ROOT, "tests", "e2e", "package.json"));
const SEC = 1000000;
const ZOOM = 0.00008;
// The dragged clip, clip-1001 of 2,000 on 20 tracks: slot 50 of its track, 3 s a slot.
const DRAGGED_START_US = 50 * 3 * SEC;

/** A project of `tracks` tracks and `clips` clips spread over them, saved through the real commands. */
async function makeProject(harness, video, name, trackCount, clipCount) {
  const project = await createProject(harness, name, [video]);
  const media = project.media[0];
  const seq = project.activeSequenceId;
  project.tracks = Array.from({ length: trackCount }, (_, i) => ({
    id: `track-${i}`,
    sequenceId: seq,
    name: i % 4 === 3 ? `Audio ${i}` : `Video ${i}`,
    kind: i % 4 === 3 ? "audio" : "video",
    index: i,
    locked: false,
    muted: false,
    visible: true,
    height: 48,
  }));
  const perTrack = Math.ceil(clipCount / trackCount);
  project.clips = Array.from({ length: clipCount }, (_, i) => {
    const track = project.tracks[i % trackCount];
    const slot = Math.floor(i / trackCount);
    const keyframes = i % 5 === 0 ? { opacity: [{ timeUs: 0, value: 0, easing: "linear" }, { timeUs: 1500000, value: 1, easing: "easeIn" }] } : undefined;
    return {
      id: `clip-${i}`,
      sequenceId: seq,
      trackId: track.id,
      mediaId: media.id,
      name: `Clip ${i}`,
      kind: track.kind === "audio" ? "audio" : "video",
      startUs: slot * 3 * SEC,
      durationUs: 3 * SEC - 200000,
      sourceInUs: 0,
      sourceDurationUs: 3 * SEC - 200000,
      enabled: true,
      linkedClipId: null,
      properties: keyframes ? { keyframes } : {},
    };
  });
  project.markers = Array.from({ length: 20 }, (_, i) => ({ id: `m${i}`, sequenceId: seq, timeUs: i * 10 * SEC, name: `M${i}`, color: "#ff8800" }));
  project.settings = { ...(project.settings ?? {}), timelineZoom: ZOOM };
  const saved = await channel(harness, "save_project", { project });
  if (saved.status !== 200) throw new Error(JSON.stringify(saved.body));
  return { path: project.path, perTrack };
}

const KEYFRAME_PROPERTIES = ["x", "y", "scale", "rotation", "opacity", "volume"];
const KEYFRAMES_PER_PROPERTY = 6000;

/** 3 video clips of 120 s on 3 tracks, each with 6,000 keyframes on each of 6 properties (or none). */
async function makeKeyframeProject(harness, video, name, withKeyframes) {
  const project = await createProject(harness, name, [video]);
  const seq = project.activeSequenceId;
  const tracks = project.tracks.filter((t) => t.kind === "video");
  while (tracks.length < 3) {
    const track = { ...tracks[0], id: `extra-${tracks.length}`, name: `Video ${tracks.length + 1}`, index: project.tracks.length };
    project.tracks.push(track);
    tracks.push(track);
  }
  project.clips = [0, 1, 2].map((i) => {
    const keyframes = {};
    if (withKeyframes) {
      for (const property of KEYFRAME_PROPERTIES) {
        keyframes[property] = Array.from({ length: KEYFRAMES_PER_PROPERTY }, (_, k) => ({ timeUs: k * 20000, value: k % 2, easing: "linear" }));
      }
    }
    return {
      id: `kf-${i}`,
      sequenceId: seq,
      trackId: tracks[i].id,
      mediaId: project.media[0].id,
      name: `Keyed ${i}`,
      kind: "video",
      startUs: 0,
      durationUs: 120 * SEC,
      sourceInUs: 0,
      sourceDurationUs: 120 * SEC,
      enabled: true,
      linkedClipId: null,
      properties: withKeyframes ? { keyframes } : {},
    };
  });
  const saved = await channel(harness, "save_project", { project });
  if (saved.status !== 200) throw new Error(JSON.stringify(saved.body));
  return project.path;
}

// Runs in the page: one step, timed from just before it to the end of the next frame (a task
// posted from the frame's animation callback runs after its style, layout and paint).
const TO_NEXT_FRAME = (step) => {
  const store = window.korvaneApp.currentView.store;
  const actions = {
    select: () => store.selectClip(store.getState().selectedClipIds[0] === "kf-1" ? "kf-2" : "kf-1"),
    zoomIn: () => document.querySelector("[data-zoom-in]").click(),
    zoomOut: () => document.querySelector("[data-zoom-out]").click(),
    frame: () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", code: "ArrowRight", bubbles: true })),
  };
  const t0 = performance.now();
  actions[step]();
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now() - t0);
      channel.port2.postMessage(0);
    }),
  );
};

/** The two projects of the keyframe figures: without keyframes (the floor) and with them. */
async function makeKeyframeProjects(harness, video) {
  return [
    ["without keyframes (floor)", await makeKeyframeProject(harness, video, "Keyframes none", false)],
    ["108,000 keyframes", await makeKeyframeProject(harness, video, "Keyframes 108000", true)],
  ];
}

async function keyframeBench(page, projects) {
  const figures = {};
  for (const [label, path] of projects) {
    if (await page.$("#app .editor-shell")) {
      await page.click(".titlebar__menu");
      await page.click('.context-menu [data-id="projects"]');
      await waitForBrowser(page);
    }
    await openListedProject(page, path, 120000);
    await page.waitForTimeout(1000);
    const run = async (step, times) => {
      const out = [];
      for (let i = 0; i < times; i++) {
        out.push(await page.evaluate(TO_NEXT_FRAME, step));
        await page.waitForTimeout(150);
      }
      return out;
    };
    const select = await run("select", 6);
    const zoom = [];
    for (let i = 0; i < 3; i++) zoom.push(...(await run("zoomIn", 1)), ...(await run("zoomOut", 1)));
    const frame = await run("frame", 6);
    const marks = await page.evaluate(() => document.querySelectorAll(".clip-keyframe").length);
    figures[label] = { select, zoom, frame, marks };
  }
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`Chromium, whole editor, 3 clips of 120 s, step to end of next frame (ms; load average ${load})`);
  for (const [label, f] of Object.entries(figures)) {
    const list = (xs) => xs.map((v) => v.toFixed(0)).join(", ");
    console.log(`  ${label}: ${f.marks} mark elements`);
    console.log(`    select a clip: ${list(f.select)}`);
    console.log(`    zoom step (in, out): ${list(f.zoom)}`);
    console.log(`    frame step: ${list(f.frame)}`);
  }
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5).toFixed(3), p90: at(0.9).toFixed(3), p99: at(0.99).toFixed(3), max: sorted.at(-1).toFixed(3), n: sorted.length };
}

// Runs in the page: 1,000 animation frames, each writing the playhead into the store as the
// preview's clock does, timing the synchronous store notification (the timeline's work) and then
// the style and layout it caused.
const PLAYBACK = async (store, frames = 1000) => {
  let longTasks = [];
  const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
  if ((PerformanceObserver.supportedEntryTypes ?? []).includes("longtask")) observer.observe({ type: "longtask", buffered: false });
  else longTasks = null;
  const nodesBefore = document.getElementsByTagName("*").length;
  const playhead = document.querySelector(".playhead");
  const work = [];
  const withLayout = [];
  let t = 0;
  await new Promise((resolve) => {
    let frame = 0;
    const step = () => {
      const a = performance.now();
      store.setPlayhead(t);
      const b = performance.now();
      void playhead.getBoundingClientRect().left;
      const c = performance.now();
      work.push(b - a);
      withLayout.push(c - a);
      t += 33333;
      if (++frame < frames) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame(step);
  });
  observer.disconnect();
  return { work, withLayout, longTasks, nodesBefore, nodesAfter: document.getElementsByTagName("*").length };
};

// Runs in the page: a real pointer drag of one clip, 200 steps, each timed with the layout it caused.
// "sweep" travels 600 px across its neighbours (the store then parks it on a new layer while it
// overlaps); "nudge" moves it back and forth inside the free space beside it.
const DRAG = async (clipId, startUs, zoom, pattern) => {
  // The timeline draws boxes only near the view: scroll to the clip's time first, then find its box.
  const scroll = document.querySelector("[data-timeline-scroll]");
  scroll.scrollLeft = Math.max(0, 126 + startUs * zoom - scroll.clientWidth / 2);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const box = document.querySelector(`[data-clip-id="${clipId}"]`);
  box.scrollIntoView({ block: "center", inline: "center" });
  const r = box.getBoundingClientRect();
  const y = r.top + r.height / 2;
  const x0 = r.left + 20;
  const xAt = (i) => (pattern === "sweep" ? x0 + i * 3 : x0 + (i % 2 === 0 ? -6 : 6));
  box.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0, pointerId: 1, clientX: x0, clientY: y, isPrimary: true }));
  const steps = [];
  for (let i = 1; i <= 200; i++) {
    const a = performance.now();
    window.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, pointerId: 1, clientX: xAt(i), clientY: y, isPrimary: true }));
    void box.getBoundingClientRect().left;
    steps.push(performance.now() - a);
  }
  window.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerId: 1, clientX: xAt(200), clientY: y, isPrimary: true }));
  window.korvaneApp?.currentView?.store?.undo?.();
  return steps;
};

// Runs in the page: scrolls the timeline 400 px at a time across the whole project, one step a
// frame, timing each step's scroll handling (the timeline draws the boxes that come near the view)
// with the layout it caused.
const SCROLL = async () => {
  const scroll = document.querySelector("[data-timeline-scroll]");
  const steps = Math.floor((scroll.scrollWidth - scroll.clientWidth) / 400);
  scroll.scrollLeft = 0;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const times = [];
  let redraws = 0;
  for (let i = 1; i <= steps; i++) {
    const before = document.querySelector(".timeline-clip");
    const a = performance.now();
    scroll.scrollLeft = i * 400;
    // The handler runs now rather than at the next frame, so its time is measured here; the
    // browser's own scroll event then finds nothing left to do.
    scroll.dispatchEvent(new Event("scroll"));
    void scroll.querySelector(".timeline-clip")?.getBoundingClientRect().left;
    times.push(performance.now() - a);
    if (document.querySelector(".timeline-clip") !== before) redraws++;
    await new Promise((r) => requestAnimationFrame(r));
  }
  scroll.scrollLeft = 0;
  return { times, redraws, boxes: document.querySelectorAll(".timeline-clip").length };
};

// Runs in the page: takes the other working areas down (media panel, inspector, preview), so what
// remains on the store is the timeline's own work.
const ISOLATE = () => {
  const view = window.korvaneApp.currentView;
  for (const c of view.components ?? []) {
    if (!c.element.classList.contains("timeline")) c.destroy?.();
  }
};

function report(label, result) {
  console.log(`${label}`);
  console.log(`  store notification per frame (ms): ${JSON.stringify(stats(result.work))}`);
  console.log(`  with style and layout (ms):        ${JSON.stringify(stats(result.withLayout))}`);
  const tasks = result.longTasks === null ? "not reported by this engine" : result.longTasks.length;
  console.log(`  long tasks: ${tasks}; DOM nodes before ${result.nodesBefore}, after ${result.nodesAfter}`);
}

async function chromiumBench(world, video) {
  const { chromium } = e2eRequire("playwright-core");
  const harness = await startHarness(world.env);
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
  try {
    const keyframed = await makeKeyframeProjects(harness, video);
    if (process.argv.includes("keyframes")) {
      const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
      await page.goto(harness.url);
      await waitForBrowser(page);
      await keyframeBench(page, keyframed);
      return;
    }
    const playing = await makeProject(harness, video, "Bench 500", 20, 500);
    const dragging = await makeProject(harness, video, "Bench 2000", 20, 2000);
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(harness.url);
    await openListedProject(page, playing.path, 60000);
    await page.waitForTimeout(500);
    const result = await page.evaluate(`(${PLAYBACK})(window.korvaneApp.currentView.store)`);
    report("Chromium, whole editor, playing 500 clips on 20 tracks, 1,000 frames", result);
    await page.evaluate(ISOLATE);
    report("Chromium, timeline alone, playing 500 clips on 20 tracks, 1,000 frames", await page.evaluate(`(${PLAYBACK})(window.korvaneApp.currentView.store)`));

    await page.click(".titlebar__menu");
    await page.click('.context-menu [data-id="projects"]');
    await waitForBrowser(page);
    await openListedProject(page, dragging.path, 60000);
    await page.waitForTimeout(500);
    for (const alone of [false, true]) {
      if (alone) await page.evaluate(ISOLATE);
      for (const pattern of ["nudge", "sweep"]) {
        const steps = await page.evaluate(`(${DRAG})("clip-1001", ${DRAGGED_START_US}, ${ZOOM}, "${pattern}")`);
        const drawn = await page.evaluate(() => document.querySelectorAll(".timeline-clip").length);
        console.log(`Chromium, ${alone ? "timeline alone" : "whole editor"}, live drag of one clip among 2,000 (${drawn} boxes drawn), ${pattern} (200 pointer steps)`);
        console.log(`  step with layout (ms): ${JSON.stringify(stats(steps))}`);
      }
    }
    const swept = await page.evaluate(`(${SCROLL})()`);
    console.log(`Chromium, timeline alone, scrolling across 2,000 clips 400 px a frame (${swept.times.length} steps, ${swept.redraws} drew boxes)`);
    console.log(`  step with layout (ms): ${JSON.stringify(stats(swept.times))}`);
    await keyframeBench(page, keyframed);
  } finally {
    await browser.close();
    await harness.stop();
  }
}

async function windowBench(world, video) {
  const { By, until } = e2eRequire("selenium-webdriver");
  const harness = await startHarness(world.env);
  let playing;
  let dragging;
  try {
    playing = await makeProject(harness, video, "Bench 500", 20, 500);
    dragging = await makeProject(harness, video, "Bench 2000", 20, 2000);
  } finally {
    await harness.stop();
  }
  const session = await startSession(world.env);
  const { driver } = session;
  try {
    await driver.manage().setTimeouts({ script: 300000 });
    const open = async (path) => {
      await driver.wait(until.elementLocated(By.css("#app .browser-shell[data-state=ready]")), 30000);
      const card = await driver.findElement(By.css(`#app .project-card[data-path="${path}"]`));
      await driver.actions({ async: true }).doubleClick(card).perform();
      await driver.wait(until.elementLocated(By.css("#app .editor-shell[data-state=ready] .timeline-clip")), 60000);
      await driver.sleep(500);
    };
    // No store handle in the real window: the playhead is written the way the editor's frame
    // step does it, through its own store, reached here by the ArrowRight shortcut's handler.
    await open(playing.path);
    // Under Xvfb with software drawing the window gets about 15 animation frames a second: fewer frames here.
    const frames = 300;
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const target = document.body;
      const STEP = ${PLAYBACK.toString()};
      const store = { setPlayhead: () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", code: "ArrowRight", bubbles: true })) };
      STEP(store, ${frames}).then(done);`);
    report(`Real window (WebKitGTK), playing 500 clips on 20 tracks, ${frames} frames (one frame step each)`, result);
    await driver.executeScript(`document.querySelector(".titlebar__menu").click()`);
    await driver.executeScript(`document.querySelector('.context-menu [data-id="projects"]').click()`);
    await open(dragging.path);
    for (const pattern of ["nudge", "sweep"]) {
      const steps = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1]; (${DRAG.toString()})("clip-1001", ${DRAGGED_START_US}, ${ZOOM}, "${pattern}").then(done);`,
      );
      console.log(`Real window (WebKitGTK), live drag of one clip among 2,000, ${pattern} (200 pointer steps)`);
      console.log(`  step with layout (ms): ${JSON.stringify(stats(steps))}`);
    }
    const swept = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; (${SCROLL.toString()})().then(done);`);
    console.log(`Real window (WebKitGTK), scrolling across 2,000 clips 400 px a frame (${swept.times.length} steps, ${swept.redraws} drew boxes)`);
    console.log(`  step with layout (ms): ${JSON.stringify(stats(swept.times))}`);
  } finally {
    await session.quit();
  }
}

const world = makeWorld();
try {
  const video = makeVideo(join(world.dataRoot, "bench-media", "clip.webm"));
  if (process.argv.includes("window")) await windowBench(world, video);
  else await chromiumBench(world, video);
} finally {
  world.cleanup();
}
