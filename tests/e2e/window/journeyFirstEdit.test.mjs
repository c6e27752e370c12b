// A user journey in the real window (WebKitGTK under Xvfb with openbox, driven through
// WebKitWebDriver): a first edit with real media through the file chooser: import, arrange, edit,
// play, save and reopen. Each journey is a file of its own with a world of its own, so one that
// fails, or runs long on a busy machine, leaves the others as they are.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { journey, SEC, clipsOn } from "../lib/journeys.mjs";
import { centreOf, clickAt, drag, waitFor, waitUntil } from "../lib/realWindow.mjs";

describe("user journeys in the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  const j = journey();
  after(() => j.end());

  // ---- 1. first edit ------------------------------------------------------------------------

  it("1. first edit: import through the file chooser, arrange, edit, play, save and reopen", async () => {
    await j.start();
    const { driver, media, shot, state, body, click, trackId, zoom, laneAt, setPlayhead, importThroughChooser, openTool, createProject, backToProjects, openCard, previewAt, playFor } = j;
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
});
