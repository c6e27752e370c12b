import { describe, expect, it } from "vitest";
import { aggregateEffects, effectClipsAbove, filterChain, layerLook } from "../../src/preview/layerLook";
import { cssFontFamily, cssUrl, parseHexColor, rgbaColor } from "../../src/preview/colors";
import { customFontFaceName, fitCanvas, frameStepUs, layerItemSize, resizeResult, textShadow } from "../../src/preview/stageGeometry";
import type { Clip, JsonObject } from "../../src/model/types";
import { SEC, clip, project, track } from "../fixtures";

const layer = (props: JsonObject = {}, extra: Partial<Clip> = {}): Clip => clip("c", "v2", 0, 10 * SEC, { properties: props, ...extra });
const fx = (id: string, props: JsonObject, extra: Partial<Clip> = {}): Clip =>
  clip(id, "fx", 0, 10 * SEC, { kind: "adjustment", properties: { role: "effect", ...props }, ...extra });

describe("the look of a layer", () => {
  it("with default properties", () => {
    const look = layerLook(layer(), SEC);
    expect(filterChain(look, "")).toBe("");
    expect(look.transform).toBe(
      "translate(calc(0px + 0%), calc(0px + 0%)) perspective(900px) rotateX(0deg) rotateY(0deg) rotate(0deg) skewX(0deg) scale(1)",
    );
    expect([look.opacity, look.blendMode, look.color, look.pixelated, look.chroma, look.clipPath, look.is3d]).toEqual([1, "normal", "#ffffff", false, null, null, false]);
  });

  it("reads non-finite and unreadable values as defaults", () => {
    const look = layerLook(layer({ x: "wide", scale: "1e999", opacity: null, color: "red", keyframes: { rotation: [{ timeUs: 0, value: "x" }] } }), SEC);
    expect(look.transform).toContain("translate(calc(0px + 0%)");
    expect(look.transform).toContain("rotate(0deg) skewX(0deg) scale(1)");
    expect([look.opacity, look.color]).toEqual([1, "#ffffff"]);
  });

  it.each([
    ["multiply", "multiply"],
    ["add", "plus-lighter"],
    ["screen", "screen"],
    ["sparkle", "normal"],
    [7, "normal"],
  ])("blend mode %s is written as %s", (mode, css) => {
    expect(layerLook(layer({ blendMode: mode as string }), 0).blendMode).toBe(css);
  });

  it.each([
    ["brightness product", [fx("a", { brightness: 1.2 }), fx("b", { brightness: 0.5 })], (l: ReturnType<typeof layerLook>) => l.filterBase.startsWith("brightness(0.6)")],
    ["vignette cap", [fx("a", { vignette: 1 }), fx("b", { vignette: 1 })], (l: ReturnType<typeof layerLook>) => l.vars["--vignette-opacity"] === "0.72"],
    ["opacity product capped at 1", [fx("a", { opacity: 1.5 })], (l: ReturnType<typeof layerLook>) => l.opacity === 1],
    ["legacy dream blur", [fx("a", { dreamBlur: 0.5 })], (l: ReturnType<typeof layerLook>) => l.filterBase.endsWith("blur(5px)")],
    ["fisheye rounding", [fx("a", { fisheyeAmount: 2 })], (l: ReturnType<typeof layerLook>) => l.borderRadius === "18%" && l.transform.endsWith("scale(1.08)")],
  ])("%s", (_name, effects, check) => {
    expect(check(layerLook(layer(), SEC, effects))).toBe(true);
  });

  it.each([
    [0.5, false, 1],
    [1, true, 2],
    [6, true, 7],
    [40, true, 32],
  ])("pixelate sum %d: pixelated %s, factor %d", (amount, pixelated, factor) => {
    const look = layerLook(layer(), 0, [fx("p", { pixelate: amount })]);
    expect([look.pixelated, look.pixelFactor, look.vars["--pixelate-size"]]).toEqual([pixelated, factor, `${Math.round((100 / factor) * 10000) / 10000}%`]);
  });

  it("adds glow, drop shadows and colour fringes after the chroma reference", () => {
    const effects = [
      fx("g1", { effect: "glow", glowIntensity: 0.5, glowColor: "#ff0000" }),
      fx("g2", { effect: "glow", glowIntensity: 0.5, glowColor: "#0000ff" }),
      fx("d", { effect: "dropShadow", opacity: 0.5, shadowX: 4, shadowY: 5, shadowBlur: 6, shadowColor: "#102030", shadowOpacity: 0.25 }),
      fx("c", { chromaticAmount: 0.1 }),
    ];
    const look = layerLook(layer({ chromaKeyIntensity: 0.5 }), SEC, effects);
    expect(look.opacity).toBe(0.5);
    expect(filterChain(look, look.chroma!.id)).toBe(
      'url("#korvane-chroma-00ff00-50") ' +
        "drop-shadow(0px 0px 18px rgba(255, 0, 0, 0.75)) drop-shadow(4px 5px 6px rgba(16, 32, 48, 0.25)) " +
        "drop-shadow(0px 0px 0px rgba(255, 40, 80, 0.55)) drop-shadow(0px 0px 0px rgba(0, 214, 255, 0.55))",
    );
  });

  it("shakes at speed 1 when the speed sum is 0", () => {
    const a = layerLook(layer(), 72000, [fx("s", { shakeIntensity: 1 })]);
    const b = layerLook(layer(), 72000, [fx("s", { shakeIntensity: 1, shakeSpeed: 1 })]);
    expect(a.transform).toBe(b.transform);
    expect(a.transform).not.toContain("calc(0px");
  });
});

