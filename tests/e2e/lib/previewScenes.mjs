// Shared by the preview's browser tests, real-window tests and benchmarks: small test media made
// with ffmpeg, project documents that put them on the timeline, a page script that mounts a
// preview on such a project, and scenes with the pixel values they must show.
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { channel, createProject, pollUntil } from "./setup.mjs";

const W = 320;
const H = 180;

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
}

const VP9 = ["-c:v", "libvpx-vp9", "-b:v", "300k", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt", "yuv420p"];
const H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart"];

/** A solid-colour clip of `seconds` with a 440 Hz tone. */
function solid(path, color, codec, seconds = 4, drawbox = null) {
  const video = `color=c=${color}:s=${W}x${H}:r=30` + (drawbox ? `,drawbox=${drawbox}` : "");
  const audio = codec === VP9 ? ["-c:a", "libopus"] : ["-c:a", "aac"];
  ffmpeg(["-f", "lavfi", "-i", video, "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000`, "-t", String(seconds), ...codec, ...audio, "-g", "15", "-shortest", path]);
  return path;
}

/** Every test file the preview checks use, in `dir` (which must lie in the asset scope). */
export function makePreviewMedia(dir) {
  mkdirSync(dir, { recursive: true });
  const media = {
    red: solid(join(dir, "red.webm"), "0xff0000", VP9),
    orange: solid(join(dir, "orange.webm"), "0xc86432", VP9),
    grey: solid(join(dir, "grey.mp4"), "0x808080", H264),
    blue: solid(join(dir, "blue.mp4"), "0x0000ff", H264),
    green: solid(join(dir, "green.webm"), "0x00ff00", VP9),
    // A green screen with a white box in the middle third.
    greenScreen: solid(join(dir, "green screen.mp4"), "0x00ff00", H264, 4, "x=107:y=60:w=106:h=60:color=white:t=fill"),
    pattern: join(dir, "pattern.webm"),
    patternMp4: join(dir, "pattern.mp4"),
    frames: join(dir, "frames.mp4"),
    tone: join(dir, "tone.wav"),
    font: join(dir, "Font (2).ttf"),
  };
  ffmpeg(["-f", "lavfi", "-i", `testsrc=size=${W}x${H}:rate=30`, "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000", "-t", "6", ...VP9, "-c:a", "libopus", "-g", "15", "-shortest", media.pattern]);
  ffmpeg(["-f", "lavfi", "-i", `testsrc=size=${W}x${H}:rate=30`, "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000", "-t", "6", ...H264, "-c:a", "aac", "-g", "15", "-shortest", media.patternMp4]);
  // Each frame a flat colour that names its number (see frameColor); keyframes a second apart.
  const code = (div) => `'16+32*mod(floor(N/${div})\\,8)'`;
  ffmpeg(["-f", "lavfi", "-i", `color=black:s=16x9:r=30,format=rgb24,geq=r=${code(1)}:g=${code(8)}:b=${code(64)},scale=${W}:${H}:flags=neighbor`, "-t", "8", ...H264, "-g", "30", media.frames]);
  ffmpeg(["-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000", "-ac", "2", "-t", "6", "-c:a", "pcm_s16le", media.tone]);
  copyFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", media.font);
  return media;
}

/**
 * An animated GIF of 320x180 whose frames each have a flat colour (one per frame) and whose left
 * eighth is transparent, with uneven frame times as the GIF muxer rounds them, one frame held for
 * 0.6 s. `gifColorAt` tells what it shows at a time.
 */
export function makeAnimatedGif(path) {
  const frames = "color=black:s=16x9:r=10:d=3,format=rgba,geq=r='16+32*mod(N\\,8)':g='16+32*mod(floor(N/8)\\,8)':b=144:a='if(lt(X\\,2)\\,0\\,255)'";
  const timed = "scale=320:180:flags=neighbor,setpts='(N+5*gte(N\\,10))/10/TB'";
  const paletted = "split[a][b];[a]palettegen=reserve_transparent=1:stats_mode=full[p];[b][p]paletteuse=dither=none:alpha_threshold=128";
  ffmpeg(["-f", "lavfi", "-i", `${frames},${timed},${paletted}`, "-fps_mode", "passthrough", path]);
  return path;
}

/**
 * A GIF of 8000x8000 pixels and 3,000 frames of a tenth of a second in 69 KB: each frame draws one
 * pixel, while a decoder holds the whole screen for each.
 */
export function gifBomb() {
  const le16 = (v) => [v & 0xff, v >> 8];
  const bytes = [...Buffer.from("GIF89a"), ...le16(8000), ...le16(8000), 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
    0x21, 0xff, 0x0b, ...Buffer.from("NETSCAPE2.0"), 3, 1, 0, 0, 0];
  for (let i = 0; i < 3000; i++) {
    bytes.push(0x21, 0xf9, 4, 0, ...le16(10), 0, 0);
    bytes.push(0x2c, ...le16(i % 8000), ...le16(0), ...le16(1), ...le16(1), 0, 2, 2, 0x44, 1, 0);
  }
  bytes.push(0x3b);
  return Buffer.from(bytes);
}

/**
 * The frames of a video file as they are shown: for each, the time it starts (seconds) and its
 * RGB colour at pixel (x, y), decoded in order with the file's own frame times.
 */
export function shownFrames(path, x = 160, y = 90) {
  const starts = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path])
    .toString().split("\n").map((l) => parseFloat(l)).filter((v) => Number.isFinite(v)).sort((p, q) => p - q);
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", path, "-vf", `format=rgb24,crop=1:1:${x}:${y}`, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]);
  if (raw.length !== starts.length * 3) throw new Error(`${starts.length} frame times but ${raw.length / 3} frames in ${path}`);
  return starts.map((start, i) => ({ start, color: [raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]] }));
}

