import type { Clip } from "./types";
import { clipProperties } from "./propertyMap";
import { sanitizeKeyframeList, type Keyframe } from "./keyframes";
import { isJsonObject } from "../util/json";
import { asNumber } from "../util/numbers";

/** The cleaned keyframe list of one property, in stored order. */
export function propertyKeyframes(clip: Pick<Clip, "properties">, property: string): Keyframe[] {
  const map = clipProperties(clip).keyframes;
  if (!isJsonObject(map)) return [];
  return sanitizeKeyframeList(map[property]);
}

/** Weight of a segment fraction for the named easings; unknown names run linearly. */
export function easeProgress(p: number, easing: string): number {
  switch (easing) {
    case "easeIn":
      return p * p;
    case "easeOut":
      return 1 - (1 - p) * (1 - p);
    case "easeInOut":
      return p < 0.5 ? 2 * p * p : 1 - ((2 - 2 * p) * (2 - 2 * p)) / 2;
    default:
      return p;
  }
}

/** A usable custom curve: exactly four entries. */
function bezierPoints(bezier: unknown): unknown[] | null {
  return Array.isArray(bezier) && bezier.length === 4 ? bezier : null;
}

function controlY(value: unknown): number {
  return clamp01(asNumber(value));
}

/**
 * Height of the cubic curve from (0,0) to (1,1) at parameter p. Only y1 and y2 take part (clamped to
 * 0..1, so the curve never overshoots); without a usable curve the weight is linear.
 */
export function bezierEase(p: number, bezier: unknown): number {
  const points = bezierPoints(bezier);
  if (!points) return p;
  const y1 = controlY(points[1]);
  const y2 = controlY(points[3]);
  const q = 1 - p;
  return 3 * q * q * p * y1 + 3 * q * p * p * y2 + p * p * p;
}

/** Value of a keyframe list at a clip-relative time; an empty list gives 0. */
export function interpolateKeyframes(list: readonly Keyframe[], timeUs: number): number {
  if (list.length === 0) return 0;
  const sorted = [...list].sort((a, b) => a.timeUs - b.timeUs);
  const first = sorted[0] as Keyframe;
  if (timeUs <= first.timeUs) return first.value;
  for (let i = 0; i + 1 < sorted.length; i++) {
    const left = sorted[i] as Keyframe;
    const right = sorted[i + 1] as Keyframe;
    if (left.timeUs <= timeUs && timeUs <= right.timeUs) {
      if (left.easing === "hold") return left.value;
      const p = (timeUs - left.timeUs) / (right.timeUs - left.timeUs);
      const w =
        left.easing === "custom" && bezierPoints(left.bezier) ? bezierEase(p, left.bezier) : easeProgress(p, left.easing);
      return left.value + (right.value - left.value) * w;
    }
  }
  return (sorted[sorted.length - 1] as Keyframe).value;
}

/**
 * The one way a property is read at a timeline time: keyframed value when animated, else the
 * static value, else the caller's fallback.
 */
export function sampleProperty(clip: Clip, property: string, fallback: number, timelineUs: number): number {
  const clipTime = Math.min(clip.durationUs, Math.max(0, timelineUs - clip.startUs));
  const list = propertyKeyframes(clip, property);
  if (list.length > 0) return interpolateKeyframes(list, clipTime);
  const stored = clipProperties(clip)[property];
  const n = asNumber(stored === undefined || stored === null ? fallback : stored);
  return Number.isFinite(n) ? n : fallback;
}

/** x limited to 0..1; anything that is not a finite number gives 0. */
export function clamp01(x: unknown): number {
  if (typeof x !== "number" || !Number.isFinite(x)) return 0;
  return Math.min(1, Math.max(0, x));
}
