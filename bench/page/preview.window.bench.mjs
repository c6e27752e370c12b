// Per-frame preview work in the real window (WebKitGTK through WebKitWebDriver) while playing 6
// visible 320×180 video layers of a 500-clip project, with 0, 1, 3 and 6 of them on a canvas
// path (keyed), and dropped frames over 10 s. Run under Xvfb from tests/e2e:
// `xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- ./lib/with_openbox.sh node ../../bench/page/preview.window.bench.mjs`
import { join } from "node:path";
import { makeWorld } from "../../tests/e2e/lib/setup.mjs";
import { startSession } from "../../tests/e2e/lib/realWindow.mjs";
import { MOUNT_SCRIPT, makePreviewMedia } from "../../tests/e2e/lib/previewScenes.mjs";
import { MEASURE_SCRIPT, benchProject } from "./preview.bench.mjs";


const world = makeWorld();
const media = makePreviewMedia(join(world.env.HOME, "Videos", "bench"));
const session = await startSession(world.env);
const { driver } = session;
try {
  await driver.manage().setTimeouts({ script: 120000 });
  await driver.wait(async () => driver.executeScript("return !!window.korvanePreviewTest"), 20000);
  for (const canvasLayers of [0, 1, 3, 6]) {
    await driver.executeAsyncScript(MOUNT_SCRIPT, benchProject(media, canvasLayers), 0, []);
    // 600 frames at 60 Hz: 10 s of playing.
    const before = await driver.executeScript(`return { media: document.querySelectorAll(".preview-test-host video").length, layers: document.querySelectorAll(".preview-test-host .preview-layer").length, errors: [...document.querySelectorAll(".preview-test-host video")].filter((v) => v.error).length }`);
    const r = await driver.executeAsyncScript(MEASURE_SCRIPT, 600);
    r.before = before;
    console.log(`real window, 6 video layers, ${canvasLayers} canvas-path: ${JSON.stringify(r)}`);
  }
} finally {
  await session.quit();
  world.cleanup();
}
