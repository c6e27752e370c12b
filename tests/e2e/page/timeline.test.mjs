// The timeline in Chromium against the harness and the real host: gestures, zoom, scrubbing,
// drops, menus, the custom easing form, and the freeze / reverse / extract jobs with real ffmpeg
// (and without it).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM, CHROMIUM_ARGS, channel, makeVideo, makeWorld, startHarness } from "../lib/setup.mjs";
import { backToProjects, openEditor } from "../lib/editor.mjs";

const SEC = 1000000;

function makeImage(path) {
  mkdirSync(join(path, ".."), { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90", "-frames:v", "1", path]);
  return path;
}

function makeSilentVideo(path) {
  mkdirSync(join(path, ".."), { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-t", "2", "-c:v", "libvpx", "-b:v", "200k", path]);
  return path;
}

/** Counts the window's live listeners by type, so leaving the editor can be checked for leaks. */
function trackWindowListeners() {
  const live = new Map();
  const add = window.addEventListener.bind(window);
  const remove = window.removeEventListener.bind(window);
  const key = (type, fn, options) => `${type}|${typeof options === "boolean" ? options : Boolean(options?.capture)}`;
  window.addEventListener = (type, fn, options) => {
    const k = key(type, fn, options);
    if (!live.has(k)) live.set(k, new Set());
    live.get(k).add(fn);
    return add(type, fn, options);
  };
  window.removeEventListener = (type, fn, options) => {
    live.get(key(type, fn, options))?.delete(fn);
    return remove(type, fn, options);
  };
  window.__liveWindowListeners = (type) => [...live.entries()].filter(([k]) => k.startsWith(`${type}|`)).reduce((n, [, s]) => n + s.size, 0);
}

async function launch(env) {
  const harness = await startHarness(env);
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.addInitScript(trackWindowListeners);
  await page.goto(harness.url);
  return { harness, browser, page };
}

/** A new project in the editor with the given files imported through the real host. */
async function freshProject(page, harness, files, name = "Timeline") {
  if (await page.$("#app .editor-shell")) await backToProjects(page);
  const projectPath = await openEditor(page, { name });
  const imported = await channel(harness, "import_media", { projectPath, paths: files });
  assert.equal(imported.status, 200, JSON.stringify(imported.body));
  await page.evaluate((p) => window.korvaneApp.currentView.store.mergeImportedProject(p), imported.body);
  const media = await page.evaluate(() => window.korvaneApp.currentView.store.getState().project.media);
  const byName = Object.fromEntries(media.map((m) => [m.name, m]));
  return { projectPath, media: byName };
}

const state = (page) => page.evaluate(() => window.korvaneApp.currentView.store.getState());
const undoCount = (page) => page.evaluate(() => window.korvaneApp.currentView.store.undoStack.length);
const run = (page, fn, arg) => page.evaluate(`(${fn})(window.korvaneApp.currentView.store, ${JSON.stringify(arg ?? null)})`);

async function trackId(page, kind) {
  const s = await state(page);
  return s.project.tracks.find((t) => t.kind === kind).id;
}

async function addClip(page, mediaId, kind, timeUs) {
  const track = await trackId(page, kind);
  const id = await run(page, (store, a) => store.addMediaToTimeline(a.mediaId, a.track, a.timeUs), { mediaId, track, timeUs });
  assert.ok(id, "the clip was placed");
  return id;
}

async function setZoom(page, zoom) {
  await run(page, (store, z) => store.setTimelineZoom(z), zoom);
}

async function box(page, selector) {
  const b = await page.locator(selector).boundingBox();
  assert.ok(b, `no box for ${selector}`);
  return b;
}

const clipOf = (s, id) => s.project.clips.find((c) => c.id === id);

/** A synthetic HTML drag over (and optionally dropped on) the point, carrying the given data. */
function dragAt(page, x, y, data, drop) {
  return page.evaluate(
    ({ x, y, data, drop }) => {
      const transfer = new DataTransfer();
      for (const [type, value] of Object.entries(data)) transfer.setData(type, value);
      const target = document.elementFromPoint(x, y);
      const over = new DragEvent("dragover", { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: transfer });
      // Read right after the timeline's own handler: the document refuses every drag it sees by itself.
      let accepted = null;
      const tracks = document.querySelector(".timeline-tracks");
      const probe = (e) => (accepted = e.defaultPrevented);
      tracks.addEventListener("dragover", probe, { once: true });
      target.dispatchEvent(over);
      tracks.removeEventListener("dragover", probe);
      const seen = {
        accepted,
        highlights: [...document.querySelectorAll(".track-lane")].map((l) =>
          ["is-drop-target", "is-effect-target", "is-transition-target"].filter((c) => l.classList.contains(c)).join(" "),
        ).filter(Boolean),
        indicator: (() => {
          const el = document.querySelector(".timeline-tracks > .transition-drop-indicator");
          return el ? { left: parseFloat(el.style.left), top: el.offsetTop, height: el.offsetHeight } : null;
        })(),
      };
      if (drop) target.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: transfer }));
      seen.after = document.querySelectorAll(".transition-drop-indicator, .is-drop-target, .is-effect-target, .is-transition-target").length;
      return seen;
    },
    { x, y, data, drop },
  );
}

describe("the timeline in Chromium", () => {
  let world, files, harness, browser, page;

  before(async () => {
    world = makeWorld();
    const dir = join(world.dataRoot, "test-media");
    files = {
      video: makeVideo(join(dir, "clip.webm")),
      image: makeImage(join(dir, "Holiday (1) 'final'.png")),
      silent: makeSilentVideo(join(dir, "silent.webm")),
    };
    ({ harness, browser, page } = await launch(world.env));
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("moves a clip by 100 px at zoom 0.0001 as exactly one undo step; a click adds none", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    const id = await addClip(page, media.clip.id, "video", SEC);
    await setZoom(page, 0.0001);
    const steps = await undoCount(page);
    const b = await box(page, `[data-clip-id="${id}"]`);
    const y = b.y + b.height / 2;

    await page.mouse.move(b.x + 30, y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await undoCount(page), steps, "a click without movement records nothing");
    assert.deepEqual((await state(page)).selectedClipIds, [id]);

    await page.mouse.move(b.x + 30, y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(b.x + 30 + i * 10, y);
    await page.mouse.up();
    const s = await state(page);
    assert.equal(clipOf(s, id).startUs, 2 * SEC);
    assert.equal(await undoCount(page), steps + 1);
    assert.equal(await page.evaluate(() => window.korvaneApp.currentView.store.undoStack.at(-1).name), "Move clip");

    await page.keyboard.press("Control+z");
    assert.equal(clipOf(await state(page), id).startUs, SEC, "undo restores the start of the press");
  });

  it("snaps a dragged clip to its neighbour's end and shows the guide there", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    const a = await addClip(page, media.clip.id, "video", 0);
    const b = await addClip(page, media.clip.id, "video", 5 * SEC);
    await setZoom(page, 0.0001);
    const endOfA = clipOf(await state(page), a).durationUs;
    const bb = await box(page, `[data-clip-id="${b}"]`);
    const y = bb.y + bb.height / 2;
    // Bring b's start to 120 ms after a's end: inside the snap distance.
    const dx = ((endOfA + 120000 - 5 * SEC) * 0.0001) | 0;
    await page.mouse.move(bb.x + 20, y);
    await page.mouse.down();
    await page.mouse.move(bb.x + 20 + dx / 2, y);
    await page.mouse.move(bb.x + 20 + dx, y);
    const during = await page.evaluate(() => {
      const guide = document.querySelector(".timeline-tracks > .timeline-snap-indicator");
      const rows = [...document.querySelectorAll(".track-row")].reduce((h, r) => h + r.offsetHeight, 0);
      return guide ? { left: parseFloat(guide.style.left), height: guide.offsetHeight, rows } : null;
    });
    assert.ok(during, "the snap guide shows while dragging");
    assert.equal(during.left, 126 + endOfA * 0.0001);
    assert.equal(during.height, during.rows);
    assert.equal(clipOf(await state(page), b).startUs, endOfA);
    await page.mouse.up();
    assert.equal(await page.$(".timeline-snap-indicator"), null, "the guide goes on release");

    // With snapping off the same drag lands where the pointer says and draws no guide.
    await page.click("[data-snapping]");
    const again = await box(page, `[data-clip-id="${b}"]`);
    await page.mouse.move(again.x + 20, y);
    await page.mouse.down();
    await page.mouse.move(again.x + 20 + 12, y);
    assert.equal(await page.$(".timeline-snap-indicator"), null);
    await page.mouse.up();
    assert.equal(clipOf(await state(page), b).startUs, endOfA + 120000);
  });

  it("trims a clip down to the minimum length, also on a locked track", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    const id = await addClip(page, media.clip.id, "video", SEC);
    const track = await trackId(page, "video");
    await page.click(`[data-track-drag="${track}"]`, { button: "right" });
    await page.click('.context-menu [data-id="lock"]');
    assert.equal((await state(page)).project.tracks.find((t) => t.id === track).locked, true);
    assert.ok(await page.$(`[data-track-id="${track}"] .track-state svg`), "the lock shows in the header");
    const steps = await undoCount(page);
    const handle = await box(page, `[data-clip-id="${id}"] .trim-handle--end`);
    await page.mouse.move(handle.x + 3, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x - 400, handle.y + handle.height / 2, { steps: 4 });
    await page.mouse.up();
    const clip = clipOf(await state(page), id);
    assert.equal(clip.durationUs, 100000);
    assert.equal(clip.startUs, SEC);
    assert.equal(await undoCount(page), steps + 1);
  });

  it("zooms with Ctrl+wheel about the pointer, keeping its time within 1 px", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    await addClip(page, media.clip.id, "video", 20 * SEC);
    await setZoom(page, 0.00008);
    const scroll = await box(page, "[data-timeline-scroll]");
    const px = scroll.x + 700;
    const py = scroll.y + 40;
    const timeUnder = () =>
      page.evaluate((p) => {
        const el = document.querySelector("[data-timeline-scroll]");
        const zoom = window.korvaneApp.currentView.store.getState().timelineZoom;
        return { t: (p - el.getBoundingClientRect().left + el.scrollLeft - 126) / zoom, zoom, scrollLeft: el.scrollLeft };
      }, px);
    await page.mouse.move(px, py);
    const start = await timeUnder();
    await page.keyboard.down("Control");
    for (let i = 0; i < 6; i++) {
      const zoom = (await timeUnder()).zoom;
      await page.mouse.wheel(0, -100);
      // The wheel reaches the page after the call returns; each notch changes the zoom.
      await page.waitForFunction((z) => window.korvaneApp.currentView.store.getState().timelineZoom !== z, zoom);
      const now = await timeUnder();
      assert.ok(Math.abs((now.t - start.t) * now.zoom) <= 1, `time under the pointer moved ${(now.t - start.t) * now.zoom} px`);
    }
    await page.keyboard.up("Control");
    const end = await timeUnder();
    assert.ok(end.zoom > start.zoom * 2, "the zoom grew");
    assert.ok(end.scrollLeft > 0, "the view scrolled to keep the time");
  });

  it("scrubs the playhead on the ruler and clears the selection", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    const id = await addClip(page, media.clip.id, "video", 0);
    await run(page, (store, clipId) => store.selectClip(clipId), id);
    await setZoom(page, 0.0001);
    const ruler = await box(page, "[data-ruler-viewport]");
    await page.mouse.move(ruler.x + 126 + 150, ruler.y + 10);
    await page.mouse.down();
    assert.equal((await state(page)).playheadUs, 1500000);
    await page.mouse.move(ruler.x + 126 + 250, ruler.y + 10);
    assert.equal((await state(page)).playheadUs, 2500000);
    await page.mouse.move(ruler.x - 50, ruler.y + 10);
    assert.equal((await state(page)).playheadUs, 0, "held at 0 left of the ruler");
    await page.mouse.up();
    const s = await state(page);
    assert.deepEqual(s.selectedClipIds, []);
    assert.equal(s.selectedMediaId, null);
    const head = await page.evaluate(() => parseFloat(document.querySelector(".playhead").style.left));
    assert.equal(head, 126);
    assert.equal(await page.textContent("[data-timeline-time]"), "00:00:00:00");
  });

  it("reorders layers by dragging a track header, as one step", async () => {
    await freshProject(page, harness, [files.video]);
    const before = (await state(page)).project.tracks.map((t) => t.name);
    const steps = await undoCount(page);
    const last = await page.locator(".track-row .track-header").last().boundingBox();
    const first = await page.locator(".track-row .track-header").first().boundingBox();
    await page.mouse.move(last.x + 60, last.y + last.height / 2);
    await page.mouse.down();
    await page.mouse.move(first.x + 60, first.y + first.height / 2, { steps: 5 });
    await page.mouse.up();
    const after = (await state(page)).project.tracks.sort((a, b) => a.index - b.index).map((t) => t.name);
    assert.deepEqual(after, [before.at(-1), ...before.slice(0, -1)]);
    assert.equal(await undoCount(page), steps + 1);
    const rows = await page.$$eval(".track-row", (els) => els.map((e) => e.querySelector(".track-name").textContent));
    assert.deepEqual(rows, after);
  });

  it("ignores undo and delete from the keyboard while a clip is dragged, leaving one clean step", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    const id = await addClip(page, media.clip.id, "video", SEC);
    await setZoom(page, 0.0001);
    await run(page, (store, clipId) => store.updateClipProperties(clipId, { opacity: 0.5 }), id);
    const names = () => page.evaluate(() => window.korvaneApp.currentView.store.undoStack.map((e) => e.name));
    const opacity = async () => clipOf(await state(page), id).properties.opacity;
    const before = await names();
    const drag = async (key) => {
      const b = await box(page, `[data-clip-id="${id}"]`);
      const y = b.y + b.height / 2;
      await page.mouse.move(b.x + 30, y);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(b.x + 30 + i * 10, y);
      await page.keyboard.press(key);
      for (let i = 6; i <= 10; i++) await page.mouse.move(b.x + 30 + i * 10, y);
      await page.mouse.up();
    };

    // Ctrl+Z mid-drag: the property change stays, the drag is one step after it, and undo walks back both.
    await drag("Control+z");
    let s = await state(page);
    assert.equal(clipOf(s, id).startUs, 2 * SEC);
    assert.equal(await opacity(), 0.5);
    assert.deepEqual(await names(), [...before, "Move clip"]);
    await page.keyboard.press("Control+z");
    assert.deepEqual([clipOf(await state(page), id).startUs, await opacity()], [SEC, 0.5]);
    await page.keyboard.press("Control+z");
    assert.equal(await opacity(), 1, "the property change is undone second");
    await page.keyboard.press("Control+y");
    await page.keyboard.press("Control+y");
    assert.deepEqual([clipOf(await state(page), id).startUs, await opacity()], [2 * SEC, 0.5], "and both redo");

    // Delete mid-drag: the clip stays, and undoing the move leaves it where it was.
    await drag("Delete");
    s = await state(page);
    assert.equal(clipOf(s, id)?.startUs, 3 * SEC, "the dragged clip was not deleted");
    assert.deepEqual(await names(), [...before, "Move clip", "Move clip"]);
    await page.keyboard.press("Control+z");
    assert.equal(clipOf(await state(page), id).startUs, 2 * SEC);
  });

  it("a press on a clip, the ruler, a track header, the stage or a media card ends a text edit and frees the keyboard", async () => {
    const { media } = await freshProject(page, harness, [files.image], "Focus");
    const image = await addClip(page, Object.values(media)[0].id, "video", 0);
    await setZoom(page, 0.0001);
    const text = await run(page, (store) => store.addTextClip("title"));
    const textBox = ".inspector textarea[data-property=text]";
    const words = async () => clipOf(await state(page), text).properties.text;
    const focusIsOffFields = () => page.evaluate(() => document.activeElement === document.body);
    const presses = [
      ["the image clip", `[data-clip-id="${image}"]`],
      ["the ruler", "[data-ruler-viewport]"],
      ["a track header", ".track-row .track-header >> nth=0"],
      ["the picture on the stage", `.preview-stage [data-preview-clip-id="${image}"]`],
      ["a media card", ".media-card >> nth=0"],
    ];
    for (const [name, selector] of presses) {
      await run(page, (store, id) => store.selectClip(id), text);
      const typed = await words();
      await page.click(textBox);
      await page.keyboard.press("End");
      await page.keyboard.type("!");
      const steps = await undoCount(page);
      const b = await box(page, selector);
      // Near the top left corner: the stage's text layer lies over the picture's middle.
      await page.mouse.click(b.x + Math.min(10, b.width / 2), b.y + Math.min(10, b.height / 2));
      assert.equal(await focusIsOffFields(), true, `the keyboard left the Text box after a press on ${name}`);
      assert.equal(await words(), `${typed}!`, name);
      assert.equal(await undoCount(page), steps + 1, `the typing is one step (${name})`);
      await page.keyboard.type("?");
      assert.equal(await words(), `${typed}!`, `typing after a press on ${name} changes no clip`);
    }

    // After the press on the image clip the inspector shows it, and Delete removes it.
    await run(page, (store, id) => store.selectClip(id), text);
    await page.click(textBox);
    await page.keyboard.type("#");
    const b = await box(page, `[data-clip-id="${image}"]`);
    await page.mouse.click(b.x + 10, b.y + 10);
    assert.equal(await page.locator(textBox).count(), 0, "the text clip's rows are gone");
    assert.equal(await page.textContent(".inspector [data-context]"), clipOf(await state(page), image).name);
    await page.keyboard.press("Delete");
    assert.equal(clipOf(await state(page), image), undefined);

    // Ctrl+S right after a press on the ruler saves.
    await run(page, (store, id) => store.selectClip(id), text);
    await page.click(textBox);
    await page.keyboard.type("$");
    const ruler = await box(page, "[data-ruler-viewport]");
    await page.mouse.click(ruler.x + 300, ruler.y + 10);
    assert.equal((await state(page)).dirty, true);
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => window.korvaneApp.currentView.store.getState().dirty === false, null, { timeout: 10000 });
  });

  it("draws a bounded number of ruler ticks near the view, for 100 hours and for a damaged end of 9e15 µs", async () => {
    const errors = [];
    const onError = (e) => errors.push(String(e));
    page.on("pageerror", onError);
    try {
      await freshProject(page, harness, [], "Long ruler");
      const track = await trackId(page, "video");
      const setEnd = (endUs) =>
        run(page, (store, a) => {
          store.commit("Long", (p) => ({
            ...p,
            clips: [{
              id: "long", sequenceId: p.activeSequenceId, trackId: a.track, mediaId: null, name: "Long", kind: "video",
              startUs: 0, durationUs: a.endUs, sourceInUs: 0, sourceDurationUs: a.endUs, enabled: true, linkedClipId: null, properties: {},
            }],
          }));
        }, { track, endUs });
      const ticks = () =>
        page.evaluate(async () => {
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return [...document.querySelectorAll(".ruler-tick")].map((t) => t.textContent);
        });
      const scrollTo = (x) => page.evaluate((left) => (document.querySelector("[data-timeline-scroll]").scrollLeft = left), x);

      // 100 h ticks every 30 s: 12,002 of them over the whole ruler.
      await setEnd(100 * 3600 * SEC);
      for (const zoom of [0.000015, 0.00008, 0.001]) {
        await setZoom(page, zoom);
        await scrollTo(0);
        const seen = await ticks();
        // 30 s apart: 450 px at the lowest zoom, 30,000 px at the highest.
        assert.ok(seen.length >= 1 && seen.length <= 40, `${seen.length} ticks at zoom ${zoom}`);
        assert.equal(seen[0], "00:00:00");
      }
      // Scrolled to 50 h at the lowest zoom, the ticks there are drawn (the label leaves the hours out).
      await setZoom(page, 0.000015);
      await scrollTo(50 * 3600 * SEC * 0.000015);
      const middle = await ticks();
      assert.ok(middle.length <= 40, `${middle.length} ticks`);
      assert.ok(middle.includes("00:00:00") && middle.includes("00:30:00"), middle.join(" "));

      await setEnd(9e15);
      await setZoom(page, 0.00008);
      await scrollTo(0);
      const damaged = await ticks();
      assert.ok(damaged.length >= 2 && damaged.length <= 40, `${damaged.length} ticks`);
      assert.deepEqual(errors, []);
    } finally {
      page.off("pageerror", onError);
    }
  });

  it("edits a custom easing from the segment menu: circles follow the fields and Apply stores the curve", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    const id = await addClip(page, media.clip.id, "video", 0);
    await run(page, (store, clipId) => {
      store.setPlayhead(0);
      store.addKeyframe(clipId, "opacity");
      store.setPlayhead(2000000);
      store.addKeyframe(clipId, "opacity");
    }, id);
    await page.click(`[data-clip-id="${id}"]`, { button: "right" });
    await page.click('.context-menu [data-id="keyframes"]');
    const segment = await box(page, `[data-keyframe-sublayer="${id}"] [data-keyframe-segment]`);
    await page.mouse.click(segment.x + segment.width / 2, segment.y + segment.height / 2, { button: "right" });
    await page.hover('.context-menu [data-id="easing"]');
    await page.click('.context-menu--submenu [data-id="easing:custom"]');
    await page.waitForSelector(".modal [data-bezier-editor]");
    const circles = () =>
      page.$$eval(".modal circle", (cs) => cs.map((c) => [Number(c.getAttribute("cx")).toFixed(2), Number(c.getAttribute("cy")).toFixed(2)]));
    assert.deepEqual(await circles(), [["70.08", "108.00"], ["129.92", "12.00"]]);
    assert.equal(await page.getAttribute(".modal [data-bezier-path]", "d"), "M 12 108 C 70.08 108, 129.92 12, 188 12");
    await page.evaluate(() => {
      const input = document.querySelector('.modal input[name="y1"]');
      input.value = "0.5";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.deepEqual((await circles())[0], ["70.08", "60.00"]);
    await page.click(".modal .primary-button");
    const clip = clipOf(await state(page), id);
    const first = clip.properties.keyframes.opacity[0];
    assert.equal(first.easing, "custom");
    assert.deepEqual(first.bezier, [0.33, 0.5, 0.67, 1]);
    assert.equal(await page.evaluate(() => window.korvaneApp.currentView.store.undoStack.at(-1).name), "Change keyframe easing");

    // Opened again on the now custom keyframe, the form starts from the preset curve.
    const again = await box(page, `[data-keyframe-sublayer="${id}"] [data-keyframe-segment]`);
    await page.mouse.click(again.x + again.width / 2, again.y + again.height / 2, { button: "right" });
    await page.hover('.context-menu [data-id="easing"]');
    await page.click('.context-menu--submenu [data-id="easing:custom"]');
    await page.waitForSelector(".modal [data-bezier-editor]");
    assert.deepEqual(await circles(), [["70.08", "108.00"], ["129.92", "12.00"]]);
    await page.keyboard.press("Escape");
    assert.deepEqual(clipOf(await state(page), id).properties.keyframes.opacity[0].bezier, [0.33, 0.5, 0.67, 1], "Escape changes nothing");
  });

  it("enables clip menu items by the clip, and keeps the web view's own menu away", async () => {
    const { media } = await freshProject(page, harness, [files.video, files.image, files.silent]);
    const video = await addClip(page, media.clip.id, "video", 0);
    const silent = await addClip(page, media.silent.id, "video", 4 * SEC);
    const image = await addClip(page, media["Holiday (1) 'final'"].id, "video", 8 * SEC);
    const enabled = async (id) => {
      await page.click(`[data-clip-id="${id}"]`, { button: "right" });
      const items = await page.$$eval(".context-menu:not(.context-menu--submenu) [data-id]", (els) =>
        Object.fromEntries(els.map((e) => [e.dataset.id, !e.disabled])),
      );
      await page.keyboard.press("Escape");
      return items;
    };
    const forVideo = await enabled(video);
    assert.equal(forVideo.extractAudio, true);
    assert.equal(forVideo.detachAudio, false);
    assert.equal(forVideo.split, true);
    assert.equal((await enabled(silent)).extractAudio, false, "no audio channels");
    assert.equal((await enabled(image)).extractAudio, false, "an image clip");
    assert.deepEqual((await state(page)).selectedClipIds, [image], "a right click selects the clip alone");

    const prevented = await page.evaluate(() => {
      const lane = document.querySelector(".track-lane");
      const r = lane.getBoundingClientRect();
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.right - 5, clientY: r.top + 5 });
      document.elementFromPoint(r.right - 5, r.top + 5).dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true, "no browser menu over empty lane space");
    await page.keyboard.press("Escape");
  });

  it("draws filmstrips from quoted URLs and keeps marker colours to #rrggbb", async () => {
    const { media } = await freshProject(page, harness, [files.image]);
    const id = await addClip(page, media["Holiday (1) 'final'"].id, "video", 0);
    const background = await page.$eval(`[data-clip-id="${id}"]`, (el) => ({
      cls: el.className,
      image: getComputedStyle(el).backgroundImage,
    }));
    assert.match(background.cls, /has-filmstrip/);
    assert.match(background.image, /url\("[^"]*Holiday%20\(1\)%20'final'/);
    const loaded = await page.evaluate(async (url) => (await fetch(url)).status, background.image.match(/url\("([^"]+)"\)/)[1]);
    assert.equal(loaded, 200);

    await run(page, (store) => {
      store.addMarker("evil", "red; position:fixed; inset:0");
      store.setPlayhead(1000000);
      store.addMarker("url", "url(x)");
      store.setPlayhead(2000000);
      store.addMarker("good", "#123456");
    });
    const markers = await page.$$eval(".ruler-marker", (els) =>
      els.map((e) => ({ bg: getComputedStyle(e).backgroundColor, pos: getComputedStyle(e).position, w: e.offsetWidth, title: e.title })),
    );
    assert.deepEqual(markers.map((m) => m.bg), ["rgb(183, 243, 74)", "rgb(183, 243, 74)", "rgb(18, 52, 86)"]);
    assert.ok(markers.every((m) => m.pos === "absolute" && m.w === 9));
    assert.deepEqual(markers.map((m) => m.title), ["evil", "url", "good"]);
  });

  it("drops transitions on boundaries, effects and media on lanes, in the types' order of precedence", async () => {
    const { media } = await freshProject(page, harness, [files.video, files.image]);
    const a = await addClip(page, media.clip.id, "video", 0);
    const end = clipOf(await state(page), a).durationUs;
    await addClip(page, media.clip.id, "video", end);
    await setZoom(page, 0.0001);
    const videoTrack = await trackId(page, "video");
    const lane = await box(page, `[data-track-id="${videoTrack}"] [data-track-lane]`);
    const y = lane.y + lane.height / 2;
    const boundaryX = lane.x + end * 0.0001;

    const audioLane = await box(page, `[data-track-id="${await trackId(page, "audio")}"] [data-track-lane]`);
    const onAudio = await dragAt(page, audioLane.x + 50, audioLane.y + 10, { "application/x-korvane-transition": "fade" }, false);
    assert.equal(onAudio.accepted, false);
    assert.deepEqual(onAudio.highlights, []);

    const far = await dragAt(page, boundaryX + 40, y, { "application/x-korvane-transition": "fade" }, false);
    assert.equal(far.accepted, false, "40 px away is outside the window");

    const near = await dragAt(page, boundaryX + 10, y, { "application/x-korvane-transition": "fade", "application/x-korvane-media": media.clip.id }, true);
    assert.equal(near.accepted, true);
    assert.deepEqual(near.highlights, ["is-transition-target"]);
    assert.equal(near.indicator.left, 126 + end * 0.0001);
    assert.equal(near.after, 0, "the drop clears the highlight and the marker");
    let s = await state(page);
    const transition = s.project.clips.find((c) => c.properties?.role === "transition");
    assert.ok(transition, "a transition was added");
    assert.equal(transition.startUs + transition.durationUs / 2, end);
    const count = s.project.clips.length;

    const effect = await dragAt(
      page,
      lane.x + 50,
      y,
      { "application/x-korvane-effect": "blur", "application/x-korvane-transition": "fade", "application/x-korvane-media": media.clip.id },
      true,
    );
    assert.equal(effect.accepted, true);
    assert.deepEqual(effect.highlights, ["is-effect-target"], "an effect id decides over a transition id, as the drop does");
    s = await state(page);
    assert.equal(s.project.clips.length, count + 1);
    assert.equal(s.project.clips.find((c) => c.properties?.role === "effect")?.properties.effect, "blur", "the effect type wins");

    const tracksBefore = s.project.clips.length;
    const plain = await dragAt(page, lane.x + 900, y, { "text/plain": media["Holiday (1) 'final'"].id }, true);
    assert.deepEqual(plain.highlights, ["is-drop-target"]);
    s = await state(page);
    assert.equal(s.project.clips.length, tracksBefore + 1, "plain text is taken as a media id");
    const placed = s.project.clips.find((c) => c.mediaId === media["Holiday (1) 'final'"].id);
    assert.equal(placed.startUs, 9000000);

    const junk = await dragAt(page, lane.x + 50, y, { "text/plain": "no such media" }, true);
    assert.equal(junk.after, 0);
    assert.equal((await state(page)).project.clips.length, tracksBefore + 1, "an unknown id changes nothing");
  });

  it("leaves rows and clip boxes in place while only the playhead moves, with no growth in nodes", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    await addClip(page, media.clip.id, "video", 0);
    await addClip(page, media.clip.id, "video", 4 * SEC);
    const result = await page.evaluate(() => {
      const store = window.korvaneApp.currentView.store;
      const boxes = [...document.querySelectorAll(".timeline-clip, .track-row")];
      const nodes = document.getElementsByTagName("*").length;
      for (let i = 0; i < 300; i++) store.setPlayhead(i * 33333);
      const after = [...document.querySelectorAll(".timeline-clip, .track-row")];
      return {
        same: boxes.length === after.length && boxes.every((b, i) => b === after[i] && b.isConnected),
        nodes,
        nodesAfter: document.getElementsByTagName("*").length,
        head: parseFloat(document.querySelector(".playhead").style.left),
        zoom: store.getState().timelineZoom,
      };
    });
    assert.equal(result.same, true);
    assert.equal(result.nodesAfter, result.nodes);
    assert.ok(Math.abs(result.head - (126 + 299 * 33333 * result.zoom)) < 0.01);
  });

  it("in a long project draws boxes only near the view, and those it reaches by scrolling can be selected and dragged", async () => {
    await freshProject(page, harness, []);
    const track = await trackId(page, "video");
    // 600 clips of 1 s every 2 s at 100 px a second: 120,000 px of lane.
    await run(page, (store, t) => {
      store.commit("Many clips", (p) => ({
        ...p,
        clips: Array.from({ length: 600 }, (_, i) => ({
          id: `many-${i}`, sequenceId: p.activeSequenceId, trackId: t, mediaId: null, name: `Many ${i}`, kind: "video",
          startUs: i * 2000000, durationUs: 1000000, sourceInUs: 0, sourceDurationUs: 1000000, enabled: true, linkedClipId: null, properties: {},
        })),
      }));
      store.setTimelineZoom(0.0001);
    }, track);
    const drawn = () => page.evaluate(() => [...document.querySelectorAll(".timeline-clip")].map((b) => Number(b.dataset.clipId.slice(5))).sort((a, b) => a - b));
    const first = await drawn();
    assert.equal(first[0], 0);
    assert.ok(first.length >= 8 && first.length < 60, `${first.length} boxes drawn at the start`);
    assert.deepEqual(first, Array.from({ length: first.length }, (_, i) => i), "every clip in the drawn stretch has its box");

    // Scrolling a little draws nothing new; scrolling to 600 s draws the boxes there and drops the first ones.
    await page.evaluate(() => (document.querySelector("[data-timeline-scroll]").scrollLeft = 200));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual(await drawn(), first);

    // A redraw touches only the boxes that leave or enter: the ones that stay are not moved.
    const redraw = await page.evaluate(async () => {
      const before = new Set(document.querySelectorAll(".timeline-clip"));
      const records = [];
      const observer = new MutationObserver((r) => records.push(...r));
      observer.observe(document.querySelector("[data-tracks]"), { childList: true, subtree: true });
      document.querySelector("[data-timeline-scroll]").scrollLeft = 3000;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      records.push(...observer.takeRecords());
      observer.disconnect();
      const boxes = (key) => records.flatMap((r) => [...r[key]]).filter((n) => n.classList?.contains("timeline-clip"));
      const added = boxes("addedNodes");
      const removed = boxes("removedNodes");
      return {
        added: added.length,
        removed: removed.length,
        moved: added.filter((n) => before.has(n)).length,
        removedButKept: removed.filter((n) => n.isConnected).length,
      };
    });
    assert.ok(redraw.added > 0 && redraw.removed > 0, JSON.stringify(redraw));
    assert.equal(redraw.moved, 0, "no staying box was taken out and put back");
    assert.equal(redraw.removedButKept, 0);

    await page.evaluate(() => (document.querySelector("[data-timeline-scroll]").scrollLeft = 60000));
    await page.waitForFunction(() => document.querySelector('[data-clip-id="many-300"]'));
    const later = await drawn();
    assert.ok(!later.includes(0) && later.length < 60, `${later.length} boxes drawn after the scroll`);
    assert.deepEqual(later, Array.from({ length: later.length }, (_, i) => later[0] + i));

    const b = await box(page, '[data-clip-id="many-300"]');
    const y = b.y + b.height / 2;
    await page.mouse.move(b.x + 20, y);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(b.x + 20 + i * 10, y);
    await page.mouse.up();
    const s = await state(page);
    assert.deepEqual(s.selectedClipIds, ["many-300"]);
    assert.equal(clipOf(s, "many-300").startUs, 600.5 * SEC);
    const moved = await box(page, '[data-clip-id="many-300"]');
    assert.ok(Math.abs(moved.x - (b.x + 50)) < 1, "the box follows the clip");

    // A wider window shows more of the lanes: the clips beyond the old drawn stretch get boxes.
    const size = page.viewportSize();
    const farRight = () =>
      page.evaluate(() => {
        const scroll = document.querySelector("[data-timeline-scroll]");
        // Clips sit every 200 px; the one half a view beyond the visible right edge.
        const index = Math.floor((scroll.scrollLeft - 126 + scroll.clientWidth * 1.5) / 200);
        return { index, drawn: Boolean(document.querySelector(`[data-clip-id="many-${index}"]`)) };
      });
    await page.setViewportSize({ width: 2600, height: size.height });
    try {
      await page.waitForFunction(() => document.querySelector(".timeline-clip") && document.querySelector("[data-timeline-scroll]").clientWidth > 2000);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const wide = await farRight();
      assert.ok(wide.drawn, `clip ${wide.index} has its box after the window grew`);
    } finally {
      await page.setViewportSize(size);
    }
  });

  it("draws a bounded number of keyframe marks near the view; those at the far end appear when scrolled there and act on their keyframe", async () => {
    await freshProject(page, harness, []);
    const track = await trackId(page, "video");
    // 25,000 opacity keyframes 20 ms apart over 500 s of a 600 s clip: at 100 px a second, 2 px apart.
    const COUNT = 25000;
    await run(page, (store, a) => {
      store.commit("Many keyframes", (p) => ({
        ...p,
        clips: [{
          id: "keyed", sequenceId: p.activeSequenceId, trackId: a.track, mediaId: null, name: "Keyed", kind: "video",
          startUs: 0, durationUs: 600000000, sourceInUs: 0, sourceDurationUs: 600000000, enabled: true, linkedClipId: null,
          properties: { keyframes: { opacity: Array.from({ length: a.count }, (_, i) => ({ timeUs: i * 20000, value: i % 2, easing: "linear" })) } },
        }],
      }));
      store.setTimelineZoom(0.0001);
      store.toggleExpandedKeyframes("keyed");
    }, { track, count: COUNT });
    const marks = () =>
      page.evaluate(async () => {
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const times = (selector) => [...document.querySelectorAll(selector)].map((m) => Number(m.dataset.keyframeTime));
        const scroll = document.querySelector("[data-timeline-scroll]");
        return {
          box: times('[data-clip-id="keyed"] .clip-keyframe'),
          sub: times('[data-keyframe-sublayer="keyed"] .clip-keyframe'),
          segments: document.querySelectorAll('[data-keyframe-sublayer="keyed"] [data-keyframe-segment]').length,
          viewWidth: scroll.clientWidth,
        };
      });
    const atStart = await marks();
    // The drawn stretch is the view and a view's width (at least 800 px) on each side: 2 px apart,
    // at most one mark per 2 px of it, and far fewer than the keyframes.
    const bound = (m) => Math.ceil((3 * Math.max(m.viewWidth, 800)) / 2) + 2;
    for (const list of [atStart.box, atStart.sub]) {
      assert.ok(list.length > 100 && list.length <= bound(atStart), `${list.length} marks drawn (bound ${bound(atStart)})`);
      assert.equal(list[0], 0);
      assert.ok(Math.max(...list) < 60 * SEC, "nothing far beyond the view is drawn");
    }
    assert.ok(atStart.segments <= bound(atStart), `${atStart.segments} segments drawn`);

    // Scrolled to the last keyframe at 499.98 s (49,998 px), the marks there are drawn, the first ones not.
    await page.evaluate(() => (document.querySelector("[data-timeline-scroll]").scrollLeft = 49600));
    await page.waitForFunction(() => document.querySelector('[data-keyframe-sublayer="keyed"] .clip-keyframe[data-keyframe-time="499980000"]'));
    const atEnd = await marks();
    for (const list of [atEnd.box, atEnd.sub]) {
      assert.ok(list.length > 100 && list.length <= bound(atEnd), `${list.length} marks drawn at the end`);
      assert.ok(!list.includes(0));
    }

    // A press on the last mark selects its keyframe, a drag moves it, Delete removes it alone.
    const last = await box(page, '[data-keyframe-sublayer="keyed"] .clip-keyframe[data-keyframe-time="499980000"]');
    const y = last.y + last.height / 2;
    await page.mouse.move(last.x + last.width / 2, y);
    await page.mouse.down();
    assert.deepEqual((await state(page)).selectedKeyframe, { clipId: "keyed", property: "opacity", timeUs: 499980000 });
    for (let i = 1; i <= 5; i++) await page.mouse.move(last.x + last.width / 2 + i * 10, y);
    await page.mouse.up();
    let list = clipOf(await state(page), "keyed").properties.keyframes.opacity;
    assert.equal(list.length, COUNT);
    assert.equal(list.at(-1).timeUs, 500480000, "moved 50 px at 100 px a second");
    assert.equal(list.at(-2).timeUs, 499960000);
    await page.waitForFunction(() => document.querySelector('[data-keyframe-sublayer="keyed"] .clip-keyframe.is-selected[data-keyframe-time="500480000"]'));
    await page.keyboard.press("Delete");
    list = clipOf(await state(page), "keyed").properties.keyframes.opacity;
    assert.equal(list.length, COUNT - 1);
    assert.equal(list.at(-1).timeUs, 499960000);
  });

  it("runs freeze frame, reverse and extract audio on the real host and places each result", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    const id = await addClip(page, media.clip.id, "video", SEC);
    await page.evaluate(() => {
      window.__dialogs = [];
      new MutationObserver((list) => {
        for (const m of list) for (const n of m.addedNodes) {
          const title = n.querySelector?.(".modal h2")?.textContent;
          if (title) window.__dialogs.push(title);
        }
      }).observe(document.body, { childList: true });
    });
    await run(page, (store, clipId) => {
      store.selectClip(clipId);
      store.setPlayhead(2000000);
    }, id);

    await page.click("[data-freeze-frame]");
    await page.waitForSelector(".toast:has-text('Freeze frame created')", { timeout: 30000 });
    let s = await state(page);
    const freeze = s.project.clips.find((c) => c.kind === "image");
    assert.ok(freeze, "a still clip was placed");
    assert.equal(freeze.startUs, 2000000);
    assert.equal(freeze.durationUs, 2000000);
    assert.match(s.project.media.find((m) => m.id === freeze.mediaId).sourcePath, /freeze-.*\.jpg$/);

    await run(page, (store, clipId) => store.selectClip(clipId), id);
    await page.click("[data-reverse-clip]");
    await page.waitForSelector(".toast:has-text('Clip reversed')", { timeout: 60000 });
    s = await state(page);
    const reversed = s.project.media.find((m) => m.id === clipOf(s, id).mediaId);
    assert.match(reversed.sourcePath, /reversed-.*\.mp4$/);
    assert.equal(clipOf(s, id).name.startsWith("Reversed - "), true);

    // The reversed file has no sound: extract from a fresh clip of the original.
    const other = await addClip(page, media.clip.id, "video", 10 * SEC);
    await page.click(`[data-clip-id="${other}"]`, { button: "right" });
    await page.click('.context-menu [data-id="extractAudio"]');
    await page.waitForSelector(".toast:has-text('Audio extracted')", { timeout: 60000 });
    s = await state(page);
    const audio = s.project.clips.find((c) => c.kind === "audio" && c.linkedClipId === other);
    assert.ok(audio, "a linked audio clip was placed");
    assert.equal(clipOf(s, other).linkedClipId, audio.id);
    assert.match(s.project.media.find((m) => m.id === audio.mediaId).sourcePath, /extracted-audio-.*\.wav$/);
    const dialogs = await page.evaluate(() => window.__dialogs);
    assert.deepEqual(dialogs, ["Freeze frame", "Reverse clip", "Extract audio"]);
    assert.equal(await page.$(".modal"), null, "every progress dialog closed");
  });

  describe("a reverse that finishes during a gesture", () => {
    /**
     * A project with the video clip at 0 and the picture clip at 5 s, the video clip's reverse on
     * its way (its progress dialog closed with X) and held back in the page until `landReverse`,
     * so it lands while the test holds a gesture.
     */
    async function reverseOnTheWay(name) {
      const { media } = await freshProject(page, harness, [files.video, files.image], name);
      const picture = Object.values(media).find((m) => m.kind === "image");
      const video = await addClip(page, media.clip.id, "video", 0);
      const image = await addClip(page, picture.id, "video", 5 * SEC);
      await page.evaluate(() => {
        window.korvaneApp.currentView.autosave.stop();
        document.querySelectorAll(".toast").forEach((t) => t.remove());
        const backend = window.korvaneApp.backend;
        const real = backend.reverseClip.bind(backend);
        let land;
        window.__reverseMayLand = new Promise((resolve) => (land = resolve));
        window.__landReverse = land;
        backend.reverseClip = async (...args) => {
          const item = await real(...args);
          await window.__reverseMayLand;
          delete backend.reverseClip;
          return item;
        };
      });
      await run(page, (store, clipId) => store.selectClip(clipId), video);
      await page.click("[data-reverse-clip]");
      await page.locator(".modal", { hasText: "Reverse clip" }).locator("[data-modal-close]").click();
      const steps = await undoCount(page);
      const landReverse = async () => {
        await page.evaluate(() => window.__landReverse());
        await page.waitForSelector(".toast:has-text('Clip reversed')", { timeout: 60000 });
      };
      return { video, image, originalMedia: media.clip.id, steps, landReverse };
    }

    const reversed = (s, video, originalMedia) => clipOf(s, video).mediaId !== originalMedia;

    /** Presses on the clip's middle and moves it right by `dx` px in steps, holding the button. */
    async function pressAndDrag(clipId, dx) {
      const b = await box(page, `[data-clip-id="${clipId}"]`);
      const y = b.y + b.height / 2;
      await page.mouse.move(b.x + 10, y);
      await page.mouse.down();
      for (let i = 1; i <= 4; i++) await page.mouse.move(b.x + 10 + (dx * i) / 4, y);
      return (more) => page.mouse.move(b.x + 10 + dx + more, y);
    }

    it("keeps the reverse when a dialog cancels the drag, in the editor and in the file", async () => {
      const job = await reverseOnTheWay("Reverse under a cancelled drag");
      const moveOn = await pressAndDrag(job.image, 60);
      await job.landReverse();
      await moveOn(40);
      assert.notEqual(clipOf(await state(page), job.image).startUs, 5 * SEC, "the drag shows live");
      await page.keyboard.press("Control+Shift+E");
      await page.locator(".modal", { hasText: "Export" }).waitFor();
      await page.keyboard.press("Escape");
      await page.mouse.up();

      let s = await state(page);
      assert.ok(reversed(s, job.video, job.originalMedia), "the clip stays reversed");
      assert.equal(clipOf(s, job.image).startUs, 5 * SEC, "the picture is back where it was pressed");
      assert.deepEqual((await page.evaluate(() => window.korvaneApp.currentView.store.undoStack.map((e) => e.name))).slice(job.steps), ["Reversed"]);
      await page.keyboard.press("Control+z");
      s = await state(page);
      assert.ok(!reversed(s, job.video, job.originalMedia), "one undo takes back the reverse");
      assert.equal(clipOf(s, job.image).startUs, 5 * SEC, "and never shows the picture mid-drag");
      await page.keyboard.press("Control+y");

      const { projectPath } = await page.evaluate(() => ({ projectPath: window.korvaneApp.currentView.store.getState().project.path }));
      await backToProjects(page);
      const stored = await channel(harness, "open_project", { path: projectPath });
      assert.equal(stored.status, 200, JSON.stringify(stored.body));
      const file = { project: stored.body };
      assert.ok(reversed(file, job.video, job.originalMedia), "the file holds the reverse");
      assert.equal(clipOf(file, job.image).startUs, 5 * SEC);
    });

    it("records a released drag as its own step after the reverse", async () => {
      const job = await reverseOnTheWay("Reverse under a released drag");
      const moveOn = await pressAndDrag(job.image, 60);
      await job.landReverse();
      await moveOn(40);
      await page.mouse.up();

      let s = await state(page);
      const moved = clipOf(s, job.image).startUs;
      assert.ok(reversed(s, job.video, job.originalMedia) && moved > 5 * SEC, "both the reverse and the move show");
      await page.keyboard.press("Control+z");
      s = await state(page);
      assert.ok(reversed(s, job.video, job.originalMedia), "the first undo keeps the reverse");
      assert.equal(clipOf(s, job.image).startUs, 5 * SEC, "and takes back the move");
      await page.keyboard.press("Control+z");
      s = await state(page);
      assert.ok(!reversed(s, job.video, job.originalMedia), "the second undo takes back the reverse");
      assert.equal(clipOf(s, job.image).startUs, 5 * SEC, "with the picture where it was before the drag");
    });

    it("records typing in the Text box as its own step after the reverse", async () => {
      const job = await reverseOnTheWay("Reverse under typing");
      const text = await run(page, (store) => store.addTextClip("title"));
      const steps = await undoCount(page);
      const original = clipOf(await state(page), text).properties.text;
      const textBox = page.locator(".inspector textarea[data-property=text]");
      await textBox.click();
      await page.keyboard.press("End");
      await page.keyboard.type(" ab");
      await job.landReverse();
      await page.keyboard.type("cd");
      await page.evaluate(() => document.activeElement.blur());

      let s = await state(page);
      assert.ok(reversed(s, job.video, job.originalMedia));
      assert.equal(clipOf(s, text).properties.text, `${original} abcd`);
      const names = await page.evaluate(() => window.korvaneApp.currentView.store.undoStack.map((e) => e.name));
      assert.deepEqual(names.slice(steps), ["Reversed", "Change text"]);
      await page.keyboard.press("Control+z");
      s = await state(page);
      assert.ok(reversed(s, job.video, job.originalMedia), "the first undo keeps the reverse");
      assert.equal(clipOf(s, text).properties.text, original, "and takes back the typing");
      await page.keyboard.press("Control+z");
      s = await state(page);
      assert.ok(!reversed(s, job.video, job.originalMedia));
      assert.equal(clipOf(s, text).properties.text, original, "no half-typed text in any step");
    });
  });

  it("says so, instead of success, when the clip went away while the job ran", async () => {
    const { media } = await freshProject(page, harness, [files.video]);
    const id = await addClip(page, media.clip.id, "video", 0);
    await run(page, (store, clipId) => store.selectClip(clipId), id);
    await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => t.remove()));
    await page.click("[data-reverse-clip]");
    await run(page, (store) => store.deleteSelection(false));
    await page.waitForSelector(".toast:has-text('Clip changed')", { timeout: 60000 });
    assert.equal(await page.$(".toast:has-text('Clip reversed')"), null);
  });

  it("releases its window listeners when the editor is left", async () => {
    await freshProject(page, harness, [files.video]);
    const open = await page.evaluate(() => ["pointermove", "pointerup", "pointercancel"].map((t) => window.__liveWindowListeners(t)));
    await backToProjects(page);
    const closed = await page.evaluate(() => ["pointermove", "pointerup", "pointercancel"].map((t) => window.__liveWindowListeners(t)));
    for (let i = 0; i < 3; i++) assert.ok(closed[i] < open[i], `listeners ${open} -> ${closed}`);
    assert.equal(await page.$(".timeline"), null);
  });
});