/** The colour of the frame shown at `seconds`, of a `shownFrames` list. */
export function colorAt(frames, seconds) {
  let shown = frames[0];
  for (const f of frames) if (f.start <= seconds + 1e-6) shown = f;
  return shown.color;
}

export const SEC = 1000000;

/**
 * The `frames` picture at other rates, for which source frame stands for each 30 fps project
 * frame: 60 fps, and 30 fps with a 15 fps stretch (frames 60-89 from 2 s to 4 s), 8 s each.
 */
export function makeRateMedia(dir) {
  mkdirSync(dir, { recursive: true });
  const media = { frames60: join(dir, "frames60.mp4"), framesVfr: join(dir, "frames vfr.mp4") };
  const code = (div) => `'16+32*mod(floor(N/${div})\\,8)'`;
  const colours = (rate) => `color=black:s=16x9:r=${rate},format=rgb24,geq=r=${code(1)}:g=${code(8)}:b=${code(64)},scale=${W}:${H}:flags=neighbor`;
  ffmpeg(["-f", "lavfi", "-i", colours(60), "-t", "8", ...H264, "-g", "60", media.frames60]);
  // Timestamps in 1/30 s: one step a frame, two through the stretch.
  const pts = "if(lt(N,60),N,if(lt(N,90),60+2*(N-60),120+(N-90)))";
  ffmpeg(["-f", "lavfi", "-i", `${colours(30)},setpts='${pts}'`, "-t", "8", ...H264, "-g", "30", "-fps_mode", "passthrough", media.framesVfr]);
  return media;
}

/**
 * The `frames` picture encoded as cameras, phones and encoders write video by default, beside
 * the fast encodings above: B-frames (so the stream has a composition delay), open and long GOPs,
 * other rates. Each is tagged BT.709 and converted with that matrix, so every decoder turns it
 * back into the same colours. 8 s each; `rate` is the source's nominal rate.
 */
