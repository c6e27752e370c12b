// The screen colour picker where the web view has one (Chromium); WebKitGTK has none, and there
// the button only says so in its tooltip.
import { pickedColorHex } from "./inspectorRules";

export const EYEDROPPER_UNAVAILABLE = "Eyedropper is not available in this WebView";

interface EyeDropperLike {
  open(): Promise<{ sRGBHex: string }>;
}
type EyeDropperConstructor = new () => EyeDropperLike;

export function eyeDropperConstructor(): EyeDropperConstructor | null {
  const ctor = (globalThis as { EyeDropper?: unknown }).EyeDropper;
  return typeof ctor === "function" ? (ctor as EyeDropperConstructor) : null;
}

/**
 * Picks a screen colour as "#rrggbb". Without an EyeDropper the button's tooltip changes and the
 * result is null; a cancelled or failed pick is null too.
 */
export async function pickScreenColor(button: HTMLElement): Promise<string | null> {
  const EyeDropper = eyeDropperConstructor();
  if (!EyeDropper) {
    button.dataset.tooltip = EYEDROPPER_UNAVAILABLE;
    return null;
  }
  try {
    const result = await new EyeDropper().open();
    return pickedColorHex(result?.sRGBHex);
  } catch {
    return null;
  }
}
