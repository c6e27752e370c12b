// Reaching the editor the way a user does: through the project browser.

const READY = { browser: "#app .browser-shell[data-state=ready]", editor: "#app .editor-shell[data-state=ready]" };

/** Waits for the project browser to have listed the recent projects. */
export async function waitForBrowser(page, timeout = 15000) {
  await page.waitForSelector(READY.browser, { timeout });
}

/**
 * Creates a project through the browser's "New Project" dialog and waits for the editor.
 * Resolves with the new project's path. The page must show the project browser (or be loading it).
 */
export async function openEditor(page, { name = "Test Project", timeout = 15000 } = {}) {
  await waitForBrowser(page, timeout);
  await page.click("#app [data-new]");
  const input = page.locator(".modal input[name=name]");
  await input.fill(name);
  await page.click(".modal .modal__footer .primary-button");
  await page.waitForSelector(READY.editor, { timeout });
  return page.evaluate(() => window.korvaneApp.currentView.store.getState().project.path);
}

/** Opens a listed project by double-clicking its card and waits for the editor. */
export async function openListedProject(page, path, timeout = 15000) {
  await waitForBrowser(page, timeout);
  await page.dblclick(`#app .project-card[data-path="${path.replace(/["\\]/g, "\\$&")}"]`);
  await page.waitForSelector(READY.editor, { timeout });
}

/** Leaves the editor through the main menu's "Back to projects" and waits for the browser. */
export async function backToProjects(page, timeout = 15000) {
  await page.click("#app .titlebar__menu");
  await page.click('.context-menu [data-id="projects"]');
  await waitForBrowser(page, timeout);
}

/** The open editor's state in the page (the store is `window.korvaneApp.currentView.store`). */
export function editorState(page) {
  return page.evaluate(() => {
    const { project, dirty, playheadUs, selectedClipIds } = window.korvaneApp.currentView.store.getState();
    return { project, dirty, playheadUs, selectedClipIds };
  });
}
