// Keyframe diamonds and easing segments of a clip, and the geometry of the custom easing editor.
// Markup carries no inline style: positions come back as numbers for CSSOM setters.
// A clip can hold tens of thousands of keyframes (a generated or damaged file): only the marks
// near the view are drawn, and of those that share a pixel column only one, standing for the
// keyframe nearest the column's centre. The keyframes themselves all stay in the project.
import type { Clip, JsonObject } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { KEYFRAME_TOLERANCE_US, sanitizeKeyframeList, type SelectedKeyframe } from "../model/keyframes";
import { isJsonObject } from "../util/json";
import { escapeHtml } from "../kit/dom";
import type { LaneSpan } from "./drawSpan";

export interface DiamondEntry {
  property: string;
  /** Clamped into the clip. */
  timeUs: number;
}

export interface SegmentEntry {
  property: string;
  startUs: number;
  endUs: number;
  easing: string;
}

/** Markup plus, per emitted element in order, its left (and for segments width) in percent. */
export interface PositionedMarkup {
  html: string;
  positions: { left: number; width?: number }[];
}

/** A position along the clip as a percentage of its length (0 for a clip of length 0). */
export function clipPercent(timeUs: number, durationUs: number): number {
  return durationUs > 0 ? (timeUs / durationUs) * 100 : 0;
}

function keyframeLists(clip: Pick<Clip, "properties">): [string, ReturnType<typeof sanitizeKeyframeList>][] {
  const stored = clipProperties(clip).keyframes;
  if (!isJsonObject(stored)) return [];
  const out: [string, ReturnType<typeof sanitizeKeyframeList>][] = [];
  for (const property of Object.keys(stored)) {
    const list = stored[property];
    if (Array.isArray(list)) out.push([property, sanitizeKeyframeList(list)]);
  }
  return out;
}

// Lists are rebuilt only when the clip's properties (an edit makes a new object) or its length
// change: a render that only zooms or scrolls reuses them.
const diamondCache = new WeakMap<object, { durationUs: number; entries: DiamondEntry[] }>();
const segmentCache = new WeakMap<object, SegmentEntry[]>();

