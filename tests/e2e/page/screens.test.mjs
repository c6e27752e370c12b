// The screens in Chromium against the harness: project browser, title bar, editor keys and
// separators, settings, export, leaving the editor, teardown, and the kit's timed parts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM, CHROMIUM_ARGS, channel, createProject, makeVideo, makeWorld, pollUntil, readOnlyFolder, skipUnless, startHarness } from "../lib/setup.mjs";
import { backToProjects, editorState, openEditor, waitForBrowser } from "../lib/editor.mjs";

const ARGS = [...CHROMIUM_ARGS, "--js-flags=--expose-gc"];

async function queueDialog(harness, answer) {
  const r = await fetch(`${harness.origin}/${harness.token}/test/dialog`, { method: "POST", body: JSON.stringify(answer) });
  assert.equal(r.status, 200);
}
async function windowOps(harness) {
  return (await fetch(`${harness.origin}/${harness.token}/test/window`)).json();
}
/** The window operations the host recorded after the first `from`, once `ok` holds for them. */
function windowOpsUntil(harness, from, ok, what) {
  return pollUntil(async () => (await windowOps(harness)).slice(from), ok, { what });
}
/** Resolves once the page had the host's answer to a file dialog. */
const dialogAnswered = (page) => page.waitForResponse((r) => r.url().endsWith(`/ipc/${encodeURIComponent("plugin:dialog|open")}`));
const cards = (page) => page.$$eval("#app .project-card:not([hidden]) strong", (els) => els.map((e) => e.textContent));
const toastTitles = (page) => page.$$eval(".toasts .toast__title", (els) => els.map((e) => e.textContent));
async function dialogTitle(page) {
  await page.waitForSelector(".modal-backdrop");
  return page.textContent(".modal-backdrop:last-child h2");
}
async function closeDialogs(page) {
  await page.evaluate(() => document.querySelectorAll(".modal-backdrop").forEach((d) => d.remove()));
}
async function clearToasts(page) {
  await page.evaluate(() => document.querySelectorAll(".toast").forEach((t) => t.remove()));
}

