// Time-to-pixel geometry of the timeline. The media panel computes its own drops from the same
// numbers, so these are the one place they are defined.
import type { Clip, Track } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { effectiveFrameRate, formatTimecode } from "../model/timeFormat";

/** Width of the track-header column and of the ruler's gutter; time 0 lies at this x. */
export const TRACK_HEADER_WIDTH_PX = 126;
/** Extra height of a row that shows at least one keyframe sub-layer. */
export const EXPANDED_LANE_EXTRA_PX = 34;
/** The sub-layer sits this far above the bottom of its (expanded) row. */
export const SUBLAYER_OFFSET_FROM_BOTTOM_PX = 31;
export const SUBLAYER_HEIGHT_PX = 24;
export const MIN_CLIP_WIDTH_PX = 36;
export const MIN_TRANSITION_WIDTH_PX = 22;
export const MIN_SUBLAYER_WIDTH_PX = 42;
/** Content runs this far past the project's end, so a clip can be dragged beyond it. */
export const CONTENT_TAIL_US = 5000000;
export const MIN_CONTENT_WIDTH_PX = 1200;
/** The ruler is never shorter than this, so an empty project still shows a scale. */
export const MIN_RULER_LENGTH_US = 10000000;

/** Pixels of lane content for a timeline length (microseconds) at a zoom (pixels per microsecond). */
export function timelineContentWidth(durationUs: number, zoom: number): number {
  const d = Number.isFinite(durationUs) ? durationUs : 0;
  return Math.max(MIN_CONTENT_WIDTH_PX, (d + CONTENT_TAIL_US) * zoom);
}

export function timeToX(timeUs: number, zoom: number): number {
  return TRACK_HEADER_WIDTH_PX + timeUs * zoom;
}

export function rulerLengthUs(durationUs: number): number {
  return Math.max(Number.isFinite(durationUs) ? durationUs : 0, MIN_RULER_LENGTH_US);
}

/** Tick spacing by ruler length alone (never by zoom). */
export function rulerTickStepUs(lengthUs: number): number {
  if (lengthUs < 30000000) return 1000000;
  if (lengthUs < 180000000) return 5000000;
  return 30000000;
}

const WHOLE_RULER = { left: 0, right: Number.POSITIVE_INFINITY };

/** No ruler draws more ticks than this, whatever the zoom, the span or the length. */
export const MAX_RULER_TICKS = 1000;

/**
 * Tick times 0, n, 2n, … up to one step past the ruler's length, keeping those whose x (lane
 * pixels, `time × zoom`) lies within `[left, right]`. Without a span, the whole ruler. Found by
 * index, never by stepping through the ticks before the span, so a length from a damaged file
 * costs no more than a short one.
 */
export function rulerTickTimes(lengthUs: number, zoom = 1, span: { left: number; right: number } = WHOLE_RULER): number[] {
  // Beyond the exact integers, tick indices would repeat; no real project comes near them.
  const length = Number.isFinite(lengthUs) ? Math.min(Number.MAX_SAFE_INTEGER, Math.max(0, lengthUs)) : 0;
  const step = rulerTickStepUs(length);
  const pxPerTick = step * (Number.isFinite(zoom) && zoom > 0 ? zoom : 1);
  const lastIndex = Math.floor(length / step) + 1;
  const first = Math.max(0, Math.ceil(span.left / pxPerTick));
  const last = Math.min(lastIndex, Math.floor(span.right / pxPerTick), first + MAX_RULER_TICKS - 1);
  const out: number[] = [];
  for (let i = first; i <= last; i++) out.push(i * step);
  return out;
}

/** A tick's label: the timecode without its hour field (minutes, seconds, frames). */
export function rulerTickLabel(timeUs: number, frameRateNum: number, frameRateDen: number): string {
  return formatTimecode(timeUs, frameRateNum, frameRateDen).slice(3);
}

/** A row's height: the track's own, plus one extra band when any of its clips shows its keyframe lane. */
export function trackRenderHeight(
  track: Pick<Track, "id" | "height">,
  clips: readonly Pick<Clip, "id" | "trackId">[],
  expandedClipIds: ReadonlySet<string> | readonly string[],
): number {
  const expanded = expandedClipIds instanceof Set ? expandedClipIds : new Set(expandedClipIds as readonly string[]);
  const base = Number.isFinite(track.height) && track.height > 0 ? track.height : 0;
  if (expanded.size === 0) return base;
  for (const c of clips) {
    if (c.trackId === track.id && expanded.has(c.id)) return base + EXPANDED_LANE_EXTRA_PX;
  }
  return base;
}

/** The word that names a clip's look: a role (transition, effect) over its kind. */
export function clipKindWord(clip: Pick<Clip, "kind" | "properties">): string {
  const role = clipProperties(clip).role;
  if (role === "transition") return "transition";
  if (role === "effect") return "effect";
  return clip.kind;
}

export interface BoxGeometry {
  left: number;
  width: number;
}

/** Position and width of a clip box inside its lane. */
export function clipBoxGeometry(clip: Pick<Clip, "startUs" | "durationUs" | "kind" | "properties">, zoom: number): BoxGeometry {
  const min = clipKindWord(clip) === "transition" ? MIN_TRANSITION_WIDTH_PX : MIN_CLIP_WIDTH_PX;
  return { left: clip.startUs * zoom, width: Math.max(min, clip.durationUs * zoom) };
}

export interface SubLayerGeometry extends BoxGeometry {
  top: number;
}

/** Position of a clip's keyframe sub-layer inside its (expanded) row. */
export function subLayerGeometry(clip: Pick<Clip, "startUs" | "durationUs">, zoom: number, rowHeight: number): SubLayerGeometry {
  return {
    left: clip.startUs * zoom,
    width: Math.max(MIN_SUBLAYER_WIDTH_PX, clip.durationUs * zoom),
    top: rowHeight - SUBLAYER_OFFSET_FROM_BOTTOM_PX,
  };
}

/** One frame of the project, whole microseconds. */
export function frameDurationUs(frameRateNum: number, frameRateDen: number): number {
  const { num, den } = effectiveFrameRate(frameRateNum, frameRateDen);
  return Math.round((1000000 * den) / num);
}

/**
 * The time under a pointer that lies `offsetPx` right of time 0 (a lane's left edge, or the
 * gutter's right edge), kept within the content and rounded to a whole microsecond.
 */
export function timeAtOffset(offsetPx: number, contentWidthPx: number, zoom: number): number {
  const x = Math.min(contentWidthPx, Math.max(0, Number.isFinite(offsetPx) ? offsetPx : 0));
  return Math.round(x / zoom);
}

/**
 * Ctrl+wheel zoom about the pointer: the scroll position that keeps the time under the pointer
 * where it is. `pointerPx` is the pointer's x from the scroll area's left edge.
 */
export function scrollLeftKeepingTime(pointerPx: number, scrollLeft: number, oldZoom: number, newZoom: number): number {
  const timeUs = Math.max(0, pointerPx + scrollLeft - TRACK_HEADER_WIDTH_PX) / oldZoom;
  return Math.max(0, timeUs * newZoom - pointerPx + TRACK_HEADER_WIDTH_PX);
}

/** Ctrl+wheel zoom factor per notch. */
export const WHEEL_ZOOM_FACTOR = 1.14;
/** Zoom button and shortcut factor. */
export const BUTTON_ZOOM_FACTOR = 1.25;
