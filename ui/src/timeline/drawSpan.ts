// Which stretch of the lanes has clip boxes. A long project holds thousands of clips of which a
// few dozen are on screen; the rows draw boxes only for clips that reach into the visible width
// plus a margin on each side, and draw again only when a scroll or a resize has used up part of it.
// All values are lane pixels: x = 0 is time 0.
import { TRACK_HEADER_WIDTH_PX } from "./geometry";
import type { BoxGeometry } from "./geometry";

export interface LaneSpan {
  left: number;
  right: number;
}

/** Every clip gets a box: what the rows draw when given no span. */
export const WHOLE_LANE: LaneSpan = { left: Number.NEGATIVE_INFINITY, right: Number.POSITIVE_INFINITY };

/** Never less margin than this on each side, so a narrow view still scrolls a while without redrawing. */
export const MIN_DRAW_MARGIN_PX = 800;

/** The lane pixels a scroll area of `viewportWidth` shows at `scrollLeft` (the header column comes first). */
export function visibleLaneSpan(scrollLeft: number, viewportWidth: number): LaneSpan {
  const left = (Number.isFinite(scrollLeft) ? scrollLeft : 0) - TRACK_HEADER_WIDTH_PX;
  return { left, right: left + Math.max(0, Number.isFinite(viewportWidth) ? viewportWidth : 0) };
}

/** The margin on each side of the visible span: one view's width, at least the minimum. */
export function drawMargin(viewportWidth: number): number {
  return Math.max(MIN_DRAW_MARGIN_PX, Number.isFinite(viewportWidth) ? viewportWidth : 0);
}

/** The span to draw for a visible one: widened by `margin` on both sides. */
export function drawSpanAround(visible: LaneSpan, margin: number): LaneSpan {
  return { left: visible.left - margin, right: visible.right + margin };
}

/**
 * Whether what is drawn still serves the view: at least three quarters of the margin stays drawn
 * beyond each side of the visible span. A scroll of less than a quarter margin redraws nothing,
 * and each redraw adds only about a quarter margin of boxes, so no single frame takes them all.
 */
export function spanCovers(drawn: LaneSpan, visible: LaneSpan, margin: number): boolean {
  const keep = (margin * 3) / 4;
  return drawn.left <= visible.left - keep && drawn.right >= visible.right + keep;
}

/**
 * Whether a box reaches into a span (touching edges count). A value that is not a finite number
 * is placed at 0, as the box's style places it.
 */
export function boxInSpan(box: BoxGeometry, span: LaneSpan): boolean {
  const left = Number.isFinite(box.left) ? box.left : 0;
  const width = Number.isFinite(box.width) ? box.width : 0;
  return left <= span.right && left + width >= span.left;
}
