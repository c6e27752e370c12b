import { describe, expect, it } from "vitest";
import { canvasFilter, compositeOperation, compositorTop, drawableLook, type PlanLayer } from "../../src/preview/blendCompositor";
import { layerLook } from "../../src/preview/layerLook";
import { maskStyle } from "../../src/preview/masks";
import type { Clip, JsonObject } from "../../src/model/types";
import { SEC, clip } from "../fixtures";

const layer = (props: JsonObject = {}): Clip => clip("c", "v2", 0, 10 * SEC, { properties: props });
const fx = (id: string, props: JsonObject): Clip => clip(id, "fx", 0, 10 * SEC, { kind: "adjustment", properties: { role: "effect", ...props } });

describe("the blend compositor's choices", () => {
  it.each([
    ["normal", null],
    ["multiply", "multiply"],
    ["screen", "screen"],
    ["plus-lighter", "lighter"],
    ["overlay", "overlay"],
    ["color-dodge", "color-dodge"],
    ["luminosity", "luminosity"],
  ])("draws CSS blend %s with the canvas operation %s", (css, op) => {
    expect(compositeOperation(css)).toBe(op);
  });

  const L = (blend: string, picture: PlanLayer["picture"], drawable = true): PlanLayer => ({ blend, picture, drawable });
  it.each<[string, PlanLayer[], number]>([
    ["no blend at all", [L("normal", "video"), L("normal", "video")], -1],
    ["a blended image over an image (CSS blends it)", [L("normal", "image"), L("multiply", "image")], -1],
    ["a blended layer over video", [L("normal", "video"), L("multiply", "image")], 1],
    ["a blended video over an image", [L("normal", "image"), L("screen", "video")], 1],
    ["a blended keyed video (painted canvas)", [L("normal", "image"), L("multiply", "canvas")], 1],
    ["the top-most blended layer over video sets the range", [L("normal", "video"), L("multiply", "image"), L("normal", "image"), L("screen", "image"), L("normal", "video")], 3],
    ["a blended bottom video with nothing beneath", [L("multiply", "video")], 0],
    ["a blended image below the first video", [L("multiply", "image"), L("normal", "video")], -1],
    ["a text layer in the range leaves it to CSS", [L("normal", "video"), L("normal", "text", false), L("multiply", "image")], -1],
  ])("%s", (_name, layers, top) => {
    expect(compositorTop(layers)).toBe(top);
  });

  it("draws plain layers, and filtered ones only where the canvas has filters", () => {
    const plain = layerLook(layer(), SEC);
    expect(canvasFilter(plain)).toBe("none");
    expect(drawableLook(plain, maskStyle(layer(), SEC), false)).toBe(true);
    const bright = layer({ brightness: 1.5 });
    const look = layerLook(bright, SEC);
    expect(canvasFilter(look)).toContain("brightness(1.5)");
    expect(drawableLook(look, maskStyle(bright, SEC), false)).toBe(false);
    expect(drawableLook(look, maskStyle(bright, SEC), true)).toBe(true);
  });

  it.each<[string, JsonObject, Clip[]]>([
    ["a mask", { maskShape: "circle" }, []],
    ["a crop", { cropLeft: 10 }, []],
    ["a vignette", {}, [fx("v", { effect: "vignette", vignette: 1 })]],
    ["rounded corners", {}, [fx("f", { effect: "fisheye", fisheyeAmount: 0.5 })]],
  ])("leaves a layer with %s to CSS", (_name, props, effects) => {
    const c = layer(props);
    expect(drawableLook(layerLook(c, SEC, effects), maskStyle(c, SEC), true)).toBe(false);
  });

  it("leaves a layer turned out of the screen plane to CSS", () => {
    expect(drawableLook({ ...layerLook(layer(), SEC), is3d: true }, maskStyle(layer(), SEC), true)).toBe(false);
  });
});
