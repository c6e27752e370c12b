// The preview in the real window (WebKitGTK under Xvfb), driven through WebKitWebDriver: the
// compositing scenes checked by pixel on a picture of the X screen (the view's own snapshot
// re-renders and hides the engine's gaps), the play-pause-seek-play recovery, and pan.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, until } from "selenium-webdriver";
import { BUILD_DIR, channel, createProject, makeWorld, pollUntil, skipUnless, startHarness } from "../lib/setup.mjs";
import {
  ELEMENT_FRAMES_SCRIPT, MOUNT_SCRIPT, SEC, clip, close, colorAt, exportedFrames, frameColor, makeAnimatedGif,
  makePreviewMedia, makeRateMedia, mediaItem, pixelAt, previewScenes, probePoint, project, shownFrames, track,
} from "../lib/previewScenes.mjs";
import { centreOf, startSession, xDoubleClick } from "../lib/realWindow.mjs";

/**
 * A project made through the real commands before the window starts (the harness shares the data
 * root, so the browser lists it): red filling the picture and blue at half size on top.
 */
async function makeEditorProject(world, media) {
  const harness = await startHarness(world.env);
  try {
    const doc = await createProject(harness, "Window preview", [media.red, media.blue]);
    const byName = Object.fromEntries(doc.media.map((m) => [m.name.replace(/\.\w+$/, ""), m]));
    const rows = doc.tracks.filter((t) => t.kind === "video").sort((a, b) => a.index - b.index);
    if (rows.length < 2) {
      const extra = { ...rows[0], id: "video-extra", name: "Video 2", index: rows[rows.length - 1].index + 1 };
      doc.tracks = [...doc.tracks.map((t) => (t.index >= extra.index ? { ...t, index: t.index + 1 } : t)), extra];
      rows.push(extra);
    }
    const base = { sequenceId: doc.activeSequenceId, startUs: 0, durationUs: 3 * SEC, sourceInUs: 0, sourceDurationUs: 3 * SEC, enabled: true, linkedClipId: null, kind: "video" };
    doc.clips = [
      { ...base, id: "top", name: "top", trackId: rows[0].id, mediaId: byName.blue.id, properties: { scale: 0.5 } },
      { ...base, id: "bottom", name: "bottom", trackId: rows[1].id, mediaId: byName.red.id, properties: {} },
    ];
    const saved = await channel(harness, "save_project", { project: doc });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    return doc.path;
  } finally {
    await harness.stop();
  }
}

