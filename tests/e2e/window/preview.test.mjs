// The preview in the real window (WebKitGTK under Xvfb), driven through WebKitWebDriver: the
// compositing scenes checked by pixel on a picture of the X screen (the view's own snapshot
// re-renders and hides the engine's gaps), the play-pause-seek-play recovery, and pan.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { createServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { Builder, Capabilities } from "selenium-webdriver";
import { APP, makeWorld, skipUnless } from "../lib/setup.mjs";
import { MOUNT_SCRIPT, SEC, clip, close, makePreviewMedia, mediaItem, pixelAt, previewScenes, probePoint, project, track } from "../lib/previewScenes.mjs";

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

describe("the preview in the real window", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  let world, driverProcess, driver, media, windowRect;

  before(async () => {
    world = makeWorld();
    media = makePreviewMedia(join(world.env.HOME, "Videos", "preview"));
    const port = await freePort();
    driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env: world.env, stdio: "ignore" });
    for (let i = 0; i < 100; i++) {
      try {
        if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
      } catch {}
      await new Promise((r) => setTimeout(r, 100));
    }
    const capabilities = new Capabilities();
    capabilities.set("browserName", "Korvane");
    capabilities.set("webkitgtk:browserOptions", { binary: APP, args: ["--automation"] });
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
    await driver.manage().setTimeouts({ script: 20000 });
    await driver.wait(async () => driver.executeScript("return !!window.korvanePreviewTest"), 20000);
    windowRect = await driver.manage().window().getRect();
  });

  after(async () => {
    await driver?.quit().catch(() => undefined);
    driverProcess?.kill();
    world?.cleanup();
  });

  const mount = (doc, playheadUs = 0, selected = []) => driver.executeAsyncScript(MOUNT_SCRIPT, doc, playheadUs, selected);

  /** A picture of the X screen once the view has painted. */
  async function screen(name) {
    await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 400)));");
    const png = join(world.dir, `${name.replace(/\W+/g, "-")}.png`);
    execFileSync("import", ["-window", "root", png]);
    return png;
  }

  describe("expected pixels on the X screen", () => {
    // Blending over a video backdrop is a known gap of this engine (see the preview's notes): CSS
    // blending fails across its composited video layers, and the canvas compositor that would draw
    // the backdrop too is not built yet. These run and report without failing the suite.
    const gaps = new Set(["multiply video over a known colour", "add video over a known colour"]);
    for (const scene of previewScenes({})) {
      it(scene.name, gaps.has(scene.name) ? { todo: "blend modes over video in WebKitGTK" } : {}, async () => {
        const s = previewScenes(media).find((x) => x.name === scene.name);
        const result = await mount(s.project, s.playheadUs);
        assert.ok(result.box, `the composite is shown (${JSON.stringify(result)})`);
        // The X screen may lag the page by a paint or two (the first scene after start-up most):
        // take up to three pictures before judging.
        let misses = [];
        for (let attempt = 0; attempt < 3; attempt++) {
          const png = await screen(`${s.name}-${attempt}`);
          misses = [];
          for (const probe of s.probes) {
            const [x, y] = probePoint(probe, result.box);
            const actual = pixelAt(png, windowRect.x + x, windowRect.y + y);
            if (!close(actual, probe.expect, probe.tol)) misses.push(`at (${x}, ${y}): ${actual} vs ${probe.expect} (${png})`);
          }
          if (misses.length === 0) break;
        }
        assert.deepEqual(misses, [], s.name);
      });
    }
  });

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
        while (performance.now() - started < 2500) {
          await sleep(50);
          const target = store.getState().playheadUs / 1e6;
          if (recoveredAt === null && video.currentTime > from + 0.15 && Math.abs(video.currentTime - target) < 0.35) recoveredAt = performance.now() - started;
        }
        const drift = Math.abs(video.currentTime - store.getState().playheadUs / 1e6);
        preview.pause();
        done({ recoveredAt, drift, from, now: video.currentTime });
      })();`);
    assert.ok(result.recoveredAt !== null && result.recoveredAt <= 1000, JSON.stringify(result));
    assert.ok(result.drift <= 0.35, JSON.stringify(result));
  });

  it("puts a clip panned fully left on the left channel only", async () => {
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
        if (performance.now() - started < 1500) return setTimeout(poll, 50);
        preview.pause();
        done({ left: peak[0], right: peak[1], state: ctx.state });
      };
      setTimeout(poll, 200);`);
    assert.ok(levels.left > 0.01, JSON.stringify(levels));
    assert.ok(levels.right <= levels.left * 0.02, JSON.stringify(levels));
  });
});
