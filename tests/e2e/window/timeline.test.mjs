// The timeline in the real window: a project with real media (made through the host commands)
// opened from the project browser; drag, trim, split and undo with the pointer and keys; the
// filmstrip and waveform pictures load; a screenshot of the X screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key, Origin, until } from "selenium-webdriver";
import { BUILD_DIR, channel, createProject, makeVideo, makeWorld, startHarness, skipUnless } from "../lib/setup.mjs";
import { centreOf, startSession, xDoubleClick } from "../lib/realWindow.mjs";

const SEC = 1000000;

function clip(project, fields) {
  return {
    id: fields.id,
    sequenceId: project.activeSequenceId,
    mediaId: null,
    name: fields.id,
    sourceInUs: 0,
    enabled: true,
    linkedClipId: null,
    properties: {},
    sourceDurationUs: fields.durationUs,
    ...fields,
  };
}

/** Makes the project through the real commands (the harness shares the data root), so it is listed at start. */
async function makeProject(world, video, image) {
  const harness = await startHarness(world.env);
  try {
    const project = await createProject(harness, "Window timeline", [video, image]);
    const media = project.media.find((m) => m.kind === "video");
    const still = project.media.find((m) => m.kind === "image");
    assert.ok(media.thumbnailPath && media.waveformPath, "import made the pictures");
    const trackOf = (kind) => project.tracks.find((t) => t.kind === kind).id;
    project.clips = [
      clip(project, { id: "clip-video", trackId: trackOf("video"), mediaId: media.id, kind: "video", startUs: 5 * SEC, durationUs: 3 * SEC }),
      clip(project, { id: "clip-audio", trackId: trackOf("audio"), mediaId: media.id, kind: "audio", startUs: 0, durationUs: 3 * SEC }),
      clip(project, { id: "clip-image", trackId: trackOf("video"), mediaId: still.id, kind: "image", startUs: 10 * SEC, durationUs: 2 * SEC }),
    ];
    project.settings = { ...(project.settings ?? {}), timelineZoom: 0.0001 };
    const saved = await channel(harness, "save_project", { project });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    return project.path;
  } finally {
    await harness.stop();
  }
}

