import type { JsonObject } from "./types";

export interface EffectDefinition {
  id: string;
  name: string;
  parameters: JsonObject;
}

export const EFFECT_CATALOGUE: readonly EffectDefinition[] = [
  { id: "softContrast", name: "Soft contrast", parameters: { brightness: 1.03, contrast: 1.08 } },
  { id: "vignette", name: "Vignette", parameters: { vignette: 1 } },
  { id: "warmLift", name: "Warm lift", parameters: { temperature: 0.22, saturation: 1.08, brightness: 1.04 } },
  { id: "coolShadows", name: "Cool shadows", parameters: { temperature: -0.18, saturation: 0.96, contrast: 1.06 } },
  { id: "gaussianBlur", name: "Gaussian blur", parameters: { blurAmount: 0.35 } },
  { id: "motionBlur", name: "Motion blur", parameters: { motionBlurAmount: 0.45 } },
  { id: "directionalBlur", name: "Directional blur", parameters: { directionalBlurAmount: 0.5, directionalBlurAngle: 0 } },
  { id: "sharpen", name: "Sharpen", parameters: { sharpen: 0.35 } },
  { id: "matte", name: "Matte", parameters: { matte: 0.35, contrast: 0.95 } },
  { id: "grain", name: "Film grain", parameters: { grainIntensity: 1.4 } },
  { id: "glow", name: "Glow", parameters: { glowIntensity: 0.5, glowColor: "#b7f34a" } },
  {
    id: "dropShadow",
    name: "Drop shadow",
    parameters: { shadowOpacity: 0.7, shadowBlur: 18, shadowX: 18, shadowY: 18, shadowColor: "#000000" },
  },
  { id: "blur", name: "Blur", parameters: { blurAmount: 0.28 } },
  { id: "scanlines", name: "Scanlines", parameters: { scanlineIntensity: 0.45 } },
  { id: "chromaticAberration", name: "Chromatic aberration", parameters: { chromaticAmount: 0.4 } },
  { id: "pixelate", name: "Pixelate", parameters: { pixelate: 6 } },
  { id: "cameraShake", name: "Camera shake", parameters: { shakeIntensity: 0.35, shakeSpeed: 1 } },
  { id: "fisheye", name: "Fisheye", parameters: { fisheyeAmount: 0.3 } },
  { id: "lensDistortion", name: "Lens distortion", parameters: { lensDistortionAmount: 0.35 } },
];

export interface TransitionDefinition {
  id: string;
  name: string;
}

export const TRANSITION_CATALOGUE: readonly TransitionDefinition[] = [
  { id: "fade", name: "Fade" },
  { id: "crossDissolve", name: "Cross dissolve" },
  { id: "dipBlack", name: "Dip black" },
  { id: "slide", name: "Slide" },
  { id: "wipe", name: "Wipe" },
  { id: "zoom", name: "Zoom" },
  { id: "blur", name: "Blur" },
  { id: "push", name: "Push" },
  { id: "circleReveal", name: "Circle reveal" },
  { id: "barnDoors", name: "Barn doors" },
  { id: "spin", name: "Spin" },
  { id: "zoomBlur", name: "Zoom blur" },
];

const effectsById = new Map(EFFECT_CATALOGUE.map((e) => [e.id, e]));
const transitionsById = new Map(TRANSITION_CATALOGUE.map((t) => [t.id, t]));
// An id outside the catalogue still makes a usable effect clip.
const FALLBACK_EFFECT = effectsById.get("vignette") as EffectDefinition;

export function isEffectId(id: unknown): id is string {
  return typeof id === "string" && effectsById.has(id);
}

export function isTransitionId(id: unknown): id is string {
  return typeof id === "string" && transitionsById.has(id);
}

export function effectDisplayName(id: string): string {
  return (effectsById.get(id) ?? FALLBACK_EFFECT).name;
}

/** {role "effect", effect = id, then the effect's parameters}. */
export function effectPresetProperties(id: string): JsonObject {
  const effect = effectsById.get(id) ?? FALLBACK_EFFECT;
  return { role: "effect", effect: id, ...effect.parameters };
}

export function transitionDisplayName(id: string): string {
  return transitionsById.get(id)?.name ?? "Fade";
}
