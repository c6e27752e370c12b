// Pointer gestures on the timeline: moving, trimming, reordering layers, dragging keyframes,
// scrubbing, and Ctrl+wheel zoom. A drag edits live and is recorded as one step on release.
import type { EditorStore } from "../store/editorStore";
import { clampTimelineZoom } from "../store/editorStore";
import { releaseFocusOnPress } from "../kit/dom";
import { findClip, findTrack } from "../model/tracks";
import { snapThresholdUs, snapTime } from "../model/snapping";
import { TRACK_HEADER_WIDTH_PX, WHEEL_ZOOM_FACTOR, scrollLeftKeepingTime, timelineContentWidth } from "./geometry";

export type TimelineDrag =
  | { mode: "track"; trackId: string }
  | { mode: "keyframe"; clipId: string; property: string; startClientX: number; startTimeUs: number; currentTimeUs: number }
  | { mode: "trim"; clipId: string; edge: "start" | "end" }
  | { mode: "move"; clipId: string; startClientX: number; originalStartUs: number; trackId: string };

const STEP_NAMES: Record<TimelineDrag["mode"], string> = {
  trim: "Trim clip",
  track: "Reorder layer",
  keyframe: "Move keyframe",
  move: "Move clip",
};

/** What the gestures need of the timeline view. */
export interface GestureHost {
  readonly store: EditorStore;
  readonly tracksElement: HTMLElement;
  readonly scrollElement: HTMLElement;
  readonly rulerViewportElement: HTMLElement;
  showSnapIndicator(timeUs: number): void;
  clearSnapIndicator(): void;
  /** The row under a client point, or null. */
  rowAtPoint(x: number, y: number): HTMLElement | null;
}

/** Pointer capture that the web view refuses is ignored: moves are heard on the window anyway. */
export function capturePointer(element: Element, pointerId: number): void {
  try {
    element.setPointerCapture(pointerId);
  } catch {
    // ignored
  }
}

/**
 * The row under a client point, found from the rows' own geometry: the point must lie in the
 * visible part of the scroll area and within a row's height. Nothing draws over the rows while a
 * gesture runs, so this is the row of the topmost element there, without a hit test (which costs
 * milliseconds with thousands of clip boxes).
 */
export function trackRowAtPoint(
  scrollElement: HTMLElement,
  tracksElement: HTMLElement,
  rows: readonly HTMLElement[],
  x: number,
  y: number,
): HTMLElement | null {
  const view = scrollElement.getBoundingClientRect();
  if (x < view.left || y < view.top || x >= view.left + scrollElement.clientWidth || y >= view.top + scrollElement.clientHeight) {
    return null;
  }
  const top = tracksElement.getBoundingClientRect().top;
  for (const row of rows) {
    const rowTop = top + row.offsetTop;
    if (y >= rowTop && y < rowTop + row.offsetHeight) return row;
  }
  return null;
}

function numberAttr(el: Element, name: string): number {
  const n = Number(el.getAttribute(name));
  return Number.isFinite(n) ? n : 0;
}

export class TimelineGestures {
  dragging: TimelineDrag | null = null;
  scrubbingPlayhead = false;

  constructor(private readonly host: GestureHost) {}

  private get store(): EditorStore {
    return this.host.store;
  }

  // ---- press ----

  startDrag(event: PointerEvent): void {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    releaseFocusOnPress();
    const store = this.store;

    const header = target.closest<HTMLElement>("[data-track-drag]");
    if (header && !target.closest("button")) {
      event.preventDefault();
      capturePointer(header, event.pointerId);
      this.dragging = { mode: "track", trackId: header.dataset.trackDrag ?? "" };
      return;
    }

    const box = target.closest<HTMLElement>("[data-clip-id]");
    if (!box) {
      const keyframe = target.closest<HTMLElement>("[data-keyframe-property]");
      const sub = keyframe?.closest<HTMLElement>("[data-keyframe-sublayer]");
      if (keyframe && sub?.dataset.keyframeSublayer) {
        event.preventDefault();
        capturePointer(keyframe, event.pointerId);
        this.beginKeyframeDrag(event, sub.dataset.keyframeSublayer, keyframe);
        return;
      }
      this.startPlayheadScrub(event, this.host.tracksElement);
      return;
    }

    event.preventDefault();
    const clipId = box.dataset.clipId ?? "";
    const clip = findClip(store.getState().project, clipId);
    if (!clip) return;

    const diamond = target.closest<HTMLElement>("[data-keyframe-property]");
    if (diamond && box.contains(diamond)) {
      capturePointer(box, event.pointerId);
      this.beginKeyframeDrag(event, clipId, diamond);
      return;
    }

    capturePointer(box, event.pointerId);
    store.selectClip(clipId, event.shiftKey);
    const trim = target.closest<HTMLElement>("[data-trim]")?.dataset.trim;
    if (trim === "start" || trim === "end") {
      this.dragging = { mode: "trim", clipId, edge: trim };
      return;
    }
    this.dragging = {
      mode: "move",
      clipId,
      startClientX: event.clientX,
      originalStartUs: clip.startUs,
      trackId: clip.trackId,
    };
  }

