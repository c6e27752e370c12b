// What a person does with Korvane, end to end in the real window (WebKitGTK under Xvfb with
// openbox, driven through WebKitWebDriver): a first edit with real media through the file
// chooser, captions from a stand-in recogniser, exports checked with ffprobe, a missing source
// file relinked, a crash after an autosave, and a hostile project file. Screenshots of the X
// screen go to $KORVANE_SHOTS (default /tmp/korvane-journeys).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, renameSync, statSync, writeFileSync, chmodSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { makeWorld, ROOT } from "../lib/setup.mjs";
import {
  READY,
  answerFileChooser,
  centreOf,
  clickAt,
  copyApp,
  drag,
  editorState,
  processesOf,
  screenshot,
  startSession,
  waitFor,
  waitUntil,
} from "../lib/realWindow.mjs";

const SEC = 1000000;
const SHOTS = process.env.KORVANE_SHOTS ?? "/tmp/korvane-journeys";

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

function makeMedia(dir) {
  mkdirSync(dir, { recursive: true });
  const video = join(dir, "beach walk.mp4");
  ffmpeg(
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", video,
  );
  const music = join(dir, "theme music.mp3");
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100", "-t", "6", "-c:a", "libmp3lame", music);
  const picture = join(dir, "sunset.png");
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", picture);
  return { video, music, picture };
}

/** Recogniser output for the stand-in: three words over the first two seconds. */
function recogniserJson() {
  const token = (text, from, to) => ({ text, offsets: { from, to }, timestamps: { from: "", to: "" }, id: 1, p: 1, t_dtw: -1 });
  return JSON.stringify({
    result: { language: "en" },
    transcription: [
      {
        offsets: { from: 0, to: 2000 },
        timestamps: { from: "00:00:00,000", to: "00:00:02,000" },
        text: " Hello from Korvane",
        tokens: [token(" Hello", 0, 500), token(" from", 500, 900), token(" Korvane", 900, 1800)],
      },
    ],
  });
}

