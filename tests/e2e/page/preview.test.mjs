// The preview in Chromium against the harness, on real VP9 and H.264 media: layer order and
// visibility, frame steps, the clock, drift, sound, transform handles, fonts, teardown, and the
// expected pixels of the compositing scenes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM, CHROMIUM_ARGS, channel, makeWorld, pollUntil, startHarness } from "../lib/setup.mjs";
import { backToProjects, openEditor } from "../lib/editor.mjs";
import {
  ELEMENT_FRAMES_SCRIPT, ENCODED_KINDS, MOUNT_SCRIPT, SEC, clip, close, colorAt, exportedFrames, frameOf, gifBomb, makeAnimatedGif, makeEncodedMedia,
  makePreviewMedia, makeRateMedia, mediaItem, pausedSeekRound, pixelAt, previewScenes, probePoint, project, shownFrames, track,
} from "../lib/previewScenes.mjs";

describe("the preview in Chromium", () => {
  let world, harness, browser, page, media;

  before(async () => {
    world = makeWorld();
    media = makePreviewMedia(join(world.dataRoot, "cache", "preview media"));
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    await page.goto(harness.url);
    await page.waitForFunction(() => !!window.korvanePreviewTest, null, { timeout: 15000 });
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  // page.evaluate with a script in the arguments-and-done style shared with WebDriver.
  const mount = (doc, playheadUs = 0, selected = []) =>
    page.evaluate(
      ([script, args]) => new Promise((resolve) => new Function(script).call(null, ...args, resolve)),
      [MOUNT_SCRIPT, [doc, playheadUs, selected]],
    );
  const state = () => page.evaluate(() => {
    const s = window.__store.getState();
    return { playheadUs: s.playheadUs, playing: window.__preview.playing, undo: window.__store.undoStack.length, selected: s.selectedClipIds };
  });
  const layerIds = () => page.$$eval(".preview-composite > .preview-layer > .preview-layer-item", (els) => els.map((e) => e.dataset.previewClipId));

  const items = () => [mediaItem("pattern", media.pattern, "video", 6 * SEC), mediaItem("patternMp4", media.patternMp4, "video", 6 * SEC), mediaItem("tone", media.tone, "audio", 6 * SEC)];
  const tracks = () => [track("v0", "video", 0), track("v1", "video", 1), track("a2", "audio", 2)];
  const twoLayers = (extra = {}) =>
    project({
      tracks: tracks(),
      media: items(),
      clips: [clip("top", "v0", "patternMp4", 0, 6 * SEC, extra.top ?? {}), clip("bottom", "v1", "pattern", 0, 6 * SEC, extra.bottom ?? {})],
    });

  it("stacks layers bottom row first and follows visibility and enabled flags", async () => {
    await mount(twoLayers());
    assert.deepEqual(await layerIds(), ["bottom", "top"]);
    await page.evaluate(() => window.__store.toggleTrackVisibility("v0"));
    assert.deepEqual(await layerIds(), ["bottom"]);
    await page.evaluate(() => window.__store.undo());
    assert.deepEqual(await layerIds(), ["bottom", "top"]);
    await page.evaluate(() => {
      const p = structuredClone(window.__store.getState().project);
      p.clips.find((c) => c.id === "top").enabled = false;
      window.__store.commit("Disable", () => p);
    });
    assert.deepEqual(await layerIds(), ["bottom"]);
  });

  it("fits the picture to its stage at once when it first drew before joining the page", async () => {
    // The resize observation that brings the stage's size can come late on a busy machine; a
    // render in between must not keep the size of nothing taken before the player was shown.
    const size = await page.evaluate((doc) => {
      const hook = window.korvanePreviewTest;
      window.__preview?.destroy();
      document.querySelector(".preview-test-host")?.remove();
      const host = document.createElement("div");
      host.className = "preview-test-host";
      Object.assign(host.style, { position: "fixed", left: "0px", top: "0px", width: "960px", height: "600px" });
      document.body.append(host);
      const store = new hook.EditorStore(doc);
      const preview = new hook.Preview(store, null, null);
      window.__preview = preview;
      window.__store = store;
      preview.render();
      host.append(preview.element);
      preview.render();
      const r = host.querySelector(".preview-composite").getBoundingClientRect();
      return { width: r.width, height: r.height };
    }, twoLayers());
    assert.ok(size.width > 400 && size.height > 200, JSON.stringify(size));
  });

  it("moves layer elements only when their order is wrong", async () => {
    await mount(twoLayers());
    const moves = await page.evaluate(async () => {
      const composite = document.querySelector(".preview-composite");
      let count = 0;
      const observer = new MutationObserver((records) => records.forEach((r) => (count += r.addedNodes.length + r.removedNodes.length)));
      observer.observe(composite, { childList: true });
      for (let i = 0; i < 30; i++) window.__store.setPlayhead(i * 33333);
      await new Promise((r) => setTimeout(r, 50));
      const before = count;
      window.__store.moveTrackLive("v1", 0);
      await new Promise((r) => setTimeout(r, 50));
      observer.disconnect();
      return { steady: before, reordered: count };
    });
    assert.equal(moves.steady, 0, "no layer element moved while only the playhead changed");
    assert.ok(moves.reordered > 0);
    assert.deepEqual(await layerIds(), ["top", "bottom"]);
  });

  it("asks the engine for no work a frame does not show: plane transforms, the timecode only when it changes", async () => {
    await mount(twoLayers({ top: { inAnimation: "flip in", inAnimationDurationSeconds: 1 } }));
    const seen = await page.evaluate(async () => {
      const time = document.querySelector(".preview-time");
      let writes = 0;
      const observer = new MutationObserver((records) => (writes += records.length));
      observer.observe(time, { childList: true, characterData: true, subtree: true });
      const texts = new Set([time.textContent]);
      // Two animation frames per project frame, as while playing at 60 Hz.
      for (let i = 1; i <= 60; i++) {
        window.__store.setPlayhead(Math.round(i * (1000000 / 60)));
        texts.add(time.textContent);
      }
      await new Promise((r) => setTimeout(r, 50));
      observer.disconnect();
      const transformOf = (id) => document.querySelector(`.preview-layer-item[data-preview-clip-id="${id}"]`).style.transform;
      const flat = transformOf("bottom");
      window.__store.setPlayhead(200000);
      return { writes, texts: texts.size, flat, turning: transformOf("top") };
    });
    assert.equal(seen.writes, seen.texts - 1, "one timecode write per new text");
    assert.doesNotMatch(seen.flat, /perspective|rotateX|rotateY/);
    assert.match(seen.flat, /^translate\(.*scale\(1\)$/);
    assert.match(seen.turning, /perspective\(900px\) rotateX\([1-9]/, "a layer turning out of the screen plane keeps its 3-D transform");
  });

  it("keeps a split clip's video element across the cut, and takes a fresh one after a jump", async () => {
    await mount(project({
      tracks: tracks(),
      media: items(),
      clips: [
        clip("a", "v0", "patternMp4", 0, 2 * SEC),
        clip("b", "v0", "patternMp4", 2 * SEC, 2 * SEC, {}, { sourceInUs: 2 * SEC }),
        clip("c", "v0", "patternMp4", 4 * SEC, 2 * SEC),
      ],
    }), 1980000);
    const mark = () => page.evaluate(() => {
      const video = document.querySelector(".preview-composite video");
      const seen = video.__seen ?? false;
      video.__seen = true;
      return { seen, id: video.closest("[data-preview-clip-id]").dataset.previewClipId };
    });
    assert.deepEqual(await mark(), { seen: false, id: "a" });
    await page.evaluate(() => window.__store.setPlayhead(2000000));
    assert.deepEqual(await mark(), { seen: true, id: "b" }, "the cut goes on in the same element");
    await page.evaluate(() => window.__store.setPlayhead(4000000));
    assert.deepEqual(await mark(), { seen: false, id: "c" }, "a jump back to the source's start gets a fresh element");
    assert.equal(await page.evaluate(() => document.querySelectorAll(".preview-test-host video").length), 1);
  });

  it("steps one frame of the project's rate, and a rate that is not positive as 30/1", async () => {
    await mount(twoLayers());
    await page.click("[data-preview-action=next]");
    assert.equal((await state()).playheadUs, 33333);
    await page.evaluate(() => window.__store.setPlayhead(10000));
    await page.click("[data-preview-action=previous]");
    assert.equal((await state()).playheadUs, 0);
    const broken = twoLayers();
    broken.metadata.frameRateNum = 0;
    await mount(broken);
    await page.click("[data-preview-action=next]");
    assert.equal((await state()).playheadUs, 33333);
  });

  it("shows the frame the timecode names after frame steps, and the last of quick steps", async () => {
    const doc = project({ tracks: tracks(), media: [mediaItem("frames", media.frames, "video", 8 * SEC)], clips: [clip("c", "v0", "frames", 0, 8 * SEC)] });
    const { box } = await mount(doc, 5 * SEC);
    const png = join(world.dir, "frame-step.png");
    // The frame the picture shows (its centre's colour) once it is the wanted one, or at the deadline.
    const shownFrame = async (wanted) => {
      const started = Date.now();
      for (;;) {
        writeFileSync(png, await page.screenshot());
        const frame = frameOf(pixelAt(png, Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)));
        if (frame === wanted || Date.now() - started > 5000) return { frame };
      }
    };
    assert.equal((await shownFrame(150)).frame, 150);
    // 60 steps, faster than seeks land: the last one counts.
    const timecode = await page.evaluate(async () => {
      for (let i = 0; i < 60; i++) {
        window.__preview.step(1);
        await new Promise((r) => setTimeout(r, 10));
      }
      return document.querySelector(".preview-test-host .preview-time").textContent;
    });
    assert.equal(timecode, "00:00:07:00");
    // What the transport did, for a failure: [sought again as not shown, reloaded] per video.
    const retries = () => page.evaluate(() => Array.from(window.__preview.layers.values(), (e) => [e.transport?.reshows, e.transport?.recoveries]));
    assert.equal((await shownFrame(210)).frame, 210, JSON.stringify(await retries()));
    // One step back is one frame back.
    await page.click("[data-preview-action=previous]");
    assert.equal((await shownFrame(209)).frame, 209);
  });

  // Which source frame stands for each 30 fps project frame is the export's choice: the earlier of
  // a 60 fps source's two, and through a 15 fps stretch the one that covers the time.
  it("shows the source frame the export has for each project frame on frame steps: 60 fps, and a 15 fps stretch", async () => {
    const rates = makeRateMedia(join(world.dataRoot, "cache", "preview media", "rates"));
    const png = join(world.dir, "rates.png");
    const wrong = [];
    for (const [key, from, steps] of [["frames60", 0, 6], ["framesVfr", 58, 8], ["framesVfr", 115, 5]]) {
      const exported = await exportedFrames(harness, rates[key], 8, join(world.dir, `${key}-export.mp4`));
      const doc = project({ tracks: tracks(), media: [mediaItem("m", rates[key], "video", 8 * SEC)], clips: [clip("c", "v0", "m", 0, 8 * SEC)] });
      const { box } = await mount(doc, Math.round((from * SEC) / 30));
      const centre = [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
      for (let n = from; n <= from + steps; n++) {
        if (n > from) await page.evaluate(() => window.__preview.step(1));
        const want = exported[n];
        const read = async () => {
          writeFileSync(png, await page.screenshot());
          return { element: (await page.evaluate(new Function(ELEMENT_FRAMES_SCRIPT)))[0], screen: frameOf(pixelAt(png, ...centre)) };
        };
        const shown = await pollUntil(read, (f) => f.element === want && f.screen === want, { timeout: 5000 }).catch(read);
        if (shown.element !== want || shown.screen !== want) wrong.push({ key, projectFrame: n, exported: want, ...shown });
      }
    }
    assert.deepEqual(wrong, []);
  });

  it("shows the frame the timecode names on both layers after pauses after play", async () => {
    const doc = project({
      tracks: tracks(),
      media: [mediaItem("frames", media.frames, "video", 8 * SEC)],
      clips: [clip("top", "v0", "frames", 0, 8 * SEC, { scale: 0.5 }), clip("bottom", "v1", "frames", 0, 8 * SEC)],
    });
    const { box } = await mount(doc, 4 * SEC);
    const png = join(world.dir, "pause.png");
    const points = [[0.5, 0.5], [0.1, 0.1]].map(([fx, fy]) => [Math.round(box.x + fx * box.width), Math.round(box.y + fy * box.height)]);
    for (const playMs of [150, 1300]) {
      const paused = await page.evaluate(async (ms) => {
        window.__store.setPlayhead(4000000);
        window.__preview.playPause();
        await new Promise((r) => setTimeout(r, ms));
        window.__preview.playPause();
        return { playheadUs: window.__store.getState().playheadUs, timecode: document.querySelector(".preview-test-host .preview-time").textContent };
      }, playMs);
      const wanted = Math.round((paused.playheadUs * 30) / SEC);
      let shown;
      for (const started = Date.now(); Date.now() - started < 3000; ) {
        writeFileSync(png, await page.screenshot());
        shown = points.map(([x, y]) => frameOf(pixelAt(png, x, y)));
        if (shown.every((f) => f === wanted)) break;
      }
      assert.deepEqual(shown, [wanted, wanted], `after ${playMs} ms of play, paused at ${paused.timecode}`);
      assert.deepEqual(await page.evaluate(() => ({ playheadUs: window.__store.getState().playheadUs, timecode: document.querySelector(".preview-test-host .preview-time").textContent })), paused);
    }
  });

  // Files as cameras, phones and encoders write them: every paused seek shows the frame the export
  // shows for the timecode, on the screen and in each element, and keeps it. One layer per kind,
  // and two layers of the H.264 file with B-frames.
  describe("paused seeks on files with B-frames, long and open GOPs, other rates", () => {
    let encoded;
    const exported = {};
    before(async () => {
      encoded = makeEncodedMedia(join(world.dataRoot, "cache", "preview media", "encoded"));
      for (const kind of ENCODED_KINDS) exported[kind.key] = await exportedFrames(harness, encoded[kind.key], 8, join(world.dir, `${kind.key}-export.mp4`));
    });
    const cases = [
      ...ENCODED_KINDS.map((kind) => ({ kind, layers: "one layer", clips: [clip("c", "v0", "m", 0, 8 * SEC)], points: [[0.5, 0.5]] })),
      {
        kind: ENCODED_KINDS[0], layers: "two layers",
        clips: [clip("top", "v0", "m", 0, 8 * SEC, { scale: 0.5 }), clip("bottom", "v1", "m", 0, 8 * SEC)], points: [[0.5, 0.5], [0.1, 0.1]],
      },
    ];
    for (const { kind, layers, clips, points } of cases) {
      it(`shows the export's frame after a pause, steps, a scrub and clicks: ${kind.name}, ${layers}`, async (t) => {
        const type = kind.file.endsWith(".webm") ? "video/webm" : `video/mp4; codecs="${kind.key === "hevc" ? "hvc1.1.6.L63.90" : "avc1.64000d"}"`;
        if (!(await page.evaluate((type) => document.createElement("video").canPlayType(type), type))) return t.skip(`this Chromium plays no ${type}`);
        const doc = project({ tracks: tracks(), media: [mediaItem("m", encoded[kind.key], "video", 8 * SEC)], clips });
        const { box } = await mount(doc, 3 * SEC);
        const png = join(world.dir, `encoded-${kind.key}.png`);
        const at = points.map(([fx, fy]) => [Math.round(box.x + fx * box.width), Math.round(box.y + fy * box.height)]);
        const read = async () => {
          writeFileSync(png, await page.screenshot());
          return [...at.map(([x, y]) => frameOf(pixelAt(png, x, y))), ...(await page.evaluate(new Function(ELEMENT_FRAMES_SCRIPT)))];
        };
        const runAsync = (script, ...args) => page.evaluate(([script, args]) => new Promise((resolve) => new Function(script).call(null, ...args, resolve)), [script, args]);
        const want = (playheadUs) => exported[kind.key][Math.round((playheadUs * 30) / SEC)];
        assert.deepEqual(await pausedSeekRound({ runAsync, read, want }), []);
      });
    }
  });

  it("stops playing when the engine refuses to play the sound shown alone", async () => {
    const doc = project({ tracks: tracks(), media: items(), clips: [clip("tone", "a2", "tone", 0, 6 * SEC, {}, { kind: "audio" })] });
    await mount(doc, 0);
    assert.ok(await page.evaluate(() => !!document.querySelector(".preview-test-host .preview-audio")), "the sound is shown alone");
    await page.evaluate(() => {
      window.__play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = () => Promise.reject(new DOMException("refused", "NotAllowedError"));
      window.__preview.playPause();
    });
    try {
      await page.waitForFunction(() => !window.__preview.playing, null, { timeout: 5000 });
      const at = (await state()).playheadUs;
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.equal((await state()).playheadUs, at, "the playhead stands");
    } finally {
      await page.evaluate(() => (HTMLMediaElement.prototype.play = window.__play));
    }
  });

  // The real window's engine can hold animation frames back for a second while the videos run on:
  // a pause then stops where the clock and the videos are, not at the last frame's playhead.
  it("pauses at the clock's time though no animation frame ran since play", async () => {
    await mount(twoLayers(), SEC);
    const paused = await page.evaluate(() => {
      window.__preview.playPause();
      for (const started = performance.now(); performance.now() - started < 400; );
      window.__preview.playPause();
      return window.__store.getState().playheadUs;
    });
    assert.ok(paused >= 1400000 && paused < 3000000, `paused at ${paused} µs`);
  });

  it("plays in real time by the page clock, and stops at the end", async () => {
    await page.clock.install();
    await mount(twoLayers());
    await page.clock.pauseAt(Date.now() + 60000);
    const start = await page.evaluate(() => performance.now());
    await page.evaluate(() => window.__preview.playPause());
    await page.clock.runFor(1000);
    const { playheadUs, playing } = await state();
    const lastTick = await page.evaluate(() => performance.now());
    assert.equal(playing, true);
    // The playhead is the clock's time at the last frame of the second.
    assert.ok(playheadUs <= 1000000 && playheadUs > 1000000 - 17000, `playhead ${playheadUs} after 1000 ms`);
    assert.ok(Math.round((lastTick - start) * 1000) === 1000000);
    await page.click("[data-preview-action=play]");
    assert.equal((await state()).playing, false);

    await page.evaluate(() => window.__store.setPlayhead(6 * 1000000));
    await page.click("[data-preview-action=play]");
    await page.clock.runFor(100);
    assert.deepEqual(await state().then((s) => [s.playing, s.playheadUs]), [false, 6000000]);
  });

  it("keeps videos within the allowed drift while playing, with only the bottom-most heard", async () => {
    // A fresh page: the fake clock of the test before stays installed across reloads.
    await page.close();
    page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    await page.goto(harness.url);
    await page.waitForFunction(() => !!window.korvanePreviewTest);
    await mount(twoLayers());
    const result = await page.evaluate(async () => {
      const preview = window.__preview;
      preview.playPause();
      const drifts = [];
      for (let i = 0; i < 12; i++) {
        await new Promise((r) => setTimeout(r, 200));
        const t = window.__store.getState().playheadUs / 1e6;
        for (const v of document.querySelectorAll(".preview-composite video")) drifts.push(Math.abs(v.currentTime - t));
      }
      const sound = [...document.querySelectorAll(".preview-composite .preview-layer-item")].map((item) => [item.dataset.previewClipId, item.querySelector("video").muted]);
      preview.pause();
      return { worst: Math.max(...drifts.slice(4)), sound };
    });
    assert.ok(result.worst <= 0.35, `worst drift ${result.worst}`);
    assert.deepEqual(result.sound, [["bottom", false], ["top", true]]);
  });

  it("scales with a corner handle in one undo step; Alt keeps the centre; never below 5 %", async () => {
    // At half size the handles lie inside the composite, which clips what overhangs it.
    await mount(twoLayers({ top: { scale: 0.5 } }), SEC, ["top"]);
    const handle = async (name) => (await page.locator(`.preview-layer-item[data-preview-clip-id=top] [data-preview-handle=${name}]`).boundingBox());
    const clipProps = () => page.evaluate(() => {
      const c = window.__store.getState().project.clips.find((x) => x.id === "top");
      return { x: c.properties.x, y: c.properties.y, scale: c.properties.scale };
    });
    const undoBefore = (await state()).undo;
    let h = await handle("se");
    await page.mouse.move(h.x + 5, h.y + 5);
    await page.mouse.down();
    await page.mouse.move(h.x + 55, h.y + 15, { steps: 5 });
    await page.mouse.up();
    const moved = await clipProps();
    assert.ok(moved.scale > 0.52, `scale ${moved.scale}`);
    assert.ok(moved.x > 0 && moved.y > 0, "the opposite corner stays put");
    assert.equal((await state()).undo, undoBefore + 1, "one step per gesture");

    h = await handle("se");
    await page.keyboard.down("Alt");
    await page.mouse.move(h.x + 5, h.y + 5);
    await page.mouse.down();
    await page.mouse.move(h.x + 45, h.y + 5, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.up("Alt");
    const centred = await clipProps();
    assert.deepEqual([centred.x, centred.y], [moved.x, moved.y], "Alt scales about the centre");
    assert.ok(centred.scale > moved.scale);

    h = await handle("se");
    await page.mouse.move(h.x + 5, h.y + 5);
    await page.mouse.down();
    await page.mouse.move(h.x - 3000, h.y - 3000, { steps: 3 });
    await page.mouse.up();
    const smallest = await clipProps();
    assert.equal(smallest.scale, Math.round(centred.scale * 0.05 * 1000) / 1000);

    const undo = (await state()).undo;
    const item = await page.locator(".preview-layer-item[data-preview-clip-id=bottom]").boundingBox();
    await page.mouse.click(item.x + 4, item.y + item.height - 4);
    assert.deepEqual((await state()).selected, ["bottom"]);
    assert.equal((await state()).undo, undo, "a press without a move records nothing");
  });

  it("pixelates from the untransformed box: a half-size layer keeps its on-screen box", async () => {
    const withFx = (pixelate) =>
      project({
        tracks: [track("fx", "adjustment", 0), ...tracks().map((t) => ({ ...t, index: t.index + 1 }))],
        media: items(),
        clips: [clip("half", "v1", "pattern", 0, 6 * SEC, { scale: 0.5, x: 40 }), ...(pixelate ? [clip("px", "fx", null, 0, 6 * SEC, { role: "effect", effect: "pixelate", pixelate: 6 }, { kind: "adjustment" })] : [])],
      });
    await mount(withFx(false), SEC);
    const plain = await page.locator(".preview-layer-item video").boundingBox();
    await mount(withFx(true), SEC);
    const canvas = await page.locator(".preview-layer-item canvas.preview-pixel-canvas").boundingBox();
    for (const k of ["x", "y", "width", "height"]) assert.ok(Math.abs(canvas[k] - plain[k]) <= 1, `${k}: ${canvas[k]} vs ${plain[k]}`);
  });

  it("loads an uploaded font whose file name needs quoting", async () => {
    const doc = project({
      tracks: [track("t0", "caption", 0)],
      media: [],
      clips: [clip("title", "t0", null, 0, 2 * SEC, { text: "Hello", fontFamily: "__custom", fontFilePath: media.font }, { kind: "text" })],
    });
    await mount(doc);
    const face = await page.waitForFunction(
      () => [...document.fonts].find((f) => f.family.replace(/"/g, "") === "KorvaneCustomFont-title" && f.status === "loaded")?.status,
      null,
      { timeout: 5000 },
    );
    assert.equal(await face.jsonValue(), "loaded");
    assert.equal(await page.textContent(".preview-text--layer"), "Hello");
  });

  // Chromium plays no GIF in a video element either: the layer plays the host's video copy.
  it("shows an animated GIF layer's frame at each paused playhead, its transparent edge showing the layer below", async () => {
    const dir = join(world.dataRoot, "cache", "preview media");
    mkdirSync(dir, { recursive: true });
    const gif = makeAnimatedGif(join(dir, "frames.gif"));
    const frames = shownFrames(gif);
    const doc = project({
      tracks: tracks(),
      media: [{ ...mediaItem("gif", gif, "video", 4 * SEC), codec: "gif" }, mediaItem("red", media.red, "video", 4 * SEC)],
      clips: [clip("g", "v0", "gif", 0, 4 * SEC), clip("r", "v1", "red", 0, 4 * SEC)],
    });
    const png = join(world.dir, "gif.png");
    for (const playheadUs of [1400000, 500000, 2900000]) {
      const { box, ready } = await mount(doc, playheadUs);
      assert.ok(box && ready, `ready at ${playheadUs} µs`);
      const want = [colorAt(frames, (Math.floor((playheadUs * 30) / SEC) + 0.5) / 30), [255, 0, 0]];
      const at = [[0.5, 0.5], [0.03, 0.5]].map(([fx, fy]) => [Math.round(box.x + fx * box.width), Math.round(box.y + fy * box.height)]);
      const shown = async () => {
        writeFileSync(png, await page.screenshot());
        return at.map(([x, y]) => pixelAt(png, x, y));
      };
      await pollUntil(shown, (px) => px.every((c, i) => close(c, want[i], i === 0 ? 12 : 20)), { timeout: 5000, what: `${JSON.stringify(want)} at ${playheadUs} µs` });
    }
  });

  // An <img> plays an animated PNG from when it loads; the export starts it with the clip, plays it
  // as many times as the file says (for ever for 0), then holds its last frame.
  it("shows an animated PNG's frame as the export does at each paused playhead, played once and for ever", async () => {
    const dir = join(world.dataRoot, "cache", "preview media");
    mkdirSync(dir, { recursive: true });
    // Red for half a second, then blue for half a second.
    const apng = (name, plays) => {
      const path = join(dir, name);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=320x180:r=4:d=0.5", "-f", "lavfi", "-i", "color=blue:s=320x180:r=4:d=0.5",
        "-filter_complex", "concat=n=2:v=1:a=0,format=rgba", "-plays", String(plays), "-f", "apng", path]);
      return path;
    };
    const red = [255, 0, 0];
    const blue = [0, 0, 255];
    const cases = [
      { name: "once.png", plays: 1, want: [[250000, red], [750000, blue], [2250000, blue], [3750000, blue]] },
      { name: "for ever.png", plays: 0, want: [[250000, red], [750000, blue], [2250000, red], [3750000, blue]] },
    ];
    const png = join(world.dir, "apng.png");
    for (const c of cases) {
      const doc = project({
        tracks: tracks(),
        media: [{ ...mediaItem("anim", apng(c.name, c.plays), "image", 4 * SEC), codec: "apng" }],
        clips: [clip("a", "v0", "anim", 0, 4 * SEC)],
      });
      for (const [playheadUs, want] of c.want) {
        await mount(doc, playheadUs);
        const shown = async () => {
          // Read only once the animation shows through its video copy, never through an <img>.
          const box = await page.evaluate(() => {
            const host = document.querySelector(".preview-test-host");
            const video = host?.querySelector("video");
            if (!video || host.querySelector("img.preview-media") || video.readyState < 2 || video.seeking) return null;
            const r = (host.querySelector(".preview-composite") ?? video).getBoundingClientRect();
            return { x: r.x, y: r.y, width: r.width, height: r.height };
          });
          if (!box) return null;
          writeFileSync(png, await page.screenshot());
          return pixelAt(png, Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2));
        };
        await pollUntil(shown, (px) => !!px && close(px, want, 20), { timeout: 10000, what: `${JSON.stringify(want)} at ${playheadUs} µs of ${c.name}` });
      }
    }
  });

  it("says on the layer when its video cannot be shown", async () => {
    const dir = join(world.dataRoot, "cache", "preview media");
    const broken = join(dir, "broken.gif");
    writeFileSync(broken, Buffer.concat([Buffer.from("GIF89a"), Buffer.alloc(4000, 7)]));
    const text = join(dir, "notes.txt");
    writeFileSync(text, "not a video\n".repeat(200));
    // 8000x8000 pixels and 3,000 frames in 69 KB: refused at once, with the reason.
    const bomb = join(dir, "bomb.gif");
    writeFileSync(bomb, gifBomb());
    const doc = project({
      tracks: [...tracks(), track("v3", "video", 3)],
      media: [mediaItem("broken", broken, "video", 4 * SEC), mediaItem("text", text, "video", 4 * SEC), mediaItem("bomb", bomb, "video", 4 * SEC)],
      clips: [clip("b", "v0", "broken", 0, 4 * SEC, { scale: 0.5 }), clip("t", "v1", "text", 0, 4 * SEC), clip("g", "v3", "bomb", 0, 4 * SEC, { scale: 0.3 })],
    });
    await mount(doc, SEC);
    const notice = (id) => `.preview-layer-item[data-preview-clip-id="${id}"] .preview-video-notice:not([hidden])`;
    const said = {
      b: (t) => t.startsWith("The preview copy could not be made: "),
      t: (t) => t === "Video preview unavailable",
      g: (t) => t === "Too large to preview: 8000\u00d78000, 3000 frames",
    };
    for (const [id, name] of [["b", "broken"], ["t", "text"], ["g", "bomb"]]) {
      await page.waitForFunction(([sel, id]) => {
        const text = document.querySelector(sel)?.querySelector(".preview-video-notice__text")?.textContent ?? "";
        return id === "t" ? text === "Video preview unavailable" : text !== "" && text !== "Video preview unavailable" && !text.startsWith("Preparing");
      }, [notice(id), id], { timeout: 15000 }).catch(() => undefined);
      const shown = await page.textContent(`${notice(id)} .preview-video-notice__text`);
      assert.ok(said[id](shown), `${id}: ${shown}`);
      assert.equal(await page.textContent(`${notice(id)} .preview-video-notice__name`), name);
    }
  });

  it("frees every media element, font face and listener on destroy", async () => {
    await mount(twoLayers({ bottom: { pan: -1 } }), SEC);
    const left = await page.evaluate(async () => {
      window.__preview.playPause();
      await new Promise((r) => setTimeout(r, 300));
      const fontsBefore = document.fonts.size;
      window.__preview.destroy();
      return {
        media: document.querySelectorAll("video, audio").length,
        canvases: document.querySelectorAll("canvas").length,
        listeners: window.__store.state.listenerCount,
        fonts: document.fonts.size <= fontsBefore,
      };
    });
    assert.deepEqual(left, { media: 0, canvases: 0, listeners: 0, fonts: true });
  });

  describe("in the editor", () => {
    // A project made and opened the way a user does, media imported through the host, two
    // layers: red filling the picture, blue at half size on top.
    it("shows the project's layers, plays them, and frees them when the editor goes", async () => {
      const editor = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
      try {
        await editor.goto(harness.url);
        const projectPath = await openEditor(editor, { name: "Preview in the editor" });
        const imported = await channel(harness, "import_media", { projectPath, paths: [media.red, media.blue] });
        assert.equal(imported.status, 200, JSON.stringify(imported.body));
        await editor.evaluate((p) => window.korvaneApp.currentView.store.mergeImportedProject(p), imported.body);
        await editor.evaluate(() => {
          const store = window.korvaneApp.currentView.store;
          store.commit("Layers", (p) => {
            const byName = Object.fromEntries(p.media.map((m) => [m.name.replace(/\.\w+$/, ""), m]));
            const video = p.tracks.filter((t) => t.kind === "video").sort((a, b) => a.index - b.index);
            const base = { sequenceId: p.activeSequenceId, startUs: 0, durationUs: 3000000, sourceInUs: 0, sourceDurationUs: 3000000, enabled: true, linkedClipId: null, kind: "video" };
            const tracks = video.length >= 2 ? p.tracks : [...p.tracks, { ...video[0], id: "v-extra", index: video[0].index + 1 }];
            const rows = tracks.filter((t) => t.kind === "video").sort((a, b) => a.index - b.index);
            return {
              ...p,
              tracks,
              clips: [
                { ...base, id: "top", name: "top", trackId: rows[0].id, mediaId: byName.blue.id, properties: { scale: 0.5 } },
                { ...base, id: "bottom", name: "bottom", trackId: rows[1].id, mediaId: byName.red.id, properties: {} },
              ],
            };
          });
        });
        const region = ".editor-center .preview-pane";
        await editor.waitForFunction(
          (sel) => {
            const videos = [...document.querySelectorAll(`${sel} .preview-composite video`)];
            return videos.length === 2 && videos.every((v) => v.readyState >= 2 && !v.seeking && v.style.visibility !== "hidden");
          },
          region,
          { timeout: 10000 },
        );
        assert.deepEqual(await editor.$$eval(`${region} .preview-layer-item`, (els) => els.map((e) => e.dataset.previewClipId)), ["bottom", "top"]);
        const box = await editor.locator(`${region} .preview-composite`).boundingBox();
        assert.ok(box.width > 300 && box.height > 150, `the composite fills the centre (${JSON.stringify(box)})`);
        const png = join(world.dir, "editor-preview.png");
        const at = (fx, fy) => pixelAt(png, Math.round(box.x + fx * box.width), Math.round(box.y + fy * box.height));
        // The screen shows the ready frames once the compositor drew them.
        await pollUntil(
          async () => {
            writeFileSync(png, await editor.screenshot());
            return { centre: at(0.5, 0.5), corner: at(0.1, 0.1) };
          },
          (shown) => close(shown.centre, [0, 0, 255], 20) && close(shown.corner, [255, 0, 0], 20),
          { what: "blue in the centre and red in the corner" },
        );

        await editor.click(`${region} [data-preview-action=play]`);
        const played = () =>
          editor.evaluate((sel) => ({
            playheadUs: window.korvaneApp.currentView.store.getState().playheadUs,
            times: [...document.querySelectorAll(`${sel} video`)].map((v) => v.currentTime),
          }), region);
        await pollUntil(played, (p) => p.playheadUs > 500000 && p.times.every((t) => t > 0.4), { what: "half a second played" });
        await editor.keyboard.press("Space");
        const paused = await editor.evaluate(() => window.korvaneApp.currentView.preview.playing);
        assert.equal(paused, false, "Space pauses through the editor's shortcut");

        await backToProjects(editor);
        assert.equal(await editor.evaluate(() => document.querySelectorAll("video, audio, .preview-pane").length), 0);
      } finally {
        await editor.close();
      }
    });
  });

  describe("expected pixels", () => {
    for (const scene of previewScenes({})) {
      it(scene.name, async () => {
        const scenes = previewScenes(media);
        const s = scenes.find((x) => x.name === scene.name);
        const result = await mount(s.project, s.playheadUs, s.selected);
        assert.ok(result.box, "the picture is shown");
        assert.equal(await page.evaluate(() => !!document.querySelector(".preview-test-host .preview-blend-canvas")), s.blendCanvas, "blend canvas in use");
        const png = join(world.dir, `${s.name.replace(/\W+/g, "-")}.png`);
        // Pictures of the page until every probe shows its colour: a blended layer is drawn a frame or more after the page is ready.
        const misses = async () => {
          writeFileSync(png, await page.screenshot());
          return s.probes.flatMap((probe) => {
            const [x, y] = probePoint(probe, result.box);
            const actual = pixelAt(png, x, y);
            return close(actual, probe.expect, probe.tol) ? [] : [`at (${x}, ${y}): ${actual} vs ${probe.expect}`];
          });
        };
        await pollUntil(misses, (m) => m.length === 0, { interval: 100, what: `the pixels of ${s.name}` });
      });
    }
  });
});
