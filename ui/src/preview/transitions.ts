// Transitions and in/out animations, each reduced to a LayerState for one clip at one time.
import type { Clip, ProjectData } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { clamp01 } from "../model/interpolation";
import { asNumber } from "../util/numbers";
import { clipCovers } from "./clipChoice";

export interface LayerState {
  opacity: number;
  x: number;
  y: number;
  xPercent: number;
  yPercent: number;
  scale: number;
  rotation: number;
  rotationX: number;
  rotationY: number;
  skewX: number;
  blur: number;
  clipPath: string | null;
}

export function identityLayerState(): LayerState {
  return { opacity: 1, x: 0, y: 0, xPercent: 0, yPercent: 0, scale: 1, rotation: 0, rotationX: 0, rotationY: 0, skewX: 0, blur: 0, clipPath: null };
}

function withFields(fields: Partial<LayerState>): LayerState {
  return { ...identityLayerState(), ...fields };
}

export const easeOutCubic = (p: number): number => 1 - (1 - p) ** 3;
export const easeInCubic = (p: number): number => p ** 3;

/** The transition acting on a clip at a time: same track, enabled, covering; earliest start wins. */
export function transitionClipAt(project: ProjectData, clip: Clip, t: number): Clip | null {
  if (clip.kind !== "video" && clip.kind !== "image") return null;
  let best: Clip | null = null;
  for (const c of project.clips) {
    if (!c.enabled || c.kind !== "adjustment" || c.trackId !== clip.trackId) continue;
    if (clipProperties(c).role !== "transition" || !clipCovers(c, t)) continue;
    if (!best || c.startUs < best.startUs) best = c;
  }
  return best;
}

export function pushOffset(direction: string, amount: number, outgoing: boolean): LayerState {
  const sign = outgoing ? 1 : -1;
  if (direction === "right") return withFields({ xPercent: 100 * amount * sign });
  if (direction === "up") return withFields({ yPercent: -100 * amount * sign });
  if (direction === "down") return withFields({ yPercent: 100 * amount * sign });
  return withFields({ xPercent: -100 * amount * sign });
}

export function transitionState(clip: Clip, transition: Clip | null, t: number): LayerState {
  if (!transition || !(transition.durationUs > 0)) return identityLayerState();
  const c = transition.startUs + transition.durationUs / 2;
  const h = Math.max(1, transition.durationUs / 2);
  const props = clipProperties(transition);
  const raw = typeof props.transition === "string" ? props.transition : "fade";
  const type = raw === "iris" ? "circleReveal" : raw === "pushLeft" || raw === "pushUp" ? "push" : raw;
  const direction = raw === "pushUp" ? "up" : raw === "pushLeft" ? "left" : typeof props.pushDirection === "string" ? props.pushDirection : "left";
  const outgoing = t < c;
  let p: number;
  if (outgoing) {
    if (clip.startUs + clip.durationUs < c - 50000) return identityLayerState();
    p = clamp01((t - transition.startUs) / h);
  } else {
    if (clip.startUs > c + 50000) return identityLayerState();
    p = clamp01((t - c) / h);
  }
  // r runs 0 → 1 on the way out and 1 → 0 on the way in: the amount of "away".
  const r = outgoing ? p : 1 - p;
  switch (type) {
    case "slide":
      return withFields({ x: outgoing ? -220 * p : 220 * (1 - p) });
    case "push":
      return pushOffset(direction, r, outgoing);
    case "wipe":
      return withFields({ clipPath: outgoing ? `inset(0 ${100 * p}% 0 0)` : `inset(0 0 0 ${100 * (1 - p)}%)` });
    case "circleReveal":
      return withFields({ clipPath: `circle(${outgoing ? 100 - 100 * p : 140 * p}% at 50% 50%)` });
    case "barnDoors":
      return withFields({ clipPath: `inset(0 ${50 * r}% 0 ${50 * r}%)` });
    case "zoom":
      return withFields(outgoing ? { opacity: 1 - p, scale: 1 + 0.08 * p } : { opacity: p, scale: 1.08 - 0.08 * p });
    case "blur":
      return withFields(outgoing ? { opacity: 1 - 0.18 * p, blur: 8 * p } : { opacity: 0.82 + 0.18 * p, blur: 8 * (1 - p) });
    case "spin":
      return withFields(
        outgoing ? { opacity: 1 - p, rotation: -12 * p, scale: 1 + 0.04 * p } : { opacity: p, rotation: 12 * (1 - p), scale: 1.04 - 0.04 * p },
      );
    case "zoomBlur":
      return withFields(
        outgoing
          ? { opacity: 1 - 0.2 * p, scale: 1 + 0.16 * p, blur: 10 * p }
          : { opacity: 0.8 + 0.2 * p, scale: 1.16 - 0.16 * p, blur: 10 * (1 - p) },
      );
    default:
      return withFields({ opacity: outgoing ? 1 - p : p });
  }
}

