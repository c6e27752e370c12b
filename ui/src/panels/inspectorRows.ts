// The inspector's rows as markup: one builder per row kind, one function per tab. Every value from
// the project enters through `escapeHtml`; slider values are numbers by the time they get here.
import type { Clip, JsonObject } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { escapeHtml } from "../kit/dom";
import { runLayoutClass } from "../kit/textRuns";
import { iconHtml } from "../kit/icons";
import {
  canonicalEffectId,
  canonicalTransitionId,
  displayLabel,
  fontNameFromPath,
  pushDirectionFor,
  sliderPercent,
  storedBoolean,
  storedColor,
  storedNumber,
  storedText,
} from "./inspectorRules";

export { escapeHtml };

const e = escapeHtml;

/** Numbers written into markup: a finite number as its decimal text, anything else as 0. */
function num(value: number): string {
  return e(Number.isFinite(value) ? String(value) : "0");
}

export function emptyInspectorHtml(message: string): string {
  return `<div class="inspector-empty">${e(message)}</div>`;
}

function resetButtonHtml(label: string, key: string): string {
  return (
    `<button type="button" class="icon-button" data-reset="${e(key)}" aria-label="${e(`Reset ${label}`)}" data-tooltip="Reset">` +
    `${iconHtml("rotate-ccw", "Reset", 14)}</button>`
  );
}

function sliderHtml(label: string, key: string, value: number, min: number, max: number, step: number, track = ""): string {
  const p = sliderPercent(value, min, max);
  const color = track !== "";
  return (
    `<span class="property-slider${color ? " property-slider--color" : ""}" data-slider data-property="${e(key)}" ` +
    `data-min="${num(min)}" data-max="${num(max)}" data-step="${num(step)}" data-value="${num(value)}" role="slider" tabindex="0" ` +
    `aria-label="${e(label)}" aria-valuemin="${num(min)}" aria-valuemax="${num(max)}" aria-valuenow="${num(value)}">` +
    `<span class="property-slider__track"${color ? ` style="background: ${e(track)}"` : ""}></span>` +
    `<span class="property-slider__fill" style="width: ${num(p)}%"></span>` +
    `<span class="property-slider__thumb" style="left: ${num(p)}%"></span></span>`
  );
}

function sliderRow(label: string, key: string, value: number, min: number, max: number, step: number, track = ""): string {
  return (
    `<label class="property-row"><span>${e(label)}</span>` +
    sliderHtml(label, key, value, min, max, step, track) +
    `<input type="number" min="${num(min)}" max="${num(max)}" step="${num(step)}" value="${num(value)}" data-property="${e(key)}">` +
    resetButtonHtml(label, key) +
    `<button type="button" class="icon-button" data-keyframe="${e(key)}" aria-label="${e(`Add keyframe for ${label}`)}" data-tooltip="Add keyframe">` +
    `${iconHtml("diamond", "Keyframe", 14)}</button></label>`
  );
}

export function sliderRowHtml(label: string, key: string, value: number, min: number, max: number, step: number): string {
  return sliderRow(label, key, value, min, max, step);
}

export function colorSliderRowHtml(
  label: string,
  key: string,
  value: number,
  min: number,
  max: number,
  step: number,
  trackBackground: string,
): string {
  return sliderRow(label, key, value, min, max, step, trackBackground);
}

export function selectRowHtml(label: string, key: string, value: string, options: readonly string[]): string {
  const items = options
    .map((o) => `<option value="${e(o)}"${o === value ? " selected" : ""}>${e(displayLabel(o))}</option>`)
    .join("");
  return `<label class="property-row"><span>${e(label)}</span><select data-property="${e(key)}">${items}</select></label>`;
}

export function choiceGridHtml(key: string, value: string, options: readonly string[]): string {
  const buttons = options
    .map(
      (o) =>
        `<button type="button" class="property-choice${o === value ? " is-selected" : ""}" data-choice-property="${e(key)}" ` +
        `data-choice-value="${e(o)}">${e(displayLabel(o))}</button>`,
    )
    .join("");
  return `<div class="property-choice-grid" role="group" aria-label="${e(displayLabel(key))}">${buttons}</div>`;
}

