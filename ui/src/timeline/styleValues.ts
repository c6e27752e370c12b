// Project values that become CSS: only in forms that cannot carry anything else.
import { cssString } from "../kit/dom";

export const DEFAULT_MARKER_COLOR = "#b7f34a";
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

/** A marker colour is used only as "#" and six hex digits; anything else gets the accent. */
export function markerColor(color: unknown): string {
  return typeof color === "string" && HEX_COLOR.test(color) ? color : DEFAULT_MARKER_COLOR;
}

/**
 * A quoted CSS `url("…")`: backslash, double quote and line breaks are escaped as CSS string
 * escapes, so a file named `Holiday (1) 'final'.png` stays one intact URL.
 */
export function cssUrl(url: string): string {
  return `url(${cssString(url)})`;
}

const WAVEFORM_SHADE = "linear-gradient(rgba(23, 109, 116, 0.45), rgba(23, 109, 116, 0.6))";
const FILMSTRIP_SHADE = "linear-gradient(rgba(0, 0, 0, 0.18), rgba(0, 0, 0, 0.28))";

export function waveformBackground(url: string): string {
  return `${WAVEFORM_SHADE}, ${cssUrl(url)}`;
}

export function filmstripBackground(url: string): string {
  return `${FILMSTRIP_SHADE}, ${cssUrl(url)}`;
}

/** A percentage for a style property, never NaN or infinite. */
export function percent(value: number): string {
  return `${Number.isFinite(value) ? value : 0}%`;
}

export function px(value: number): string {
  return `${Number.isFinite(value) ? value : 0}px`;
}
