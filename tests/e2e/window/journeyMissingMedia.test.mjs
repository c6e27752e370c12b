// A user journey in the real window (WebKitGTK under Xvfb with openbox, driven through
// WebKitWebDriver): a missing source file marked and relinked. Each journey is a file of its own
// with a world of its own, so one that fails, or runs long on a busy machine, leaves the others as
// they are.
import assert from "node:assert/strict";
import { mkdirSync, renameSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { By, Key } from "selenium-webdriver";
import { journey, SEC } from "../lib/journeys.mjs";
import { answerFileChooser, centreOf, waitFor, xClick } from "../lib/realWindow.mjs";

describe("user journeys in the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  const j = journey();
  after(() => j.end());

  // ---- 4. missing media ---------------------------------------------------------------------

  it("4. missing media: marked in the bin and on the card, relinked, played", async () => {
    await j.start();
    const { driver, world, media, shot, editedProject, state, body, click, count, setPlayhead, backToProjects, openCard, previewAt, playFor, toast } = j;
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
});