describe("screens in Chromium", () => {
  let world, harness, browser, page, video;

  before(async () => {
    world = makeWorld();
    video = makeVideo(join(world.dir, "media", "clip.webm"));
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    page.on("pageerror", (e) => console.error("page error:", e.message));
    await page.goto(harness.url);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("lists nothing at first, then creates a project whose markup-like name shows literally", async () => {
    await waitForBrowser(page);
    assert.equal(await page.isVisible("#app [data-empty]"), true);
    const path = await openEditor(page, { name: "<b>x</b>" });
    assert.ok(existsSync(path));
    assert.equal(await page.textContent("#app [data-project-name]"), "<b>x</b>");
    assert.equal(await page.$("#app [data-project-name] b"), null);
    await backToProjects(page);
    assert.deepEqual(await cards(page), ["<b>x</b>"]);
    assert.equal(await page.$("#app .project-card:not([hidden]) strong b"), null);
  });

  it("opens through the system dialog: cancelled does nothing, a file that is no project fails", async () => {
    const cancelled = dialogAnswered(page);
    await page.click("#app [data-open]"); // nothing queued: cancelled
    await cancelled;
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0))); // the page has taken the answer
    assert.equal(await page.$(".modal-backdrop"), null);
    const notProject = join(world.dir, "notes.korvane");
    writeFileSync(notProject, "not a database");
    await queueDialog(harness, notProject);
    await page.click("#app [data-open]");
    assert.equal(await dialogTitle(page), "Open project failed");
    assert.match(await page.textContent(".modal__body > p"), /The selected project could not be opened\./);
    assert.ok(await page.$("#app .browser-shell"));
    await closeDialogs(page);
  });

  it("searches, sorts and switches between grid and list", async () => {
    for (const name of ["apple pie", "Banana"]) {
      await openEditor(page, { name });
      await backToProjects(page);
    }
    assert.deepEqual(await cards(page), ["Banana", "apple pie", "<b>x</b>"]); // newest first
    await page.selectOption("#app [data-sort]", "name");
    assert.deepEqual(await cards(page), ["<b>x</b>", "apple pie", "Banana"]);
    await page.fill("#app [data-search]", "AN");
    assert.deepEqual(await cards(page), ["Banana"]);
    await page.fill("#app [data-search]", "zzz");
    assert.deepEqual(await cards(page), []);
    assert.equal(await page.isVisible("#app [data-empty]"), true);
    await page.fill("#app [data-search]", "");
    await page.click('#app [data-view="list"]');
    assert.equal(await page.getAttribute("#app [data-project-list]", "class"), "project-list is-list");
    assert.equal(await page.$eval('#app .project-card', (c) => Math.round(c.getBoundingClientRect().height)), 84);
    await page.click('#app [data-view="grid"]');
    assert.equal(await page.getAttribute("#app [data-project-list]", "class"), "project-list is-grid");
  });

  const cardNamed = (name) =>
    page.locator("#app .project-card").filter({ has: page.locator("strong", { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) });
  async function projectMenu(name, item) {
    const card = cardNamed(name);
    await card.locator("[data-project-menu]").click();
    await page.click(`.context-menu [data-id="${item}"]`);
  }

  it("renames, duplicates, collects, reveals, removes and deletes through the card menu", async () => {
    await projectMenu("apple pie", "rename");
    await page.fill(".modal input[name=name]", "  Apple crumble ");
    await page.click(".modal .primary-button");
    await page.waitForFunction(() => [...document.querySelectorAll("#app .project-card:not([hidden]) strong")].some((s) => s.textContent === "Apple crumble"));
    assert.equal((await cards(page)).includes("apple pie"), false);

    await projectMenu("Banana", "duplicate");
    await page.waitForFunction(() => document.querySelectorAll("#app .project-card:not([hidden])").length === 4);
    assert.ok((await toastTitles(page)).includes("Project duplicated"));

    const folder = join(world.dir, "collected");
    mkdirSync(folder);
    await queueDialog(harness, folder);
    await projectMenu("Apple crumble", "collect");
    await page.waitForFunction(() => [...document.querySelectorAll(".toast__title")].some((t) => t.textContent === "Project files collected"));

    // Reveal asks the host with the card's path (answered here so no file manager starts).
    let revealed = null;
    await page.route("**/ipc/reveal_in_explorer", async (route) => {
      revealed = JSON.parse(route.request().postData()).path;
      await route.fulfill({ status: 200, contentType: "application/json", body: "null" });
    });
    await projectMenu("Apple crumble", "reveal");
    await pollUntil(() => revealed, (r) => r !== null, { what: "the reveal request" });
    assert.match(revealed, /Apple crumble\.korvane$/);
    await page.unroute("**/ipc/reveal_in_explorer");

    const banana = await cardNamed("Banana").getAttribute("data-path");
    await projectMenu("Banana", "remove");
    await page.waitForFunction(() => document.querySelectorAll("#app .project-card:not([hidden])").length === 3);
    assert.deepEqual((await cards(page)).filter((n) => n.startsWith("Banana")), ["Banana Copy"]);
    assert.ok(existsSync(banana), "removing keeps the file");

    const copy = await cardNamed("Banana Copy").getAttribute("data-path");
    await projectMenu("Banana Copy", "delete");
    assert.equal(await dialogTitle(page), "Delete Project");
    assert.match(await page.textContent(".modal__body"), /Delete Banana Copy\?/);
    await page.click(".modal [data-action=cancel]");
    assert.ok(existsSync(copy));
    await projectMenu("Banana Copy", "delete");
    await page.click(".modal [data-action=confirm]");
    await page.waitForFunction(() => ![...document.querySelectorAll("#app .project-card:not([hidden]) strong")].some((s) => s.textContent === "Banana Copy"));
    assert.equal(existsSync(copy), false);
    await clearToasts(page);
  });

  it("puts the focus in the name field of New Project and Rename, its text selected, so typing replaces it", async () => {
    const typedName = async (open, typed) => {
      await open();
      await page.waitForFunction(() => document.activeElement?.matches(".modal input[name=name]"));
      const all = await page.$eval(".modal input[name=name]", (i) => i.value.length > 0 && i.selectionStart === 0 && i.selectionEnd === i.value.length);
      await page.keyboard.type(typed);
      const value = await page.inputValue(".modal input[name=name]");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".modal-backdrop", { state: "detached" });
      return { all, value };
    };
    const created = await typedName(() => page.click("#app [data-new]"), "Fresh");
    assert.deepEqual([created.all, created.value], [true, "Fresh"]);
    const renamed = await typedName(async () => {
      await cardNamed("Apple crumble").locator("[data-project-menu]").click();
      await page.click('.context-menu [data-id="rename"]');
    }, "Crumble");
    assert.deepEqual([renamed.all, renamed.value], [true, "Crumble"]);
  });

  it("shows the dirty mark, saves with Ctrl+S and records the window operations", async () => {
    const path = await openEditor(page, { name: "Title bar" });
    assert.equal(await page.textContent("#app [data-project-name]"), "Title bar");
    await page.keyboard.press("m"); // a marker at the playhead
    assert.equal(await page.textContent("#app [data-project-name]"), "Title bar *");
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => document.querySelector("#app [data-project-name]").textContent === "Title bar");
    assert.ok((await toastTitles(page)).includes("Project saved"));
    const reopened = await channel(harness, "open_project", { path });
    assert.equal(reopened.body.markers.length, 1);

    const before = (await windowOps(harness)).length;
    await page.click("#app [data-window=minimize]");
    await page.click("#app [data-window=toggle-maximize]");
    await page.mouse.move(300, 20);
    await page.mouse.down();
    await page.mouse.up();
    await page.dblclick("#app .titlebar__project");
    await page.click("#app [data-window=close]"); // clean: closes at once
    const ops = await windowOpsUntil(harness, before, (o) => o.includes("close"), "the close");
    assert.deepEqual(ops.filter((o) => o !== "start_dragging"), ["minimize", "toggle_maximize", "toggle_maximize", "close"]);
    assert.ok(ops.includes("start_dragging"));
    await clearToasts(page);
  });

  it("runs Shift+Delete as the ripple delete and the developer-tools keys before any shortcut", async () => {
    await page.evaluate(() => {
      const store = window.korvaneApp.currentView.store;
      const id = store.addTextClip();
      store.setSelectedClipIds([id]);
    });
    await page.keyboard.press("Shift+Delete");
    const steps = await page.evaluate(() => window.korvaneApp.currentView.store.undoStack.map((e) => e.name));
    assert.equal(steps.at(-1), "Ripple delete");

    const before = (await windowOps(harness)).length;
    await page.keyboard.press("F12");
    await page.keyboard.press("Shift+F12");
    await page.keyboard.press("Control+Shift+I");
    await page.keyboard.press("Control+i");
    const devtools = (ops) => ops.filter((o) => o === "open_devtools").length;
    const ops = await windowOpsUntil(harness, before, (o) => devtools(o) >= 3, "three developer-tools requests");
    assert.equal(devtools(ops), 3, JSON.stringify(ops));
  });

  it("keeps the separators' widths in local storage for the next editor", async () => {
    const width = () => page.$eval("#app [data-region=media]", (e) => Math.round(e.getBoundingClientRect().width));
    assert.equal(await width(), 292);
    const box = await page.locator("#app [data-resize-left]").boundingBox();
    await page.mouse.move(box.x + 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 52, box.y + 100, { steps: 4 });
    await page.mouse.up();
    assert.equal(await width(), 342);
    const right = await page.locator("#app [data-resize-right]").boundingBox();
    await page.mouse.move(right.x + 2, right.y + 100);
    await page.mouse.down();
    await page.mouse.move(right.x - 300, right.y + 100, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem("korvane.leftPanelWidth"), localStorage.getItem("korvane.rightPanelWidth")]),
      ["342", "440"],
    );
    await backToProjects(page);
    await page.locator("#app .project-card", { hasText: "Title bar" }).dblclick();
    await page.waitForSelector("#app .editor-shell[data-state=ready]");
    assert.equal(await width(), 342);
    assert.equal(await page.$eval("#app [data-region=inspector]", (e) => Math.round(e.getBoundingClientRect().width)), 440);
  });

  it("validates settings and never resets the recent list", async () => {
    const pathsNow = (await channel(harness, "get_settings")).body.recentProjectPaths;
    assert.ok(pathsNow.length >= 3, "projects opened after start-up are in the host's list");
    await page.click('#app .rail-button[data-tool="settings"]');
    assert.equal(await dialogTitle(page), "Settings");
    assert.match(await page.textContent(".modal__body"), /Current project: .*Title bar\.korvane/);
    for (const [field, bad] of [["autosaveIntervalSeconds", "12"], ["backupCount", "2.5"], ["defaultProjectLocation", ""]]) {
      const old = await page.inputValue(`.modal [name=${field}]`);
      await page.fill(`.modal [name=${field}]`, bad);
      await page.click(".modal .primary-button");
      assert.equal(await page.isVisible(".modal [data-settings-form]"), true, `${field}=${bad} keeps the dialog`);
      await page.fill(`.modal [name=${field}]`, old);
    }
    await page.fill(".modal [name=autosaveIntervalSeconds]", "20");
    await page.fill(".modal [name=defaultExportLocation]", `/tmp/"a&b<c`);
    await page.click(".modal .primary-button");
    await page.waitForFunction(() => [...document.querySelectorAll(".toast__title")].some((t) => t.textContent === "Settings saved"));
    const saved = (await channel(harness, "get_settings")).body;
    assert.deepEqual(saved.recentProjectPaths, pathsNow);
    assert.equal(saved.autosaveIntervalSeconds, 20);
    assert.equal(saved.defaultExportLocation, `/tmp/"a&b<c`);
    assert.equal(await page.evaluate(() => window.korvaneApp.currentView.autosave.running), true);
    assert.ok(await page.$('#app .rail-button[data-tool="settings"].is-active'));
    await clearToasts(page);
  });

  it("exports through the host once at a time, and keeps the unsaved mark", async () => {
    const imported = await page.evaluate(async (file) => {
      const app = window.korvaneApp;
      const store = app.currentView.store;
      const stored = await app.backend.importMedia(store.getState().project.path, [file]);
      store.mergeImportedProject(stored);
      return store.addMediaToTimeline(store.getState().project.media[0].id, null, 0);
    }, video);
    assert.ok(imported);
    await page.keyboard.press("Control+Shift+E");
    await page.keyboard.press("Control+Shift+E");
    assert.equal(await dialogTitle(page), "Export");
    assert.equal(await page.$$eval(".modal-backdrop", (d) => d.length), 1, "one export dialog");
    assert.match(await page.textContent(".modal .capability-note"), /Local encoder ready/);
    assert.equal(await page.inputValue(".modal [name=resolution]"), "1920x1080");
    assert.equal(await page.inputValue(".modal [name=frameRate]"), "30/1");
    assert.equal(await page.isVisible(".modal [name=width]"), false);

    await page.click(".modal .primary-button"); // no output file yet
    assert.equal(await page.isVisible(".modal [data-export-form]"), true);
    assert.equal(await page.isVisible(".modal [data-output-message]"), true, "the field says what is missing");
    assert.equal(await page.textContent(".modal [data-output-message]"), "Choose where to save the export with Browse.");
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute("data-browse")), true);
    const out = join(world.dir, "renders", "clip.mov");
    await queueDialog(harness, out);
    await page.click(".modal [data-browse]");
    await page.waitForFunction((o) => document.querySelector(".modal [name=outputPath]").value === o, out);
    assert.equal(await page.isVisible(".modal [data-output-message]"), false, "a chosen file clears the message");
    await page.selectOption(".modal [name=format]", "webm");
    await page.selectOption(".modal [name=resolution]", "custom");
    await page.fill(".modal [name=width]", "7681");
    await page.fill(".modal [name=height]", "320");
    await page.click(".modal .primary-button");
    assert.equal(await page.isVisible(".modal [data-export-form]"), true, "a width beyond 7680 keeps the dialog");
    await page.fill(".modal [name=width]", "480");
    await page.click(".modal .primary-button");
    await page.waitForFunction(() => [...document.querySelectorAll(".toast__title")].some((t) => t.textContent === "Export complete"), null, {
      timeout: 60000,
    });
    const written = join(world.dir, "renders", "clip.webm");
    assert.ok(statSync(written).size > 1000);
    assert.match(await page.textContent(".toast:has-text('Export complete') .toast__message"), /clip\.webm$/);
    assert.equal(await page.textContent("#app [data-project-name]"), "Title bar *");
    await clearToasts(page);
  });

  it("refuses a save dialog's name with a line break, and writes no other file in its place", async () => {
    const folder = join(world.dir, "renders");
    mkdirSync(folder, { recursive: true });
    const lookalike = join(folder, "a0b.mp4");
    writeFileSync(lookalike, "an earlier export");
    const exports = [];
    const seeExport = (r) => r.url().endsWith("/ipc/export_project") && exports.push(r.postData());
    page.on("request", seeExport);
    try {
      await page.keyboard.press("Control+Shift+E");
      assert.equal(await dialogTitle(page), "Export");
      await queueDialog(harness, join(folder, "a0\nb.mp4"));
      await page.click(".modal [data-browse]");
      await page.waitForFunction(() => !document.querySelector(".modal [data-output-message]").hidden);
      assert.equal(
        await page.textContent(".modal [data-output-message]"),
        "The chosen file name holds a line break or another control character. Choose a name without one.",
      );
      assert.equal(await page.inputValue(".modal [name=outputPath]"), "", "the field shows no name in its place");
      assert.equal(await page.getAttribute(".modal [name=outputPath]", "aria-invalid"), "true");
      await page.click(".modal .primary-button");
      assert.equal(await page.isVisible(".modal [data-export-form]"), true, "the dialog stays");
      assert.equal(await page.textContent(".modal [data-output-message]"), "Choose where to save the export with Browse.");

      // A good name after it exports to exactly that name.
      const chosen = join(folder, "a0 b.mp4");
      await queueDialog(harness, chosen);
      await page.click(".modal [data-browse]");
      await page.waitForFunction((o) => document.querySelector(".modal [name=outputPath]").value === o, chosen);
      assert.equal(await page.isVisible(".modal [data-output-message]"), false);
      await page.click(".modal .primary-button");
      await page.waitForFunction(() => [...document.querySelectorAll(".toast__title")].some((t) => t.textContent === "Export complete"), null, {
        timeout: 60000,
      });
      assert.equal(exports.length, 1, "one export asked of the host");
      assert.equal(JSON.parse(exports[0]).request.outputPath, chosen);
      assert.ok(statSync(chosen).size > 1000);
      assert.equal(readFileSync(lookalike, "utf8"), "an earlier export", "the look-alike file is untouched");
      assert.equal(existsSync(join(folder, "a0\nb.mp4")), false);
    } finally {
      page.off("request", seeExport);
      if (await page.$(".modal [data-export-form]")) await page.keyboard.press("Escape");
      await clearToasts(page);
    }
  });

  it("saves a changed project before leaving, and stays when that save fails and the user says so", async () => {
    const { project } = await editorState(page);
    const folder = dirname(project.path);
    // The project's folder replaced by a file: the host cannot write the project.
    renameSync(folder, `${folder}.away`);
    writeFileSync(folder, "");
    await page.keyboard.press("m");
    await page.keyboard.press("Control+o");
    assert.equal(await dialogTitle(page), "Save failed");
    assert.equal(await page.textContent(".modal [data-action=cancel]"), "Stay");
    assert.equal(await page.textContent(".modal [data-action=confirm]"), "Leave without saving");
    await page.waitForFunction(() => document.activeElement?.dataset.action === "cancel"); // Stay is the default
    assert.match(await page.textContent(".modal__body .muted"), /.+/, "the host's message");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".modal-backdrop", { state: "detached" });
    assert.ok(await page.$("#app .editor-shell"), "the editor stays open");
    const closesBefore = (await windowOps(harness)).filter((o) => o === "close").length;
    await page.click("#app [data-window=close]");
    assert.equal(await dialogTitle(page), "Save failed");
    assert.equal(await page.textContent(".modal [data-action=confirm]"), "Close without saving");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".modal-backdrop", { state: "detached" });
    assert.equal((await windowOps(harness)).filter((o) => o === "close").length, closesBefore, "the window stays");
    assert.equal((await editorState(page)).dirty, true);
    rmSync(folder);
    renameSync(`${folder}.away`, folder);

    const markers = (await editorState(page)).project.markers.length;
    await page.keyboard.press("Control+o");
    await waitForBrowser(page);
    const stored = await channel(harness, "open_project", { path: project.path });
    assert.equal(stored.body.markers.length, markers, "the leave saved the last marker");
  });

  it("leaves or closes without saving a project that opens read-only, when the user chooses to", async (t) => {
    const disc = readOnlyFolder(join(world.dir, "disc"));
    const skip = skipUnless(disc, "cannot make a read-only folder here (root without the right to mount)");
    if (skip) return t.skip(skip);
    try {
      const created = await channel(harness, "create_project", {
        request: { name: "On disc", saveLocation: disc.path, aspectRatio: "16:9", width: 1920, height: 1080, frameRateNum: 30, frameRateDen: 1, backgroundColor: "#000000", startingPreset: "Default" },
      });
      assert.equal(created.status, 200, JSON.stringify(created.body));
      const path = created.body.path;
      disc.seal();
      const stored = JSON.stringify((await channel(harness, "open_project", { path })).body);
      const open = async () => {
        await queueDialog(harness, path);
        await page.click("#app [data-open]");
        await page.waitForSelector("#app .editor-shell[data-state=ready]");
        await page.keyboard.press("m");
        assert.equal(await page.textContent("#app [data-project-name]"), "On disc *");
      };

      await open();
      await page.keyboard.press("Control+o");
      assert.equal(await dialogTitle(page), "Save failed");
      assert.match(await page.textContent(".modal__body .muted"), /read-only/);
      await page.click(".modal [data-action=confirm]");
      await waitForBrowser(page);
      assert.equal(await page.$(".modal-backdrop"), null);

      await open();
      const closesBefore = (await windowOps(harness)).filter((o) => o === "close").length;
      await page.click("#app [data-window=close]");
      assert.equal(await dialogTitle(page), "Save failed");
      await page.click(".modal [data-action=confirm]");
      const closes = (ops) => ops.filter((o) => o === "close").length;
      const ops = await windowOpsUntil(harness, 0, (o) => closes(o) > closesBefore, "the window to close");
      assert.equal(closes(ops), closesBefore + 1, "the window closes once");
      assert.equal(JSON.stringify((await channel(harness, "open_project", { path })).body), stored, "nothing was written");
      await page.click("#app .titlebar__menu");
      await page.click('.context-menu [data-id="projects"]');
      await page.click(".modal [data-action=confirm]");
      await waitForBrowser(page);
    } finally {
      disc.release();
    }
  });

  it("releases the old editor's store when the editor is left", async () => {
    await page.locator("#app .project-card", { hasText: "Title bar" }).dblclick();
    await page.waitForSelector("#app .editor-shell[data-state=ready]");
    await page.click("#app .titlebar__menu"); // a menu and a tooltip, to be sure they let go too
    await page.keyboard.press("Escape");
    await page.evaluate(() => {
      window.__oldStore = new WeakRef(window.korvaneApp.currentView.store);
    });
    await backToProjects(page);
    const released = await page.evaluate(async () => {
      for (let i = 0; i < 20; i++) {
        await new Promise((r) => setTimeout(r, 50));
        window.gc();
        if (window.__oldStore.deref() === undefined) return true;
      }
      return false;
    });
    assert.equal(released, true, "no listener, timer or menu keeps the old store");
  });

  it("keeps the window on its page: the web view's own menu shows only in text fields", async () => {
    const prevented = await page.evaluate(() => {
      const fire = (el) => {
        const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const key = (init) => {
        const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
        window.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const link = document.createElement("a");
      link.href = "https://example.invalid/";
      document.body.append(link);
      const click = new MouseEvent("click", { bubbles: true, cancelable: true });
      link.dispatchEvent(click);
      link.remove();
      return {
        page: fire(document.querySelector("#app .browser-page")),
        search: fire(document.querySelector("#app [data-search]")),
        f5: key({ key: "F5" }),
        ctrlR: key({ key: "r", ctrlKey: true }),
        link: click.defaultPrevented,
      };
    });
    assert.deepEqual(prevented, { page: true, search: false, f5: true, ctrlR: true, link: true });
  });

  it("saves a project whose stored time is at the 64-bit limit", async () => {
    const path = (await channel(harness, "get_settings")).body.recentProjectPaths[0];
    execFileSync("sqlite3", [path, "INSERT INTO markers SELECT 'far', id, 9223372036854775807, 'Far', '#ffffff' FROM sequences LIMIT 1"]);
    await page.locator(`#app .project-card[data-path="${path}"]`).dblclick();
    await page.waitForSelector("#app .editor-shell[data-state=ready]");
    await page.keyboard.press("m");
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => [...document.querySelectorAll(".toast__title")].some((t) => t.textContent === "Project saved"));
    const stored = await channel(harness, "open_project", { path });
    assert.ok(stored.body.markers.some((m) => m.name === "Far" && m.timeUs === Number.MAX_SAFE_INTEGER));
    await clearToasts(page);
  });
});

