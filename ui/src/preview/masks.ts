// Masks (clip paths and gradient masks) and the chroma key's colour matrix. Pure: the filter
// elements themselves are made by chromaFilters.ts.
import type { Clip } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { sampleProperty } from "../model/interpolation";
import { isJsonObject } from "../util/json";
import { asNumber, clamp } from "../util/numbers";
import { hexColor, parseHexColor, type Rgb } from "./colors";

export interface MaskStyle {
  clipPath: string;
  maskImage: string;
  maskComposite: string;
  webkitMaskComposite: string;
}

const NO_MASK: MaskStyle = { clipPath: "", maskImage: "", maskComposite: "", webkitMaskComposite: "" };

const DEFAULT_POLYGON = [
  { x: 22, y: 18 },
  { x: 82, y: 24 },
  { x: 74, y: 84 },
  { x: 18, y: 76 },
];

function coordinate(value: unknown): number {
  const n = asNumber(value ?? 50);
  return Number.isFinite(n) ? clamp(n, 0, 100) : 50;
}

/** The custom pen's points in percent; fewer than three entries give the default quadrilateral. */
export function maskPolygon(clip: Clip): Array<{ x: number; y: number }> {
  const points = clipProperties(clip).maskPoints;
  if (!Array.isArray(points) || points.length < 3) return DEFAULT_POLYGON.map((p) => ({ ...p }));
  return points.filter(isJsonObject).map((p) => ({ x: coordinate(p.x), y: coordinate(p.y) }));
}

/** Trims float noise from numbers written into CSS texts (0.1 + 0.2 and the like). */
function n(v: number): number {
  return Math.round(v * 10000) / 10000;
}

function cropPath(clip: Clip, t: number): string {
  const props = clipProperties(clip);
  if (!["cropLeft", "cropRight", "cropTop", "cropBottom"].some((k) => props[k] !== undefined || hasKeyframes(clip, k))) return "";
  const side = (key: string): number => clamp(sampleProperty(clip, key, 0, t), 0, 100);
  const top = side("cropTop");
  const right = side("cropRight");
  const bottom = side("cropBottom");
  const left = side("cropLeft");
  if (top === 0 && right === 0 && bottom === 0 && left === 0) return "";
  return `inset(${n(top)}% ${n(right)}% ${n(bottom)}% ${n(left)}%)`;
}

function hasKeyframes(clip: Clip, key: string): boolean {
  const map = clipProperties(clip).keyframes;
  return isJsonObject(map) && Array.isArray(map[key]) && map[key].length > 0;
}