export const ENCODED_KINDS = [
  { key: "h264", name: "H.264, default encoding with B-frames, GOP 30", file: "h264 b-frames.mp4", rate: 30, args: ["-c:v", "libx264", "-g", "30"] },
  { key: "h264Long", name: "H.264 with B-frames, GOP 300", file: "h264 gop300.mp4", rate: 30, args: ["-c:v", "libx264", "-g", "300"] },
  { key: "hevc", name: "HEVC with B-frames, open GOP", file: "hevc.mp4", rate: 30, args: ["-c:v", "libx265", "-x265-params", "keyint=60:open-gop=1:log-level=error", "-tag:v", "hvc1"] },
  { key: "vp9", name: "VP9, default encoding", file: "vp9.webm", rate: 30, args: ["-c:v", "libvpx-vp9", "-g", "30"] },
  { key: "h264at25", name: "25 fps with B-frames in a 30 fps project", file: "h264 25fps.mp4", rate: 25, args: ["-c:v", "libx264", "-g", "25"] },
  { key: "h264at60", name: "60 fps with B-frames", file: "h264 60fps.mp4", rate: 60, args: ["-c:v", "libx264", "-g", "60"] },
  { key: "vfr", name: "variable rate with B-frames (a 15 fps stretch from 2 s to 4 s)", file: "h264 vfr.mp4", rate: 30, vfr: true, args: ["-c:v", "libx264", "-g", "30"] },
  { key: "h264NoB", name: "H.264 without B-frames (-bf 0)", file: "h264 bf0.mp4", rate: 30, args: ["-c:v", "libx264", "-bf", "0", "-g", "30"] },
  { key: "h264at25NoB", name: "25 fps without B-frames", file: "h264 25fps bf0.mp4", rate: 25, args: ["-c:v", "libx264", "-bf", "0", "-g", "25"] },
];

/** Makes the ENCODED_KINDS files (or those of `keys`) in `dir`; answers their paths by key. */
export function makeEncodedMedia(dir, keys = ENCODED_KINDS.map((k) => k.key)) {
  mkdirSync(dir, { recursive: true });
  const code = (div) => `'16+32*mod(floor(N/${div})\\,8)'`;
  const tag = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"];
  const media = {};
  for (const kind of ENCODED_KINDS.filter((k) => keys.includes(k.key))) {
    media[kind.key] = join(dir, kind.file);
    // Timestamps in 1/30 s through the stretch: one step a frame, two from frame 60 to 89.
    const timing = kind.vfr ? ",setpts='if(lt(N\\,60)\\,N\\,if(lt(N\\,90)\\,60+2*(N-60)\\,120+(N-90)))'" : "";
    const picture = `color=black:s=16x9:r=${kind.rate},format=rgb24,geq=r=${code(1)}:g=${code(8)}:b=${code(64)}${timing},`
      + `scale=${W}:${H}:flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p`;
    const passthrough = kind.vfr ? ["-fps_mode", "passthrough"] : [];
    ffmpeg(["-f", "lavfi", "-i", picture, "-t", "8", ...kind.args, ...tag, ...passthrough, "-movflags", "+faststart", media[kind.key]]);
  }
  return media;
}

/**
 * Every kind of paused seek on the preview that MOUNT_SCRIPT left, each followed by a check that
 * the frames read (screen and elements, by `read`) are the one the export shows for the new
 * timecode (`want(playheadUs)`), at once or after a while, and still a little later: a pause after
 * playing from 3 s, two steps back and one forward, a scrub released at project frame 57 (just
 * before a 2 s keyframe, where an open GOP's leading frames lie), a ruler click on frame 117
 * (inside the 15 fps stretch of the variable-rate file) and one on frame 200. `runAsync` runs a
 * page script in the arguments-and-done style. Answers the wrong ones.
 */
export async function pausedSeekRound({ runAsync, read, want, timeout = 5000, label = "" }) {
  const wrong = [];
  const check = async (action, playheadUs) => {
    const frame = want(playheadUs);
    const right = (f) => f.every((n) => n === frame);
    const first = await pollUntil(read, right, { timeout }).catch(() => null);
    const later = first && (await new Promise((r) => setTimeout(r, 700)), await read());
    if (!first || !right(later)) wrong.push({ label, action, playheadUs, want: frame, shown: later ?? (await read()) });
  };
  const setPlayhead = `const [us, done] = arguments; window.__store.setPlayhead(us); done(window.__store.getState().playheadUs);`;
  await runAsync(setPlayhead, 3 * SEC);
  const paused = await runAsync(`
    const done = arguments[0];
    window.__preview.playPause();
    setTimeout(() => { window.__preview.playPause(); done(window.__store.getState().playheadUs); }, 1200);`);
  await check("pause after 1.2 s of play", paused);
  for (const direction of [-1, -1, 1]) {
    const at = await runAsync(`const [d, done] = arguments; window.__preview.step(d); done(window.__store.getState().playheadUs);`, direction);
    await check(`step ${direction > 0 ? "forward" : "back"}`, at);
  }
  const frameUs = (n) => Math.round((n * SEC) / 30);
  const scrubbed = await runAsync(`
    const [end, done] = arguments;
    (async () => {
      for (let i = 5; i >= 0; i--) {
        window.__store.setPlayhead(Math.max(0, end - i * 83000));
        await new Promise((r) => setTimeout(r, 30));
      }
      done(window.__store.getState().playheadUs);
    })();`, frameUs(57));
  await check("scrub release", scrubbed);
  for (const n of [117, 200]) await check(`ruler click on frame ${n}`, await runAsync(setPlayhead, frameUs(n)));
  return wrong;
}

