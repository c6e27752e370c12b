// Geometry of a library drag over the timeline: time under a point, clip boundaries for transitions.
import type { Clip } from "../model/types";
import { nearestTransitionBoundary, transitionWindowUs } from "../timeline/dropRules";

/** Width of the track-header column at the left of every timeline row. */
export const TRACK_HEADER_WIDTH_PX = 126;
/** A press turns into a drag once the pointer is this far from it. */
export const DRAG_THRESHOLD_PX = 5;

/** The drawn length of the timeline content in pixels. */
export function contentWidthPx(durationUs: number, zoom: number): number {
  const d = Number.isFinite(durationUs) ? durationUs : 0;
  return Math.max(1200, (d + 5000000) * zoom);
}

/** The time under viewport x on a lane whose left edge (time 0) is at laneLeft. */
export function timeAtLaneX(x: number, laneLeft: number, durationUs: number, zoom: number): number {
  if (!(zoom > 0)) return 0;
  const width = contentWidthPx(durationUs, zoom);
  return Math.round(Math.min(width, Math.max(0, x - laneLeft)) / zoom);
}

/** How far from a boundary a transition drop still targets it: the timeline's own window. */
export const transitionToleranceUs = transitionWindowUs;

export function dragDistance(x0: number, y0: number, x1: number, y1: number): number {
  return Math.hypot(x1 - x0, y1 - y0);
}

/**
 * The clip boundary a transition dropped at t snaps to on one track, or null: the timeline's rule,
 * with the window the zoom gives.
 */
export function nearestBoundaryUs(
  clips: readonly Pick<Clip, "trackId" | "kind" | "startUs" | "durationUs">[],
  trackId: string,
  timeUs: number,
  zoom: number,
): number | null {
  return nearestTransitionBoundary(clips, trackId, timeUs, transitionWindowUs(zoom));
}
