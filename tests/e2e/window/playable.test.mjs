// Files the real window's engine does not play as the export shows them, previewed through the
// host's playable copies: MPEG program and transport streams (the engine seeks them by estimate
// and showed other frames than the export), HDR video (shown washed out without tone mapping) and
// animated PNG pictures (an <img> plays them from when they load, not with the playhead).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { BUILD_DIR, makeWorld, skipUnless } from "../lib/setup.mjs";
import { MOUNT_SCRIPT, SEC, clip, mediaItem, pixelAt, project, track } from "../lib/previewScenes.mjs";
import { screenshot, startSession } from "../lib/realWindow.mjs";

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

// Every frame its own colour, four levels 64 apart in each channel (64 frames before a colour
// comes again), so that reading it under either colour matrix still names the frame.
const CODE = "format=rgb24,geq=r='32+64*mod(N\\,4)':g='32+64*mod(floor(N/4)\\,4)':b='32+64*mod(floor(N/16)\\,4)'";
const frameOf = (rgb) => {
  const [r, g, b] = rgb.map((v) => Math.min(3, Math.max(0, Math.round((v - 32) / 64))));
  return r + 4 * g + 16 * b;
};

/** The frame (mod 64) the export shows at `seconds`: the export's own command, read back. */
function exportedFrame(path, seconds) {
  const out = join(path + `.export-${seconds}.mp4`);
  ffmpeg(["-ss", String(seconds), "-t", "0.1", "-i", path, "-vf", "scale=320:240,fps=30", "-r", "30", "-c:v", "libx264", "-crf", "10", "-an", out]);
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", out, "-frames:v", "1", "-vf", "format=rgb24,crop=1:1:160:120", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
  return frameOf([raw[0], raw[1], raw[2]]);
}

