// The editor screen: one open project's store, autosave, shortcuts, title bar, tool rail and the
// four working areas (media panel, preview, inspector, timeline) with two movable separators.
import type { Backend } from "../bridge";
import { errorText, htmlToElement, hydrateIcons, iconHtml, requireElement, type ContextMenu, type MenuItem, type Modals, type Toasts } from "../kit";
import { effectiveFrameRate } from "../model/timeFormat";
import type { AppSettings, ProjectData } from "../model/types";
import { EditorStore, DEFAULT_TIMELINE_ZOOM } from "../store/editorStore";
import { Disposer } from "../util/dispose";
import { Autosave } from "./autosave";
import { openExportDialog } from "./exportDialog";
import { loadPanelWidth, PANEL_SIDES, type PanelSide, resizedWidth } from "./panelWidths";
import { SaveQueue } from "./saveQueue";
import { openSettingsDialog } from "./settingsDialog";
import { Shortcuts } from "./shortcuts";
import { Titlebar } from "./titlebar";
import { Timeline } from "../timeline/timeline";
import "./editor.css";
import { Inspector } from "../panels/inspector";
import { MediaPanel } from "../panels/mediaPanel";
import { Preview } from "../preview/preview";

export interface EditorViewOptions {
  backend: Backend;
  modals: Modals;
  toasts: Toasts;
  contextMenu: ContextMenu;
  settings: AppSettings;
  project: ProjectData;
  backToBrowser: () => void | Promise<void>;
}

/** A working area as the editor holds it: its root element and, when it holds resources, its teardown. */
export interface EditorComponent {
  readonly element: HTMLElement;
  destroy?(): void;
  /** True while a pointer gesture changes the project live, to be recorded as one step when it ends. */
  isGestureActive?(): boolean;
  /** Ends a pointer gesture in progress without changing the project (a dialog took over). */
  cancelGesture?(): void;
}

export type RegionName = "media" | "preview" | "inspector" | "timeline";

const TOOLS = [
  { id: "media", label: "Media", icon: "clapperboard" },
  { id: "text", label: "Text", icon: "type" },
  { id: "effects", label: "Effects", icon: "sparkles" },
  { id: "transitions", label: "Transitions", icon: "replace" },
  { id: "projects", label: "Projects", icon: "folder-open" },
  { id: "settings", label: "Settings", icon: "settings" },
] as const;

const PANEL_MODES = new Set(["media", "text", "effects", "transitions"]);

function railButtonHtml(tool: (typeof TOOLS)[number], active: boolean): string {
  return (
    `<button type="button" class="rail-button${active ? " is-active" : ""}" aria-label="${tool.label}" data-tooltip="${tool.label}" data-tool="${tool.id}">` +
    `${iconHtml(tool.icon, tool.label, 20)}</button>`
  );
}

const TEMPLATE = `
<main class="app-shell editor-shell">
  <div class="editor-body">
    <nav class="tool-rail" aria-label="Editor tools">${TOOLS.map((t) => railButtonHtml(t, t.id === "media")).join("")}</nav>
    <aside class="content-panel" data-region="media"></aside>
    <div class="vertical-resizer" data-resize-left role="separator" aria-label="Resize media panel"></div>
    <section class="editor-center" data-region="preview"></section>
    <div class="vertical-resizer" data-resize-right role="separator" aria-label="Resize inspector"></div>
    <aside class="inspector" data-region="inspector"></aside>
  </div>
  <section class="timeline" data-region="timeline"></section>
</main>`;

const MAIN_MENU: MenuItem[] = [
  { id: "save", label: "Save", icon: "save", shortcut: "Ctrl+S" },
  { id: "export", label: "Export", icon: "upload", shortcut: "Ctrl+Shift+E" },
  { id: "projects", label: "Back to projects", icon: "folder-open" },
  { id: "settings", label: "Settings", icon: "settings" },
  { id: "devtools", label: "Developer Console", icon: "bug", shortcut: "Ctrl+Shift+I" },
];

export class EditorView {
  readonly element: HTMLElement;
  readonly store: EditorStore;
  readonly shortcuts = new Shortcuts();
  readonly saveQueue: SaveQueue;
  readonly autosave: Autosave;
  readonly titlebar: Titlebar;
  /** The working areas; each stays an empty, named region until its component is mounted. */
  mediaPanel: (EditorComponent & { setMode?(mode: string): void }) | null = null;
  preview: (EditorComponent & { playPause?(): void }) | null = null;
  private readonly components: EditorComponent[] = [];
  private readonly body: HTMLElement;
  private readonly disposer = new Disposer();
  private exporting = false;
  private leaving = false;

