// Pure placement and keyboard rules of the context menu and the tooltip.
import { placePopup, type PopupBox } from "./dom";

/** A menu's least width; a menu grows to fit its longest label. */
export const MENU_WIDTH = 220;
export const MENU_FALLBACK_HEIGHT = 260;
export const SUBMENU_FALLBACK_HEIGHT = 220;
const MARGIN = 8;

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface MeasuredSize {
  width: number;
  height: number;
}

/** A menu's measured width, at least the least width (a menu not laid out measures 0). */
function menuWidth(measured: MeasuredSize): number {
  return Math.max(MENU_WIDTH, measured.width);
}

/** Where the main menu goes for a request at (x, y); a menu that measured 0 high counts as 260 high. */
export function menuPosition(x: number, y: number, measured: MeasuredSize, viewportWidth: number, viewportHeight: number): PopupBox {
  const height = measured.height > 0 ? measured.height : MENU_FALLBACK_HEIGHT;
  return placePopup(x, y, menuWidth(measured), height, viewportWidth, viewportHeight);
}

/** Beside the parent item: to its right unless that overflows, then to its left; kept inside vertically. */
export function submenuPosition(item: Rect, measured: MeasuredSize, viewportWidth: number, viewportHeight: number): { x: number; y: number } {
  const height = measured.height > 0 ? measured.height : SUBMENU_FALLBACK_HEIGHT;
  const width = menuWidth(measured);
  let x = item.right;
  if (item.right + width + MARGIN > viewportWidth) x = item.left - width;
  let y = item.top;
  if (item.top + height + MARGIN > viewportHeight) y = viewportHeight - height - MARGIN;
  return { x: Math.max(MARGIN, x), y: Math.max(MARGIN, y) };
}

/**
 * The next enabled item in a direction, wrapping at the ends. From no item (-1), ArrowDown takes
 * the first enabled item and ArrowUp the last. -1 when nothing is enabled.
 */
export function nextEnabledIndex(enabled: readonly boolean[], current: number, direction: 1 | -1): number {
  const n = enabled.length;
  if (!enabled.some(Boolean)) return -1;
  let i = current;
  if (i < 0 || i >= n) i = direction > 0 ? -1 : n;
  for (let step = 0; step < n; step++) {
    i = (i + direction + n) % n;
    if (enabled[i]) return i;
  }
  return -1;
}

/** The tooltip's translation: centred under the element, 8 px below, kept 8 px inside the window. */
export function tooltipPosition(
  target: Rect,
  tipWidth: number,
  tipHeight: number,
  viewportWidth: number,
  viewportHeight: number,
): { x: number; y: number } {
  const centre = (target.left + target.right) / 2;
  return {
    x: Math.min(viewportWidth - tipWidth - MARGIN, Math.max(MARGIN, centre - tipWidth / 2)),
    y: Math.min(viewportHeight - tipHeight - MARGIN, target.bottom + MARGIN),
  };
}
