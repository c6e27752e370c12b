// The whole look of one layer at one time, as plain values: transform, opacity, blend mode,
// colour, filter chain, overlay variables, pixelation and clip. layerStyle.ts writes it.
import type { Clip, ProjectData } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { sampleProperty } from "../model/interpolation";
import { cssBlendMode, cssHexColor, rgbaColor } from "./colors";
import { chromaKey, type ChromaKey } from "./masks";
import { animationState, transitionState, type LayerState } from "./transitions";
import { clipCovers } from "./clipChoice";

/** A sampled number; anything that comes out non-finite reads as the default. */
export function sample(clip: Clip, key: string, fallback: number, t: number): number {
  const v = sampleProperty(clip, key, fallback, t);
  return Number.isFinite(v) ? v : fallback;
}

/** The effect clips acting on a clip at a time: enabled effect adjustments on visible rows above it. */
export function effectClipsAbove(project: ProjectData, clip: Clip, t: number): Clip[] {
  const own = project.tracks.find((tr) => tr.id === clip.trackId);
  if (!own) return [];
  const above = new Set(project.tracks.filter((tr) => tr.visible && tr.index < own.index).map((tr) => tr.id));
  return project.clips.filter(
    (c) => c.enabled && c.kind === "adjustment" && clipProperties(c).role === "effect" && above.has(c.trackId) && clipCovers(c, t),
  );
}

export interface DropShadow {
  x: number;
  y: number;
  blur: number;
  color: string;
}

export interface EffectTotals {
  opacity: number;
  brightness: number;
  contrast: number;
  saturation: number;
  temperature: number;
  vignette: number;
  sharpen: number;
  matte: number;
  grainIntensity: number;
  blurAmount: number;
  motionBlurAmount: number;
  directionalBlurAmount: number;
  directionalBlurAngle: number;
  scanlineIntensity: number;
  pixelate: number;
  glowIntensity: number;
  chromaticAmount: number;
  shakeIntensity: number;
  shakeSpeed: number;
  fisheyeAmount: number;
  lensDistortionAmount: number;
  dropShadows: DropShadow[];
  glowColor: string;
}

const PRODUCTS = ["opacity", "brightness", "contrast", "saturation"] as const;
const SUMS = [
  "temperature",
  "vignette",
  "sharpen",
  "matte",
  "grainIntensity",
  "motionBlurAmount",
  "directionalBlurAmount",
  "directionalBlurAngle",
  "scanlineIntensity",
  "glowIntensity",
  "chromaticAmount",
  "shakeIntensity",
  "shakeSpeed",
  "fisheyeAmount",
  "lensDistortionAmount",
] as const;

/** Combines the parameters of the effect clips: products for factors, sums for strengths. */
export function aggregateEffects(effects: readonly Clip[], t: number): EffectTotals {
  const totals = {
    opacity: 1,
    brightness: 1,
    contrast: 1,
    saturation: 1,
    blurAmount: 0,
    pixelate: 0,
    dropShadows: [] as DropShadow[],
    glowColor: "#b7f34a",
  } as EffectTotals;
  for (const key of SUMS) totals[key] = 0;
  let glowFound = false;
  for (const fx of effects) {
    const props = clipProperties(fx);
    for (const key of PRODUCTS) totals[key] *= sample(fx, key, 1, t);
    for (const key of SUMS) totals[key] += sample(fx, key, 0, t);
    totals.blurAmount += sample(fx, "blurAmount", sample(fx, "dreamBlur", 0, t), t);
    totals.pixelate += sample(fx, "pixelate", sample(fx, "pixelSnap", 0, t), t);
    if (props.effect === "dropShadow") {
      totals.dropShadows.push({
        x: sample(fx, "shadowX", 18, t),
        y: sample(fx, "shadowY", 18, t),
        blur: sample(fx, "shadowBlur", 18, t),
        color: rgbaColor(props.shadowColor ?? "#000000", sample(fx, "shadowOpacity", 0.7, t)),
      });
    }
    if (!glowFound && props.effect === "glow") {
      glowFound = true;
      if (typeof props.glowColor === "string" && props.glowColor !== "") totals.glowColor = props.glowColor;
    }
  }
  return totals;
}

