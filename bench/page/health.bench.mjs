// Health of the editor over long use, in the real window (WebKitGTK under Xvfb):
//   1. open and leave the editor 20 times with a 2,000-clip project: the web process's resident
//      memory after the first and after the last visit;
//   2. play a 500-clip, 20-track project for 60 s: frame times (median, 99th percentile, dropped
//      frames) and the CPU of the host and of the web process;
//   3. scripted editing (drags, trims, undo and redo, property changes, saves) for
//      KORVANE_EDIT_MINUTES minutes (default 5): DOM nodes, media elements, window and document
//      listeners and memory at the start and at the end.
// The web process's memory here includes garbage the engine has not collected yet and the
// engine's own caches; bench/page/visits.window.bench.mjs repeats step 1 with real full
// collections between visits. To see the share of GPU painting (software GL under Xvfb), run
// with WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 or WEBKIT_DISABLE_COMPOSITING_MODE=1 in the environment.
// Run under a display, e.g.:
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/health.bench.mjs [open|play|edit ...]
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { join } from "node:path";
import { APP, channel, createProject, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";
import {
  READY,
  centreOf,
  clickAt,
  cpuSeconds,
  drag,
  processesOf,
  rssKiB,
  startSession,
  waitFor,
  waitUntil,
  webProcessOf,
} from "../../tests/e2e/lib/realWindow.mjs";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const { Key } = require("selenium-webdriver");

const SEC = 1000000;
const only = new Set(process.argv.slice(2));
const want = (name) => only.size === 0 || only.has(name);
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

process.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const world = makeWorld();
world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}
const videoFile = join(world.env.HOME, "bench clip.mp4");
const musicFile = join(world.env.HOME, "bench music.wav");
execFileSync("mkdir", ["-p", world.env.HOME]);
ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x180:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
  "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest", videoFile);
ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000", "-t", "10", musicFile);

/** Projects made through the real commands on the app's data root, so the browser lists them. */
async function makeProjects() {
  const harness = await startHarness(world.env);
  try {
    const make = async (name, build) => {
      const project = await createProject(harness, name, [videoFile, musicFile]);
      build(project);
      const saved = await channel(harness, "save_project", { project });
      if (saved.status !== 200) throw new Error(JSON.stringify(saved.body));
      return project.path;
    };
    const clip = (project, track, media, id, startUs, durationUs, extra = {}) => ({
      id, sequenceId: project.activeSequenceId, trackId: track.id, mediaId: media.id, name: id,
      kind: media.kind === "audio" ? "audio" : "video", startUs, durationUs, sourceInUs: 0, sourceDurationUs: durationUs,
      enabled: true, linkedClipId: null, properties: { opacity: 1, scale: 1, ...extra },
    });
    const addTracks = (project, kind, n) => {
      const base = project.tracks.length;
      for (let i = 0; i < n; i++) {
        project.tracks.push({ id: `${kind}-track-${i}`, sequenceId: project.activeSequenceId, name: `${kind} ${i + 1}`, kind, index: base + i, locked: false, muted: false, visible: true, height: 56 });
      }
      return project.tracks.filter((t) => t.kind === kind);
    };
    const media = (project, kind) => project.media.find((m) => m.kind === kind);

    const big = await make("Two thousand clips", (p) => {
      const tracks = addTracks(p, "video", 3);
      p.clips = Array.from({ length: 2000 }, (_, i) => clip(p, tracks[i % tracks.length], media(p, "video"), `clip-${i}`, Math.floor(i / tracks.length) * 1000000, 900000));
    });
    const wide = await make("Twenty tracks", (p) => {
      p.tracks = p.tracks.filter((t) => t.kind !== "video" && t.kind !== "audio");
      const videoTracks = addTracks(p, "video", 10);
      const audioTracks = addTracks(p, "audio", 10);
      p.clips = [];
      // 25 clips of 2.4 s on each of the 20 tracks: 60 s of timeline, every track busy throughout.
      for (const [tracks, m] of [[videoTracks, media(p, "video")], [audioTracks, media(p, "audio")]]) {
        tracks.forEach((t, ti) => {
          for (let i = 0; i < 25; i++) p.clips.push(clip(p, t, m, `c-${t.id}-${i}`, i * 2400000, 2400000, { opacity: 0.9 - ti * 0.05 }));
        });
      }
    });
    const edit = await make("Editing", (p) => {
      const [video] = p.tracks.filter((t) => t.kind === "video");
      const [audio] = p.tracks.filter((t) => t.kind === "audio");
      p.clips = [];
      for (let i = 0; i < 8; i++) p.clips.push(clip(p, video, media(p, "video"), `v-${i}`, i * 3 * SEC, 2 * SEC));
      for (let i = 0; i < 6; i++) p.clips.push(clip(p, audio, media(p, "audio"), `a-${i}`, i * 5 * SEC, 4 * SEC));
      p.settings = { ...(p.settings ?? {}), timelineZoom: 0.00005 };
    });
    return { big, wide, edit };
  } finally {
    await harness.stop();
  }
}

