// How long the real window (WebKitGTK) takes, from a pause after playing, until the X screen
// shows the frame the timecode names on every layer and keeps it: one layer and two layers (the
// same video twice, one at half size on top) of the `frames` clip, whose every frame is a flat
// colour naming its number. Each pause follows a play of 1 to 2 s from 4 s (with `short`, of 60 ms
// and 20 ms more each time, so that it meets the seek that starts playing; with `wide`, of 0.2 to
// 2 s); the screen is read (XGetImage, a few ms a read) for 3 s after the pause, together with the
// frame each video element holds itself (drawn into a canvas), and a pause counts as settled at
// the end of the first read from which on every read showed the right frames on both. A pause
// whose last read is wrong counts as a miss (with the frames it showed, screen then elements). With `busy`, a CPU hog (stress-ng --cpu 2,
// on the cores this runs on) runs beside it. `log` prints each pause's reads and the elements'
// events (seeks, and the frames the page was told were presented). Run under Xvfb from tests/e2e:
//   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
//     ./lib/with_openbox.sh node ../../bench/page/pause.window.bench.mjs [pauses per case, default 10] [busy] [short|wide] [log]
import { spawn } from "node:child_process";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { makeWorld } from "../../tests/e2e/lib/setup.mjs";
import { startSession } from "../../tests/e2e/lib/realWindow.mjs";
import {
  ELEMENT_FRAMES_SCRIPT, MOUNT_SCRIPT, SEC, clip, frameOf, makePreviewMedia, mediaItem, probePoint, project, track,
} from "../../tests/e2e/lib/previewScenes.mjs";
import { screenReader } from "./screenPixels.mjs";

const pauses = Number(process.argv[2] ?? 10);
const busy = process.argv.includes("busy");
const verbose = process.argv.includes("log");
const short = process.argv.includes("short");
const wide = process.argv.includes("wide");
const WATCH_MS = 3000;

const { capture, close: closeReader } = screenReader();

// Records the videos' seeks and the frames the engine reports presented, for `log`.
const INSTRUMENT = `
  window.__log = [];
  [...document.querySelectorAll(".preview-test-host video")].forEach((v, i) => {
    for (const e of ["seeking", "seeked", "pause"]) v.addEventListener(e, () => window.__log.push([performance.now(), i, e, v.currentTime]));
    if (!v.requestVideoFrameCallback) return;
    const cb = (now, meta) => { window.__log.push([performance.now(), i, "frame", meta.mediaTime]); v.requestVideoFrameCallback(cb); };
    v.requestVideoFrameCallback(cb);
  });
`;
// Plays for the given time from 4 s, pauses, and answers the timecode and the pause's page time.
const PLAY_THEN_PAUSE = `
  const [ms, done] = arguments;
  window.__log.length = 0;
  window.__preview.playPause();
  setTimeout(() => {
    const t = performance.now();
    window.__preview.playPause();
    done({ t, playheadUs: window.__store.getState().playheadUs, timecode: document.querySelector(".preview-test-host .preview-time").textContent });
  }, ms);
`;

