// The screens in the real window (WebKitGTK under Xvfb, driven by WebKitWebDriver): start in the
// project browser, create a project, edit, save, go back, reopen, settings, the export dialog;
// screenshots of the browser and the editor taken from the X screen.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Builder, By, Capabilities, Key, until } from "selenium-webdriver";
import { APP, BUILD_DIR, makeWorld, readOnlyFolder, skipUnless } from "../lib/setup.mjs";
import { centreOf, freePort, waitForDriver, xClick, xDoubleClick } from "../lib/realWindow.mjs";

const CHANNEL_SCRIPT = `
  const [command, args, done] = arguments;
  fetch(window.__KORVANE_CHANNEL__ + "ipc/" + encodeURIComponent(command), { method: "POST", body: JSON.stringify(args) })
    .then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done({ status: 0, body: String(e) }));
`;

/** The X screen as PNG; the colour of one pixel of it as "#rrggbb". */
function screenshot(path) {
  execFileSync("import", ["-window", "root", path]);
  return path;
}
function pixel(path, x, y) {
  const text = execFileSync("convert", [path, "-format", `%[hex:u.p{${x},${y}}]`, "info:"]).toString().trim();
  return `#${text.slice(0, 6).toLowerCase()}`;
}
/** The screen once the pixel shows the colour (the compositor paints a little after the DOM is ready). */
async function screenshotShowing(path, ...checks) {
  for (let i = 0; i < 50; i++) {
    screenshot(path);
    if (checks.every(([x, y, colour]) => pixel(path, x, y) === colour)) return true;
    await new Promise((r) => setTimeout(r, 200));
  }
  return false;
}

