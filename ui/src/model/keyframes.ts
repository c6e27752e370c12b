import type { Clip, JsonObject, JsonValue, ProjectData } from "./types";
import { clipProperties, mergeProperties, withProperties, type PropertyPatch } from "./propertyMap";
import { isJsonObject } from "../util/json";
import { asNumber, roundHalfUp } from "../util/numbers";
import { roundTime } from "../util/time";
import { deepCopy } from "../util/deepCopy";

/** Two keyframes of one property never lie closer than this; it also decides which keyframe a time names. */
export const KEYFRAME_TOLERANCE_US = 16000;

export type Easing = "linear" | "easeIn" | "easeOut" | "easeInOut" | "hold" | "custom";

export interface Keyframe {
  /** Microseconds from the clip's start. */
  timeUs: number;
  value: number;
  /** One of `Easing` in practice; an unknown name runs linearly. */
  easing: string;
  /** [x1, y1, x2, y2] for `custom`; kept as stored. */
  bezier?: JsonValue;
}

export type KeyframeMap = Record<string, Keyframe[]>;

export interface SelectedKeyframe {
  clipId: string;
  property: string;
  timeUs: number;
}

export interface CopiedKeyframe extends Keyframe {
  property: string;
}

export type KeyframePreset = "fadeIn" | "fadeOut" | "scalePop" | "slideIn";

const BASE_VALUES: Record<string, number> = {
  scale: 1,
  opacity: 1,
  volume: 1,
  shakeSpeed: 1,
  speed: 1,
  maskWidth: 100,
  maskHeight: 100,
  fontSize: 34,
  lineHeight: 1.12,
  shadowOpacity: 0.65,
  shadowY: 2,
  shadowBlur: 8,
};

/** The value a property has when the clip holds neither keyframes nor a value for it. */
export function keyframeBaseValue(property: string): number {
  return Object.prototype.hasOwnProperty.call(BASE_VALUES, property) ? (BASE_VALUES[property] as number) : 0;
}

/**
 * Cleans one stored keyframe list, keeping its order: non-objects are dropped, and so are keyframes
 * whose time is not a finite number (an absent or null time is 0); a value that is not a finite
 * number reads as 0 and a missing easing as `linear`.
 */
export function sanitizeKeyframeList(stored: unknown): Keyframe[] {
  if (!Array.isArray(stored)) return [];
  const out: Keyframe[] = [];
  for (const element of stored) {
    if (!isJsonObject(element)) continue;
    const rawTime = element.timeUs;
    const timeUs = rawTime === undefined || rawTime === null ? 0 : asNumber(rawTime);
    if (!Number.isFinite(timeUs)) continue;
    const value = asNumber(element.value);
    const keyframe: Keyframe = {
      timeUs,
      value: Number.isFinite(value) ? value : 0,
      easing: typeof element.easing === "string" ? element.easing : "linear",
    };
    if (element.bezier !== undefined) keyframe.bezier = element.bezier;
    out.push(keyframe);
  }
  return out;
}

/** The clip's keyframe map, sanitised; a stored `keyframes` that is no object reads as empty. */
export function clipKeyframes(clip: Pick<Clip, "properties">): KeyframeMap {
  const stored = clipProperties(clip).keyframes;
  const map: KeyframeMap = {};
  if (!isJsonObject(stored)) return map;
  for (const key of Object.keys(stored)) map[key] = sanitizeKeyframeList(stored[key]);
  return map;
}

function keyframeToJson(k: Keyframe): JsonObject {
  const out: JsonObject = { timeUs: k.timeUs, value: k.value, easing: k.easing };
  if (k.bezier !== undefined) out.bezier = k.bezier;
  return out;
}

/** The clip with its whole keyframe map written back. */
export function withKeyframes(clip: Clip, map: KeyframeMap): Clip {
  const json: JsonObject = {};
  for (const key of Object.keys(map)) json[key] = (map[key] ?? []).map(keyframeToJson);
  return withProperties(clip, mergeProperties(clipProperties(clip), { keyframes: json }));
}

function sortByTime(list: Keyframe[]): Keyframe[] {
  return list.sort((a, b) => a.timeUs - b.timeUs);
}

/** The list without keyframes within the tolerance of the new one's time, plus it, sorted. */
export function putKeyframe(list: readonly Keyframe[], keyframe: Keyframe): Keyframe[] {
  const kept = list.filter((k) => Math.abs(k.timeUs - keyframe.timeUs) > KEYFRAME_TOLERANCE_US);
  kept.push(keyframe);
  return sortByTime(kept);
}

