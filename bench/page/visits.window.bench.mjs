// Open and leave the editor with a 2,000-clip project many times in the real window, with a full
// collection of the script heap after every visit, and report what the web process keeps: its
// resident memory after each visit and the script heap (objects and bytes) after the first and
// the last. The window is driven through WebKit's remote inspector rather than WebDriver: only
// the inspector can force a full collection and take a heap snapshot of the real engine.
// Run under a display, e.g.:
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     node ../../bench/page/visits.window.bench.mjs
// KORVANE_VISITS sets the number of visits (default 20).
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { APP, channel, createProject, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";
import { freePort, rssKiB, webProcessOf } from "../../tests/e2e/lib/realWindow.mjs";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const WebSocket = require("ws");

const VISITS = Number(process.env.KORVANE_VISITS ?? 20);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

const world = makeWorld();
world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const ffmpeg = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
const videoFile = join(world.env.HOME, "bench clip.mp4");
ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x180:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
  "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest", videoFile);

/** The 2,000-clip project of the health benchmark, made through the real commands. */
async function makeProject() {
  const harness = await startHarness(world.env);
  try {
    const project = await createProject(harness, "Two thousand clips", [videoFile]);
    const base = project.tracks.length;
    const tracks = [0, 1, 2].map((i) => ({ id: `video-track-${i}`, sequenceId: project.activeSequenceId, name: `video ${i + 1}`, kind: "video", index: base + i, locked: false, muted: false, visible: true, height: 56 }));
    project.tracks.push(...tracks);
    const media = project.media[0];
    project.clips = Array.from({ length: 2000 }, (_, i) => ({
      id: `clip-${i}`, sequenceId: project.activeSequenceId, trackId: tracks[i % 3].id, mediaId: media.id, name: `clip-${i}`,
      kind: "video", startUs: Math.floor(i / 3) * 1000000, durationUs: 900000, sourceInUs: 0, sourceDurationUs: 900000,
      enabled: true, linkedClipId: null, properties: { opacity: 1, scale: 1 },
    }));
    const saved = await channel(harness, "save_project", { project });
    if (saved.status !== 200) throw new Error(JSON.stringify(saved.body));
    return project.path;
  } finally {
    await harness.stop();
  }
}

/** A client of the inspector's web socket for the app's one page. */
async function inspect(port) {
  let socketPath = null;
  for (let i = 0; i < 300 && !socketPath; i++) {
    await sleep(200);
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      socketPath = /socket\/\d+\/\d+\/WebPage/.exec(list)?.[0] ?? null;
    } catch {}
  }
  if (!socketPath) throw new Error("the inspector lists no page");
  const ws = new WebSocket(`ws://127.0.0.1:${port}/${socketPath}`);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = reject;
  });
  let id = 0;
  let target = null;
  const pending = new Map();
  ws.onmessage = (m) => {
    const data = JSON.parse(String(m.data));
    if (data.method === "Target.targetCreated") target = data.params.targetInfo.targetId;
    if (data.method !== "Target.dispatchMessageFromTarget") return;
    const inner = JSON.parse(data.params.message);
    pending.get(inner.id)?.(inner);
    pending.delete(inner.id);
  };
  for (let i = 0; i < 100 && !target; i++) await sleep(50);
  // Commands go to the page through the target domain.
  const call = (method, params = {}) =>
    new Promise((resolve) => {
      const inner = ++id;
      pending.set(inner, resolve);
      ws.send(JSON.stringify({ id: ++id, method: "Target.sendMessageToTarget", params: { targetId: target, message: JSON.stringify({ id: inner, method, params }) } }));
    });
  const evaluate = async (expression) => {
    const answer = await call("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    if (answer.error || answer.result.wasThrown) throw new Error(`${expression}: ${JSON.stringify(answer.error ?? answer.result.result)}`);
    return answer.result.result.value;
  };
  const waitFor = async (css, timeout = 120000) => {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      if (await evaluate(`!!document.querySelector(${JSON.stringify(css)})`)) return;
      await sleep(100);
    }
    throw new Error(`waiting for ${css}`);
  };
  return { call, evaluate, waitFor, close: () => ws.close() };
}

const projectPath = await makeProject();
const port = await freePort();
const app = spawn(APP, [], { env: { ...world.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` }, stdio: "ignore" });
let page = null;
try {
  page = await inspect(port);
  await page.waitFor("#app .browser-shell[data-state=ready]");
  const webPid = webProcessOf(app.pid);
  await page.call("Heap.enable");
  const collect = async () => {
    for (let i = 0; i < 2; i++) {
      await page.call("Heap.gc");
      await sleep(750);
    }
  };
  const heap = async () => {
    const { result } = await page.call("Heap.snapshot");
    const snapshot = JSON.parse(result.snapshotData);
    // Four numbers a node: id, size, class name, flags.
    let bytes = 0;
    for (let i = 1; i < snapshot.nodes.length; i += 4) bytes += snapshot.nodes[i];
    return { objects: snapshot.nodes.length / 4, bytes };
  };
  const card = `#app .project-card[data-path="${projectPath.replace(/["\\]/g, "\\$&")}"]`;
  const curve = [];
  let firstHeap = null;
  let nodes = null;
  await collect();
  const start = rssKiB(webPid);
  for (let i = 1; i <= VISITS; i++) {
    await page.waitFor(card);
    await page.evaluate(`document.querySelector(${JSON.stringify(card)}).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))`);
    await page.waitFor("#app .editor-shell[data-state=ready]");
    await page.evaluate(`new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))`);
    await sleep(2000);
    await page.evaluate(`document.querySelector('#app .rail-button[data-tool="projects"]').click()`);
    await page.waitFor("#app .browser-shell[data-state=ready]");
    await sleep(1000);
    await collect();
    curve.push(rssKiB(webPid));
    if (i === 1) firstHeap = await heap();
    nodes ??= await page.evaluate(`document.getElementsByTagName("*").length`);
  }
  const lastHeap = await heap();
  const lastNodes = await page.evaluate(`document.getElementsByTagName("*").length`);
  const growth = ((curve.at(-1) - curve[0]) / curve[0]) * 100;
  const step = (a, b) => mib(curve[Math.min(b, curve.length) - 1] - curve[a - 1]);
  console.log(`open and leave the editor ${VISITS} times, 2,000-clip project, a full collection after each visit`);
  console.log(`   web process RSS in the browser before the first visit: ${mib(start)}`);
  console.log(`   after each visit (MiB): ${curve.map((k) => Math.round(k / 1024)).join(" ")}`);
  console.log(`   after visit 1: ${mib(curve[0])}; after visit ${VISITS}: ${mib(curve.at(-1))} (${growth >= 0 ? "+" : ""}${growth.toFixed(1)}%)`);
  if (VISITS >= 20) console.log(`   growth over visits 1-5: ${step(1, 5)}, 5-10: ${step(5, 10)}, 10-15: ${step(10, 15)}, 15-20: ${step(15, 20)}`);
  console.log(`   script heap after visit 1: ${firstHeap.objects} objects, ${mib(firstHeap.bytes / 1024)}; after visit ${VISITS}: ${lastHeap.objects} objects, ${mib(lastHeap.bytes / 1024)}`);
  console.log(`   elements in the browser after visit 1: ${nodes}; after visit ${VISITS}: ${lastNodes}`);
} finally {
  page?.close();
  app.kill("SIGTERM");
  await new Promise((r) => (app.exitCode !== null ? r() : app.once("exit", r)));
  world.cleanup();
}
