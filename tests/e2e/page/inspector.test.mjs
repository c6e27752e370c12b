// The inspector's updates in Chromium against the harness: it wakes only for what it shows, and
// a changed value of the shown clip is written into the rows on screen instead of rebuilding them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM, CHROMIUM_ARGS, channel, makeVideo, makeWorld, startHarness } from "../lib/setup.mjs";
import { openEditor } from "../lib/editor.mjs";

describe("the inspector's updates in Chromium", () => {
  let world, harness, browser, page;

  const store = (fn, arg) =>
    page.evaluate(([source, a]) => new Function("store", "arg", `return (${source})(store, arg)`)(window.korvaneApp.currentView.store, a), [
      fn.toString(),
      arg,
    ]);

  /** Marks the shown rows' controls, so a rebuild (new elements) is told apart from an update. */
  const markRows = () =>
    page.evaluate(() => {
      for (const el of document.querySelectorAll(".inspector [data-property]")) el.dataset.mark = "kept";
    });
  const rowsKept = () =>
    page.evaluate(() => [...document.querySelectorAll(".inspector [data-property]")].every((el) => el.dataset.mark === "kept"));
  const fontSize = () =>
    page.evaluate(() => {
      const slider = document.querySelector('.inspector [data-slider][data-property="fontSize"]');
      return {
        field: document.querySelector('.inspector input[type="number"][data-property="fontSize"]').value,
        value: slider.dataset.value,
        now: slider.getAttribute("aria-valuenow"),
        fill: slider.querySelector(".property-slider__fill").style.width,
        thumb: slider.querySelector(".property-slider__thumb").style.left,
      };
    });

  before(async () => {
    world = makeWorld();
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(harness.url);
    await openEditor(page, { name: "Inspector updates" });
    await page.evaluate(() => window.korvaneApp.currentView.autosave.stop());
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("stays untouched while the shown clip is dragged along the timeline", async () => {
    const id = await store((s) => s.addTextClip("title"));
    assert.ok(id);
    await markRows();
    const mutations = await store((s, clipId) => {
      const observer = new MutationObserver(() => undefined);
      observer.observe(document.querySelector(".inspector"), { subtree: true, childList: true, attributes: true, characterData: true });
      const clip = s.getState().project.clips.find((c) => c.id === clipId);
      for (let i = 1; i <= 20; i++) s.moveClipLive(clipId, clip.trackId, clip.startUs + i * 100000);
      s.trimClipLive(clipId, "end", clip.startUs + 3000000);
      const seen = observer.takeRecords().length;
      observer.disconnect();
      return seen;
    }, id);
    assert.equal(mutations, 0);
    assert.equal(await rowsKept(), true);
  });

  it("writes a changed value into the rows on screen, and an undo back", async () => {
    await markRows();
    const before = await fontSize();
    await store((s) => s.updateClipProperties(s.getState().selectedClipIds[0], { fontSize: 123 }));
    const p = `${((123 - 6) / (240 - 6)) * 100}%`;
    assert.deepEqual(await fontSize(), { field: "123", value: "123", now: "123", fill: p, thumb: p });
    await store((s) => s.undo());
    assert.deepEqual(await fontSize(), before);
    assert.equal(await rowsKept(), true, "the same controls, not a rebuild");
  });

  it("shows the stored colour again after a refused entry, swatch included", async () => {
    const field = '.inspector input.color-field[data-property="color"]';
    const stored = await page.inputValue(field);
    await page.fill(field, "not a colour");
    await page.dispatchEvent(field, "change");
    assert.equal(await page.inputValue(field), stored);
    assert.equal(await page.evaluate((sel) => document.querySelector(sel).parentElement.style.color, field), "rgb(255, 255, 255)");
    assert.equal(await rowsKept(), true);

    // A colour written into the field from code (as the eyedropper does) and then stored reaches
    // the swatch too.
    await page.evaluate((sel) => {
      document.querySelector(sel).value = "#123456";
    }, field);
    await store((s) => s.updateClipProperties(s.getState().selectedClipIds[0], { color: "#123456" }));
    assert.equal(await page.evaluate((sel) => document.querySelector(sel).parentElement.style.color, field), "rgb(18, 52, 86)");
    assert.equal(await rowsKept(), true);
  });

  it("rebuilds for another clip or another set of controls", async () => {
    await markRows();
    const second = await store((s) => s.addTextClip("blank"));
    assert.ok(second);
    assert.equal(await rowsKept(), false, "another clip's rows are built anew");
    const shown = await page.evaluate(() => document.querySelector(".inspector [data-context]").textContent);
    const name = await store((s, id) => s.getState().project.clips.find((c) => c.id === id).name, second);
    assert.equal(shown, name);

    // A custom font adds an entry to the font list: new controls, so the rows are rebuilt.
    await markRows();
    await store((s) => s.updateClipProperties(s.getState().selectedClipIds[0], { fontFamily: "__custom", fontFilePath: "/fonts/Brand.ttf", fontDisplayName: "Brand" }));
    assert.equal(await rowsKept(), false);
    assert.equal(await page.inputValue('.inspector select[data-property="fontFamily"]'), "__custom");
  });

  it("keeps a 100,000-character text without a space whole in the Text box and the preview, laid out on one line", async () => {
    const text = "W".repeat(99999) + "!";
    const id = await store((s, t) => {
      const clipId = s.addTextClip("title");
      s.updateClipProperties(clipId, { text: t });
      s.setPlayhead(s.getState().project.clips.find((c) => c.id === clipId).startUs);
      s.selectClip(clipId);
      return clipId;
    }, text);
    assert.ok(id);
    const block = `.preview-stage [data-preview-clip-id="${id}"] .preview-text`;
    await page.waitForFunction(([sel, n]) => document.querySelector(sel)?.textContent.length === n, [block, text.length]);
    const shown = await page.evaluate((sel) => {
      const box = document.querySelector(".inspector textarea[data-property=text]");
      const preview = document.querySelector(sel);
      return {
        box: box.value,
        boxWrap: getComputedStyle(box).overflowWrap,
        preview: preview.textContent,
        previewWrap: getComputedStyle(preview).overflowWrap,
      };
    }, block);
    assert.ok(shown.box === text, "the Text box holds the whole text");
    assert.ok(shown.preview === text, "the preview shows the whole text");
    // Wrapping inside such a run would make thousands of lines; it stays on its line instead.
    assert.deepEqual([shown.boxWrap, shown.previewWrap], ["normal", "normal"]);

    // An ordinary title keeps wrapping anywhere in the preview.
    await store((s, clipId) => s.updateClipProperties(clipId, { text: "A title" }), id);
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "A title", block);
    assert.equal(await page.evaluate((sel) => getComputedStyle(document.querySelector(sel)).overflowWrap, block), "anywhere");
  });

  it("lays out a long run typed or pasted into the Text box by its length, in the box and the preview, keeping every character", async () => {
    const id = await store((s) => {
      const clipId = s.addTextClip("title");
      s.updateClipProperties(clipId, { text: "Title" });
      s.setPlayhead(s.getState().project.clips.find((c) => c.id === clipId).startUs);
      s.selectClip(clipId);
      return clipId;
    });
    const block = `.preview-stage [data-preview-clip-id="${id}"] .preview-text`;
    const textBox = ".inspector textarea[data-property=text]";
    /** Waits until the box, the stored text and the preview all hold `text`, then reads both layouts. */
    const layoutOf = async (text) => {
      await page.waitForFunction(
        ([sel, box, clipId, t]) =>
          document.querySelector(box)?.value === t &&
          document.querySelector(sel)?.textContent === t &&
          window.korvaneApp.currentView.store.getState().project.clips.find((c) => c.id === clipId).properties.text === t,
        [block, textBox, id, text],
      );
      return page.evaluate(([sel, box]) => [document.querySelector(box), document.querySelector(sel)].map((el) => [...el.classList].filter((c) => c.startsWith("text-")).join(" ")), [block, textBox]);
    };
    await page.click(textBox);
    // Pasted over the title, then a key typed after it; then words typed over it; then a shorter run pasted.
    await page.keyboard.press("Control+A");
    await page.keyboard.insertText("W".repeat(20000));
    assert.deepEqual(await layoutOf("W".repeat(20000)), ["text-unwrapped", "text-unwrapped"]);
    await page.keyboard.press("End");
    await page.keyboard.type("X");
    assert.deepEqual(await layoutOf(`${"W".repeat(20000)}X`), ["text-unwrapped", "text-unwrapped"]);
    await page.keyboard.press("Control+A");
    await page.keyboard.type("A title");
    assert.deepEqual(await layoutOf("A title"), ["", ""]);
    await page.keyboard.press("Control+A");
    await page.keyboard.insertText("V".repeat(500));
    assert.deepEqual(await layoutOf("V".repeat(500)), ["text-unkerned", "text-unkerned"]);

    // Leaving the box records the typing as one step; undoing it brings back the title and its layout.
    await page.click(".inspector [data-context]");
    await page.waitForFunction(() => window.korvaneApp.currentView.store.undoStack.at(-1)?.name === "Change text");
    await store((s) => s.undo());
    assert.deepEqual(await layoutOf("Title"), ["", ""]);
  });
});

describe("the page in a window 920 px high", () => {
  let world, harness, browser, page;
  const HEIGHT = 920;

  before(async () => {
    world = makeWorld();
    const video = makeVideo(join(world.dir, "media", "clip.webm"));
    const image = join(world.dir, "media", "still.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", image]);
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1440, height: HEIGHT } });
    await page.goto(harness.url);
    const projectPath = await openEditor(page, { name: "Tall inspector" });
    const imported = await channel(harness, "import_media", { projectPath, paths: [video, image] });
    assert.equal(imported.status, 200, JSON.stringify(imported.body));
    await page.evaluate((p) => {
      const store = window.korvaneApp.currentView.store;
      store.mergeImportedProject(p);
      for (const m of store.getState().project.media) store.addMediaToTimeline(m.id);
      store.addTextClip("title");
    }, imported.body);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("is never taller than the window, whichever clip the inspector shows, and never scrolls", async () => {
    const kinds = await page.evaluate(() => window.korvaneApp.currentView.store.getState().project.clips.map((c) => [c.id, c.kind]));
    for (const kind of ["video", "image", "text"]) assert.ok(kinds.some(([, k]) => k === kind), `a ${kind} clip`);
    for (const [id, kind] of kinds) {
      const sizes = await page.evaluate(async (clipId) => {
        window.korvaneApp.currentView.store.setSelectedClipIds([clipId]);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        // The last control of the inspector brought into view, as the keyboard would.
        const body = document.querySelector(".inspector-body");
        const controls = body.querySelectorAll("button, input, select");
        controls[controls.length - 1]?.focus();
        const el = (e) => Math.max(e.scrollHeight, Math.round(e.getBoundingClientRect().bottom));
        return {
          html: el(document.documentElement),
          body: el(document.body),
          app: el(document.querySelector("#app")),
          scrolled: document.scrollingElement.scrollTop + document.querySelector("#app").scrollTop + document.body.scrollTop,
        };
      }, id);
      assert.deepEqual(sizes, { html: HEIGHT, body: HEIGHT, app: HEIGHT, scrolled: 0 }, `a ${kind} clip selected`);
    }
  });
  it("keeps the stored value for number text it cannot read, and gives 0 only to an emptied field", async () => {
    const clips = await page.evaluate(() => window.korvaneApp.currentView.store.getState().project.clips);
    const image = clips.find((c) => c.kind === "image").id;
    const text = clips.find((c) => c.kind === "text").id;
    const stored = (clipId, key) =>
      page.evaluate(([id, k]) => window.korvaneApp.currentView.store.getState().project.clips.find((c) => c.id === id).properties[k], [clipId, key]);
    const fields = [
      [text, "fontSize"],
      [image, "opacity"],
      [image, "scale"],
    ];
    for (const [clipId, key] of fields) {
      await page.evaluate(([id, k]) => {
        const store = window.korvaneApp.currentView.store;
        store.setSelectedClipIds([id]);
        store.updateClipProperties(id, { [k]: k === "fontSize" ? 34 : 0.75 });
      }, [clipId, key]);
      const field = page.locator(`.inspector input[type="number"][data-property="${key}"]`);
      const value = await stored(clipId, key);
      for (const entry of ["1e309", "-1e309", "1e", "--5", "2-"]) {
        // Typed as a person types it: a filled-in value cannot hold text a number field refuses.
        await field.focus();
        await page.keyboard.press("Control+A");
        await page.keyboard.type(entry);
        await page.keyboard.press("Tab");
        assert.equal(await stored(clipId, key), value, `${key} after ${JSON.stringify(entry)}`);
        assert.equal(await field.inputValue(), String(value), `${key} shows the stored value again after ${JSON.stringify(entry)}`);
      }
      await field.fill("");
      await field.press("Tab");
      assert.equal(await stored(clipId, key), 0, `an emptied ${key} field`);
    }
  });
});
