// The start screen: recent projects as cards, search, sort, grid or list, new/open and the
// per-project actions.
import { assetUrl, pickFolder, type Backend } from "../bridge";
import {
  errorText,
  escapeHtml,
  htmlToElement,
  hydrateIcons,
  iconHtml,
  reportFormValidity,
  requireElement,
  type ContextMenu,
  type MenuItem,
  type Modals,
  type Toasts,
} from "../kit";
import { formatDuration } from "../model/timeFormat";
import type { AppSettings, ProjectData, RecentProjectSummary } from "../model/types";
import { Disposer } from "../util/dispose";
import { filterProjects, newProjectRequest, sortProjects, summaryFromProject } from "./browserRules";
import { openSettingsDialog } from "./settingsDialog";
import { Titlebar } from "./titlebar";
import "./browser.css";

export interface ProjectBrowserOptions {
  backend: Backend;
  modals: Modals;
  toasts: Toasts;
  contextMenu: ContextMenu;
  settings: AppSettings;
  openProject: (project: ProjectData) => void | Promise<void>;
  openProjectDialog: () => void | Promise<void>;
  /** Folder picker; replaceable in tests. */
  pickFolder?: () => Promise<string | null>;
}

const TEMPLATE = `
<main class="app-shell browser-shell">
  <section class="browser-page">
    <header class="browser-header">
      <div class="browser-brand">
        <span class="brand-mark brand-mark--large" aria-hidden="true"><span class="brand-logo"></span></span>
        <div><h1>Korvane</h1><p>Offline projects</p></div>
      </div>
      <div class="browser-actions">
        <button type="button" class="secondary-button" data-open>${iconHtml("folder-open", "", 16)}Open Project</button>
        <button type="button" class="primary-button" data-new>${iconHtml("plus", "", 16)}New Project</button>
        <button type="button" class="icon-button" aria-label="Settings" data-tooltip="Settings" data-settings>${iconHtml("settings", "Settings", 18)}</button>
      </div>
    </header>
    <div class="browser-toolbar">
      <label class="search-field">${iconHtml("search", "Search", 16)}<input type="search" placeholder="Search projects" data-search /></label>
      <div class="browser-toolbar__right">
        <select class="compact-select" data-sort aria-label="Sort projects">
          <option value="recent">Last modified</option>
          <option value="name">Name</option>
          <option value="duration">Duration</option>
        </select>
        <div class="segmented" role="group" aria-label="View mode">
          <button type="button" class="is-active" data-view="grid" aria-label="Grid view" data-tooltip="Grid view" aria-pressed="true">${iconHtml("layout-grid", "Grid", 16)}</button>
          <button type="button" data-view="list" aria-label="List view" data-tooltip="List view" aria-pressed="false">${iconHtml("list", "List", 16)}</button>
        </div>
      </div>
    </div>
    <div class="project-list is-grid" data-project-list></div>
    <div class="empty-state" data-empty hidden>
      ${iconHtml("folder-plus", "", 32)}
      <h2>No recent projects</h2>
      <p>Create a local project or open an existing .korvane file.</p>
    </div>
  </section>
</main>`;

const CARD_TEMPLATE = `
<article class="project-card" tabindex="0">
  <div class="project-card__thumb"></div>
  <div class="project-card__body"><strong></strong><span></span><span></span></div>
  <button type="button" class="icon-button project-card__menu" aria-label="Project menu" data-tooltip="Project menu" data-project-menu>${iconHtml("more-horizontal", "Project menu", 16)}</button>
</article>`;

const PROJECT_MENU: MenuItem[] = [
  { id: "open", label: "Open", icon: "folder-open" },
  { id: "rename", label: "Rename", icon: "pencil" },
  { id: "duplicate", label: "Duplicate", icon: "copy" },
  { id: "reveal", label: "Reveal in File Explorer", icon: "folder-search" },
  { id: "collect", label: "Collect project files", icon: "package" },
  { id: "remove", label: "Remove from recent projects", icon: "list-minus" },
  { id: "delete", label: "Delete", icon: "trash-2", danger: true },
];

let cardTemplate: HTMLTemplateElement | null = null;

function buildCard(project: RecentProjectSummary): HTMLElement {
  if (!cardTemplate) {
    cardTemplate = document.createElement("template");
    cardTemplate.innerHTML = CARD_TEMPLATE.trim();
    hydrateIcons(cardTemplate.content.firstElementChild);
  }
  const card = cardTemplate.content.firstElementChild?.cloneNode(true) as HTMLElement;
  card.dataset.path = project.path;
  const thumb = card.querySelector(".project-card__thumb") as HTMLElement;
  const src = project.thumbnailPath ? assetUrl(project.thumbnailPath) : null;
  if (src) {
    const img = document.createElement("img");
    img.alt = "";
    img.loading = "lazy";
    img.src = src;
    thumb.appendChild(img);
  } else {
    thumb.innerHTML = `<div class="project-card__placeholder">${iconHtml("clapperboard", "Project", 28)}</div>`;
  }
  if (project.missingMediaCount > 0) {
    thumb.insertAdjacentHTML("beforeend", `<span class="warning-chip">${iconHtml("triangle-alert", "", 14)} Missing media</span>`);
  }
  hydrateIcons(thumb);
  const [name, duration, modified] = card.querySelectorAll(".project-card__body > *");
  (name as HTMLElement).textContent = project.name;
  (duration as HTMLElement).textContent = formatDuration(project.durationUs);
  (modified as HTMLElement).textContent = project.modifiedAt;
  return card;
}

