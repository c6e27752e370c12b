// Media as people have it on their disks, made with ffmpeg for the tests that show it in either
// engine: file names with percent escapes and a backslash, photos turned by their EXIF
// orientation, anamorphic video.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const RED = [255, 0, 0];
export const GREEN = [0, 255, 0];
export const BLUE = [0, 0, 255];
export const YELLOW = [255, 255, 0];

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

function solidVideo(path, color, size = "320x180", sar = "1") {
  ffmpeg(["-f", "lavfi", "-i", `color=c=${color}:size=${size}:rate=25:duration=3`, "-vf", `setsar=${sar}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path]);
}

/** A copy of a JPEG with an EXIF block naming `orientation` (1-8), as a camera writes it. */
export function withOrientation(jpeg, orientation) {
  // Little-endian TIFF header, one IFD entry: Orientation (0x0112), SHORT, count 1, no next IFD.
  const tiff = Buffer.from([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0]);
  const payload = Buffer.concat([Buffer.from("Exif\0\0", "binary"), tiff]);
  const length = payload.length + 2;
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, length >> 8, length & 0xff]), payload]);
  return Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]);
}

/**
 * Photos stored turned, with the EXIF orientation that turns them upright: 6 and 8 upright
 * 300x400, 3 upright 400x300. Upright each shows red, green / blue, yellow quarters.
 */
function turnedPhoto(dir, orientation) {
  const half = orientation === 3 ? "200x150" : "150x200";
  const stored = { 6: "transpose=cclock", 8: "transpose=clock", 3: "hflip,vflip" }[orientation];
  const plain = join(dir, `plain-${orientation}.jpg`);
  ffmpeg(["-f", "lavfi", "-i",
    `color=c=red:s=${half}[a];color=c=0x00ff00:s=${half}[b];color=c=blue:s=${half}[c];color=c=yellow:s=${half}[d];` +
      "[a][b]hstack[t];[c][d]hstack[u];[t][u]vstack",
    "-vf", stored, "-frames:v", "1", "-q:v", "2", "-update", "1", plain]);
  const path = join(dir, `photo ${orientation}.jpg`);
  writeFileSync(path, withOrientation(readFileSync(plain), orientation));
  rmSync(plain);
  return path;
}

/** The media, in `dir`; answers their paths. */
export function makeAwkwardMedia(dir) {
  mkdirSync(dir, { recursive: true });
  const m = {
    // Beside each other: a second decoding of the first name would serve the second file.
    percent: join(dir, "x%41.mp4"),
    plainA: join(dir, "xA.mp4"),
    backslash: join(dir, "back\\slash.mp4"),
    // 1440x1080 with 4:3 pixels (shown 1920x1080) and 720x480 with 8:9 pixels (shown 640x480).
    hdv: join(dir, "hdv.mp4"),
    dv: join(dir, "dv.mp4"),
  };
  solidVideo(m.percent, "0xff0000");
  solidVideo(m.plainA, "0x0000ff");
  solidVideo(m.backslash, "0x00ff00");
  solidVideo(m.hdv, "0xff0000", "1440x1080", "4/3");
  solidVideo(m.dv, "0x0000ff", "720x480", "8/9");
  for (const orientation of [6, 8, 3]) m[`photo${orientation}`] = turnedPhoto(dir, orientation);
  return m;
}

/** Red, green, blue or yellow: which one a pixel shows (under a shade or not), else null. */
export function hue(rgb) {
  if (!rgb) return null;
  const [r, g, b] = rgb.map((v) => v > 90);
  if (r && g && !b) return "yellow";
  if (r && !g && !b) return "red";
  if (g && !r && !b) return "green";
  if (b && !r && !g) return "blue";
  return null;
}

/** Where the quarters of an upright photo lie in a box, and the hue each shows. */
export function quarterProbes(box, inset = 0.25) {
  const at = (fx, fy) => [Math.round(box.x + box.width * fx), Math.round(box.y + box.height * fy)];
  return [
    { point: at(inset, inset), hue: "red" },
    { point: at(1 - inset, inset), hue: "green" },
    { point: at(inset, 1 - inset), hue: "blue" },
    { point: at(1 - inset, 1 - inset), hue: "yellow" },
  ];
}
