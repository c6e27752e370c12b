// Page benchmarks of the screens in Chromium against the harness:
//  1. a search keystroke over 1,000 recent projects (re-render, and to the next frame);
//  2. opening a 2,000-clip project from the browser to the editor's first full frame, beside the
//     host's own load time;
//  3. playhead-only store changes: how often they touch the title bar.
// Run: node bench/page/screens.bench.mjs (after `make build`).
import { createRequire } from "node:module";
import { CHROMIUM, CHROMIUM_ARGS, channel, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);
const fmt = (x) => `${x.toFixed(2)} ms`;

function summaries(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: `p${i}`,
    name: `Project ${i} ${["holiday", "interview", "launch", "tutorial"][i % 4]}`,
    path: `/bench/Project ${i}.korvane`,
    modifiedAt: `2026-01-${String((i % 28) + 1).padStart(2, "0")}T10:00:00Z`,
    durationUs: (i % 600) * 1000000,
    width: 1920,
    height: 1080,
    frameRateNum: 30,
    frameRateDen: 1,
    thumbnailPath: null,
    missingMediaCount: i % 10 === 0 ? 1 : 0,
  }));
}

async function searchKeystrokes(browser, harness) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const list = JSON.stringify(summaries(1000));
  await page.route("**/ipc/list_recent_projects", (route) => route.fulfill({ status: 200, contentType: "application/json", body: list }));
  await page.goto(harness.url);
  await page.waitForSelector("#app .browser-shell[data-state=ready]");
  const result = await page.evaluate(async () => {
    const longTasks = [];
    new PerformanceObserver((l) => l.getEntries().forEach((e) => longTasks.push(e.duration))).observe({ entryTypes: ["longtask"] });
    const input = document.querySelector("#app [data-search]");
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const renders = [];
    const frames = [];
    // Type "interview", erase it, type "Project 9": every keystroke re-filters the 1,000 cards.
    const steps = [];
    for (const word of ["interview", "", "Project 9"]) {
      if (word === "") for (let i = 8; i >= 0; i--) steps.push("interview".slice(0, i));
      else for (let i = 1; i <= word.length; i++) steps.push(word.slice(0, i));
    }
    await frame();
    for (const value of steps) {
      const t0 = performance.now();
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      const t1 = performance.now();
      await frame();
      renders.push(t1 - t0);
      frames.push(performance.now() - t0);
    }
    // The same with every card shown (empty search after a sort switch).
    const sort = document.querySelector("#app [data-sort]");
    const t0 = performance.now();
    sort.value = "name";
    sort.dispatchEvent(new Event("change", { bubbles: true }));
    const fullSort = performance.now() - t0;
    return { renders, frames, longTasks, fullSort, cards: document.querySelectorAll("#app .project-card:not([hidden])").length };
  });
  await page.close();
  return result;
}

function bigProject(project, clips) {
  const video = project.tracks.find((t) => t.kind === "video");
  const list = [];
  for (let i = 0; i < clips; i++) {
    list.push({
      id: `clip-${i}`,
      sequenceId: project.activeSequenceId,
      trackId: video.id,
      mediaId: null,
      name: `Clip ${i}`,
      kind: "video",
      startUs: i * 500000,
      durationUs: 500000,
      sourceInUs: 0,
      sourceDurationUs: 500000,
      enabled: true,
      linkedClipId: null,
      properties: { opacity: 1, scale: 1, x: 0, y: 0, rotation: 0 },
    });
  }
  return { ...project, clips: list };
}

