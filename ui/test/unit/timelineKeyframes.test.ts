import { describe, expect, it } from "vitest";
import {
  bezierEditorPoint,
  bezierPathData,
  keyframeDiamonds,
  keyframeMarkersHtml,
  keyframeMarks,
  keyframeSegments,
  keyframeSegmentsHtml,
  readBezierValues,
  segmentMarks,
  type DiamondEntry,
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

describe("marks drawn near the view", () => {
  // 1 px per millisecond: column n holds the times [n ms, n + 1 ms).
  const MS = 1000;
  const axis = { originPx: 0, pxPerUs: 1 / MS };
  const everywhere = { left: -1e9, right: 1e9 };
  const at = (...times: number[]): DiamondEntry[] => times.map((t) => ({ property: "opacity", timeUs: t }));
  const kept = (marks: DiamondEntry[]) => marks.map((m) => m.timeUs);

  it.each([
    ["keyframes a pixel or more apart each get a mark", at(0, 1000, 2500), axis, everywhere, [0, 1000, 2500]],
    ["of one column the keyframe nearest its centre stands for the others", at(0, 300, 600, 900, 1000), axis, everywhere, [600, 1000]],
    ["a tie keeps the earlier", at(250, 750), axis, everywhere, [250]],
    ["only marks inside the span (edges count)", at(0, 5000, 9000, 10000, 10001 * MS), axis, { left: 5, right: 10 }, [5000, 9000, 10000]],
    ["the span is in lane pixels, the origin where the clip's time 0 falls", at(0, 5000, 9000), { originPx: 1000, pxPerUs: 1 / MS }, { left: 1004, right: 1006 }, [5000]],
    ["columns count from the origin, so half a pixel of move regroups nothing", at(0, 300, 600, 900), { originPx: 0.5, pxPerUs: 1 / MS }, everywhere, [600]],
    ["a clip of length 0 (no scale) shows one mark", at(0, 0, 0), { originPx: 10, pxPerUs: 0 }, everywhere, [0]],
  ])("%s", (_name, diamonds, markAxis, span, expected) => {
    expect(kept(keyframeMarks(diamonds, { axis: markAxis, span }))).toEqual(expected);
  });

  it("the selected keyframe is the one its column shows", () => {
    const diamonds: DiamondEntry[] = [...at(100, 500), { property: "scale", timeUs: 520 }];
    const marks = keyframeMarks(diamonds, { axis, span: everywhere }, (d) => d.property === "scale");
    expect(marks).toEqual([{ property: "scale", timeUs: 520 }]);
  });

  it("36,000 keyframes on six properties draw at most one mark per pixel of the span, each a real keyframe", () => {
    // 6,000 keyframes 20 ms apart on each property: a 120 s clip, 9,600 px wide at 80 px a second.
    const keyframes: Record<string, { timeUs: number; value: number }[]> = {};
    for (const p of ["x", "y", "scale", "rotation", "opacity", "volume"]) {
      keyframes[p] = Array.from({ length: 6000 }, (_, i) => ({ timeUs: i * 20000 + (p.length % 3) * 1000, value: i }));
    }
    const c = keyed(keyframes, 120 * SEC);
    const diamonds = keyframeDiamonds(c);
    expect(diamonds).toHaveLength(36000);
    const zoom = 0.00008;
    const span = { left: 2000, right: 6000 };
    const marks = keyframeMarks(diamonds, { axis: { originPx: 0, pxPerUs: zoom }, span });
    const columns = marks.map((m) => Math.floor(m.timeUs * zoom));
    expect(new Set(columns).size).toBe(marks.length);
    // A group of six keyframes every 1.6 px: 2,500 groups in 4,000 px, each in a column of its own.
    expect(marks.length).toBe(2500);
    expect(marks.every((m) => m.timeUs * zoom >= span.left && m.timeUs * zoom <= span.right)).toBe(true);
    const stored = new Set(Object.entries(keyframes).flatMap(([p, list]) => list.map((k) => `${p}@${k.timeUs}`)));
    expect(marks.every((m) => stored.has(`${m.property}@${m.timeUs}`))).toBe(true);
    // Unchanged properties give the same lists again without building them anew.
    expect(keyframeDiamonds(c)).toBe(diamonds);
    expect(keyframeDiamonds({ ...c, durationUs: 60 * SEC })).not.toBe(diamonds);
  });

  it("segments: those reaching into the span, one per column of their start, the longest kept", () => {
    const c = keyed({
      opacity: [{ timeUs: 0 }, { timeUs: 10 * MS }, { timeUs: 10.2 * MS }, { timeUs: 30 * MS }],
      scale: [{ timeUs: 10.4 * MS }, { timeUs: 11 * MS }, { timeUs: 50 * MS }],
    }, 60 * MS);
    const segments = keyframeSegments(c);
    expect(segments.map((s) => [s.property, s.startUs])).toEqual([
      ["opacity", 0], ["opacity", 10000], ["opacity", 10200], ["scale", 10400], ["scale", 11000],
    ]);
    const drawn = (span: { left: number; right: number }) => segmentMarks(segments, { axis, span }).map((s) => `${s.property}@${s.startUs}`);
    // Column 10 holds three starts; the one reaching 30 ms is kept.
    expect(drawn(everywhere)).toEqual(["opacity@0", "opacity@10200", "scale@11000"]);
    // A segment that starts before the span and ends inside it is drawn.
    expect(drawn({ left: 5, right: 9 })).toEqual(["opacity@0"]);
    expect(drawn({ left: 40, right: 45 })).toEqual(["scale@11000"]);
  });

  it("the markup of a window draws the kept marks, the selected one marked", () => {
    const c = keyed({ opacity: [{ timeUs: 0 }, { timeUs: 400 }, { timeUs: 800 }, { timeUs: 100 * MS }] }, 200 * MS);
    const { html, positions } = keyframeMarkersHtml(c, { clipId: "c", property: "opacity", timeUs: 100 * MS }, true, { axis, span: everywhere });
    expect(attrs(html, "data-keyframe-time")).toEqual(["400", "100000"]);
    expect(positions.map((p) => p.left)).toEqual([0.2, 50]);
    expect((html.match(/is-selected/g) ?? []).length).toBe(1);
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
