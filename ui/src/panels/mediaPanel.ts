// The editor's left content panel: the media bin, the text, effect and transition libraries, and
// the pointer drag that puts their items on the timeline.
import "./mediaPanel.css";
import type { Backend } from "../bridge/backend";
import { assetUrl } from "../bridge/asset";
import { pickMediaFiles as pickMediaFilesFromHost } from "../bridge/pickers";
import { listen as listenToHost } from "../bridge/transport";
import type { ContextMenu } from "../kit/contextMenu";
import type { Modals } from "../kit/modals";
import type { Toasts } from "../kit/toasts";
import { errorText } from "../kit/modals";
import { escapeHtml, releaseFocusOnPress } from "../kit/dom";
import { hydrateIcons, iconHtml } from "../kit/icons";
import type { MediaItem } from "../model/types";
import { formatDuration } from "../model/timeFormat";
import type { EditorStore } from "../store/editorStore";
import { shallowArrayEqual } from "../store/observable";
import { Disposer } from "../util/dispose";
import {
  binWindow,
  cardKey,
  cardPicture,
  clipsRemovedText,
  fallbackSeekSeconds,
  filterMedia,
  itemCountText,
  itemsAddedText,
  needsThumbnail,
  thumbnailTimeUs,
} from "./mediaBinRules";
import {
  EFFECT_CARDS,
  LIBRARY_HEADINGS,
  TEXT_PRESET_CARDS,
  TRANSITION_CARDS,
  type LibraryEntry,
  type PanelMode,
} from "./libraryCatalogues";
import { DRAG_THRESHOLD_PX, dragDistance, nearestBoundaryUs, timeAtLaneX } from "./dragGeometry";
import { openCaptionDialog, type ListenEvent } from "./captionsDialog";

/** Runs the import with the page's saves held back, so the stored file it reads and writes is not raced. */
export interface ImportSaveGate {
  exclusive<T>(task: () => Promise<T>): Promise<T>;
}

export interface MediaPanelOptions {
  backend: Backend;
  store: EditorStore;
  toasts: Toasts;
  modals: Modals;
  contextMenu: ContextMenu;
  saveQueue?: ImportSaveGate;
  /** The host's media dialog and event subscription; replaceable for tests. */
  pickMediaFiles?: () => Promise<string[]>;
  listenEvent?: ListenEvent;
}

export interface LibraryDrag {
  kind: "media" | "effect" | "transition";
  id: string;
  name: string;
  startX: number;
  startY: number;
  pointerId: number;
  dragging: boolean;
}

export interface TrackDropTarget {
  lane: HTMLElement;
  trackId: string;
}

export interface TransitionDropTarget extends TrackDropTarget {
  boundaryUs: number;
  row: HTMLElement;
}

interface Card {
  element: HTMLElement;
  key: string;
}

interface BinView {
  columns: number;
  rowGap: number;
  scrollTop: number;
  height: number;
}

/** How far beyond the visible part of the bin cards are kept in the grid, in px. */
const BIN_OVERSCAN_PX = 240;
/** A card's row pitch until a card has been measured, in px. */
const FALLBACK_CARD_PITCH_PX = 135;

/** A row across the bin standing for the cards scrolled far out of view. */
function binSpacer(): HTMLElement {
  const spacer = document.createElement("div");
  spacer.className = "media-grid__spacer";
  spacer.setAttribute("aria-hidden", "true");
  return spacer;
}

/** The timeline row under a viewport point: the element with `data-track-id` around the topmost hit. */
export function trackRowAtPoint(x: number, y: number): HTMLElement | null {
  for (const hit of document.elementsFromPoint(x, y)) {
    const row = hit.closest<HTMLElement>("[data-track-id]");
    if (row) return row;
  }
  return null;
}

function libraryCardHtml(entry: LibraryEntry, attribute: string): string {
  return (
    `<button type="button" class="library-card" draggable="false" ${attribute}="${escapeHtml(entry.id)}">` +
    `${iconHtml(entry.icon, "", 20)}<span>${escapeHtml(entry.label)}</span></button>`
  );
}

