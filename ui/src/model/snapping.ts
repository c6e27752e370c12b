import type { Clip, Marker } from "./types";

/** How far a proposed clip start is pulled onto an edit point. */
export const snapThresholdUs = 180000;

export interface SnapResult {
  timeUs: number;
  snapped: boolean;
  /** The edit point taken (where the timeline draws its guide), or null. */
  guideUs: number | null;
}

/**
 * Pulls a time onto the nearest edit point within the threshold: the timeline start, clip starts
 * and ends, markers. On a tie the earlier candidate wins (start before clips, a clip's start
 * before its end, clips before markers); a candidate exactly at the threshold is taken.
 */
export function snapTime(
  timeUs: number,
  clips: readonly Pick<Clip, "startUs" | "durationUs">[],
  markers: readonly Pick<Marker, "timeUs">[],
  thresholdUs: number,
): SnapResult {
  let best: number | null = null;
  let bestDistance = Number.POSITIVE_INFINITY;
  const consider = (c: number): void => {
    const d = Math.abs(c - timeUs);
    if (d < bestDistance && d <= thresholdUs) {
      best = c;
      bestDistance = d;
    }
  };
  consider(0);
  for (const clip of clips) {
    consider(clip.startUs);
    consider(clip.startUs + clip.durationUs);
  }
  for (const marker of markers) consider(marker.timeUs);
  if (best === null) return { timeUs, snapped: false, guideUs: null };
  return { timeUs: best, snapped: true, guideUs: best };
}
