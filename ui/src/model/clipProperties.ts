import type { Caption, Clip, ClipKind, JsonObject } from "./types";
import { clipProperties, mergeProperties, withProperties, type PropertyPatch } from "./propertyMap";
import { effectDisplayName, effectPresetProperties, isEffectId, isTransitionId, transitionDisplayName } from "./catalogues";
import { writeKeyframesForPatch } from "./keyframes";
import { deepCopy } from "../util/deepCopy";
import { asNumber, clamp } from "../util/numbers";
import { roundTime } from "../util/time";

export const MIN_CLIP_US = 100000;
export const MIN_SPEED = 0.1;
export const MAX_SPEED = 4;
export const MAX_TRANSITION_US = 10000000;

/** Properties of media clips and freeze frames, key order as the preview and inspector expect. */
export function defaultClipProperties(kind: ClipKind): JsonObject {
  if (kind === "audio") {
    return { volume: 1, pan: 0, muted: false, audioFadeInSeconds: 0, audioFadeOutSeconds: 0 };
  }
  return {
    x: 0,
    y: 0,
    scale: 1,
    rotation: 0,
    opacity: 1,
    blendMode: "normal",
    inAnimation: "none",
    outAnimation: "none",
    inAnimationDurationSeconds: 0.5,
    outAnimationDurationSeconds: 0.5,
  };
}

function textStyleBase(): JsonObject {
  return {
    text: "Text",
    x: 0,
    y: 0,
    scale: 1,
    rotation: 0,
    opacity: 1,
    color: "#ffffff",
    fontFamily: "Segoe UI",
    fontSize: 34,
    fontWeight: "700",
    fontStyle: "normal",
    textAlign: "center",
    lineHeight: 1.12,
    letterSpacing: 0,
    strokeColor: "#000000",
    strokeWidth: 0,
    shadowColor: "#000000",
    shadowOpacity: 0.65,
    shadowX: 0,
    shadowY: 2,
    shadowBlur: 8,
  };
}

export interface TextPresetDefinition {
  id: string;
  name: string;
  overrides: JsonObject;
}

export const TEXT_PRESETS: readonly TextPresetDefinition[] = [
  { id: "blank", name: "Text", overrides: {} },
  { id: "title", name: "Title", overrides: { text: "Title", y: -90, scale: 1.45 } },
  { id: "caption", name: "Caption", overrides: { text: "Caption", y: 220, scale: 0.78 } },
  { id: "lowerThird", name: "Lower third", overrides: { text: "Lower third", x: -260, y: 170, scale: 0.9 } },
  {
    id: "neon",
    name: "Neon title",
    overrides: {
      text: "Neon",
      y: -40,
      scale: 1.25,
      color: "#b7f34a",
      fontWeight: "900",
      strokeColor: "#071007",
      strokeWidth: 1,
      shadowColor: "#b7f34a",
      shadowOpacity: 0.9,
      shadowX: 0,
      shadowY: 0,
      shadowBlur: 24,
    },
  },
  {
    id: "outlined",
    name: "Outlined",
    overrides: {
      text: "Outlined",
      y: 120,
      scale: 1.05,
      color: "#101010",
      fontWeight: "800",
      strokeColor: "#ffffff",
      strokeWidth: 4,
      shadowColor: "#b7f34a",
      shadowOpacity: 0.45,
      shadowX: 4,
      shadowY: 4,
      shadowBlur: 10,
    },
  },
];

/** Clip name and properties of a text preset; an unknown id gives the blank preset. */
export function textPreset(presetId: string): { name: string; properties: JsonObject } {
  const preset = TEXT_PRESETS.find((p) => p.id === presetId) ?? (TEXT_PRESETS[0] as TextPresetDefinition);
  return { name: preset.name, properties: mergeProperties(textStyleBase(), preset.overrides) };
}