export class ProjectBrowser {
  readonly element: HTMLElement;
  projects: RecentProjectSummary[] = [];
  search = "";
  sortMode = "recent";
  viewMode = "grid";
  private readonly list: HTMLElement;
  private readonly emptyState: HTMLElement;
  private readonly titlebar: Titlebar;
  private readonly disposer = new Disposer();
  /** Cards are kept per summary record, so a search or sort only reorders them. */
  private cards = new WeakMap<RecentProjectSummary, HTMLElement>();
  private byPath = new Map<string, RecentProjectSummary>();

  constructor(private readonly options: ProjectBrowserOptions) {
    this.element = htmlToElement(TEMPLATE);
    this.titlebar = new Titlebar("Project Browser");
    this.element.prepend(this.titlebar.element);
    this.list = requireElement(this.element, "[data-project-list]");
    this.emptyState = requireElement(this.element, "[data-empty]");
    this.bind();
    hydrateIcons(this.element);
  }

  async load(): Promise<void> {
    let projects: RecentProjectSummary[];
    try {
      projects = await this.options.backend.listRecentProjects();
    } catch (error) {
      if (!this.disposer.isDisposed) {
        this.options.modals.error("Projects failed to load", "Korvane could not read the recent project list.", errorText(error));
      }
      this.element.dataset.state = "failed";
      return;
    }
    this.projects = Array.isArray(projects) ? projects : [];
    this.renderProjects();
    this.element.dataset.state = "ready";
  }

  destroy(): void {
    this.disposer.dispose();
    this.titlebar.destroy();
    this.element.remove();
  }

  private bind(): void {
    const d = this.disposer;
    const search = requireElement<HTMLInputElement>(this.element, "[data-search]");
    d.listen(search, "input", () => {
      this.search = search.value;
      this.renderProjects();
    });
    const sort = requireElement<HTMLSelectElement>(this.element, "[data-sort]");
    d.listen(sort, "change", () => {
      this.sortMode = sort.value;
      this.renderProjects();
    });
    for (const button of this.element.querySelectorAll<HTMLButtonElement>("[data-view]")) {
      d.listen(button, "click", () => {
        this.viewMode = button.dataset.view ?? "grid";
        for (const other of this.element.querySelectorAll<HTMLButtonElement>("[data-view]")) {
          other.classList.toggle("is-active", other === button);
          other.setAttribute("aria-pressed", String(other === button));
        }
        this.renderProjects();
      });
    }
    d.listen(requireElement(this.element, "[data-new]"), "click", () => void this.createProject());
    d.listen(requireElement(this.element, "[data-open]"), "click", () => void this.options.openProjectDialog());
    d.listen(requireElement(this.element, "[data-settings]"), "click", () => void this.showSettings());

    // A project picture that cannot be read falls back to the placeholder; load errors do not bubble.
    d.listen(
      this.list,
      "error",
      (e) => {
        const img = e.target as Element | null;
        if (!(img instanceof HTMLImageElement) || !img.closest(".project-card__thumb")) return;
        const placeholder = document.createElement("div");
        placeholder.className = "project-card__placeholder";
        placeholder.innerHTML = iconHtml("clapperboard", "Project", 28);
        img.replaceWith(placeholder);
        hydrateIcons(placeholder);
      },
      true,
    );
    const cardOf = (e: Event): HTMLElement | null => (e.target as Element | null)?.closest<HTMLElement>(".project-card") ?? null;
    d.listen(this.list, "dblclick", (e) => {
      const card = cardOf(e);
      if (card && !(e.target as Element).closest("button")) void this.openCard(card);
    });
    d.listen(this.list, "keydown", (e) => {
      const card = cardOf(e);
      if (card && e.key === "Enter" && !(e.target as Element).closest("button")) {
        e.preventDefault();
        void this.openCard(card);
      }
    });
    d.listen(this.list, "contextmenu", (e) => {
      const card = cardOf(e);
      if (!card) return;
      e.preventDefault();
      this.showProjectMenu(card, e.clientX, e.clientY);
    });
    d.listen(this.list, "click", (e) => {
      const button = (e.target as Element | null)?.closest<HTMLElement>("[data-project-menu]");
      const card = cardOf(e);
      if (!button || !card) return;
      const rect = button.getBoundingClientRect();
      this.showProjectMenu(card, rect.left, rect.bottom + 4);
    });
  }

