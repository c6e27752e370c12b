import { describe, expect, it } from "vitest";
import {
  clipBoxGeometry,
  frameDurationUs,
  rulerLengthUs,
  rulerTickLabel,
  rulerTickStepUs,
  rulerTickTimes,
  scrollLeftKeepingTime,
  subLayerGeometry,
  timeAtOffset,
  timelineContentWidth,
  trackRenderHeight,
} from "../../src/timeline/geometry";
import { cssUrl, markerColor } from "../../src/timeline/styleValues";
import { SEC, clip, track } from "../fixtures";

describe("content width and ruler", () => {
  it.each([
    ["an empty project at the default zoom", 0, 0.00008, 1200],
    ["a 20 s project at the default zoom", 20 * SEC, 0.00008, 2000],
    ["a 10 s project zoomed in", 10 * SEC, 0.001, 15000],
    ["a 60 s project at the lowest zoom", 60 * SEC, 0.000015, 1200],
    ["a non-finite length counts as 0", Number.NaN, 0.00008, 1200],
  ])("%s", (_name, duration, zoom, width) => {
    expect(timelineContentWidth(duration, zoom)).toBeCloseTo(width, 6);
  });

  it.each([
    [0, 1 * SEC],
    [29_999_999, 1 * SEC],
    [30_000_000, 5 * SEC],
    [40 * SEC, 5 * SEC],
    [179_999_999, 5 * SEC],
    [180_000_000, 30 * SEC],
  ])("a ruler of %i µs ticks every %i µs", (length, step) => {
    expect(rulerTickStepUs(length)).toBe(step);
  });

  it("an empty project shows twelve ticks, 0 s to 11 s, the first labelled without hours", () => {
    const length = rulerLengthUs(0);
    expect(length).toBe(10 * SEC);
    const ticks = rulerTickTimes(length);
    expect(ticks).toHaveLength(12);
    expect(ticks[11]).toBe(11 * SEC);
    expect(rulerTickLabel(0, 30, 1)).toBe("00:00:00");
    expect(rulerTickLabel(65 * SEC, 30, 1)).toBe("01:05:00");
    // Past an hour the hour field is still left out.
    expect(rulerTickLabel(3600 * SEC + 2 * SEC, 25, 1)).toBe("00:02:00");
  });

  // Ticks are kept by their lane x (time × zoom) within a span; a 100 h ruler ticks every 30 s.
  const HOUR = 3600 * SEC;
  it.each<[string, number, number, { left: number; right: number }, number, number | null, number | null]>([
    ["100 h at the default zoom, the first 4,000 px", 100 * HOUR, 0.00008, { left: -2000, right: 2000 }, 1, 0, 0],
    ["100 h zoomed out fully, a 4,000 px span mid-way", 100 * HOUR, 0.000015, { left: 2e6, right: 2e6 + 4000 }, 9, 133_350 * SEC, 133_590 * SEC],
    ["100 h, a span past the end", 100 * HOUR, 0.000015, { left: 6e6, right: 6e6 + 4000 }, 0, null, null],
    ["the last tick lies one step past the end", 60 * SEC, 0.001, { left: 64_000, right: 1e9 }, 1, 65 * SEC, 65 * SEC],
    ["an end of 9e15 µs, 4,800 px at the default zoom", 9e15, 0.00008, { left: -2000, right: 2800 }, 2, 0, 30 * SEC],
    ["an end of 9e15 µs, the whole ruler", 9e15, 0.00008, { left: 0, right: Number.POSITIVE_INFINITY }, 1000, 0, 999 * 30 * SEC],
    ["an end of 1e300 µs scrolled far right", 1e300, 0.00008, { left: 1e290, right: 1e290 + 4000 }, 0, null, null],
    ["a length that is not a number is the shortest ruler", Number.NaN, 0.00008, { left: 0, right: 1e9 }, 2, 0, 1 * SEC],
  ])("ticks of %s", (_name, length, zoom, span, count, first, last) => {
    const ticks = rulerTickTimes(length, zoom, span);
    expect(ticks.length).toBe(count);
    if (first !== null) expect(ticks[0]).toBe(first);
    if (last !== null) expect(ticks.at(-1)).toBe(last);
    expect(ticks.every((t) => Number.isFinite(t))).toBe(true);
  });
});

