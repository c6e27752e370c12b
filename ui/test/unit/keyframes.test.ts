import { describe, expect, it } from "vitest";
import { EditorStore } from "../../src/store/editorStore";
import { clipKeyframes, valueAtClipTime, type Keyframe } from "../../src/model/keyframes";
import { bezierEase, clamp01, interpolateKeyframes, propertyKeyframes, sampleProperty } from "../../src/model/interpolation";
import { clipProperties } from "../../src/model/propertyMap";
import type { Clip, JsonValue } from "../../src/model/types";
import { SEC, clip, clipById, normalized, project } from "../fixtures";

const keyed = (keyframes: JsonValue, extra: Record<string, JsonValue> = {}, start = 0, length = 2 * SEC): Clip =>
  clip("c", "v1", start, length, { properties: { ...extra, keyframes } });

function storeWith(c: Clip, playheadUs = 0): EditorStore {
  const store = new EditorStore(normalized(project({ clips: [c] })));
  store.setPlayhead(playheadUs);
  return store;
}

const times = (store: EditorStore, property: string): number[] =>
  (clipKeyframes(clipById(store.state.get().project, "c"))[property] ?? []).map((k) => k.timeUs);

describe("adding keyframes", () => {
  it.each([
    ["one at 1.010 s is replaced", 1010000, [1000000]],
    ["one at 1.016 s is replaced (inclusive)", 1016000, [1000000]],
    ["one at 1.020 s stays", 1020000, [1000000, 1020000]],
  ])("adding at 1.000 s: %s", (_name, existing, expected) => {
    const store = storeWith(keyed({ opacity: [{ timeUs: existing, value: 0.5, easing: "linear" }] }), SEC);
    store.addKeyframe("c", "opacity");
    expect(times(store, "opacity")).toEqual(expected);
    expect(store.state.get().selectedKeyframe).toEqual({ clipId: "c", property: "opacity", timeUs: SEC });
  });

  it.each([
    ["before the clip goes to 0", 0, 0],
    ["after the clip goes to its length", 30 * SEC, 2 * SEC],
  ])("the playhead %s", (_name, playhead, expected) => {
    const store = storeWith(keyed({}, {}, 5 * SEC), playhead);
    store.addKeyframe("c", "x");
    expect(times(store, "x")).toEqual([expected]);
  });

  it.each([
    ["maskWidth without a value", "maskWidth", {}, 100],
    ["brightness without a value", "brightness", {}, 0],
    ["opacity with a stored value", "opacity", { opacity: 0.3 }, 0.3],
    ["opacity with a broken value", "opacity", { opacity: "lots" }, 1],
  ])("the first keyframe of %s takes its value", (_name, property, props, expected) => {
    const store = storeWith(keyed({}, props));
    store.addKeyframe("c", property);
    expect(clipKeyframes(clipById(store.state.get().project, "c"))[property]?.[0]?.value).toBe(expected);
  });

  it("between keyframes a new one takes the linear value whatever the easing", () => {
    const c = keyed({ opacity: [{ timeUs: 0, value: 0, easing: "easeIn" }, { timeUs: SEC, value: 1, easing: "linear" }] });
    expect(valueAtClipTime(c, "opacity", 250000)).toBe(0.25);
    expect(valueAtClipTime(c, "opacity", 5 * SEC)).toBe(1);
  });

  it("does nothing for an unknown clip", () => {
    const store = storeWith(keyed({}));
    store.addKeyframe("nope", "x");
    expect(store.undoStack).toHaveLength(0);
  });
});

describe("editing keyed properties", () => {
  it("an edit of an animated property keys it at the playhead; an unanimated one is only set", () => {
    const store = storeWith(keyed({ opacity: [{ timeUs: 0, value: 1, easing: "easeOut" }] }), 1.5 * SEC);
    store.updateClipProperties("c", { opacity: 0.4, rotation: 45 });
    const c = clipById(store.state.get().project, "c");
    expect(clipKeyframes(c)).toEqual({
      opacity: [
        { timeUs: 0, value: 1, easing: "easeOut" },
        { timeUs: 1.5 * SEC, value: 0.4, easing: "linear" },
      ],
    });
    expect(clipProperties(c)).toMatchObject({ opacity: 0.4, rotation: 45 });
  });
});

