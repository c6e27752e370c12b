// What a person does with Korvane, end to end in the real window (WebKitGTK under Xvfb with
// openbox, driven through WebKitWebDriver): a first edit with real media through the file
// chooser, captions from a stand-in recogniser, exports checked with ffprobe, a missing source
// file relinked, a crash after an autosave, and a hostile project file. Screenshots of the X
// screen go to $KORVANE_SHOTS (default /tmp/korvane-journeys).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync, chmodSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { makeWorld, pollUntil, ROOT } from "../lib/setup.mjs";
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
  async function startJourney() {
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

  before(() => mkdirSync(SHOTS, { recursive: true }));

  after(async () => {
    await close();
    world?.cleanup();
  });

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

  const clipsOn = (project, id) => project.clips.filter((c) => c.trackId === id).sort((a, b) => a.startUs - b.startUs);

  // ---- 1. first edit ------------------------------------------------------------------------

  it("1. first edit: import through the file chooser, arrange, edit, play, save and reopen", async () => {
    await startJourney();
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
    await playFor(1500, "1-playing");
    await previewAt(SEC, (l) => l.video >= 1 && l.text.includes("Summer <b>2025</b>"), "the video layer and the title as typed");

    // Save, leave, reopen: everything is as it was left.
    await body().sendKeys(Key.chord(Key.CONTROL, "s"));
    await waitUntil(driver, `return window.korvaneApp.currentView.store.getState().dirty === false`, [], { what: "saved" });
    const edited = (await state()).project;
    await backToProjects();
    await shot("1-browser-listed");
    await openCard(edited.path);
    const reopened = (await state()).project;
    const comparable = (p) => ({ tracks: p.tracks, clips: [...p.clips].sort((a, b) => a.id.localeCompare(b.id)), media: p.media.map((m) => m.sourcePath) });
    assert.deepEqual(comparable(reopened), comparable(edited));
    await driver.sleep(1500);
    await shot("1-reopened");
  });
  // ---- 2. captions --------------------------------------------------------------------------

  it("2. captions: progress, inserted caption clips shown in the preview, a second run cancelled", async () => {
    await startJourney();
    await openCard((await editedProject()).path);
    writeFileSync(join(tools, "output.json"), recogniserJson());
    writeFileSync(join(tools, "stderr.txt"), "whisper_print_progress_callback: progress =  50%\n");
    writeFileSync(join(tools, "sleep"), "2");
    const before = (await state()).project.clips.filter((c) => c.kind === "caption").length;
    assert.equal(before, 0);

    await openTool("text");
    await click("[data-generate-captions]");
    await waitFor(driver, ".modal [data-caption-form]");
    await click(".modal .modal__footer .primary-button");
    await waitUntil(driver, `const p = document.querySelector("[data-caption-percent]"); return p && p.textContent !== "0%" && p.textContent`, [], {
      what: "caption progress",
    });
    await shot("2-caption-progress");
    await toast("Captions generated");
    const captions = (await state()).project.clips.filter((c) => c.kind === "caption");
    assert.deepEqual(captions.map((c) => [c.startUs, c.properties.text]), [[0, "Hello from Korvane"]]);
    await setPlayhead(1 * SEC);
    await waitUntil(driver, `return document.querySelector(".preview-stage").textContent.includes("Hello from Korvane")`, [], {
      what: "the caption in the preview",
    });
    await shot("2-caption-shown");

    // A second run that is cancelled: the recogniser is stopped and nothing is inserted.
    rmSync(join(tools, "output.json"));
    writeFileSync(join(tools, "sleep"), "60");
    rmSync(join(tools, "pid"), { force: true });
    await click("[data-generate-captions]");
    await waitFor(driver, ".modal [data-caption-form]");
    await click(".modal .modal__footer .primary-button");
    const pidFile = join(tools, "pid");
    // The stand-in writes its process id when it starts.
    const pid = await pollUntil(() => (existsSync(pidFile) ? Number(readFileSync(pidFile, "utf8")) : 0), (n) => n > 0, {
      what: "the recogniser to start",
    });
    const cancel = await driver.findElement(By.xpath(`//*[contains(@class,"modal")]//button[normalize-space()="Cancel"]`));
    await cancel.click();
    await toast("Caption generation canceled");
    await noModal();
    await pollUntil(() => isRunning(pid), (running) => !running, { what: "the recogniser process to end" });
    assert.equal((await state()).project.clips.filter((c) => c.kind === "caption").length, 1);
  });

  // ---- 3. export ----------------------------------------------------------------------------

  it("3. export as MP4 and as WAV: streams, size and duration by ffprobe, and a full decode", async () => {
    await startJourney();
    await openCard((await editedProject()).path);
    const outDir = join(world.env.HOME, "Exports");
    mkdirSync(outDir, { recursive: true });
    const cases = [
      { format: "mp4", file: join(outDir, "first edit.mp4"), streams: ["video:h264", "audio:aac"], durationUs: 2 * SEC },
      { format: "wav", file: join(outDir, "first edit.wav"), streams: ["audio:pcm_s16le"], durationUs: 6 * SEC },
    ];
    for (const c of cases) {
      await click("[data-command=export]");
      await waitFor(driver, ".modal [data-export-form]");
      await driver.executeScript(
        `const select = document.querySelector('.modal select[name=format]'); select.value = arguments[0]; select.dispatchEvent(new Event("change", { bubbles: true }));`,
        c.format,
      );
      await answerFileChooser(() => click(".modal [data-browse]"), c.file);
      // The field takes the path once the host answered the page's dialog request.
      await waitUntil(driver, `return document.querySelector(".modal input[name=outputPath]").value === arguments[0]`, [c.file], {
        what: `the output path ${c.file}`,
      });
      if (c.format === "mp4") await shot("3-export-dialog");
      await click(".modal .modal__footer .primary-button");
      await toast("Export complete", 60000);
      await noModal();

      const probe = JSON.parse(
        execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=codec_type,codec_name:format=duration,size", "-of", "json", c.file], { encoding: "utf8" }),
      );
      assert.deepEqual(probe.streams.map((st) => `${st.codec_type}:${st.codec_name}`), c.streams, c.format);
      assert.ok(Number(probe.format.size) > 1000, `${c.format} size ${probe.format.size}`);
      assert.ok(Math.abs(Number(probe.format.duration) * SEC - c.durationUs) < 0.15 * SEC, `${c.format} duration ${probe.format.duration}`);
      const decode = execFileSync("ffmpeg", ["-v", "error", "-xerror", "-i", c.file, "-f", "null", "-"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
      assert.equal(decode, "");
    }
  });

  // ---- 4. missing media ---------------------------------------------------------------------

  it("4. missing media: marked in the bin and on the card, relinked, played", async () => {
    await startJourney();
    const edited = await editedProject();
    const moved = join(world.env.HOME, "Pictures", "sunset moved.png");
    mkdirSync(join(world.env.HOME, "Pictures"), { recursive: true });
    renameSync(media.picture, moved);
    // The browser lists again when it is shown: leave it through a project and come back.
    await openCard(edited.path);
    await backToProjects();
    const chip = await waitFor(driver, `#app .project-card[data-path="${edited.path}"] .warning-chip`);
    assert.equal((await chip.getText()).trim(), "Missing media");
    await shot("4-browser-missing");

    await openCard(edited.path);
    const item = (await state()).project.media.find((m) => m.name === "sunset");
    assert.equal(item.missing, true);
    await waitFor(driver, `.media-card[data-id="${item.id}"]`);
    assert.equal((await driver.findElement(By.css(`.media-card[data-id="${item.id}"] .warning-chip`)).getText()).trim(), "Missing");
    await shot("4-bin-missing");

    await xClick(driver, await centreOf(driver, `.media-card[data-id="${item.id}"]`), 3);
    await answerFileChooser(() => click('.context-menu [data-id="relink"]'), moved);
    await toast("Media relinked");
    const relinked = (await state()).project.media.find((m) => m.id === item.id);
    assert.equal(relinked.missing, false);
    assert.equal(relinked.sourcePath, moved);
    assert.equal(await count(`.media-card[data-id="${item.id}"] .warning-chip`), 0);

    const picture = (await state()).project.clips.find((c) => c.mediaId === item.id);
    await setPlayhead(picture.startUs + 0.1 * SEC);
    await playFor(1000, "4-playing-relinked");
    await previewAt(picture.startUs + 0.5 * SEC, (l) => l.image >= 1, "the relinked picture");
    await body().sendKeys(Key.chord(Key.CONTROL, "s"));
    await toast("Project saved");
  });

  // ---- 5. crash -----------------------------------------------------------------------------

  it("5. crash: an autosaved edit survives SIGKILL, and its backups are there", async () => {
    await startJourney();
    const edited = await editedProject();
    await click("#app [data-settings]");
    const interval = await waitFor(driver, ".modal input[name=autosaveIntervalSeconds]");
    await driver.executeScript(`arguments[0].focus(); arguments[0].select();`, interval);
    await interval.sendKeys("10");
    await click(".modal .modal__footer .primary-button");
    await noModal();
    // The dialog closes before the host has stored the settings; an editor opened before then
    // would start its autosave with the old interval.
    await toast("Settings saved");

    await openCard(edited.path);
    const projectId = (await state()).project.metadata.id;
    await setPlayhead(3 * SEC);
    await body().sendKeys("m");
    const markers = (await state()).project.markers;
    assert.equal(markers.length, 1, "a marker was added");
    // The autosave runs within its 10 s interval and clears the changed mark.
    await waitUntil(driver, `return window.korvaneApp.currentView.store.getState().dirty === false`, [], { timeout: 25000, what: "the autosave" });

    const pids = processesOf(app);
    assert.equal(pids.length, 1, "one app process");
    process.kill(pids[0], "SIGKILL");
    await close();
    await pollUntil(() => isRunning(pids[0]), (running) => !running, { what: "the killed app to end" });

    await launch();
    await waitFor(driver, READY.browser);
    await openCard(edited.path);
    assert.deepEqual((await state()).project.markers, markers, "the autosaved marker is back");
    await shot("5-after-restart");

    const backups = join(world.dataRoot, "autosaves", projectId);
    const files = readdirSync(backups).filter((f) => f.endsWith(".korvane")).sort();
    assert.ok(files.length >= 2, `backups: ${files}`);
    const newest = join(backups, files[files.length - 1]);
    assert.equal(execFileSync("sqlite3", [newest, "select count(*) from markers"], { encoding: "utf8" }).trim(), "1", "the newest backup holds the marker");
  });

  // ---- 6. hostile project -------------------------------------------------------------------

  it("6. hostile project: markup, odd colours and out-of-range numbers show literally and the editor keeps working", async () => {
    await startJourney();
    const markup = `<img src=x onerror="window.__pwned=1">`;
    const created = await channel("create_project", {
      request: {
        name: `${markup}Hostile`,
        saveLocation: join(world.env.USERPROFILE, "Documents", "Korvane Projects"),
        aspectRatio: "16:9",
        width: 1920,
        height: 1080,
        frameRateNum: 30,
        frameRateDen: 1,
        backgroundColor: "red; position:fixed; inset:0",
        startingPreset: "Default",
      },
    });
    assert.equal(created.status, 200, JSON.stringify(created.body));
    const project = created.body;
    const video = project.tracks.find((t) => t.kind === "video");
    project.tracks = project.tracks.map((t) => ({ ...t, name: `<b>${t.name}</b>` }));
    const base = { sequenceId: project.activeSequenceId, sourceInUs: 0, enabled: true, linkedClipId: null };
    project.media = [
      {
        id: "media-hostile", name: `<script>window.__pwned=2</script>clip`, sourcePath: join(world.env.HOME, `gone <i>x</i>.mp4`),
        kind: "video", durationUs: 4 * SEC, width: 320, height: 240, frameRate: "25/1", codec: "h264", audioChannels: 2,
        thumbnailPath: `x") ; background:url(x`, waveformPath: null, missing: true, createdAt: "2025-01-01T00:00:00Z",
      },
    ];
    project.clips = [
      {
        ...base, id: "clip-text", trackId: video.id, mediaId: null, name: markup, kind: "text", startUs: 0, durationUs: 3 * SEC, sourceDurationUs: 3 * SEC,
        properties: {
          text: `${markup}<b>bold</b>`, color: "red; position:fixed; inset:0", backgroundColor: "url(x)",
          fontFamily: `x"; background: url(x)`, blendMode: "url(x)", opacity: 1e308, x: -1e308, scale: 1e308, rotation: 1e308,
          keyframes: { opacity: [{ timeUs: 0, value: 1e308, easing: "linear" }, { timeUs: 1000000, value: 0.5, easing: "url(x)" }] },
        },
      },
      {
        ...base, id: "clip-video", trackId: video.id, mediaId: "media-hostile", name: `<svg onload="window.__pwned=3">`, kind: "video",
        startUs: 3 * SEC, durationUs: 2 * SEC, sourceDurationUs: 2 * SEC,
        properties: { speed: 123456789, volume: 123456789, rotation: 123456789, mask: { type: "url(x)", points: [123456789] } },
      },
    ];
    project.markers = [
      { id: "marker-1", sequenceId: project.activeSequenceId, timeUs: 1 * SEC, name: markup, color: "red; position:fixed; inset:0" },
      { id: "marker-2", sequenceId: project.activeSequenceId, timeUs: 2 * SEC, name: "url", color: "url(x)" },
    ];
    const saved = await channel("save_project", { project });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
    // Numbers out of double range cannot be sent as JSON: put them into the stored file itself.
    // (The host reads such a clip's properties as an empty object, as for any text it cannot parse.)
    execFileSync("sqlite3", [project.path, "update clips set properties_json = replace(properties_json, '123456789', '1e999') where id = 'clip-video'"]);

    await answerFileChooser(() => click("#app [data-open]"), project.path);
    await waitFor(driver, READY.editor);
    await shot("6-hostile-open");

    const page = await driver.executeScript(`
      const fixed = [...document.querySelectorAll("body *")].filter((el) => getComputedStyle(el).position === "fixed" && el.getBoundingClientRect().width >= window.innerWidth);
      return {
        pwned: window.__pwned ?? null,
        title: document.querySelector(".titlebar").textContent,
        clipLabel: document.querySelector('[data-clip-id="clip-text"]').textContent,
        bin: document.querySelector(".media-grid").textContent,
        injected: document.querySelectorAll("#app img[src='x'], #app script, #app svg[onload]").length,
        fullScreenFixed: fixed.map((el) => el.className),
        topLeft: document.elementFromPoint(5, 5).closest(".titlebar") !== null,
      };`);
    assert.equal(page.pwned, null, "no script from the project ran");
    assert.equal(page.injected, 0, "no element came from project texts");
    assert.ok(page.title.includes(markup), `the title bar shows the name literally: ${page.title}`);
    assert.ok(page.clipLabel.includes(markup), `the clip shows its name literally: ${page.clipLabel}`);
    assert.ok(page.bin.includes("<script>"), `the bin shows the media name literally: ${page.bin}`);
    assert.deepEqual(page.fullScreenFixed, [], "no project colour laid an element over the window");
    assert.equal(page.topLeft, true, "the title bar is still on top");

    // It keeps working: select and inspect the text, play, edit, undo and save.
    await clickAt(driver, await centreOf(driver, '[data-clip-id="clip-text"]'));
    const text = await waitFor(driver, '.inspector textarea[data-property="text"]');
    assert.equal(await driver.executeScript("return arguments[0].value", text), `${markup}<b>bold</b>`);
    await setPlayhead(0);
    await playFor(1000, "6-hostile-playing");
    await previewAt(0.5 * SEC, (l) => l.text.includes(`${markup}<b>bold</b>`), "the text shown literally");
    await body().sendKeys("m");
    assert.equal((await state()).project.markers.length, 3);
    await body().sendKeys(Key.chord(Key.CONTROL, "z"));
    assert.equal((await state()).project.markers.length, 2);
    await body().sendKeys(Key.chord(Key.CONTROL, "s"));
    await toast("Project saved");
    assert.equal(await driver.executeScript(`return window.__pwned ?? null`), null);
  });
});
