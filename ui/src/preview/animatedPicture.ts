import type { MediaItem } from "../model/types";
import { assetUrl } from "../bridge/asset";

/**
 * Animated PNG and WebP pictures. An <img> plays one from when it loads, not with the playhead; the
 * export starts it with the clip (at its in-point), plays it as many times as the file says (for
 * ever when that is 0) and then holds its last frame. The preview shows the host's video copy of
 * one pass instead, at the time this module maps the clip's media time to.
 */

/** Whether a picture item may be an animation (still PNG pictures have the codec "png"). */
export function mayAnimate(media: MediaItem): boolean {
  return media.kind === "image" && (media.codec === "apng" || media.codec === "webp");
}

/** The URL of the picture's one-pass video copy. */
export function animationVideoUrl(media: MediaItem): string {
  const url = assetUrl(media.sourcePath);
  return url ? `${url}?as=video` : "";
}

/**
 * How many times the picture plays (0 for ever), or null when it is no animation or the host
 * cannot say: it is then shown as a picture.
 */
export async function fetchAnimationPlays(media: MediaItem, signal: AbortSignal): Promise<number | null> {
  const url = assetUrl(media.sourcePath);
  if (!url) return null;
  try {
    const answer = await fetch(`${url}?as=animation`, { signal, cache: "no-store" });
    if (!answer.ok) return null;
    const facts = (await answer.json()) as { plays?: unknown };
    return typeof facts.plays === "number" && Number.isInteger(facts.plays) && facts.plays >= 0 ? facts.plays : null;
  } catch {
    return null;
  }
}

/** How far before the pass's end its last frame is shown: well inside it, at any frame rate. */
const LAST_FRAME_LEAD = 0.001;

/** Whether the animation has played all its passes by media time `m` (seconds). */
export function animationOver(m: number, passSeconds: number, plays: number): boolean {
  return plays > 0 && passSeconds > 0 && Math.floor(m / passSeconds) >= plays;
}

/**
 * The time in the one-pass copy shown at media time `m` (seconds): within the plays, the time
 * within its pass; past them, the last frame. Unmapped while the pass's length is not known.
 */
export function animationTime(m: number, passSeconds: number, plays: number): number {
  if (!(passSeconds > 0) || !Number.isFinite(passSeconds)) return m;
  if (m <= 0) return 0;
  if (animationOver(m, passSeconds, plays)) return Math.max(0, passSeconds - LAST_FRAME_LEAD);
  return m - Math.floor(m / passSeconds) * passSeconds;
}