function byPropertyName(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** One diamond per keyframe, in time order (equal times by property name). */
export function keyframeDiamonds(clip: Pick<Clip, "properties" | "durationUs">): DiamondEntry[] {
  const key: JsonObject = clipProperties(clip);
  const cached = diamondCache.get(key);
  if (cached && cached.durationUs === clip.durationUs) return cached.entries;
  const max = Math.max(0, clip.durationUs);
  const entries: DiamondEntry[] = [];
  for (const [property, list] of keyframeLists(clip)) {
    for (const k of list) entries.push({ property, timeUs: Math.min(max, Math.max(0, k.timeUs)) });
  }
  entries.sort((a, b) => a.timeUs - b.timeUs || byPropertyName(a.property, b.property));
  diamondCache.set(key, { durationUs: clip.durationUs, entries });
  return entries;
}

/**
 * One segment per pair of neighbouring keyframes of a property, at the stored (unclamped) times,
 * in order of their start (equal starts by property name).
 */
export function keyframeSegments(clip: Pick<Clip, "properties">): SegmentEntry[] {
  const key: JsonObject = clipProperties(clip);
  const cached = segmentCache.get(key);
  if (cached) return cached;
  const out: SegmentEntry[] = [];
  for (const [property, list] of keyframeLists(clip)) {
    const sorted = [...list].sort((a, b) => a.timeUs - b.timeUs);
    for (let i = 1; i < sorted.length; i++) {
      const left = sorted[i - 1] as (typeof sorted)[number];
      const right = sorted[i] as (typeof sorted)[number];
      out.push({ property, startUs: left.timeUs, endUs: right.timeUs, easing: left.easing || "linear" });
    }
  }
  out.sort((a, b) => a.startUs - b.startUs || byPropertyName(a.property, b.property));
  segmentCache.set(key, out);
  return out;
}

/** Where a clip's times fall on the lanes: lane x = `originPx` + time × `pxPerUs`. */
export interface MarkAxis {
  originPx: number;
  pxPerUs: number;
}

/** What a render draws of a clip's keyframes: its axis and the lane span near the view. */
export interface MarkWindow {
  axis: MarkAxis;
  span: LaneSpan;
}

/**
 * Walks entries in time order and keeps, per pixel column, the one `better` prefers. Columns are
 * counted from the axis's origin, so moving a clip regroups nothing. `reaches` gives an entry's
 * stretch in clip time; entries whose stretch misses the span are skipped.
 */
function onePerColumn<T>(
  entries: readonly T[],
  { axis, span }: MarkWindow,
  reaches: (entry: T) => [number, number],
  better: (candidate: T, kept: T, columnCentreUs: number) => boolean,
): T[] {
  const scale = Number.isFinite(axis.pxPerUs) && axis.pxPerUs > 0 ? axis.pxPerUs : 0;
  const origin = Number.isFinite(axis.originPx) ? axis.originPx : 0;
  const out: T[] = [];
  let column = Number.NaN;
  for (const entry of entries) {
    const [from, to] = reaches(entry);
    if (origin + to * scale < span.left || origin + from * scale > span.right) continue;
    const c = Math.floor(from * scale);
    if (c !== column) {
      out.push(entry);
      column = c;
    } else if (better(entry, out[out.length - 1] as T, scale > 0 ? (c + 0.5) / scale : 0)) {
      out[out.length - 1] = entry;
    }
  }
  return out;
}

/**
 * The diamonds to draw (given in time order): those whose x lies in the span, one per pixel
 * column. A column shows the selected keyframe when it holds it, otherwise the keyframe nearest
 * its centre (the earlier on a tie); the mark carries that keyframe's property and time.
 */
export function keyframeMarks(
  diamonds: readonly DiamondEntry[],
  view: MarkWindow,
  isSelected: (entry: DiamondEntry) => boolean = () => false,
): DiamondEntry[] {
  return onePerColumn(
    diamonds,
    view,
    (e) => [e.timeUs, e.timeUs],
    (candidate, kept, centreUs) =>
      !isSelected(kept) && (isSelected(candidate) || Math.abs(candidate.timeUs - centreUs) < Math.abs(kept.timeUs - centreUs)),
  );
}

/**
 * The segments to draw (given in order of their start): those reaching into the span, one per
 * pixel column of their start, the one reaching furthest right, so every stretch that has a
 * segment still shows one.
 */
export function segmentMarks(segments: readonly SegmentEntry[], view: MarkWindow): SegmentEntry[] {
  return onePerColumn(
    segments,
    view,
    (s) => [Math.min(s.startUs, s.endUs), Math.max(s.startUs, s.endUs)],
    (candidate, kept) => candidate.endUs > kept.endUs,
  );
}

function isSelectedDiamond(clipId: string, entry: DiamondEntry, selected: SelectedKeyframe | null): boolean {
  return (
    selected !== null &&
    selected.clipId === clipId &&
    selected.property === entry.property &&
    Math.abs(selected.timeUs - entry.timeUs) <= KEYFRAME_TOLERANCE_US
  );
}

/** The diamonds' markup; with a window, only the marks `keyframeMarks` keeps. */
export function keyframeMarkersHtml(
  clip: Pick<Clip, "id" | "properties" | "durationUs">,
  selected: SelectedKeyframe | null,
  expanded = false,
  view?: MarkWindow,
): PositionedMarkup {
  let html = "";
  const positions: PositionedMarkup["positions"] = [];
  const all = keyframeDiamonds(clip);
  const entries = view ? keyframeMarks(all, view, (e) => isSelectedDiamond(clip.id, e, selected)) : all;
  for (const entry of entries) {
    let cls = "clip-keyframe";
    if (expanded) cls += " clip-keyframe--expanded";
    if (isSelectedDiamond(clip.id, entry, selected)) cls += " is-selected";
    const property = escapeHtml(entry.property);
    html += `<span class="${cls}" data-keyframe-property="${property}" data-keyframe-time="${Math.round(entry.timeUs)}" title="${property}"></span>`;
    positions.push({ left: clipPercent(entry.timeUs, clip.durationUs) });
  }
  return { html, positions };
}

/** The segments' markup; with a window, only the segments `segmentMarks` keeps. */
export function keyframeSegmentsHtml(clip: Pick<Clip, "properties" | "durationUs">, view?: MarkWindow): PositionedMarkup {
  let html = "";
  const positions: PositionedMarkup["positions"] = [];
  const all = keyframeSegments(clip);
  for (const s of view ? segmentMarks(all, view) : all) {
    const property = escapeHtml(s.property);
    const easing = escapeHtml(s.easing);
    html +=
      `<span class="clip-keyframe-segment" data-keyframe-segment data-keyframe-property="${property}"` +
      ` data-keyframe-time="${Math.round(s.startUs)}" data-easing="${easing}" title="${property}: ${easing}"></span>`;
    const left = clipPercent(s.startUs, clip.durationUs);
    positions.push({ left, width: Math.max(1, clipPercent(s.endUs, clip.durationUs) - left) });
  }
  return { html, positions };
}

// ---- custom easing editor geometry ----

export const BEZIER_DEFAULTS: readonly [number, number, number, number] = [0.33, 0, 0.67, 1];
export const BEZIER_FIELDS = ["x1", "y1", "x2", "y2"] as const;

/** The unit square in the editor's view box "0 0 200 120": (0,0) at (12,108), (1,1) at (188,12). */
export function bezierEditorPoint(x: number, y: number): { x: number; y: number } {
  const cx = Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));
  const cy = Math.min(1, Math.max(0, Number.isFinite(y) ? y : 0));
  return { x: 12 + cx * 176, y: 108 - cy * 96 };
}

/** A coordinate in plain decimal form, free of floating-point noise. */
function coord(n: number): string {
  return String(Math.round(n * 1000) / 1000);
}

export function bezierPathData(p1: { x: number; y: number }, p2: { x: number; y: number }): string {
  return `M 12 108 C ${coord(p1.x)} ${coord(p1.y)}, ${coord(p2.x)} ${coord(p2.y)}, 188 12`;
}

/** The four values from the form's fields; a missing or unreadable field gives its default. */
export function readBezierValues(read: (name: string) => string | null | undefined): [number, number, number, number] {
  return BEZIER_FIELDS.map((name, i) => {
    const text = read(name);
    const n = text === null || text === undefined || text === "" ? Number.NaN : Number(text);
    return Number.isFinite(n) ? n : (BEZIER_DEFAULTS[i] as number);
  }) as [number, number, number, number];
}
