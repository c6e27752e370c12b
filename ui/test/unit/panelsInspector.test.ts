import { describe, expect, it } from "vitest";
import {
  canonicalEffectId,
  canonicalTransitionId,
  displayLabel,
  fontNameFromPath,
  inspectorTabsFor,
  nextActiveTab,
  numberFieldEntry,
  pickedColorHex,
  pushDirectionFor,
  resetPatch,
  shortClipName,
  sliderPercent,
  snapSliderValue,
  stepDecimals,
  storedColor,
  storedNumber,
  storedText,
  textAfterInput,
  type InspectorTab,
} from "../../src/panels/inspectorRules";
import type { Clip, JsonObject } from "../../src/model/types";
import { clip } from "../fixtures";

describe("inspector tabs", () => {
  it.each<[string, Partial<Clip>, InspectorTab[]]>([
    ["a video clip", { kind: "video" }, ["video", "masks", "animation", "speed"]],
    ["an image clip", { kind: "image" }, ["video", "masks", "animation", "speed"]],
    ["an audio clip", { kind: "audio" }, ["audio", "speed"]],
    ["a text clip", { kind: "text" }, ["text"]],
    ["a caption clip", { kind: "caption" }, ["text"]],
    ["an effect (role wins over kind)", { kind: "adjustment", properties: { role: "effect" } }, ["effect"]],
    ["a transition", { kind: "adjustment", properties: { role: "transition" } }, ["transition"]],
    ["properties that are no object", { kind: "video", properties: "broken" }, ["video", "masks", "animation", "speed"]],
  ])("%s", (_name, extra, tabs) => {
    expect(inspectorTabsFor(clip("c", "v1", 0, 1, extra))).toEqual(tabs);
  });

  it("keeps the chosen tab across selections until a clip lacks it", () => {
    // Masks on a video, another video, then an audio clip, then a video again.
    const video = inspectorTabsFor(clip("v", "v1", 0, 1, { kind: "video" }));
    const audio = inspectorTabsFor(clip("a", "a1", 0, 1, { kind: "audio" }));
    let tab: InspectorTab = "masks";
    const seen: InspectorTab[] = [];
    for (const visible of [video, video, audio, video]) {
      tab = nextActiveTab(tab, visible);
      seen.push(tab);
    }
    expect(seen).toEqual(["masks", "masks", "audio", "video"]);
  });
});

describe("labels and ids", () => {
  it.each([
    ["softContrast", "Soft contrast"],
    ["gaussianBlur", "Gaussian Blur"],
    ["chromaticAberration", "Chromatic Aberration"],
    ["crossDissolve", "Cross dissolve"],
    ["zoomBlur", "Zoom blur"],
    ["slide from top", "Slide From Top"],
    ["fade in", "Fade In"],
    ["custom pen", "Custom Pen"],
    ["inAnimation", "In Animation"],
    ["700", "700"],
    ["normal", "Normal"],
  ])("displayLabel(%s) is %s", (id, label) => {
    expect(displayLabel(id)).toBe(label);
  });

  it.each([
    ["dreamBlur", "blur"],
    ["pixelSnap", "pixelate"],
    ["motionEcho", "softContrast"],
    ["edgeGlow", "softContrast"],
    ["glow", "glow"],
    ["constructor", "constructor"],
  ])("effect %s shows as %s", (id, shown) => {
    expect(canonicalEffectId(id)).toBe(shown);
  });

  it.each([
    ["iris", "circleReveal", "down"],
    ["pushLeft", "push", "left"],
    ["pushUp", "push", "up"],
    ["push", "push", "down"],
    ["fade", "fade", "down"],
  ])("transition %s shows as %s with direction %s (stored direction down)", (id, shown, direction) => {
    expect(canonicalTransitionId(id)).toBe(shown);
    expect(pushDirectionFor(id, "down")).toBe(direction);
  });

  it.each([
    ["", "left"],
    ["sideways", "left"],
    ["right", "right"],
  ])("push direction %j reads as %s", (stored, direction) => {
    expect(pushDirectionFor("push", stored)).toBe(direction);
  });
});

describe("slider arithmetic", () => {
  it.each([
    [0.01, 2],
    [1, 0],
    [0.05, 2],
    [0.1, 1],
    [10, 0],
    [1e-7, 7],
    [2.5e-3, 4],
  ])("stepDecimals(%s) = %s", (step, decimals) => {
    expect(stepDecimals(step)).toBe(decimals);
  });

  it.each([
    ["ArrowRight at 1.03, step 0.01", 1.03 + 0.01, 0, 2, 0.01, 1.04],
    ["ArrowLeft at 1.03, step 0.01", 1.03 - 0.01, 0, 2, 0.01, 1.02],
    ["a half step rounds upward", 0.025, 0, 1, 0.05, 0.05],
    ["far left clamps to min", -3, 0, 1, 0.01, 0],
    ["beyond max clamps to max", 9999, 0, 1, 0.01, 1],
    ["grid counted from min", 0.37, 0.1, 4, 0.05, 0.35],
    ["min off the grid of zero", 0.12, 0.1, 5, 0.05, 0.1],
    ["integer step", 17.6, -4000, 4000, 1, 18],
    ["a range that is no whole number of steps stays inside", 1, 0, 1, 0.4, 1],
  ])("%s", (_name, value, min, max, step, snapped) => {
    expect(snapSliderValue(value, min, max, step)).toBe(snapped);
  });

  it.each([
    [0.5, 0, 1, 50],
    [-2, 0, 1, 0],
    [9999, 0, 1, 100],
    [0, -1, 1, 50],
    [1, 1, 1, 0],
    [Number.NaN, 0, 1, 0],
  ])("sliderPercent(%s, %s, %s) = %s", (value, min, max, percent) => {
    expect(sliderPercent(value, min, max)).toBe(percent);
  });
});