describe("accessible names of the screens' controls", () => {
  let world, harness, browser, page;

  before(async () => {
    world = makeWorld();
    const video = makeVideo(join(world.dir, "media", "clip.webm"));
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
    // A listed project whose media went missing, so its card shows the warning chip.
    const gone = join(world.dir, "media", "gone.webm");
    execFileSync("cp", [video, gone]);
    await createProject(harness, "Listed", [gone]);
    rmSync(gone);
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(harness.url);
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  /** Every control's accessible name as Chromium computes it, from the page's accessibility tree. */
  const controlNames = async () => {
    const tree = await page.locator("body").ariaSnapshot();
    return [...tree.matchAll(/- (button|link|checkbox|tab|menuitem|textbox|searchbox|combobox) "((?:[^"\\]|\\.)*)"/g)].map((m) => `${m[1]} ${m[2]}`);
  };
  /** A name that is its first half said twice, as "New Project New Project". */
  const saidTwice = (name) => {
    const words = name.split(/\s+/).slice(1);
    const half = words.length / 2;
    return words.length > 0 && Number.isInteger(half) && words.slice(0, half).join(" ") === words.slice(half).join(" ");
  };
  const assertNamedOnce = async (where, names) => {
    for (const name of names) assert.equal(await page.getByRole("button", { name, exact: true }).count(), 1, `${where}: one button named exactly ${JSON.stringify(name)}`);
    const all = await controlNames();
    assert.ok(all.length > 3, `${where}: controls found`);
    assert.deepEqual(all.filter(saidTwice), [], `${where}: no name said twice`);
  };

  it("says each control's label once, also where an icon stands beside the text", async () => {
    await waitForBrowser(page);
    await page.waitForSelector("#app .project-card .warning-chip");
    await assertNamedOnce("the project browser", ["New Project", "Open Project", "Settings"]);
    assert.equal((await page.locator("#app .project-card .warning-chip").ariaSnapshot()).trim(), "- text: Missing media");

    await openEditor(page, { name: "Names" });
    await assertNamedOnce("the editor", ["Export", "Import", "Undo", "Text", "Effects"]);
    await page.click('#app .rail-button[data-tool="text"]');
    await page.waitForSelector("#app [data-generate-captions]");
    await assertNamedOnce("the Text panel", ["Generate captions"]);
    for (const tool of ["effects", "transitions"]) {
      await page.click(`#app .rail-button[data-tool="${tool}"]`);
      await page.waitForSelector("#app .library-card");
      const first = (await page.locator("#app .library-card span").first().textContent()).trim();
      await assertNamedOnce(`the ${tool} panel`, [first]);
    }
  });
});

describe("dialogs over the editor are modal", () => {
  let world, harness, browser, page, video;
  const store = (fn, arg) => page.evaluate(`(${fn})(window.korvaneApp.currentView.store, ${JSON.stringify(arg ?? null)})`);
  const counts = () =>
    store((s) => {
      const { project } = s.getState();
      return { steps: s.undoStack.length, clips: project.clips.length, markers: project.markers.length };
    });
  const focusedInDialog = () => page.evaluate(() => Boolean(document.activeElement?.closest(".modal")));
  const DIALOGS = [
    ["Export", () => page.keyboard.press("Control+Shift+E")],
    ["Settings", () => page.click('#app .rail-button[data-tool="settings"]')],
  ];
  async function openDialog(open) {
    await open();
    await page.waitForSelector(".modal .modal__footer .primary-button");
    // The dialog gives its first focus a moment after it opens.
    await page.waitForFunction(() => document.activeElement?.closest(".modal") != null);
  }
  async function closedByEscape() {
    await page.keyboard.press("Escape");
    await page.waitForSelector(".modal-backdrop", { state: "detached" });
  }

  before(async () => {
    world = makeWorld();
    video = makeVideo(join(world.dir, "media", "clip.webm"));
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    page.on("pageerror", (e) => console.error("page error:", e.message));
    await page.goto(harness.url);
    const projectPath = await openEditor(page, { name: "Modal" });
    const imported = await channel(harness, "import_media", { projectPath, paths: [video] });
    assert.equal(imported.status, 200, JSON.stringify(imported.body));
    await store((s, p) => {
      s.mergeImportedProject(p);
      s.setSelectedClipIds([s.addTextClip()]);
      s.setTimelineZoom(0.0001);
    }, imported.body);
    await page.keyboard.press("Control+s"); // clean: a leave would not wait for a save
    await page.waitForFunction(() => !document.querySelector("#app [data-project-name]").textContent.endsWith("*"));
  });

  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("lets no editor key act behind a dialog: Delete, M, Ctrl+O on its Close button", async () => {
    for (const [name, open] of DIALOGS) {
      const before = await counts();
      await openDialog(open);
      assert.equal(await page.textContent(".modal h2"), name);
      await page.focus(".modal [data-modal-close]");
      for (const key of ["Delete", "m", "Control+o"]) await page.keyboard.press(key);
      await closedByEscape();
      assert.deepEqual(await counts(), before, `${name}: nothing changed behind it`);
      assert.ok(await page.$("#app .editor-shell"), `${name}: the editor stays`);
      assert.deepEqual((await editorState(page)).selectedClipIds.length, 1);
    }
  });

  it("presses a focused Cancel with Space or Enter, and starts no playback", async () => {
    for (const [name, open] of DIALOGS) {
      for (const key of ["Space", "Enter"]) {
        await openDialog(open);
        await page.focus(".modal [data-action=cancel]");
        await page.keyboard.press(key);
        await page.waitForSelector(".modal-backdrop", { state: "detached" });
        assert.equal(await page.evaluate(() => window.korvaneApp.currentView.preview.playing), false, `${name}, ${key}`);
      }
    }
  });

  it("keeps the focus in the dialog after a press on its text or its backdrop, and Tab goes round it", async () => {
    for (const [name, open] of DIALOGS) {
      await openDialog(open);
      await page.click(".modal h2");
      assert.equal(await focusedInDialog(), true, `${name}: a press on the title`);
      await page.mouse.click(8, 450); // the backdrop, beside the dialog
      assert.equal(await focusedInDialog(), true, `${name}: a press on the backdrop`);
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains("primary-button")), true, `${name}: back to the last button`);
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-modal-close")), true, `${name}: on to the first`);
      await page.click(".modal h2");
      await closedByEscape();
    }
  });

  it("ends a clip drag or a card drag that a dialog interrupts without landing it", async () => {
    const before = await counts();
    const [clipId, startUs] = await store((s) => [s.getState().project.clips[0].id, s.getState().project.clips[0].startUs]);
    const clip = await page.locator(`#app [data-clip-id="${clipId}"]`).boundingBox();
    const lane = await page.evaluate(() => {
      const video = window.korvaneApp.currentView.store.getState().project.tracks.find((t) => t.kind === "video");
      const box = document.querySelector(`#app [data-track-id="${video.id}"] [data-track-lane]`).getBoundingClientRect();
      return { x: box.left + 300, y: box.top + box.height / 2 };
    });
    const drags = [
      ["a clip", { x: clip.x + 20, y: clip.y + clip.height / 2 }, (x, y) => ({ x: x + 150, y })],
      ["a media card", await page.locator("#app .media-card").first().boundingBox().then((b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 })), () => lane],
    ];
    for (const [what, from, to] of drags) {
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(to(from.x, from.y).x, to(from.x, from.y).y, { steps: 6 });
      await page.keyboard.press("Control+Shift+E");
      await page.waitForSelector(".modal-backdrop");
      await page.mouse.move(to(from.x, from.y).x + 40, to(from.x, from.y).y, { steps: 3 });
      await page.mouse.up();
      await page.waitForFunction(() => document.activeElement?.closest(".modal") != null);
      await closedByEscape();
      assert.deepEqual(await counts(), before, `${what}: no step, no clip`);
      assert.equal((await editorState(page)).project.clips.find((c) => c.id === clipId).startUs, startUs, `${what}: the clip is where it was`);
      assert.equal(await page.$(".media-drag-ghost"), null);
    }

    // An HTML drag that reaches the tracks while a dialog is open lands nothing either.
    await openDialog(DIALOGS[0][1]);
    const mediaId = (await editorState(page)).project.media[0].id;
    await page.evaluate(({ x, y, mediaId }) => {
      const transfer = new DataTransfer();
      transfer.setData("application/x-korvane-media", mediaId);
      document.querySelector("#app .timeline-tracks").dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, clientX: x, clientY: y, dataTransfer: transfer }));
    }, { ...lane, mediaId });
    await closedByEscape();
    assert.deepEqual(await counts(), before);
  });

  it("after a drag a dialog cancels, counts the project as changed exactly when its file holds something else", async () => {
    const title = () => page.textContent("#app [data-project-name]");
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => !document.querySelector("#app [data-project-name]").textContent.endsWith("*"));
    const { project } = await editorState(page);
    const clipId = project.clips[0].id;
    const startOf = (p) => p.clips.find((c) => c.id === clipId).startUs;
    const storedStart = async () => startOf((await channel(harness, "open_project", { path: project.path })).body);
    const dragCancelled = async (during) => {
      const box = await page.locator(`#app [data-clip-id="${clipId}"]`).boundingBox();
      const from = { x: box.x + 20, y: box.y + box.height / 2 };
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x + 150, from.y, { steps: 6 });
      await during();
      await dialogUp(exportKey);
      await page.mouse.up();
      await closeAll();
      assert.equal(startOf((await editorState(page)).project), startOf(project), "the clip is back");
    };

    // Nothing saved meanwhile: the file holds what shows.
    await dragCancelled(async () => {});
    assert.equal((await editorState(page)).dirty, false);
    assert.equal(await title(), "Modal");

    // The autosave wrote the moved clip during the drag: the project counts as changed, and the
    // next autosave writes what shows.
    const autosave = () => page.evaluate(() => window.korvaneApp.currentView.autosave.saveIfDirty());
    await dragCancelled(async () => {
      await autosave();
      assert.notEqual(await storedStart(), startOf(project));
    });
    assert.equal((await editorState(page)).dirty, true);
    assert.equal(await title(), "Modal *");
    await autosave();
    assert.equal(await storedStart(), startOf(project));
    assert.equal((await editorState(page)).dirty, false);

    // Ctrl+S during the drag wrote the moved clip: the project counts as changed.
    await dragCancelled(async () => {
      await page.keyboard.press("Control+s");
      await pollUntil(storedStart, (t) => t !== startOf(project), { what: "the save of the moved clip" });
    });
    assert.equal((await editorState(page)).dirty, true);
    assert.equal(await title(), "Modal *");
    const shown = (await editorState(page)).project;

    // Leaving saves it; the project opens again as the editor showed it.
    await page.keyboard.press("Control+o");
    await waitForBrowser(page);
    assert.equal(await storedStart(), startOf(project));
    await page.locator("#app .project-card", { hasText: "Modal" }).dblclick();
    await page.waitForSelector("#app .editor-shell[data-state=ready]");
    const reopened = (await editorState(page)).project;
    assert.deepEqual(
      reopened.clips.map((c) => [c.id, c.trackId, c.startUs, c.durationUs]),
      shown.clips.map((c) => [c.id, c.trackId, c.startUs, c.durationUs]),
    );
    assert.deepEqual(reopened.clips, shown.clips);
    assert.equal((await editorState(page)).dirty, false);
    await store((s) => s.setTimelineZoom(0.0001));
  });

  const exportKey = () => page.keyboard.press("Control+Shift+E");
  const firstClip = () => store((s) => s.getState().project.clips[0].id);
  async function rightClickClip() {
    const box = await page.locator(`#app [data-clip-id="${await firstClip()}"]`).boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height / 2, { button: "right" });
    await page.waitForSelector(".context-menu");
  }
  const dialogTitles = () => page.$$eval(".modal-backdrop h2", (hs) => hs.map((h) => h.textContent));
  /** The dialog opened by `open` is up, with the focus in it. */
  async function dialogUp(open) {
    await open();
    await page.waitForSelector(".modal-backdrop");
    await page.waitForFunction(() => document.activeElement?.closest(".modal") != null);
  }
  async function closeAll() {
    while ((await dialogTitles()).length > 0) {
      const n = (await dialogTitles()).length;
      await page.keyboard.press("Escape");
      await page.waitForFunction((n) => document.querySelectorAll(".modal-backdrop").length < n, n);
    }
  }

  it("closes an open menu when a dialog opens: where its items were, only the dialog layer is", async () => {
    const before = await counts();
    const { project } = await editorState(page);
    const folder = dirname(project.path);
    const failingSave = async () => {
      // The project's folder replaced by a file: the save fails and says so in a dialog.
      renameSync(folder, `${folder}.away`);
      writeFileSync(folder, "");
      await page.keyboard.press("Control+s");
    };
    const cases = [
      ["the clip menu, then Export", rightClickClip, ["delete", "duplicate"], exportKey, "Export"],
      ["the main menu, then Export", () => page.click("#app .titlebar__menu"), ["projects", "settings"], exportKey, "Export"],
      ["a media card's menu, then Export", () => page.locator("#app .media-card").first().click({ button: "right" }), ["add"], exportKey, "Export"],
      ["the clip menu, then a failed save", rightClickClip, ["duplicate"], failingSave, "Save failed"],
    ];
    try {
      for (const [what, openMenu, items, openDialog, title] of cases) {
        await openMenu();
        const points = [];
        for (const id of items) {
          const b = await page.locator(`.context-menu [data-id="${id}"]`).boundingBox();
          points.push({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
        }
        await dialogUp(openDialog);
        assert.equal(await page.$(".context-menu"), null, `${what}: the menu went`);
        for (const point of points) {
          const hit = await page.evaluate(({ x, y }) => {
            const el = document.elementFromPoint(x, y);
            return { layer: el?.closest(".modal-backdrop") != null, bare: el?.classList.contains("modal-backdrop") ?? false };
          }, point);
          assert.equal(hit.layer, true, `${what}: the dialog layer is where an item was`);
          if (hit.bare) await page.mouse.click(point.x, point.y);
        }
        assert.deepEqual(await dialogTitles(), [title], `${what}: one dialog, nothing stacked`);
        await page.evaluate(() => window.korvaneApp.currentView.showMainMenu(40, 40)); // asked for while the dialog is open
        assert.equal(await page.$(".context-menu"), null, `${what}: no menu opens under the dialog`);
        await closeAll();
        if (existsSync(`${folder}.away`)) {
          rmSync(folder);
          renameSync(`${folder}.away`, folder);
        }
        assert.deepEqual(await counts(), before, `${what}: nothing changed behind it`);
        assert.ok(await page.$("#app .editor-shell[data-state=ready]"), `${what}: the editor stays`);
      }
    } finally {
      if (existsSync(`${folder}.away`)) {
        rmSync(folder, { force: true });
        renameSync(`${folder}.away`, folder);
      }
    }
  });

  it("gives the keys to a dialog that opened over a menu: arrows and Enter act in the dialog only", async () => {
    const before = await counts();
    await rightClickClip();
    await dialogUp(exportKey);
    const focused = () => page.evaluate(() => (document.activeElement?.closest(".modal") ? document.activeElement.getAttribute("aria-label") ?? document.activeElement.name : null));
    assert.equal(await focused(), "Close");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(), "Close", "the arrows leave the focus in the dialog");
    await page.keyboard.press("Enter"); // presses the dialog's Close button
    await page.waitForSelector(".modal-backdrop", { state: "detached" });
    assert.deepEqual(await counts(), before, "nothing deleted");

    await rightClickClip();
    await dialogUp(exportKey);
    await page.focus(".modal [name=format]");
    const formats = await page.$$eval(".modal [name=format] option", (os) => os.map((o) => o.value));
    assert.ok(formats.length > 1, "more than one format to move through");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.inputValue(".modal [name=format]"), formats[1], "ArrowDown moves the Format list");
    await closeAll();
    assert.deepEqual(await counts(), before);
  });

  it("closes the tooltip and the inspector's colour picker when a dialog opens, dropping the colour being chosen", async () => {
    await page.hover('#app .rail-button[data-tool="media"]');
    await page.waitForSelector(".tooltip:not([hidden])");
    await dialogUp(exportKey);
    assert.equal(await page.isVisible(".tooltip"), false, "the tip went");
    await closeAll();

    const clipId = await firstClip();
    await store((s, id) => s.setSelectedClipIds([id]), clipId);
    const field = "#app .inspector input.color-field[data-property=color]";
    const colour = await store((s, id) => s.getState().project.clips.find((c) => c.id === id).properties.color ?? null, clipId);
    await page.click(field);
    await page.waitForSelector(".clr-picker.clr-open");
    const area = await page.locator(".clr-picker .clr-gradient").boundingBox();
    await page.mouse.click(area.x + area.width * 0.8, area.y + area.height * 0.2); // a colour being chosen
    // A dialog opens while the picker is open (an answer from the host).
    await dialogUp(() => page.evaluate(() => void window.korvaneApp.currentView.openExport()));
    assert.equal(await page.$(".clr-picker.clr-open"), null, "the picker went");
    await closeAll();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0))); // a change the picker would send comes a turn after it closed
    assert.equal(await store((s, id) => s.getState().project.clips.find((c) => c.id === id).properties.color ?? null, clipId), colour);
  });

  it("opens the Export dialog's colour picker above the dialog, where a press picks the background", async () => {
    await dialogUp(exportKey);
    const field = ".modal [name=backgroundColor]";
    const before = await page.inputValue(field);
    // The swatch lets presses through to its field, which opens the picker.
    const swatch = await page.locator(".modal .clr-field button").boundingBox();
    await page.mouse.click(swatch.x + swatch.width / 2, swatch.y + swatch.height / 2);
    await page.waitForSelector(".clr-picker.clr-open");
    const area = await page.locator(".clr-picker .clr-gradient").boundingBox();
    const point = { x: area.x + area.width * 0.8, y: area.y + area.height * 0.2 };
    assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest(".clr-picker") != null, point), true, "the picker is on top");
    await page.mouse.click(point.x, point.y);
    const picked = await page.inputValue(field);
    assert.match(picked, /^#[0-9a-f]{6}$/);
    assert.notEqual(picked, before);
    await page.click(".modal h2"); // a press beside the picker closes it and keeps the colour
    await page.waitForFunction(() => !document.querySelector(".clr-picker")?.classList.contains("clr-open"));
    assert.deepEqual(await dialogTitles(), ["Export"]);
    assert.equal(await page.inputValue(field), picked);
    await closeAll();
  });

  it("closes the editor's dialogs when the editor goes, also one still on its way", async () => {
    await openDialog(DIALOGS[0][1]);
    await page.evaluate(() => window.korvaneApp.currentView.leave());
    await waitForBrowser(page);
    assert.equal(await page.$(".modal-backdrop"), null, "the open dialog went with the editor");

    await page.locator("#app .project-card", { hasText: "Modal" }).dblclick();
    await page.waitForSelector("#app .editor-shell[data-state=ready]");
    const left = await page.evaluate(async () => {
      const editor = window.korvaneApp.currentView;
      const exporting = editor.openExport(); // its dialog waits for the host's answer
      await editor.leave();
      await exporting;
      return { browser: window.korvaneApp.currentView !== editor, dialogs: document.querySelectorAll(".modal-backdrop").length };
    });
    assert.deepEqual(left, { browser: true, dialogs: 0 });
  });
});