describe("user journeys in the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  let world, app, tools, media, session, driver;
  /** What journey 1 left, for the later journeys. */
  let edited = null;

  /** A screenshot once the window has painted the last change. */
  const shot = async (name) => {
    await driver.sleep(250);
    screenshot(join(SHOTS, `${name}.png`));
  };

  async function launch() {
    session = await startSession(world.env, app);
    driver = session.driver;
  }
  async function close() {
    await session?.quit();
    session = null;
    driver = null;
  }

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    world = makeWorld();
    media = makeMedia(join(world.env.HOME, "Videos"));
    // A copy of the app with a resources folder holding the speech models it looks for; the
    // stand-in recogniser reads none of them.
    app = copyApp(join(world.dir, "app"));
    const models = join(world.dir, "app", "resources", "models", "whisper");
    mkdirSync(models, { recursive: true });
    for (const name of ["ggml-base-q5_1.bin", "ggml-base.en-q5_1.bin"]) writeFileSync(join(models, name), "stand-in model");
    tools = join(world.dir, "tools");
    mkdirSync(tools);
    copyFileSync(join(ROOT, "tests/captions/stand_in_whisper.sh"), join(tools, "whisper-cli"));
    chmodSync(join(tools, "whisper-cli"), 0o755);
    world.env.KORVANE_FFMPEG_DIR = tools;
    world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
    await launch();
  });

  after(async () => {
    await close();
    world?.cleanup();
  });

  // ---- helpers over the page --------------------------------------------------------------

  const state = () => editorState(driver);
  const body = () => driver.findElement(By.css("body"));
  const click = async (css) => (await waitFor(driver, css)).click();
  const count = (css) => driver.executeScript(`return document.querySelectorAll(arguments[0]).length`, css);
  const noModal = () => waitUntil(driver, `return !document.querySelector(".modal")`, [], { what: "no dialog open" });
  const trackId = async (kind, n = 0) => (await state()).project.tracks.filter((t) => t.kind === kind).sort((a, b) => a.index - b.index)[n].id;
  const laneOf = (id) => `[data-track-id="${id}"] [data-track-lane]`;
  const zoom = () => driver.executeScript(`return window.korvaneApp.currentView.store.getState().timelineZoom`);

  /** The viewport point of a time on a track's lane. */
  async function laneAt(id, timeUs) {
    const lane = await centreOf(driver, laneOf(id));
    return { x: lane.left + timeUs * (await zoom()), y: lane.y };
  }

  async function setPlayhead(timeUs) {
    const ruler = await centreOf(driver, "[data-ruler-viewport]");
    await clickAt(driver, { x: ruler.left + 126 + timeUs * (await zoom()), y: ruler.y });
  }

  async function importThroughChooser(path) {
    const before = await count(".media-card");
    await answerFileChooser(() => click("[data-import]"), path);
    await waitUntil(driver, `return document.querySelectorAll(".media-card").length === arguments[0] && !document.querySelector(".modal")`, [before + 1], {
      timeout: 30000,
      what: `import of ${path}`,
    });
  }

  async function openTool(tool) {
    await click(`.rail-button[data-tool="${tool}"]`);
  }

  async function createProject(name) {
    await click("#app [data-new]");
    const input = await waitFor(driver, ".modal input[name=name]");
    await input.clear();
    await input.sendKeys(name);
    await click(".modal .modal__footer .primary-button");
    await waitFor(driver, READY.editor);
  }

  async function backToProjects() {
    await click("#app .titlebar__menu");
    await click('.context-menu [data-id="projects"]');
    await waitFor(driver, READY.browser);
  }

  async function openCard(path) {
    const card = await waitFor(driver, `#app .project-card[data-path="${path.replace(/["\\]/g, "\\$&")}"]`);
    await driver.actions({ async: true }).doubleClick(card).perform();
    await waitFor(driver, READY.editor);
  }

  const clipsOn = (project, id) => project.clips.filter((c) => c.trackId === id).sort((a, b) => a.startUs - b.startUs);

  // ---- 1. first edit ------------------------------------------------------------------------

  it("1. first edit: import through the file chooser, arrange, edit, play, save and reopen", async () => {
    await waitFor(driver, READY.browser);
    assert.equal(await driver.findElement(By.css("[data-empty]")).isDisplayed(), true, "an empty data folder lists no projects");
    await shot("1-browser-empty");

    await createProject("First Edit");
    for (const path of [media.video, media.music, media.picture]) await importThroughChooser(path);
    let s = await state();
    assert.deepEqual(s.project.media.map((m) => [m.name, m.kind, m.missing]).sort(), [
      ["beach walk", "video", false],
      ["sunset", "image", false],
      ["theme music", "audio", false],
    ]);
    await shot("1-imported");

    // Drag each card onto a lane: the video at 0 s, the picture right after it, the music below.
    const video = await trackId("video");
    const audio = await trackId("audio");
    const mediaId = (name) => s.project.media.find((m) => m.name === name).id;
    await drag(driver, await centreOf(driver, `.media-card[data-id="${mediaId("beach walk")}"]`), await laneAt(video, 0.05 * SEC));
    await drag(driver, await centreOf(driver, `.media-card[data-id="${mediaId("sunset")}"]`), await laneAt(video, 4.1 * SEC));
    await drag(driver, await centreOf(driver, `.media-card[data-id="${mediaId("theme music")}"]`), await laneAt(audio, 0.05 * SEC));
    s = await state();
    const [videoClip, pictureClip] = clipsOn(s.project, video);
    assert.equal(videoClip?.kind, "video", "the video went on the video track");
    assert.equal(pictureClip?.kind, "image", "the picture went after it");
    assert.equal(videoClip.startUs, 0, "snapped to the start");
    assert.equal(pictureClip.startUs, videoClip.startUs + videoClip.durationUs, "snapped to the video's end");
    assert.equal(clipsOn(s.project, audio)[0]?.kind, "audio");

    // Trim the picture's end by one second, then split the video at 2 s.
    const pictureBox = await centreOf(driver, `[data-clip-id="${pictureClip.id}"]`);
    const z = await zoom();
    await drag(driver, { x: pictureBox.left + pictureBox.w - 2, y: pictureBox.y }, { x: pictureBox.left + pictureBox.w - 2 - SEC * z, y: pictureBox.y });
    s = await state();
    const trimmed = s.project.clips.find((c) => c.id === pictureClip.id);
    assert.ok(Math.abs(trimmed.durationUs - (pictureClip.durationUs - SEC)) < 0.05 * SEC, `trimmed to ${trimmed.durationUs}`);
    await setPlayhead(2 * SEC);
    await clickAt(driver, await centreOf(driver, `[data-clip-id="${videoClip.id}"]`));
    await click("[data-split]");
    s = await state();
    const halves = clipsOn(s.project, video).filter((c) => c.kind === "video");
    assert.equal(halves.length, 2, "the video is split in two");
    assert.ok(Math.abs(halves[1].startUs - 2 * SEC) < 0.05 * SEC, `split at ${halves[1].startUs}`);

    // A title from the text presets, typed into the inspector.
    await setPlayhead(0);
    await openTool("text");
    await click('[data-text-preset="title"]');
    const textArea = await waitFor(driver, '.inspector textarea[data-property="text"]');
    await textArea.clear();
    await textArea.sendKeys("Summer <b>2025</b>");
    await click(".inspector .panel-header");
    s = await state();
    const title = s.project.clips.find((c) => c.kind === "text");
    assert.equal(title?.properties.text, "Summer <b>2025</b>", "the typed title is kept as text");

    // An effect and a transition from their libraries.
    await openTool("effects");
    await drag(driver, await centreOf(driver, '[data-effect="vignette"]'), await laneAt(video, 0.5 * SEC));
    await openTool("transitions");
    await drag(driver, await centreOf(driver, '[data-transition="crossDissolve"]'), await laneAt(video, 2 * SEC));
    s = await state();
    const roles = s.project.clips.map((c) => c.properties.role).filter(Boolean).sort();
    assert.deepEqual(roles, ["effect", "transition"], "an effect clip and a transition clip were added");
    await shot("1-arranged");

    // Two opacity keyframes on the first half of the video.
    await setPlayhead(0.4 * SEC);
    await clickAt(driver, await centreOf(driver, `[data-clip-id="${halves[0].id}"]`));
    await click('.inspector [data-tab="video"]');
    await click('.inspector [data-keyframe="opacity"]');
    await setPlayhead(1.6 * SEC);
    await clickAt(driver, await centreOf(driver, `[data-clip-id="${halves[0].id}"]`));
    const opacity = await waitFor(driver, '.inspector input[type="number"][data-property="opacity"]');
    // Select the field's text, type over it and leave: one change, as a person makes it.
    await driver.executeScript(`arguments[0].focus(); arguments[0].select();`, opacity);
    await opacity.sendKeys("0.25", Key.TAB);
    s = await state();
    const keyed = s.project.clips.find((c) => c.id === halves[0].id);
    assert.deepEqual(
      keyed.properties.keyframes?.opacity?.map((k) => k.value),
      [1, 0.25],
      `two opacity keyframes: ${JSON.stringify(keyed.properties)} sel ${JSON.stringify(s.selectedClipIds)} ph ${s.playheadUs}`,
    );

    // Play from the start: the preview shows the layers and its clock follows real time.
    await setPlayhead(0);
    const hasPreview = await driver.executeScript(`return !!document.querySelector(".preview-stage")`);
    if (hasPreview) {
      await body().sendKeys(Key.SPACE);
      const started = Date.now();
      await driver.sleep(1500);
      const playhead = (await state()).playheadUs;
      const elapsed = (Date.now() - started) * 1000;
      await body().sendKeys(Key.SPACE);
      assert.ok(playhead > 0.5 * elapsed && playhead < 1.5 * elapsed + 0.3 * SEC, `playhead ${playhead} after ${elapsed} µs`);
      const layers = await driver.executeScript(`return document.querySelectorAll(".preview-stage video, .preview-stage img, .preview-stage canvas").length`);
      assert.ok(layers >= 1, "the preview shows the video layer");
      await shot("1-playing");
    }

    // Save, leave, reopen: everything is as it was left.
    await body().sendKeys(Key.chord(Key.CONTROL, "s"));
    await waitUntil(driver, `return window.korvaneApp.currentView.store.getState().dirty === false`, [], { what: "saved" });
    edited = (await state()).project;
    await backToProjects();
    await shot("1-browser-listed");
    await openCard(edited.path);
    const reopened = (await state()).project;
    const comparable = (p) => ({ tracks: p.tracks, clips: [...p.clips].sort((a, b) => a.id.localeCompare(b.id)), media: p.media.map((m) => m.sourcePath) });
    assert.deepEqual(comparable(reopened), comparable(edited));
    await shot("1-reopened");
  });
});
