// The timeline band of the editor: toolbar, ruler and one row per track. It draws the store's
// state through narrow slices (a playhead step touches only the playhead, its time and the ruler
// offset) and changes the project only through store methods.
import "./timeline.css";
import type { Backend } from "../bridge/backend";
import type { EditorState, EditorStore } from "../store/editorStore";
import type { ContextMenu, MenuItem } from "../kit/contextMenu";
import type { Modals } from "../kit/modals";
import type { Toasts } from "../kit/toasts";
import { shallowArrayEqual } from "../store/observable";
import { htmlToElement, isTypingTarget } from "../kit/dom";
import { hydrateIcons, iconHtml } from "../kit/icons";
import { findClip, findTrack } from "../model/tracks";
import { formatTimecode } from "../model/timeFormat";
import { Disposer } from "../util/dispose";
import {
  BUTTON_ZOOM_FACTOR,
  TRACK_HEADER_WIDTH_PX,
  frameDurationUs,
  rulerLengthUs,
  rulerTickLabel,
  rulerTickTimes,
  timeToX,
  timelineContentWidth,
  trackRenderHeight,
} from "./geometry";
import { TrackRows } from "./trackRows";
import { drawMargin, drawSpanAround, spanCovers, visibleLaneSpan, type LaneSpan } from "./drawSpan";
import { TimelineGestures, trackRowAtPoint, type TimelineDrag } from "./gestures";
import { TimelineDrops, type TrackDropTarget, type TransitionDropTarget } from "./drops";
import { extractClipAudio, freezeSelectedFrame, reverseSelectedClip, type ClipJobServices } from "./clipJobs";
import { SEGMENT_MENU_ITEMS, clipMenuItems, trackMenuItems } from "./menus";
import { editCustomBezier } from "./easingEditor";
import { markerColor, px } from "./styleValues";
import type { Track } from "../model/types";

export interface TimelineOptions {
  store: EditorStore;
  contextMenu: ContextMenu;
  backend: Backend;
  modals: Modals;
  toasts: Toasts;
}

function toolButton(attr: string, label: string, tooltip: string, icon: string, iconLabel: string, extraClass = ""): string {
  return (
    `<button type="button" class="icon-button${extraClass}" ${attr} aria-label="${label}" data-tooltip="${tooltip}">` +
    `${iconHtml(icon, iconLabel, 16)}</button>`
  );
}

const TEMPLATE =
  `<section class="timeline">` +
  `<header class="timeline-toolbar">` +
  toolButton("data-add-video-track", "Add video layer", "Add video layer", "film", "Add video layer") +
  toolButton("data-add-audio-track", "Add audio layer", "Add audio layer", "volume-2", "Add audio layer") +
  toolButton("data-add-text-track", "Add text layer", "Add text layer", "captions", "Add text layer") +
  toolButton("data-split", "Split at playhead", "Split at playhead", "scissors", "Split") +
  toolButton("data-delete", "Delete selection", "Delete selection", "trash-2", "Delete") +
  toolButton("data-ripple-delete", "Ripple delete", "Ripple delete", "delete", "Ripple delete") +
  toolButton("data-freeze-frame", "Freeze frame", "Freeze frame", "snowflake", "Freeze frame") +
  toolButton("data-reverse-clip", "Reverse selected clip", "Reverse clip", "rotate-ccw", "Reverse clip") +
  `<span class="toolbar-divider"></span>` +
  toolButton("data-snapping", "Toggle snapping", "Snapping", "magnet", "Snapping", " is-active") +
  toolButton("data-zoom-out", "Zoom out", "Zoom out", "zoom-out", "Zoom out") +
  `<input type="range" class="zoom-slider" data-zoom aria-label="Timeline zoom" min="0.000015" max="0.0004" step="0.000005">` +
  toolButton("data-zoom-in", "Zoom in", "Zoom in", "zoom-in", "Zoom in") +
  `<time data-timeline-time>00:00:00:00</time>` +
  `</header>` +
  `<div class="timeline-ruler-viewport" data-ruler-viewport><div class="timeline-ruler" data-ruler></div></div>` +
  `<div class="timeline-scroll" data-timeline-scroll><div class="timeline-tracks" data-tracks></div></div>` +
  `</section>`;