export interface LayerLook {
  transform: string;
  /** Whether the transform turns the layer out of the screen plane. */
  is3d: boolean;
  opacity: number;
  blendMode: string;
  color: string;
  /** The filter chain without the chroma-key reference (added where the key runs as a filter). */
  filterBase: string;
  /** The drop shadows of the chain (glow, shadows, colour fringes), kept apart for canvas layers. */
  shadows: string;
  chroma: ChromaKey | null;
  vars: Record<string, string>;
  pixelated: boolean;
  pixelFactor: number;
  borderRadius: string;
  clipPath: string | null;
}

/** Numbers written into CSS texts without float noise. */
function n(v: number): number {
  return Math.round(v * 10000) / 10000;
}

function mod(a: number, m: number): number {
  return ((a % m) + m) % m;
}

export function layerLook(clip: Clip, t: number, effects: readonly Clip[] = [], transition: Clip | null = null): LayerLook {
  const props = clipProperties(clip);
  const own = (key: string, fallback: number): number => sample(clip, key, fallback, t);
  const x = own("x", 0);
  const y = own("y", 0);
  const scale = own("scale", 1);
  const rotation = own("rotation", 0);
  const tr: LayerState = transitionState(clip, transition, t);
  const an: LayerState = animationState(clip, t);
  const fx = aggregateEffects(effects, t);

  const temperature = own("temperature", 0);
  const B = own("brightness", 1) * fx.brightness * Math.max(0.5, 1 - 0.06 * fx.matte) * Math.max(0.2, 1 + 0.025 * temperature);
  const C = own("contrast", 1) * fx.contrast * Math.max(0.5, 1 + 0.14 * fx.sharpen - 0.15 * fx.matte);
  const S =
    own("saturation", 1) *
    fx.saturation *
    (1 + Math.min(0.2, 0.08 * Math.abs(fx.temperature + temperature))) *
    Math.max(0.1, 1 + 0.16 * (own("redSaturation", 0) + own("greenSaturation", 0) + own("blueSaturation", 0)));
  const H = 13 * fx.temperature + 10 * temperature + 20 * own("tint", 0) + 10 * own("redHue", 0) + 7 * own("greenHue", 0) - 10 * own("blueHue", 0);
  const P = 0.12 * Math.max(0, fx.temperature + temperature);
  const L = Math.max(0, tr.blur + an.blur + 10 * fx.blurAmount + 4 * fx.motionBlurAmount + 3 * fx.directionalBlurAmount);

  const filterBase = `brightness(${n(B)}) contrast(${n(C)}) saturate(${n(S)}) hue-rotate(${n(H)}deg) sepia(${n(P)}) blur(${n(L)}px)`;
  const shadows: string[] = [];
  if (fx.glowIntensity > 0) {
    shadows.push(`drop-shadow(0px 0px ${Math.round(18 * fx.glowIntensity)}px ${rgbaColor(fx.glowColor, Math.min(1, 0.75 * fx.glowIntensity))})`);
  }
  for (const s of fx.dropShadows) shadows.push(`drop-shadow(${n(s.x)}px ${n(s.y)}px ${n(s.blur)}px ${s.color})`);
  if (fx.chromaticAmount > 0) {
    const D = Math.round(4 * fx.chromaticAmount);
    shadows.push(`drop-shadow(${D}px 0px 0px rgba(255, 40, 80, 0.55))`, `drop-shadow(${-D}px 0px 0px rgba(0, 214, 255, 0.55))`);
  }

  const strength = own("chromaKeyIntensity", 0);
  const chroma = strength > 0.01 ? chromaKey(props.chromaKeyColor ?? "#00ff00", strength) : null;

  const pixelated = fx.pixelate >= 1;
  const F = pixelated ? Math.min(32, Math.max(1, 1 + fx.pixelate)) : 1;

  const speed = fx.shakeSpeed === 0 ? 1 : fx.shakeSpeed;
  const phase = t / Math.max(1, 72000 / Math.max(0.2, speed));
  const shakeX = fx.shakeIntensity > 0 ? Math.sin(1.7 * phase) * 9 * fx.shakeIntensity : 0;
  const shakeY = fx.shakeIntensity > 0 ? Math.cos(2.3 * phase) * 7 * fx.shakeIntensity : 0;
  const angle = (fx.directionalBlurAngle * Math.PI) / 180;
  const dirX = Math.cos(angle) * 2 * fx.directionalBlurAmount;
  const dirY = Math.sin(angle) * 2 * fx.directionalBlurAmount;
  const tx = x + tr.x + an.x + shakeX + dirX;
  const ty = y + tr.y + an.y + shakeY + dirY;
  const txp = tr.xPercent + an.xPercent;
  const typ = tr.yPercent + an.yPercent;
  const s = scale * tr.scale * an.scale * (1 + 0.04 * Math.max(0, fx.fisheyeAmount));
  const k = tr.skewX + an.skewX + 7 * fx.lensDistortionAmount;
  const rx = tr.rotationX + an.rotationX;
  const ry = tr.rotationY + an.rotationY;
  const rz = rotation + tr.rotation + an.rotation;
  const transform =
    `translate(calc(${n(tx)}px + ${n(txp)}%), calc(${n(ty)}px + ${n(typ)}%)) perspective(900px) ` +
    `rotateX(${n(rx)}deg) rotateY(${n(ry)}deg) rotate(${n(rz)}deg) skewX(${n(k)}deg) scale(${n(s)})`;

  const opacity = Math.min(1, Math.max(0, own("opacity", 1) * fx.opacity * tr.opacity * an.opacity));

  return {
    transform,
    is3d: rx !== 0 || ry !== 0,
    opacity: Number.isFinite(opacity) ? opacity : 1,
    blendMode: cssBlendMode(props.blendMode),
    color: cssHexColor(props.color, "#ffffff"),
    filterBase,
    shadows: shadows.join(" "),
    chroma,
    vars: {
      "--vignette-opacity": String(n(Math.min(0.72, 0.58 * Math.max(0, fx.vignette)))),
      "--grain-opacity": String(n(Math.min(0.85, 0.32 * Math.max(0, fx.grainIntensity)))),
      "--grain-x": `${mod(Math.round(t / 23000), 96)}px`,
      "--grain-y": `${mod(Math.round(t / 37000), 96)}px`,
      "--scanline-opacity": String(n(Math.min(0.36, 0.28 * Math.max(0, fx.scanlineIntensity)))),
      "--scanline-shift": `${mod(Math.round(t / 18000), 6)}px`,
      "--pixelate-factor": String(n(F)),
      "--pixelate-size": `${n(100 / F)}%`,
    },
    pixelated,
    pixelFactor: F,
    borderRadius: fx.fisheyeAmount > 0 ? `${n(Math.min(18, 18 * fx.fisheyeAmount))}%` : "",
    clipPath: tr.clipPath ?? an.clipPath,
  };
}

/** The filter base of a look that changes nothing. */
export const IDENTITY_FILTER = "brightness(1) contrast(1) saturate(1) hue-rotate(0deg) sepia(0) blur(0px)";

/**
 * The full CSS filter chain: base, then the chroma reference where given, then the shadows; an
 * identity base is left out (a filter that changes nothing still costs the engine a filter pass
 * per frame), so a look without effects gives "".
 */
export function filterChain(look: LayerLook, chromaFilterId: string): string {
  const parts = look.filterBase === IDENTITY_FILTER ? [] : [look.filterBase];
  if (chromaFilterId) parts.push(`url("#${chromaFilterId}")`);
  if (look.shadows) parts.push(look.shadows);
  return parts.join(" ");
}