export function inAnimationState(name: string, p: number): LayerState {
  const r = 1 - p;
  switch (name) {
    case "fade in":
      return withFields({ opacity: p });
    case "slide from top":
      return withFields({ opacity: p, y: -180 * r });
    case "slide from bottom":
      return withFields({ opacity: p, y: 180 * r });
    case "slide from left":
      return withFields({ opacity: p, x: -240 * r });
    case "slide from right":
      return withFields({ opacity: p, x: 240 * r });
    case "zoom in":
      return withFields({ opacity: p, scale: 0.82 + 0.18 * p });
    case "bounce in":
      return withFields({ opacity: p, y: -150 * r + 22 * r * Math.sin(3 * Math.PI * p), scale: 0.86 + 0.14 * p + 0.05 * Math.sin(Math.PI * p) });
    case "twirl in":
      return withFields({ opacity: p, rotationY: 540 * r, skewX: 14 * r, scale: 0.74 + 0.26 * p });
    case "pop in":
      return withFields({ opacity: p, scale: 0.62 + 0.38 * p + 0.12 * Math.sin(Math.PI * p) });
    case "flip in":
      return withFields({ opacity: p, rotationX: 90 * r, scale: 0.92 + 0.08 * p });
    case "spin in":
      return withFields({ opacity: p, rotation: -18 * r, scale: 0.94 + 0.06 * p });
    case "blur in":
      return withFields({ opacity: p, blur: 14 * r });
    case "wipe in":
      return withFields({ clipPath: `inset(0 ${100 * r}% 0 0)` });
    default:
      return identityLayerState();
  }
}

export function outAnimationState(name: string, p: number): LayerState {
  switch (name) {
    case "fade out":
      return withFields({ opacity: 1 - p });
    case "slide to top":
      return withFields({ opacity: 1 - p, y: -180 * p });
    case "slide to bottom":
      return withFields({ opacity: 1 - p, y: 180 * p });
    case "slide to left":
      return withFields({ opacity: 1 - p, x: -240 * p });
    case "slide to right":
      return withFields({ opacity: 1 - p, x: 240 * p });
    case "zoom out":
      return withFields({ opacity: 1 - p, scale: 1 + 0.16 * p });
    case "bounce out":
      return withFields({ opacity: 1 - p, y: 150 * p - 20 * (1 - p) * Math.sin(3 * Math.PI * p), scale: 1 - 0.12 * p });
    case "twirl out":
      return withFields({ opacity: 1 - p, rotationY: 540 * p, skewX: -14 * p, scale: 1 - 0.22 * p });
    case "pop out":
      return withFields({ opacity: 1 - p, scale: 1 + 0.08 * Math.sin(Math.PI * p) - 0.34 * p });
    case "flip out":
      return withFields({ opacity: 1 - p, rotationX: -90 * p, scale: 1 - 0.08 * p });
    case "spin out":
      return withFields({ opacity: 1 - p, rotation: 18 * p, scale: 1 + 0.05 * p });
    case "blur out":
      return withFields({ opacity: 1 - p, blur: 14 * p });
    case "wipe out":
      return withFields({ clipPath: `inset(0 0 0 ${100 * p}%)` });
    default:
      return identityLayerState();
  }
}

/** An animation length in microseconds within the clip; null when it is not a number. */
function animationLength(value: unknown, fallbackSeconds: number, durationUs: number): number | null {
  const seconds = asNumber(value === undefined || value === null ? fallbackSeconds : value);
  if (!Number.isFinite(seconds)) return null;
  return Math.min(Math.max(0, durationUs), Math.max(0, seconds * 1000000));
}

export function animationState(clip: Clip, t: number): LayerState {
  const props = clipProperties(clip);
  const duration = clip.durationUs;
  const n = Math.min(Math.max(0, duration), Math.max(0, t - clip.startUs));
  const inName = typeof props.inAnimation === "string" ? props.inAnimation : "none";
  const outName = typeof props.outAnimation === "string" ? props.outAnimation : "none";
  const a = animationLength(props.inAnimationDurationSeconds, 0.5, duration);
  const o = animationLength(props.outAnimationDurationSeconds, 0.5, duration);
  if (outName !== "none" && o !== null && o > 0 && n >= duration - o) {
    return outAnimationState(outName, easeInCubic(clamp01((n - (duration - o)) / o)));
  }
  if (inName !== "none" && a !== null && a > 0 && n <= a) {
    return inAnimationState(inName, easeOutCubic(clamp01(n / a)));
  }
  return identityLayerState();
}
