// Paused seeks in the real window (WebKitGTK under Xvfb) on files encoded as cameras, phones and
// encoders write them, read on a picture of the X screen and in each element. A file of its own:
// the encodes, their exports and the rounds take minutes on a busy machine.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { makeWorld, skipUnless, startHarness } from "../lib/setup.mjs";
import {
  ELEMENT_FRAMES_SCRIPT, ENCODED_KINDS, MOUNT_SCRIPT, SEC, clip, exportedFrames, frameOf, makeEncodedMedia, mediaItem, pausedSeekRound, pixelAt,
  probePoint, project, track,
} from "../lib/previewScenes.mjs";
import { startSession } from "../lib/realWindow.mjs";

describe("paused seeks in the real window", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  let world, session, driver, windowRect;

  before(async () => {
    world = makeWorld();
    session = await startSession(world.env);
    ({ driver } = session);
    await driver.manage().setTimeouts({ script: 20000 });
    await driver.wait(async () => driver.executeScript("return !!window.korvanePreviewTest"), 20000);
    windowRect = await driver.manage().window().getRect();
  });

  after(async () => {
    await session?.quit();
    world?.cleanup();
  });

  const mount = (doc, playheadUs = 0, selected = []) => driver.executeAsyncScript(MOUNT_SCRIPT, doc, playheadUs, selected);

  /** A picture of the X screen, taken after the page's next two frames. */
  async function screen(name) {
    await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    const png = join(world.dir, `${name.replace(/\W+/g, "-")}.png`);
    execFileSync("import", ["-window", "root", png]);
    return png;
  }

  // Files as cameras, phones and encoders write them: every paused seek shows the frame the export
  // shows for the timecode, on the X screen and in each element, and keeps it. This engine reports
  // a B-frame stream's frames its composition delay late, and shows the next frame for a seek into
  // the second half of a frame longer than the nominal rate's. One layer per kind, and two layers
  // of the H.264 file with B-frames.
  describe("paused seeks on files with B-frames, long and open GOPs, other rates", () => {
    let encoded;
    const exportedOf = {};
    before(async () => {
      encoded = makeEncodedMedia(join(world.env.HOME, "Videos", "encoded"));
      const harness = await startHarness(world.env);
      try {
        for (const kind of ENCODED_KINDS) exportedOf[kind.key] = await exportedFrames(harness, encoded[kind.key], 8, join(world.dir, `${kind.key}-export.mp4`));
      } finally {
        await harness.stop();
      }
    });
    const cases = [
      ...ENCODED_KINDS.map((kind) => ({ kind, layers: "one layer", clips: [clip("c", "v0", "m", 0, 8 * SEC)], points: [[0.5, 0.5]] })),
      {
        kind: ENCODED_KINDS[0], layers: "two layers",
        clips: [clip("top", "v0", "m", 0, 8 * SEC, { scale: 0.5 }), clip("bottom", "v1", "m", 0, 8 * SEC)], points: [[0.5, 0.5], [0.1, 0.1]],
      },
    ];
    for (const { kind, layers, clips, points } of cases) {
      it(`shows the export's frame after a pause, steps, a scrub and clicks: ${kind.name}, ${layers}`, async () => {
        const doc = project({ tracks: [track("v0", "video", 0), track("v1", "video", 1)], media: [mediaItem("m", encoded[kind.key], "video", 8 * SEC)], clips });
        const { box } = await mount(doc, 3 * SEC);
        let reads = 0;
        const read = async () => {
          const png = await screen(`encoded-${kind.key}-${layers}-${reads++ % 2}`);
          const onScreen = points.map((at) => {
            const [x, y] = probePoint({ at }, box);
            return frameOf(pixelAt(png, windowRect.x + x, windowRect.y + y));
          });
          return [...onScreen, ...(await driver.executeScript(ELEMENT_FRAMES_SCRIPT))];
        };
        const runAsync = (script, ...args) => driver.executeAsyncScript(script, ...args);
        const want = (playheadUs) => exportedOf[kind.key][Math.round((playheadUs * 30) / SEC)];
        assert.deepEqual(await pausedSeekRound({ runAsync, read, want }), []);
      });
    }
  });
});
