// The page in Debian's Chromium against the test harness: boot, commands,
// rejections, host events, asset URLs with seeking, dialogs, window operations.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM, CHROMIUM_ARGS, ROOT, channel, createProject, makeVideo, makeWorld, startHarness } from "./lib/setup.mjs";

describe("the page in Chromium against the harness", () => {
  let world, harness, browser, page, pageResponse;
  let insideVideo, outsideVideo;

  before(async () => {
    world = makeWorld();
    insideVideo = makeVideo(join(world.dataRoot, "cache", "inside clip.webm"));
    outsideVideo = makeVideo(join(world.dir, "elsewhere", "picked.webm"));
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    page = await browser.newPage();
    pageResponse = await page.goto(harness.url);
  });

  after(async () => {
    await browser?.close();
    const code = await harness?.stop();
    world?.cleanup();
    assert.equal(code, 0, "the harness ends with status 0 when its input closes");
  });

  it("boots into the project browser with what get_settings answered", async () => {
    await page.waitForSelector("#app .browser-shell[data-state=ready]", { timeout: 15000 });
    assert.equal(await page.textContent("#app [data-empty] h2"), "No recent projects");
    const location = await page.evaluate(() => window.korvaneApp.settings.defaultProjectLocation);
    assert.equal(location, join(world.env.USERPROFILE, "Documents", "Korvane Projects"));
    const settings = await page.evaluate(() => new window.korvaneBridge.Backend().getSettings());
    assert.equal(settings.backupCount, 10);
  });

  it("sends the page policy with the hash of the built script", async () => {
    const policy = (await pageResponse.allHeaders())["content-security-policy"];
    const script = readdirSync(join(ROOT, "ui", "dist", "assets")).find((f) => f.endsWith(".js"));
    const hash = execFileSync("sh", ["-c", `openssl dgst -sha256 -binary '${join(ROOT, "ui", "dist", "assets", script)}' | openssl base64 -A`])
      .toString()
      .trim();
    assert.match(policy, new RegExp(`script-src 'self' 'sha256-${hash.replace(/[+/]/g, "\\$&")}';`));
    assert.ok(policy.includes(`media-src 'self' asset: ${harness.origin} blob:`), policy);
  });

  it("surfaces the host's rejection texts unchanged", async () => {
    const texts = await page.evaluate(async () => {
      const { Backend, invoke } = window.korvaneBridge;
      const caught = (p) => p.then(() => "resolved", (e) => e);
      return [
        await caught(new Backend().revealInExplorer("/no/such/file.korvane")),
        await caught(invoke("plugin:window|maximize")),
        await caught(invoke("get_setings")),
        await caught(invoke("open_project", {})),
      ];
    });
    assert.deepEqual(texts, [
      "Path is not allowed: /no/such/file.korvane does not exist",
      "Command plugin:window|maximize not allowed by ACL",
      "Command get_setings not found",
      "invalid args `path` for command `open_project`: command open_project missing required key path",
    ]);
  });

  it("delivers a host event to a page listener, and stops after unlisten", async () => {
    const { seen: received, other } = await page.evaluate(async () => {
      const { listen, invoke } = window.korvaneBridge;
      const event = "korvane://captions-progress";
      const until = async (ok) => {
        for (const end = Date.now() + 10000; !ok() && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
      };
      const seen = [];
      const unlisten = await listen(event, (e) => seen.push(e.payload));
      const payload = { jobId: "caption-1", phase: "transcribing", percentage: 40, processedDurationUs: 1, totalDurationUs: 2, message: "x" };
      await invoke("plugin:event|emit", { event, payload });
      await until(() => seen.length > 0);
      // A second listener on the same stream sees the late event: once it has, so would the first.
      const other = [];
      const unlistenOther = await listen(event, (e) => other.push(e.payload));
      unlisten();
      await invoke("plugin:event|emit", { event, payload: { jobId: "late" } });
      await until(() => other.length > 0);
      unlistenOther();
      return { seen, other };
    });
    assert.deepEqual(other.map((p) => p.jobId), ["late"], "the late event was delivered");
    assert.deepEqual(received.map((p) => p.jobId), ["caption-1"]);
    assert.equal(received[0].percentage, 40);
  });

  async function playAndSeek(path) {
    return page.evaluate(async (file) => {
      const video = document.createElement("video");
      video.muted = true;
      video.preload = "auto";
      document.body.append(video);
      const event = (name) =>
        new Promise((resolve, reject) => {
          video.addEventListener(name, resolve, { once: true });
          video.addEventListener("error", () => reject(new Error(`media error ${video.error?.code}`)), { once: true });
          setTimeout(() => reject(new Error(`no ${name}`)), 10000);
        });
      try {
        video.src = window.korvaneBridge.assetUrl(file);
        await event("loadedmetadata");
        const duration = video.duration;
        video.currentTime = 2.2;
        await event("seeked");
        return { ok: true, duration, time: video.currentTime, width: video.videoWidth };
      } catch (error) {
        return { ok: false, error: String(error) };
      } finally {
        video.remove();
      }
    }, path);
  }

  it("loads and seeks a video through an asset URL", async () => {
    const result = await playAndSeek(insideVideo);
    assert.equal(result.ok, true, result.error);
    assert.ok(Math.abs(result.duration - 3) < 0.2, `duration ${result.duration}`);
    assert.ok(Math.abs(result.time - 2.2) < 0.05, `time ${result.time}`);
    assert.equal(result.width, 320);
  });

  it("admits a file outside the scope only once a dialog picked it", async () => {
    const assetStatus = () =>
      page.evaluate(async (file) => (await fetch(window.korvaneBridge.assetUrl(file))).status, outsideVideo);
    assert.equal(await assetStatus(), 403);
    assert.equal((await playAndSeek(outsideVideo)).ok, false);

    const queued = await fetch(`${harness.origin}/${harness.token}/test/dialog`, { method: "POST", body: JSON.stringify([outsideVideo]) });
    assert.equal(queued.status, 200);
    const picked = await page.evaluate(() => window.korvaneBridge.pickMediaFiles());
    assert.deepEqual(picked, [outsideVideo]);
    assert.equal(await assetStatus(), 200);
    assert.equal((await playAndSeek(outsideVideo)).ok, true);

    // Nothing queued: the dialog counts as cancelled.
    assert.deepEqual(await page.evaluate(() => window.korvaneBridge.pickMediaFiles()), []);
    assert.equal(await page.evaluate(() => window.korvaneBridge.pickProjectFile()), null);
  });

  it("shows the media of a project made in an earlier run, wherever they lie, and nothing beside them", async () => {
    const footage = join(world.dir, "disk", "footage.webm");
    const beside = join(world.dir, "disk", "beside.webm");
    mkdirSync(join(world.dir, "disk"));
    copyFileSync(insideVideo, footage);
    copyFileSync(insideVideo, beside);
    const earlier = await startHarness(world.env);
    const project = await createProject(earlier, "Elsewhere", [footage]);
    assert.equal(await earlier.stop(), 0);

    const assetStatus = (file) => page.evaluate(async (f) => (await fetch(window.korvaneBridge.assetUrl(f))).status, file);
    assert.equal(await assetStatus(footage), 403);
    const opened = await page.evaluate((path) => window.korvaneBridge.invoke("open_project", { path }), project.path);
    assert.equal(opened.media[0].sourcePath, footage);
    const played = await playAndSeek(footage);
    assert.equal(played.ok, true, played.error);
    assert.equal(await assetStatus(beside), 403);
  });

  it("records the title bar's window operations", async () => {
    await page.evaluate(async () => {
      const b = window.korvaneBridge;
      await b.toggleMaximizeWindow();
      await b.minimizeWindow();
      await b.startWindowDrag();
      await b.closeWindow();
    });
    const ops = await (await fetch(`${harness.origin}/${harness.token}/test/window`)).json();
    assert.deepEqual(ops, ["toggle_maximize", "minimize", "start_dragging", "close"]);
    const maximized = await channel(harness, "plugin:window|is_maximized");
    assert.deepEqual(maximized, { status: 200, body: true });
  });

  it("refuses requests without the token or from another origin", async () => {
    assert.equal((await fetch(`${harness.origin}/ipc/get_settings`, { method: "POST", body: "{}" })).status, 403);
    assert.equal((await fetch(`${harness.origin}/${"0".repeat(32)}/test/window`)).status, 403);
    const foreign = await fetch(`${harness.origin}/${harness.token}/ipc/get_settings`, {
      method: "POST",
      headers: { Origin: "http://localhost:1" },
      body: "{}",
    });
    assert.equal(foreign.status, 403);
  });
});
