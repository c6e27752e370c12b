// Pure rules of the inspector: tabs, labels, ids, slider arithmetic and how stored values read.
import type { Clip, JsonObject, JsonValue } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { toHexColor6 } from "../kit/colors";

export const INSPECTOR_TABS = [
  { id: "video", label: "Video" },
  { id: "masks", label: "Masks" },
  { id: "animation", label: "Animations" },
  { id: "audio", label: "Audio" },
  { id: "text", label: "Text" },
  { id: "speed", label: "Speed" },
  { id: "effect", label: "Effect" },
  { id: "transition", label: "Transition" },
] as const;

export type InspectorTab = (typeof INSPECTOR_TABS)[number]["id"];

/** The tabs a clip shows, in button order. */
export function inspectorTabsFor(clip: Pick<Clip, "kind" | "properties">): InspectorTab[] {
  const role = clipProperties(clip).role;
  if (role === "transition") return ["transition"];
  if (role === "effect") return ["effect"];
  if (clip.kind === "audio") return ["audio", "speed"];
  if (clip.kind === "text" || clip.kind === "caption") return ["text"];
  return ["video", "masks", "animation", "speed"];
}

/** The tab kept across selection changes: the current one while the clip shows it, else its first. */
export function nextActiveTab(active: InspectorTab, visible: readonly InspectorTab[]): InspectorTab {
  return visible.includes(active) ? active : (visible[0] ?? active);
}

/** What each row's reset button writes; a key missing here is removed (its readers' defaults apply). */
export const RESET_VALUES: Readonly<Record<string, JsonValue>> = {
  x: 0, y: 0, scale: 1, rotation: 0, opacity: 1, color: "#ffffff",
  cropLeft: 0, cropRight: 0, cropTop: 0, cropBottom: 0,
  maskFeather: 0, maskExpansion: 0, maskX: 0, maskY: 0, maskWidth: 100, maskHeight: 100, maskRotation: 0,
  glowIntensity: 0, glowColor: "#b7f34a", grainIntensity: 0, fadeTimeSeconds: 1,
  brightness: 1, contrast: 1, saturation: 1, temperature: 0, tint: 0,
  redHue: 0, redSaturation: 0, greenHue: 0, greenSaturation: 0, blueHue: 0, blueSaturation: 0,
  chromaKeyColor: "#00ff00", chromaKeyIntensity: 0, vignette: 0, sharpen: 0, matte: 0,
  blurAmount: 0, motionBlurAmount: 0, directionalBlurAmount: 0, directionalBlurAngle: 0,
  shadowColor: "#000000", shadowOpacity: 0.65, shadowX: 0, shadowY: 2, shadowBlur: 8,
  chromaticAmount: 0, shakeIntensity: 0, shakeSpeed: 1, fisheyeAmount: 0, lensDistortionAmount: 0,
  scanlineIntensity: 0, pixelate: 0, audioFadeInSeconds: 0, audioFadeOutSeconds: 0,
  inAnimationDurationSeconds: 0.5, outAnimationDurationSeconds: 0.5,
  fontSize: 34, lineHeight: 1.12, letterSpacing: 0, strokeColor: "#000000", strokeWidth: 0,
};

/** The patch of a reset button: the reset value, or `undefined` (removes the key). */
export function resetPatch(key: string): Record<string, JsonValue | undefined> {
  return { [key]: Object.prototype.hasOwnProperty.call(RESET_VALUES, key) ? RESET_VALUES[key] : undefined };
}

const LABELS: Readonly<Record<string, string>> = {
  softContrast: "Soft contrast",
  warmLift: "Warm lift",
  coolShadows: "Cool shadows",
  blurAmount: "Blur amount",
  pixelate: "Pixelate",
  crossDissolve: "Cross dissolve",
  dipBlack: "Dip black",
  push: "Push",
  circleReveal: "Circle reveal",
  barnDoors: "Barn doors",
  zoomBlur: "Zoom blur",
};

/** The text shown for an option or key id: the label map, else the id split at its capitals, words capitalised. */
export function displayLabel(id: string): string {
  const text = String(id);
  if (Object.prototype.hasOwnProperty.call(LABELS, text)) return LABELS[text] as string;
  return text.replace(/([a-z])([A-Z])/g, "$1 $2").replace(/(^|\s)(\S)/g, (_m, gap: string, first: string) => gap + first.toUpperCase());
}

const OLDER_EFFECTS: Readonly<Record<string, string>> = {
  dreamBlur: "blur",
  pixelSnap: "pixelate",
  motionEcho: "softContrast",
  edgeGlow: "softContrast",
};

const OLDER_TRANSITIONS: Readonly<Record<string, string>> = {
  iris: "circleReveal",
  pushLeft: "push",
  pushUp: "push",
};

export function canonicalEffectId(id: string): string {
  return Object.prototype.hasOwnProperty.call(OLDER_EFFECTS, id) ? (OLDER_EFFECTS[id] as string) : id;
}

export function canonicalTransitionId(id: string): string {
  return Object.prototype.hasOwnProperty.call(OLDER_TRANSITIONS, id) ? (OLDER_TRANSITIONS[id] as string) : id;
}

const DIRECTIONS = ["left", "right", "up", "down"];

export function pushDirectionFor(transitionId: string, direction: string): string {
  if (transitionId === "pushUp") return "up";
  if (transitionId === "pushLeft") return "left";
  return DIRECTIONS.includes(direction) ? direction : "left";
}

