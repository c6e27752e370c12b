// The page's root: the shared services, the settings record, and one screen at a time.
import { Backend, pickProjectFile } from "../bridge";
import { closeColorPicker, ContextMenu, errorText, Modals, Toasts, Tooltip } from "../kit";
import type { AppSettings, ProjectData } from "../model/types";
import { Disposer } from "../util/dispose";
import { EditorView } from "./editorView";
import { ProjectBrowser } from "./projectBrowser";
import { guardWindow } from "./windowGuards";

export type Screen = ProjectBrowser | EditorView;

export class App {
  readonly backend: Backend;
  readonly modals = new Modals();
  readonly toasts = new Toasts();
  readonly contextMenu = new ContextMenu(() => this.modals.isOpen());
  tooltip: Tooltip | null = null;
  settings: AppSettings | null = null;
  currentView: Screen | null = null;
  /** The current screen's dialogs: they go with it. */
  private screenModals: Modals | null = null;
  private readonly disposer = new Disposer();

  constructor(readonly root: HTMLElement, backend: Backend = new Backend()) {
    this.backend = backend;
  }

  async start(): Promise<void> {
    this.tooltip = new Tooltip(document.body);
    // A dialog is modal: what floats over the screen behind it goes when one opens, so none of it
    // stays above the dialog or takes its keys and presses.
    this.disposer.add(this.modals.onOpen(() => this.closeOverlays()));
    // Registered before any screen's key listener, so these chords never reach the editor.
    this.disposer.listen(window, "keydown", (e) => this.handleGlobalKeydown(e));
    this.disposer.add(guardWindow(window));
    try {
      this.settings = await this.backend.getSettings();
    } catch (error) {
      this.modals.error("Startup failed", "Korvane could not load its local settings.", errorText(error));
      return;
    }
    await this.showProjectBrowser();
  }

  /** Closes every transient overlay of the page: menus, the tooltip, the colour picker. */
  closeOverlays(): void {
    this.contextMenu.hide();
    this.tooltip?.hide();
    closeColorPicker();
  }

  requireSettings(): AppSettings {
    if (!this.settings) throw new Error("Korvane settings are not loaded");
    return this.settings;
  }

  destroyCurrentView(): void {
    const view = this.currentView;
    this.currentView = null;
    this.screenModals?.end();
    this.screenModals = null;
    view?.destroy();
  }

  /** The dialogs of a new screen, closed when it goes. */
  private openScreenModals(): Modals {
    this.screenModals = this.modals.scope();
    return this.screenModals;
  }

  async showProjectBrowser(): Promise<void> {
    this.destroyCurrentView();
    this.root.replaceChildren();
    const browser = new ProjectBrowser({
      backend: this.backend,
      modals: this.openScreenModals(),
      toasts: this.toasts,
      contextMenu: this.contextMenu,
      settings: this.requireSettings(),
      openProject: (project) => this.showEditor(project),
      openProjectDialog: () => this.openProjectDialog(),
    });
    this.currentView = browser;
    this.root.appendChild(browser.element);
    await browser.load();
  }

  async showEditor(project: ProjectData): Promise<void> {
    this.destroyCurrentView();
    this.root.replaceChildren();
    const editor = new EditorView({
      backend: this.backend,
      modals: this.openScreenModals(),
      toasts: this.toasts,
      contextMenu: this.contextMenu,
      settings: this.requireSettings(),
      project,
      backToBrowser: () => this.showProjectBrowser(),
    });
    this.currentView = editor;
    this.root.appendChild(editor.element);
    editor.start();
  }

  async openProjectDialog(): Promise<void> {
    let path: string | null;
    let project: ProjectData;
    try {
      path = await pickProjectFile();
      if (!path) return;
      project = await this.backend.openProject(path);
    } catch (error) {
      this.modals.error("Open project failed", "The selected project could not be opened.", errorText(error));
      return;
    }
    await this.showEditor(project);
  }

  handleGlobalKeydown(event: KeyboardEvent): void {
    const devtools = event.key === "F12" || (event.ctrlKey && event.shiftKey && event.key.toLowerCase() === "i");
    if (!devtools) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    this.backend.openDevtools().catch((error: unknown) => {
      this.modals.error("Developer console failed to open", "Korvane could not open the WebView inspector.", errorText(error));
    });
  }
}