export function maskStyle(clip: Clip, t: number): MaskStyle {
  const props = clipProperties(clip);
  const shape = typeof props.maskShape === "string" ? props.maskShape : "none";
  const invert = !!props.maskInvert;
  const F = clamp(sampleProperty(clip, "maskFeather", 0, t) / 5, 0, 50);
  const E = sampleProperty(clip, "maskExpansion", 0, t) / 3;
  const X = n(50 + sampleProperty(clip, "maskX", 0, t));
  const Y = n(50 + sampleProperty(clip, "maskY", 0, t));
  const width = sampleProperty(clip, "maskWidth", 100, t);
  const height = sampleProperty(clip, "maskHeight", 100, t);
  const [on, off] = invert ? ["transparent", "black"] : ["black", "transparent"];

  switch (shape) {
    case "none":
      // No shape: the inspector's crop, when set, cuts the layer.
      return { ...NO_MASK, clipPath: cropPath(clip, t) };
    case "circle": {
      const R = Math.max(1, Math.min(width, height) + E) / 2;
      if (F === 0 && !invert) return { ...NO_MASK, clipPath: `circle(${n(R)}% at ${X}% ${Y}%)` };
      const inner = Math.max(0, R - F);
      const middle = Math.max(inner, R - F / 2);
      return { ...NO_MASK, maskImage: `radial-gradient(circle at ${X}% ${Y}%, ${on} ${n(inner)}%, ${on} ${n(middle)}%, ${off} ${n(R)}%)` };
    }
    case "ellipse": {
      const Rx = Math.max(1, width + E) / 2;
      const Ry = Math.max(1, height + E) / 2;
      if (F === 0 && !invert) return { ...NO_MASK, clipPath: `ellipse(${n(Rx)}% ${n(Ry)}% at ${X}% ${Y}%)` };
      const inner = Math.max(0, Rx - F);
      const middle = Math.max(inner, Rx - F / 2);
      return {
        ...NO_MASK,
        maskImage: `radial-gradient(ellipse ${n(Rx)}% ${n(Ry)}% at ${X}% ${Y}%, ${on} ${n(inner)}%, ${on} ${n(middle)}%, ${off} ${n(Rx)}%)`,
      };
    }
    case "rectangle": {
      const W = Math.max(1, width + E);
      const H = Math.max(1, height + E);
      const Lm = Math.max(0, X - W / 2);
      const Rm = Math.max(0, 100 - (X + W / 2));
      const Tm = Math.max(0, Y - H / 2);
      const Bm = Math.max(0, 100 - (Y + H / 2));
      if (F === 0 && !invert) return { ...NO_MASK, clipPath: `inset(${n(Tm)}% ${n(Rm)}% ${n(Bm)}% ${n(Lm)}%)` };
      const ramp = (dir: string, near: number, far: number): string =>
        `linear-gradient(${dir}, ${off} 0%, ${off} ${n(Math.max(0, near - F))}%, ${on} ${n(near)}%, ${on} ${n(100 - far)}%, ${off} ${n(Math.min(100, 100 - far + F))}%, ${off} 100%)`;
      return {
        clipPath: "",
        maskImage: `${ramp("to right", Lm, Rm)}, ${ramp("to bottom", Tm, Bm)}`,
        maskComposite: invert ? "add" : "intersect",
        webkitMaskComposite: invert ? "source-over" : "source-in",
      };
    }
    case "custom pen":
      return { ...NO_MASK, clipPath: `polygon(${maskPolygon(clip).map((p) => `${n(p.x)}% ${n(p.y)}%`).join(", ")})` };
    case "linear gradient": {
      const A = n(sampleProperty(clip, "maskRotation", 0, t));
      const P = 50 + sampleProperty(clip, "maskY", 0, t);
      const S = F !== 0 ? Math.max(1, F) : 12;
      const from = n(Math.max(0, P - S));
      const to = n(Math.min(100, P + S));
      const stops = invert ? `black 0%, black ${from}%, transparent ${to}%, transparent 100%` : `transparent 0%, transparent ${from}%, black ${to}%, black 100%`;
      return { ...NO_MASK, maskImage: `linear-gradient(${A}deg, ${stops})` };
    }
    default:
      return { ...NO_MASK, clipPath: cropPath(clip, t) };
  }
}

// ---- chroma key ----------------------------------------------------------------------------

export type Channel = "red" | "green" | "blue";

export function dominantChannel(c: Rgb): Channel {
  if (c.red >= c.green && c.red >= c.blue) return "red";
  if (c.blue >= c.green && c.blue >= c.red) return "blue";
  return "green";
}

const PURE_GREEN: Rgb = { red: 0, green: 255, blue: 0 };

export interface ChromaKey {
  key: Rgb;
  /** Strength within 0..3. */
  strength: number;
  id: string;
}

/** The key colour, clamped strength and filter id for a clip's chroma-key settings. */
export function chromaKey(colourText: unknown, strength: number): ChromaKey {
  const key = parseHexColor(colourText) ?? PURE_GREEN;
  const s = clamp(Number.isFinite(strength) ? strength : 0, 0, 3);
  return { key, strength: s, id: `korvane-chroma-${hexColor(key)}-${Math.round(100 * s)}` };
}

/** The alpha row's weights for red, green and blue. */
export function chromaAlphaWeights(key: Rgb, s: number): [number, number, number] {
  const a = 1.7 * s;
  const b = -2.45 * s;
  const channel = dominantChannel(key);
  if (channel === "red") return [b, a, a];
  if (channel === "blue") return [a, a, b];
  return [a, b, a];
}

/** The values text of the filter's feColorMatrix: colour rows unchanged, alpha row keyed. */
export function chromaKeyMatrix(key: Rgb, s: number): string {
  const [r, g, b] = chromaAlphaWeights(key, s).map(n);
  return `1 0 0 0 0 0 1 0 0 0 0 0 1 0 0 ${r} ${g} ${b} 1 0`;
}

/** Exponent of the alpha gamma transfer that follows the matrix. */
export const CHROMA_ALPHA_EXPONENT = 0.82;
