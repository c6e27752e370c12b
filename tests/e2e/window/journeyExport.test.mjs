// A user journey in the real window (WebKitGTK under Xvfb with openbox, driven through
// WebKitWebDriver): exports as MP4 and WAV checked with ffprobe. Each journey is a file of its own
// with a world of its own, so one that fails, or runs long on a busy machine, leaves the others as
// they are.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { journey, SEC } from "../lib/journeys.mjs";
import { answerFileChooser, waitFor, waitUntil } from "../lib/realWindow.mjs";

describe("user journeys in the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  const j = journey();
  after(() => j.end());

  // ---- 3. export ----------------------------------------------------------------------------

  it("3. export as MP4 and as WAV: streams, size and duration by ffprobe, and a full decode", async () => {
    await j.start();
    const { driver, world, shot, editedProject, click, noModal, openCard, toast } = j;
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
});
