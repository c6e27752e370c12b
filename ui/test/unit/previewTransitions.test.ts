import { describe, expect, it } from "vitest";
import { animationState, inAnimationState, outAnimationState, transitionClipAt, transitionState, type LayerState } from "../../src/preview/transitions";
import { keyPixels } from "../../src/preview/chromaFilters";
import { chromaKey, chromaKeyMatrix, dominantChannel, maskPolygon, maskStyle } from "../../src/preview/masks";
import type { Clip, JsonObject } from "../../src/model/types";
import { SEC, clip, project, track } from "../fixtures";

const trans = (type: string, extra: JsonObject = {}, start = 9.5 * SEC, length = SEC): Clip =>
  clip("tr", "v1", start, length, { kind: "adjustment", properties: { role: "transition", transition: type, ...extra } });
const outgoing = clip("out", "v1", 0, 10 * SEC);
const incoming = clip("in", "v1", 10 * SEC, 10 * SEC);
const pick = (s: LayerState, keys: Array<keyof LayerState>) => Object.fromEntries(keys.map((k) => [k, s[k]]));

describe("transitions", () => {
  it.each([
    ["fade", "out", 9.75, { opacity: 0.5 }],
    ["fade", "in", 10, { opacity: 0 }],
    ["fade", "in", 10.25, { opacity: 0.5 }],
    ["crossDissolve", "out", 9.5, { opacity: 1 }],
    ["dipBlack", "out", 10, { opacity: 0 }],
    ["slide", "out", 9.75, { x: -110 }],
    ["slide", "in", 10.25, { x: 110 }],
    ["wipe", "out", 9.75, { clipPath: "inset(0 50% 0 0)" }],
    ["circleReveal", "in", 10, { clipPath: "circle(0% at 50% 50%)" }],
    ["iris", "in", 10.25, { clipPath: "circle(70% at 50% 50%)" }],
    ["barnDoors", "in", 10.25, { clipPath: "inset(0 25% 0 25%)" }],
    ["zoom", "in", 10.25, { opacity: 0.5, scale: 1.04 }],
    ["blur", "out", 9.75, { blur: 4 }],
    ["spin", "out", 9.75, { rotation: -6 }],
    ["zoomBlur", "in", 10.25, { blur: 5 }],
    ["pushUp", "out", 9.75, { yPercent: -50 }],
    ["pushLeft", "in", 10.25, { xPercent: 50 }],
    ["sparkles", "out", 9.75, { opacity: 0.5 }],
  ])("%s on the %s clip at %d s", (type, side, seconds, expected) => {
    const s = transitionState(side === "out" ? outgoing : incoming, trans(type), seconds * SEC);
    expect(pick(s, Object.keys(expected) as Array<keyof LayerState>)).toEqual(expected);
  });

  it.each([
    ["down", "in", 10.25, { yPercent: -50 }],
    ["right", "out", 9.75, { xPercent: 50 }],
  ])("push %s", (direction, side, seconds, expected) => {
    expect(pick(transitionState(side === "out" ? outgoing : incoming, trans("push", { pushDirection: direction }), seconds * SEC), Object.keys(expected) as Array<keyof LayerState>)).toEqual(expected);
  });

  it.each([
    [40000, 0.5],
    [60000, 1],
  ])("a clip ending %d µs before the centre fades: opacity %d", (gap, opacity) => {
    const c = clip("early", "v1", 0, 10 * SEC - gap);
    expect(transitionState(c, trans("fade"), 9.75 * SEC).opacity).toBe(opacity);
  });

  it("finds only enabled transitions on the same track, never for text", () => {
    const tracks = [track("v1", "video", 0), track("v2", "video", 1)];
    const p = (t: Clip) => project({ tracks, clips: [outgoing, t] });
    expect(transitionClipAt(p(trans("fade")), outgoing, 9.6 * SEC)?.id).toBe("tr");
    expect(transitionClipAt(p({ ...trans("fade"), enabled: false }), outgoing, 9.6 * SEC)).toBeNull();
    expect(transitionClipAt(p({ ...trans("fade"), trackId: "v2" }), outgoing, 9.6 * SEC)).toBeNull();
    expect(transitionClipAt(p(trans("fade")), { ...outgoing, kind: "text" }, 9.6 * SEC)).toBeNull();
    expect(transitionClipAt(p(trans("fade")), outgoing, 10.5 * SEC)).toBeNull();
  });
});