type State = Readonly<EditorState>;

/** What the rows are drawn from; any change here updates the rows that it touches. */
interface RowsSlice {
  tracks: State["project"]["tracks"];
  clips: State["project"]["clips"];
  media: State["project"]["media"];
  durationUs: number;
  selectedClipIds: readonly string[];
  expandedKeyframeClipIds: readonly string[];
  selectedKeyframe: State["selectedKeyframe"];
  zoom: number;
}

function rowsSlice(s: State): RowsSlice {
  return {
    tracks: s.project.tracks,
    clips: s.project.clips,
    media: s.project.media,
    durationUs: s.project.metadata.durationUs,
    selectedClipIds: s.selectedClipIds,
    expandedKeyframeClipIds: s.expandedKeyframeClipIds,
    selectedKeyframe: s.selectedKeyframe,
    zoom: s.timelineZoom,
  };
}

function sameRows(a: RowsSlice, b: RowsSlice): boolean {
  return (
    a.tracks === b.tracks &&
    a.clips === b.clips &&
    a.media === b.media &&
    a.durationUs === b.durationUs &&
    a.zoom === b.zoom &&
    a.selectedKeyframe === b.selectedKeyframe &&
    shallowArrayEqual(a.selectedClipIds, b.selectedClipIds) &&
    shallowArrayEqual(a.expandedKeyframeClipIds, b.expandedKeyframeClipIds)
  );
}

interface RulerSlice {
  markers: State["project"]["markers"];
  durationUs: number;
  zoom: number;
  num: number;
  den: number;
}

function rulerSlice(s: State): RulerSlice {
  const m = s.project.metadata;
  return { markers: s.project.markers, durationUs: m.durationUs, zoom: s.timelineZoom, num: m.frameRateNum, den: m.frameRateDen };
}

function sameRuler(a: RulerSlice, b: RulerSlice): boolean {
  return a.markers === b.markers && a.durationUs === b.durationUs && a.zoom === b.zoom && a.num === b.num && a.den === b.den;
}

export class Timeline {
  readonly element: HTMLElement;
  readonly scrollElement: HTMLElement;
  readonly rulerViewportElement: HTMLElement;
  readonly tracksElement: HTMLElement;
  readonly rulerElement: HTMLElement;
  snapIndicator: HTMLElement | null = null;

  private readonly disposer = new Disposer();
  private readonly playheadElement: HTMLElement;
  private readonly timeElement: HTMLElement;
  private readonly snapButton: HTMLElement;
  private readonly zoomSlider: HTMLInputElement;
  private readonly rows: TrackRows;
  private readonly gestures: TimelineGestures;
  private readonly drops: TimelineDrops;
  private readonly jobs: ClipJobServices;
  private rulerShift = Number.NaN;
  /** The lane span the rows last drew boxes for. */
  private drawnSpan: LaneSpan | null = null;
  /** The lane span the ruler last drew ticks for. */
  private drawnRulerSpan: LaneSpan | null = null;
  // The scroll area's position and width as its own events last told them: a render reads no
  // layout, so changing the rows never lays them out before the frame does.
  private scrollX = 0;
  private viewWidth = 0;

  constructor(readonly options: TimelineOptions) {
    this.element = htmlToElement(TEMPLATE);
    this.scrollElement = this.element.querySelector("[data-timeline-scroll]") as HTMLElement;
    this.rulerViewportElement = this.element.querySelector("[data-ruler-viewport]") as HTMLElement;
    this.tracksElement = this.element.querySelector("[data-tracks]") as HTMLElement;
    this.rulerElement = this.element.querySelector("[data-ruler]") as HTMLElement;
    this.timeElement = this.element.querySelector("[data-timeline-time]") as HTMLElement;
    this.snapButton = this.element.querySelector("[data-snapping]") as HTMLElement;
    this.zoomSlider = this.element.querySelector("[data-zoom]") as HTMLInputElement;
    hydrateIcons(this.element);

    this.playheadElement = document.createElement("div");
    this.playheadElement.className = "playhead";
    this.rows = new TrackRows(this.tracksElement, this.playheadElement);
    this.gestures = new TimelineGestures(this);
    this.drops = new TimelineDrops(this);
    this.jobs = {
      store: options.store,
      backend: options.backend,
      modals: options.modals,
      toasts: options.toasts,
      isAlive: () => !this.disposer.isDisposed,
    };
    this.bind();
    this.subscribe();
  }

