// A user journey in the real window (WebKitGTK under Xvfb with openbox, driven through
// WebKitWebDriver): a hostile project file. Each journey is a file of its own with a world of its
// own, so one that fails, or runs long on a busy machine, leaves the others as they are.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { Key } from "selenium-webdriver";
import { journey, SEC } from "../lib/journeys.mjs";
import { READY, answerFileChooser, centreOf, clickAt, waitFor } from "../lib/realWindow.mjs";

describe("user journeys in the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  const j = journey();
  after(() => j.end());

  // ---- 6. hostile project -------------------------------------------------------------------

  it("6. hostile project: markup, odd colours and out-of-range numbers show literally and the editor keeps working", async () => {
    await j.start();
    const { driver, world, shot, channel, state, body, click, setPlayhead, previewAt, playFor, toast } = j;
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