  constructor(private readonly options: EditorViewOptions) {
    const { backend, toasts, settings, project } = options;
    this.store = new EditorStore(project);
    const store = this.store;
    this.saveQueue = new SaveQueue((p) => backend.saveProject(p), {
      getProject: () => store.getState().project,
      written: (saved, mark) => store.recordWrite(saved, mark),
    });
    this.autosave = new Autosave(
      { isDirty: () => store.getState().dirty, save: () => this.saveQueue.save() },
      settings.autosaveIntervalSeconds,
      (error) => toasts.show("error", "Autosave failed", errorText(error)),
    );
    this.titlebar = new Titlebar(project.metadata.name, {
      showEditorControls: true,
      onExport: () => void this.openExport(),
      onMenu: (x, y) => this.showMainMenu(x, y),
      beforeClose: () => this.saveBeforeLeaving("Close without saving"),
    });

    this.element = htmlToElement(TEMPLATE);
    this.element.prepend(this.titlebar.element);
    this.body = requireElement(this.element, ".editor-body");
    for (const side of PANEL_SIDES) {
      this.setPanelWidth(side.side, loadPanelWidth(side, (key) => window.localStorage.getItem(key)));
    }
    this.bind();
    hydrateIcons(this.element);

    const mediaPanel = new MediaPanel({
      backend,
      store,
      toasts,
      modals: options.modals,
      contextMenu: options.contextMenu,
      saveQueue: this.saveQueue,
    });
    this.mediaPanel = mediaPanel;
    this.mountRegion("media", mediaPanel);
    const preview = new Preview(store, backend, options.contextMenu);
    this.preview = preview;
    this.mountRegion("preview", preview);
    this.mountRegion("inspector", new Inspector(store));
    this.mountRegion("timeline", new Timeline({ store, backend, contextMenu: options.contextMenu, modals: options.modals, toasts }));
  }

  /** The element standing in a region: the empty region or the component mounted there. */
  region(name: RegionName): HTMLElement {
    return requireElement(this.element, `[data-region="${name}"]`);
  }

  /**
   * Puts a component's element in a region; the editor destroys it when it goes. The preview goes
   * inside the centre section; the other components' elements take their region's place.
   */
  mountRegion(name: RegionName, component: EditorComponent): void {
    if (name === "preview") {
      this.region(name).appendChild(component.element);
    } else {
      component.element.dataset.region = name;
      this.region(name).replaceWith(component.element);
    }
    this.components.push(component);
  }

  start(): void {
    this.autosave.start();
    this.disposer.add(
      this.store.select(
        (s) => (s.dirty ? `${s.project.metadata.name} *` : s.project.metadata.name),
        (title) => this.titlebar.setProjectName(title),
      ),
    );
    // A dialog is modal: the editor's keys, and what a press held on the editor was doing, stop
    // while one is open. Escape is the dialog's own.
    this.disposer.listen(window, "keydown", (e) => {
      if (!this.options.modals.isOpen()) this.shortcuts.handle(e);
    });
    this.disposer.add(this.options.modals.onOpen(() => this.cancelGestures()));
    this.element.dataset.state = "ready";
  }

  destroy(): void {
    this.autosave.stop();
    this.disposer.dispose();
    for (const component of this.components.splice(0).reverse()) {
      try {
        component.destroy?.();
      } catch (error) {
        console.error("Korvane: a component failed to tear down", error);
      }
    }
    this.mediaPanel = null;
    this.preview = null;
    this.titlebar.destroy();
    this.store.dispose();
    this.element.remove();
  }

  /**
   * A gesture keeps the project as it was at the press and records the change from there at its
   * release: an edit, an undo or a redo in between would be folded into (or undone by) that step.
   */
  gestureInProgress(): boolean {
    return this.components.some((c) => c.isGestureActive?.() === true);
  }

  cancelGestures(): void {
    for (const component of this.components) component.cancelGesture?.();
  }

  private bind(): void {
    const store = this.store;
    const s = this.shortcuts;
    // Commands that change the project or its history wait for no gesture: they do nothing during one.
    const edit = (id: string, fn: () => void): void => {
      s.register(id, () => {
        if (!this.gestureInProgress()) fn();
      });
    };
    s.register("project.save", () => void this.save());
    edit("project.open", () => void this.leave());
    s.register("export.open", () => void this.openExport());
    edit("history.undo", () => store.undo());
    edit("history.redo", () => store.redo());
    edit("history.redoAlt", () => store.redo());
    edit("edit.split", () => store.splitAtPlayhead());
    edit("edit.delete", () => {
      if (!store.deleteSelectedKeyframe()) store.deleteSelection(false);
    });
    edit("edit.rippleDelete", () => store.deleteSelection(true));
    s.register("playback.toggle", () => this.preview?.playPause?.());
    s.register("playback.back", () => this.stepPlayhead(-1));
    s.register("playback.forward", () => this.stepPlayhead(1));
    s.register("timeline.zoomIn", () => store.setTimelineZoom(store.getState().timelineZoom * 1.25));
    s.register("timeline.zoomOut", () => store.setTimelineZoom(store.getState().timelineZoom / 1.25));
    s.register("timeline.fit", () => store.setTimelineZoom(DEFAULT_TIMELINE_ZOOM));
    s.register("snapping.toggle", () => store.toggleSnapping());
    edit("marker.add", () => store.addMarker());
    s.register("ui.escape", () => this.options.contextMenu.hide());

    this.disposer.listen(requireElement(this.titlebar.element, "[data-command=undo]"), "click", () => store.undo());
    this.disposer.listen(requireElement(this.titlebar.element, "[data-command=redo]"), "click", () => store.redo());
    for (const button of this.element.querySelectorAll<HTMLButtonElement>(".rail-button")) {
      this.disposer.listen(button, "click", () => this.activateTool(button));
    }
    for (const side of PANEL_SIDES) this.bindResizer(side.side);
  }