export const FONT_FAMILIES = [
  "Segoe UI", "Arial", "Inter", "Georgia", "Times New Roman", "Courier New", "Verdana", "Trebuchet MS", "Impact", "Comic Sans MS",
] as const;

export function fontSelectRowHtml(fontFamily: string, fontFilePath: string): string {
  const custom = fontFilePath !== "";
  let items = FONT_FAMILIES.map(
    (f) => `<option value="${e(f)}"${!custom && f === fontFamily ? " selected" : ""}>${e(f)}</option>`,
  ).join("");
  if (custom) items += `<option value="__custom" selected>${e(fontNameFromPath(fontFilePath))}</option>`;
  items += `<option value="__upload">Upload font...</option>`;
  return `<label class="property-row"><span>Font</span><select data-property="fontFamily">${items}</select></label>`;
}

export function colorFieldRowHtml(label: string, key: string, value: string, eyedropper = false): string {
  const picker = eyedropper
    ? `<button type="button" class="icon-button" data-eyedropper="${e(key)}" aria-label="${e(`Pick ${label}`)}" data-tooltip="Pick color">` +
      `${iconHtml("pipette", "Pick color", 14)}</button>`
    : "";
  return (
    `<label class="property-row property-row--color"><span>${e(label)}</span>` +
    `<input type="text" class="color-field" data-coloris data-property="${e(key)}" value="${e(value)}" spellcheck="false">` +
    resetButtonHtml(label, key) +
    picker +
    `</label>`
  );
}

export function checkboxRowHtml(label: string, key: string, checked: boolean): string {
  return (
    `<label class="property-row"><span>${e(label)}</span>` +
    `<input type="checkbox" data-property="${e(key)}"${checked ? " checked" : ""}></label>`
  );
}

function textBoxHtml(text: string): string {
  return (
    `<label class="property-row property-row--stack"><span>Text</span>` +
    `<textarea data-property="text" rows="4" class="${runLayoutClass(text)}">${e(text)}</textarea></label>`
  );
}

function section(title: string, rows: string): string {
  return `<section class="property-section"><h3>${e(title)}</h3>${rows}</section>`;
}

// ---- rows of each tab --------------------------------------------------------------------------

type SliderSpec = [label: string, key: string, min: number, max: number, step: number, missing: number];

function sliders(props: Readonly<JsonObject>, specs: readonly SliderSpec[]): string {
  return specs.map(([label, key, min, max, step, missing]) => sliderRowHtml(label, key, storedNumber(props, key, missing), min, max, step)).join("");
}

const GRADING: readonly [label: string, key: string, colours: string][] = [
  ["Temperature", "temperature", "#4d8dff, #d9d9d9, #ffb24d"],
  ["Tint", "tint", "#48c76f, #d9d9d9, #d75cff"],
  ["Red hue", "redHue", "#b01836, #ff3d45, #ff8d32"],
  ["Red saturation", "redSaturation", "#6c6c6c, #ff3131"],
  ["Green hue", "greenHue", "#72c14f, #28de63, #39c1ae"],
  ["Green saturation", "greenSaturation", "#6c6c6c, #37e56f"],
  ["Blue hue", "blueHue", "#37b5e6, #3367ff, #803fff"],
  ["Blue saturation", "blueSaturation", "#6c6c6c, #3e73ff"],
];

const BLEND_MODES = ["normal", "multiply", "screen", "overlay", "darken", "lighten", "difference", "add"];

