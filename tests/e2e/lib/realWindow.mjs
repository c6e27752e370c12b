// Driving the real application window (build/korvane --automation) through WebKitWebDriver
// under Xvfb: sessions, the editor's store, pointer drags, the GTK file chooser through xdotool,
// screenshots of the X screen, and the app's processes.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, chmodSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { Builder, By, Capabilities, Origin, until } from "selenium-webdriver";
import { APP } from "./setup.mjs";

export const READY = {
  browser: "#app .browser-shell[data-state=ready]",
  editor: "#app .editor-shell[data-state=ready]",
};

/** A free loopback port for WebKitWebDriver. */
export function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitForDriver(url) {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${url}/status`)).ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

/**
 * A copy of the application in its own folder, so that a test can give it a resources folder
 * (speech models) without writing into the build folder.
 */
export function copyApp(dir) {
  mkdirSync(dir, { recursive: true });
  const binary = join(dir, "korvane");
  copyFileSync(APP, binary);
  chmodSync(binary, 0o755);
  return binary;
}

/** Starts WebKitWebDriver and a session on the app; `binary` defaults to build/korvane. */
export async function startSession(env, binary = APP) {
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  await waitForDriver(`http://127.0.0.1:${port}`);
  const capabilities = new Capabilities();
  capabilities.set("browserName", "Korvane");
  capabilities.set("webkitgtk:browserOptions", { binary, args: ["--automation"] });
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
  await driver.manage().setTimeouts({ script: 30000 });
  return {
    driver,
    // The app runs as this process's child.
    driverPid: driverProcess.pid,
    async quit() {
      await driver.quit().catch(() => undefined);
      driverProcess.kill();
      await new Promise((r) => (driverProcess.exitCode !== null ? r() : driverProcess.once("exit", r)));
    },
  };
}

/**
 * Process ids of running programs whose executable is `binary` (the app copy's own path); with
 * `parent`, only its children, so that other runs of the same build are not counted.
 */
export function processesOf(binary, parent = null) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0];
      if (cmd !== binary) continue;
      if (parent !== null && parentOf(Number(entry)) !== parent) continue;
      found.push(Number(entry));
    } catch {}
  }
  return found;
}

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
}

/** The web content process (WebKitWebProcess) that is a child of `pid`. */
export function webProcessOf(pid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (parentOf(Number(entry)) === pid && cmd.includes("WebKitWebProcess")) return Number(entry);
    } catch {}
  }
  return null;
}

/** Whether a process runs: it exists and is not a zombie waiting for its parent. */
export function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] !== "Z";
  } catch {
    return false;
  }
}

/** Resident memory of a process in KiB. */
export function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? NaN);
}

/** User + system CPU time of a process in seconds. */
export function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

/** Waits for an element and returns it. */
export async function waitFor(driver, css, timeout = 20000) {
  return driver.wait(until.elementLocated(By.css(css)), timeout, `waiting for ${css}`);
}

/** Polls a script until it returns a truthy value; resolves with that value. */
export async function waitUntil(driver, script, args = [], { timeout = 20000, interval = 100, what = script } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await driver.executeScript(script, ...args);
    if (last) return last;
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`timed out waiting for: ${what} (last ${JSON.stringify(last)})`);
}

/** The open editor's store state (the parts a test compares). */
export function editorState(driver) {
  return driver.executeScript(`
    const view = window.korvaneApp && window.korvaneApp.currentView;
    if (!view || !view.store) return null;
    const { project, dirty, playheadUs, selectedClipIds } = view.store.getState();
    return { project: JSON.parse(JSON.stringify(project)), dirty, playheadUs, selectedClipIds };`);
}

/** The middle of an element in viewport pixels, scrolled into view first. */
export async function centreOf(driver, css) {
  const box = await driver.executeScript(
    `const el = document.querySelector(arguments[0]); if (!el) return null;
     el.scrollIntoView({ block: "nearest", inline: "nearest" });
     const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2, w: r.width, h: r.height, left: r.x, top: r.y };`,
    css,
  );
  if (!box) throw new Error(`no element ${css}`);
  return box;
}