const paths = await makeProjects();
const session = await startSession(world.env);
const { driver } = session;
const appPid = processesOf(APP)[0];
let webPid = webProcessOf(appPid);
console.log(`app pid ${appPid}, web process pid ${webPid}`);

// The visits hold no element of the page on the driver's side, so what stays alive after a visit
// is held by the page or the engine, never by a reference the automation session handed out.
const present = (css, timeout = 60000) =>
  waitUntil(driver, "return !!document.querySelector(arguments[0])", [css], { timeout, what: css });
async function openProject(path) {
  await present(READY.browser);
  const card = `#app .project-card[data-path="${path.replace(/["\\]/g, "\\$&")}"]`;
  await present(card);
  await driver.executeScript("document.querySelector(arguments[0]).focus()", card);
  await driver.actions({ async: true }).sendKeys(Key.ENTER).perform();
  await present(READY.editor);
  await driver.executeAsyncScript(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));`);
}
async function leave() {
  // A weak reference to each editor's store tells afterwards whether any old one is still held.
  await driver.executeScript(`(window.__stores ??= []).push(new WeakRef(window.korvaneApp.currentView.store));`);
  await clickAt(driver, await centreOf(driver, '#app .rail-button[data-tool="projects"]'));
  await present(READY.browser);
}
const settle = (ms = 3000) => driver.sleep(ms);

/** Counts of what the page holds; window and document listeners come from the wrapper below. */
const pageCounts = () =>
  driver.executeScript(`
    const v = window.korvaneApp && window.korvaneApp.currentView;
    const store = v && v.store;
    return {
      nodes: document.getElementsByTagName("*").length,
      media: document.querySelectorAll("video, audio").length,
      globalListeners: window.__korvaneListenerCount ? window.__korvaneListenerCount() : null,
      history: store ? store.undoStack.length + store.redoStack.length : null,
    };`);

// Window and document listeners, counted from here on (added minus removed, per function and phase).
await driver.executeScript(`
  const live = new Map();
  const key = (target, type, fn, opts) => [target === window ? "w" : "d", type, typeof opts === "boolean" ? opts : !!(opts && opts.capture)];
  for (const target of [window, document]) {
    const add = target.addEventListener.bind(target), remove = target.removeEventListener.bind(target);
    target.addEventListener = (type, fn, opts) => {
      const k = key(target, type, fn, opts).join("|");
      if (!live.has(k)) live.set(k, new Set());
      live.get(k).add(fn);
      return add(type, fn, opts);
    };
    target.removeEventListener = (type, fn, opts) => {
      live.get(key(target, type, fn, opts).join("|"))?.delete(fn);
      return remove(type, fn, opts);
    };
  }
  window.__korvaneListenerCount = () => [...live.values()].reduce((n, s) => n + s.size, 0);`);

try {
  // ---- 1. open and leave 20 times ----------------------------------------------------------
  if (want("open")) {
    const rss = [];
    const curve = [];
    const times = [];
    let first = null;
    for (let i = 1; i <= 20; i++) {
      const t0 = Date.now();
      await openProject(paths.big);
      times.push(Date.now() - t0);
      await settle(1000);
      await leave();
      await settle(i === 1 || i === 20 ? 3000 : 1500);
      curve.push(rssKiB(webPid));
      if (i === 1 || i === 20) rss.push(curve.at(-1));
      if (i === 1) first = await pageCounts();
    }
    const last = await pageCounts();
    // Garbage for the collector to run on, then count the old stores still reachable.
    await driver.executeScript(`for (let i = 0; i < 40; i++) { let junk = new Array(250000).fill({ i }); junk = null; }`);
    await settle();
    const heldStores = await driver.executeScript(`return window.__stores.filter((r) => r.deref() !== undefined).length + " of " + window.__stores.length`);
    const rssAfterGc = rssKiB(webPid);
    const growth = ((rss[1] - rss[0]) / rss[0]) * 100;
    console.log("1. open and leave the editor 20 times, 2,000-clip project");
    console.log(`   web process RSS after visit 1: ${mib(rss[0])}; after visit 20: ${mib(rss[1])} (${growth >= 0 ? "+" : ""}${growth.toFixed(1)}%)`);
    // Whether the growth goes on or levels off: a leak grows by the same amount every visit,
    // an engine cache filling up grows less and less.
    const step = (a, b) => mib(curve[b - 1] - curve[a - 1]);
    console.log(`   after each visit (MiB): ${curve.map((k) => Math.round(k / 1024)).join(" ")}`);
    console.log(`   growth over visits 1-5: ${step(1, 5)}, 5-10: ${step(5, 10)}, 10-15: ${step(10, 15)}, 15-20: ${step(15, 20)}`);
    console.log(`   open to first frame: median ${pct(times, 50)} ms, slowest ${Math.max(...times)} ms`);
    console.log(`   in the browser after visit 1: ${JSON.stringify(first)}; after visit 20: ${JSON.stringify(last)}`);
    console.log(`   old editor stores still reachable after a collection: ${heldStores}; web process RSS then: ${mib(rssAfterGc)}`);
  }

  // ---- 2. play 500 clips on 20 tracks for 60 s ----------------------------------------------
  if (want("play")) {
    await openProject(paths.wide);
    await settle(2000);
    // Time spent synchronously in each playhead step (the store's listeners: timeline, preview, panels).
    await driver.executeScript(`
      const store = window.korvaneApp.currentView.store;
      const set = store.setPlayhead.bind(store);
      window.__steps = [];
      store.setPlayhead = (t) => { const t0 = performance.now(); set(t); window.__steps.push(performance.now() - t0); };`);
    const host0 = cpuSeconds(appPid), web0 = cpuSeconds(webPid), wall0 = Date.now();
    await driver.manage().setTimeouts({ script: 90000 });
    await (await waitFor(driver, "body")).sendKeys(Key.SPACE);
    const frames = await driver.executeAsyncScript(`
      const done = arguments[0];
      const gaps = [];
      let last = performance.now();
      const end = last + 60000;
      const step = (now) => {
        gaps.push(now - last);
        last = now;
        if (now < end) requestAnimationFrame(step);
        else done({ gaps, playheadUs: window.korvaneApp.currentView.store.getState().playheadUs, media: document.querySelectorAll(".preview-stage video, .preview-stage audio, audio").length });
      };
      requestAnimationFrame(step);`);
    const host = cpuSeconds(appPid) - host0, web = cpuSeconds(webPid) - web0, wall = (Date.now() - wall0) / 1000;
    const steps = await driver.executeScript(`return window.__steps`);
    await (await waitFor(driver, "body")).sendKeys(Key.SPACE);
    const gaps = frames.gaps.slice(1);
    const frameMs = 1000 / 60;
    const dropped = gaps.reduce((n, g) => n + Math.max(0, Math.round(g / frameMs) - 1), 0);
    console.log("2. play a 500-clip, 20-track project for 60 s");
    console.log(`   frames: ${gaps.length}; frame time median ${pct(gaps, 50).toFixed(1)} ms, 99th percentile ${pct(gaps, 99).toFixed(1)} ms, longest ${Math.max(...gaps).toFixed(1)} ms; dropped (at 60 Hz) ${dropped}`);
    console.log(`   playhead after 60 s: ${(frames.playheadUs / SEC).toFixed(2)} s; media elements on the page: ${frames.media}`);
    if (steps.length) console.log(`   playhead steps: ${steps.length}, script time per step median ${pct(steps, 50).toFixed(1)} ms, 99th percentile ${pct(steps, 99).toFixed(1)} ms`);
    console.log(`   CPU over ${wall.toFixed(1)} s: host ${((host / wall) * 100).toFixed(0)}%, web process ${((web / wall) * 100).toFixed(0)}% (of one core)`);
    console.log(`   web process RSS at the end: ${mib(rssKiB(webPid))}`);
    await leave();
    await settle();
    const now = webProcessOf(appPid);
    if (now !== webPid) {
      console.log(`   the web process ${webPid} is gone after playing (now ${now}): the page was reloaded`);
      webPid = now;
    }
  }

  // ---- 3. scripted editing -----------------------------------------------------------------
  if (want("edit")) {
    const minutes = Number(process.env.KORVANE_EDIT_MINUTES ?? 5);
    await openProject(paths.edit);
    await settle(2000);
    // Start with a clip selected, as every round ends, so the inspector's rows count at both ends.
    await clickAt(driver, await centreOf(driver, '[data-clip-id="v-0"]'));
    await settle(1000);
    const start = { ...(await pageCounts()), rss: rssKiB(webPid), hostRss: rssKiB(appPid) };
    const kinds = () =>
      driver.executeScript(`const n = {}; for (const el of document.getElementsByTagName("*")) { const k = el.tagName.toLowerCase() + "." + (el.classList[0] || ""); n[k] = (n[k] || 0) + 1; } return n;`);
    const startKinds = await kinds();
    const body = await waitFor(driver, "body");
    const state = () => driver.executeScript(`return window.korvaneApp.currentView.store.getState().project.clips.map((c) => [c.id, c.startUs, c.durationUs])`);
    const end = Date.now() + minutes * 60000;
    const ops = { drags: 0, trims: 0, undos: 0, redos: 0, properties: 0, saves: 0 };
    let round = 0;
    let failures = 0;
    while (Date.now() < end) {
      round++;
      const id = `v-${round % 8}`;
      try {
      const box = await centreOf(driver, `[data-clip-id="${id}"]`);
      // Move the clip right by 20 px and back.
      await drag(driver, { x: box.x, y: box.y }, { x: box.x + 20, y: box.y }, 2);
      await drag(driver, { x: box.x + 20, y: box.y }, { x: box.x, y: box.y }, 2);
      ops.drags += 2;
      // Trim its end in by 10 px, then undo and redo it, then undo it.
      const after = await centreOf(driver, `[data-clip-id="${id}"]`);
      await drag(driver, { x: after.left + after.w - 2, y: after.y }, { x: after.left + after.w - 12, y: after.y }, 2);
      ops.trims++;
      await body.sendKeys(Key.chord(Key.CONTROL, "z"));
      await body.sendKeys(Key.chord(Key.CONTROL, "y"));
      await body.sendKeys(Key.chord(Key.CONTROL, "z"));
      ops.undos += 2;
      ops.redos++;
      // A property change in the inspector: the selected clip's opacity by the keyboard.
      await clickAt(driver, await centreOf(driver, `[data-clip-id="${id}"]`));
      const slider = await waitFor(driver, '.inspector [data-slider][data-property="opacity"]');
      await slider.sendKeys(round % 2 ? Key.ARROW_LEFT : Key.ARROW_RIGHT);
      ops.properties++;
      if (round % 5 === 0) {
        await body.sendKeys(Key.chord(Key.CONTROL, "s"));
        await waitUntil(driver, `return window.korvaneApp.currentView.store.getState().dirty === false`, [], { timeout: 20000 });
        ops.saves++;
      }
      } catch (error) {
        failures++;
        if (failures <= 3) console.log(`   round ${round} failed: ${String(error.message || error).slice(0, 200)}`);
      }
    }
    await settle();
    const finish = { ...(await pageCounts()), rss: rssKiB(webPid), hostRss: rssKiB(appPid) };
    const clips = await state();
    const endKinds = await kinds();
    const grown = Object.entries(endKinds)
      .map(([k, n]) => [k, n - (startKinds[k] ?? 0)])
      .filter(([, d]) => d !== 0)
      .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]))
      .slice(0, 8);
    console.log(`   elements that changed in number: ${JSON.stringify(grown)}`);
    console.log(`3. scripted editing for ${minutes} min: ${round} rounds (${failures} failed), ${JSON.stringify(ops)}`);
    console.log(`   start: ${JSON.stringify({ ...start, rss: mib(start.rss), hostRss: mib(start.hostRss) })}`);
    console.log(`   end:   ${JSON.stringify({ ...finish, rss: mib(finish.rss), hostRss: mib(finish.hostRss) })}`);
    console.log(`   clips still ${clips.length}`);
    await leave();
  }
} finally {
  await session.quit();
  world.cleanup();
}