/** The playhead as a time within the clip, clamped to the clip's span. */
export function clipRelativeTime(clip: Pick<Clip, "startUs" | "durationUs">, playheadUs: number): number {
  return roundTime(Math.min(clip.durationUs, Math.max(0, playheadUs - clip.startUs)));
}

function staticNumber(clip: Clip, property: string): number {
  const n = asNumber(clipProperties(clip)[property]);
  return Number.isFinite(n) ? n : keyframeBaseValue(property);
}

/** The value a new keyframe takes: linear between neighbours whatever their easing. */
export function valueAtClipTime(clip: Clip, property: string, timeUs: number): number {
  const list = clipKeyframes(clip)[property] ?? [];
  if (list.length === 0) return staticNumber(clip, property);
  const sorted = sortByTime([...list]);
  let a: Keyframe | undefined;
  let b: Keyframe | undefined;
  for (const k of sorted) {
    if (k.timeUs <= timeUs) a = k;
    if (b === undefined && k.timeUs >= timeUs) b = k;
  }
  if (a && b && a.timeUs !== b.timeUs) {
    return a.value + ((b.value - a.value) * (timeUs - a.timeUs)) / Math.max(1, b.timeUs - a.timeUs);
  }
  return (a ?? b)?.value ?? staticNumber(clip, property);
}

/**
 * After a property edit at the playhead, keys the patched values of properties that are already
 * animated; properties without keyframes are never keyed by an edit.
 */
export function writeKeyframesForPatch(clip: Clip, patch: PropertyPatch, playheadUs: number): Clip {
  const map = clipKeyframes(clip);
  const keyed = Object.keys(patch).filter(
    (key) => (map[key]?.length ?? 0) > 0 && Number.isFinite(asNumber(patch[key])),
  );
  if (keyed.length === 0) return clip;
  const t = clipRelativeTime(clip, playheadUs);
  for (const key of keyed) {
    map[key] = putKeyframe(map[key] ?? [], { timeUs: t, value: asNumber(patch[key]), easing: "linear" });
  }
  return withKeyframes(clip, map);
}

function replaceClip(project: ProjectData, clip: Clip): ProjectData {
  return { ...project, clips: project.clips.map((c) => (c.id === clip.id ? clip : c)) };
}

function findClip(project: ProjectData, clipId: string): Clip | undefined {
  return project.clips.find((c) => c.id === clipId);
}

/** Adds a keyframe of the property's current value at the playhead; null when the clip is gone. */
export function addKeyframeInProject(
  project: ProjectData,
  clipId: string,
  property: string,
  playheadUs: number,
): { project: ProjectData; timeUs: number } | null {
  const clip = findClip(project, clipId);
  if (!clip) return null;
  const t = clipRelativeTime(clip, playheadUs);
  const value = valueAtClipTime(clip, property, t);
  const map = clipKeyframes(clip);
  map[property] = putKeyframe(map[property] ?? [], { timeUs: t, value, easing: "linear" });
  return { project: replaceClip(project, withKeyframes(clip, map)), timeUs: t };
}

/** Removes the property's keyframes near the time; an emptied list leaves the map. */
export function deleteKeyframesInProject(
  project: ProjectData,
  clipId: string,
  property: string,
  timeUs: number,
): ProjectData {
  const clip = findClip(project, clipId);
  if (!clip) return project;
  const map = clipKeyframes(clip);
  const list = (map[property] ?? []).filter((k) => Math.abs(k.timeUs - timeUs) > KEYFRAME_TOLERANCE_US);
  if (list.length === 0) delete map[property];
  else map[property] = list;
  return replaceClip(project, withKeyframes(clip, map));
}

export function setKeyframeEasingInProject(
  project: ProjectData,
  clipId: string,
  property: string,
  timeUs: number,
  easing: string,
  bezier?: JsonValue,
): ProjectData {
  const clip = findClip(project, clipId);
  if (!clip) return project;
  const map = clipKeyframes(clip);
  map[property] = (map[property] ?? []).map((k) => {
    if (Math.abs(k.timeUs - timeUs) > KEYFRAME_TOLERANCE_US) return k;
    const changed: Keyframe = { ...k, easing };
    // No curve given (undefined or null): an earlier curve stays for a later switch back to custom.
    if (bezier !== undefined && bezier !== null) changed.bezier = deepCopy(bezier);
    return changed;
  });
  return replaceClip(project, withKeyframes(clip, map));
}