describe("export without the media tools", () => {
  let world, harness, browser, page;
  before(async () => {
    world = makeWorld();
    world.env.PATH = join(world.dir, "no-tools");
    delete world.env.KORVANE_FFMPEG_DIR;
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(harness.url);
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("warns in the dialog and reports the failed export", async () => {
    await openEditor(page, { name: "No tools" });
    await page.click("#app [data-command=export]");
    assert.equal(await dialogTitle(page), "Export");
    const note = await page.textContent(".modal .capability-note.is-warning");
    assert.match(note, /FFmpeg sidecars not found/);
    await queueDialog(harness, join(world.dir, "out.mp4"));
    await page.click(".modal [data-browse]");
    await page.waitForFunction(() => document.querySelector(".modal [name=outputPath]").value !== "");
    await page.click(".modal .primary-button");
    await page.waitForFunction(() => document.querySelector(".modal-backdrop h2")?.textContent === "Export failed");
    assert.match(await page.textContent(".technical-details pre"), /FFmpeg tool is unavailable|Export failed/);
  });
});

describe("host texts in markup and a failed start", () => {
  let world, harness, browser, page;
  before(async () => {
    world = makeWorld();
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
    page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("shows only the Startup failed dialog when the settings cannot be read", async () => {
    await page.route("**/ipc/get_settings", (route) =>
      route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify("I/O failed: <i>disk</i>") }),
    );
    await page.goto(harness.url);
    assert.equal(await dialogTitle(page), "Startup failed");
    assert.equal(await page.textContent(".technical-details pre"), "I/O failed: <i>disk</i>");
    assert.equal(await page.$(".technical-details i"), null);
    assert.equal(await page.$eval("#app", (root) => root.children.length), 0);
    await page.unroute("**/ipc/get_settings");
  });

  it("writes the capability note and typed colours as text and #rrggbb", async () => {
    await page.goto(harness.url);
    await openEditor(page, { name: "Escapes" });
    await page.route("**/ipc/probe_export_capabilities", (route) =>
      route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ ffmpegPath: null, ffprobePath: null, supportedFormats: ["mp4"], missingMessage: `<img src=x onerror="window.__pwned=1">` }),
      }),
    );
    await page.click("#app [data-command=export]");
    await page.waitForSelector(".modal .capability-note");
    assert.equal(await page.$(".modal .capability-note img"), null);
    assert.match(await page.textContent(".modal .capability-note"), /<img src=x/);
    // An 8-digit colour typed into a colour field reaches its listeners as its first six digits.
    const seen = await page.evaluate(() => {
      const field = document.querySelector(".modal [name=backgroundColor]");
      let value = null;
      field.addEventListener("input", () => (value = field.value));
      field.value = "#11223380";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      return value;
    });
    assert.equal(seen, "#112233");
    await page.click(".modal [data-action=cancel]");
  });
});