  get store(): EditorStore {
    return this.options.store;
  }

  get dragging(): TimelineDrag | null {
    return this.gestures.dragging;
  }

  /** True while a drag edits the project live (recorded as one step on release); a scrub edits nothing. */
  isGestureActive(): boolean {
    return this.gestures.dragging !== null;
  }

  cancelGesture(): void {
    this.gestures.abort();
  }

  get scrubbingPlayhead(): boolean {
    return this.gestures.scrubbingPlayhead;
  }

  get transitionDropIndicator(): HTMLElement | null {
    return this.drops.transitionDropIndicator;
  }

  /** Removes every listener and the store subscriptions, releases fallback frames, and removes the element. */
  destroy(): void {
    this.gestures.cancel();
    this.disposer.dispose();
    this.rows.destroy();
    this.element.remove();
  }

  // ---- wiring ----

  private bind(): void {
    const d = this.disposer;
    const store = this.store;
    const on = (attr: string, fn: () => void): void => {
      d.listen(this.element.querySelector(`[${attr}]`) as HTMLElement, "click", fn);
    };
    on("data-add-video-track", () => store.addTrack("video"));
    on("data-add-audio-track", () => store.addTrack("audio"));
    on("data-add-text-track", () => store.addTrack("caption"));
    on("data-split", () => store.splitAtPlayhead());
    on("data-delete", () => store.deleteSelection(false));
    on("data-ripple-delete", () => store.deleteSelection(true));
    on("data-freeze-frame", () => void this.freezeSelectedFrame());
    on("data-reverse-clip", () => void this.reverseSelectedClip());
    on("data-snapping", () => store.toggleSnapping());
    on("data-zoom-out", () => store.setTimelineZoom(store.getState().timelineZoom / BUTTON_ZOOM_FACTOR));
    on("data-zoom-in", () => store.setTimelineZoom(store.getState().timelineZoom * BUTTON_ZOOM_FACTOR));
    d.listen(this.zoomSlider, "input", () => {
      const value = Number(this.zoomSlider.value);
      if (Number.isFinite(value)) store.setTimelineZoom(value);
    });

    const g = this.gestures;
    d.listen(this.tracksElement, "pointerdown", (e) => g.startDrag(e));
    d.listen(window, "pointermove", (e) => g.onPointerMove(e));
    d.listen(window, "pointerup", () => g.finishPointerInteraction());
    d.listen(window, "pointercancel", () => g.finishPointerInteraction());
    d.listen(this.scrollElement, "scroll", () => {
      this.scrollX = this.scrollElement.scrollLeft;
      this.syncRulerScroll();
      this.followView();
    });
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => {
        this.viewWidth = this.scrollElement.clientWidth;
        this.followView();
      });
      observer.observe(this.scrollElement);
      d.add(() => observer.disconnect());
    }
    d.listen(this.scrollElement, "wheel", (e) => g.handleWheel(e), { passive: false });
    d.listen(this.rulerViewportElement, "pointerdown", (e) => g.startPlayheadScrub(e, this.rulerViewportElement));

    d.listen(this.tracksElement, "click", (e) => this.onClipClick(e));
    d.listen(this.element, "contextmenu", (e) => this.onContextMenu(e));

    const dr = this.drops;
    // Nothing lands behind a dialog.
    const modal = (): boolean => this.options.modals.isOpen();
    d.listen(this.tracksElement, "dragover", (e) => {
      if (!modal()) dr.updateDropHighlight(e);
    });
    d.listen(this.tracksElement, "drop", (e) => {
      if (modal()) dr.clearDropHighlight();
      else dr.dropMedia(e);
    });
    d.listen(this.tracksElement, "dragleave", (e) => dr.onDragLeave(e));
  }

  private subscribe(): void {
    const d = this.disposer;
    const store = this.store;
    // Every state change takes down what a gesture or a drag showed on top of the rows.
    d.add(store.subscribe((next, prev) => {
      if (next !== prev) this.clearTransient();
    }));
    d.add(store.select(rowsSlice, () => this.renderTracks(), sameRows));
    d.add(store.select(rulerSlice, () => this.renderRuler(), sameRuler));
    d.add(store.select((s) => s.snapping, () => this.renderToolbar()));
    d.add(store.select((s) => s.timelineZoom, () => this.renderToolbar()));
    d.add(store.select((s) => s.playheadUs, () => this.renderPlayhead()));
  }

  // ---- rendering ----

  /** Draws everything from the current state. */
  render(): void {
    this.renderToolbar();
    this.renderRuler();
    this.renderTracks();
  }

  private renderToolbar(): void {
    const s = this.store.getState();
    this.snapButton.classList.toggle("is-active", s.snapping);
    const value = String(s.timelineZoom);
    if (this.zoomSlider.value !== value) this.zoomSlider.value = value;
  }

  /** Ticks and markers near the view only: a long project has thousands of seconds, a few dozen on screen. */
  renderRuler(): void {
    const s = this.store.getState();
    const zoom = s.timelineZoom;
    const { frameRateNum, frameRateDen, durationUs } = s.project.metadata;
    const length = rulerLengthUs(durationUs);
    const ruler = this.rulerElement;
    const span = this.spanToDraw();
    this.drawnRulerSpan = span;
    this.syncRulerScroll();
    ruler.style.width = px(TRACK_HEADER_WIDTH_PX + timelineContentWidth(length, zoom));
    const gutter = document.createElement("span");
    gutter.className = "ruler-gutter";
    const parts: HTMLElement[] = [gutter];
    for (const t of rulerTickTimes(length, zoom, span)) {
      const tick = document.createElement("span");
      tick.className = "ruler-tick";
      tick.style.left = px(timeToX(t, zoom));
      tick.textContent = rulerTickLabel(t, frameRateNum, frameRateDen);
      parts.push(tick);
    }
    for (const marker of s.project.markers) {
      const x = marker.timeUs * zoom;
      if (!(x >= span.left && x <= span.right)) continue;
      const el = document.createElement("span");
      el.className = "ruler-marker";
      el.style.left = px(timeToX(marker.timeUs, zoom));
      el.style.backgroundColor = markerColor(marker.color);
      el.title = marker.name;
      parts.push(el);
    }
    ruler.replaceChildren(...parts);
  }

  /** The lane span a render draws: the visible width and a margin on each side. */
  private spanToDraw(): LaneSpan {
    const width = this.viewportWidth();
    return drawSpanAround(visibleLaneSpan(this.scrollX, width), drawMargin(width));
  }

  private renderTracks(): void {
    const s = this.store.getState();
    const span = this.spanToDraw();
    this.drawnSpan = span;
    this.rows.render({
      span,
      tracks: s.project.tracks,
      clips: s.project.clips,
      media: s.project.media,
      selectedClipIds: s.selectedClipIds,
      expandedKeyframeClipIds: s.expandedKeyframeClipIds,
      selectedKeyframe: s.selectedKeyframe,
      zoom: s.timelineZoom,
    });
    this.tracksElement.style.width = px(TRACK_HEADER_WIDTH_PX + this.timelineContentWidth());
    this.playheadElement.style.height = px(this.rows.rowsHeight);
    this.placePlayhead();
  }

  private viewportWidth(): number {
    // Until the band is laid out its width is unknown; the window's is the most it can show.
    return this.viewWidth || window.innerWidth;
  }

  /** Draws the boxes and ticks a scroll or a resize brings near the view; a small move draws nothing. */
  private followView(): void {
    const width = this.viewportWidth();
    const visible = visibleLaneSpan(this.scrollX, width);
    const margin = drawMargin(width);
    if (!this.drawnSpan || !spanCovers(this.drawnSpan, visible, margin)) this.renderTracks();
    if (!this.drawnRulerSpan || !spanCovers(this.drawnRulerSpan, visible, margin)) this.renderRuler();
  }

  /** The fast path of playback: the playhead, its time and the ruler's offset, nothing else. */
  private renderPlayhead(): void {
    this.syncRulerScroll();
    this.placePlayhead();
  }

  /** The playhead's place and time. */
  private placePlayhead(): void {
    const s = this.store.getState();
    const { frameRateNum, frameRateDen } = s.project.metadata;
    this.playheadElement.style.left = px(timeToX(s.playheadUs, s.timelineZoom));
    const text = formatTimecode(s.playheadUs, frameRateNum, frameRateDen);
    if (this.timeElement.textContent !== text) this.timeElement.textContent = text;
  }

  private clearTransient(): void {
    this.clearSnapIndicator();
    this.drops.clearIfShown();
    // Anything another view appended after the playhead (a drop marker) goes with the state it was drawn for.
    while (this.tracksElement.lastElementChild && this.tracksElement.lastElementChild !== this.playheadElement) {
      this.tracksElement.lastElementChild.remove();
    }
  }

  /** Moves the ruler to the tracks' scroll position, as the last scroll event gave it. */
  syncRulerScroll(): void {
    const x = this.scrollX;
    if (x === this.rulerShift) return;
    this.rulerShift = x;
    this.rulerElement.style.transform = `translateX(${-x}px)`;
  }

  timelineContentWidth(lengthUs?: number): number {
    const s = this.store.getState();
    return timelineContentWidth(lengthUs ?? s.project.metadata.durationUs, s.timelineZoom);
  }

  trackRenderHeight(track: Track): number {
    const s = this.store.getState();
    return trackRenderHeight(track, s.project.clips, s.expandedKeyframeClipIds);
  }

  /** The row under a client point (`data-track-id`), or null. */
  rowAtPoint(x: number, y: number): HTMLElement | null {
    return trackRowAtPoint(this.scrollElement, this.tracksElement, this.rows.orderedRows, x, y);
  }

  showSnapIndicator(timeUs: number): void {
    this.clearSnapIndicator();
    const guide = document.createElement("div");
    guide.className = "timeline-snap-indicator";
    guide.style.left = px(timeToX(timeUs, this.store.getState().timelineZoom));
    guide.style.height = px(this.rows.rowsHeight);
    this.tracksElement.appendChild(guide);
    this.snapIndicator = guide;
  }

  clearSnapIndicator(): void {
    if (!this.snapIndicator) return;
    this.snapIndicator.remove();
    this.snapIndicator = null;
  }

  // ---- drops ----

  trackDropTarget(x: number, y: number): TrackDropTarget | null {
    return this.drops.trackDropTarget(x, y);
  }

  transitionDropTarget(x: number, y: number): TransitionDropTarget | null {
    return this.drops.transitionDropTarget(x, y);
  }

  clearDropHighlight(): void {
    this.drops.clearDropHighlight();
  }

  // ---- clip jobs ----

  freezeSelectedFrame(): Promise<void> {
    return freezeSelectedFrame(this.jobs);
  }

  reverseSelectedClip(): Promise<void> {
    return reverseSelectedClip(this.jobs);
  }

  extractAudio(clipId: string): Promise<void> {
    return extractClipAudio(this.jobs, clipId);
  }

  // ---- clicks and menus ----

  private onClipClick(event: MouseEvent): void {
    const target = event.target instanceof Element ? event.target : null;
    const box = target?.closest<HTMLElement>("[data-clip-id]");
    if (!target || !box) return;
    if (target.closest("[data-keyframe-property]")) {
      event.preventDefault();
      return;
    }
    // A pointer press already selected the clip; only a keyboard activation selects here, so a
    // Shift+click does not toggle the clip twice.
    if (event.detail !== 0) return;
    this.store.selectClip(box.dataset.clipId ?? null, event.shiftKey);
  }

  private onContextMenu(event: MouseEvent): void {
    if (isTypingTarget(event.target)) return;
    // The web view's own menu (with Reload) never shows over the timeline.
    event.preventDefault();
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const box = target.closest<HTMLElement>("[data-clip-id]");
    if (box?.dataset.clipId) {
      this.openClipMenu(event, box.dataset.clipId);
      return;
    }
    const header = target.closest<HTMLElement>("[data-track-drag]");
    if (header?.dataset.trackDrag) {
      this.openTrackMenu(event, header.dataset.trackDrag);
      return;
    }
    const segment = target.closest<HTMLElement>("[data-keyframe-segment]");
    const sub = segment?.closest<HTMLElement>("[data-keyframe-sublayer]");
    if (segment && sub?.dataset.keyframeSublayer) this.openSegmentMenu(event, sub.dataset.keyframeSublayer, segment);
  }

  private showMenu(event: MouseEvent, items: readonly MenuItem[], onPick: (id: string) => void): void {
    this.options.contextMenu.show(event.clientX, event.clientY, items, onPick);
  }

  private openClipMenu(event: MouseEvent, clipId: string): void {
    const store = this.store;
    store.selectClip(clipId, event.shiftKey);
    const state = store.getState();
    const clip = findClip(state.project, clipId);
    if (!clip) return;
    const frame = frameDurationUs(state.project.metadata.frameRateNum, state.project.metadata.frameRateDen);
    const expanded = state.expandedKeyframeClipIds.includes(clipId);
    const items = clipMenuItems(clip, state.project.clips, state.project.media, expanded);
    this.showMenu(event, items, (id) => {
      switch (id) {
        case "split":
          return store.splitAtPlayhead();
        case "keyframes":
          return store.toggleExpandedKeyframes(clipId);
        case "extractAudio":
          return void this.extractAudio(clipId);
        case "detachAudio":
          return store.detachLinkedAudio(clipId);
        case "duplicate":
          return store.duplicateSelection();
        case "copyProperties":
          return void store.copySelectedClipProperties();
        case "pasteProperties":
          return void store.pasteClipProperties();
        case "group":
          return store.groupSelection();
        case "ungroup":
          return store.ungroupSelection();
        case "slipLeft":
          return store.slipClip(clipId, -frame);
        case "slipRight":
          return store.slipClip(clipId, frame);
        case "delete":
          return store.deleteSelection(false);
        case "rippleDelete":
          return store.deleteSelection(true);
        default:
          if (id.startsWith("preset:")) store.applyKeyframePreset(clipId, id.slice("preset:".length));
      }
    });
  }

  private openTrackMenu(event: MouseEvent, trackId: string): void {
    const store = this.store;
    const track = findTrack(store.getState().project, trackId);
    if (!track) return;
    this.showMenu(event, trackMenuItems(track), (id) => {
      if (id === "lock") store.toggleTrackLock(trackId);
      else if (id === "mute") store.toggleTrackMute(trackId);
      else if (id === "visible") store.toggleTrackVisibility(trackId);
    });
  }

  private openSegmentMenu(event: MouseEvent, clipId: string, segment: HTMLElement): void {
    const store = this.store;
    const property = segment.dataset.keyframeProperty ?? "";
    const time = Number(segment.dataset.keyframeTime);
    const timeUs = Number.isFinite(time) ? time : 0;
    store.selectKeyframe(clipId, property, timeUs);
    this.showMenu(event, SEGMENT_MENU_ITEMS, (id) => {
      if (id === "copyKeyframe") store.copySelectedKeyframe();
      else if (id === "pasteKeyframe") store.pasteKeyframesAtPlayhead();
      else if (id === "easing:custom") void editCustomBezier(this.options.modals, store, clipId, property, timeUs);
      else if (id.startsWith("easing:")) store.setKeyframeEasing(clipId, property, timeUs, id.slice("easing:".length));
    });
  }
}
