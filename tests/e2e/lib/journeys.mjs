// What the journeys in the real window share (WebKitGTK under Xvfb with openbox, driven through
// WebKitWebDriver): test media, the stand-in recogniser's output, and one journey's world and
// window with the helpers a person's steps are written in. Screenshots of the X screen go to
// $KORVANE_SHOTS (default /tmp/korvane-journeys).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync, chmodSync, rmSync } from "node:fs";
import { join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { makeWorld, pollUntil, ROOT } from "./setup.mjs";
import {
  READY,
  answerFileChooser,
  centreOf,
  clickAt,
  copyApp,
  drag,
  editorState,
  isRunning,
  processesOf,
  screenshot,
  startSession,
  waitFor,
  xClick,
  waitUntil,
} from "./realWindow.mjs";

export const SEC = 1000000;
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
export function recogniserJson() {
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

/**
 * One journey's world and window. `start()` ends the app a journey before left running and gives
 * this one a state of its own (see there); `end()` ends the app and removes the world. The
 * helpers act on the window the journey has now; `driver`, `world`, `media`, `tools` and `app`
 * read the current ones (after `launch()`, read `driver` again).
 */
export function journey() {
  let world, app, tools, media, session, driver;

  /** A screenshot once the window has painted the last change. */
  const shot = async (name) => {
    await driver.sleep(400);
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

  /**
   * Each journey starts from a state of its own, so that one that fails leaves nothing the next
   * one needs: the app before it is ended, and this one gets a new data folder and home with its
   * own media, a copy of the app with a resources folder holding the speech models it looks for
   * (the stand-in recogniser reads none of them), and the app started on them.
   */
  async function start() {
    mkdirSync(SHOTS, { recursive: true });
    await close();
    world?.cleanup();
    world = makeWorld();
    media = makeMedia(join(world.env.HOME, "Videos"));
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
    await waitFor(driver, READY.browser);
  }

  /** A command straight to the host's channel, as the page sends it. */
  const channel = (command, args) =>
    driver.executeAsyncScript(
      `const [command, args, done] = arguments;
       fetch(window.__KORVANE_CHANNEL__ + "ipc/" + encodeURIComponent(command), { method: "POST", body: JSON.stringify(args) })
         .then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ status: 0, body: String(e) }));`,
      command,
      args,
    );

  /**
   * The project a first edit leaves, made through the host's commands for the journeys that start
   * from one: the video split at 2 s, the picture after it, the music below; listed in the
   * project browser, which the window shows.
   */
  async function editedProject() {
    const created = await channel("create_project", {
      request: {
        name: "First Edit",
        saveLocation: join(world.env.USERPROFILE, "Documents", "Korvane Projects"),
        aspectRatio: "16:9",
        width: 1920,
        height: 1080,
        frameRateNum: 30,
        frameRateDen: 1,
        backgroundColor: "#000000",
        startingPreset: "Default",
      },
    });
    assert.equal(created.status, 200, JSON.stringify(created.body));
    const imported = await channel("import_media", { projectPath: created.body.path, paths: [media.video, media.music, media.picture] });
    assert.equal(imported.status, 200, JSON.stringify(imported.body));
    const project = imported.body;
    const track = (kind) => project.tracks.filter((t) => t.kind === kind).sort((a, b) => a.index - b.index)[0].id;
    const mediaId = (name) => project.media.find((m) => m.name === name).id;
    const clip = (id, trackId, mediaName, kind, startUs, durationUs, sourceInUs = 0) => ({
      id, sequenceId: project.activeSequenceId, trackId, mediaId: mediaId(mediaName), name: mediaName, kind,
      startUs, durationUs, sourceInUs, sourceDurationUs: durationUs, enabled: true, linkedClipId: null, properties: {},
    });
    project.clips = [
      clip("clip-walk-1", track("video"), "beach walk", "video", 0, 2 * SEC),
      clip("clip-walk-2", track("video"), "beach walk", "video", 2 * SEC, 2 * SEC, 2 * SEC),
      clip("clip-sunset", track("video"), "sunset", "image", 4 * SEC, 4 * SEC),
      clip("clip-theme", track("audio"), "theme music", "audio", 0, 6 * SEC),
    ];
    const saved = await channel("save_project", { project });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    await driver.executeScript(`return window.korvaneApp.showProjectBrowser()`);
    await waitFor(driver, READY.browser);
    return project;
  }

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

  /** Clicks the ruler at a time; the playhead lands within a pixel of it. */
  async function setPlayhead(timeUs) {
    const ruler = await centreOf(driver, "[data-ruler-viewport]");
    const z = await zoom();
    await clickAt(driver, { x: ruler.left + 126 + timeUs * z, y: ruler.y });
    const landed = (await state()).playheadUs;
    assert.ok(Math.abs(landed - timeUs) <= 1.5 / z, `the playhead went to ${landed}, not ${timeUs}`);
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

  /**
   * Opens a listed project from the keyboard (its card focused, Enter). A WebDriver double click
   * that replaces the page under the pointer leaves WebKit without pointer events afterwards.
   */
  async function openCard(path) {
    const card = await waitFor(driver, `#app .project-card[data-path="${path.replace(/["\\]/g, "\\$&")}"]`);
    await card.sendKeys(Key.ENTER);
    await waitFor(driver, READY.editor);
  }

  /** What the preview shows: its video and picture layers and its text. */
  const previewLayers = () =>
    driver.executeScript(`
      const stage = document.querySelector(".preview-stage");
      if (!stage) return { video: 0, image: 0, text: "" };
      return {
        video: stage.querySelectorAll("video").length,
        image: stage.querySelectorAll("img").length,
        text: stage.textContent,
      };`);

  /**
   * What the preview shows once it shows what `ok` wants, with the playhead put at `timeUs` first:
   * where a pause lands depends on how fast a busy machine handles the key, so the layers are
   * checked at a time chosen here.
   */
  async function previewAt(timeUs, ok, what) {
    await setPlayhead(timeUs);
    return pollUntil(previewLayers, ok, { what });
  }

  /** Plays from the playhead for `ms` (Space), checks the playhead followed the clock, pauses. */
  async function playFor(ms, shotName) {
    const from = (await state()).playheadUs;
    const space = body();
    // Play cannot start before the key is sent, nor after its sending returned; the playhead is
    // read between the two reads of the clock around the read. So at most `longest` and at least
    // `shortest` of play went by, whatever a busy machine does to the key or the read.
    const beforeKey = Date.now();
    await space.sendKeys(Key.SPACE);
    const afterKey = Date.now();
    await driver.sleep(ms / 2);
    if (shotName) await shot(shotName);
    await driver.sleep(ms / 2);
    const beforeRead = Date.now();
    // The playhead moves at the page's frames, which come seconds apart on a starved machine:
    // read it at a frame, not between two.
    const atFrame = await driver.executeAsyncScript(
      `const done = arguments[0]; requestAnimationFrame(() => done(window.korvaneApp.currentView.store.getState().playheadUs));`,
    );
    const afterRead = Date.now();
    const moved = atFrame - from;
    const longest = (afterRead - beforeKey) * 1000;
    const shortest = (beforeRead - afterKey) * 1000;
    await body().sendKeys(Key.SPACE);
    assert.ok(
      moved > 0.6 * shortest && moved < longest + 0.3 * SEC,
      `the playhead moved ${moved} µs in at least ${shortest} µs and at most ${longest} µs`,
    );
  }

  const toast = (title, timeout = 30000) =>
    waitUntil(driver, `return [...document.querySelectorAll(".toast__title")].some((t) => t.textContent === arguments[0])`, [title], {
      timeout,
      what: `toast "${title}"`,
    });

  async function end() {
    await close();
    world?.cleanup();
  }

  return {
    get world() {
      return world;
    },
    get app() {
      return app;
    },
    get tools() {
      return tools;
    },
    get media() {
      return media;
    },
    get driver() {
      return driver;
    },
    end,
    shot,
    launch,
    close,
    start,
    channel,
    editedProject,
    state,
    body,
    click,
    count,
    noModal,
    trackId,
    laneOf,
    zoom,
    laneAt,
    setPlayhead,
    importThroughChooser,
    openTool,
    createProject,
    backToProjects,
    openCard,
    previewLayers,
    previewAt,
    playFor,
    toast,
  };
}

/** A track's clips in time order. */
export const clipsOn = (project, id) => project.clips.filter((c) => c.trackId === id).sort((a, b) => a.startUs - b.startUs);