describe("the timeline in the real window", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  let world, session, driver, projectPath;

  before(async () => {
    world = makeWorld();
    const video = makeVideo(join(world.dataRoot, "test-media", "clip.webm"));
    const image = join(world.dataRoot, "test-media", "Holiday (1) 'final'.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90", "-frames:v", "1", image]);
    projectPath = await makeProject(world, video, image);
    session = await startSession(world.env);
    ({ driver } = session);
    await driver.manage().setTimeouts({ script: 15000 });
  });

  after(async () => {
    await session?.quit();
    world?.cleanup();
  });

  const clipBox = (id) =>
    driver.executeScript(
      `const el = document.querySelector('[data-clip-id="' + arguments[0] + '"]');
       if (!el) return null;
       const r = el.getBoundingClientRect();
       return { left: parseFloat(el.style.left), width: parseFloat(el.style.width), x: r.x, y: r.y, w: r.width, h: r.height };`,
      id,
    );
  const clipCount = () => driver.executeScript(`return document.querySelectorAll(".timeline-clip").length`);

  async function drag(fromX, fromY, dx) {
    const actions = driver.actions({ async: true });
    await actions
      .move({ origin: Origin.VIEWPORT, x: Math.round(fromX), y: Math.round(fromY) })
      .press()
      .move({ origin: Origin.VIEWPORT, x: Math.round(fromX + dx / 2), y: Math.round(fromY), duration: 100 })
      .move({ origin: Origin.VIEWPORT, x: Math.round(fromX + dx), y: Math.round(fromY), duration: 100 })
      .release()
      .perform();
  }

  it("opens the project with its filmstrip and waveform pictures loaded", async () => {
    await driver.wait(until.elementLocated(By.css("#app .browser-shell[data-state=ready]")), 20000);
    await xDoubleClick(driver, await centreOf(driver, `#app .project-card[data-path="${projectPath.replace(/["\\]/g, "\\$&")}"]`));
    await driver.wait(until.elementLocated(By.css("#app .editor-shell[data-state=ready] .timeline-clip")), 20000);
    const pictures = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const load = (sel) => new Promise((resolve) => {
        const el = document.querySelector(sel);
        if (!el) return resolve({ found: false });
        const image = getComputedStyle(el).backgroundImage;
        const url = (image.match(/url\\("([^"]+)"\\)/) || [])[1];
        if (!url) return resolve({ found: true, image });
        const img = new Image();
        img.onload = () => resolve({ found: true, width: img.naturalWidth, height: img.naturalHeight });
        img.onerror = () => resolve({ found: true, error: url });
        img.src = url;
      });
      Promise.all([
        load('[data-clip-id="clip-video"].has-filmstrip'),
        load('[data-clip-id="clip-audio"].has-waveform'),
        load('[data-clip-id="clip-image"].has-filmstrip'),
      ]).then(done);`);
    assert.deepEqual(pictures, [
      { found: true, width: 320, height: 240 },
      { found: true, width: 640, height: 120 },
      { found: true, width: 160, height: 90 },
    ], "the thumbnail, the waveform, and an image named with brackets and quotes");
  });

  it("drags, trims, splits and undoes with the pointer and keys", async () => {
    const start = await clipBox("clip-video");
    assert.equal(start.left, 500, "5 s at 0.0001 px/µs");
    assert.equal(start.width, 300);

    await drag(start.x + 40, start.y + start.h / 2, 100);
    const moved = await clipBox("clip-video");
    assert.equal(moved.left, 600, "moved by 100 px: one second");

    await drag(moved.x + moved.w - 2, moved.y + moved.h / 2, -100);
    const trimmed = await clipBox("clip-video");
    assert.equal(trimmed.left, 600);
    // The edge follows the pointer itself, which was pressed 2 px inside it.
    assert.ok(Math.abs(trimmed.width - 198) <= 1, `trimmed width ${trimmed.width}`);

    // Playhead into the clip on the ruler, then select the clip and split it.
    const ruler = await driver.executeScript(`const r = document.querySelector("[data-ruler-viewport]").getBoundingClientRect(); return { x: r.x, y: r.y };`);
    await driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: Math.round(ruler.x + 126 + 700), y: Math.round(ruler.y + 10) }).click().perform();
    await driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: Math.round(trimmed.x + 30), y: Math.round(trimmed.y + trimmed.h / 2) }).click().perform();
    const before = await clipCount();
    await driver.findElement(By.css("[data-split]")).click();
    assert.equal(await clipCount(), before + 1, "split into two");

    const body = await driver.findElement(By.css("body"));
    await body.sendKeys(Key.chord(Key.CONTROL, "z"));
    assert.equal(await clipCount(), before, "undo joins them again");
    await body.sendKeys(Key.chord(Key.CONTROL, "z"));
    assert.ok(Math.abs((await clipBox("clip-video")).width - 300) <= 1, "undo restores the trim");
    await body.sendKeys(Key.chord(Key.CONTROL, "z"));
    assert.equal((await clipBox("clip-video")).left, 500, "undo restores the move");
  });

  it("after typing in the Text box, a press on a clip or the ruler gives the keys back to the editor", async () => {
    const store = (body, ...args) => driver.executeScript(`const store = window.korvaneApp.currentView.store; ${body}`, ...args);
    const textId = await store(`const id = store.addTextClip("title"); store.selectClip(id); return id;`);
    assert.ok(textId);
    const words = () => store(`return store.getState().project.clips.find((c) => c.id === arguments[0]).properties.text;`, textId);
    const focusOnBody = () => driver.executeScript(`return document.activeElement === document.body;`);
    const typeInTextBox = async (keys) => {
      const field = await driver.findElement(By.css(".inspector textarea[data-property=text]"));
      await driver.actions({ async: true }).move({ origin: field }).click().sendKeys(Key.END, keys).perform();
      await driver.wait(async () => (await words()).endsWith(keys), 5000).catch(async (e) => {
        const seen = await driver.executeScript(`const a = document.activeElement; return [a.tagName, a.value && a.value.slice(-20), document.querySelector(".inspector [data-context]").title];`);
        throw new Error(`typing into the Text box: ${JSON.stringify(seen)} / ${JSON.stringify((await words()).slice(-20))} (${e.message})`);
      });
    };
    const pressAt = (x, y) => driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: Math.round(x), y: Math.round(y) }).click().perform();
    // Keys go to whatever has the focus (an element's sendKeys would focus it first).
    const keys = (...chord) => {
      const a = driver.actions({ async: true });
      for (const k of chord) a.keyDown(k);
      for (const k of [...chord].reverse()) a.keyUp(k);
      return a.perform();
    };

    await typeInTextBox("hi");
    const image = await clipBox("clip-image");
    await pressAt(image.x + 10, image.y + image.h / 2);
    assert.equal(await focusOnBody(), true, "the Text box lost the keyboard");
    assert.equal(await driver.executeScript(`return document.querySelector(".inspector [data-context]").title;`), "clip-image", "the inspector shows the pressed clip");
    await keys(Key.DELETE);
    await driver.wait(async () => (await clipBox("clip-image")) === null, 5000, "Delete removed the pressed clip");
    await keys(Key.CONTROL, "z");
    await driver.wait(async () => (await clipBox("clip-image")) !== null, 5000, "undo brought it back");
    assert.ok((await words()).endsWith("hi"), "the typed text was kept");

    await store(`store.selectClip(arguments[0]);`, textId);
    await typeInTextBox("yo");
    const ruler = await driver.executeScript(`const r = document.querySelector("[data-ruler-viewport]").getBoundingClientRect(); return { x: r.x, y: r.y };`);
    await pressAt(ruler.x + 126 + 700, ruler.y + 10);
    assert.equal(await store(`return store.getState().dirty;`), true);
    await keys(Key.CONTROL, "s");
    await driver.wait(async () => (await store(`return store.getState().dirty;`)) === false, 10000, "Ctrl+S saved");
  });

  it("takes a screenshot of the screen", async () => {
    const out = join(BUILD_DIR, "e2e");
    mkdirSync(out, { recursive: true });
    const file = join(out, "timeline-window.png");
    execFileSync("import", ["-window", "root", file]);
    const size = execFileSync("identify", ["-format", "%w %h", file]).toString();
    assert.equal(size, "1920 1080");
  });
});