const world = makeWorld();
world.env.GST_PLUGIN_FEATURE_RANK = "fakeaudiosink:MAX";
const media = makePreviewMedia(join(world.env.HOME, "Videos", "bench"));
const hog = busy ? spawn("stress-ng", ["--cpu", "2", "--quiet"], { stdio: "ignore" }) : null;
const session = await startSession(world.env);
const { driver } = session;
const pct = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
try {
  await driver.manage().setTimeouts({ script: 30000 });
  await driver.wait(async () => driver.executeScript("return !!window.korvanePreviewTest"), 20000);
  const windowRect = await driver.manage().window().getRect();
  const frames = mediaItem("frames", media.frames, "video", 8 * SEC);
  const tracks = [track("v0", "video", 0), track("v1", "video", 1)];
  const cases = [
    { name: "one layer", clips: [clip("c", "v0", "frames", 0, 8 * SEC)], probes: [[0.5, 0.5]] },
    {
      name: "two layers",
      clips: [clip("top", "v0", "frames", 0, 8 * SEC, { scale: 0.5 }), clip("bottom", "v1", "frames", 0, 8 * SEC)],
      probes: [[0.5, 0.5], [0.1, 0.1]],
    },
  ];
  const range = short ? "60-" + (40 + 20 * pauses) + " ms" : wide ? "0.2-2 s" : "1-2 s";
  console.log(`real window, pause after ${range} of play until the X screen keeps the timecode's frame on every layer${busy ? ", beside stress-ng --cpu 2" : ""}:`);
  for (const c of cases) {
    const { box } = await driver.executeAsyncScript(MOUNT_SCRIPT, project({ tracks, media: [frames], clips: c.clips }), 4 * SEC, []);
    const points = c.probes.map((at) => { const [x, y] = probePoint({ at }, box); return [windowRect.x + x, windowRect.y + y]; });
    await driver.executeScript(INSTRUMENT);
    const settled = [];
    const misses = [];
    let moved = 0;
    for (let n = 0; n < pauses; n++) {
      await driver.executeScript("window.__store.setPlayhead(4000000)");
      await new Promise((r) => setTimeout(r, 1000));
      const playMs = short ? 60 + 20 * n : wide ? 200 + Math.round((1800 * ((n * 7) % pauses)) / Math.max(1, pauses - 1)) : 1000 + Math.round((1000 * ((n * 7) % 10)) / 10);
      const at = await driver.executeAsyncScript(PLAY_THEN_PAUSE, playMs);
      const since = performance.now();
      const want = Math.round((at.playheadUs * 30) / SEC);
      const reads = [];
      let rightFrom = null;
      while (performance.now() - since < WATCH_MS) {
        const [screen, held] = await Promise.all([capture(points), driver.executeScript(ELEMENT_FRAMES_SCRIPT)]);
        const shown = [...screen.map(frameOf), ...held];
        const t = performance.now() - since;
        if (reads.at(-1)?.[1] !== shown.join("/")) reads.push([Math.round(t), shown.join("/")]);
        if (shown.every((f) => f === want)) rightFrom ??= t;
        else rightFrom = null;
        await new Promise((r) => setTimeout(r, 5));
      }
      const after = await driver.executeScript(`return { timecode: document.querySelector(".preview-test-host .preview-time").textContent, log: window.__log };`);
      if (after.timecode !== at.timecode) moved += 1;
      if (rightFrom === null) misses.push(`${want} shown as ${reads.at(-1)[1]}`);
      else settled.push(rightFrom);
      if (verbose) {
        console.log(`    pause ${n}: played ${playMs} ms, timecode ${at.timecode} (frame ${want}), then ${after.timecode}; screen ${reads.map(([t, f]) => `${t}ms:${f}`).join(" ")}`);
        console.log(`      page: ${after.log.map(([t, i, e, v]) => `${Math.round(t - at.t)}:${i}:${e}:${Number(v).toFixed(4)}`).join(" ")}`);
      }
    }
    const sorted = settled.sort((a, b) => a - b);
    const stats = sorted.length ? `median ${Math.round(pct(sorted, 0.5))} ms, p90 ${Math.round(pct(sorted, 0.9))} ms, max ${Math.round(sorted.at(-1))} ms` : "never";
    console.log(`  ${c.name}: ${stats} over ${sorted.length} of ${pauses} pauses; ${misses.length} wrong after ${WATCH_MS} ms${misses.length ? ` (${misses.join(", ")})` : ""}; timecode moved after ${moved}`);
  }
} finally {
  await driver.executeScript("window.__preview?.destroy(); window.__preview = null;").catch(() => undefined);
  await session.quit();
  hog?.kill();
  closeReader();
  world.cleanup();
}
