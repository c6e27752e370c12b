// The page's own title bar over the frameless window: brand, main menu, project name, editor
// buttons and the three window buttons.
import { closeWindow, minimizeWindow, startWindowDrag, toggleMaximizeWindow } from "../bridge";
import { htmlToElement, hydrateIcons, iconHtml, requireElement } from "../kit";
import { Disposer } from "../util/dispose";
import "./titlebar.css";

export interface TitlebarOptions {
  showEditorControls?: boolean;
  onExport?: () => void;
  onMenu?: (x: number, y: number) => void;
  /** Runs before the window closes; the window closes only when it resolves true. */
  beforeClose?: () => Promise<boolean>;
}

export interface WindowOperations {
  minimize(): unknown;
  toggleMaximize(): unknown;
  close(): unknown;
  startDrag(): unknown;
}

const shellWindow: WindowOperations = {
  minimize: minimizeWindow,
  toggleMaximize: toggleMaximizeWindow,
  close: closeWindow,
  startDrag: startWindowDrag,
};

const TEMPLATE = `
<header class="titlebar">
  <div class="titlebar__drag">
    <span class="brand-mark" aria-hidden="true"><span class="brand-logo"></span></span>
    <button type="button" class="titlebar__menu" aria-label="Main menu" data-tooltip="Main menu">${iconHtml("menu", "Main menu", 16)}</button>
    <span class="titlebar__project" data-project-name></span>
  </div>
  <div class="titlebar__actions">
    <button type="button" class="icon-button" aria-label="Undo" data-tooltip="Undo" data-command="undo">${iconHtml("undo-2", "Undo", 16)}</button>
    <button type="button" class="icon-button" aria-label="Redo" data-tooltip="Redo" data-command="redo">${iconHtml("redo-2", "Redo", 16)}</button>
    <button type="button" class="primary-button export-button" data-command="export">${iconHtml("upload", "", 16)}<span>Export</span></button>
    <button type="button" class="window-button" aria-label="Minimize" data-window="minimize">${iconHtml("minus", "Minimize", 16)}</button>
    <button type="button" class="window-button" aria-label="Maximize or restore" data-window="toggle-maximize">${iconHtml("square", "Maximize", 14)}</button>
    <button type="button" class="window-button window-button--close" aria-label="Close" data-window="close">${iconHtml("x", "Close", 16)}</button>
  </div>
</header>`;

export class Titlebar {
  readonly element: HTMLElement;
  readonly projectNameElement: HTMLElement;
  private readonly disposer = new Disposer();

  constructor(projectName: string, options: TitlebarOptions = {}, private readonly win: WindowOperations = shellWindow) {
    this.element = htmlToElement(TEMPLATE);
    this.projectNameElement = requireElement(this.element, "[data-project-name]");
    this.setProjectName(projectName);

    const editor = options.showEditorControls === true;
    const menu = requireElement<HTMLButtonElement>(this.element, ".titlebar__menu");
    const exportButton = requireElement<HTMLButtonElement>(this.element, "[data-command=export]");
    menu.hidden = !options.onMenu;
    requireElement(this.element, "[data-command=undo]").hidden = !editor;
    requireElement(this.element, "[data-command=redo]").hidden = !editor;
    exportButton.hidden = !(editor && options.onExport);

    const drag = requireElement(this.element, ".titlebar__drag");
    const onButton = (e: Event): boolean => (e.target as Element | null)?.closest("button") !== null;
    this.disposer.listen(drag, "pointerdown", (e) => {
      if (e.button === 0 && !onButton(e)) void this.win.startDrag();
    });
    this.disposer.listen(drag, "dblclick", (e) => {
      if (!onButton(e)) void this.win.toggleMaximize();
    });
    this.disposer.listen(menu, "click", () => {
      const rect = menu.getBoundingClientRect();
      options.onMenu?.(rect.left, rect.bottom + 4);
    });
    this.disposer.listen(exportButton, "click", () => options.onExport?.());
    for (const button of this.element.querySelectorAll<HTMLButtonElement>("[data-window]")) {
      this.disposer.listen(button, "click", () => void this.windowAction(button.dataset.window ?? "", options));
    }
    hydrateIcons(this.element);
  }

  private async windowAction(action: string, options: TitlebarOptions): Promise<void> {
    if (action === "minimize") void this.win.minimize();
    else if (action === "toggle-maximize") void this.win.toggleMaximize();
    else if (action === "close") {
      if (options.beforeClose && !(await options.beforeClose())) return;
      void this.win.close();
    }
  }

  /** Shown as text, never parsed as markup. */
  setProjectName(name: string): void {
    if (this.projectNameElement.textContent !== name) this.projectNameElement.textContent = name;
  }

  destroy(): void {
    this.disposer.dispose();
    this.element.remove();
  }
}