/** The frame numbers of a video made from the `frames` colours, one per frame, read with ffmpeg. */
export function framesOfFile(path) {
  const raw = execFileSync("ffmpeg", ["-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf", "scale=16:9:flags=neighbor", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], { maxBuffer: 64 << 20 });
  const frames = [];
  for (let at = (4 * 16 + 8) * 3; at + 3 <= raw.length; at += 16 * 9 * 3) frames.push(frameOf([raw[at], raw[at + 1], raw[at + 2]]));
  return frames;
}

/**
 * The frame numbers of the whole of `file` exported through the host at 30 fps (a project of its
 * own with the file as its one clip, `seconds` long), as `framesOfFile` reads them.
 */
export async function exportedFrames(harness, file, seconds, output) {
  const doc = await createProject(harness, "Export frames", [file]);
  const row = doc.tracks.filter((t) => t.kind === "video").sort((a, b) => a.index - b.index)[0];
  const us = seconds * SEC;
  doc.clips = [{
    id: "c", name: "c", sequenceId: doc.activeSequenceId, trackId: row.id, mediaId: doc.media[0].id, kind: "video",
    startUs: 0, durationUs: us, sourceInUs: 0, sourceDurationUs: us, enabled: true, linkedClipId: null, properties: {},
  }];
  const saved = await channel(harness, "save_project", { project: doc });
  if (saved.status !== 200) throw new Error(`save_project: ${JSON.stringify(saved.body)}`);
  const request = { outputPath: output, includeAudio: false, width: 640, height: 360, frameRateNum: 30, frameRateDen: 1, backgroundColor: "#000000" };
  const exported = await channel(harness, "export_project", { projectPath: doc.path, request });
  if (exported.status !== 200) throw new Error(`export_project: ${JSON.stringify(exported.body)}`);
  return framesOfFile(output);
}

/**
 * Page script: the frame each video of the test preview holds itself (drawn into a canvas), by
 * the `frames` colours, in document order.
 */
export const ELEMENT_FRAMES_SCRIPT = `
  const c = document.createElement("canvas"); c.width = 16; c.height = 9;
  const g = c.getContext("2d", { willReadFrequently: true });
  const frameOf = FRAME_OF;
  return [...document.querySelectorAll(".preview-test-host video")].map((v) => {
    g.drawImage(v, 0, 0, 16, 9);
    const d = g.getImageData(8, 4, 1, 1).data;
    return frameOf([d[0], d[1], d[2]]);
  });
`.replace("FRAME_OF", frameOf.toString());


/** The colour of frame n of the `frames` media: three base-8 digits, one per channel. */
export function frameColor(n) {
  return [n % 8, Math.floor(n / 8) % 8, Math.floor(n / 64) % 8].map((d) => 16 + 32 * d);
}

/**
 * The frame number a colour of the `frames` media stands for. Read as the nearest of three: as
 * shown, and as if the picture had been encoded with one of the BT.601 and BT.709 matrices and
 * decoded with the other (an engine picks a matrix for an untagged file by its size), whichever
 * lies nearest to the colours' grid.
 */
export function frameOf(rgb) {
  const matrix = { bt601: [0.299, 0.114], bt709: [0.2126, 0.0722] };
  const toYuv = ([r, g, b], [kr, kb]) => {
    const y = kr * r + (1 - kr - kb) * g + kb * b;
    return [y, (b - y) / (2 * (1 - kb)), (r - y) / (2 * (1 - kr))];
  };
  const fromYuv = ([y, u, v], [kr, kb]) => {
    const r = y + 2 * (1 - kr) * v;
    const b = y + 2 * (1 - kb) * u;
    return [r, (y - kr * r - kb * b) / (1 - kr - kb), b];
  };
  const readings = [rgb, fromYuv(toYuv(rgb, matrix.bt709), matrix.bt601), fromYuv(toYuv(rgb, matrix.bt601), matrix.bt709)];
  let best = null;
  for (const reading of readings) {
    const digits = reading.map((v) => Math.min(7, Math.max(0, Math.round((v - 16) / 32))));
    const off = reading.reduce((sum, v, i) => sum + Math.abs(v - (16 + 32 * digits[i])), 0);
    if (!best || off < best.off) best = { off, frame: digits[0] + 8 * digits[1] + 64 * digits[2] };
  }
  return best.frame;
}