/** A pointer press at one viewport point, moved in steps to another, and released. */
export async function drag(driver, from, to, steps = 4) {
  let actions = driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: Math.round(from.x), y: Math.round(from.y) }).press();
  for (let i = 1; i <= steps; i++) {
    const x = from.x + ((to.x - from.x) * i) / steps;
    const y = from.y + ((to.y - from.y) * i) / steps;
    actions = actions.move({ origin: Origin.VIEWPORT, x: Math.round(x), y: Math.round(y), duration: 60 });
  }
  await actions.release().perform();
}

export async function clickAt(driver, point) {
  await driver.actions({ async: true }).move({ origin: Origin.VIEWPORT, x: Math.round(point.x), y: Math.round(point.y) }).click().perform();
}

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
}

/** Ids of the mapped windows on the screen. */
function visibleWindows() {
  try {
    return new Set(xdotool("search", "--onlyvisible", "--class", ".").split("\n").filter(Boolean));
  } catch {
    return new Set();
  }
}

/**
 * Runs `open` (which makes the app show a GTK file chooser), then answers the chooser: waits for
 * the new window, gives it the focus, types the path into its location field and accepts. Each
 * wait has its own bound, counted from when its step began. On a starved machine the chooser can
 * take keys before it is ready for them (its completion working on an earlier letter), so a
 * chooser still open after a bound gets the path typed afresh, up to three times.
 */
export async function answerFileChooser(open, path, { timeout = 15000 } = {}) {
  const before = visibleWindows();
  await open();
  let end = Date.now() + timeout;
  let chooser = null;
  while (!chooser && Date.now() < end) {
    chooser = [...visibleWindows()].find((id) => !before.has(id)) ?? null;
    if (!chooser) await new Promise((r) => setTimeout(r, 100));
  }
  if (!chooser) throw new Error("the file chooser did not open");
  // Let the chooser finish mapping before keys arrive.
  await new Promise((r) => setTimeout(r, 300));
  for (let attempt = 0; attempt < 3 && visibleWindows().has(chooser); attempt++) {
    try {
      xdotool("windowactivate", "--sync", chooser);
      xdotool("windowfocus", "--sync", chooser);
      xdotool("key", "--clearmodifiers", "ctrl+l");
      await new Promise((r) => setTimeout(r, 200));
      xdotool("key", "--clearmodifiers", "ctrl+a");
      xdotool("type", "--delay", "5", path);
      await new Promise((r) => setTimeout(r, 300));
      xdotool("key", "--clearmodifiers", "Return");
    } catch (error) {
      // A chooser that accepted the path before can be gone by now.
      if (visibleWindows().has(chooser)) throw error;
      break;
    }
    // The chooser goes once it accepted.
    end = Date.now() + timeout;
    while (visibleWindows().has(chooser) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
  }
  if (visibleWindows().has(chooser)) throw new Error("the file chooser did not accept " + path);
}

/**
 * A click made by the X server itself (xdotool), at a viewport point of the undecorated main
 * window: what a person's mouse does, for the cases where WebDriver's synthetic input differs
 * (after a WebDriver right click, WebKit keeps that button pressed and sends no more pointerdown).
 * `clicks` presses come 80 ms apart in the server's own time, as a person's do.
 */
export async function xClick(driver, point, button = 1, clicks = 1) {
  const rect = await driver.manage().window().getRect();
  // One connection, so the move is done before the presses; "--sync" would wait for a move
  // that never comes when the pointer is already there.
  const [x, y] = [rect.x + point.x, rect.y + point.y].map((v) => String(Math.round(v)));
  xdotool("mousemove", x, y, "click", "--repeat", String(clicks), "--delay", "80", String(button));
}

/**
 * WebDriver stamps each press of its double click when it sends it, after the page has handled
 * the one before; on a busy machine the two can land further apart than the desktop's
 * double-click time, and the page then gets two single clicks. The X server's do not.
 */
export const xDoubleClick = (driver, point) => xClick(driver, point, 1, 2);

/** A PNG of the whole X screen. */
export function screenshot(file) {
  execFileSync("import", ["-window", "root", file]);
  return file;
}