describe("effect clips above a layer", () => {
  const tracks = [track("fx", "adjustment", 0), track("hiddenfx", "adjustment", 1, { visible: false }), track("v2", "video", 2), track("below", "adjustment", 3)];
  const c = layer();
  it.each([
    ["on a row above", fx("e", { brightness: 2 }), true],
    ["on a hidden row", fx("e", {}, { trackId: "hiddenfx" }), false],
    ["on the layer's own row", fx("e", {}, { trackId: "v2" }), false],
    ["on a row below", fx("e", {}, { trackId: "below" }), false],
    ["disabled", fx("e", {}, { enabled: false }), false],
    ["ending exactly at the time", fx("e", {}, { startUs: 0, durationUs: SEC }), false],
    ["starting exactly at the time", fx("e", {}, { startUs: SEC, durationUs: SEC }), true],
    ["a transition", clip("e", "fx", 0, 10 * SEC, { kind: "adjustment", properties: { role: "transition" } }), false],
  ])("%s: %s", (_name, effect, acts) => {
    expect(effectClipsAbove(project({ tracks, clips: [c, effect] }), c, SEC).length).toBe(acts ? 1 : 0);
  });

  it("gives nothing when the layer's track is gone", () => {
    expect(effectClipsAbove(project({ tracks, clips: [fx("e", {})] }), layer({}, { trackId: "gone" }), SEC)).toEqual([]);
  });

  it("sums an effect's parameters through its own keyframes", () => {
    const e = fx("e", { keyframes: { vignette: [{ timeUs: 0, value: 0 }, { timeUs: SEC, value: 1 }] } });
    expect(aggregateEffects([e], SEC / 2).vignette).toBe(0.5);
  });
});

describe("colours, fonts and stage geometry", () => {
  it.each([
    ["#00FF00", { red: 0, green: 255, blue: 0 }],
    [" 102030 ", { red: 16, green: 32, blue: 48 }],
    ["#0f0", null],
    ["green", null],
  ])("parses %j", (text, rgb) => expect(parseHexColor(text)).toEqual(rgb));

  it("writes quoted CSS values", () => {
    expect(rgbaColor("#abc", Number.NaN)).toBe("rgba(0, 0, 0, 0)");
    expect(cssFontFamily('My "Font"')).toBe('"My Font"');
    expect(cssFontFamily("Inter, sans-serif")).toBe("Inter, sans-serif");
    expect(cssUrl('http://h/a/Font%20(2)".ttf')).toBe('url("http://h/a/Font%20(2)\\".ttf")');
    expect(customFontFaceName({ id: "text-1a:b/c" })).toBe("KorvaneCustomFont-text-1abc");
    expect(textShadow(0, 0, 2, 8, "#000000")).toBe("none");
    expect(textShadow(0.5, 1, 2, 3, "#fff")).toBe("1px 2px 3px rgba(0, 0, 0, 0.5)");
  });

  it.each([
    [1000, 600, 1920, 1080, 952, 536],
    [600, 800, 1920, 1080, 552, 311],
    [1000, 600, 1080, 1920, 322, 572],
  ])("stage %d×%d, project %d×%d: canvas %d×%d", (sw, sh, pw, ph, w, h) => {
    expect(fitCanvas(sw, sh, pw, ph)).toEqual({ width: w, height: h });
  });

  it.each([
    [952, 536, 1080, 1920, 302, 536],
    [952, 536, null, null, 952, 536],
  ])("item in %d×%d for %s×%s media", (cw, ch, mw, mh, w, h) => {
    expect(layerItemSize(cw, ch, mw, mh)).toEqual({ width: w, height: h });
  });

  const start = { startClipX: 0, startClipY: 0, startScale: 1, startWidth: 200, startHeight: 100 };
  it.each([
    ["se", 50, 10, false, { x: 25, y: 13, scale: 1.25 }],
    ["se", 50, 10, true, { x: 0, y: 0, scale: 1.25 }],
    ["nw", -50, -10, false, { x: -25, y: -12, scale: 1.25 }],
    ["se", -500, -500, false, { x: -95, y: -47, scale: 0.05 }],
  ] as const)("dragging %s by (%d, %d), alt %s", (handle, dx, dy, alt, expected) => {
    expect(resizeResult({ ...start, handle }, dx, dy, alt)).toEqual(expected);
  });

  it.each([
    [30, 1, 33333],
    [30000, 1001, 33367],
    [0, 1, 33333],
    [-25, 1, 33333],
    [25, 0, 33333],
  ])("a frame at %d/%d is %d µs", (num, den, us) => expect(frameStepUs(num, den)).toBe(us));
});