export class MediaPanel {
  readonly element: HTMLElement;
  mode: PanelMode = "media";
  search = "";
  readonly pendingThumbnails = new Set<string>();
  pointerDrag: LibraryDrag | null = null;
  dragGhost: HTMLElement | null = null;
  transitionDropIndicator: HTMLElement | null = null;
  /** Thumbnail requests started in the current render pass; a pass asks at most once per item. */
  readonly askedThisPass = new Set<string>();

  private readonly grid: HTMLElement;
  private readonly title: HTMLElement;
  private readonly count: HTMLElement;
  private readonly searchField: HTMLInputElement;
  private readonly importButton: HTMLElement;
  private readonly cards = new Map<string, Card>();
  private readonly visibleCards = new Set<string>();
  /** The items the search shows, in list order; the grid holds the run of their cards near the view. */
  private shownItems: MediaItem[] = [];
  private cardPitch = 0;
  private readonly spacers = { above: binSpacer(), below: binSpacer() };
  private readonly libraryCards = new Map<PanelMode, HTMLElement[]>();
  private readonly observer: IntersectionObserver | null;
  private readonly disposer = new Disposer();
  private dragDisposer: Disposer | null = null;
  private readonly pickMediaFiles: () => Promise<string[]>;
  private readonly listenEvent: ListenEvent;