describe("animations", () => {
  it.each([
    ["fade in", 0.5, { opacity: 0.5 }],
    ["slide from left", 0.5, { x: -120 }],
    ["wipe in", 0.25, { clipPath: "inset(0 75% 0 0)", opacity: 1 }],
    ["flip in", 0, { rotationX: 90 }],
    ["unknown", 0.5, { opacity: 1 }],
  ])("in %s at %d", (name, p, expected) => {
    expect(pick(inAnimationState(name, p), Object.keys(expected) as Array<keyof LayerState>)).toEqual(expected);
  });

  it.each([
    ["fade out", 0.5, { opacity: 0.5 }],
    ["slide to bottom", 1, { y: 180 }],
    ["wipe out", 0.5, { clipPath: "inset(0 0 0 50%)" }],
  ])("out %s at %d", (name, p, expected) => {
    expect(pick(outAnimationState(name, p), Object.keys(expected) as Array<keyof LayerState>)).toEqual(expected);
  });

  it("eases in halfway to 0.875 and out halfway to 0.125", () => {
    const c = clip("c", "v1", 0, 10 * SEC, { properties: { inAnimation: "fade in", outAnimation: "fade out", inAnimationDurationSeconds: 1, outAnimationDurationSeconds: 1 } });
    expect(animationState(c, 0.5 * SEC).opacity).toBeCloseTo(0.875, 10);
    expect(animationState(c, 9.5 * SEC).opacity).toBeCloseTo(0.875, 10);
    expect(animationState(c, 5 * SEC).opacity).toBe(1);
  });

  it("lets the out animation win on a short clip, and ignores a length that is not a number", () => {
    const c = clip("c", "v1", 0, 0.4 * SEC, { properties: { inAnimation: "fade in", outAnimation: "fade out" } });
    expect(animationState(c, 0.2 * SEC).opacity).toBeCloseTo(1 - 0.5 ** 3, 10);
    const broken = clip("c", "v1", 0, SEC, { properties: { inAnimation: "fade in", inAnimationDurationSeconds: "soon" } });
    expect(animationState(broken, 0).opacity).toBe(1);
  });
});