describe("moving, deleting, easing, copying", () => {
  const three = (): Clip =>
    keyed({
      x: [
        { timeUs: 0, value: 0, easing: "linear" },
        { timeUs: 500000, value: 5, easing: "linear" },
        { timeUs: 510000, value: 6, easing: "linear" },
      ],
    });

  it("moves only the keyframe nearest the drag start, never a neighbour it passes", () => {
    const store = storeWith(three());
    store.moveKeyframeLive("c", "x", 508000, 480000); // 510000 is nearer than 500000
    store.moveKeyframeLive("c", "x", 480000, 495000); // now passes 500000 within 16 ms
    store.moveKeyframeLive("c", "x", 495000, 700000);
    const xs = clipKeyframes(clipById(store.state.get().project, "c")).x ?? [];
    expect(xs.map((k) => [k.timeUs, k.value])).toEqual([
      [0, 0],
      [500000, 5],
      [700000, 6],
    ]);
    expect(store.state.get().selectedKeyframe).toEqual({ clipId: "c", property: "x", timeUs: 700000 });
    expect(store.undoStack).toHaveLength(0);
  });

  it("on a tie moves the first keyframe, and a drag past the end stops at the clip length", () => {
    const store = storeWith(three());
    store.moveKeyframeLive("c", "x", 505000, 99 * SEC);
    expect(times(store, "x")).toEqual([0, 510000, 2 * SEC]);
    expect(store.state.get().selectedKeyframe?.timeUs).toBe(2 * SEC);
  });

  it("deleting the only keyframe removes the property's list", () => {
    const store = storeWith(keyed({ x: [{ timeUs: 0, value: 3, easing: "linear" }], y: [{ timeUs: 0, value: 1, easing: "linear" }] }));
    expect(store.deleteSelectedKeyframe()).toBe(false);
    expect(store.undoStack).toHaveLength(0);
    store.selectKeyframe("c", "x", 10000);
    expect(store.state.get()).toMatchObject({ selectedClipIds: ["c"], playheadUs: 10000 });
    expect(store.deleteSelectedKeyframe()).toBe(true);
    expect(Object.keys(clipKeyframes(clipById(store.state.get().project, "c")))).toEqual(["y"]);
    expect(store.state.get().selectedKeyframe).toBeNull();
  });

  it("sets easing within the tolerance and keeps an earlier bezier when none is given", () => {
    const store = storeWith(keyed({ x: [{ timeUs: 0, value: 0, easing: "custom", bezier: [0.1, 0.2, 0.3, 0.4] }, { timeUs: SEC, value: 1 }] }));
    store.setKeyframeEasing("c", "x", 16000, "easeIn");
    store.setKeyframeEasing("c", "x", SEC, "custom", [0.33, 0, 0.67, 1]);
    expect(clipKeyframes(clipById(store.state.get().project, "c")).x).toEqual([
      { timeUs: 0, value: 0, easing: "easeIn", bezier: [0.1, 0.2, 0.3, 0.4] },
      { timeUs: SEC, value: 1, easing: "custom", bezier: [0.33, 0, 0.67, 1] },
    ]);
  });

  it("pastes a keyframe copied at 1.5 s at the playhead's time in another clip", () => {
    const p = normalized(
      project({
        clips: [
          clip("src", "v1", 0, 3 * SEC, { properties: { keyframes: { scale: [{ timeUs: 1.5 * SEC, value: 2, easing: "hold" }] } } }),
          clip("dst", "v1", 10 * SEC, 3 * SEC),
        ],
      }),
    );
    const store = new EditorStore(p);
    expect(store.copySelectedKeyframe()).toBe(false);
    expect(store.pasteKeyframesAtPlayhead()).toBe(false);
    store.selectKeyframe("src", "scale", 1.5 * SEC);
    expect(store.copySelectedKeyframe()).toBe(true);
    store.selectClip("dst");
    store.setPlayhead(10.4 * SEC);
    expect(store.pasteKeyframesAtPlayhead()).toBe(true);
    expect(clipKeyframes(clipById(store.state.get().project, "dst")).scale).toEqual([{ timeUs: 400000, value: 2, easing: "hold" }]);
  });
});

describe("keyframe presets", () => {
  it.each([
    ["fadeIn on 2 s", "fadeIn", 2 * SEC, { opacity: [[0, 0, "easeOut"], [600000, 1, "linear"]] }],
    ["fadeIn on 10 s", "fadeIn", 10 * SEC, { opacity: [[0, 0, "easeOut"], [SEC, 1, "linear"]] }],
    ["fadeIn on 0.2 s", "fadeIn", 200000, { opacity: [[0, 0, "easeOut"], [100000, 1, "linear"]] }],
    ["fadeOut on 2 s", "fadeOut", 2 * SEC, { opacity: [[1400000, 1, "easeIn"], [2 * SEC, 0, "linear"]] }],
    ["scalePop on 0.2 s ends past the clip", "scalePop", 200000, { scale: [[0, 0.82, "easeOut"], [100000, 1.08, "easeInOut"], [200000, 1, "linear"]] }],
    [
      "slideIn on 1 s",
      "slideIn",
      SEC,
      { x: [[0, -260, "easeOut"], [300000, 0, "linear"]], opacity: [[0, 0, "easeOut"], [300000, 1, "linear"]] },
    ],
  ])("%s", (_name, preset, length, expected) => {
    const store = storeWith(keyed({ opacity: [{ timeUs: 5, value: 9, easing: "linear" }], y: [] }, {}, 0, length));
    store.applyKeyframePreset("c", preset);
    const map = clipKeyframes(clipById(store.state.get().project, "c"));
    for (const [property, list] of Object.entries(expected)) {
      expect(map[property]?.map((k) => [k.timeUs, k.value, k.easing])).toEqual(list);
    }
    expect(map.y).toEqual([]);
  });
});