/** The index of the keyframe nearest the time within the tolerance (the first on a tie), or -1. */
export function nearestKeyframeIndex(list: readonly Keyframe[], timeUs: number): number {
  let best = -1;
  let bestDistance = Number.POSITIVE_INFINITY;
  list.forEach((k, i) => {
    const d = Math.abs(k.timeUs - timeUs);
    if (d <= KEYFRAME_TOLERANCE_US && d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

/**
 * Moves the one keyframe nearest `fromUs` to `toUs` (clamped into the clip). Only that keyframe
 * moves: a drag passing a neighbour must not pick it up. Null when the clip is gone.
 */
export function moveKeyframeInProject(
  project: ProjectData,
  clipId: string,
  property: string,
  fromUs: number,
  toUs: number,
): { project: ProjectData; timeUs: number } | null {
  const clip = findClip(project, clipId);
  if (!clip) return null;
  const t = roundTime(Math.min(clip.durationUs, Math.max(0, toUs)));
  const map = clipKeyframes(clip);
  const list = map[property] ?? [];
  const index = nearestKeyframeIndex(list, fromUs);
  if (index < 0) return { project, timeUs: t };
  const moved = list.map((k, i) => (i === index ? { ...k, timeUs: t } : k));
  map[property] = sortByTime(moved);
  return { project: replaceClip(project, withKeyframes(clip, map)), timeUs: t };
}

/** The first keyframe of the property within the tolerance of the time, copied, or null. */
export function copyKeyframeAt(
  project: ProjectData,
  clipId: string,
  property: string,
  timeUs: number,
): CopiedKeyframe | null {
  const clip = findClip(project, clipId);
  if (!clip) return null;
  const found = (clipKeyframes(clip)[property] ?? []).find(
    (k) => Math.abs(k.timeUs - timeUs) <= KEYFRAME_TOLERANCE_US,
  );
  return found ? { ...deepCopy(found), property } : null;
}

/** Writes copied keyframes at the playhead, keeping their spacing; null when the clip is gone. */
export function pasteKeyframesInProject(
  project: ProjectData,
  clipId: string,
  copied: readonly CopiedKeyframe[],
  playheadUs: number,
): ProjectData | null {
  const clip = findClip(project, clipId);
  const first = copied[0];
  if (!clip || !first) return null;
  const t0 = clipRelativeTime(clip, playheadUs);
  const base = first.timeUs;
  const map = clipKeyframes(clip);
  for (const k of copied) {
    const t = roundTime(Math.min(clip.durationUs, Math.max(0, t0 + k.timeUs - base)));
    const keyframe: Keyframe = { timeUs: t, value: k.value, easing: k.easing };
    if (k.bezier !== undefined) keyframe.bezier = deepCopy(k.bezier);
    map[k.property] = putKeyframe(map[k.property] ?? [], keyframe);
  }
  return replaceClip(project, withKeyframes(clip, map));
}

function kf(timeUs: number, value: number, easing: Easing): Keyframe {
  return { timeUs, value, easing };
}

/** Replaces whole lists with one of the four presets; an unknown preset rewrites the map unchanged. */
export function applyKeyframePresetInProject(project: ProjectData, clipId: string, preset: string): ProjectData {
  const clip = findClip(project, clipId);
  if (!clip) return project;
  const d = clip.durationUs;
  const r = Math.max(100000, Math.min(1000000, roundHalfUp(0.3 * d)));
  const map = clipKeyframes(clip);
  switch (preset) {
    case "fadeIn":
      map.opacity = [kf(0, 0, "easeOut"), kf(r, 1, "linear")];
      break;
    case "fadeOut":
      map.opacity = [kf(Math.max(0, d - r), 1, "easeIn"), kf(d, 0, "linear")];
      break;
    case "scalePop":
      map.scale = [kf(0, 0.82, "easeOut"), kf(r, 1.08, "easeInOut"), kf(2 * r, 1, "linear")];
      break;
    case "slideIn":
      map.x = [kf(0, -260, "easeOut"), kf(r, 0, "linear")];
      map.opacity = [kf(0, 0, "easeOut"), kf(r, 1, "linear")];
      break;
    default:
      break;
  }
  return replaceClip(project, withKeyframes(clip, map));
}

