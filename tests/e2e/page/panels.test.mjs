// The media panel, the library drag, the captions dialog and the inspector in Chromium against
// the harness: real imports through the dialog queue, the real caption command with a scripted
// stand-in recogniser, and the inspector's gestures.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM, CHROMIUM_ARGS, HARNESS, makeVideo, makeWorld, pollUntil, startHarness } from "../lib/setup.mjs";
import { openEditor } from "../lib/editor.mjs";
import { captionHost } from "../lib/captions.mjs";

function makeTone(path) {
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100", "-t", "2", path]);
  return path;
}

describe("the panels in Chromium", () => {
  let world, host, harness, browser, page;
  let video, tone, hostile, font;

  const store = (fn, arg) =>
    page.evaluate(([source, a]) => new Function("store", "arg", `return (${source})(store, arg)`)(window.korvaneApp.currentView.store, a), [
      fn.toString(),
      arg,
    ]);
  const state = () => store((s) => s.getState());
  const undoNames = () => store((s) => s.undoStack.map((e) => e.name));
  const queueDialog = (answer) =>
    fetch(`${harness.origin}/${harness.token}/test/dialog`, { method: "POST", body: JSON.stringify(answer) });
  const toastWith = (text) => page.waitForSelector(`.toast:has-text("${text}")`, { timeout: 20000 });
  const tool = (id) => page.click(`.rail-button[data-tool="${id}"]`);
  const closeDialogs = async () => {
    while (await page.locator(".modal-backdrop").count()) await page.locator(".modal-backdrop [data-modal-close]").last().click();
  };

  before(async () => {
    world = makeWorld();
    const media = join(world.dir, "media");
    video = makeVideo(join(media, "clip one.webm"));
    tone = makeTone(join(media, "tone.wav"));
    hostile = join(media, "<img src=x onerror=window.__xss=1>.webm");
    copyFileSync(video, hostile);
    mkdirSync(join(media, "fonts"), { recursive: true });
    font = join(media, "fonts", "Brand Serif.ttf");
    copyFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", font);
    host = captionHost(world.dir, HARNESS);
    host.setModels(true);
    harness = await startHarness({ ...world.env, KORVANE_FFMPEG_DIR: host.tools }, host.binary);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(harness.url);
    await openEditor(page, { name: "Panels" });
    // No timed save in between: what the stored file holds is what these checks made it hold.
    await page.evaluate(() => window.korvaneApp.currentView.autosave.stop());
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("imports two files through the dialog and the save queue, with progress, toast and thumbnails", async () => {
    assert.equal(await page.textContent(".content-panel [data-count]"), "0 items");
    await queueDialog([video, tone]);
    // Dialog titles as they open, however briefly.
    await page.evaluate(() => {
      window.__dialogs = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.matches?.(".modal-backdrop")) window.__dialogs.push(n.querySelector("h2").textContent);
      }).observe(document.body, { childList: true });
    });
    await page.click(".content-panel [data-import]");
    await toastWith("2 items added");
    assert.deepEqual(await page.evaluate(() => window.__dialogs), ["Importing media"]);
    assert.equal(await page.locator(".modal-backdrop").count(), 0, "the progress dialog closed");
    assert.equal(await page.textContent(".content-panel [data-count]"), "2 items");
    const names = await page.locator(".media-card .media-card__name").allTextContents();
    assert.deepEqual(names.sort(), ["clip one", "tone"]); // the host names items after the file
    // The video's thumbnail is the host's picture, served by the asset route.
    const thumb = page.locator('.media-card:has-text("clip one") .media-card__thumb img');
    await thumb.waitFor({ timeout: 15000 });
    await page.waitForFunction(
      () => document.querySelector('.media-card .media-card__thumb img')?.naturalWidth > 0,
      null,
      { timeout: 15000 },
    );
    assert.match(await thumb.getAttribute("src"), /\/asset\//);
    assert.match(await page.textContent('.media-card:has-text("tone") .media-card__meta'), /^audio · 0:02$/);
    assert.equal((await state()).project.media.length, 2);
  });

  it("shows an icon, not a broken picture, when a thumbnail cannot be read", async () => {
    const id = (await state()).project.media.find((m) => m.name === "clip one").id;
    const before = (await state()).project.media.find((m) => m.id === id).thumbnailPath;
    await store((s, mediaId) => s.updateMediaCache(mediaId, { thumbnailPath: "/nowhere/gone.jpg" }), id);
    const card = page.locator(`.media-card[data-id="${id}"]`);
    await card.locator(".media-card__thumb .media-card__icon svg").waitFor({ timeout: 15000 });
    assert.equal(await card.locator(".media-card__thumb img").count(), 0);
    await store((s, [mediaId, path]) => s.updateMediaCache(mediaId, { thumbnailPath: path }), [id, before]);
    await card.locator(".media-card__thumb img").waitFor({ timeout: 15000 });
  });

  it("shows a hostile file name as text", async () => {
    await queueDialog([hostile]);
    await page.click(".content-panel [data-import]");
    await toastWith("1 item added");
    const name = await page.locator(".media-card .media-card__name").filter({ hasText: "onerror" }).textContent();
    assert.equal(name, "<img src=x onerror=window.__xss=1>");
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await page.locator('.content-panel img[src="x"]').count(), 0);
  });

  it("keeps the search across modes", async () => {
    await page.fill(".content-panel [data-search]", "TONE");
    assert.equal(await page.textContent(".content-panel [data-count]"), "1 item");
    await tool("effects");
    assert.equal(await page.textContent(".content-panel [data-panel-title]"), "Effects");
    assert.equal(await page.isVisible(".content-panel [data-search]"), false);
    await tool("media");
    assert.equal(await page.inputValue(".content-panel [data-search]"), "TONE");
    assert.equal(await page.textContent(".content-panel [data-count]"), "1 item");
    assert.equal(await page.locator(".media-card:not([hidden])").count(), 1);
    await page.fill(".content-panel [data-search]", "");
    assert.equal(await page.locator(".media-card:not([hidden])").count(), 3);
  });

  it("does not rebuild the bin when only the playhead moves", async () => {
    const kept = await page.evaluate(() => {
      const card = document.querySelector(".media-card");
      const store = window.korvaneApp.currentView.store;
      for (let t = 0; t < 30; t++) store.setPlayhead(t * 40000);
      return document.querySelector(".media-card") === card;
    });
    assert.equal(kept, true);
  });

  /** The lanes the drop reads: the timeline's own, or stand-in rows with the same structure. */
  async function lanes() {
    return page.evaluate(() => {
      let container = document.querySelector(".timeline-tracks");
      if (!container) {
        const { project } = window.korvaneApp.currentView.store.getState();
        container = document.createElement("div");
        container.className = "timeline-tracks";
        container.dataset.standIn = "";
        Object.assign(container.style, { position: "fixed", left: "300px", top: "640px", width: "1000px", zIndex: "50", background: "#222" });
        for (const track of [...project.tracks].sort((a, b) => a.index - b.index)) {
          const row = document.createElement("div");
          row.dataset.trackId = track.id;
          Object.assign(row.style, { display: "flex", height: "40px" });
          row.innerHTML = `<div style="width:126px"></div><div class="track-lane" data-track-lane style="flex:1"></div>`;
          container.appendChild(row);
        }
        document.body.appendChild(container);
      }
      const { project } = window.korvaneApp.currentView.store.getState();
      const out = {};
      for (const track of project.tracks) {
        const lane = container.querySelector(`[data-track-id="${track.id}"] [data-track-lane]`);
        if (!lane) continue;
        const box = lane.getBoundingClientRect();
        out[track.kind] ??= { id: track.id, left: box.left, y: box.top + box.height / 2 };
      }
      return out;
    });
  }

  async function dragFrom(selector, to, steps = 8) {
    const box = await page.locator(selector).first().boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(to(x, y).x, to(x, y).y, { steps });
    return { x, y };
  }

  it("selects a card with a 4 px press and adds a clip with a drag onto a video lane", async () => {
    const target = await lanes();
    const before = (await state()).project.clips.length;
    await page.evaluate(() => window.korvaneApp.currentView.store.selectMedia(null));
    await dragFrom('.media-card:has-text("clip one")', (x, y) => ({ x: x + 4, y }));
    assert.equal(await page.locator(".media-drag-ghost").count(), 0, "no ghost below 5 px");
    await page.mouse.up();
    let s = await state();
    const videoId = s.project.media.find((m) => m.name === "clip one").id;
    assert.equal(s.selectedMediaId, videoId);
    assert.equal(s.project.clips.length, before);
    assert.match(await page.getAttribute(`.media-card[data-id="${videoId}"]`, "class"), /is-selected/);

    await dragFrom('.media-card:has-text("clip one")', () => ({ x: target.video.left + 400, y: target.video.y }));
    const ghost = await page.locator(".media-drag-ghost").boundingBox();
    assert.equal(await page.textContent(".media-drag-ghost"), "clip one");
    assert.deepEqual([Math.round(ghost.x), Math.round(ghost.y)], [Math.round(target.video.left + 412), Math.round(target.video.y + 12)]);
    assert.equal(await page.locator(".is-drop-target").count(), 1);
    await page.mouse.up();
    s = await state();
    assert.equal(s.project.clips.length, before + 1);
    const added = s.project.clips.find((c) => c.mediaId === videoId);
    assert.equal(added.trackId, target.video.id);
    assert.equal(added.startUs, Math.round(400 / s.timelineZoom));
    assert.equal(await page.locator(".media-drag-ghost, .is-drop-target").count(), 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains("is-library-drop-invalid")), false);
  });

  it("refuses a transition over an audio lane and places one on a video boundary", async () => {
    const target = await lanes();
    // Two clips meeting after the one the drag placed.
    const boundary = await store((s, id) => {
      const media = s.getState().project.media.find((m) => m.name === "clip one");
      s.setTimelineZoom(0.00004);
      s.addMediaToTimeline(media.id, id, 10000000);
      s.addMediaToTimeline(media.id, id, 10000000 + media.durationUs);
      return 10000000 + media.durationUs;
    }, target.video.id);
    const zoom = (await state()).timelineZoom;
    const count = async () => (await state()).project.clips.filter((c) => c.properties?.role === "transition").length;
    await tool("transitions");
    await dragFrom('.library-card[data-transition="fade"]', () => ({ x: target.audio.left + boundary * zoom, y: target.audio.y }));
    assert.equal(await page.evaluate(() => document.body.classList.contains("is-library-drop-invalid")), true);
    await page.mouse.up();
    assert.equal(await count(), 0);

    await dragFrom('.library-card[data-transition="fade"]', () => ({ x: target.video.left + boundary * zoom + 5, y: target.video.y }));
    assert.equal(await page.locator(".is-transition-target").count(), 1);
    assert.equal(await page.locator(".transition-drop-indicator").count(), 1);
    await page.mouse.up();
    const transitions = (await state()).project.clips.filter((c) => c.properties?.role === "transition");
    assert.equal(transitions.length, 1);
    assert.equal(transitions[0].startUs + transitions[0].durationUs / 2, boundary);
    await tool("media");
  });

  it("asks before deleting media that clips use, with their count", async () => {
    await closeDialogs();
    await tool("media");
    const s = await state();
    const item = s.project.media.find((m) => m.name === "clip one");
    const used = s.project.clips.filter((c) => c.mediaId === item.id).length;
    assert.equal(used, 3);
    await page.click(`.media-card[data-id="${item.id}"]`, { button: "right" });
    await page.click('.context-menu [data-id="delete"]');
    assert.equal(await page.textContent(".modal .muted"), "3 timeline clips using it will also be removed.");
    await page.click('.modal [data-action="cancel"]');
    assert.equal((await state()).project.media.length, 3);

    const hostileItem = s.project.media.find((m) => m.name.includes("onerror"));
    await page.click(`.media-card[data-id="${hostileItem.id}"]`, { button: "right" });
    await page.click('.context-menu [data-id="delete"]');
    await toastWith("Media deleted");
    assert.equal(await page.locator(".modal-backdrop").count(), 0, "no question for unused media");
    assert.equal((await state()).project.media.length, 2);

    // Not saved since: the stored file still holds it, and the next import brings it back.
    await queueDialog([tone]);
    await page.click(".content-panel [data-import]");
    await page.waitForFunction(() => window.korvaneApp.currentView.store.getState().project.media.length === 3);
    assert.ok((await state()).project.media.some((m) => m.name.includes("onerror")));
  });

  it("generates captions with the stand-in recogniser: progress, Escape ignored, clips inserted", async () => {
    await closeDialogs();
    host.script({ stderr: "whisper_print_progress_callback: progress =  50%\n", sleep: 2, words: [[" Hello", 0, 600], [" world.", 600, 1500]] });
    await tool("text");
    await page.click("[data-generate-captions]");
    await page.waitForSelector("[data-caption-form]");
    assert.equal(await page.isVisible('[data-caption-form] textarea[name="vocabularyPrompt"]'), false, "Advanced starts closed");
    await page.click('.modal [data-action="submit"]');
    await page.waitForSelector("[data-caption-percent]");
    await page.waitForFunction(() => /^(?!0%)\d+%$/.test(document.querySelector("[data-caption-percent]")?.textContent ?? ""), null, { timeout: 15000 });
    const shown = await page.evaluate(() => ({
      percent: document.querySelector("[data-caption-percent]").textContent,
      bar: document.querySelector("[data-caption-progress-bar]").style.width,
      duration: document.querySelector("[data-caption-duration]").textContent,
    }));
    assert.equal(shown.bar, shown.percent);
    assert.match(shown.duration, /^\d+:\d\d \/ 0:1\d$/); // the timeline is 16 s long by now
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('.modal h2:has-text("Generating captions")').count(), 1, "Escape does nothing");
    // A blank job id names no job: asking to cancel it stops nothing.
    assert.equal(await page.evaluate(() => new window.korvaneBridge.Backend().cancelCaptionJob("")), null);
    await toastWith("1 editable caption clip added");
    const captions = (await state()).project.clips.filter((c) => c.kind === "caption");
    assert.equal(captions.length, 1);
    assert.equal(captions[0].properties.text, "Hello world.");
    assert.equal((await undoNames()).at(-1), "Generate captions");
  });

  it("cancels a running caption job", async () => {
    await closeDialogs();
    host.script({ sleep: 20 });
    const started = join(host.tools, "pid"); // the stand-in writes it when it starts
    rmSync(started, { force: true });
    await page.click("[data-generate-captions]");
    await page.click('.modal [data-action="submit"]');
    await page.waitForSelector('.modal h2:has-text("Generating captions")');
    await pollUntil(() => existsSync(started), Boolean, { what: "the recogniser to start" });
    await page.click('.modal [data-action="cancel"]');
    await page.waitForSelector('.toast--info:has-text("Caption generation canceled")', { timeout: 15000 });
    assert.equal(await page.locator(".modal-backdrop").count(), 0);
  });

  it("reports a recogniser failure with its technical details, and a missing model plainly", async () => {
    await closeDialogs();
    host.script({ stderr: "boom: the audio could not be read\n", exit: 1 });
    await page.click("[data-generate-captions]");
    await page.click('.modal [data-action="submit"]');
    await page.waitForSelector('.modal h2:has-text("Caption generation failed")', { timeout: 15000 });
    assert.equal(await page.textContent(".modal .technical-details summary"), "Technical details");
    assert.match(await page.textContent(".modal .technical-details pre"), /boom: the audio could not be read/);
    await closeDialogs();

    host.setModels(false);
    await page.click("[data-generate-captions]");
    await page.click('.modal [data-action="submit"]');
    await page.waitForSelector('.modal h2:has-text("Caption generation failed")', { timeout: 15000 });
    assert.match(await page.textContent(".modal .modal__body > p"), /model is not bundled\. Expected resources\/models\/whisper\/ggml-base-q5_1\.bin/);
    await closeDialogs();
    host.setModels(true);
    await tool("media");
  });

  it("drags Opacity as one undo step with the store following live", async () => {
    const clipId = await store((s) => {
      const clip = s.getState().project.clips.find((c) => c.kind === "video");
      s.selectClip(clip.id);
      return clip.id;
    });
    await page.click('.inspector [data-tab="video"]');
    const steps = (await undoNames()).length;
    const slider = await page.locator('.inspector [data-slider][data-property="opacity"]').boundingBox();
    const y = slider.y + slider.height / 2;
    await page.mouse.move(slider.x + slider.width - 1, y);
    await page.mouse.down();
    await page.mouse.move(slider.x + slider.width / 2, y, { steps: 5 });
    const live = await store((s, id) => s.getState().project.clips.find((c) => c.id === id).properties.opacity, clipId);
    assert.ok(live > 0.3 && live < 0.7, `live value ${live}`);
    await page.mouse.move(slider.x - 40, y, { steps: 5 });
    await page.mouse.up();
    const clip = (await state()).project.clips.find((c) => c.id === clipId);
    assert.equal(clip.properties.opacity, 0);
    assert.deepEqual((await undoNames()).slice(steps), ["Change properties"]);
    assert.equal(await page.inputValue('.inspector input[type="number"][data-property="opacity"]'), "0");

    // One arrow press is one more step on the step grid.
    await page.focus('.inspector [data-slider][data-property="opacity"]');
    await page.keyboard.press("ArrowRight");
    assert.equal((await state()).project.clips.find((c) => c.id === clipId).properties.opacity, 0.01);
    assert.equal((await undoNames()).length, steps + 2);
  });

  it("picks a key colour with the EyeDropper, and says so where there is none", async () => {
    const pipette = '.inspector [data-eyedropper="chromaKeyColor"]';
    await page.evaluate(() => {
      window.EyeDropper = class {
        async open() {
          return { sRGBHex: "#A0B1C2" };
        }
      };
    });
    await page.click(pipette);
    await page.waitForFunction(() =>
      window.korvaneApp.currentView.store.getState().project.clips.some((c) => c.properties?.chromaKeyColor === "#a0b1c2"),
    );
    assert.equal(await page.inputValue('.inspector input.color-field[data-property="chromaKeyColor"]'), "#a0b1c2");
    await page.evaluate(() => {
      delete window.EyeDropper;
    });
    await page.click(pipette);
    assert.equal(await page.getAttribute(pipette, "data-tooltip"), "Eyedropper is not available in this WebView");
  });

  it("edits text live, keeping the caret, as one Change text step", async () => {
    await store((s) => s.addTextClip("title"));
    assert.equal(await page.isVisible('.inspector [data-tab="text"]'), true);
    const steps = (await undoNames()).length;
    const box = page.locator('.inspector textarea[data-property="text"]');
    await box.click();
    await page.evaluate(() => {
      document.querySelector('.inspector textarea[data-property="text"]').dataset.mark = "same";
    });
    await page.keyboard.press("End");
    await page.keyboard.type(" one");
    const live = await page.evaluate(() => {
      const area = document.querySelector('.inspector textarea[data-property="text"]');
      const { project, selectedClipIds } = window.korvaneApp.currentView.store.getState();
      return {
        same: area.dataset.mark === "same",
        caret: area.selectionStart,
        length: area.value.length,
        stored: project.clips.find((c) => c.id === selectedClipIds[0]).properties.text,
      };
    });
    assert.deepEqual(live, { same: true, caret: 9, length: 9, stored: "Title one" });
    await page.click(".inspector .panel-header h2");
    assert.deepEqual((await undoNames()).slice(steps), ["Change text"]);
  });

  it("loads an uploaded font through the asset route", async () => {
    await queueDialog(font);
    await page.selectOption('.inspector select[data-property="fontFamily"]', "__upload");
    await page.waitForFunction(() => document.querySelector('.inspector select[data-property="fontFamily"]')?.value === "__custom");
    assert.equal(await page.textContent('.inspector select[data-property="fontFamily"] option[value="__custom"]'), "Brand Serif");
    const loaded = await page.evaluate(async (path) => {
      const face = new FontFace("Uploaded check", `url(${JSON.stringify(window.korvaneBridge.assetUrl(path))})`);
      await face.load();
      return face.status;
    }, font);
    assert.equal(loaded, "loaded");
  });

  it("holds only the cards near the view, yet scrolls and searches through every item", async () => {
    const original = (await state()).project.media;
    await store((s) =>
      s.commit("Many items", (p) => {
        const many = Array.from({ length: 400 }, (_, i) => ({ ...p.media[0], id: `many-${i}`, name: `Many ${i}`, kind: "audio", sourcePath: `/nowhere/many-${i}.wav`, thumbnailPath: null }));
        return { ...p, media: [...p.media, ...many] };
      }),
    );
    const total = original.length + 400;
    assert.equal(await page.textContent(".content-panel [data-count]"), `${total} items`);
    const bin = () =>
      page.evaluate(() => {
        const grid = document.querySelector(".content-panel [data-media-grid]");
        const box = grid.getBoundingClientRect();
        const cards = [...grid.querySelectorAll(".media-card")];
        const inView = cards.filter((c) => {
          const r = c.getBoundingClientRect();
          return r.bottom > box.top && r.top < box.bottom;
        });
        const last = cards.at(-1)?.getBoundingClientRect();
        return {
          cards: cards.length,
          inView: inView.map((c) => c.querySelector(".media-card__name").textContent),
          // Room left below the last card held, to the end of the scrolled content.
          belowLast: last ? Math.round(box.top - grid.scrollTop + grid.scrollHeight - last.bottom) : null,
        };
      });
    const scrollBin = (top) =>
      page.evaluate(async (y) => {
        const grid = document.querySelector(".content-panel [data-media-grid]");
        grid.scrollTop = y === "end" ? grid.scrollHeight : y;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }, top);

    const atTop = await bin();
    assert.ok(atTop.cards < 100, `only the cards near the view are in the grid (${atTop.cards})`);
    assert.equal(atTop.inView[0], original[0].name);
    await scrollBin(4000);
    const middle = await bin();
    assert.ok(middle.inView.length > 0 && middle.inView.every((n) => n.startsWith("Many ")), "the middle shows its cards");
    await scrollBin("end");
    const end = await bin();
    assert.equal(end.inView.at(-1), "Many 399");
    assert.ok(Math.abs(end.belowLast - 12) <= 1.5, `the content ends 12 px below the last card, as with every card there (${end.belowLast})`);

    await page.fill(".content-panel [data-search]", "many 399");
    assert.deepEqual((await bin()).inView, ["Many 399"]);
    await page.fill(".content-panel [data-search]", "");
    await scrollBin(0);
    assert.equal((await bin()).inView[0], original[0].name);
    assert.equal(await page.textContent(".content-panel [data-count]"), `${total} items`);

    await store((s) => s.undo());
    assert.equal(await page.textContent(".content-panel [data-count]"), `${original.length} items`);
  });

  it("removes its window listeners and subscriptions when destroyed, even mid-drag", async () => {
    const cdp = await page.context().newCDPSession(page);
    const pointerListeners = async () => {
      const { result } = await cdp.send("Runtime.evaluate", { expression: "window" });
      const { listeners } = await cdp.send("DOMDebugger.getEventListeners", { objectId: result.objectId });
      return listeners.filter((l) => l.type.startsWith("pointer")).length;
    };
    const baseline = await pointerListeners();
    const card = await page.locator(".media-card").first().boundingBox();
    await page.mouse.move(card.x + 20, card.y + 20);
    await page.mouse.down();
    assert.equal(await pointerListeners(), baseline + 3, "a held press listens on the window");
    const counts = await page.evaluate(() => {
      const view = window.korvaneApp.currentView;
      const before = view.store.state.listenerCount;
      for (const c of view.components.filter((c) => /content-panel|inspector/.test(c.element.className))) c.destroy();
      return { before, after: view.store.state.listenerCount, left: document.querySelectorAll(".content-panel, .inspector").length };
    });
    assert.deepEqual(counts, { before: counts.before, after: counts.before - 2, left: 0 });
    assert.equal(await pointerListeners(), baseline);
    await page.mouse.up();
  });
});
