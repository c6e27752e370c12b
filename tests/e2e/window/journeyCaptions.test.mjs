// A user journey in the real window (WebKitGTK under Xvfb with openbox, driven through
// WebKitWebDriver): captions from a stand-in recogniser, then a run cancelled. Each journey is a
// file of its own with a world of its own, so one that fails, or runs long on a busy machine,
// leaves the others as they are.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import { pollUntil } from "../lib/setup.mjs";
import { journey, SEC, recogniserJson } from "../lib/journeys.mjs";
import { isRunning, waitFor, waitUntil } from "../lib/realWindow.mjs";

describe("user journeys in the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  const j = journey();
  after(() => j.end());

  // ---- 2. captions --------------------------------------------------------------------------

  it("2. captions: progress, inserted caption clips shown in the preview, a second run cancelled", async () => {
    await j.start();
    const { driver, tools, shot, editedProject, state, click, noModal, setPlayhead, openTool, openCard, toast } = j;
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
});