  constructor(readonly options: MediaPanelOptions) {
    this.pickMediaFiles = options.pickMediaFiles ?? (() => pickMediaFilesFromHost());
    this.listenEvent = options.listenEvent ?? listenToHost;
    this.element = document.createElement("aside");
    this.element.className = "content-panel";
    this.element.innerHTML =
      `<header class="panel-header"><div><h2 data-panel-title>All Media</h2><span data-count>0 items</span></div>` +
      `<button type="button" class="primary-button" data-import>${iconHtml("plus", "", 16)}Import</button></header>` +
      `<label class="search-field search-field--panel">${iconHtml("search", "Search", 16)}` +
      `<input type="search" placeholder="Search media" data-search></label>` +
      `<div class="media-grid" data-media-grid></div>`;
    hydrateIcons(this.element);
    this.grid = this.element.querySelector("[data-media-grid]") as HTMLElement;
    this.title = this.element.querySelector("[data-panel-title]") as HTMLElement;
    this.count = this.element.querySelector("[data-count]") as HTMLElement;
    this.searchField = this.element.querySelector("[data-search]") as HTMLInputElement;
    this.importButton = this.element.querySelector("[data-import]") as HTMLElement;
    // Cards ask for thumbnails (and load their fallback video) when they scroll into view.
    this.observer =
      typeof IntersectionObserver === "function"
        ? new IntersectionObserver((entries) => this.cardsSeen(entries), { root: this.grid, rootMargin: "120px 0px" })
        : null;
    this.disposer.add(() => this.observer?.disconnect());
    // Scrolling or resizing the bin brings other cards into its run.
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => this.placeCards(this.readBinView(), true)) : null;
    resize?.observe(this.grid);
    this.disposer.add(() => resize?.disconnect());
    this.bind();
    // The bin depends on the media list, the selected item and where the project lives; a change
    // that only moves the playhead or edits clips leaves it alone.
    this.disposer.add(
      options.store.select(
        (s) => [s.project.media, s.selectedMediaId, s.project.metadata.id, s.project.path] as const,
        () => this.render(),
        shallowArrayEqual,
      ),
    );
  }

  destroy(): void {
    this.clearDragUi();
    this.pointerDrag = null;
    this.dragDisposer?.dispose();
    this.disposer.dispose();
    for (const card of this.cards.values()) releaseVideos(card.element);
    this.cards.clear();
    this.element.remove();
  }

  setMode(mode: PanelMode | string): void {
    if (mode === this.mode || !["media", "text", "effects", "transitions"].includes(mode)) return;
    this.mode = mode as PanelMode;
    this.render();
  }

  render(): void {
    const media = this.mode === "media";
    this.searchField.closest("label")?.toggleAttribute("hidden", !media);
    this.importButton.hidden = !media;
    if (this.mode === "text") this.renderTextPanel();
    else if (this.mode === "effects") this.renderEffectsPanel();
    else if (this.mode === "transitions") this.renderTransitionsPanel();
    else this.renderMediaPanel();
  }

  // ---- the bin -------------------------------------------------------------------------------

  renderMediaPanel(): void {
    // Read before anything is written, so the reading finds the layout of the last frame.
    if (this.grid.className !== "media-grid") this.grid.className = "media-grid"; // from a library mode
    const view = this.readBinView();
    const { project } = this.options.store.getState();
    const shown = filterMedia(project.media, this.search);
    this.title.textContent = "All Media";
    this.count.textContent = itemCountText(shown.length);
    this.askedThisPass.clear();

    const items = new Map(project.media.map((m) => [m.id, m]));
    for (const [id, card] of this.cards) {
      const item = items.get(id);
      if (!item || card.key !== cardKey(item)) {
        releaseVideos(card.element);
        this.observer?.unobserve(card.element);
        this.cards.delete(id);
        if (!item) this.visibleCards.delete(id);
      }
    }
    this.shownItems = shown;
    this.placeCards(view);

    const shownIds = new Set(shown.map((m) => m.id));
    if (this.observer) {
      for (const id of this.visibleCards) if (shownIds.has(id)) this.ensureVideoThumbnail(id);
    } else {
      for (const item of shown) this.ensureVideoThumbnail(item.id);
    }
  }

  /** What the placing of the cards reads of the bin's layout. */
  private readBinView(): BinView {
    const grid = this.grid;
    const style = getComputedStyle(grid);
    const tracks = style.gridTemplateColumns;
    return {
      columns: tracks && tracks !== "none" ? tracks.split(" ").length : 1,
      rowGap: Number.parseFloat(style.rowGap) || 0,
      scrollTop: grid.scrollTop,
      height: grid.clientHeight,
    };
  }

  /**
   * Puts in the grid the cards of the shown items near the visible part of the bin, in list order,
   * with a spacer row for the rows above and one for those below, so the bin scrolls as if every
   * card were there. A card is built when it first comes near and kept while its item is unchanged,
   * so neither a keystroke in the search nor scrolling rebuilds one; laying out only the cards near
   * the view keeps a search over a thousand items as quick as one over a few. `remeasure` takes the
   * cards' row pitch anew (their width, and so their height, follows the panel's).
   */
  private placeCards(view: BinView, remeasure = false): void {
    if (this.mode !== "media") return;
    const grid = this.grid;
    const shown = this.shownItems;
    const selectedMediaId = this.options.store.getState().selectedMediaId;
    const { rowGap } = view;
    const range = binWindow(shown.length, view.columns, this.cardPitch || FALLBACK_CARD_PITCH_PX, view.scrollTop, view.height, BIN_OVERSCAN_PX);
    const elements: HTMLElement[] = [];
    for (let i = range.start; i < range.end; i++) {
      const item = shown[i] as MediaItem;
      let card = this.cards.get(item.id);
      if (!card) {
        card = { element: this.buildCard(item), key: cardKey(item) };
        this.cards.set(item.id, card);
        this.observer?.observe(card.element);
      }
      card.element.classList.toggle("is-selected", item.id === selectedMediaId);
      elements.push(card.element);
    }
    // Each spacer is a row across the grid; with its gap it takes the room of the rows it stands for.
    if (range.above > 0) {
      this.spacers.above.style.height = `${range.above - rowGap}px`;
      elements.unshift(this.spacers.above);
    }
    if (range.below > 0) {
      this.spacers.below.style.height = `${range.below - rowGap}px`;
      elements.push(this.spacers.below);
    }
    // Cards that stay are left where they are (a focused card keeps the focus); the others come and go.
    const keep = new Set(elements);
    for (const child of [...grid.children]) if (!keep.has(child as HTMLElement)) child.remove();
    let next = grid.firstElementChild;
    for (const element of elements) {
      if (element === next) next = next.nextElementSibling;
      else grid.insertBefore(element, next);
    }
    // A card laid out gives the real pitch (once, and when the panel's size changes).
    if (this.cardPitch > 0 && !remeasure) return;
    const first = elements.find((e) => e.classList.contains("media-card"));
    const measured = first && first.offsetHeight > 0 ? first.offsetHeight + rowGap : 0;
    if (measured > 0 && Math.abs(measured - this.cardPitch) > 0.5) {
      this.cardPitch = measured;
      this.placeCards(this.readBinView());
    }
  }

  private buildCard(item: MediaItem): HTMLElement {
    const card = document.createElement("button");
    card.type = "button";
    card.className = "media-card";
    card.dataset.id = item.id;
    card.draggable = false;
    const picture = cardPicture(item);
    let thumb = "";
    if (picture.kind === "image") {
      thumb = `<img alt="" src="${escapeHtml(assetUrl(picture.path) ?? "")}" draggable="false">`;
    } else if (picture.kind === "video") {
      // The video element itself is made once the card is on screen: a thousand idle media
      // elements make every layout of the grid slow.
      thumb = `<span class="media-card__video-slot"></span>`;
    } else {
      thumb = `<span class="media-card__icon">${iconHtml(picture.icon, String(item.kind), 22)}</span>`;
    }
    if (item.missing) thumb += `<span class="warning-chip">${iconHtml("triangle-alert", "", 14)}Missing</span>`;
    card.innerHTML =
      `<span class="media-card__thumb">${thumb}</span><span class="media-card__name"></span>` +
      `<span class="media-card__meta">${escapeHtml(String(item.kind))} \u00b7 ${escapeHtml(formatDuration(item.durationUs))}</span>`;
    (card.querySelector(".media-card__name") as HTMLElement).textContent = String(item.name ?? "");
    const slot = card.querySelector<HTMLElement>(".media-card__video-slot");
    if (slot) {
      slot.dataset.src = assetUrl(item.sourcePath) ?? "";
      if (!this.observer) this.seekPreviewVideo(showFallbackVideo(slot));
    }
    hydrateIcons(card);
    return card;
  }

  private cardsSeen(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      const id = (entry.target as HTMLElement).dataset.id;
      if (!id) continue;
      if (!entry.isIntersecting) {
        this.visibleCards.delete(id);
        continue;
      }
      this.visibleCards.add(id);
      const slot = entry.target.querySelector<HTMLElement>(".media-card__video-slot");
      if (slot) this.seekPreviewVideo(showFallbackVideo(slot));
      if (this.mode === "media") this.ensureVideoThumbnail(id);
    }
  }

  /** Loads a card's fallback video once and shows a frame near its start. */
  seekPreviewVideo(video: HTMLVideoElement | null): void {
    if (!video || video.getAttribute("src") || !video.dataset.src) return;
    video.addEventListener(
      "loadedmetadata",
      () => {
        try {
          video.currentTime = fallbackSeekSeconds(video.duration);
        } catch {
          // A frame that cannot be sought stays at the start.
        }
      },
      { once: true },
    );
    video.src = video.dataset.src;
  }

  /** Asks the host once for a video item's thumbnail; a failure is silent and may be asked again later. */
  ensureVideoThumbnail(mediaId: string): void {
    const { store, backend } = this.options;
    const project = store.getState().project;
    const item = project.media.find((m) => m.id === mediaId);
    if (!item || !needsThumbnail(item)) return;
    if (this.pendingThumbnails.has(mediaId) || this.askedThisPass.has(mediaId)) return;
    this.pendingThumbnails.add(mediaId);
    this.askedThisPass.add(mediaId);
    backend
      .renderPreviewFrame(project.metadata.id, mediaId, item.sourcePath, thumbnailTimeUs(item.durationUs))
      .then(
        (path) => {
          if (typeof path === "string" && path !== "") store.updateMediaCache(mediaId, { thumbnailPath: path });
        },
        () => undefined,
      )
      .finally(() => this.pendingThumbnails.delete(mediaId));
  }

  async importMedia(): Promise<void> {
    let paths: string[] = [];
    try {
      paths = await this.pickMediaFiles();
    } catch {
      paths = [];
    }
    if (paths.length > 0) await this.importPaths(paths);
  }

  async importPaths(paths: string[]): Promise<void> {
    const { modals, toasts, store, backend, saveQueue } = this.options;
    const close = modals.progress("Importing media", "Reading local metadata and generating cache assets where possible.");
    try {
      const projectPath = store.getState().project.path;
      const run = (): Promise<Awaited<ReturnType<Backend["importMedia"]>>> => backend.importMedia(projectPath, paths);
      const result = saveQueue ? await saveQueue.exclusive(run) : await run();
      store.mergeImportedProject(result);
      toasts.show("success", "Media imported", itemsAddedText(paths.length));
    } catch (error) {
      modals.error("Import failed", "Korvane could not import one or more selected files.", errorText(error));
    } finally {
      close();
    }
  }

  // ---- card menu and deletion -----------------------------------------------------------------

  showMediaContextMenu(e: MouseEvent): void {
    if (this.mode !== "media") return;
    const card = (e.target as Element).closest<HTMLElement>("[data-id]");
    const id = card?.dataset.id;
    if (!card || !id) return;
    e.preventDefault();
    const { store, contextMenu } = this.options;
    store.selectMedia(id);
    contextMenu.show(
      e.clientX,
      e.clientY,
      [
        { id: "add", label: "Add to timeline", icon: "plus-square" },
        { id: "relink", label: "Relink media", icon: "link" },
        { id: "delete", label: "Delete from project", icon: "trash-2", danger: true },
      ],
      (pick) => {
        if (pick === "add") store.addMediaToTimeline(id);
        else if (pick === "relink") void this.relinkMedia(id);
        else if (pick === "delete") void this.deleteMedia(id);
      },
    );
  }

  /**
   * Points an item at another file (a moved or renamed source). The host changes the stored
   * project, so it runs with the page's saves held back, like an import; the page then takes the
   * stored media list.
   */
  async relinkMedia(mediaId: string): Promise<void> {
    const { modals, toasts, store, backend, saveQueue } = this.options;
    let path: string | undefined;
    try {
      path = (await this.pickMediaFiles())[0];
    } catch {
      path = undefined;
    }
    if (!path) return;
    const newPath = path;
    try {
      const projectPath = store.getState().project.path;
      const run = (): Promise<Awaited<ReturnType<Backend["relinkMedia"]>>> => backend.relinkMedia(projectPath, mediaId, newPath);
      const result = saveQueue ? await saveQueue.exclusive(run) : await run();
      store.mergeImportedProject(result);
      const item = store.getState().project.media.find((m) => m.id === mediaId);
      if (item?.missing) toasts.show("error", "Media still missing", newPath);
      else toasts.show("success", "Media relinked", item?.name ?? newPath);
    } catch (error) {
      modals.error("Relink failed", "Korvane could not point the media item at the selected file.", errorText(error));
    }
  }

  async deleteMedia(mediaId: string): Promise<void> {
    const { store, modals, toasts } = this.options;
    const project = store.getState().project;
    const item = project.media.find((m) => m.id === mediaId);
    if (!item) return;
    const n = project.clips.filter((c) => c.mediaId === mediaId).length;
    if (n > 0) {
      const confirmed = await modals.confirm({
        title: "Delete Media",
        message: `Delete ${item.name}?`,
        detail: clipsRemovedText(n),
        confirmLabel: "Delete",
        danger: true,
      });
      if (!confirmed) return;
    }
    store.deleteMedia(mediaId);
    toasts.show("success", "Media deleted", item.name);
  }

  // ---- library modes --------------------------------------------------------------------------

  private renderLibrary(mode: Exclude<PanelMode, "media">, build: () => string): void {
    const heading = LIBRARY_HEADINGS[mode];
    this.title.textContent = heading.title;
    this.count.textContent = heading.count;
    this.grid.className = heading.gridClass;
    let cards = this.libraryCards.get(mode);
    if (!cards) {
      const holder = document.createElement("div");
      holder.innerHTML = build();
      hydrateIcons(holder);
      cards = [...holder.children] as HTMLElement[];
      this.libraryCards.set(mode, cards);
    }
    this.grid.replaceChildren(...cards);
  }

  renderTextPanel(): void {
    this.renderLibrary(
      "text",
      () =>
        `<div class="caption-tool-panel"><button type="button" class="primary-button caption-generate-button" data-generate-captions>` +
        `${iconHtml("captions", "", 16)}Generate captions</button></div>` +
        TEXT_PRESET_CARDS.map(
          (p) =>
            `<button type="button" class="library-card" data-text-preset="${escapeHtml(p.id)}">` +
            `${iconHtml(p.icon, "", 20)}<span>${escapeHtml(p.label)}</span></button>`,
        ).join(""),
    );
  }

  renderEffectsPanel(): void {
    this.renderLibrary("effects", () => EFFECT_CARDS.map((e) => libraryCardHtml(e, "data-effect")).join(""));
  }

  renderTransitionsPanel(): void {
    this.renderLibrary("transitions", () => TRANSITION_CARDS.map((t) => libraryCardHtml(t, "data-transition")).join(""));
  }

  openCaptionDialog(): Promise<void> {
    const { backend, store, modals, toasts } = this.options;
    return openCaptionDialog({ backend, store, modals, toasts, listenEvent: this.listenEvent });
  }

  // ---- events ---------------------------------------------------------------------------------

  private bind(): void {
    const d = this.disposer;
    const { store } = this.options;
    d.listen(this.importButton, "click", () => void this.importMedia());
    d.listen(this.searchField, "input", () => {
      this.search = this.searchField.value;
      this.render();
    });
    d.listen(this.element, "dragover", (e) => {
      e.preventDefault();
      this.element.classList.add("is-dragging");
    });
    d.listen(this.element, "dragleave", () => this.element.classList.remove("is-dragging"));
    d.listen(this.element, "drop", (e) => {
      e.preventDefault();
      this.element.classList.remove("is-dragging");
      const paths = droppedPaths(e.dataTransfer);
      // Nothing lands behind a dialog.
      if (paths.length > 0 && !this.options.modals.isOpen()) void this.importPaths(paths);
    });
    // A thumbnail that cannot be read (deleted cache, missing source picture) shows an icon, not
    // the engine's broken-picture sign. Load errors do not bubble, hence the capture phase.
    d.listen(
      this.grid,
      "error",
      (e) => {
        const img = e.target as Element | null;
        if (!(img instanceof HTMLImageElement) || !img.closest(".media-card__thumb")) return;
        const icon = document.createElement("span");
        icon.className = "media-card__icon";
        icon.innerHTML = iconHtml("image-off", "No picture", 22);
        img.replaceWith(icon);
        hydrateIcons(icon);
      },
      true,
    );
    d.listen(this.grid, "scroll", () => this.placeCards(this.readBinView()), { passive: true });
    d.listen(this.grid, "pointerdown", (e) => this.startPointerDrag(e));
    d.listen(this.grid, "contextmenu", (e) => this.showMediaContextMenu(e));
    d.listen(this.grid, "dragstart", (e) => e.preventDefault());
    d.listen(this.grid, "click", (e) => {
      const target = e.target as Element;
      if (this.mode === "media") {
        const id = target.closest<HTMLElement>(".media-card")?.dataset.id;
        if (id) store.selectMedia(id);
      } else if (this.mode === "text") {
        if (target.closest("[data-generate-captions]")) void this.openCaptionDialog();
        const preset = target.closest<HTMLElement>("[data-text-preset]")?.dataset.textPreset;
        if (preset) store.addTextClip(preset);
      }
    });
    d.listen(this.grid, "dblclick", (e) => {
      if (this.mode === "media" && (e.target as Element).closest(".media-card")) store.addSelectedMediaToTimeline();
    });
  }

  // ---- the library drag -----------------------------------------------------------------------

  startPointerDrag(e: PointerEvent): void {
    if (e.button !== 0 || this.pointerDrag) return;
    const target = e.target as Element;
    let drag: Omit<LibraryDrag, "startX" | "startY" | "pointerId" | "dragging"> | null = null;
    if (this.mode === "media") {
      const card = target.closest<HTMLElement>("[data-id]");
      const id = card?.dataset.id;
      if (!card || !id) return;
      e.preventDefault();
      releaseFocusOnPress();
      this.options.store.selectMedia(id);
      const name = card.querySelector(".media-card__name")?.textContent?.trim() || "Media clip";
      drag = { kind: "media", id, name };
    } else if (this.mode === "effects" || this.mode === "transitions") {
      const attribute = this.mode === "effects" ? "effect" : "transition";
      const card = target.closest<HTMLElement>(`[data-${attribute}]`);
      const id = card?.dataset[attribute];
      if (!card || !id) return;
      e.preventDefault();
      releaseFocusOnPress();
      const label = card.querySelector("span:not(.sr-only)")?.textContent?.trim();
      drag = { kind: attribute, id, name: label || (attribute === "effect" ? "Effect" : "Transition") };
    }
    if (!drag) return;
    this.pointerDrag = { ...drag, startX: e.clientX, startY: e.clientY, pointerId: e.pointerId, dragging: false };
    // Window listeners live only while a press is held.
    const moves = new Disposer();
    moves.listen(window, "pointermove", (m) => this.movePointerDrag(m));
    moves.listen(window, "pointerup", (u) => this.finishPointerDrag(u));
    moves.listen(window, "pointercancel", (c) => this.finishPointerDrag(c));
    this.dragDisposer = moves;
  }

  /** Drops a card drag in progress: it lands nowhere (a dialog took over). */
  cancelGesture(): void {
    if (!this.pointerDrag) return;
    this.pointerDrag = null;
    this.dragDisposer?.dispose();
    this.dragDisposer = null;
    this.clearDragUi();
  }

  movePointerDrag(e: PointerEvent): void {
    const drag = this.pointerDrag;
    if (!drag || e.pointerId !== drag.pointerId) return;
    if (!drag.dragging && dragDistance(drag.startX, drag.startY, e.clientX, e.clientY) < DRAG_THRESHOLD_PX) return;
    e.preventDefault();
    if (!drag.dragging) {
      drag.dragging = true;
      const ghost = document.createElement("div");
      ghost.className = "media-drag-ghost";
      ghost.textContent = drag.name;
      document.body.appendChild(ghost);
      this.dragGhost = ghost;
    }
    this.positionDragGhost(e.clientX, e.clientY);
    this.highlightPointerDropAt(e.clientX, e.clientY);
  }

  finishPointerDrag(e: PointerEvent): void {
    const drag = this.pointerDrag;
    if (!drag || e.pointerId !== drag.pointerId) return;
    this.pointerDrag = null;
    this.dragDisposer?.dispose();
    this.dragDisposer = null;
    this.clearDragUi();
    if (!drag.dragging) return;
    e.preventDefault();
    this.finishLibraryDrop(drag, e.clientX, e.clientY);
  }

  positionDragGhost(x: number, y: number): void {
    if (!this.dragGhost) return;
    this.dragGhost.style.left = `${x + 12}px`;
    this.dragGhost.style.top = `${y + 12}px`;
  }

  highlightPointerDropAt(x: number, y: number): void {
    const drag = this.pointerDrag;
    this.clearDropHighlights();
    if (!drag) return;
    if (drag.kind === "transition") {
      const target = this.transitionTargetAt(x, y);
      document.body.classList.toggle("is-library-drop-invalid", !target);
      if (target) {
        target.lane.classList.add("is-transition-target");
        this.showTransitionDropIndicator(target);
      }
      return;
    }
    const target = this.trackDropTarget(x, y);
    document.body.classList.toggle("is-library-drop-invalid", !target);
    target?.lane.classList.add(drag.kind === "effect" ? "is-effect-target" : "is-drop-target");
  }

  clearDragUi(): void {
    this.dragGhost?.remove();
    this.dragGhost = null;
    document.body.classList.remove("is-library-drop-invalid");
    this.clearDropHighlights();
  }

  clearDropHighlights(): void {
    for (const lane of document.querySelectorAll(".is-drop-target, .is-effect-target, .is-transition-target")) {
      lane.classList.remove("is-drop-target", "is-effect-target", "is-transition-target");
    }
    this.transitionDropIndicator?.remove();
    this.transitionDropIndicator = null;
  }

  trackDropTarget(x: number, y: number): TrackDropTarget | null {
    const row = trackRowAtPoint(x, y);
    const lane = row?.querySelector<HTMLElement>("[data-track-lane]");
    const trackId = row?.dataset.trackId;
    return row && lane && trackId ? { lane, trackId } : null;
  }

  private timeAt(lane: HTMLElement, x: number): number {
    const { project, timelineZoom } = this.options.store.getState();
    return timeAtLaneX(x, lane.getBoundingClientRect().left, project.metadata.durationUs, timelineZoom);
  }

  transitionTargetAt(x: number, y: number): TransitionDropTarget | null {
    const target = this.trackDropTarget(x, y);
    if (!target) return null;
    const { project, timelineZoom } = this.options.store.getState();
    const track = project.tracks.find((t) => t.id === target.trackId);
    if (!track || track.kind !== "video") return null;
    const boundaryUs = nearestBoundaryUs(project.clips, track.id, this.timeAt(target.lane, x), timelineZoom);
    const row = target.lane.closest<HTMLElement>("[data-track-id]");
    if (boundaryUs === null || !row) return null;
    return { ...target, boundaryUs, row };
  }

  showTransitionDropIndicator(target: TransitionDropTarget): void {
    const container = document.querySelector<HTMLElement>(".timeline-tracks");
    if (!container) return;
    const zoom = this.options.store.getState().timelineZoom;
    const box = container.getBoundingClientRect();
    const lane = target.lane.getBoundingClientRect();
    const row = target.row.getBoundingClientRect();
    const marker = document.createElement("div");
    marker.className = "transition-drop-indicator";
    // Placed from the lane's own edge, so the timeline's scrolling and header are accounted for.
    marker.style.left = `${lane.left - box.left + container.scrollLeft + target.boundaryUs * zoom}px`;
    marker.style.top = `${row.top - box.top + container.scrollTop}px`;
    marker.style.height = `${row.height}px`;
    container.appendChild(marker);
    this.transitionDropIndicator = marker;
  }

  finishLibraryDrop(drag: LibraryDrag, x: number, y: number): void {
    const { store } = this.options;
    if (drag.kind === "transition") {
      const target = this.transitionTargetAt(x, y);
      if (target) store.addTransitionToTimeline(drag.id, target.trackId, target.boundaryUs);
      return;
    }
    const target = this.trackDropTarget(x, y);
    if (!target) return;
    const t = this.timeAt(target.lane, x);
    if (drag.kind === "media") store.addMediaToTimeline(drag.id, target.trackId, t);
    else store.addEffectToTimeline(drag.id, target.trackId, t);
  }
}

/** Local paths of dropped files; a web file entry carries none, so a plain browser drop gives nothing. */
function droppedPaths(data: DataTransfer | null): string[] {
  const paths: string[] = [];
  for (const file of data?.files ?? []) {
    const path = (file as File & { path?: unknown }).path;
    if (typeof path === "string" && path !== "") paths.push(path);
  }
  return paths;
}

/** Puts the fallback video in place of its slot; its source is set by `seekPreviewVideo`. */
function showFallbackVideo(slot: HTMLElement): HTMLVideoElement {
  const video = document.createElement("video");
  video.className = "media-card__video";
  video.muted = true;
  video.playsInline = true;
  video.preload = "metadata";
  video.dataset.src = slot.dataset.src ?? "";
  slot.replaceWith(video);
  return video;
}

/** Stops a card's fallback video from loading or holding its file. */
function releaseVideos(card: HTMLElement): void {
  for (const video of card.querySelectorAll("video")) {
    video.removeAttribute("src");
    video.load();
  }
}
