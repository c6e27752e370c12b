// Colour texts, CSS value texts and the blend modes the preview writes.
import { clamp01 } from "../model/interpolation";

export interface Rgb {
  red: number;
  green: number;
  blue: number;
}

const HEX6 = /^#?([0-9a-fA-F]{6})$/;

/** Six hexadecimal digits with an optional "#"; anything else (three digits, names, rgb()) is null. */
export function parseHexColor(text: unknown): Rgb | null {
  if (typeof text !== "string") return null;
  const match = HEX6.exec(text.trim());
  if (!match) return null;
  const n = parseInt(match[1] as string, 16);
  return { red: (n >> 16) & 255, green: (n >> 8) & 255, blue: n & 255 };
}

export function hexColor(color: Rgb): string {
  const part = (v: number): string => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, "0");
  return `${part(color.red)}${part(color.green)}${part(color.blue)}`;
}

/** "rgba(r, g, b, a)"; an unreadable colour is black, a non-finite alpha 0. */
export function rgbaColor(text: unknown, alpha: unknown): string {
  const c = parseHexColor(text) ?? { red: 0, green: 0, blue: 0 };
  return `rgba(${c.red}, ${c.green}, ${c.blue}, ${clamp01(alpha)})`;
}

/** A colour text for CSS `color`: "#rrggbb" when it reads, else the fallback. */
export function cssHexColor(text: unknown, fallback: string): string {
  const c = parseHexColor(text);
  return c ? `#${hexColor(c)}` : fallback;
}

/** A family list (with a comma) passes as is; any other name is quoted without its double quotes. */
export function cssFontFamily(name: string): string {
  if (name.includes(",")) return name;
  return `"${name.replace(/"/g, "")}"`;
}

/** A quoted CSS url(); the value is escaped for a CSS string so any file name survives. */
export function cssUrl(url: string): string {
  const escaped = url.replace(/[\\"]/g, (c) => `\\${c}`).replace(/[\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
  return `url("${escaped}")`;
}

const ASPECT_RATIOS = new Set(["16:9", "9:16", "1:1", "4:5", "21:9"]);

export function isAspectRatio(text: unknown): boolean {
  return typeof text === "string" && ASPECT_RATIOS.has(text);
}

const BLEND_MODES = new Set([
  "normal",
  "multiply",
  "screen",
  "overlay",
  "darken",
  "lighten",
  "color-dodge",
  "color-burn",
  "hard-light",
  "soft-light",
  "difference",
  "exclusion",
  "hue",
  "saturation",
  "color",
  "luminosity",
  "plus-lighter",
]);

/** The CSS mix-blend-mode for a project's `blendMode`: `add` is plus-lighter, unknown texts normal. */
export function cssBlendMode(value: unknown): string {
  if (value === "add") return "plus-lighter";
  return typeof value === "string" && BLEND_MODES.has(value) ? value : "normal";
}
