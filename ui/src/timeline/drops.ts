// HTML drag-and-drop onto the tracks: media, effects and transitions, with lane highlights and a
// marker on the clip boundary a transition would take.
import type { EditorStore } from "../store/editorStore";
import { findTrack } from "../model/tracks";
import { TRACK_HEADER_WIDTH_PX, timeAtOffset, timelineContentWidth } from "./geometry";
import {
  DRAG_TYPE_EFFECT,
  DRAG_TYPE_TRANSITION,
  acceptsDragTypes,
  dropPayload,
  nearestTransitionBoundary,
  transitionWindowUs,
} from "./dropRules";
import { px } from "./styleValues";

export interface TrackDropTarget {
  lane: HTMLElement;
  trackId: string;
  row: HTMLElement;
}

export interface TransitionDropTarget extends TrackDropTarget {
  boundaryUs: number;
}

const HIGHLIGHTS = ["is-drop-target", "is-effect-target", "is-transition-target"] as const;

export interface DropHost {
  readonly store: EditorStore;
  readonly tracksElement: HTMLElement;
  rowAtPoint(x: number, y: number): HTMLElement | null;
}

export class TimelineDrops {
  transitionDropIndicator: HTMLElement | null = null;
  // Live lists: checking whether anything is highlighted costs nothing per frame.
  private readonly highlighted: HTMLCollectionOf<Element>[];

  constructor(private readonly host: DropHost) {
    this.highlighted = HIGHLIGHTS.map((cls) => host.tracksElement.getElementsByClassName(cls));
  }

  trackDropTarget(x: number, y: number): TrackDropTarget | null {
    const row = this.host.rowAtPoint(x, y);
    if (!row || !this.host.tracksElement.contains(row)) return null;
    const lane = row.querySelector<HTMLElement>("[data-track-lane]");
    const trackId = row.dataset.trackId;
    return lane && trackId ? { lane, trackId, row } : null;
  }

  /** Drop time against a lane: the pointer's offset, held within the content, in microseconds. */
  dropTimeUs(x: number, lane: HTMLElement): number {
    const state = this.host.store.getState();
    const width = timelineContentWidth(state.project.metadata.durationUs, state.timelineZoom);
    return timeAtOffset(x - lane.getBoundingClientRect().left, width, state.timelineZoom);
  }

  transitionDropTarget(x: number, y: number): TransitionDropTarget | null {
    const target = this.trackDropTarget(x, y);
    if (!target) return null;
    const state = this.host.store.getState();
    const track = findTrack(state.project, target.trackId);
    if (!track || track.kind !== "video") return null;
    const t = this.dropTimeUs(x, target.lane);
    const boundaryUs = nearestTransitionBoundary(state.project.clips, track.id, t, transitionWindowUs(state.timelineZoom));
    return boundaryUs === null ? null : { ...target, boundaryUs };
  }

  updateDropHighlight(event: DragEvent): void {
    const types = [...(event.dataTransfer?.types ?? [])];
    if (!acceptsDragTypes(types)) return;
    this.clearDropHighlight();
    const transfer = event.dataTransfer as DataTransfer;
    // The highlight follows the drop's own precedence: an effect id decides before a transition id.
    const isEffect = types.includes(DRAG_TYPE_EFFECT);
    if (!isEffect && types.includes(DRAG_TYPE_TRANSITION)) {
      const target = this.transitionDropTarget(event.clientX, event.clientY);
      if (!target) {
        transfer.dropEffect = "none";
        return;
      }
      event.preventDefault();
      transfer.dropEffect = "copy";
      target.lane.classList.add("is-transition-target");
      this.showTransitionDropIndicator(target);
      return;
    }
    const target = this.trackDropTarget(event.clientX, event.clientY);
    if (!target) {
      transfer.dropEffect = "none";
      return;
    }
    event.preventDefault();
    transfer.dropEffect = "copy";
    target.lane.classList.add(isEffect ? "is-effect-target" : "is-drop-target");
  }

  dropMedia(event: DragEvent): void {
    const store = this.host.store;
    const transfer = event.dataTransfer;
    const payload = transfer ? dropPayload((type) => transfer.getData(type)) : null;
    try {
      if (!payload) return;
      if (payload.kind === "transition") {
        const target = this.transitionDropTarget(event.clientX, event.clientY);
        if (!target) return;
        event.preventDefault();
        store.addTransitionToTimeline(payload.id, target.trackId, target.boundaryUs);
        return;
      }
      const target = this.trackDropTarget(event.clientX, event.clientY);
      if (!target) return;
      event.preventDefault();
      const time = this.dropTimeUs(event.clientX, target.lane);
      if (payload.kind === "effect") store.addEffectToTimeline(payload.id, target.trackId, time);
      else store.addMediaToTimeline(payload.id, target.trackId, time);
    } finally {
      this.clearDropHighlight();
    }
  }

  onDragLeave(event: DragEvent): void {
    const to = event.relatedTarget;
    if (to instanceof Node && this.host.tracksElement.contains(to)) return;
    this.clearDropHighlight();
  }

  showTransitionDropIndicator(target: TransitionDropTarget): void {
    const zoom = this.host.store.getState().timelineZoom;
    const marker = document.createElement("div");
    marker.className = "transition-drop-indicator";
    marker.style.left = px(TRACK_HEADER_WIDTH_PX + target.boundaryUs * zoom);
    marker.style.top = px(target.row.offsetTop);
    marker.style.height = px(target.row.offsetHeight);
    this.host.tracksElement.appendChild(marker);
    this.transitionDropIndicator = marker;
  }

  clearDropHighlight(): void {
    for (let i = 0; i < HIGHLIGHTS.length; i++) {
      const live = this.highlighted[i] as HTMLCollectionOf<Element>;
      const cls = HIGHLIGHTS[i] as string;
      while (live.length > 0) (live[0] as Element).classList.remove(cls);
    }
    for (const marker of this.host.tracksElement.querySelectorAll(":scope > .transition-drop-indicator")) marker.remove();
    this.transitionDropIndicator = null;
  }

  /** Cheap per-frame form: only when something is shown. */
  clearIfShown(): void {
    if (this.transitionDropIndicator || this.highlighted.some((live) => live.length > 0)) this.clearDropHighlight();
  }
}