describe("the timeline's clip jobs without ffmpeg", () => {
  let world, harness, browser, page, video;

  before(async () => {
    world = makeWorld();
    video = makeVideo(join(world.dataRoot, "test-media", "clip.webm"));
    const empty = join(world.dir, "no-tools");
    mkdirSync(empty, { recursive: true });
    ({ harness, browser, page } = await launch({ ...world.env, KORVANE_FFMPEG_DIR: empty, PATH: empty }));
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("shows the error dialog with the host's text and leaves the project unchanged", async () => {
    const { media } = await freshProject(page, harness, [video]);
    const id = await addClip(page, media.clip.id, "video", 0);
    await run(page, (store, clipId) => store.selectClip(clipId), id);
    // Without a thumbnail the clip shows one fallback frame element, kept across renders.
    const frames = await page.evaluate(() => {
      const store = window.korvaneApp.currentView.store;
      const first = document.querySelector(".clip-video-frame");
      for (let i = 0; i < 120; i++) store.setPlayhead(i * 40000);
      store.setTimelineZoom(0.0002);
      store.setTimelineZoom(0.0001);
      return { count: document.querySelectorAll(".clip-video-frame").length, same: document.querySelector(".clip-video-frame") === first && first !== null };
    });
    assert.deepEqual(frames, { count: 1, same: true });

    for (const [button, title, sentence] of [
      ["[data-freeze-frame]", "Freeze frame failed", "Korvane could not render a freeze frame."],
      ["[data-reverse-clip]", "Reverse failed", "Korvane could not reverse the selected clip."],
    ]) {
      const before = JSON.stringify((await state(page)).project);
      await page.click(button);
      const dialog = page.locator(".modal", { hasText: title });
      await dialog.waitFor({ timeout: 30000 });
      assert.equal(await dialog.locator("p").first().textContent(), sentence);
      assert.equal(await dialog.locator(".technical-details summary").textContent(), "Technical details");
      assert.match(await dialog.locator(".technical-details pre").textContent(), /FFmpeg tool is unavailable/);
      await dialog.locator(".primary-button").click();
      assert.equal(JSON.stringify((await state(page)).project), before, "the project is unchanged");
    }
  });
});