export function videoRows(clip: Clip): string {
  const p = clipProperties(clip);
  return (
    section("Transform", sliders(p, [
      ["Position X", "x", -4000, 4000, 1, 0],
      ["Position Y", "y", -4000, 4000, 1, 0],
      ["Scale", "scale", 0.01, 5, 0.01, 1],
      ["Rotation", "rotation", -360, 360, 1, 0],
    ])) +
    section("Compositing",
      sliders(p, [["Opacity", "opacity", 0, 1, 0.01, 1]]) +
      selectRowHtml("Blend mode", "blendMode", storedText(p, "blendMode", "normal"), BLEND_MODES)) +
    section("Color grading", GRADING.map(([label, key, colours]) =>
      colorSliderRowHtml(label, key, storedNumber(p, key, 0), -1, 1, 0.01, `linear-gradient(90deg, ${colours})`)).join("")) +
    section("Chroma key",
      colorFieldRowHtml("Key color", "chromaKeyColor", storedColor(p, "chromaKeyColor", "#00ff00"), true) +
      sliders(p, [["Intensity", "chromaKeyIntensity", 0, 1, 0.01, 0]])) +
    section("Crop", sliders(p, [
      ["Left", "cropLeft", 0, 100, 1, 0],
      ["Right", "cropRight", 0, 100, 1, 0],
      ["Top", "cropTop", 0, 100, 1, 0],
      ["Bottom", "cropBottom", 0, 100, 1, 0],
    ]))
  );
}

const MASK_SHAPES = ["none", "rectangle", "circle", "ellipse", "custom pen", "linear gradient"];

export function maskRows(clip: Clip): string {
  const p = clipProperties(clip);
  return (
    section("Primary Mask",
      selectRowHtml("Shape", "maskShape", storedText(p, "maskShape", "none"), MASK_SHAPES) +
      sliders(p, [
        ["Feather", "maskFeather", 0, 250, 1, 0],
        ["Expansion", "maskExpansion", -250, 250, 1, 0],
        ["Direction", "maskRotation", -180, 180, 1, 0],
      ]) +
      checkboxRowHtml("Invert", "maskInvert", storedBoolean(p, "maskInvert"))) +
    section("Mask Transform", sliders(p, [
      ["Center X", "maskX", -100, 100, 1, 0],
      ["Center Y", "maskY", -100, 100, 1, 0],
      ["Width", "maskWidth", 1, 200, 1, 100],
      ["Height", "maskHeight", 1, 200, 1, 100],
    ]))
  );
}

const IN_ANIMATIONS = [
  "none", "fade in", "slide from top", "slide from bottom", "slide from left", "slide from right",
  "zoom in", "bounce in", "twirl in", "pop in", "flip in", "blur in", "wipe in",
];
const OUT_ANIMATIONS = [
  "none", "fade out", "slide to top", "slide to bottom", "slide to left", "slide to right",
  "zoom out", "bounce out", "twirl out", "pop out", "flip out", "blur out", "wipe out",
];

export function animationRows(clip: Clip): string {
  const p = clipProperties(clip);
  return (
    section("In",
      choiceGridHtml("inAnimation", storedText(p, "inAnimation", "none"), IN_ANIMATIONS) +
      sliders(p, [["Length", "inAnimationDurationSeconds", 0.1, 5, 0.05, 0.5]])) +
    section("Out",
      choiceGridHtml("outAnimation", storedText(p, "outAnimation", "none"), OUT_ANIMATIONS) +
      sliders(p, [["Length", "outAnimationDurationSeconds", 0.1, 5, 0.05, 0.5]]))
  );
}

export function audioRows(clip: Clip): string {
  const p = clipProperties(clip);
  return (
    section("Audio",
      sliders(p, [
        ["Volume", "volume", 0, 2, 0.01, 1],
        ["Pan", "pan", -1, 1, 0.01, 0],
      ]) +
      checkboxRowHtml("Muted", "muted", storedBoolean(p, "muted"))) +
    section("Fades", sliders(p, [
      ["Fade in", "audioFadeInSeconds", 0, 10, 0.05, 0],
      ["Fade out", "audioFadeOutSeconds", 0, 10, 0.05, 0],
    ]))
  );
}

