// Keyframe diamonds and easing segments of a clip, and the geometry of the custom easing editor.
// Markup carries no inline style: positions come back as numbers for CSSOM setters.
import type { Clip } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { KEYFRAME_TOLERANCE_US, sanitizeKeyframeList, type SelectedKeyframe } from "../model/keyframes";
import { isJsonObject } from "../util/json";
import { escapeHtml } from "../kit/dom";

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

/** One diamond per keyframe, in time order (equal times by property name). */
export function keyframeDiamonds(clip: Pick<Clip, "properties" | "durationUs">): DiamondEntry[] {
  const max = Math.max(0, clip.durationUs);
  const entries: DiamondEntry[] = [];
  for (const [property, list] of keyframeLists(clip)) {
    for (const k of list) entries.push({ property, timeUs: Math.min(max, Math.max(0, k.timeUs)) });
  }
  return entries.sort((a, b) => a.timeUs - b.timeUs || a.property.localeCompare(b.property));
}

/** One segment per pair of neighbouring keyframes of a property, at the stored (unclamped) times. */
export function keyframeSegments(clip: Pick<Clip, "properties">): SegmentEntry[] {
  const out: SegmentEntry[] = [];
  for (const [property, list] of keyframeLists(clip)) {
    const sorted = [...list].sort((a, b) => a.timeUs - b.timeUs);
    for (let i = 1; i < sorted.length; i++) {
      const left = sorted[i - 1] as (typeof sorted)[number];
      const right = sorted[i] as (typeof sorted)[number];
      out.push({ property, startUs: left.timeUs, endUs: right.timeUs, easing: left.easing || "linear" });
    }
  }
  return out;
}

function isSelectedDiamond(clipId: string, entry: DiamondEntry, selected: SelectedKeyframe | null): boolean {
  return (
    selected !== null &&
    selected.clipId === clipId &&
    selected.property === entry.property &&
    Math.abs(selected.timeUs - entry.timeUs) <= KEYFRAME_TOLERANCE_US
  );
}

export function keyframeMarkersHtml(
  clip: Pick<Clip, "id" | "properties" | "durationUs">,
  selected: SelectedKeyframe | null,
  expanded = false,
): PositionedMarkup {
  let html = "";
  const positions: PositionedMarkup["positions"] = [];
  for (const entry of keyframeDiamonds(clip)) {
    let cls = "clip-keyframe";
    if (expanded) cls += " clip-keyframe--expanded";
    if (isSelectedDiamond(clip.id, entry, selected)) cls += " is-selected";
    const property = escapeHtml(entry.property);
    html += `<span class="${cls}" data-keyframe-property="${property}" data-keyframe-time="${Math.round(entry.timeUs)}" title="${property}"></span>`;
    positions.push({ left: clipPercent(entry.timeUs, clip.durationUs) });
  }
  return { html, positions };
}

export function keyframeSegmentsHtml(clip: Pick<Clip, "properties" | "durationUs">): PositionedMarkup {
  let html = "";
  const positions: PositionedMarkup["positions"] = [];
  for (const s of keyframeSegments(clip)) {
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