/** Properties of a generated caption clip; word times become relative to the caption start. */
export function captionClipProperties(caption: Caption, language: string | null): JsonObject {
  const start = caption.startUs;
  const words = Array.isArray(caption.words) ? caption.words : [];
  return {
    ...mergeProperties(textStyleBase(), { text: caption.text, y: 220, scale: 0.78 }),
    generatedCaption: true,
    captionLanguage: language ?? "auto",
    words: words.map((w) => ({
      text: w.text,
      startUs: roundTime(w.startUs - start),
      endUs: roundTime(w.endUs - start),
      timingSource: w.timingSource,
    })),
  };
}

/** Playback rate kept within 0.1..4; absent, null or not a finite number counts as 1. */
export function clampSpeed(value: unknown): number {
  if (value === undefined || value === null) return 1;
  const n = asNumber(value);
  return Number.isFinite(n) ? clamp(n, MIN_SPEED, MAX_SPEED) : 1;
}

/** Re-times a clip for its speed: the source span stays, the timeline length follows. */
export function applyClipSpeed(clip: Clip): Clip {
  const props = clipProperties(clip);
  const s = clampSpeed(props.speed);
  const source = Math.max(MIN_CLIP_US, roundTime(clip.sourceDurationUs || clip.durationUs));
  return {
    ...clip,
    durationUs: roundTime(Math.max(MIN_CLIP_US, source / s)),
    sourceDurationUs: source,
    properties: mergeProperties(props, { speed: s }),
  };
}

/**
 * Applies a properties patch with the rules that go with some keys: speed re-times media clips,
 * a new effect id resets to its preset, a transition id or length re-shapes the transition, and
 * animated keys are keyed at the playhead when one is given.
 */
export function applyPropertyPatch(clip: Clip, patch: PropertyPatch, playheadUs?: number): Clip {
  const original = clip;
  let merged = mergeProperties(clipProperties(clip), patch);
  let next: Clip = withProperties(clip, merged);

  if ("speed" in patch && (clip.kind === "video" || clip.kind === "audio")) {
    next = applyClipSpeed(next);
    merged = clipProperties(next) as JsonObject;
  }

  if (merged.role === "effect" && isEffectId(patch.effect)) {
    merged = mergeProperties(merged, effectPresetProperties(patch.effect), patch, { role: "effect" });
    next = { ...next, name: effectDisplayName(patch.effect), properties: merged };
  }

  if (merged.role === "transition") {
    if (isTransitionId(patch.transition)) {
      merged = mergeProperties(merged, { transition: patch.transition, role: "transition" });
      next = { ...next, name: transitionDisplayName(patch.transition), properties: merged };
    }
    if ("fadeTimeSeconds" in patch) {
      const raw = asNumber(patch.fadeTimeSeconds);
      const seconds = Number.isFinite(raw) ? raw : 1;
      const length = roundTime(Math.min(MAX_TRANSITION_US, Math.max(MIN_CLIP_US, seconds * 1000000)));
      const centre = roundTime(original.startUs + original.durationUs / 2);
      merged = mergeProperties(merged, { fadeTimeSeconds: length / 1000000, role: "transition" });
      next = {
        ...next,
        startUs: roundTime(Math.max(0, centre - length / 2)),
        durationUs: length,
        sourceDurationUs: length,
        properties: merged,
      };
    }
  }

  if (playheadUs !== undefined) next = writeKeyframesForPatch(next, patch, playheadUs);
  return next;
}

/** Keys that describe what a clip is rather than how it looks; they are not pasted. */
const NOT_COPIED = new Set(["keyframes", "role", "transition", "effect", "groupId"]);

/** A deep copy of the clip's properties for pasting onto other clips. */
export function copyableClipProperties(clip: Clip): JsonObject {
  const out: JsonObject = {};
  const props = clipProperties(clip);
  for (const key of Object.keys(props)) {
    if (!NOT_COPIED.has(key)) out[key] = deepCopy(props[key] as JsonObject[string]);
  }
  return out;
}