describe("the screens in the real window", { skip: skipUnless(process.env.DISPLAY, "needs a display") }, () => {
  let world, driverProcess, driver;
  const shots = join(BUILD_DIR, "e2e");

  before(async () => {
    mkdirSync(shots, { recursive: true });
    world = makeWorld();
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
  const $ = (css) => driver.findElement(By.css(css));
  const waitFor = (css, ms = 20000) => driver.wait(until.elementLocated(By.css(css)), ms);
  const text = (css) => driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", css);
  const toastTitles = () => driver.executeScript(`return [...document.querySelectorAll(".toast__title")].map((t) => t.textContent)`);
  const press = (...keys) => driver.actions().keyDown(keys[0]).sendKeys(...keys.slice(1)).keyUp(keys[0]).perform();

  it("starts in the project browser, in the theme's colours and font", async () => {
    await waitFor("#app .browser-shell[data-state=ready]");
    assert.equal(await text("#app [data-empty] h2"), "No recent projects");
    const look = await driver.executeScript(`
      const cs = (s) => getComputedStyle(document.querySelector(s));
      return { bg: cs("body").backgroundColor, bar: cs(".titlebar").height, font: document.fonts.check("12px Inter"),
               accent: cs("[data-new]").backgroundColor };`);
    assert.deepEqual(look, { bg: "rgb(18, 18, 18)", bar: "48px", font: true, accent: "rgb(183, 243, 74)" });
    // The window is centred: its middle is the screen's middle, the page background there.
    // The window is centred at (240, 80): the title bar across its top, the page background below.
    assert.ok(
      await screenshotShowing(join(shots, "browser-empty.png"), [960, 700, "#121212"], [960, 80 + 2, "#171717"]),
      "the title bar and the page background show",
    );
  });

  it("creates a project and opens the editor", async () => {
    await $("#app [data-new]").click();
    const name = await waitFor(".modal input[name=name]");
    await name.clear();
    await name.sendKeys("Window project");
    await $(".modal .primary-button").click();
    await waitFor("#app .editor-shell[data-state=ready]");
    assert.equal(await text("#app [data-project-name]"), "Window project");
    const sizes = await driver.executeScript(`
      const w = (s) => Math.round(document.querySelector(s).getBoundingClientRect().width);
      const h = (s) => Math.round(document.querySelector(s).getBoundingClientRect().height);
      return [w(".tool-rail"), w("[data-region=media]"), w("[data-region=inspector]"), h("[data-region=timeline]"), h(".titlebar")];`);
    assert.deepEqual(sizes, [54, 292, 310, 242, 48]);
    // The title bar (#171717) across the top of the centred window.
    assert.ok(
      await screenshotShowing(join(shots, "editor.png"), [960, 80 + 2, "#171717"], [240 + 10, 300, "#161617"]),
      "the editor's title bar and tool rail show",
    );
  });

  it("marks a change, saves with Ctrl+S, goes back and reopens the saved project", async () => {
    await $("#app .editor-shell").click();
    await driver.actions().sendKeys("m").perform();
    assert.equal(await text("#app [data-project-name]"), "Window project *");
    await press(Key.CONTROL, "s");
    await driver.wait(async () => (await text("#app [data-project-name]")) === "Window project", 10000);
    assert.ok((await toastTitles()).includes("Project saved"));

    await $('#app .rail-button[data-tool="projects"]').click();
    await waitFor("#app .browser-shell[data-state=ready]");
    await waitFor("#app .project-card");
    await driver.actions().move({ x: 5, y: 5 }).perform();
    assert.ok(await screenshotShowing(join(shots, "browser.png"), [960, 80 + 2, "#171717"], [240 + 200, 80 + 240, "#0e0e10"]), "a card shows");
    await xDoubleClick(driver, await centreOf(driver, "#app .project-card"));
    await waitFor("#app .editor-shell[data-state=ready]");
    const path = await $("#app .titlebar").getAttribute("data-path").catch(() => null);
    const settings = (await call("get_settings")).body;
    const stored = (await call("open_project", { path: path ?? settings.recentProjectPaths[0] })).body;
    assert.equal(stored.markers.length, 1);
  });

  it("saves settings from the editor", async () => {
    await $('#app .rail-button[data-tool="settings"]').click();
    const interval = await waitFor(".modal [name=autosaveIntervalSeconds]");
    await interval.clear();
    await interval.sendKeys("30");
    await $(".modal .primary-button").click();
    await driver.wait(async () => (await toastTitles()).includes("Settings saved"), 10000);
    const settings = (await call("get_settings")).body;
    assert.equal(settings.autosaveIntervalSeconds, 30);
    assert.equal(settings.recentProjectPaths.length, 1);
  });

  it("opens the export dialog with the encoder note, and cancels it", async () => {
    await $("#app [data-command=export]").click();
    const note = await waitFor(".modal .capability-note");
    assert.match(await note.getText(), /Local encoder ready|FFmpeg sidecars not found/);
    assert.equal(await $(".modal [name=resolution]").getAttribute("value"), "1920x1080");
    await $(".modal [data-action=cancel]").click();
    await driver.wait(async () => (await driver.findElements(By.css(".modal-backdrop"))).length === 0, 5000);
  });

  it("deletes nothing behind the export dialog when Delete is pressed on its Close button, and keeps its keys after a press on its title", async () => {
    const counts = `const s = window.korvaneApp.currentView.store; return [s.undoStack.length, s.getState().project.clips.length];`;
    await driver.executeScript(`const s = window.korvaneApp.currentView.store; s.setSelectedClipIds([s.addTextClip()]);`);
    const before = await driver.executeScript(counts);
    await $("#app [data-command=export]").click();
    await waitFor(".modal .capability-note");
    await driver.wait(() => driver.executeScript(`return document.activeElement?.closest(".modal") != null`), 5000);
    await driver.executeScript(`document.querySelector(".modal [data-modal-close]").focus()`);
    await driver.actions().sendKeys(Key.DELETE).perform();
    // A press on the dialog's title keeps the keys in the dialog: Escape still closes it.
    await $(".modal h2").click();
    assert.equal(await driver.executeScript(`return document.activeElement?.closest(".modal") != null`), true);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.wait(async () => (await driver.findElements(By.css(".modal-backdrop"))).length === 0, 5000);
    assert.deepEqual(await driver.executeScript(counts), before, "no step and no clip went");
  });

  const inDialog = () => driver.executeScript(`return document.activeElement?.closest(".modal") != null`);
  const noDialog = () => driver.wait(async () => (await driver.findElements(By.css(".modal-backdrop"))).length === 0, 5000);
  const exportKeys = () => driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("e").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();

  it("gives the keys to the Export dialog opened over the clip menu: the arrows and Enter delete nothing", async () => {
    const counts = `const s = window.korvaneApp.currentView.store; return [s.undoStack.length, s.getState().project.clips.length];`;
    const clipId = await driver.executeScript(`return window.korvaneApp.currentView.store.getState().project.clips[0]?.id ?? null`);
    assert.ok(clipId, "the text clip of the test before");
    const before = await driver.executeScript(counts);
    await xClick(driver, await centreOf(driver, `#app [data-clip-id="${clipId}"]`), 3);
    await waitFor(".context-menu");
    await exportKeys();
    await waitFor(".modal .capability-note");
    await driver.wait(inDialog, 5000);
    assert.equal((await driver.findElements(By.css(".context-menu"))).length, 0, "the menu went");
    await driver.actions().sendKeys(Key.ARROW_UP, Key.ARROW_UP).perform();
    assert.equal(await inDialog(), true, "the arrows leave the focus in the dialog");
    await driver.actions().sendKeys(Key.ENTER).perform(); // presses the focused Close button
    await noDialog();
    assert.deepEqual(await driver.executeScript(counts), before, "no clip deleted");
  });

  it("opens the Export dialog's colour picker above the dialog, where the mouse picks the background", async () => {
    await exportKeys();
    await waitFor(".modal .capability-note");
    await driver.wait(inDialog, 5000);
    const value = () => driver.executeScript(`return document.querySelector(".modal [name=backgroundColor]").value`);
    const before = await value();
    await xClick(driver, await centreOf(driver, ".modal .clr-field button"));
    await waitFor(".clr-picker.clr-open");
    const area = await centreOf(driver, ".clr-picker .clr-gradient");
    const point = { x: area.left + area.w * 0.8, y: area.top + area.h * 0.2 };
    const onTop = await driver.executeScript(`return document.elementFromPoint(arguments[0], arguments[1])?.closest(".clr-picker") != null`, point.x, point.y);
    assert.equal(onTop, true, "the picker is above the dialog");
    await xClick(driver, point);
    await driver.wait(async () => (await value()) !== before, 5000, "the pressed colour in the field");
    const picked = await value();
    // On the screen the picker shows undimmed: the gradient's top right corner is its hue at full
    // strength (a channel at ff), which the dialogs' backdrop would darken.
    const rect = await driver.manage().window().getRect();
    const corner = [Math.round(rect.x + area.left + area.w - 4), Math.round(rect.y + area.top + 4)];
    const bright = (hex) => Math.max(...[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16))) >= 0xf0;
    let shown = false;
    for (let i = 0; i < 50 && !shown; i++) {
      shown = bright(pixel(screenshot(join(shots, "export-picker.png")), ...corner));
      if (!shown) await new Promise((r) => setTimeout(r, 200));
    }
    assert.ok(shown, `the picker shows undimmed (pixel ${pixel(join(shots, "export-picker.png"), ...corner)})`);
    assert.match(picked, /^#[0-9a-f]{6}$/);
    await xClick(driver, await centreOf(driver, ".modal h2")); // beside the picker: it closes, the colour stays
    await driver.wait(() => driver.executeScript(`return !document.querySelector(".clr-picker").classList.contains("clr-open")`), 5000);
    assert.equal(await value(), picked);
    assert.equal(await text(".modal h2"), "Export");
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await noDialog();
  });

  // Last: choosing "Close without saving" ends the app.
  it("leaves and closes without saving a project on a read-only disc, when the user chooses to", async (t) => {
    const disc = readOnlyFolder(join(world.dir, "disc"));
    const skip = skipUnless(disc, "cannot make a read-only folder here (root without the right to mount)");
    if (skip) return t.skip(skip);
    try {
      const created = await call("create_project", {
        request: { name: "On disc", saveLocation: disc.path, aspectRatio: "16:9", width: 1920, height: 1080, frameRateNum: 30, frameRateDen: 1, backgroundColor: "#000000", startingPreset: "Default" },
      });
      assert.equal(created.status, 200, JSON.stringify(created.body));
      disc.seal();
      const openChanged = async () => {
        await $('#app .rail-button[data-tool="projects"]').click().catch(() => undefined); // from the editor
        await waitFor("#app .browser-shell[data-state=ready]");
        // Opened with Enter on the card: this opens the card the earlier test double-clicked, and
        // further double clicks at one spot can be counted on as a third and fourth click.
        const card = await waitFor(`#app .project-card[data-path="${created.body.path}"]`);
        await card.sendKeys(Key.ENTER);
        await waitFor("#app .editor-shell[data-state=ready]");
        await $("#app .editor-shell").click();
        await driver.actions().sendKeys("m").perform();
        assert.equal(await text("#app [data-project-name]"), "On disc *");
      };
      const choose = async (label, { endsWindow = false } = {}) => {
        const go = await waitFor(".modal [data-action=confirm]");
        assert.equal(await text(".modal h2"), "Save failed");
        assert.equal(await go.getText(), label);
        // A window that closes at once can be gone before the driver reports the click done.
        await go.click().catch((error) => {
          if (!endsWindow || error?.name !== "NoSuchWindowError") throw error;
        });
      };

      await openChanged();
      await press(Key.CONTROL, "o");
      await choose("Leave without saving");
      await waitFor("#app .browser-shell[data-state=ready]");

      await openChanged();
      await $("#app [data-window=close]").click();
      await choose("Close without saving", { endsWindow: true });
      const ended = await driver.wait(() => driver.executeScript("return 1").then(() => false, () => true), 20000);
      assert.equal(ended, true, "the window closed");
    } finally {
      disc.release();
    }
  });
});