describe("playable copies in the real window", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  let world, session, driver, dir, windowRect;

  before(async () => {
    world = makeWorld();
    dir = join(world.dataRoot, "test-media");
    mkdirSync(dir, { recursive: true });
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

  /** The preview of one clip of `item` at `seconds`; answers the box the picture fills. */
  async function mountAt(item, seconds) {
    const one = project({ tracks: [track("v0", "video", 0)], media: [item], clips: [clip("c", "v0", item.id, 0, 4 * SEC)] });
    const result = await driver.executeAsyncScript(MOUNT_SCRIPT, one, Math.round(seconds * SEC), []);
    assert.ok(result.box, JSON.stringify(result));
    return result.box;
  }

  /** The screen's colour in the middle of `box`, once `done(rgb)` holds or the time is up. */
  async function middleColour(name, box, done, timeoutMs = 20000) {
    const started = Date.now();
    for (let attempt = 0; ; attempt++) {
      await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
      const png = screenshot(join(world.dir, `${name}-${attempt % 2}.png`));
      const rgb = pixelAt(png, windowRect.x + Math.round(box.x + box.width / 2), windowRect.y + Math.round(box.y + box.height / 2));
      if ((rgb && done(rgb)) || Date.now() - started > timeoutMs) {
        if (!(rgb && done(rgb))) {
          mkdirSync(join(BUILD_DIR, "e2e"), { recursive: true });
          copyFileSync(png, join(BUILD_DIR, "e2e", `playable-window-${name}.png`));
        }
        return rgb;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  it("shows the export's frame of MPEG-2 program and transport streams at each timecode", async (t) => {
    const files = {
      // NTSC program stream as DV-like cameras write it, 720x480 with 8:9 pixels at 29.97.
      ntsc: join(dir, "ntsc.mpg"),
      // Broadcast transport-stream bytes under a program stream's name, starting at 3601.4 s.
      broadcast: join(dir, "broadcast.mpg"),
    };
    const source = `nullsrc=s=720x480:r=30000/1001:d=4,${CODE},setsar=8/9`;
    const tags = ["-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "bt709"];
    ffmpeg(["-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=d=4", "-c:v", "mpeg2video", "-q:v", "2", ...tags, "-c:a", "mp2", "-f", "vob", files.ntsc]);
    ffmpeg(["-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=d=4", "-c:v", "mpeg2video", "-q:v", "2", ...tags, "-c:a", "mp2", "-output_ts_offset", "3600", "-f", "mpegts", files.broadcast]);
    const misses = [];
    for (const [name, path] of Object.entries(files)) {
      const item = { ...mediaItem(name, path, "video", 4 * SEC), width: 720, height: 480, frameRate: "30000/1001", codec: "mpeg2video" };
      for (const seconds of [0.5, 1, 2, 3]) {
        const wanted = exportedFrame(path, seconds);
        const box = await mountAt(item, seconds);
        const rgb = await middleColour(`${name}-${seconds}`, box, (c) => frameOf(c) === wanted);
        const shown = rgb ? frameOf(rgb) : null;
        t.diagnostic(`${name} at ${seconds} s: shows frame ${shown} (${rgb}), the export ${wanted} (frame numbers mod 64)`);
        if (shown !== wanted) misses.push(`${name} at ${seconds} s: shows frame ${shown} (${rgb}), the export ${wanted}`);
      }
    }
    assert.deepEqual(misses, []);
  });

  it("shows HDR video tone-mapped to standard range, as players show it", async (t) => {
    const misses = [];
    // A red marker (BT.709 red) carried in BT.2020 with HLG and with PQ, 10-bit HEVC as phones record.
    for (const [transfer, wanted] of [["arib-std-b67", [241, 0, 15]], ["smpte2084", [255, 7, 0]]]) {
      const path = join(dir, `hdr ${transfer}.mp4`);
      ffmpeg(["-f", "lavfi", "-i", `color=c=red:s=640x360:r=30:d=4,format=gbrpf32le,zscale=tin=bt709:pin=bt709:min=gbr:rin=full:t=${transfer}:p=bt2020:m=2020_ncl:r=tv:npl=203,format=yuv420p10le`,
        "-c:v", "libx265", "-x265-params", "log-level=error", "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc", path]);
      const item = { ...mediaItem(transfer, path, "video", 4 * SEC), width: 640, height: 360, codec: "hevc" };
      const box = await mountAt(item, 1);
      const near = (c) => c.every((v, i) => Math.abs(v - wanted[i]) <= 30);
      const rgb = await middleColour(transfer, box, near);
      t.diagnostic(`${transfer}: shows ${rgb}, players about ${wanted}`);
      if (!rgb || !near(rgb)) misses.push(`${transfer}: ${rgb} where players show about ${wanted}`);
    }
    assert.deepEqual(misses, []);
  });

  it("shows an animated PNG's frame as the export does, played once and for ever", async () => {
    const misses = [];
    const red = [255, 0, 0];
    const blue = [0, 0, 255];
    // Red for half a second, then blue for half a second; the export holds the last frame after the plays.
    for (const [plays, want] of [[1, [[0.25, red], [0.75, blue], [2.25, blue]]], [0, [[0.25, red], [2.25, red], [3.75, blue]]]]) {
      const path = join(dir, `plays ${plays}.png`);
      ffmpeg(["-f", "lavfi", "-i", "color=red:s=320x180:r=4:d=0.5", "-f", "lavfi", "-i", "color=blue:s=320x180:r=4:d=0.5",
        "-filter_complex", "concat=n=2:v=1:a=0,format=rgba", "-plays", String(plays), "-f", "apng", path]);
      const item = { ...mediaItem(`plays${plays}`, path, "image", 4 * SEC), codec: "apng" };
      for (const [seconds, wanted] of want) {
        const box = await mountAt(item, seconds);
        // Read only once the picture shows through its video copy, never through an <img>.
        await driver.wait(async () => driver.executeScript(`
          const host = document.querySelector(".preview-test-host");
          const video = host && host.querySelector("video");
          return !!video && !host.querySelector("img.preview-media") && video.readyState >= 2;`), 20000);
        const near = (c) => c.every((v, i) => Math.abs(v - wanted[i]) <= 30);
        const rgb = await middleColour(`apng-${plays}-${seconds}`, box, near);
        if (!rgb || !near(rgb)) misses.push(`plays ${plays} at ${seconds} s: ${rgb} where the export shows ${wanted}`);
      }
    }
    assert.deepEqual(misses, []);
  });
});