describe("the preview in the real window", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  let world, session, driver, media, windowRect, editorProject, rates, exported;

  before(async () => {
    world = makeWorld();
    media = makePreviewMedia(join(world.env.HOME, "Videos", "preview"));
    editorProject = await makeEditorProject(world, media);
    rates = makeRateMedia(join(world.env.HOME, "Videos", "rates"));
    const harness = await startHarness(world.env);
    try {
      exported = {
        frames60: await exportedFrames(harness, rates.frames60, 8, join(world.dir, "frames60-export.mp4")),
        framesVfr: await exportedFrames(harness, rates.framesVfr, 8, join(world.dir, "vfr-export.mp4")),
      };
    } finally {
      await harness.stop();
    }
    session = await startSession(world.env);
    ({ driver } = session);
    await driver.manage().setTimeouts({ script: 20000 });
    await driver.wait(async () => driver.executeScript("return !!window.korvanePreviewTest"), 20000);
    windowRect = await driver.manage().window().getRect();
  });

  after(async () => {
    await session?.quit();
    world?.cleanup();
  });

  const mount = (doc, playheadUs = 0, selected = []) => driver.executeAsyncScript(MOUNT_SCRIPT, doc, playheadUs, selected);

  /** A picture of the X screen, taken after the page's next two frames. */
  async function screen(name) {
    await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    const png = join(world.dir, `${name.replace(/\W+/g, "-")}.png`);
    execFileSync("import", ["-window", "root", png]);
    return png;
  }

  /**
   * Takes pictures of the X screen until every probe shows its colour or the time is up (the screen
   * can lag the page by several paints, most after start-up); answers the misses of the last picture.
   */
  async function screenMatches(name, probes, box, timeoutMs = 8000) {
    const started = Date.now();
    let misses = [];
    for (let attempt = 0; ; attempt++) {
      const png = await screen(`${name}-${attempt % 2}`);
      misses = [];
      for (const probe of probes) {
        const [x, y] = probePoint(probe, box);
        const actual = pixelAt(png, windowRect.x + x, windowRect.y + y);
        if (!close(actual, probe.expect, probe.tol)) misses.push(`at (${x}, ${y}): ${actual} vs ${probe.expect} (${png})`);
      }
      if (misses.length === 0) return misses;
      if (Date.now() - started > timeoutMs) {
        // Keep the last picture for a look after the run.
        mkdirSync(join(BUILD_DIR, "e2e"), { recursive: true });
        copyFileSync(png, join(BUILD_DIR, "e2e", `preview-window-${name.replace(/\W+/g, "-")}.png`));
        return misses;
      }
      await new Promise((r) => setTimeout(r, 150));
    }
  }

  describe("expected pixels on the X screen", () => {
    // The engine can leave the very first paused VP9 seek after start-up blank on screen (the
    // page reports it ready); show one scene until the screen shows it (or the polling gives up)
    // before the checks, so each check sees a settled engine.
    before(async () => {
      const first = previewScenes(media)[0];
      const result = await mount(first.project, first.playheadUs);
      if (result.box) await screenMatches(`${first.name} (warm-up)`, first.probes, result.box);
    });

    for (const scene of previewScenes({})) {
      it(scene.name, async () => {
        const s = previewScenes(media).find((x) => x.name === scene.name);
        const result = await mount(s.project, s.playheadUs, s.selected);
        assert.ok(result.box, `the picture is shown (${JSON.stringify(result)})`);
        assert.equal(await driver.executeScript(`return !!document.querySelector(".preview-test-host .preview-blend-canvas")`), s.blendCanvas, "blend canvas in use");
        const misses = await screenMatches(s.name, s.probes, result.box);
        if (misses.length) misses.push(`page: ${JSON.stringify(result)}`);
        assert.deepEqual(misses, [], s.name);
      });
    }
  });

  it("shows the frame the timecode names after frame steps, and the last of quick steps", async () => {
    const doc = project({
      tracks: [track("v0", "video", 0)],
      media: [mediaItem("frames", media.frames, "video", 8 * SEC)],
      clips: [clip("c", "v0", "frames", 0, 8 * SEC)],
    });
    const { box } = await mount(doc, 5 * SEC);
    const frameProbe = (n) => [{ at: [0.5, 0.5], expect: frameColor(n), tol: 12 }];
    assert.deepEqual(await screenMatches("frame-150", frameProbe(150), box), []);
    // 60 steps, faster than seeks land: the last one counts.
    const timecode = await driver.executeAsyncScript(`
      const done = arguments[0];
      (async () => {
        for (let i = 0; i < 60; i++) {
          window.__preview.step(1);
          await new Promise((r) => setTimeout(r, 10));
        }
        done(document.querySelector(".preview-test-host .preview-time").textContent);
      })();`);
    assert.equal(timecode, "00:00:07:00");
    assert.deepEqual(await screenMatches("frame-210", frameProbe(210), box), []);
    await driver.executeScript("window.__preview.step(-1)");
    assert.deepEqual(await screenMatches("frame-209", frameProbe(209), box), []);
  });

  // The engine takes no GIF in a video element: the layer plays the host's video copy of it.
  describe("an animated GIF layer", () => {
    let gif, frames, doc;
    const red = [255, 0, 0];
    // The GIF's media record is the one a real import makes.
    before(async () => {
      gif = makeAnimatedGif(join(world.env.HOME, "Videos", "preview", "frames.gif"));
      frames = shownFrames(gif);
      const harness = await startHarness(world.env);
      let imported;
      try {
        imported = (await createProject(harness, "GIF", [gif])).media[0];
      } finally {
        await harness.stop();
      }
      assert.equal(imported.kind, "video");
      doc = project({
        tracks: [track("v0", "video", 0), track("v1", "video", 1)],
        media: [{ ...imported, id: "gif" }, mediaItem("red", media.red, "video", 4 * SEC)],
        clips: [clip("g", "v0", "gif", 0, 4 * SEC), clip("r", "v1", "red", 0, 4 * SEC)],
      });
    });
    // Paused, a layer shows its source at the middle of the project frame at the playhead (30/1).
    const probesAt = (playheadUs) => {
      const source = (Math.floor((playheadUs * 30) / SEC) + 0.5) / 30;
      return [
        { at: [0.5, 0.5], expect: colorAt(frames, source), tol: 12 },
        // The GIF's transparent left edge shows the layer below.
        { at: [0.03, 0.5], expect: red, tol: 20 },
      ];
    };

    it("shows the GIF's frame at each paused playhead, after frame steps and after play", async () => {
      // A point in the 0.6 s frame, and points in short frames either side of it.
      for (const playheadUs of [1400000, 500000, 2900000]) {
        const result = await mount(doc, playheadUs);
        assert.ok(result.box && result.ready, `the GIF layer is ready at ${playheadUs} µs: ${JSON.stringify(result)}`);
        assert.deepEqual(await screenMatches(`gif-${playheadUs}`, probesAt(playheadUs), result.box), []);
      }
      const { box } = await mount(doc, 1400000);
      const steps = await driver.executeScript(`for (let i = 0; i < 10; i++) window.__preview.step(1); return window.__store.getState().playheadUs;`);
      assert.deepEqual(await screenMatches("gif-steps", probesAt(steps), box), [], `after 10 steps, at ${steps} µs`);
      const paused = await driver.executeAsyncScript(`
        const done = arguments[0];
        window.__store.setPlayhead(200000);
        window.__preview.playPause();
        setTimeout(() => { window.__preview.playPause(); done(window.__store.getState().playheadUs); }, 1000);`);
      assert.ok(paused > 700000, `the playhead ran (${paused} µs)`);
      assert.deepEqual(await screenMatches("gif-after-play", probesAt(paused), box), [], `paused at ${paused} µs`);
      const notice = await driver.executeScript(`return document.querySelector(".preview-test-host .preview-video-notice:not([hidden])")?.textContent ?? null`);
      assert.equal(notice, null);
    });

    it("shows the GIF alone, as a library item with no clip, at the playhead's frame", async () => {
      const alone = project({ tracks: [track("v0", "video", 0)], media: doc.media.filter((m) => m.id === "gif"), clips: [] });
      const { box, ready } = await mount(alone, 1400000);
      assert.ok(box && ready, "the single video is ready");
      assert.equal(await driver.executeScript(`return !!document.querySelector(".preview-test-host .preview-stage > video.preview-media")`), true, "shown alone");
      assert.deepEqual(await screenMatches("gif-alone", probesAt(1400000).slice(0, 1), box), []);
    });
  });

  // The engine gives up on a file it cannot play without an error: the layer says so.
  it("says on the layer when its video cannot be shown", async () => {
    const dir = join(world.env.HOME, "Videos", "preview");
    const broken = join(dir, "broken.gif");
    writeFileSync(broken, Buffer.concat([Buffer.from("GIF89a"), Buffer.alloc(4000, 7)]));
    const text = join(dir, "notes.txt");
    writeFileSync(text, "not a video\n".repeat(200));
    const doc = project({
      tracks: [track("v0", "video", 0), track("v1", "video", 1)],
      media: [mediaItem("broken", broken, "video", 4 * SEC), mediaItem("text", text, "video", 4 * SEC)],
      clips: [clip("b", "v0", "broken", 0, 4 * SEC, { scale: 0.5 }), clip("t", "v1", "text", 0, 4 * SEC)],
    });
    await mount(doc, SEC);
    const notices = await driver.executeAsyncScript(`
      const done = arguments[0];
      const started = performance.now();
      const read = () => Object.fromEntries(["b", "t"].map((id) => {
        const n = document.querySelector('.preview-test-host .preview-layer-item[data-preview-clip-id="' + id + '"] .preview-video-notice');
        const r = n?.getBoundingClientRect();
        return [id, n && !n.hidden && r.width > 50 && r.height > 20 ? n.querySelector(".preview-video-notice__text").textContent + " | " + n.querySelector(".preview-video-notice__name").textContent : null];
      }));
      const poll = () => {
        const now = read();
        // The broken GIF's layer says why the host could not make its copy.
        const settled = now.b?.startsWith("The preview copy could not be made: ") && now.t === "Video preview unavailable | text";
        if (settled || performance.now() - started > 15000) return done(now);
        setTimeout(poll, 200);
      };
      poll();`);
    await screen("video-notices");
    assert.match(notices.b ?? "", /^The preview copy could not be made: .+ \| broken$/);
    assert.equal(notices.t, "Video preview unavailable | text");
  });

  // Which source frame stands for each 30 fps project frame is the export's choice: for a 60 fps
  // source the earlier of its two, and through a 15 fps stretch the one that covers the time,
  // though this engine takes a frame's length from the media's nominal rate. Both the element's
  // own frame and the screen are read after each step.
  for (const [name, key, from, steps] of [["a 60 fps source", "frames60", 0, 6], ["a 15 fps stretch", "framesVfr", 58, 8], ["the end of a 15 fps stretch", "framesVfr", 115, 5]]) {
    it(`shows the source frame the export has for each project frame on frame steps: ${name}`, async () => {
      const doc = project({
        tracks: [track("v0", "video", 0)],
        media: [mediaItem("m", rates[key], "video", 8 * SEC)],
        clips: [clip("c", "v0", "m", 0, 8 * SEC)],
      });
      const { box } = await mount(doc, Math.round((from * SEC) / 30));
      const wrong = [];
      for (let n = from; n <= from + steps; n++) {
        if (n > from) await driver.executeScript("window.__preview.step(1)");
        const want = exported[key][n];
        const held = await pollUntil(() => driver.executeScript(ELEMENT_FRAMES_SCRIPT), (f) => f[0] === want, { timeout: 5000 }).catch(() => null);
        const misses = await screenMatches(`${key}-${n}`, [{ at: [0.5, 0.5], expect: frameColor(want), tol: 12 }], box, 5000);
        if (!held || misses.length) wrong.push({ projectFrame: n, exported: want, element: held ?? await driver.executeScript(ELEMENT_FRAMES_SCRIPT), misses });
      }
      assert.deepEqual(wrong, []);
    });
  }

  // After playing, the engine's paused time says little of the frame on screen: it goes on
  // presenting decoded frames after the pause, and layers that drifted while playing stop apart.
  // The shortest play pauses while the seek that starts playing may still be in flight.
  for (const [layers, clips, points] of [
    ["one layer", [clip("c", "v0", "frames", 0, 8 * SEC)], [[0.5, 0.5]]],
    ["two layers", [clip("top", "v0", "frames", 0, 8 * SEC, { scale: 0.5 }), clip("bottom", "v1", "frames", 0, 8 * SEC)], [[0.5, 0.5], [0.1, 0.1]]],
  ]) {
    it(`shows the frame the timecode names on every layer after each of five pauses after play (${layers})`, async () => {
      const doc = project({
        tracks: [track("v0", "video", 0), track("v1", "video", 1)],
        media: [mediaItem("frames", media.frames, "video", 8 * SEC)],
        clips,
      });
      const { box } = await mount(doc, 4 * SEC);
      for (const playMs of [150, 1000, 1350, 1650, 1900]) {
        const paused = await driver.executeAsyncScript(`
          const [ms, done] = arguments;
          window.__store.setPlayhead(4000000);
          window.__preview.playPause();
          setTimeout(() => {
            window.__preview.playPause();
            done({ playheadUs: window.__store.getState().playheadUs, timecode: document.querySelector(".preview-test-host .preview-time").textContent });
          }, ms);`, playMs);
        const frame = Math.round((paused.playheadUs * 30) / SEC);
        const probes = points.map((at) => ({ at, expect: frameColor(frame), tol: 12 }));
        const misses = await screenMatches(`pause-${layers}-${playMs}`, probes, box, 3000);
        assert.deepEqual(misses, [], `after ${playMs} ms of play, paused at ${paused.timecode} (frame ${frame})`);
        // The players themselves hold that frame too (the engine has been seen to keep an older
        // one in the element while reporting the new time).
        const held = await pollUntil(() => driver.executeScript(ELEMENT_FRAMES_SCRIPT), (f) => f.every((n) => n === frame), { timeout: 3000 }).catch(() => null);
        assert.ok(held, `the elements hold frame ${frame}: ${JSON.stringify(await driver.executeScript(ELEMENT_FRAMES_SCRIPT))}`);
        const now = await driver.executeScript(`return { playheadUs: window.__store.getState().playheadUs, timecode: document.querySelector(".preview-test-host .preview-time").textContent };`);
        assert.deepEqual(now, paused, "the timecode stays where the pause put it");
      }
    });
  }

  // The video is measured against the clock the preview plays by (the time since play, from
  // 3 s), not against the store's playhead: that moves only on animation frames, which the
  // window's engine can hold back for a second while the video runs on in step.
  it("recovers from play, pause, seek, play within a second", async () => {
    const doc = project({
      tracks: [track("v0", "video", 0)],
      media: [mediaItem("p", media.patternMp4, "video", 6 * SEC)],
      clips: [clip("c", "v0", "p", 0, 6 * SEC)],
    });
    await mount(doc, 0);
    const result = await driver.executeAsyncScript(`
      const done = arguments[0];
      const preview = window.__preview, store = window.__store;
      const video = document.querySelector(".preview-composite video");
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      (async () => {
        preview.playPause();
        await sleep(900);
        preview.pause();
        store.setPlayhead(3000000);
        await sleep(400);
        preview.playPause();
        const started = performance.now();
        const from = video.currentTime;
        let recoveredAt = null;
        let worst = 0;
        while (performance.now() - started < 2500) {
          await sleep(50);
          const now = performance.now();
          const drift = Math.abs(video.currentTime - (3 + (now - started) / 1000));
          if (recoveredAt === null && video.currentTime > from + 0.15 && drift < 0.35) recoveredAt = now - started;
          if (recoveredAt !== null) worst = Math.max(worst, drift);
        }
        preview.pause();
        done({ recoveredAt, worst, from, now: video.currentTime });
      })();`);
    assert.ok(result.recoveredAt !== null && result.recoveredAt <= 1000, JSON.stringify(result));
    assert.ok(result.worst <= 0.35, `the video stays in step with the clock once recovered: ${JSON.stringify(result)}`);
  });

  // Known fault of the real window's engine on a busy machine: now and then it hands Web Audio the
  // two channels of the <audio> out of step with each other, for the whole play, so the fully
  // left sum of two equal channels comes out as a quieter sine (left peak 0.027 or 0.145 where
  // 0.177 is due; the element and the audio context both run on time). Reported, not failed.
  it("puts a clip panned fully left on the left channel only", { todo: "WebKitGTK sometimes hands Web Audio the two channels out of step" }, async () => {
    const doc = project({
      tracks: [track("a0", "audio", 0)],
      media: [mediaItem("tone", media.tone, "audio", 6 * SEC)],
      clips: [clip("tone", "a0", "tone", 0, 6 * SEC, { volume: 1, pan: -1 }, { kind: "audio" })],
    });
    await mount(doc, 0, ["tone"]);
    const levels = await driver.executeAsyncScript(`
      const done = arguments[0];
      const preview = window.__preview;
      preview.playPause();
      const pan = preview["pan"];
      const ctx = pan.audioContext, out = pan.output;
      if (!ctx || !out) { preview.pause(); return done({ error: "no audio graph" }); }
      const split = ctx.createChannelSplitter(2);
      out.connect(split);
      const meters = [0, 1].map((i) => { const a = ctx.createAnalyser(); a.fftSize = 2048; split.connect(a, i); return a; });
      const peak = [0, 0];
      const buf = new Float32Array(2048);
      const started = performance.now();
      const poll = () => {
        meters.forEach((a, i) => { a.getFloatTimeDomainData(buf); for (const v of buf) peak[i] = Math.max(peak[i], Math.abs(v)); });
        if (performance.now() - started < 2500) return setTimeout(poll, 50);
        preview.pause();
        done({ left: peak[0], right: peak[1], state: ctx.state });
      };
      setTimeout(poll, 200);`);
    // The tone is a 500 Hz sine at −21 dBFS on both channels (peak 0.088 each); fully left, both
    // land on the left: a peak near 0.177 (Chromium reads 0.177), nothing on the right.
    assert.ok(levels.left > 0.12 && levels.left < 0.25, JSON.stringify(levels));
    assert.ok(levels.right <= levels.left * 0.02, JSON.stringify(levels));
  });
  it("plays a project opened in the editor and shows its layers", async () => {
    // Leave the test-built player; the editor's own one is checked here.
    await driver.executeScript(`window.__preview?.destroy(); window.__preview = null; document.querySelector(".preview-test-host")?.remove();`);
    await driver.wait(until.elementLocated(By.css("#app .browser-shell[data-state=ready]")), 20000);
    await xDoubleClick(driver, await centreOf(driver, `#app .project-card[data-path="${editorProject.replace(/["\\]/g, "\\$&")}"]`));
    await driver.wait(until.elementLocated(By.css("#app .editor-shell[data-state=ready] .editor-center .preview-composite video")), 20000);
    const region = ".editor-center .preview-pane";
    const shown = await driver.executeAsyncScript(`
      const [sel, done] = arguments;
      const started = performance.now();
      const poll = () => {
        const videos = [...document.querySelectorAll(sel + " .preview-composite video")];
        const ready = videos.length === 2 && videos.every((v) => v.readyState >= 2 && !v.seeking && v.style.visibility !== "hidden");
        if (!ready && performance.now() - started < 10000) return setTimeout(poll, 100);
        const r = document.querySelector(sel + " .preview-composite").getBoundingClientRect();
        done({ ready, ids: [...document.querySelectorAll(sel + " .preview-layer-item")].map((e) => e.dataset.previewClipId), box: { x: r.x, y: r.y, width: r.width, height: r.height } });
      };
      poll();`, region);
    assert.ok(shown.ready, JSON.stringify(shown));
    assert.deepEqual(shown.ids, ["bottom", "top"]);
    const probes = [
      { at: [0.5, 0.5], expect: [0, 0, 255], tol: 20 },
      { at: [0.1, 0.1], expect: [255, 0, 0], tol: 20 },
    ];
    const misses = await screenMatches("editor", probes, shown.box);
    assert.deepEqual(misses, []);

    await driver.findElement(By.css(`${region} [data-preview-action=play]`)).click();
    const played = await driver.executeAsyncScript(`
      const [sel, done] = arguments;
      const times = () => [...document.querySelectorAll(sel + " video")].map((v) => v.currentTime);
      const before = times();
      setTimeout(() => {
        const after = times();
        const time = document.querySelector(sel + " .preview-time").textContent;
        document.querySelector(sel + " [data-preview-action=play]").click();
        done({ before, after, time });
      }, 1200);`, region);
    assert.ok(played.after.every((t, i) => t > played.before[i] + 0.5), JSON.stringify(played));
    assert.notEqual(played.time, "00:00:00:00", JSON.stringify(played));
  });
});
