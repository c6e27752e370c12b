// Where a drop lands: the drag types the timeline accepts, their precedence, and the clip
// boundary a transition snaps to. Shared with the media panel's own drags.
import type { Clip } from "../model/types";

export const DRAG_TYPE_EFFECT = "application/x-korvane-effect";
export const DRAG_TYPE_TRANSITION = "application/x-korvane-transition";
export const DRAG_TYPE_MEDIA = "application/x-korvane-media";
export const DRAG_TYPE_TEXT = "text/plain";
export const ACCEPTED_DRAG_TYPES: readonly string[] = [DRAG_TYPE_EFFECT, DRAG_TYPE_TRANSITION, DRAG_TYPE_MEDIA, DRAG_TYPE_TEXT];

/** Two clips meet when the second starts within this distance of the first one's end. */
export const BOUNDARY_TOLERANCE_US = 100000;
/** A transition drop reaches at least this far from the pointer. */
export const MIN_TRANSITION_WINDOW_US = 180000;
/** ... or this many pixels, whichever is wider. */
export const TRANSITION_WINDOW_PX = 18;

export function acceptsDragTypes(types: readonly string[]): boolean {
  return types.some((t) => ACCEPTED_DRAG_TYPES.includes(t));
}

export type DropPayload =
  | { kind: "effect"; id: string }
  | { kind: "transition"; id: string }
  | { kind: "media"; id: string }
  | null;

/**
 * The value that decides a drop: the first non-empty of effect, transition, media, plain text
 * (plain text is taken as a media id).
 */
export function dropPayload(getData: (type: string) => string): DropPayload {
  const read = (type: string): string => {
    try {
      return getData(type) ?? "";
    } catch {
      return "";
    }
  };
  const effect = read(DRAG_TYPE_EFFECT);
  if (effect) return { kind: "effect", id: effect };
  const transition = read(DRAG_TYPE_TRANSITION);
  if (transition) return { kind: "transition", id: transition };
  const media = read(DRAG_TYPE_MEDIA) || read(DRAG_TYPE_TEXT);
  if (media) return { kind: "media", id: media };
  return null;
}

/**
 * How far from the pointer a transition still finds a boundary: 18 px, never under 180,000 µs
 * (also the answer for a zoom that is not a positive number).
 */
export function transitionWindowUs(zoom: number): number {
  if (!(zoom > 0)) return MIN_TRANSITION_WINDOW_US;
  return Math.max(MIN_TRANSITION_WINDOW_US, Math.round(TRANSITION_WINDOW_PX / zoom));
}

/**
 * The clip boundary nearest to `timeUs` within the window, on one track: neighbouring video or
 * image clips (in start order) whose gap or overlap is at most 100,000 µs meet at the middle of
 * that gap or overlap. Of two equally near boundaries the earlier wins. Null when none qualifies.
 */
export function nearestTransitionBoundary(
  clips: readonly Pick<Clip, "trackId" | "kind" | "startUs" | "durationUs">[],
  trackId: string,
  timeUs: number,
  windowUs: number,
): number | null {
  const onTrack = clips
    .filter((c) => c.trackId === trackId && (c.kind === "video" || c.kind === "image"))
    .sort((a, b) => a.startUs - b.startUs);
  let best: number | null = null;
  let bestDistance = Number.POSITIVE_INFINITY;
  for (let i = 1; i < onTrack.length; i++) {
    const a = onTrack[i - 1] as Pick<Clip, "startUs" | "durationUs">;
    const b = onTrack[i] as Pick<Clip, "startUs" | "durationUs">;
    const end = a.startUs + a.durationUs;
    if (Math.abs(b.startUs - end) > BOUNDARY_TOLERANCE_US) continue;
    const boundary = Math.round((end + b.startUs) / 2);
    const distance = Math.abs(timeUs - boundary);
    if (distance <= windowUs && distance < bestDistance) {
      best = boundary;
      bestDistance = distance;
    }
  }
  return best;
}
