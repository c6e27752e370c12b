// Shared set-up of the end-to-end checks: where the binaries are, a private
// data root, a small test video, and the harness process.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const BUILD_DIR = resolve(ROOT, process.env.KORVANE_BUILD_DIR ?? "build");
export const HARNESS = join(BUILD_DIR, "korvane-harness");
export const APP = join(BUILD_DIR, "korvane");
export const CHROMIUM = process.env.KORVANE_CHROMIUM ?? "/usr/bin/chromium";
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--autoplay-policy=no-user-gesture-required",
];

/**
 * The `skip` option of a test that needs a tool or a service: false when
 * `available`, else the reason. With CI=true a missing tool fails instead, so
 * a missing install step cannot hide behind a skip.
 */
export function skipUnless(available, reason) {
  if (available) return false;
  if (process.env.CI === "true") throw new Error(`${reason}: missing in CI, where a skip counts as a failure`);
  return reason;
}

/**
 * Reads `read()` until `ok(value)` holds and resolves with that value; fails after `timeout` ms
 * with `what` and the last value read. For what arrives asynchronously: a host's record, a file,
 * a stored setting. A test states what must become true, never how long it takes.
 */
export async function pollUntil(read, ok = Boolean, { timeout = 15000, interval = 25, what = "a condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() >= end) throw new Error(`timed out after ${timeout} ms waiting for ${what} (last ${describe(value)})`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

function describe(value) {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** A temporary home for one test file: data root, projects folder, media. */
export function makeWorld() {
  const dir = mkdtempSync(join(tmpdir(), "korvane-e2e-"));
  const env = {
    ...process.env,
    LOCALAPPDATA: join(dir, "local"),
    USERPROFILE: join(dir, "profile"),
    HOME: join(dir, "home"),
    XDG_DATA_HOME: join(dir, "home", ".local", "share"),
    XDG_CACHE_HOME: join(dir, "home", ".cache"),
    // Software GL's shader cache is written by web processes that outlive a killed app by
    // seconds; the tests have nothing to gain from it and must be able to remove their folder.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  mkdirSync(env.HOME, { recursive: true });
  return {
    dir,
    env,
    dataRoot: join(env.LOCALAPPDATA, "Korvane"),
    // The web process can still write its caches for a moment after the app ends.
    cleanup: () => rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }),
  };
}

/** A 3-second 320x240 WebM with a key frame every 10 frames, so seeking needs ranges. */
export function makeVideo(path) {
  mkdirSync(dirname(path), { recursive: true });
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
    "-t", "3", "-c:v", "libvpx", "-g", "10", "-b:v", "300k", "-c:a", "libvorbis", "-shortest", path,
  ]);
  return path;
}

/** Starts the harness (or a copy of it elsewhere); resolves once it printed its URL. */
export function startHarness(env, executable = HARNESS) {
  const child = spawn(executable, [], { env, stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolveStart, reject) => {
    let text = "";
    child.once("exit", (code) => reject(new Error(`korvane-harness exited with ${code}`)));
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const match = /KORVANE_HARNESS_URL=(\S+)/.exec(text);
      if (!match) return;
      const url = new URL(match[1]);
      const token = url.searchParams.get("token");
      resolveStart({
        url: match[1],
        origin: url.origin,
        token,
        child,
        /** Closing standard input ends the harness. */
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done(child.exitCode);
            child.removeAllListeners("exit");
            child.once("exit", (code) => done(code));
            child.stdin.end();
          }),
      });
    });
  });
}

/**
 * A new 1920 × 1080, 30 fps project in the default project folder, made through the real
 * commands, with `paths` imported into it; answers the stored project.
 */
export async function createProject(harness, name, paths = []) {
  const settings = (await channel(harness, "get_settings")).body;
  const created = await channel(harness, "create_project", {
    request: {
      name,
      saveLocation: settings.defaultProjectLocation,
      aspectRatio: "16:9",
      width: 1920,
      height: 1080,
      frameRateNum: 30,
      frameRateDen: 1,
      backgroundColor: "#000000",
      startingPreset: "Default",
    },
  });
  if (created.status !== 200) throw new Error(`create_project: ${JSON.stringify(created.body)}`);
  if (paths.length === 0) return created.body;
  const imported = await channel(harness, "import_media", { projectPath: created.body.path, paths });
  if (imported.status !== 200) throw new Error(`import_media: ${JSON.stringify(imported.body)}`);
  return imported.body;
}

/** A command straight to the channel, as the page would send it. */
export async function channel(harness, command, args = {}) {
  const response = await fetch(`${harness.origin}/${harness.token}/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { Origin: harness.origin },
    body: JSON.stringify(args),
  });
  return { status: response.status, body: await response.json() };
}

/**
 * A folder whose files can be made read-only, as on a medium that cannot be written: a small
 * tmpfs mounted there and remounted read-only by `seal()`. Without the right to mount, file modes
 * do it (they do not bind root): null for root then. `release()` unmounts, so the folder can go.
 */
export function readOnlyFolder(path) {
  mkdirSync(path, { recursive: true });
  let mounted = false;
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", path], { stdio: "ignore" });
    mounted = true;
  } catch {
    if (process.getuid?.() === 0) return null;
  }
  return {
    path,
    seal() {
      if (mounted) execFileSync("mount", ["-o", "remount,ro", path]);
      else for (const name of readdirSync(path)) chmodSync(join(path, name), 0o444);
    },
    release() {
      if (mounted) execFileSync("umount", ["-l", path]);
      mounted = false;
    },
  };
}