/** Digits after the decimal point in the step's shortest decimal text (1e-7 gives 7). */
export function stepDecimals(step: number): number {
  if (!Number.isFinite(step)) return 0;
  const m = /^-?\d+(?:\.(\d+))?(?:e([+-]?\d+))?$/i.exec(String(step));
  if (!m) return 0;
  const fraction = m[1]?.length ?? 0;
  const exponent = m[2] ? Number(m[2]) : 0;
  return Math.max(0, fraction - exponent);
}

function roundTo(value: number, decimals: number): number {
  const factor = 10 ** decimals;
  const r = Math.round(value * factor) / factor;
  return r === 0 ? 0 : r;
}

/**
 * The value clamped into min..max and put on the step grid from min (halves upward), written with
 * the step's decimals, so 1.03 + 0.01 is 1.04 and never 1.0400000000000003.
 */
export function snapSliderValue(value: number, min: number, max: number, step: number): number {
  const v = Number.isFinite(value) ? value : min;
  const clamped = Math.min(max, Math.max(min, v));
  if (!(Number.isFinite(step) && step > 0)) return clamped;
  const decimals = stepDecimals(step);
  // The step count is rounded first at the step's precision, so 104.00000000000001 steps is 104.
  const steps = Math.round(roundTo((clamped - min) / step, 6));
  const snapped = Math.min(max, min + steps * step);
  return roundTo(snapped, Math.max(decimals, stepDecimals(min)));
}

/** Where the value sits on the slider, 0..100; 0 for an empty range or a value that is no number. */
export function sliderPercent(value: number, min: number, max: number): number {
  if (!(max > min) || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100));
}

/** The name an uploaded font shows under: its file name without a font extension. */
export function fontNameFromPath(path: string): string {
  const text = typeof path === "string" ? path : "";
  const last = text.split(/[\\/]/).pop() ?? "";
  const name = last.replace(/\.(ttf|otf|woff2?)$/i, "");
  return name === "" ? "Uploaded font" : name;
}

/** A clip name fit for the header: at most 20 characters, else the first 17 and "...". */
export function shortClipName(name: string): string {
  const chars = Array.from(typeof name === "string" ? name : "");
  return chars.length <= 20 ? chars.join("") : `${chars.slice(0, 17).join("")}...`;
}

// ---- reading stored values ---------------------------------------------------------------------

/** A slider's value: a stored finite number, else the row's missing value (a text or NaN never shows). */
export function storedNumber(props: Readonly<JsonObject>, key: string, missing: number): number {
  const value = props[key];
  return typeof value === "number" && Number.isFinite(value) ? value : missing;
}

/**
 * What a number field's entry sets: null keeps the stored value. An emptied field gives 0, as it
 * always has; text that does not read as a finite number (`1e309`, `1e`, `--5`) keeps the stored
 * value. Browsers report such text as an empty value with `badInput` set, which is the only way to
 * tell it from a field the user emptied.
 */
export function numberFieldEntry(value: string, badInput: boolean): number | null {
  if (badInput) return null;
  const text = value.trim();
  if (text === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** A select's value as text: a stored text, number or boolean, else the missing value. */
export function storedText(props: Readonly<JsonObject>, key: string, missing: string): string {
  const value = props[key];
  if (typeof value === "string") return value;
  if ((typeof value === "number" && Number.isFinite(value)) || typeof value === "boolean") return String(value);
  return missing;
}

export function storedBoolean(props: Readonly<JsonObject>, key: string, missing = false): boolean {
  const value = props[key];
  return typeof value === "boolean" ? value : missing;
}

/** "#rrggbb" in lower case from a typed or stored colour (3, 6 or 8 digits, "#" optional); else null. */
export function hexColor(value: unknown): string | null {
  return typeof value === "string" ? toHexColor6(value) : null;
}

/** A colour field's value: the stored colour as "#rrggbb", else the missing value. */
export function storedColor(props: Readonly<JsonObject>, key: string, missing: string): string {
  return hexColor(props[key]) ?? missing;
}

/** An EyeDropper result ("#rrggbb" or "rgb(r, g, b)") as "#rrggbb"; anything else null. */
export function pickedColorHex(value: unknown): string | null {
  const hex = hexColor(value);
  if (hex) return hex;
  if (typeof value !== "string") return null;
  const m = /^rgba?\(\s*(\d{1,3})\s*[, ]\s*(\d{1,3})\s*[, ]\s*(\d{1,3})/i.exec(value.trim());
  if (!m) return null;
  const parts = [m[1], m[2], m[3]].map((d) => Math.min(255, Number(d)).toString(16).padStart(2, "0"));
  return `#${parts.join("")}`;
}

/**
 * The text a field will hold once an edit is applied, as its `beforeinput` event tells it: the
 * selection replaced by what is typed, pasted or dropped (`inserted`); a deletion with nothing
 * selected takes one character on its side. Only chooses a layout ahead of the edit; the field's
 * own text afterwards is what counts.
 */
export function textAfterInput(value: string, start: number, end: number, inputType: string, inserted: string | null): string {
  let from = Math.max(0, Math.min(start, end, value.length));
  let to = Math.min(value.length, Math.max(start, end, 0));
  if (from === to && inputType.startsWith("delete")) {
    if (inputType.endsWith("Backward")) from = Math.max(0, from - 1);
    else to = Math.min(value.length, to + 1);
  }
  return value.slice(0, from) + (inputType.startsWith("insert") ? (inserted ?? "") : "") + value.slice(to);
}