export function textRows(clip: Clip): string {
  const p = clipProperties(clip);
  const text = typeof p.text === "string" ? p.text : "";
  const fontFile = typeof p.fontFilePath === "string" ? p.fontFilePath : "";
  return (
    section("Content", textBoxHtml(text)) +
    section("Typography",
      fontSelectRowHtml(storedText(p, "fontFamily", "Segoe UI"), fontFile) +
      sliders(p, [["Size", "fontSize", 6, 240, 1, 34]]) +
      selectRowHtml("Weight", "fontWeight", storedText(p, "fontWeight", "700"), ["300", "400", "500", "600", "700", "800", "900"]) +
      selectRowHtml("Style", "fontStyle", storedText(p, "fontStyle", "normal"), ["normal", "italic"]) +
      selectRowHtml("Align", "textAlign", storedText(p, "textAlign", "center"), ["left", "center", "right"]) +
      sliders(p, [
        ["Line", "lineHeight", 0.7, 2.4, 0.01, 1.12],
        ["Spacing", "letterSpacing", -20, 80, 1, 0],
      ])) +
    section("Fill & Stroke",
      colorFieldRowHtml("Color", "color", storedColor(p, "color", "#ffffff")) +
      colorFieldRowHtml("Stroke", "strokeColor", storedColor(p, "strokeColor", "#000000")) +
      sliders(p, [["Stroke px", "strokeWidth", 0, 24, 1, 0]])) +
    section("Shadow",
      colorFieldRowHtml("Color", "shadowColor", storedColor(p, "shadowColor", "#000000")) +
      sliders(p, [
        ["Opacity", "shadowOpacity", 0, 1, 0.01, 0.65],
        ["Offset X", "shadowX", -100, 100, 1, 0],
        ["Offset Y", "shadowY", -100, 100, 1, 2],
        ["Blur", "shadowBlur", 0, 120, 1, 8],
      ])) +
    section("Transform", sliders(p, [
      ["Position X", "x", -4000, 4000, 1, 0],
      ["Position Y", "y", -4000, 4000, 1, 0],
      ["Scale", "scale", 0.2, 4, 0.01, 1],
      ["Rotation", "rotation", -360, 360, 1, 0],
    ]))
  );
}

export function speedRows(clip: Clip): string {
  return sliders(clipProperties(clip), [["Speed", "speed", 0.1, 4, 0.05, 1]]);
}

export const EFFECT_OPTIONS = [
  "softContrast", "vignette", "warmLift", "coolShadows", "gaussianBlur", "motionBlur", "directionalBlur", "sharpen", "matte",
  "grain", "glow", "dropShadow", "blur", "chromaticAberration", "pixelate", "cameraShake", "fisheye", "lensDistortion", "scanlines",
];

type EffectRow = SliderSpec | [label: string, key: string, colour: "colour", missing: string];

