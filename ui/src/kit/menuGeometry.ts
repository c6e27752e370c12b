// Pure placement and keyboard rules of the context menu and the tooltip.
import { placePopup, type PopupBox } from "./dom";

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

/** Where the main menu goes for a request at (x, y); a menu that measured 0 counts as 260 high. */
export function menuPosition(x: number, y: number, measuredHeight: number, viewportWidth: number, viewportHeight: number): PopupBox {
  const height = measuredHeight > 0 ? measuredHeight : MENU_FALLBACK_HEIGHT;
  return placePopup(x, y, MENU_WIDTH, height, viewportWidth, viewportHeight);
}

/** Beside the parent item: to its right unless that overflows, then to its left; kept inside vertically. */
export function submenuPosition(item: Rect, measuredHeight: number, viewportWidth: number, viewportHeight: number): { x: number; y: number } {
  const height = measuredHeight > 0 ? measuredHeight : SUBMENU_FALLBACK_HEIGHT;
  let x = item.right;
  if (item.right + MENU_WIDTH + MARGIN > viewportWidth) x = item.left - MENU_WIDTH;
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
