import { describe, expect, it } from "vitest";
import {
  bezierEditorPoint,
  bezierPathData,
  keyframeMarkersHtml,
  keyframeSegmentsHtml,
  readBezierValues,
} from "../../src/timeline/keyframeMarkup";
import type { JsonValue } from "../../src/model/types";
import { SEC, clip } from "../fixtures";

const keyed = (keyframes: JsonValue, durationUs = 2 * SEC) => clip("c", "v1", 0, durationUs, { properties: { keyframes } });
const attrs = (html: string, name: string): string[] => [...html.matchAll(new RegExp(`${name}="([^"]*)"`, "g"))].map((m) => m[1] as string);

describe("keyframe diamonds", () => {
  it("sorts by time, equal times by property, and clamps into the clip", () => {
    const c = keyed({
      scale: [{ timeUs: SEC, value: 1 }, { timeUs: 5 * SEC, value: 2 }],
      opacity: [{ timeUs: SEC, value: 0 }, { timeUs: -3, value: 1 }],
    });
    const { html, positions } = keyframeMarkersHtml(c, null);
    expect(attrs(html, "data-keyframe-property")).toEqual(["opacity", "opacity", "scale", "scale"]);
    expect(attrs(html, "data-keyframe-time")).toEqual(["0", "1000000", "1000000", "2000000"]);
    expect(positions.map((p) => p.left)).toEqual([0, 50, 50, 100]);
    expect(html).not.toContain("style=");
  });

  it.each([
    ["no keyframes", undefined],
    ["keyframes that are a list", [{ timeUs: 0 }]],
    ["keyframes that are text", "x"],
  ])("%s give no diamonds", (_name, keyframes) => {
    expect(keyframeMarkersHtml(clip("c", "v1", 0, SEC, { properties: keyframes === undefined ? {} : { keyframes } }), null).html).toBe("");
  });

  it("skips non-list properties, non-object elements and non-finite times; an absent time is 0", () => {
    const c = keyed({
      broken: 4,
      opacity: [null, [1], "x", { timeUs: "NaN" }, { timeUs: Number.POSITIVE_INFINITY }, { value: 1 }, { timeUs: 500000.4 }],
    });
    const { html } = keyframeMarkersHtml(c, null);
    expect(attrs(html, "data-keyframe-time")).toEqual(["0", "500000"]);
  });

  it("escapes a property name holding markup", () => {
    const { html } = keyframeMarkersHtml(keyed({ 'a"><i>': [{ timeUs: 0 }] }), null, true);
    expect(html).not.toContain("<i>");
    expect(html).toContain('data-keyframe-property="a&quot;&gt;&lt;i&gt;"');
    expect(html).toContain('title="a&quot;&gt;&lt;i&gt;"');
    expect(html).toContain("clip-keyframe--expanded");
    const segments = keyframeSegmentsHtml(keyed({ 'a"><i>': [{ timeUs: 0, easing: "<b>" }, { timeUs: SEC }] })).html;
    expect(segments).not.toMatch(/<i>|<b>/);
    expect(segments).toContain('title="a&quot;&gt;&lt;i&gt;: &lt;b&gt;"');
  });

  it.each([
    ["the same time", 1000000, true],
    ["16,000 µs away", 1016000, true],
    ["16,001 µs away", 1016001, false],
  ])("a selection at %s marks the diamond", (_name, selectedTime, selected) => {
    const c = keyed({ opacity: [{ timeUs: SEC }], scale: [{ timeUs: SEC }] });
    const { html } = keyframeMarkersHtml(c, { clipId: "c", property: "opacity", timeUs: selectedTime });
    expect((html.match(/is-selected/g) ?? []).length).toBe(selected ? 1 : 0);
    expect(html.indexOf("is-selected") < html.indexOf("scale") || !selected).toBe(true);
  });

  it("a selection of another clip marks nothing", () => {
    const { html } = keyframeMarkersHtml(keyed({ opacity: [{ timeUs: 0 }] }), { clipId: "other", property: "opacity", timeUs: 0 });
    expect(html).not.toContain("is-selected");
  });
});

describe("keyframe segments", () => {
  it("joins neighbours of each property with the left easing, at stored times", () => {
    const c = keyed({
      opacity: [{ timeUs: 1.5 * SEC, easing: "easeIn" }, { timeUs: 0.5 * SEC, easing: "hold" }, { timeUs: 3 * SEC }],
      scale: [{ timeUs: 0 }],
    });
    const { html, positions } = keyframeSegmentsHtml(c);
    expect(attrs(html, "data-keyframe-time")).toEqual(["500000", "1500000"]);
    expect(attrs(html, "data-easing")).toEqual(["hold", "easeIn"]);
    expect(attrs(html, "title")).toEqual(["opacity: hold", "opacity: easeIn"]);
    expect(positions).toEqual([
      { left: 25, width: 50 },
      { left: 75, width: 75 },
    ]);
    expect(html).toContain("data-keyframe-segment ");
  });

  it("a missing easing reads linear; a clip of length 0 draws at 0 % and 1 % wide", () => {
    const { html, positions } = keyframeSegmentsHtml(keyed({ opacity: [{ timeUs: 0 }, { timeUs: SEC }] }, 0));
    expect(attrs(html, "data-easing")).toEqual(["linear"]);
    expect(positions).toEqual([{ left: 0, width: 1 }]);
  });
});

describe("custom easing editor", () => {
  it("maps the unit square into the view box, clamping", () => {
    expect(bezierEditorPoint(0, 0)).toEqual({ x: 12, y: 108 });
    expect(bezierEditorPoint(1, 1)).toEqual({ x: 188, y: 12 });
    expect(bezierEditorPoint(-1, 2)).toEqual({ x: 12, y: 12 });
    const p1 = bezierEditorPoint(0.33, 0);
    const p2 = bezierEditorPoint(0.67, 1);
    expect(p1.x).toBeCloseTo(70.08, 2);
    expect(p2.x).toBeCloseTo(129.92, 2);
    expect(bezierPathData(p1, p2)).toBe("M 12 108 C 70.08 108, 129.92 12, 188 12");
  });

  it("reads the four fields, a missing one as its default", () => {
    const fields: Record<string, string> = { x1: "0.5", y1: "0.25", y2: "" };
    expect(readBezierValues((n) => fields[n])).toEqual([0.5, 0.25, 0.67, 1]);
    expect(readBezierValues(() => null)).toEqual([0.33, 0, 0.67, 1]);
  });
});