describe("interpolation", () => {
  const pair = (easing: string, bezier?: JsonValue): Keyframe[] => [
    { timeUs: 0, value: 0, easing, ...(bezier !== undefined ? { bezier } : {}) },
    { timeUs: SEC, value: 10, easing: "linear" },
  ];

  it.each([
    ["linear", undefined, 2.5],
    ["easeIn", undefined, 0.625],
    ["easeOut", undefined, 4.375],
    ["easeInOut", undefined, 1.25],
    ["hold", undefined, 0],
    ["custom", [0.33, 0, 0.67, 1], 1.5625],
    ["custom", undefined, 2.5],
    ["custom", [0.33, 0, 0.67], 2.5],
    ["unknownName", undefined, 2.5],
  ])("%s %j at a quarter of the way gives %s", (easing, bezier, expected) => {
    expect(interpolateKeyframes(pair(easing, bezier), 250000)).toBeCloseTo(expected, 10);
  });

  it("easeInOut at three quarters mirrors the first half", () => {
    expect(interpolateKeyframes(pair("easeInOut"), 750000)).toBeCloseTo(8.75, 10);
  });

  it("hold keeps the left value up to and including the next keyframe's time", () => {
    const c = clip("c", "v1", 0, SEC, { properties: { keyframes: { x: pair("hold") as unknown as JsonValue } } });
    expect([999999, SEC, SEC + 1].map((t) => interpolateKeyframes(pair("hold"), t))).toEqual([0, 0, 10]);
    expect(sampleProperty(c, "x", 0, 5 * SEC)).toBe(0);
  });

  it("the custom curve clamps y to 0..1 and ignores x", () => {
    expect(bezierEase(0.5, [0.9, 2, 0.1, -1])).toBe(0.5);
    expect(bezierEase(0.5, [0.1, 2, 0.9, -1])).toBe(0.5);
    expect(bezierEase(0.5, [0, "NaN", 0, null])).toBe(0.125);
  });

  it("reads unsorted lists in time order and keyframes without a time at the start", () => {
    const list: JsonValue = [
      { timeUs: SEC, value: 10, easing: "linear" },
      { value: 0, easing: "linear" },
    ];
    const c = clip("c", "v1", 0, 2 * SEC, { properties: { keyframes: { x: list } } });
    expect(sampleProperty(c, "x", 99, 500000)).toBe(5);
  });

  it("drops malformed keyframes: non-objects, non-finite times; bad values read 0, missing easing linear", () => {
    const c = clip("c", "v1", 0, 2 * SEC, {
      properties: {
        keyframes: {
          x: [7, null, [1], { timeUs: "later", value: 3 }, { timeUs: "250", value: "oops" }, { timeUs: SEC, value: 8 }],
        },
      },
    });
    expect(propertyKeyframes(c, "x")).toEqual([
      { timeUs: 250, value: 0, easing: "linear" },
      { timeUs: SEC, value: 8, easing: "linear" },
    ]);
    expect(clipKeyframes(c).x).toEqual(propertyKeyframes(c, "x"));
  });

  it.each([
    ["no keyframes entry", {}, 0.7, 0.7],
    ["an empty list", { keyframes: { opacity: [] } }, 0.7, 0.7],
    ["a list of non-objects", { keyframes: { opacity: [1, 2] } }, 0.7, 0.7],
    ["keyframes given as a list", { keyframes: [] }, 0.7, 0.7],
    ["a missing static value", { keyframes: {} }, undefined, 0.9],
    ["a non-numeric static value", {}, "bright", 0.9],
    ["a numeric text", {}, "0.25", 0.25],
  ])("sampling with %s", (_name, props, stored, expected) => {
    const properties = { ...props, ...(stored !== undefined ? { opacity: stored } : {}) } as JsonValue;
    expect(sampleProperty(clip("c", "v1", 0, SEC, { properties }), "opacity", 0.9, 500000)).toBe(expected);
  });

  it("samples the clip's first instant before it and its last after it", () => {
    const c = clip("c", "v1", 10 * SEC, SEC, { properties: { keyframes: { x: pair("linear") as unknown as JsonValue } } });
    expect([sampleProperty(c, "x", 0, 0), sampleProperty(c, "x", 0, 60 * SEC)]).toEqual([0, 10]);
  });

  it.each([
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    [3, 1],
    [-2, 0],
    [0.4, 0.4],
  ])("clamp01(%s) is %s", (x, expected) => {
    expect(clamp01(x)).toBe(expected);
  });
});
