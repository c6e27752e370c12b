// The real application window under Xvfb (with openbox as window manager),
// driven through WebKitWebDriver: geometry, the page and its channel, an asset
// video seek, refused navigation, maximize and minimize, a screenshot; and the
// exit status of a failed start-up.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Builder, By, Capabilities, until } from "selenium-webdriver";
import { APP, BUILD_DIR, makeVideo, makeWorld } from "./lib/setup.mjs";

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url) {
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${url}/status`)).ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

// Runs in the page: a command over the app's channel.
const CHANNEL_SCRIPT = `
  const [command, args, done] = arguments;
  fetch(window.__KORVANE_CHANNEL__ + "ipc/" + encodeURIComponent(command), { method: "POST", body: JSON.stringify(args) })
    .then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ status: 0, body: String(e) }));
`;

describe("the real window", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  let world, driverProcess, driver, video;

  before(async () => {
    world = makeWorld();
    video = makeVideo(join(world.env.HOME, "Videos", "test clip.webm"));
    const port = await freePort();
    driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { env: world.env, stdio: "ignore" });
    await waitForDriver(`http://127.0.0.1:${port}`);
    const capabilities = new Capabilities();
    capabilities.set("browserName", "Korvane");
    capabilities.set("webkitgtk:browserOptions", { binary: APP, args: ["--automation"] });
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
    await driver.manage().setTimeouts({ script: 15000 });
  });

  after(async () => {
    await driver?.quit().catch(() => undefined);
    driverProcess?.kill();
    world?.cleanup();
  });

  const call = (command, args = {}) => driver.executeAsyncScript(CHANNEL_SCRIPT, command, args);

  it("opens undecorated, 1440 x 920, centred, and boots the page", async () => {
    await driver.wait(until.elementLocated(By.css("#app .browser-shell[data-state=ready]")), 20000);
    assert.match(await driver.getCurrentUrl(), /^korvane:\/\/app\//);
    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 1440);
    assert.equal(rect.height, 920);
    assert.equal(rect.x, (1920 - 1440) / 2);
    assert.equal(rect.y, (1080 - 920) / 2);
    assert.deepEqual(await call("plugin:window|is_decorated"), { status: 200, body: false });
    assert.deepEqual(await call("plugin:window|inner_size"), { status: 200, body: { height: 920, width: 1440 } });
  });

  it("answers a command over the channel", async () => {
    const settings = await call("get_settings");
    assert.equal(settings.status, 200);
    assert.equal(settings.body.defaultProjectLocation, join(world.env.USERPROFILE, "Documents", "Korvane Projects"));
    assert.deepEqual(await call("plugin:window|set_title", { value: "x" }), {
      status: 400,
      body: "Command plugin:window|set_title not allowed by ACL",
    });
  });

  it("delivers a host event over the event stream", async () => {
    const received = await driver.executeAsyncScript(`
      const done = arguments[0];
      const base = window.__KORVANE_CHANNEL__;
      const post = (command, args) =>
        fetch(base + "ipc/" + encodeURIComponent(command), { method: "POST", body: JSON.stringify(args) });
      const source = new EventSource(base + "events");
      setTimeout(() => done("timed out"), 10000);
      source.addEventListener("korvane://captions-progress", (e) => { source.close(); done(JSON.parse(e.data)); });
      source.addEventListener("open", async () => {
        await post("plugin:event|listen", { event: "korvane://captions-progress" });
        await post("plugin:event|emit", { event: "korvane://captions-progress", payload: { jobId: "caption-7", percentage: 12 } });
      }, { once: true });`);
    assert.deepEqual(received, { jobId: "caption-7", percentage: 12 });
  });

  it("seeks a test video through the asset protocol", async () => {
    const result = await driver.executeAsyncScript(
      `const [path, done] = arguments;
       const video = document.createElement("video");
       video.muted = true;
       document.body.append(video);
       const fail = (why) => done({ ok: false, why });
       video.addEventListener("error", () => fail("media error " + (video.error && video.error.code)));
       setTimeout(() => fail("timed out"), 12000);
       video.addEventListener("loadedmetadata", () => { video.currentTime = 2.2; }, { once: true });
       video.addEventListener("seeked", () => done({ ok: true, time: video.currentTime, duration: video.duration, width: video.videoWidth }), { once: true });
       video.src = window.__KORVANE_CHANNEL__ + "asset/" + encodeURIComponent(path);`,
      video,
    );
    assert.equal(result.ok, true, result.why);
    assert.ok(Math.abs(result.time - 2.2) < 0.05, `time ${result.time}`);
    assert.equal(result.width, 320);
  });

  it("stays on its own page: links elsewhere and reloads are refused", async () => {
    await driver.executeScript(`window.__stay = 1;
      const a = document.createElement("a"); a.href = "http://127.0.0.1:9/elsewhere"; document.body.append(a); a.click();
      location.reload();`);
    await driver.sleep(700);
    assert.equal(await driver.executeScript("return window.__stay"), 1);
    assert.match(await driver.getCurrentUrl(), /^korvane:\/\/app\//);
  });

  it("takes a screenshot", async () => {
    const png = Buffer.from(await driver.takeScreenshot(), "base64");
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    const out = join(BUILD_DIR, "e2e");
    mkdirSync(out, { recursive: true });
    writeFileSync(join(out, "main-window.png"), png);
  });

  it("maximizes, restores and minimizes through the page's window commands", async () => {
    const waitFor = async (command, expected) => {
      for (let i = 0; i < 50; i++) {
        if ((await call(command)).body === expected) return true;
        await driver.sleep(100);
      }
      return false;
    };
    assert.equal((await call("plugin:window|toggle_maximize")).status, 200);
    assert.ok(await waitFor("plugin:window|is_maximized", true), "maximized");
    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 1920);
    assert.equal((await call("plugin:window|toggle_maximize")).status, 200);
    assert.ok(await waitFor("plugin:window|is_maximized", false), "restored");
    assert.equal((await call("plugin:window|minimize")).status, 200);
    assert.ok(await waitFor("plugin:window|is_minimized", true), "minimized");
  });
});

describe("process exit", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  it("ends with status 0 when the window is closed normally", async () => {
    const world = makeWorld();
    try {
      const child = spawn(APP, [], { env: world.env, stdio: "ignore" });
      const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
      // The page's first command (get_settings) writes the settings file.
      const settings = join(world.dataRoot, "settings.json");
      for (let i = 0; i < 200 && !existsSync(settings); i++) await new Promise((r) => setTimeout(r, 100));
      assert.ok(existsSync(settings), "the page answered its first command");
      execFileSync("wmctrl", ["-c", "Korvane"]);
      assert.deepEqual(await exited, { code: 0, signal: null });
    } finally {
      world.cleanup();
    }
  });
});

describe("start-up failure", { skip: !process.env.DISPLAY && "needs a display" }, () => {
  it("ends with status 101 and the setup text when the data root cannot be created", async () => {
    const world = makeWorld();
    try {
      const blocker = join(world.dir, "a-file");
      writeFileSync(blocker, "");
      const env = { ...world.env, LOCALAPPDATA: join(blocker, "sub") };
      const child = spawn(APP, [], { env, stdio: ["ignore", "ignore", "pipe"] });
      let stderr = "";
      child.stderr.on("data", (d) => (stderr += d));
      const code = await new Promise((resolve) => child.on("exit", resolve));
      assert.equal(code, 101);
      assert.match(
        stderr,
        /^Failed to setup app: error encountered during setup hook: I\/O failed: Not a directory \(os error 20\)$/m,
      );
    } finally {
      world.cleanup();
    }
  });
});