  stepPlayhead(direction: 1 | -1): void {
    const m = this.store.getState().project.metadata;
    const { num, den } = effectiveFrameRate(m.frameRateNum, m.frameRateDen);
    const frame = Math.round((1000000 * den) / num);
    this.store.setPlayhead(this.store.getState().playheadUs + direction * frame);
  }

  async save(): Promise<boolean> {
    try {
      await this.saveQueue.save();
    } catch (error) {
      this.options.modals.error("Save failed", "Korvane could not save the project.", errorText(error));
      return false;
    }
    this.options.toasts.show("success", "Project saved");
    return true;
  }

  /**
   * A changed project is saved before the editor or the window goes. When that save fails the user
   * chooses: stay (the default), or go on without saving, so a project that cannot be written never
   * holds the window. Resolves whether to go.
   */
  private async saveBeforeLeaving(goLabel: string): Promise<boolean> {
    if (!this.store.getState().dirty) return true;
    try {
      await this.saveQueue.save();
      return true;
    } catch (error) {
      return this.options.modals.confirm({
        title: "Save failed",
        message: "Korvane could not save the project.",
        detail: errorText(error),
        cancelLabel: "Stay",
        confirmLabel: goLabel,
        danger: true,
      });
    }
  }

  async leave(): Promise<void> {
    if (this.leaving) return;
    this.leaving = true;
    try {
      if (await this.saveBeforeLeaving("Leave without saving")) await this.options.backToBrowser();
    } finally {
      this.leaving = false;
    }
  }

  async openExport(): Promise<void> {
    if (this.exporting) return;
    this.exporting = true;
    try {
      const { backend, modals, toasts } = this.options;
      await openExportDialog({
        backend,
        modals,
        toasts,
        store: this.store,
        saveProject: () => this.saveQueue.save({ mark: false }),
      });
    } finally {
      this.exporting = false;
    }
  }

  async showSettings(): Promise<void> {
    const { backend, modals, toasts, settings } = this.options;
    await openSettingsDialog({
      backend,
      modals,
      toasts,
      settings,
      projectPath: this.store.getState().project.path,
      onIntervalChange: (seconds) => this.autosave.setIntervalSeconds(seconds),
    });
  }

  showMainMenu(x: number, y: number): void {
    this.options.contextMenu.show(x, y, MAIN_MENU, (id) => {
      if (id === "save") void this.save();
      else if (id === "export") void this.openExport();
      else if (id === "projects") void this.leave();
      else if (id === "settings") void this.showSettings();
      else if (id === "devtools") {
        this.options.backend.openDevtools().catch((error: unknown) => {
          this.options.modals.error("Developer console failed to open", "Korvane could not open the WebView inspector.", errorText(error));
        });
      }
    });
  }

  activateTool(button: HTMLElement): void {
    for (const other of this.element.querySelectorAll(".rail-button")) other.classList.toggle("is-active", other === button);
    const tool = button.dataset.tool ?? "";
    if (PANEL_MODES.has(tool)) {
      this.mediaPanel?.setMode?.(tool);
      if (tool === "media") this.mediaPanel?.element.querySelector<HTMLElement>("[data-search]")?.focus();
    } else if (tool === "projects") void this.leave();
    else if (tool === "settings") void this.showSettings();
  }

  private setPanelWidth(side: PanelSide, width: number): void {
    this.body.style.setProperty(side === "left" ? "--left-panel-width" : "--right-panel-width", `${width}px`);
  }

  private bindResizer(side: PanelSide): void {
    const config = PANEL_SIDES.find((s) => s.side === side);
    if (!config) return;
    const separator = requireElement(this.element, side === "left" ? "[data-resize-left]" : "[data-resize-right]");
    let stopDrag: (() => void) | null = null;
    this.disposer.add(() => stopDrag?.());
    this.disposer.listen(separator, "pointerdown", (e) => {
      stopDrag?.();
      const startX = e.clientX;
      const panel = this.region(side === "left" ? "media" : "inspector");
      const startWidth = panel.getBoundingClientRect().width;
      const drag = new Disposer();
      drag.listen(window, "pointermove", (move) => {
        const width = resizedWidth(config, startWidth, startX, move.clientX);
        this.setPanelWidth(side, width);
        try {
          window.localStorage.setItem(config.storageKey, String(width));
        } catch {
          // Storage full or refused: the width still applies for this editor.
        }
      });
      drag.listen(window, "pointerup", () => stopDrag?.());
      stopDrag = () => {
        drag.dispose();
        stopDrag = null;
      };
    });
  }
}
