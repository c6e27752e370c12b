// The media panel, the inspector and the captions dialog in the real window: a project whose
// video was imported by the host's real import, its thumbnail and waveform through the asset
// route, a drag onto the timeline, an Opacity drag, the eyedropper's fallback, and a caption run
// with the stand-in recogniser. Screenshots of the X screen go to build/e2e.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Origin, until } from "selenium-webdriver";
import { APP, BUILD_DIR, createProject, makeVideo, makeWorld, startHarness } from "../lib/setup.mjs";
import { captionHost } from "../lib/captions.mjs";
import { centreOf, startSession, xDoubleClick } from "../lib/realWindow.mjs";

/** A project holding one imported video, made through the real commands (the harness shares the data root). */
async function makeProject(world, video) {
  const harness = await startHarness(world.env);
  try {
    const project = await createProject(harness, "Window panels", [video]);
    assert.ok(project.media[0].thumbnailPath && project.media[0].waveformPath, "import made the pictures");
    return project.path;
  } finally {
    await harness.stop();
  }
}

describe("the panels in the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  let world, host, session, driver, projectPath;
  const shots = join(BUILD_DIR, "e2e");

  // The screen is taken after a moment, once the window has drawn what the page just did.
  const shoot = async (name) => {
    await new Promise((r) => setTimeout(r, 400));
    mkdirSync(shots, { recursive: true });
    execFileSync("import", ["-window", "root", join(shots, `panels-${name}.png`)]);
  };
  const box = (selector) =>
    driver.executeScript(
      `const el = document.querySelector(arguments[0]); if (!el) return null;
       const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };`,
      selector,
    );
  const count = (selector) => driver.executeScript(`return document.querySelectorAll(arguments[0]).length`, selector);
  const waitFor = (selector, ms = 20000) => driver.wait(until.elementLocated(By.css(selector)), ms);
  async function drag(from, to) {
    await driver
      .actions({ async: true })
      .move({ origin: Origin.VIEWPORT, x: Math.round(from.x), y: Math.round(from.y) })
      .press()
      .move({ origin: Origin.VIEWPORT, x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2), duration: 120 })
      .move({ origin: Origin.VIEWPORT, x: Math.round(to.x), y: Math.round(to.y), duration: 120 })
      .release()
      .perform();
  }

  before(async () => {
    world = makeWorld();
    const video = makeVideo(join(world.dataRoot, "test-media", "window clip.webm"));
    projectPath = await makeProject(world, video);
    host = captionHost(world.dir, APP);
    host.setModels(true);
    session = await startSession({ ...world.env, KORVANE_FFMPEG_DIR: host.tools }, host.binary);
    ({ driver } = session);
    await driver.manage().setTimeouts({ script: 15000 });
  });

  after(async () => {
    await session?.quit();
    world?.cleanup();
  });

  it("shows the imported video's thumbnail, and its waveform loads through the asset route", async () => {
    await waitFor("#app .browser-shell[data-state=ready]");
    await xDoubleClick(driver, await centreOf(driver, `#app .project-card[data-path="${projectPath.replace(/["\\]/g, "\\$&")}"]`));
    await waitFor("#app .editor-shell[data-state=ready] .media-card");
    const pictures = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const thumb = document.querySelector(".media-card .media-card__thumb img");
      const waveform = new Image();
      const load = (img) => new Promise((resolve) => {
        if (img.complete && img.naturalWidth) return resolve(img.naturalWidth + "x" + img.naturalHeight);
        img.onload = () => resolve(img.naturalWidth + "x" + img.naturalHeight);
        img.onerror = () => resolve("error");
      });
      const src = thumb ? thumb.src.replace(/thumbnail\\.jpg$/, "waveform.png") : "";
      waveform.src = src;
      Promise.all([thumb ? load(thumb) : "no thumbnail", load(waveform)]).then(done);`);
    assert.deepEqual(pictures, ["320x240", "640x120"]);
    assert.equal(await driver.executeScript(`return document.querySelector(".media-card .media-card__name").textContent`), "window clip");
    await shoot("bin");
  });

  it("drags the card onto the video lane", async () => {
    const before = await count(".timeline-clip");
    const card = await box(".media-card");
    const lane = await driver.executeScript(`
      const row = [...document.querySelectorAll(".timeline-tracks [data-track-id]")].find((r) => r.querySelector("[data-track-lane]") && /video/i.test(r.textContent));
      const r = row.querySelector("[data-track-lane]").getBoundingClientRect();
      return { x: r.x, y: r.y, h: r.height };`);
    await drag({ x: card.x + card.w / 2, y: card.y + card.h / 2 }, { x: lane.x + 60, y: lane.y + lane.h / 2 });
    await driver.wait(async () => (await count(".timeline-clip")) > before, 5000);
    assert.equal(await count(".media-drag-ghost"), 0);
  });

  it("changes the clip's opacity in the inspector with one drag", async () => {
    const clip = await box(".timeline-clip");
    await driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: Math.round(clip.x + 10), y: Math.round(clip.y + clip.h / 2) }).click().perform();
    await waitFor('.inspector [data-slider][data-property="opacity"]');
    const slider = await box('.inspector [data-slider][data-property="opacity"]');
    await drag({ x: slider.x + slider.w - 1, y: slider.y + slider.h / 2 }, { x: slider.x + slider.w / 2, y: slider.y + slider.h / 2 });
    const value = await driver.findElement(By.css('.inspector input[type="number"][data-property="opacity"]')).getAttribute("value");
    assert.ok(Math.abs(Number(value) - 0.5) <= 0.02, `opacity ${value}`);
    await shoot("inspector");
  });

  it("falls back where the web view has no EyeDropper", async () => {
    assert.equal(await driver.executeScript("return typeof window.EyeDropper"), "undefined");
    await driver.findElement(By.css('.inspector [data-eyedropper="chromaKeyColor"]')).click();
    const tip = await driver.findElement(By.css('.inspector [data-eyedropper="chromaKeyColor"]')).getAttribute("data-tooltip");
    assert.equal(tip, "Eyedropper is not available in this WebView");
  });

  it("generates captions with the stand-in recogniser", async () => {
    host.script({ stderr: "whisper_print_progress_callback: progress =  50%\n", sleep: 1, words: [[" Hello", 0, 600], [" window.", 600, 1500]] });
    const before = await count(".timeline-clip");
    await driver.findElement(By.css('.rail-button[data-tool="text"]')).click();
    await driver.findElement(By.css("[data-generate-captions]")).click();
    await waitFor("[data-caption-form]");
    await shoot("captions-form");
    await driver.findElement(By.css('.modal [data-action="submit"]')).click();
    await waitFor("[data-caption-percent]");
    await shoot("captions-progress");
    await waitFor(".toast--success", 30000);
    const toasts = await driver.executeScript(`return [...document.querySelectorAll(".toast")].map((t) => t.textContent)`);
    assert.ok(toasts.some((t) => t.includes("1 editable caption clip added")), JSON.stringify(toasts));
    assert.equal(await count(".timeline-clip"), before + 1);
    await shoot("captions-done");
  });
});