async function openBigProject(browser, harness) {
  const created = await channel(harness, "create_project", {
    request: { name: "Two thousand", saveLocation: "", aspectRatio: "16:9", width: 1920, height: 1080, frameRateNum: 30, frameRateDen: 1, backgroundColor: "#000000", startingPreset: "Default" },
  });
  if (created.status !== 200) throw new Error(JSON.stringify(created.body));
  const saved = await channel(harness, "save_project", { project: bigProject(created.body, 2000) });
  if (saved.status !== 200) throw new Error(JSON.stringify(saved.body));
  const path = created.body.path;

  const hostLoads = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    const r = await channel(harness, "open_project", { path });
    hostLoads.push(performance.now() - t0);
    if (r.body.clips.length !== 2000) throw new Error("the project did not keep its clips");
  }

  const opens = [];
  for (let i = 0; i < 5; i++) {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(harness.url);
    await page.waitForSelector("#app .browser-shell[data-state=ready]");
    const measured = await page.evaluate(async (p) => {
      const card = [...document.querySelectorAll("#app .project-card")].find((c) => c.dataset.path === p);
      let openAnswered = 0;
      const origFetch = window.fetch;
      window.fetch = async (...args) => {
        const r = await origFetch(...args);
        if (String(args[0]).includes("/ipc/open_project")) openAnswered = performance.now();
        return r;
      };
      const t0 = performance.now();
      card.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      while (!document.querySelector("#app .editor-shell[data-state=ready]")) await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const t1 = performance.now();
      window.fetch = origFetch;
      return { total: t1 - t0, afterHost: t1 - openAnswered, clips: window.korvaneApp.currentView.store.getState().project.clips.length };
    }, path);
    opens.push(measured);
    await page.close();
  }
  return { hostLoads, opens };
}

async function playheadChanges(browser, harness) {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await page.goto(harness.url);
  await page.waitForSelector("#app .browser-shell[data-state=ready]");
  await page.dblclick("#app .project-card");
  await page.waitForSelector("#app .editor-shell[data-state=ready]");
  const result = await page.evaluate(async () => {
    const store = window.korvaneApp.currentView.store;
    const regions = {
      titlebar: document.querySelector("#app .titlebar"),
      media: document.querySelector("#app [data-region=media]"),
      inspector: document.querySelector("#app [data-region=inspector]"),
      timeline: document.querySelector("#app [data-region=timeline]"),
    };
    const counts = {};
    const observers = Object.entries(regions).map(([name, el]) => {
      counts[name] = 0;
      const o = new MutationObserver((m) => (counts[name] += m.length));
      if (el) o.observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
      return o;
    });
    const t0 = performance.now();
    for (let i = 0; i < 1000; i++) store.setPlayhead(i * 33333);
    const elapsed = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 0));
    const playhead = { ...counts };
    store.addMarker(); // a project change: the title gains its " *"
    await new Promise((r) => setTimeout(r, 0));
    observers.forEach((o) => o.disconnect());
    return { perChange: elapsed / 1000, playhead, afterEdit: counts.titlebar - playhead.titlebar };
  });
  await page.close();
  return result;
}

const world = makeWorld();
const harness = await startHarness(world.env);
const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
try {
  const search = await searchKeystrokes(browser, harness);
  console.log(`search over 1,000 recent projects (${search.renders.length} keystrokes, ${search.cards} cards after the sort):`);
  console.log(`  re-render: median ${fmt(median(search.renders))}, max ${fmt(max(search.renders))}`);
  console.log(`  to the next frame: median ${fmt(median(search.frames))}, max ${fmt(max(search.frames))}`);
  console.log(`  sort of all 1,000 cards: ${fmt(search.fullSort)}; long tasks: ${search.longTasks.length ? search.longTasks.map(fmt).join(", ") : "none"}`);

  const open = await openBigProject(browser, harness);
  console.log("opening a 2,000-clip project from the browser to the editor's first full frame:");
  console.log(`  host open_project alone (channel): median ${fmt(median(open.hostLoads))}`);
  console.log(`  double-click to first frame: median ${fmt(median(open.opens.map((o) => o.total)))}`);
  console.log(`  after the host answered: median ${fmt(median(open.opens.map((o) => o.afterHost)))}, max ${fmt(max(open.opens.map((o) => o.afterHost)))}`);

  const playhead = await playheadChanges(browser, harness);
  console.log("playhead-only store changes (1,000):");
  console.log(`  ${fmt(playhead.perChange)} per change (every view listening); mutations per region: ${JSON.stringify(playhead.playhead)}`);
  console.log(`  title bar mutations after one edit: ${playhead.afterEdit}`);
} finally {
  await browser.close();
  await harness.stop();
  world.cleanup();
}
