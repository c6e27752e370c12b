// A text of 100,000 characters without a space: the longest frame while the editor opens the
// project (the preview shows the text), while the text clip is selected (the inspector's Text box
// holds it) and while the project plays. Then, in Chromium, the same text typed: into a short
// title's Text box, 20,000 and then 100,000 "W" pasted over its words (Ctrl+A, Ctrl+V) and a few
// keys after each, every edit timed from its key press to the end of the next frame, with keys
// into the short title as the floor. Also checks that the texts on screen are whole.
// Chromium against the harness by default; with `window`, the real window (WebKitGTK).
//   cd tests/e2e && node ../../bench/page/longtext.bench.mjs [characters]
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/longtext.bench.mjs window [characters]
// KORVANE_BUILD_DIR picks another build (e.g. a copy of the binaries from before a change).
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { join } from "node:path";
import { CHROMIUM, CHROMIUM_ARGS, channel, createProject, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const inWindow = process.argv.includes("window");
const characters = Number(process.argv.find((a) => /^\d+$/.test(a)) ?? 100000);
const SEC = 1000000;

process.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const world = makeWorld();
world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const still = join(world.env.HOME, "still.png");
execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360", "-frames:v", "1", still]);
const TEXT = "W".repeat(characters);

async function makeProject(harness) {
  const p = await createProject(harness, "Long text", [still]);
  const seq = p.activeSequenceId;
  const track = (kind) => p.tracks.find((t) => t.kind === kind).id;
  const base = { sequenceId: seq, sourceInUs: 0, enabled: true, linkedClipId: null, startUs: 0, durationUs: 10 * SEC, sourceDurationUs: 10 * SEC };
  p.clips = [
    { ...base, id: "still", trackId: track("video"), mediaId: p.media[0].id, name: "still", kind: "image", properties: {} },
    { ...base, id: "long-text", trackId: track("caption"), mediaId: null, name: "Long", kind: "text", properties: { text: TEXT, fontSize: 64, color: "#ffffff" } },
    { ...base, startUs: 10 * SEC, id: "typed-text", trackId: track("caption"), mediaId: null, name: "Typed", kind: "text", properties: { text: "Title", fontSize: 64, color: "#ffffff" } },
  ];
  const saved = await channel(harness, "save_project", { project: p });
  if (saved.status !== 200) throw new Error(JSON.stringify(saved.body));
  return p.path;
}

// Installed before the project opens: every animation-frame gap from then on.
const RECORD = `
  const rec = (window.__frames = { gaps: [], last: performance.now(), marks: [] });
  const frame = (now) => { rec.gaps.push([now - rec.last, now]); rec.last = now; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
`;
// The longest gap since the last call, read after two more frames (so a long one in progress counts).
const LONGEST = `
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const rec = window.__frames;
    const since = rec.mark || 0;
    rec.mark = performance.now();
    resolve(Math.max(0, ...rec.gaps.filter(([, at]) => at > since).map(([g]) => g)));
  })));
`;
const WHOLE = `
  const expect = arguments[0];
  const box = document.querySelector(".inspector textarea[data-property=text]");
  const shown = [...document.querySelectorAll(".preview-stage .preview-text")].map((el) => el.textContent);
  return { box: box ? box.value === expect : null, preview: shown.length > 0 && shown.every((t) => t === expect), stored: window.korvaneApp.currentView.store.getState().project.clips.find((c) => c.id === "long-text").properties.text === expect };
`;

// Arms the timing of the next edit of the Text box, made by a real key press: from its keydown to
// the end of the frame after its input event (a task posted from the frame's animation callback
// runs after the frame's style, layout and paint). `window.__edit` resolves with the time.
const ARM = `
  const box = document.querySelector(".inspector textarea[data-property=text]");
  window.__edit = new Promise((resolve) => {
    let t0 = null;
    window.addEventListener("keydown", (e) => { if (t0 === null && e.key !== "Control") t0 = performance.now(); }, { capture: true });
    box.addEventListener("input", () => requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now() - t0);
      channel.port2.postMessage(0);
    }), { once: true });
  });
`;
const TYPED_WHOLE = `
  const expect = arguments[0];
  const box = document.querySelector(".inspector textarea[data-property=text]");
  const shown = [...document.querySelectorAll(".preview-stage .preview-text")].map((el) => el.textContent);
  const stored = window.korvaneApp.currentView.store.getState().project.clips.find((c) => c.id === "typed-text").properties.text;
  return { box: box.value === expect, preview: shown.includes(expect), stored: stored === expect, length: box.value.length };
`;
const KEYS = 5;

function ms(list) {
  return list.map((v) => v.toFixed(0)).join(", ");
}

function report(engine, r) {
  console.log(`${engine}, ${characters} characters without a space (load average ${execFileSync("cat", ["/proc/loadavg"], { encoding: "utf8" }).split(" ").slice(0, 3).join(" ")})`);
  console.log(`  longest frame: opening ${r.open.toFixed(0)} ms, selecting ${r.select.toFixed(0)} ms, playing 3 s ${r.play.toFixed(0)} ms`);
  console.log(`  text whole: ${JSON.stringify(r.whole)}`);
  if (!r.typing) return;
  console.log(`  typing into a short title's Text box, edit to end of next frame (ms):`);
  console.log(`    floor, ${KEYS} keys into "Title": ${ms(r.typing.floor)}`);
  for (const step of r.typing.pastes) {
    console.log(`    paste ${step.characters} "W" over it: ${step.paste.toFixed(0)}; then ${KEYS} keys: ${ms(step.keys)}`);
  }
  console.log(`  typed text whole: ${JSON.stringify(r.typing.whole)}`);
}

const harness = await startHarness(world.env);
let path;
try {
  path = await makeProject(harness);
} catch (e) {
  await harness.stop();
  throw e;
}

// The same walk in either engine: `run(script, ...args)` runs a function body in the page.
async function walk(run, sleep, openProject) {
  await run(RECORD);
  await sleep(300);
  await run(LONGEST);
  await openProject();
  await sleep(1500);
  const open = await run(LONGEST);
  await run(`window.korvaneApp.currentView.store.selectClip("long-text")`);
  await sleep(1500);
  const select = await run(LONGEST);
  await run(`window.korvaneApp.currentView.preview.playPause()`);
  await sleep(3000);
  await run(`window.korvaneApp.currentView.preview.pause()`);
  await sleep(300);
  const play = await run(LONGEST);
  const whole = await run(WHOLE, TEXT);
  return { open, select, play, whole };
}

// Chromium: keys and a paste through the browser's own input, as a user makes them.
async function typeInto(page, run) {
  await run(`const s = window.korvaneApp.currentView.store; s.selectClip("typed-text"); s.setPlayhead(${15 * SEC});`);
  await page.waitForTimeout(1500);
  await page.click(".inspector textarea[data-property=text]");
  await page.keyboard.press("End");
  const edit = async (keys) => {
    await run(ARM);
    await page.keyboard.press(keys);
    return run("return window.__edit");
  };
  const keys = async () => {
    const times = [];
    for (let i = 0; i < KEYS; i++) {
      times.push(await edit("W"));
      await page.waitForTimeout(100);
    }
    return times;
  };
  const floor = await keys();
  const pastes = [];
  let expected = "";
  for (const n of [20000, 100000]) {
    await run(`return navigator.clipboard.writeText(arguments[0])`, "W".repeat(n));
    await page.keyboard.press("Control+A");
    const paste = await edit("Control+V");
    await page.waitForTimeout(300);
    pastes.push({ characters: n, paste, keys: await keys() });
    expected = "W".repeat(n + KEYS);
  }
  await page.waitForTimeout(300);
  return { floor, pastes, whole: await run(TYPED_WHOLE, expected) };
}

try {
  if (!inWindow) {
    const { chromium } = require("playwright-core");
    const { openListedProject } = await import("../../tests/e2e/lib/editor.mjs");
    const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    try {
      const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, permissions: ["clipboard-read", "clipboard-write"] });
      await page.goto(harness.url);
      await page.waitForSelector("#app .browser-shell[data-state=ready]");
      const run = (body, ...args) => page.evaluate(([b, a]) => new Function(b).apply(null, a), [body, args]);
      const r = await walk(run, (ms) => page.waitForTimeout(ms), () => openListedProject(page, path, 120000));
      r.typing = await typeInto(page, run);
      report("Chromium", r);
    } finally {
      await browser.close();
    }
  } else {
    await harness.stop();
    const { startSession, waitFor, READY } = await import("../../tests/e2e/lib/realWindow.mjs");
    const { Key } = require("selenium-webdriver");
    const session = await startSession(world.env);
    try {
      const { driver } = session;
      await driver.manage().setTimeouts({ script: 120000 });
      await waitFor(driver, READY.browser);
      const run = (body, ...args) => driver.executeScript(body, ...args);
      const r = await walk(run, (ms) => driver.sleep(ms), async () => {
        const card = await waitFor(driver, `#app .project-card[data-path="${path.replace(/["\\]/g, "\\$&")}"]`);
        await card.sendKeys(Key.ENTER);
        await waitFor(driver, READY.editor, 120000);
      });
      report("Real window", r);
    } finally {
      await session.quit();
    }
  }
} finally {
  if (!inWindow) await harness.stop();
  world.cleanup();
}