describe("masks and chroma key", () => {
  const masked = (props: JsonObject): Clip => clip("m", "v1", 0, SEC, { properties: props });
  it.each([
    [{ maskShape: "circle" }, { clipPath: "circle(50% at 50% 50%)" }],
    [{ maskShape: "circle", maskFeather: 50 }, { maskImage: "radial-gradient(circle at 50% 50%, black 40%, black 45%, transparent 50%)" }],
    [{ maskShape: "circle", maskFeather: 300, maskInvert: true }, { maskImage: "radial-gradient(circle at 50% 50%, transparent 0%, transparent 25%, black 50%)" }],
    [{ maskShape: "ellipse", maskWidth: 60, maskHeight: 40 }, { clipPath: "ellipse(30% 20% at 50% 50%)" }],
    [{ maskShape: "rectangle", maskX: 30 }, { clipPath: "inset(0% 0% 0% 30%)" }],
    [{ maskShape: "rectangle", maskExpansion: -300 }, { clipPath: "inset(49.5% 49.5% 49.5% 49.5%)" }],
    [
      { maskShape: "rectangle", maskInvert: true, maskWidth: 50, maskHeight: 50 },
      {
        maskImage:
          "linear-gradient(to right, black 0%, black 25%, transparent 25%, transparent 75%, black 75%, black 100%), " +
          "linear-gradient(to bottom, black 0%, black 25%, transparent 25%, transparent 75%, black 75%, black 100%)",
        maskComposite: "add",
        webkitMaskComposite: "source-over",
      },
    ],
    [{ maskShape: "linear gradient" }, { maskImage: "linear-gradient(0deg, transparent 0%, transparent 38%, black 62%, black 100%)" }],
    [{ maskShape: "linear gradient", maskFeather: 2, maskRotation: 45 }, { maskImage: "linear-gradient(45deg, transparent 0%, transparent 49%, black 51%, black 100%)" }],
    [{ maskShape: "custom pen", maskPoints: [{ x: 0, y: 0 }, { x: 100, y: 0 }] }, { clipPath: "polygon(22% 18%, 82% 24%, 74% 84%, 18% 76%)" }],
    [{ maskShape: "custom pen", maskPoints: [{ x: 0, y: "nan" }, [1, 2], { x: 100, y: 1e999 }] }, { clipPath: "polygon(0% 50%, 100% 50%)" }],
    [{ cropLeft: 10, cropTop: 5 }, { clipPath: "inset(5% 0% 0% 10%)" }],
    [{ maskShape: "none" }, { clipPath: "" }],
    [{ maskShape: "circle", cropLeft: 10 }, { clipPath: "circle(50% at 50% 50%)" }],
  ])("%j", (props, expected) => {
    const style = maskStyle(masked(props), 0);
    expect({ ...{ clipPath: "", maskImage: "", maskComposite: "", webkitMaskComposite: "" }, ...expected }).toEqual(style);
  });

  it("reads default points from a non-list", () => {
    expect(maskPolygon(masked({ maskPoints: "x" })).length).toBe(4);
  });

  it.each([
    ["#00FF00", 0.5, "korvane-chroma-00ff00-50"],
    ["00ff00", 0.5, "korvane-chroma-00ff00-50"],
    ["#0f0", 0.5, "korvane-chroma-00ff00-50"],
    ["#0000ff", 5, "korvane-chroma-0000ff-300"],
    ["#ff0000", 0.005, "korvane-chroma-ff0000-1"],
  ])("key %s at %d has the id %s", (colour, strength, id) => expect(chromaKey(colour, strength).id).toBe(id));

  it("weights the alpha row by the dominant channel", () => {
    expect(dominantChannel({ red: 10, green: 5, blue: 10 })).toBe("red");
    expect(dominantChannel({ red: 1, green: 5, blue: 5 })).toBe("blue");
    expect(chromaKeyMatrix({ red: 0, green: 255, blue: 0 }, 1)).toBe("1 0 0 0 0 0 1 0 0 0 0 0 1 0 0 1.7 -2.45 1.7 1 0");
    expect(chromaKeyMatrix({ red: 200, green: 0, blue: 0 }, 0.5)).toBe("1 0 0 0 0 0 1 0 0 0 0 0 1 0 0 -1.225 0.85 0.85 1 0");
  });
});

describe("keying pixels as the filter does", () => {
  it.each([
    ["pure green", [0, 255, 0, 255], 0],
    ["pure red", [255, 0, 0, 255], 255],
    ["grey", [128, 128, 128, 255], 255],
    ["dark green", [20, 90, 20, 255], 120],
  ])("%s at strength 1 keeps alpha %d", (_name, pixel, alpha) => {
    const data = new Uint8ClampedArray(pixel);
    keyPixels(data, chromaKey("#00ff00", 1));
    expect([...data.slice(0, 3)]).toEqual(pixel.slice(0, 3));
    expect(data[3]).toBe(alpha);
  });

  it("applies the alpha gamma after the matrix", () => {
    const data = new Uint8ClampedArray([0, 100, 0, 255]);
    keyPixels(data, chromaKey("#00ff00", 1));
    const a = (255 - 2.45 * 100) / 255;
    expect(data[3]).toBe(Math.round(255 * a ** 0.82));
  });
});
