// Opening a 2,000-clip project from the project browser to the editor's first full frame in the
// real window (WebKitGTK), beside the host's own load time. Run under a display, e.g.:
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/screens-window.bench.mjs
import { createRequire } from "node:module";
import { channel, makeWorld, startHarness } from "../../tests/e2e/lib/setup.mjs";
import { startSession } from "../../tests/e2e/lib/realWindow.mjs";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const { By, until } = require("selenium-webdriver");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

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

const session = await startSession(world.env);
const { driver } = session;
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
  await session.quit();
  world.cleanup();
}