describe("the kit's timing and menus", () => {
  let world, harness, browser, context, page;
  before(async () => {
    world = makeWorld();
    harness = await startHarness(world.env);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
    context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    page = await context.newPage();
    await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
    await page.goto(harness.url);
    await waitForBrowser(page);
    await page.clock.pauseAt(new Date("2026-01-02T00:00:00Z")); // time moves only when a test says so
  });
  after(async () => {
    await browser?.close();
    await harness?.stop();
    world?.cleanup();
  });

  it("removes toasts after 5 s, errors after 9 s, dismissed ones at once", async () => {
    await page.evaluate(() => {
      const t = window.korvaneApp.toasts;
      t.show("success", "ok");
      t.show("error", "bad", "why");
      t.show("info", "gone");
      document.querySelector(".toast:last-child .toast__dismiss").click();
    });
    assert.deepEqual(await toastTitles(page), ["ok", "bad"]);
    await page.clock.runFor(4999);
    assert.deepEqual(await toastTitles(page), ["ok", "bad"]);
    await page.clock.runFor(2);
    assert.deepEqual(await toastTitles(page), ["bad"]);
    await page.clock.runFor(4000);
    assert.deepEqual(await toastTitles(page), []);
  });

  it("shows a tooltip after 250 ms, centred 8 px below, and none for a shorter hover", async () => {
    const settings = page.locator("#app [data-settings]");
    await settings.hover();
    await page.clock.runFor(200);
    await page.mouse.move(5, 400);
    await page.clock.runFor(100);
    assert.equal(await page.isVisible(".tooltip"), false);
    await settings.hover();
    await page.clock.runFor(250);
    assert.equal(await page.textContent(".tooltip"), "Settings");
    const [tip, target] = await Promise.all([page.locator(".tooltip").boundingBox(), settings.boundingBox()]);
    assert.ok(Math.abs(tip.y - (target.y + target.height + 8)) < 1);
    assert.ok(tip.x + tip.width <= 1440 - 8 + 0.5);
    await page.mouse.move(5, 400);
  });

  it("shows no tooltip for a dialog's first focus, one for the keyboard's focus, and none once its element goes", async () => {
    const tipShown = () => page.isVisible(".tooltip");
    await page.keyboard.press("Shift"); // the last input was a key, as when a shortcut opens a dialog
    await page.evaluate(() => window.korvaneApp.modals.error("Broken", "Something failed."));
    await page.mouse.move(6, 402); // the pointer now rests on the dialog's backdrop, away from its buttons
    await page.clock.runFor(1); // the dialog's first focus
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.tooltip), "Close");
    await page.clock.runFor(300);
    assert.equal(await tipShown(), false, "focus given by code shows no tooltip");

    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    await page.clock.runFor(300);
    assert.equal(await tipShown(), true, "focus moved with the keyboard shows it");
    assert.equal(await page.textContent(".tooltip"), "Close");
    await page.evaluate(() => document.querySelector(".modal-backdrop [data-modal-close]").closest(".modal__header").setAttribute("hidden", ""));
    await page.waitForFunction(() => document.querySelector(".tooltip").hidden);
    await page.evaluate(() => document.querySelector(".modal-backdrop [data-modal-close]").closest(".modal__header").removeAttribute("hidden"));
    await page.focus(".modal-backdrop [data-modal-close]");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    await page.clock.runFor(300);
    assert.equal(await tipShown(), true);
    await page.evaluate(() => {
      const dialog = document.querySelector(".modal-backdrop");
      window.korvaneApp.modals.close(dialog, "done");
    });
    await page.waitForFunction(() => document.querySelector(".tooltip").hidden);
    assert.equal(await page.$(".modal-backdrop"), null);
  });

  it("moves through a menu with the keys and opens submenus beside their item", async () => {
    const picked = page.evaluate(
      () =>
        new Promise((resolve) => {
          window.korvaneApp.contextMenu.show(
            1400,
            100,
            [
              { id: "a", label: "A" },
              { id: "b", label: "B", disabled: true },
              { id: "c", label: "C", children: [{ id: "c1", label: "C1" }] },
            ],
            resolve,
          );
        }),
    );
    await page.waitForSelector(".context-menu");
    const menu = await page.locator(".context-menu").boundingBox();
    assert.equal(Math.round(menu.x + menu.width), 1440 - 8);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), "c");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), "a", "wraps, skipping the disabled item");
    await page.hover('.context-menu [data-id="c"]');
    const sub = await page.locator(".context-menu--submenu").boundingBox();
    const item = await page.locator('.context-menu [data-id="c"]').boundingBox();
    assert.equal(Math.round(sub.x), Math.round(item.x - 220), "no room to the right: opens to the left");
    await page.mouse.move(sub.x + 10, sub.y + 10);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await picked, "c1");
    assert.equal(await page.$(".context-menu"), null);
  });

  it("grows a menu to fit its longest label, still inside the window", async () => {
    const long = "Remove from recent projects and forget its place";
    await page.evaluate((label) => {
      window.korvaneApp.contextMenu.show(1400, 100, [{ id: "a", label, icon: "trash-2", shortcut: "Ctrl+Shift+Delete" }, { id: "b", label: "B" }], () => {});
    }, long);
    const fit = await page.$$eval(".context-menu .context-menu__label", (labels) => labels.map((l) => l.scrollWidth <= l.clientWidth));
    assert.deepEqual(fit, [true, true], "no label is cut");
    const menu = await page.locator(".context-menu").boundingBox();
    assert.ok(menu.width > 220, `wider than the least width (${menu.width})`);
    assert.equal(Math.round(menu.x + menu.width), 1440 - 8, "its right edge 8 px inside the window");
    await page.keyboard.press("Escape");
  });
});