describe("stored values", () => {
  const props: JsonObject = { opacity: 0.4, big: 9999, text: "0.5", nan: null, list: [1], flag: true, weight: 700, color: "#ABCDEF80" };
  it.each([
    ["opacity", 1, 0.4],
    ["big", 1, 9999],
    ["text", 1, 1],
    ["nan", 1, 1],
    ["list", 0.5, 0.5],
    ["absent", 0.65, 0.65],
  ])("slider %s with missing %s shows %s", (key, missing, shown) => {
    expect(storedNumber(props, key, missing)).toBe(shown);
  });

  it("selects read text, numbers and booleans as text, anything else as missing", () => {
    expect(storedText(props, "weight", "700")).toBe("700");
    expect(storedText(props, "flag", "x")).toBe("true");
    expect(storedText(props, "list", "normal")).toBe("normal");
  });

  it.each([
    ["#ABCDEF80", "#abcdef"],
    ["#fff", "#ffffff"],
    ["00ff00", "#00ff00"],
    ["red", "#00ff00"],
    ["#12345", "#00ff00"],
  ])("colour %s shows as %s", (stored, shown) => {
    expect(storedColor({ c: stored }, "c", "#00ff00")).toBe(shown);
  });

  it.each([
    ["#A0B1C2", "#a0b1c2"],
    ["rgb(255, 0, 16)", "#ff0010"],
    ["nonsense", null],
  ])("an eyedropper answer %s becomes %s", (answer, hex) => {
    expect(pickedColorHex(answer)).toBe(hex);
  });

  it.each([
    ["opacity", { opacity: 1 }],
    ["shadowY", { shadowY: 2 }],
    ["volume", { volume: undefined }],
    ["speed", { speed: undefined }],
    ["toString", { toString: undefined }],
  ])("reset of %s patches %j", (key, patch) => {
    expect(resetPatch(key)).toEqual(patch);
  });
});

describe("names", () => {
  it.each([
    ["C:\\Fonts\\Brand Sans.TTF", "Brand Sans"],
    ["/home/u/fonts/Display.woff2", "Display"],
    ["/x/font.woff", "font"],
    ["/x/archive.tar.otf", "archive.tar"],
    ["/x/readme.txt", "readme.txt"],
    ["/x/.ttf", "Uploaded font"],
    ["", "Uploaded font"],
    ["/x/<img src=x>.ttf", "<img src=x>"],
  ])("fontNameFromPath(%s) = %s", (path, name) => {
    expect(fontNameFromPath(path)).toBe(name);
  });

  it.each([
    ["Interview", "Interview"],
    ["exactly twenty chars", "exactly twenty chars"],
    ["twenty-six characters long", "twenty-six charac..."],
    ["", ""],
  ])("shortClipName(%s) = %s", (name, short) => {
    expect(shortClipName(name)).toBe(short);
  });
});

describe("the text after an edit, ahead of it", () => {
  it.each<[string, string, number, number, string, string | null, string]>([
    ["a paste over everything", "Title", 0, 5, "insertFromPaste", "WWW", "WWW"],
    ["a key at the end", "Title", 5, 5, "insertText", "s", "Titles"],
    ["a key over a selection", "Title", 1, 3, "insertText", "o", "Tole"],
    ["a line break (no data)", "ab", 1, 1, "insertLineBreak", null, "ab"],
    ["Backspace on the space between two runs joins them", "WW WW", 3, 3, "deleteContentBackward", null, "WWWW"],
    ["Delete before the space joins them too", "WW WW", 2, 2, "deleteContentForward", null, "WWWW"],
    ["Backspace at the start changes nothing", "ab", 0, 0, "deleteContentBackward", null, "ab"],
    ["a cut takes the selection", "a b c", 1, 4, "deleteByCut", null, "ac"],
    ["a selection past the end is cut to the text", "ab", 1, 9, "insertText", "x", "ax"],
  ])("%s", (_name, value, start, end, inputType, inserted, expected) => {
    expect(textAfterInput(value, start, end, inputType, inserted)).toBe(expected);
  });
});

describe("a number field's entry", () => {
  it.each<[string, boolean, number | null]>([
    ["12.5", false, 12.5],
    [" -3 ", false, -3],
    ["0", false, 0],
    ["", false, 0],
    ["  ", false, 0],
    // What browsers hand over for unreadable text: an empty value with badInput set.
    ["", true, null],
    // Text a field lets through without badInput that is still no finite number.
    ["1e309", false, null],
    ["-1e309", false, null],
    ["abc", false, null],
  ])("%j (badInput %s) gives %s", (value, badInput, expected) => {
    expect(numberFieldEntry(value, badInput)).toBe(expected);
  });
});
