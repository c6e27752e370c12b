// Opening a 2,000-clip project from the project browser to the editor's first full frame in the
// real window (WebKitGTK), beside the host's own load time. Run under a display, e.g.:
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/screens-window.bench.mjs
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { APP, channel, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const { Builder, Capabilities, By, until } = require("selenium-webdriver");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

const world = makeWorld();
// The project is made through the harness on the same data root, so the app lists it at start.
const harness = await startHarness(world.env);
const created = await channel(harness, "create_project", {
  request: { name: "Two thousand", saveLocation: "", aspectRatio: "16:9", width: 1920, height: 1080, frameRateNum: 30, frameRateDen: 1, backgroundColor: "#000000", startingPreset: "Default" },
});
const project = created.body;
const video = project.tracks.find((t) => t.kind === "video");
project.clips = Array.from({ length: 2000 }, (_, i) => ({
  id: `clip-${i}`, sequenceId: project.activeSequenceId, trackId: video.id, mediaId: null, name: `Clip ${i}`, kind: "video",
  startUs: i * 500000, durationUs: 500000, sourceInUs: 0, sourceDurationUs: 500000, enabled: true, linkedClipId: null,
  properties: { opacity: 1, scale: 1 },
}));
await channel(harness, "save_project", { project });
await harness.stop();

const port = await freePort();
const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env: world.env, stdio: "ignore" });
for (let i = 0; i < 100; i++) {
  try {
    if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
  } catch {}
  await new Promise((r) => setTimeout(r, 100));
}
const caps = new Capabilities();
caps.set("browserName", "Korvane");
caps.set("webkitgtk:browserOptions", { binary: APP, args: ["--automation"] });
const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
await driver.manage().setTimeouts({ script: 30000 });
try {
  const host = [];
  const opens = [];
  for (let i = 0; i < 5; i++) {
    await driver.wait(until.elementLocated(By.css("#app .browser-shell[data-state=ready]")), 20000);
    const result = await driver.executeAsyncScript(
      `const [path, done] = arguments;
       (async () => {
         const t0 = performance.now();
         const r = await fetch(window.__KORVANE_CHANNEL__ + "ipc/open_project", { method: "POST", body: JSON.stringify({ path }) });
         await r.json();
         const host = performance.now() - t0;
         const card = [...document.querySelectorAll("#app .project-card")].find((c) => c.dataset.path === path);
         const t1 = performance.now();
         card.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
         while (!document.querySelector("#app .editor-shell[data-state=ready]")) await new Promise((r) => setTimeout(r, 0));
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         done({ host, total: performance.now() - t1 });
       })();`,
      project.path,
    );
    host.push(result.host);
    opens.push(result.total);
    await driver.findElement(By.css('#app .rail-button[data-tool="projects"]')).click();
  }
  console.log("real window: opening a 2,000-clip project from the browser to the editor's first full frame");
  console.log(`  host open_project alone: median ${median(host).toFixed(1)} ms`);
  console.log(`  double-click to first frame: median ${median(opens).toFixed(1)} ms (beyond the host: ${(median(opens) - median(host)).toFixed(1)} ms)`);
} finally {
  await driver.quit().catch(() => undefined);
  driverProcess.kill();
  world.cleanup();
}