  /**
   * Shows the projects sorted and filtered. Cards are kept per summary record and stay in the list
   * in sort order; the search only hides and shows them, so a keystroke moves no element.
   */
  renderProjects(): void {
    const sorted = sortProjects(this.projects, this.sortMode);
    const shown = new Set(filterProjects(sorted, this.search));
    this.list.className = `project-list ${this.viewMode === "list" ? "is-list" : "is-grid"}`;
    this.emptyState.hidden = shown.size > 0;
    this.byPath = new Map(this.projects.map((p) => [p.path, p]));
    const cards = sorted.map((project) => {
      let card = this.cards.get(project);
      if (!card) {
        card = buildCard(project);
        this.cards.set(project, card);
      }
      const hide = !shown.has(project);
      if (card.hidden !== hide) card.hidden = hide;
      return card;
    });
    const children = this.list.children;
    const inOrder = children.length === cards.length && cards.every((card, i) => children[i] === card);
    if (!inOrder) this.list.replaceChildren(...cards);
  }

  private projectOf(card: HTMLElement): RecentProjectSummary | undefined {
    return this.byPath.get(card.dataset.path ?? "");
  }

  private async openCard(card: HTMLElement): Promise<void> {
    const project = this.projectOf(card);
    if (project) await this.runAction("open", project);
  }

  private showProjectMenu(card: HTMLElement, x: number, y: number): void {
    const project = this.projectOf(card);
    if (!project) return;
    this.options.contextMenu.show(x, y, PROJECT_MENU, (id) => void this.runAction(id, project));
  }

  private async showSettings(): Promise<void> {
    const { backend, modals, toasts, settings } = this.options;
    await openSettingsDialog({ backend, modals, toasts, settings, pickFolder: this.options.pickFolder });
  }

  private async createProject(): Promise<void> {
    const name = await this.options.modals.form<string>({
      title: "New Project",
      submitLabel: "Create",
      body:
        `<form class="form-grid form-grid--single" data-new-project-form>` +
        `<label class="span-2"><span>Project name</span><input name="name" value="Untitled Project" autocomplete="off" required /></label>` +
        `</form>`,
      collect: (dialog) => {
        if (!reportFormValidity(dialog)) return null;
        return requireElement<HTMLInputElement>(dialog, "input[name=name]").value;
      },
      focusField: "input[name=name]",
    });
    if (name === null) return;
    let project: ProjectData;
    try {
      project = await this.options.backend.createProject(newProjectRequest(name, this.options.settings.defaultProjectLocation));
    } catch (error) {
      this.options.modals.error("Project creation failed", "Korvane could not create the project file.", errorText(error));
      return;
    }
    await this.options.openProject(project);
  }

  /** One project action; every failure of any of its steps ends in one error dialog. */
  async runAction(id: string, project: RecentProjectSummary): Promise<void> {
    try {
      await this.handleProjectAction(id, project);
    } catch (error) {
      this.options.modals.error("Project action failed", "The requested project action could not be completed.", errorText(error));
    }
  }

  private dropPath(path: string): void {
    this.projects = this.projects.filter((p) => p.path !== path);
  }

  private async handleProjectAction(id: string, project: RecentProjectSummary): Promise<void> {
    const { backend, modals, toasts } = this.options;
    switch (id) {
      case "open": {
        const opened = await backend.openProject(project.path);
        await this.options.openProject(opened);
        return;
      }
      case "rename": {
        const name = await modals.form<string>({
          title: "Rename Project",
          submitLabel: "Rename",
          body:
            `<form class="form-grid form-grid--single"><label class="field span-2"><span>Project name</span>` +
            `<input name="name" value="${escapeHtml(project.name)}" autocomplete="off" required /></label></form>`,
          collect: (dialog) => {
            if (!reportFormValidity(dialog)) return null;
            return requireElement<HTMLInputElement>(dialog, "input[name=name]").value.trim();
          },
          focusField: "input[name=name]",
        });
        if (!name) return;
        const renamed = await backend.renameProject(project.path, name);
        this.dropPath(project.path);
        this.projects.unshift(summaryFromProject(renamed));
        this.renderProjects();
        return;
      }
      case "duplicate": {
        const copy = await backend.duplicateProject(project.path);
        this.projects.unshift(summaryFromProject(copy));
        this.renderProjects();
        toasts.show("success", "Project duplicated", copy.metadata.name);
        return;
      }
      case "reveal":
        await backend.revealInExplorer(project.path);
        return;
      case "collect": {
        const folder = await (this.options.pickFolder ?? (() => pickFolder()))();
        if (!folder) return;
        const written = await backend.collectProjectFiles(project.path, folder);
        toasts.show("success", "Project files collected", written);
        return;
      }
      case "remove":
        await backend.removeRecentProject(project.path);
        this.dropPath(project.path);
        this.renderProjects();
        return;
      case "delete": {
        const confirmed = await modals.confirm({
          title: "Delete Project",
          message: `Delete ${project.name}?`,
          detail: "This removes the .korvane project file from disk. Original imported media files are not deleted.",
          confirmLabel: "Delete",
          danger: true,
        });
        if (!confirmed) return;
        await backend.deleteProject(project.path);
        this.dropPath(project.path);
        this.renderProjects();
        return;
      }
      default:
        return;
    }
  }
}