let counter = 0;

export function mediaItem(id, sourcePath, kind = "video", durationUs = 4 * SEC) {
  return {
    id, name: id, sourcePath, kind, durationUs, width: kind === "audio" ? null : 320, height: kind === "audio" ? null : 180,
    frameRate: "30/1", codec: null, audioChannels: 2, thumbnailPath: null, waveformPath: null, missing: false, createdAt: "2026-01-01T00:00:00Z",
  };
}

export function track(id, kind, index, extra = {}) {
  return { id, sequenceId: "seq", name: id, kind, index, locked: false, muted: false, visible: true, height: 72, ...extra };
}

export function clip(id, trackId, mediaId, startUs, durationUs, properties = {}, extra = {}) {
  return {
    id, sequenceId: "seq", trackId, mediaId, name: id, kind: "video", startUs, durationUs, sourceInUs: 0, sourceDurationUs: durationUs,
    enabled: true, linkedClipId: null, properties: { x: 0, y: 0, scale: 1, rotation: 0, opacity: 1, blendMode: "normal", ...properties }, ...extra,
  };
}

/** A project document; its length is the latest clip end. */
export function project({ tracks, media, clips, frameRateNum = 30, frameRateDen = 1 }) {
  counter += 1;
  const durationUs = clips.reduce((m, c) => Math.max(m, c.startUs + c.durationUs), 0);
  return {
    path: `/tmp/preview-${counter}.korvane`,
    metadata: {
      id: `project-${counter}`, name: "Preview test", createdAt: "2026-01-01T00:00:00Z", modifiedAt: "2026-01-01T00:00:00Z",
      width: 1920, height: 1080, frameRateNum, frameRateDen, aspectRatio: "16:9", backgroundColor: "#000000", durationUs, thumbnailPath: null, schemaVersion: 1,
    },
    activeSequenceId: "seq",
    sequences: [{ id: "seq", name: "Main", width: 1920, height: 1080, frameRateNum, frameRateDen, durationUs, backgroundColor: "#000000" }],
    tracks, media, clips: [...clips].sort((a, b) => a.startUs - b.startUs), markers: [], settings: {},
  };
}

/**
 * Page script: mounts a preview on the project in a fixed 960 × 600 box at the page's top left,
 * keeps it in window.__preview, and answers the composite's box (or the box of the media shown
 * alone) once every video shows a frame
 * near its target (or after a deadline). Arguments: project, playhead, selected clip ids, done.
 */
export const MOUNT_SCRIPT = `
  const [project, playheadUs, selected, done] = arguments;
  const hook = window.korvanePreviewTest;
  if (!hook) return done({ error: "no preview hook" });
  if (window.__preview) { window.__preview.destroy(); window.__preview = null; }
  document.querySelector(".preview-test-host")?.remove();
  const host = document.createElement("div");
  host.className = "preview-test-host";
  host.style.position = "fixed"; host.style.left = "0px"; host.style.top = "0px";
  host.style.width = "960px"; host.style.height = "600px"; host.style.zIndex = "99999"; host.style.background = "#000";
  document.body.append(host);
  const store = new hook.EditorStore(project);
  store.setPlayhead(playheadUs);
  store.setSelectedClipIds ? store.setSelectedClipIds(selected) : selected.forEach((id, i) => store.selectClip(id, i > 0));
  const preview = new hook.Preview(store, null, null);
  host.append(preview.element);
  preview.render();
  window.__preview = preview; window.__store = store;
  const started = performance.now();
  // A video shown alone through its paint canvas stays hidden itself.
  const shown = (v) => v.style.visibility !== "hidden" || !!v.parentElement.querySelector(":scope > .preview-pixel-canvas--single");
  const ready = () => [...host.querySelectorAll("video")].every((v) => v.readyState >= 2 && !v.seeking && shown(v));
  const wait = () => {
    preview.render();
    if ((ready() && performance.now() - started > 600) || performance.now() - started > 8000) {
      const box = (host.querySelector(".preview-composite") ?? host.querySelector(".preview-stage > .preview-media"))?.getBoundingClientRect();
      return done({ box: box ? { x: box.x, y: box.y, width: box.width, height: box.height } : null, ready: ready() });
    }
    setTimeout(wait, 100);
  };
  wait();
`;

