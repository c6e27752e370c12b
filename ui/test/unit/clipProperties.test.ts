import { describe, expect, it } from "vitest";
import { EditorStore } from "../../src/store/editorStore";
import {
  applyPropertyPatch,
  captionClipProperties,
  clampSpeed,
  defaultClipProperties,
  textPreset,
} from "../../src/model/clipProperties";
import { clipProperties } from "../../src/model/propertyMap";
import { effectPresetProperties, isEffectId, isTransitionId } from "../../src/model/catalogues";
import type { Clip, ProjectData } from "../../src/model/types";
import { SEC, clip, clipById, media, normalized, project } from "../fixtures";

const video10 = (properties: Clip["properties"] = {}): Clip =>
  clip("c", "v1", 0, 10 * SEC, { mediaId: "m", sourceDurationUs: 10 * SEC, properties });

describe("speed", () => {
  it.each([
    ["2", 2, 2, 5 * SEC],
    ["0.05 (clamped)", 0.05, 0.1, 100 * SEC],
    ["abc", "abc", 1, 10 * SEC],
    ["9 (clamped)", 9, 4, 2.5 * SEC],
    ["a numeric text", "0.5", 0.5, 20 * SEC],
  ])("speed %s on a 10 s video clip", (_name, input, stored, length) => {
    const out = applyPropertyPatch(video10(), { speed: input });
    expect(clipProperties(out).speed).toBe(stored);
    expect(out).toMatchObject({ durationUs: length, sourceDurationUs: 10 * SEC, startUs: 0 });
  });

  it("re-times from the timeline length when the source length is 0, never below 100 ms", () => {
    const c = clip("c", "a1", 0, 50000, { kind: "audio", sourceDurationUs: 0 });
    expect(applyPropertyPatch(c, { speed: 4 })).toMatchObject({ durationUs: 100000, sourceDurationUs: 100000 });
  });

  it("on image and text clips only merges the key", () => {
    for (const kind of ["image", "text"] as const) {
      const out = applyPropertyPatch(clip("c", "v1", 0, 3 * SEC, { kind }), { speed: 2 });
      expect(out.durationUs).toBe(3 * SEC);
      expect(clipProperties(out).speed).toBe(2);
    }
  });

  it.each([
    [undefined, 1],
    [null, 1],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    [0, 0.1],
    [3, 3],
  ])("clampSpeed(%s) is %s", (input, expected) => {
    expect(clampSpeed(input)).toBe(expected);
  });
});

describe("effects and transitions", () => {
  const effect = (id: string): Clip =>
    clip("e", "adj", 0, 4 * SEC, { kind: "adjustment", name: "Glow", properties: effectPresetProperties(id) });

  it("switching an effect renames it and starts from the new preset, keeping old parameters", () => {
    const out = applyPropertyPatch(effect("glow"), { effect: "blur" });
    expect(out.name).toBe("Blur");
    expect(clipProperties(out)).toMatchObject({ role: "effect", effect: "blur", blurAmount: 0.28, glowIntensity: 0.5, glowColor: "#b7f34a" });
  });

  it("parameters in the patch win over the new preset's", () => {
    const out = applyPropertyPatch(effect("glow"), { effect: "blur", blurAmount: 0.9 });
    expect(clipProperties(out).blurAmount).toBe(0.9);
  });

  it("an effect id outside the catalogue is only stored", () => {
    const out = applyPropertyPatch(effect("glow"), { effect: "nonsense" });
    expect(out.name).toBe("Glow");
    expect(clipProperties(out)).toEqual({ ...effectPresetProperties("glow"), effect: "nonsense" });
  });

  const fade = (start: number, length: number): Clip =>
    clip("t", "v1", start, length, {
      kind: "adjustment",
      properties: { role: "transition", transition: "fade", fadeTimeSeconds: length / SEC, pushDirection: "left" },
    });

  it.each([
    ["20 s gives the 10 s maximum", 20, 5 * SEC, 10 * SEC],
    ["0.01 s gives the 100 ms minimum", 0.01, 9.95 * SEC, 0.1 * SEC],
    ["a non-number gives 1 s", "soon", 9.5 * SEC, SEC],
    ["2 s stays centred", 2, 9 * SEC, 2 * SEC],
  ])("fadeTimeSeconds %s", (_name, seconds, start, length) => {
    const out = applyPropertyPatch(fade(9.5 * SEC, SEC), { fadeTimeSeconds: seconds });
    expect(out).toMatchObject({ startUs: start, durationUs: length, sourceDurationUs: length });
    expect(clipProperties(out).fadeTimeSeconds).toBe(length / SEC);
  });

  it("a longer transition near the start starts at 0", () => {
    expect(applyPropertyPatch(fade(0, SEC), { fadeTimeSeconds: 4 })).toMatchObject({ startUs: 0, durationUs: 4 * SEC });
  });

  it("a transition id from the catalogue renames the clip", () => {
    const out = applyPropertyPatch(fade(0, SEC), { transition: "barnDoors" });
    expect(out.name).toBe("Barn doors");
    expect(clipProperties(out).transition).toBe("barnDoors");
  });

  it("knows exactly the catalogue ids", () => {
    expect(["glow", "lensDistortion", "fade"].map(isEffectId)).toEqual([true, true, false]);
    expect(["fade", "zoomBlur", "glow"].map(isTransitionId)).toEqual([true, true, false]);
  });
});

