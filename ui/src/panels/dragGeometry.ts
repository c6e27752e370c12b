// Geometry of a library drag over the timeline: time under a point, clip boundaries for transitions.
import type { Clip } from "../model/types";

/** Width of the track-header column at the left of every timeline row. */
export const TRACK_HEADER_WIDTH_PX = 126;
/** A press turns into a drag once the pointer is this far from it. */
export const DRAG_THRESHOLD_PX = 5;
/** Neighbouring clips at most this far apart share a boundary. */
export const BOUNDARY_GAP_US = 100000;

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

/** How far from a boundary a transition drop still targets it: 18 px, never under 0.18 s. */
export function transitionToleranceUs(zoom: number): number {
  if (!(zoom > 0)) return 180000;
  return Math.max(180000, Math.round(18 / zoom));
}

export function dragDistance(x0: number, y0: number, x1: number, y1: number): number {
  return Math.hypot(x1 - x0, y1 - y0);
}

/**
 * The boundary between neighbouring video or image clips of one track nearest to t, within the
 * tolerance; on equal distance the earlier pair. null when none is close enough.
 */
export function nearestBoundaryUs(
  clips: readonly Pick<Clip, "trackId" | "kind" | "startUs" | "durationUs">[],
  trackId: string,
  timeUs: number,
  zoom: number,
): number | null {
  const onTrack = clips
    .filter((c) => c.trackId === trackId && (c.kind === "video" || c.kind === "image"))
    .sort((a, b) => a.startUs - b.startUs);
  const tolerance = transitionToleranceUs(zoom);
  let best: number | null = null;
  let bestDistance = Infinity;
  for (let i = 0; i + 1 < onTrack.length; i++) {
    const first = onTrack[i] as (typeof onTrack)[number];
    const second = onTrack[i + 1] as (typeof onTrack)[number];
    const end = first.startUs + first.durationUs;
    if (Math.abs(second.startUs - end) > BOUNDARY_GAP_US) continue;
    const boundary = Math.round((end + second.startUs) / 2);
    const distance = Math.abs(timeUs - boundary);
    if (distance <= tolerance && distance < bestDistance) {
      best = boundary;
      bestDistance = distance;
    }
  }
  return best;
}
