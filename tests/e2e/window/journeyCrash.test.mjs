// A user journey in the real window (WebKitGTK under Xvfb with openbox, driven through
// WebKitWebDriver): a crash after an autosave. Each journey is a file of its own with a world of
// its own, so one that fails, or runs long on a busy machine, leaves the others as they are.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { pollUntil } from "../lib/setup.mjs";
import { journey, SEC } from "../lib/journeys.mjs";
import { READY, isRunning, processesOf, waitFor, waitUntil } from "../lib/realWindow.mjs";

describe("user journeys in the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  const j = journey();
  after(() => j.end());

  // ---- 5. crash -----------------------------------------------------------------------------

  it("5. crash: an autosaved edit survives SIGKILL, and its backups are there", async () => {
    await j.start();
    const { world, app, shot, launch, close, editedProject, state, body, click, noModal, setPlayhead, openCard, toast } = j;
    let { driver } = j;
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
    driver = j.driver;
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
});
