// A caption set-up for end-to-end checks: a copy of a host executable with its own resources
// folder (so a speech model can be present or not), and the scripted stand-in recogniser found
// through KORVANE_FFMPEG_DIR. ffmpeg and ffprobe stay the real ones from PATH.
import { chmodSync, copyFileSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ROOT } from "./setup.mjs";

const MODELS = ["ggml-base-q5_1.bin", "ggml-base.en-q5_1.bin", "ggml-small-q5_1.bin", "ggml-small.en-q5_1.bin"];

/** Copies `executable` into dir/app, with the stand-in whisper-cli in dir/tools. */
export function captionHost(dir, executable) {
  const app = join(dir, "app");
  const tools = join(dir, "tools");
  mkdirSync(app, { recursive: true });
  mkdirSync(tools, { recursive: true });
  const binary = join(app, executable.split("/").pop());
  copyFileSync(executable, binary);
  chmodSync(binary, 0o755);
  copyFileSync(join(ROOT, "tests", "captions", "stand_in_whisper.sh"), join(tools, "whisper-cli"));
  chmodSync(join(tools, "whisper-cli"), 0o755);
  const models = join(app, "resources", "models", "whisper");
  return {
    binary,
    tools,
    /** Puts every speech model file in place (the stand-in never reads them) or removes them. */
    setModels(present) {
      rmSync(join(app, "resources"), { recursive: true, force: true });
      if (!present) return;
      mkdirSync(models, { recursive: true });
      for (const name of MODELS) writeFileSync(join(models, name), "stand-in model");
    },
    /** What the stand-in does on its next runs: stderr text, seconds to sleep, exit status, captions. */
    script({ stderr = "", sleep = 0, exit = 0, words = null } = {}) {
      for (const name of ["stderr.txt", "sleep", "exit", "output.json"]) rmSync(join(tools, name), { force: true });
      if (stderr) writeFileSync(join(tools, "stderr.txt"), stderr);
      if (sleep) writeFileSync(join(tools, "sleep"), String(sleep));
      if (exit) writeFileSync(join(tools, "exit"), String(exit));
      if (words) writeFileSync(join(tools, "output.json"), JSON.stringify(whisperJson(words)));
    },
  };
}

function stamp(ms) {
  const s = Math.floor(ms / 1000);
  return `00:00:${String(s).padStart(2, "0")},${String(ms % 1000).padStart(3, "0")}`;
}

/** whisper-cli's JSON for one segment made of the given words [text, fromMs, toMs]. */
export function whisperJson(words) {
  const from = words[0][1];
  const to = words[words.length - 1][2];
  const token = (text, a, b, id) => ({
    text,
    timestamps: { from: stamp(a), to: stamp(b) },
    offsets: { from: a, to: b },
    id,
    p: 0.9,
    t_dtw: -1,
  });
  return {
    systeminfo: "stand-in",
    model: { type: "base", multilingual: true },
    params: { model: "model.bin", language: "auto", translate: false },
    result: { language: "en" },
    transcription: [
      {
        timestamps: { from: stamp(from), to: stamp(to) },
        offsets: { from, to },
        text: words.map((w) => w[0]).join(""),
        tokens: [token("[_BEG_]", from, from, 50363), ...words.map(([t, a, b], i) => token(t, a, b, 1000 + i))],
      },
    ],
  };
}