describe("patches", () => {
  it("replaces keys in place, appends new ones, and removes keys patched with undefined", () => {
    const out = applyPropertyPatch(clip("c", "v1", 0, SEC, { properties: { a: 1, b: 2, c: 3 } }), { b: 20, z: 9, c: undefined });
    expect(JSON.stringify(out.properties)).toBe('{"a":1,"b":20,"z":9}');
  });

  it.each([[null], [[1, 2]], ["text"], [7]])("properties stored as %j read as empty and are kept until an edit", (stored) => {
    const c = clip("c", "v1", 0, SEC, { properties: stored });
    expect(clipProperties(c)).toEqual({});
    const store = new EditorStore(normalized(project({ clips: [c] })));
    store.addMarker();
    expect(clipById(store.state.get().project, "c").properties).toEqual(stored);
    store.updateClipProperties("c", { opacity: 0.5 });
    expect(clipById(store.state.get().project, "c").properties).toEqual({ opacity: 0.5 });
  });
});

describe("copy and paste properties", () => {
  const twoClips = (): EditorStore =>
    new EditorStore(
      normalized(
        project({
          clips: [
            clip("src", "v1", 0, SEC, {
              kind: "adjustment",
              properties: {
                role: "transition",
                transition: "fade",
                effect: "x",
                fadeTimeSeconds: 1,
                pushDirection: "up",
                groupId: "group-1",
                keyframes: { opacity: [{ timeUs: 0, value: 0, easing: "linear" }] },
                opacity: 0.4,
              },
            }),
            clip("dst", "v1", 2 * SEC, SEC, { properties: { opacity: 1, x: 5 } }),
          ],
        }),
      ),
    );

  it("pastes look, not identity: no keyframes, role, transition, effect or group", () => {
    const store = twoClips();
    store.selectClip("src");
    expect(store.copySelectedClipProperties()).toBe(true);
    store.selectClip("dst");
    expect(store.pasteClipProperties()).toBe(true);
    const dst = clipById(store.state.get().project, "dst");
    expect(dst.properties).toEqual({ opacity: 0.4, x: 5, fadeTimeSeconds: 1, pushDirection: "up" });
    expect(dst.durationUs).toBe(SEC);
    expect(store.undoStack.map((e) => e.name)).toEqual(["Change properties"]);
  });

  it("nothing copied: false and no step; nothing selected: true and no step", () => {
    const store = twoClips();
    expect(store.pasteClipProperties()).toBe(false);
    store.selectClip("gone");
    expect(store.copySelectedClipProperties()).toBe(false);
    store.selectClip("src");
    store.copySelectedClipProperties();
    store.selectClip(null);
    expect(store.pasteClipProperties()).toBe(true);
    expect(store.undoStack).toHaveLength(0);
  });
});

describe("presets and captions", () => {
  it("text presets lay their values over the base in the base's key order", () => {
    const neon = textPreset("neon");
    expect(neon.name).toBe("Neon title");
    expect(Object.keys(neon.properties)).toEqual(Object.keys(textPreset("blank").properties));
    expect(neon.properties).toMatchObject({ text: "Neon", color: "#b7f34a", shadowBlur: 24, fontSize: 34 });
    expect(textPreset("unknown")).toEqual(textPreset("blank"));
    expect(textPreset("blank").name).toBe("Text");
  });

  it("media clip defaults depend on the kind", () => {
    expect(Object.keys(defaultClipProperties("audio"))).toEqual(["volume", "pan", "muted", "audioFadeInSeconds", "audioFadeOutSeconds"]);
    expect(defaultClipProperties("image")).toMatchObject({ scale: 1, blendMode: "normal", inAnimationDurationSeconds: 0.5 });
  });

  it("caption properties make word times relative, never below 0, and default the language", () => {
    const props = captionClipProperties(
      {
        startUs: 1000000.6,
        durationUs: SEC,
        text: "Hi there",
        words: [
          { text: "Hi", startUs: 900000, endUs: 1200000, timingSource: "token" },
          { text: "there", startUs: 1300000, endUs: 1900000, timingSource: "segment" },
        ],
      },
      null,
    );
    expect(props).toMatchObject({ text: "Hi there", y: 220, scale: 0.78, generatedCaption: true, captionLanguage: "auto" });
    expect(props.words).toEqual([
      { text: "Hi", startUs: 0, endUs: 199999, timingSource: "token" },
      { text: "there", startUs: 299999, endUs: 899999, timingSource: "segment" },
    ]);
  });
});

describe("store property steps", () => {
  it("updateSelectedClipProperties patches every selected clip and nothing when none is selected", () => {
    const p: ProjectData = normalized(
      project({ media: [media("m")], clips: [clip("a", "v1", 0, SEC), clip("b", "v1", 2 * SEC, SEC)] }),
    );
    const store = new EditorStore(p);
    store.updateSelectedClipProperties({ opacity: 0.2 });
    expect(store.undoStack).toHaveLength(0);
    store.selectClip("a");
    store.selectClip("b", true);
    store.updateSelectedClipProperties({ opacity: 0.2 });
    expect(store.state.get().project.clips.map((c) => clipProperties(c).opacity)).toEqual([0.2, 0.2]);
  });
});