const EFFECT_ROWS: Readonly<Record<string, readonly EffectRow[]>> = {
  softContrast: [["Brightness", "brightness", 0, 2, 0.01, 1.03], ["Contrast", "contrast", 0, 2, 0.01, 1.08]],
  vignette: [["Vignette", "vignette", 0, 1, 0.01, 1]],
  warmLift: [["Warmth", "temperature", -1, 1, 0.01, 0.22], ["Saturation", "saturation", 0, 2, 0.01, 1.08], ["Brightness", "brightness", 0, 2, 0.01, 1.04]],
  coolShadows: [["Coolness", "temperature", -1, 1, 0.01, -0.18], ["Saturation", "saturation", 0, 2, 0.01, 0.96], ["Contrast", "contrast", 0, 2, 0.01, 1.06]],
  gaussianBlur: [["Amount", "blurAmount", 0, 3, 0.01, 0.35]],
  motionBlur: [["Amount", "motionBlurAmount", 0, 2, 0.01, 0.45]],
  directionalBlur: [["Amount", "directionalBlurAmount", 0, 2, 0.01, 0.5], ["Angle", "directionalBlurAngle", -180, 180, 1, 0]],
  sharpen: [["Sharpness", "sharpen", 0, 1, 0.01, 0.35]],
  matte: [["Matte", "matte", 0, 1, 0.01, 0.35], ["Contrast", "contrast", 0, 2, 0.01, 0.95]],
  grain: [["Intensity", "grainIntensity", 0, 4, 0.05, 1.4]],
  glow: [["Intensity", "glowIntensity", 0, 2, 0.01, 0.5], ["Color", "glowColor", "colour", "#b7f34a"]],
  dropShadow: [
    ["Opacity", "shadowOpacity", 0, 1, 0.01, 0.7],
    ["Blur", "shadowBlur", 0, 80, 1, 18],
    ["Offset X", "shadowX", -120, 120, 1, 18],
    ["Offset Y", "shadowY", -120, 120, 1, 18],
    ["Color", "shadowColor", "colour", "#000000"],
  ],
  blur: [["Amount", "blurAmount", 0, 1, 0.01, 0.28]],
  chromaticAberration: [["Amount", "chromaticAmount", 0, 2, 0.01, 0.4]],
  pixelate: [["Block size", "pixelate", 0, 24, 1, 6]],
  cameraShake: [["Intensity", "shakeIntensity", 0, 2, 0.01, 0.35], ["Speed", "shakeSpeed", 0.1, 8, 0.1, 1]],
  fisheye: [["Amount", "fisheyeAmount", 0, 1, 0.01, 0.3]],
  lensDistortion: [["Amount", "lensDistortionAmount", -1, 1, 0.01, 0.35]],
  scanlines: [["Intensity", "scanlineIntensity", 0, 1, 0.01, 0.45]],
};

/** Older effect keys stand in for a missing newer one. */
const OLDER_KEYS: Readonly<Record<string, string>> = { blurAmount: "dreamBlur", pixelate: "pixelSnap" };

export function effectRows(clip: Clip): string {
  const p = clipProperties(clip);
  const stored = typeof p.effect === "string" ? p.effect : "softContrast";
  const effect = canonicalEffectId(stored);
  const rows = EFFECT_ROWS[effect] ?? (EFFECT_ROWS.softContrast as readonly EffectRow[]);
  const controls = rows
    .map((row) => {
      if (row[2] === "colour") {
        const [label, key, , missing] = row as [string, string, "colour", string];
        return colorFieldRowHtml(label, key, storedColor(p, key, missing));
      }
      const [label, key, min, max, step, missing] = row as SliderSpec;
      const older = OLDER_KEYS[key];
      const fallback = older && (effect === "blur" || effect === "pixelate") ? storedNumber(p, older, missing) : missing;
      return sliderRowHtml(label, key, storedNumber(p, key, fallback), min, max, step);
    })
    .join("");
  return section("Effect", selectRowHtml("Preset", "effect", effect, EFFECT_OPTIONS)) + section("Controls", controls);
}

export const TRANSITION_OPTIONS = [
  "fade", "crossDissolve", "dipBlack", "slide", "wipe", "zoom", "blur", "push", "circleReveal", "barnDoors", "spin", "zoomBlur",
];

export function transitionRows(clip: Clip): string {
  const p = clipProperties(clip);
  const stored = typeof p.transition === "string" ? p.transition : "";
  const type = stored === "" ? "fade" : canonicalTransitionId(stored);
  const direction = pushDirectionFor(stored, typeof p.pushDirection === "string" ? p.pushDirection : "left");
  const seconds = storedNumber(p, "fadeTimeSeconds", clip.durationUs / 1000000);
  return section(
    "Transition",
    selectRowHtml("Type", "transition", type, TRANSITION_OPTIONS) +
      (type === "push" ? selectRowHtml("Direction", "pushDirection", direction, ["left", "right", "up", "down"]) : "") +
      sliderRowHtml("Fade time", "fadeTimeSeconds", seconds, 0.1, 5, 0.1),
  );
}
