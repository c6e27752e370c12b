import { describe, expect, it } from "vitest";
import { animationTime } from "../../src/preview/animatedPicture";

// The export plays an animation from the clip's in-point, as many passes as the file says (for
// ever for 0), then holds its last frame: the preview's one-pass copy is shown at these times.
describe("animationTime", () => {
  const pass = 1.25;
  it.each([
    ["the first pass", 0.5, 1, 0.5],
    ["the start", 0, 2, 0],
    ["a later pass of a looping one", 3 * pass + 0.2, 0, 0.2],
    ["the second of two passes", pass + 1.2, 2, 1.2],
    ["past a single pass", pass + 0.2, 1, pass - 0.001],
    ["long after two passes", 100, 2, pass - 0.001],
    ["the instant the last pass ends", 2 * pass, 2, pass - 0.001],
  ])("%s", (_what, m, plays, shown) => {
    expect(animationTime(m, pass, plays)).toBeCloseTo(shown, 9);
  });

  it("leaves the time as it is until the pass's length is known", () => {
    expect(animationTime(3.5, NaN, 1)).toBe(3.5);
    expect(animationTime(3.5, 0, 0)).toBe(3.5);
  });
});
