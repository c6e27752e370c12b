// The real application window under Xvfb (with openbox as window manager),
// driven through WebKitWebDriver: geometry, the page and its channel, an asset
// video seek, refused navigation, maximize and minimize, a screenshot; and the
// exit status of a failed start-up.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Builder, By, Capabilities, until } from "selenium-webdriver";
import { APP, BUILD_DIR, makeVideo, makeWorld, pollUntil, skipUnless } from "./lib/setup.mjs";
import { freePort, processesOf, startSession, waitForDriver, webProcessOf } from "./lib/realWindow.mjs";

// Runs in the page: a command over the app's channel.
const CHANNEL_SCRIPT = `
  const [command, args, done] = arguments;
  fetch(window.__KORVANE_CHANNEL__ + "ipc/" + encodeURIComponent(command), { method: "POST", body: JSON.stringify(args) })
    .then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ status: 0, body: String(e) }));
`;

describe("the real window", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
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

  it("loads a picture that many elements show once, however late they come", async () => {
    // A memory cache that is off (as in the web view's document-viewer cache model) would load
    // and decode one copy for each element: thousands for the clips of a long timeline.
    const picture = join(world.env.HOME, "Pictures", "dot.png");
    mkdirSync(join(world.env.HOME, "Pictures"), { recursive: true });
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", picture]);
    const loads = await driver.executeAsyncScript(
      `const [path, done] = arguments;
       const url = window.__KORVANE_CHANNEL__ + "asset/" + encodeURIComponent(path);
       const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30)));
       const boxes = [];
       (async () => {
         for (let i = 0; i < 20; i++) {
           const box = document.createElement("div");
           box.style.cssText = "position:fixed;left:" + i * 20 + "px;top:0;width:16px;height:16px";
           box.style.backgroundImage = 'url("' + url + '")';
           document.body.append(box);
           boxes.push(box);
           await frame();
         }
         await new Promise((r) => setTimeout(r, 300));
         boxes.forEach((b) => b.remove());
         done(performance.getEntriesByType("resource").filter((e) => e.name === url).length);
       })();`,
      picture,
    );
    assert.equal(loads, 1);
  });

  it("stays on its own page: links elsewhere, other app addresses and reloads are refused", async () => {
    // Each refused attempt is followed by a move within the page, whose
    // navigation decision comes after the attempt's: waiting for it to land
    // replaces a fixed sleep.
    const attempt = (action, mark) =>
      driver.executeAsyncScript(
        `const [action, mark, done] = arguments;
         window.__stay = 1;
         window.addEventListener("hashchange", () => done(location.hash), { once: true });
         setTimeout(() => done("timed out"), 10000);
         if (action === "link") {
           const a = document.createElement("a"); a.href = "http://127.0.0.1:9/elsewhere"; document.body.append(a); a.click(); a.remove();
         } else if (action === "app") {
           location.href = "korvane://app/other";
         } else {
           location.reload();
         }
         location.hash = mark;`,
        action,
        mark,
      );
    assert.equal(await attempt("link", "#after-link"), "#after-link");
    assert.equal(await driver.executeScript("return window.__stay"), 1);
    assert.equal(await attempt("app", "#after-app"), "#after-app");
    assert.equal(await driver.executeScript("return window.__stay"), 1);
    assert.equal(await attempt("reload", "#after-reload"), "#after-reload");
    assert.equal(await driver.executeScript("return window.__stay"), 1);
    assert.match(await driver.getCurrentUrl(), /^korvane:\/\/app\//);
  });

  it("shows the page: the X screen has the page's background in the middle of the window", async () => {
    // The colour the page paints at the window's middle, from the page itself.
    const expected = await driver.executeScript(`
      let element = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
      for (; element; element = element.parentElement) {
        const colour = getComputedStyle(element).backgroundColor;
        if (colour && colour !== "transparent" && !/^rgba\\(.*, 0\\)$/.test(colour)) return colour;
      }
      return getComputedStyle(document.documentElement).backgroundColor;`);
    const [r, g, b] = expected.match(/\d+/g).map(Number);
    // What the screen shows, taken from the X server (never a re-render of the page).
    const out = join(BUILD_DIR, "e2e");
    mkdirSync(out, { recursive: true });
    const width = 1920;
    const rect = await driver.manage().window().getRect();
    const cx = Math.round(rect.x + rect.width / 2);
    const cy = Math.round(rect.y + rect.height / 2);
    // The most common colour of a 41 x 41 block: text or a border there does not count.
    const shownColour = () => {
      execFileSync("import", ["-window", "root", join(out, "main-window.png")]);
      const raw = execFileSync("import", ["-window", "root", "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
      const counts = new Map();
      for (let y = cy - 20; y <= cy + 20; y++) {
        for (let x = cx - 20; x <= cx + 20; x++) {
          const at = (y * width + x) * 3;
          const key = `${raw[at]},${raw[at + 1]},${raw[at + 2]}`;
          counts.set(key, (counts.get(key) ?? 0) + 1);
        }
      }
      return [...counts.entries()].sort((a, c) => c[1] - a[1])[0][0].split(",").map(Number);
    };
    // The screen follows the page a few paints later.
    await pollUntil(shownColour, ([sr, sg, sb]) => Math.abs(sr - r) <= 3 && Math.abs(sg - g) <= 3 && Math.abs(sb - b) <= 3, {
      interval: 200,
      what: `the screen to show the page's ${expected}`,
    });
  });

  it("maximizes, restores and minimizes through the page's window commands", async () => {
    const waitFor = (command, expected, what) => pollUntil(async () => (await call(command)).body, (b) => b === expected, { interval: 100, what });
    assert.equal((await call("plugin:window|toggle_maximize")).status, 200);
    await waitFor("plugin:window|is_maximized", true, "maximized");
    await pollUntil(() => driver.manage().window().getRect(), (r) => r.width === 1920, { what: "the window 1920 px wide" });
    assert.equal((await call("plugin:window|toggle_maximize")).status, 200);
    await waitFor("plugin:window|is_maximized", false, "restored");
    assert.equal((await call("plugin:window|minimize")).status, 200);
    await waitFor("plugin:window|is_minimized", true, "minimized");
  });
});

describe("a crashed page", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  // The automation session ends with the page's process, so what comes back is read from the
  // X screen and from the app's own output.
  it("loads again in a new web process when its process dies", async () => {
    const world = makeWorld();
    const log = join(world.dir, "app.log");
    const wrapper = join(world.dir, "app.sh");
    writeFileSync(wrapper, `#!/bin/sh\nexec "${APP}" "$@" 2>"${log}"\n`, { mode: 0o755 });
    const session = await startSession(world.env, wrapper);
    let app = null;
    try {
      const { driver } = session;
      await driver.wait(until.elementLocated(By.css("#app .browser-shell[data-state=ready]")), 20000);
      const rect = await driver.manage().window().getRect();
      // Pixels of the accent colour (the logo and the New Project button) inside the window.
      const accentShown = () => {
        const raw = execFileSync("import", ["-window", "root", "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
        let n = 0;
        for (let y = rect.y; y < rect.y + rect.height; y += 2) {
          for (let x = rect.x; x < rect.x + rect.width; x += 2) {
            const at = (y * 1920 + x) * 3;
            if (Math.abs(raw[at] - 0xb7) < 12 && Math.abs(raw[at + 1] - 0xf3) < 12 && Math.abs(raw[at + 2] - 0x4a) < 12) n++;
          }
        }
        return n;
      };
      // The first frame reaches the screen a little after the page is ready.
      let shownBefore = 0;
      for (let i = 0; i < 40 && shownBefore <= 100; i++) {
        await new Promise((r) => setTimeout(r, 250));
        shownBefore = accentShown();
      }
      assert.ok(shownBefore > 100, `the browser is on screen (${shownBefore} accent pixels)`);
      [app] = processesOf(APP, session.driverPid);
      const web = webProcessOf(app);
      assert.ok(web, "the app has a web process");
      process.kill(web, "SIGKILL");
      const deadline = Date.now() + 30000;
      let back = false;
      while (!back && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 500));
        const now = webProcessOf(app);
        back = now !== null && now !== web && accentShown() > shownBefore / 2;
      }
      assert.ok(back, "the page is drawn again by a new web process");
      assert.match(readFileSync(log, "utf8"), /the page's process crashed; loading the page again/);
      assert.deepEqual(processesOf(APP, session.driverPid), [app], "the app itself carried on");
    } finally {
      // The automation session died with the first page, so ending it does not close the app.
      await session.quit();
      if (app !== null && existsSync(`/proc/${app}`)) {
        process.kill(app, "SIGTERM");
        for (let i = 0; i < 50 && existsSync(`/proc/${app}`); i++) await new Promise((r) => setTimeout(r, 100));
      }
      world.cleanup();
    }
  });
});

describe("process exit", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  it("ends with status 0 when the window is closed normally", async () => {
    const world = makeWorld();
    try {
      const child = spawn(APP, [], { env: world.env, stdio: "ignore" });
      const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
      // The page's first command (get_settings) writes the settings file.
      const settings = join(world.dataRoot, "settings.json");
      await pollUntil(() => existsSync(settings), Boolean, { timeout: 20000, what: "the page's first command" });
      for (const folder of [world.dataRoot, join(world.dataRoot, "webview")]) {
        assert.equal(statSync(folder).mode & 0o777, 0o700, folder);
      }
      execFileSync("wmctrl", ["-c", "Korvane"]);
      assert.deepEqual(await exited, { code: 0, signal: null });
    } finally {
      world.cleanup();
    }
  });
});

describe("one running instance", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  const hiddenState = () => {
    const out = execFileSync("sh", ["-c", "wmctrl -l -p; for w in $(wmctrl -l | awk '$4==\"Korvane\"{print $1}'); do xprop -id $w _NET_WM_STATE; done"]).toString();
    return out.includes("_NET_WM_STATE_HIDDEN");
  };
  it("a second start hands over to the first, which comes to the front, and ends with status 0", async () => {
    const world = makeWorld();
    const first = spawn(APP, [], { env: world.env, stdio: "ignore" });
    const firstExit = new Promise((resolve) => first.on("exit", (code) => resolve(code)));
    try {
      const settings = join(world.dataRoot, "settings.json");
      await pollUntil(() => existsSync(settings), Boolean, { timeout: 20000, what: "the first instance's first command" });
      execFileSync("wmctrl", ["-F", "-r", "Korvane", "-b", "add,hidden"]);
      await pollUntil(hiddenState, Boolean, { interval: 100, what: "the window to be minimized" });

      const second = spawn(APP, [], { env: world.env, stdio: "ignore" });
      const code = await new Promise((resolve) => second.on("exit", (c) => resolve(c)));
      assert.equal(code, 0);
      await pollUntil(hiddenState, (hidden) => !hidden, { interval: 100, what: "the first window to come back" });
      assert.equal(first.exitCode, null, "the first instance still runs");
      const windows = execFileSync("wmctrl", ["-l"]).toString().split("\n").filter((l) => / Korvane$/.test(l));
      assert.equal(windows.length, 1);
    } finally {
      first.kill();
      await firstExit;
      world.cleanup();
    }
  });
});

describe("start-up failure", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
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
