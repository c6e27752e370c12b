import { describe, expect, it } from "vitest";
import { boxInSpan, drawMargin, drawSpanAround, spanCovers, visibleLaneSpan } from "../../src/timeline/drawSpan";
import { clipBoxGeometry } from "../../src/timeline/geometry";
import { SEC, clip } from "../fixtures";

describe("which clips get a box", () => {
  // A 1,300 px wide view at the default zoom: 1 s is 80 px, the header column takes 126 px.
  const zoom = 0.00008;
  const width = 1300;
  const drawnAt = (scrollLeft: number) => drawSpanAround(visibleLaneSpan(scrollLeft, width), drawMargin(width));
  const drawn = drawnAt(0);

  // Scrolled to 10,000 px the drawn span starts 1,300 px + 126 px left of it: at 107.175 s.
  it.each([
    ["a clip on screen", 0, 2 * SEC, 3 * SEC, true],
    ["a clip one view to the right, inside the margin", 0, 25 * SEC, 3 * SEC, true],
    ["a clip two views to the right", 0, 40 * SEC, 3 * SEC, false],
    ["a clip ending just before the margin", 10000, 100 * SEC, 7 * SEC, false],
    ["a clip ending just inside the margin", 10000, 100 * SEC, 7.2 * SEC, true],
    ["a clip too short to see keeps its minimum width", 10000, 106.8 * SEC, 1, true],
    ["a long clip starting far left and reaching into view", 10000, 0, 200 * SEC, true],
    ["a start that is not a number is drawn at 0, as its style does", 0, Number.NaN, 3 * SEC, true],
  ])("%s", (_name, scrollLeft, startUs, durationUs, expected) => {
    expect(boxInSpan(clipBoxGeometry(clip("c", "t", startUs, durationUs), zoom), drawnAt(scrollLeft))).toBe(expected);
  });

  it("a scroll of up to a quarter margin redraws nothing; a longer one does, and its new span covers the view again", () => {
    const margin = drawMargin(width);
    const covers = (scrollLeft: number) => spanCovers(drawn, visibleLaneSpan(scrollLeft, width), margin);
    expect(covers(0)).toBe(true);
    expect(covers(margin / 4)).toBe(true);
    expect(covers(margin / 4 + 1)).toBe(false);
    const next = drawnAt(margin / 4 + 1);
    expect(spanCovers(next, visibleLaneSpan(margin / 4 + 1, width), margin)).toBe(true);
    // A view widened by a resize is not covered by what the narrower one drew.
    expect(spanCovers(drawn, visibleLaneSpan(0, width + margin / 2), drawMargin(width + margin / 2))).toBe(false);
  });

  it("a narrow view keeps the minimum margin; one not laid out yet has an empty visible span", () => {
    expect(drawMargin(300)).toBe(800);
    expect(drawMargin(Number.NaN)).toBe(800);
    expect(visibleLaneSpan(Number.NaN, Number.NaN)).toEqual({ left: -126, right: -126 });
  });
});
