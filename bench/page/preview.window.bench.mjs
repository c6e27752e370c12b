// Per-frame preview work in the real window (WebKitGTK through WebKitWebDriver) while playing 6
// visible 320×180 video layers of a 500-clip project, with 0, 1, 3 and 6 of them on a canvas
// path (keyed), and dropped frames over 10 s. Run under Xvfb from tests/e2e:
// `xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- ./lib/with_openbox.sh node ../../bench/page/preview.window.bench.mjs`
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { join } from "node:path";
import { APP, makeWorld } from "../../tests/e2e/lib/setup.mjs";
import { MOUNT_SCRIPT, makePreviewMedia } from "../../tests/e2e/lib/previewScenes.mjs";
import { MEASURE_SCRIPT, benchProject } from "./preview.bench.mjs";

const require = createRequire(join(process.cwd(), "package.json"));
const { Builder, Capabilities } = require("selenium-webdriver");

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const world = makeWorld();
const media = makePreviewMedia(join(world.env.HOME, "Videos", "bench"));
const port = await freePort();
const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env: world.env, stdio: "ignore" });
let driver;
try {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  const capabilities = new Capabilities();
  capabilities.set("browserName", "Korvane");
  capabilities.set("webkitgtk:browserOptions", { binary: APP, args: ["--automation"] });
  driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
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
  await driver?.quit().catch(() => undefined);
  driverProcess.kill();
  world.cleanup();
}