describe("rows and boxes", () => {
  const t = track("v1", "video", 0, { height: 72 });
  const clips = [clip("a", "v1", 0, SEC), clip("b", "v1", 2 * SEC, SEC), clip("c", "v2", 0, SEC)];

  it.each([
    ["nothing expanded", [], 72],
    ["one clip expanded", ["a"], 106],
    ["two clips of the row expanded count once", ["a", "b"], 106],
    ["a clip of another row", ["c"], 72],
    ["an id no clip has", ["gone"], 72],
  ])("row height with %s", (_name, expanded, height) => {
    expect(trackRenderHeight(t, clips, expanded)).toBe(height);
    expect(trackRenderHeight(t, clips, new Set(expanded))).toBe(height);
  });

  it.each([
    ["a 1 s clip at the default zoom", clip("x", "v1", 2 * SEC, SEC), { left: 160, width: 80 }],
    ["a clip of length 0", clip("x", "v1", 0, 0), { left: 0, width: 36 }],
    ["a short clip", clip("x", "v1", 0, 100000), { left: 0, width: 36 }],
    [
      "a transition of length 0",
      clip("x", "v1", SEC, 0, { kind: "adjustment", properties: { role: "transition" } }),
      { left: 80, width: 22 },
    ],
    ["an effect clip keeps the clip minimum", clip("x", "v1", 0, 0, { kind: "adjustment", properties: { role: "effect" } }), { left: 0, width: 36 }],
  ])("%s", (_name, c, box) => {
    expect(clipBoxGeometry(c, 0.00008)).toEqual(box);
  });

  it("a sub-layer sits 31 px above the bottom of its expanded row and is at least 42 px wide", () => {
    expect(subLayerGeometry(clip("x", "v1", SEC, 0), 0.00008, 106)).toEqual({ left: 80, width: 42, top: 75 });
    expect(subLayerGeometry(clip("x", "v1", 0, 2 * SEC), 0.00008, 106).width).toBe(160);
  });
});

describe("pointer arithmetic", () => {
  it.each([
    ["inside the content", 80, 2000, 0.00008, SEC],
    ["left of the lane lands at 0", -30, 2000, 0.00008, 0],
    ["past the content lands at its end", 5000, 2000, 0.00008, 25 * SEC],
    ["rounded to a whole microsecond", 1, 2000, 0.00003, 33333],
  ])("drop time %s", (_name, offset, width, zoom, time) => {
    expect(timeAtOffset(offset, width, zoom)).toBe(time);
  });

  it.each([
    [30, 1, 33333],
    [30000, 1001, 33367],
    [25, 1, 40000],
    [0, 1, 33333],
  ])("a frame at %i/%i lasts %i µs", (num, den, us) => {
    expect(frameDurationUs(num, den)).toBe(us);
  });

  it.each([
    [400, 0, 0.00008, 0.00008 * 1.14],
    [700, 1500, 0.0001, 0.0001 / 1.14],
    [300, 9000, 0.001, 0.001],
  ])("Ctrl+wheel at pointer %i, scroll %i keeps the time under the pointer", (pointer, scroll, oldZoom, newZoom) => {
    const before = (pointer + scroll - 126) / oldZoom;
    const nextScroll = scrollLeftKeepingTime(pointer, scroll, oldZoom, newZoom);
    expect((pointer + nextScroll - 126) / newZoom).toBeCloseTo(before, 3);
  });
});

describe("style values from the project", () => {
  it.each([
    ["#a1B2c3", "#a1B2c3"],
    ["red; position:fixed; inset:0", "#b7f34a"],
    ["url(x)", "#b7f34a"],
    ["#fff", "#b7f34a"],
    ["#a1b2c3 ", "#b7f34a"],
    [null, "#b7f34a"],
  ])("marker colour %j becomes %s", (color, used) => {
    expect(markerColor(color)).toBe(used);
  });

  it("quotes a URL and escapes what could end the string", () => {
    expect(cssUrl("http://h/a/Holiday%20(1)%20'final'.png")).toBe(`url("http://h/a/Holiday%20(1)%20'final'.png")`);
    expect(cssUrl('x") ; background:red; ("\\')).toBe('url("x\\22 ) ; background:red; (\\22 \\5c ")');
  });
});