  private beginKeyframeDrag(event: PointerEvent, clipId: string, el: HTMLElement): void {
    const property = el.dataset.keyframeProperty ?? "";
    const timeUs = numberAttr(el, "data-keyframe-time");
    this.store.selectKeyframe(clipId, property, timeUs);
    this.dragging = {
      mode: "keyframe",
      clipId,
      property,
      startClientX: event.clientX,
      startTimeUs: timeUs,
      currentTimeUs: timeUs,
    };
  }

  // ---- moves ----

  onPointerMove(event: PointerEvent): void {
    if (this.scrubbingPlayhead) this.scrubPlayhead(event);
    else this.moveDrag(event);
  }

  moveDrag(event: PointerEvent): void {
    const drag = this.dragging;
    if (!drag) return;
    const store = this.store;
    const state = store.getState();
    const zoom = state.timelineZoom;

    if (drag.mode === "track") {
      this.host.clearSnapIndicator();
      const row = this.host.rowAtPoint(event.clientX, event.clientY);
      const track = row ? findTrack(state.project, row.dataset.trackId) : undefined;
      if (track) store.moveTrackLive(drag.trackId, track.index);
      return;
    }

    if (drag.mode === "keyframe") {
      this.host.clearSnapIndicator();
      const d = (event.clientX - drag.startClientX) / zoom;
      const next = Math.max(0, Math.round(drag.currentTimeUs + d));
      store.moveKeyframeLive(drag.clipId, drag.property, drag.currentTimeUs, next);
      drag.currentTimeUs = next;
      drag.startClientX = event.clientX;
      return;
    }

    if (drag.mode === "trim") {
      this.host.clearSnapIndicator();
      const lane = this.host.rowAtPoint(event.clientX, event.clientY)?.querySelector<HTMLElement>("[data-track-lane]");
      const edge = lane
        ? lane.getBoundingClientRect().left
        : this.host.tracksElement.getBoundingClientRect().left + TRACK_HEADER_WIDTH_PX;
      store.trimClipLive(drag.clipId, drag.edge, Math.max(0, (event.clientX - edge) / zoom));
      return;
    }

    const d = (event.clientX - drag.startClientX) / zoom;
    const trackId = this.host.rowAtPoint(event.clientX, event.clientY)?.dataset.trackId ?? drag.trackId;
    const start = Math.max(0, Math.round(drag.originalStartUs + d));
    let guide: number | null = null;
    if (state.snapping) {
      const others = state.project.clips.filter((c) => c.id !== drag.clipId);
      guide = snapTime(start, others, state.project.markers, snapThresholdUs).guideUs;
    }
    store.moveClipLive(drag.clipId, trackId, start);
    // After the store call, whose render cleared any guide.
    if (guide !== null) this.host.showSnapIndicator(guide);
    else this.host.clearSnapIndicator();
  }

  // ---- release ----

  finishPointerInteraction(): void {
    this.scrubbingPlayhead = false;
    this.host.rulerViewportElement.classList.remove("is-scrubbing");
    this.finishDrag();
  }

  private finishDrag(): void {
    const drag = this.dragging;
    this.dragging = null;
    if (drag) this.store.commitLive(STEP_NAMES[drag.mode]);
    this.host.clearSnapIndicator();
  }

  /** Ends a gesture without recording it (the view is going away). */
  cancel(): void {
    this.dragging = null;
    this.scrubbingPlayhead = false;
  }

  /** Ends a gesture and puts back what it changed live, recording nothing. */
  abort(): void {
    const drag = this.dragging;
    this.dragging = null;
    this.finishPointerInteraction();
    if (!drag) return;
    this.store.batch(() => {
      this.store.revertLive();
      if (drag.mode === "keyframe") this.store.selectKeyframe(drag.clipId, drag.property, drag.startTimeUs);
    });
  }

  // ---- scrub ----

  startPlayheadScrub(event: PointerEvent, captureElement: Element): void {
    if (event.button !== 0) return;
    event.preventDefault();
    releaseFocusOnPress();
    capturePointer(captureElement, event.pointerId);
    this.scrubbingPlayhead = true;
    this.host.clearSnapIndicator();
    this.host.rulerViewportElement.classList.add("is-scrubbing");
    this.store.batch(() => {
      this.store.selectClip(null);
      this.store.selectMedia(null);
      this.scrubPlayhead(event);
    });
  }

  scrubPlayhead(event: PointerEvent): void {
    event.preventDefault();
    const state = this.store.getState();
    const scroll = this.host.scrollElement;
    const width = timelineContentWidth(state.project.metadata.durationUs, state.timelineZoom);
    const raw = event.clientX - scroll.getBoundingClientRect().left + scroll.scrollLeft - TRACK_HEADER_WIDTH_PX;
    const x = Math.min(width, Math.max(0, raw));
    this.store.setPlayhead(Math.round(x / state.timelineZoom));
  }

  // ---- wheel ----

  handleWheel(event: WheelEvent): void {
    if (!event.ctrlKey) return;
    event.preventDefault();
    const scroll = this.host.scrollElement;
    const zoom = this.store.getState().timelineZoom;
    const p = event.clientX - scroll.getBoundingClientRect().left;
    const left = scroll.scrollLeft;
    const next = clampTimelineZoom(event.deltaY < 0 ? zoom * WHEEL_ZOOM_FACTOR : zoom / WHEEL_ZOOM_FACTOR);
    this.store.setTimelineZoom(next);
    scroll.scrollLeft = scrollLeftKeepingTime(p, left, zoom, next);
  }
}
