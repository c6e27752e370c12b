// The colour-picker widget bound to `data-coloris` inputs. Colours are always "#rrggbb": the
// widget runs without alpha and a typed 8-digit colour is cut to its first six digits.
import Coloris from "@melloware/coloris";
import "@melloware/coloris/dist/coloris.css";
import { toHexColor6 } from "./colors";

export const colorPickerOptions = {
  el: "[data-coloris]",
  theme: "polaroid",
  themeMode: "dark",
  format: "hex",
  alpha: false,
  swatches: ["#b7f34a", "#ffffff", "#111111", "#00d4ff", "#ff5c7a", "#f5c542"],
} as const;

let initialised = false;
const guardedRoots = new WeakSet<Node>();

export function initColorPicker(): void {
  if (initialised || typeof document === "undefined") return;
  initialised = true;
  Coloris.init();
  Coloris({ ...colorPickerOptions, swatches: [...colorPickerOptions.swatches] });
}

/**
 * Closes the picker if it is open, putting back the colour its field had when it opened: what was
 * being chosen is dropped, as a gesture a dialog interrupts.
 */
export function closeColorPicker(): void {
  if (initialised) Coloris.close(true);
}

/** Cuts an 8-digit colour in a colour field before any handler below root sees the value. */
function guardColorInputs(root: Node): void {
  if (guardedRoots.has(root)) return;
  guardedRoots.add(root);
  const cut = (e: Event): void => {
    const input = e.target;
    if (!(input instanceof HTMLInputElement) || !input.matches(colorPickerOptions.el)) return;
    if (/^#?[0-9a-f]{8}$/i.test(input.value.trim())) input.value = toHexColor6(input.value) as string;
  };
  // Capture phase: runs before the input's own listeners.
  root.addEventListener("input", cut, true);
  root.addEventListener("change", cut, true);
}

/** Wraps the colour inputs inside root with the widget's swatch and guards their values. */
export function bindColorFields(root: ParentNode & Node): void {
  initColorPicker();
  guardColorInputs(root);
  const inputs = [...root.querySelectorAll<HTMLInputElement>(colorPickerOptions.el)];
  if (inputs.length > 0) (Coloris as unknown as { wrap(fields: HTMLElement[]): void }).wrap(inputs);
}