const red = [255, 0, 0];
const bg = [5, 5, 5];

/**
 * Scenes with expected pixels. Each gives a project, a playhead and probes at fractions of the
 * composite's box with the colour expected there (tolerance per probe).
 */
export function previewScenes(m) {
  const items = [
    mediaItem("red", m.red), mediaItem("orange", m.orange), mediaItem("grey", m.grey), mediaItem("blue", m.blue),
    mediaItem("green", m.green), mediaItem("gs", m.greenScreen),
  ];
  const tracks = [track("fx", "adjustment", 0), track("v1", "video", 1), track("v2", "video", 2)];
  const scene = (name, clips, playheadUs, probes, { hidden = [], selected = [] } = {}) => ({
    name, project: project({ tracks: tracks.map((t) => (hidden.includes(t.id) ? { ...t, visible: false } : t)), media: items, clips }), playheadUs, probes, selected,
    // Blending that involves video goes through the blend compositor's canvas in every engine.
    blendCanvas: clips.some((c) => (c.properties.blendMode ?? "normal") !== "normal"),
  });
  return [
    scene(
      "green-screen video keyed over red",
      [clip("under", "v2", "red", 0, 4 * SEC), clip("keyed", "v1", "gs", 0, 4 * SEC, { chromaKeyColor: "#00ff00", chromaKeyIntensity: 1 })],
      SEC,
      [
        { at: [0.1, 0.1], expect: red, tol: 16 },
        { at: [0.5, 0.5], expect: [255, 255, 255], tol: 16 },
      ],
    ),
    scene(
      "green-screen video keyed, shown alone as in the composite",
      [clip("keyed", "v1", "gs", 0, 4 * SEC, { chromaKeyColor: "#00ff00", chromaKeyIntensity: 1 })],
      SEC,
      [
        { at: [0.1, 0.1], expect: bg, tol: 10 },
        { at: [0.5, 0.5], expect: [255, 255, 255], tol: 16 },
      ],
      // On a hidden track and selected: the player shows it alone.
      { hidden: ["v1"], selected: ["keyed"] },
    ),
    // Full blocks, so the middle of the text is its fill colour; over grey, so dark text shows.
    ...[
      ["neon title", { color: "#b7f34a", fontWeight: "900", strokeColor: "#071007", strokeWidth: 1, shadowColor: "#b7f34a", shadowOpacity: 0.9, shadowX: 0, shadowY: 0, shadowBlur: 24 }, [183, 243, 74]],
      ["outlined", { color: "#101010", fontWeight: "800", strokeColor: "#ffffff", strokeWidth: 4, shadowColor: "#b7f34a", shadowOpacity: 0.45, shadowX: 4, shadowY: 4, shadowBlur: 10 }, [16, 16, 16]],
    ].map(([style, props, fill]) =>
      scene(
        `text in its colour over video: ${style}`,
        [clip("under", "v2", "grey", 0, 4 * SEC), clip("title", "v1", null, 0, 4 * SEC, { text: "\u2588\u2588\u2588", fontSize: 160, ...props }, { kind: "text" })],
        SEC,
        [
          { at: [0.5, 0.5], expect: fill, tol: 14 },
          { at: [0.05, 0.1], expect: [128, 128, 128], tol: 14 },
        ],
      )),
    scene(
      "multiply video over a known colour",
      [clip("under", "v2", "orange", 0, 4 * SEC), clip("top", "v1", "grey", 0, 4 * SEC, { blendMode: "multiply" })],
      SEC,
      [{ at: [0.5, 0.5], expect: [100, 50, 25], tol: 12 }],
    ),
    scene(
      "add video over a known colour",
      [clip("under", "v2", "orange", 0, 4 * SEC), clip("top", "v1", "grey", 0, 4 * SEC, { blendMode: "add" })],
      SEC,
      [{ at: [0.5, 0.5], expect: [255, 228, 178], tol: 12 }],
    ),
    scene(
      "screen video over a known colour",
      [clip("under", "v2", "orange", 0, 4 * SEC), clip("top", "v1", "grey", 0, 4 * SEC, { blendMode: "screen" })],
      SEC,
      [{ at: [0.5, 0.5], expect: [228, 178, 153], tol: 12 }],
    ),
    scene(
      "difference video over a known colour, at half opacity",
      [clip("under", "v2", "orange", 0, 4 * SEC), clip("top", "v1", "grey", 0, 4 * SEC, { blendMode: "difference", opacity: 0.5 })],
      SEC,
      // Half-way between the backdrop (200, 100, 50) and |backdrop − 128| (72, 28, 78).
      [{ at: [0.5, 0.5], expect: [136, 64, 64], tol: 12 }],
    ),
    scene(
      "layer rotated 90° with a drop shadow",
      [
        clip("turned", "v2", "grey", 0, 4 * SEC, { scale: 0.5, rotation: 90 }),
        clip("shadow", "fx", null, 0, 4 * SEC, { role: "effect", effect: "dropShadow", shadowX: 0, shadowY: 40, shadowBlur: 0, shadowOpacity: 1, shadowColor: "#ff0000" }, { kind: "adjustment" }),
      ],
      SEC,
      // The picture is 0.5 × 0.5 of the canvas turned on its side: its left edge lies at
      // 0.5 − 0.25 × H / W of the width. The shadow (40 px down in the layer, 20 px on screen)
      // lies to its left.
      [
        { at: [0.5, 0.5], expect: [128, 128, 128], tol: 14 },
        { atPx: (box) => [box.width / 2 - (box.height * 0.25) - 10, box.height / 2], expect: red, tol: 20 },
        { atPx: (box) => [box.width / 2 - (box.height * 0.25) - 40, box.height / 2], expect: bg, tol: 10 },
      ],
    ),
    scene(
      "circle mask",
      [clip("masked", "v1", "blue", 0, 4 * SEC, { maskShape: "circle" })],
      SEC,
      [
        { at: [0.5, 0.5], expect: [0, 0, 255], tol: 20 },
        { at: [0.04, 0.06], expect: bg, tol: 10 },
      ],
    ),
    scene(
      "crossfade a quarter in, over green",
      [
        clip("under", "v2", "green", 0, 4 * SEC),
        clip("a", "v1", "red", 0, 2 * SEC),
        clip("b", "v1", "blue", 2 * SEC, 2 * SEC),
        clip("fade", "v1", null, 1.5 * SEC, SEC, { role: "transition", transition: "crossDissolve", fadeTimeSeconds: 1 }, { kind: "adjustment" }),
      ],
      1.75 * SEC,
      [{ at: [0.5, 0.5], expect: [128, 128, 0], tol: 16 }],
    ),
    scene(
      "crossfade at its midpoint shows what lies beneath",
      [
        clip("under", "v2", "green", 0, 4 * SEC),
        clip("a", "v1", "red", 0, 2 * SEC),
        clip("b", "v1", "blue", 2 * SEC, 2 * SEC),
        clip("fade", "v1", null, 1.5 * SEC, SEC, { role: "transition", transition: "crossDissolve", fadeTimeSeconds: 1 }, { kind: "adjustment" }),
      ],
      2 * SEC,
      [{ at: [0.5, 0.5], expect: [0, 255, 0], tol: 16 }],
    ),
  ];
}

/** Where a probe lies inside the composite's box, in page pixels. */
export function probePoint(probe, box) {
  const [x, y] = probe.atPx ? probe.atPx(box) : [probe.at[0] * box.width, probe.at[1] * box.height];
  return [Math.round(box.x + x), Math.round(box.y + y)];
}

/** The pixel at (x, y) of a PNG file, through ImageMagick. */
export function pixelAt(png, x, y) {
  const line = execFileSync("convert", [png, "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"]).toString().split("\n")[1] ?? "";
  const match = /\((\d+),(\d+),(\d+)/.exec(line);
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

export function close(actual, expected, tol) {
  return !!actual && actual.every((v, i) => Math.abs(v - expected[i]) <= tol);
}
