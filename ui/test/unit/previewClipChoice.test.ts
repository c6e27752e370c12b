import { describe, expect, it } from "vitest";
import {
  audioGainAt,
  audioLayersAt,
  clipPlaybackRate,
  compositeLayersAt,
  FRAME_CHOICE_LEAD_US,
  frameSourceTimeAt,
  mediaPreviewClip,
  playableClipsAt,
  previewClipAt,
  previewSourceFor,
  selectedVisualClip,
  sourceTimeAt,
} from "../../src/preview/clipChoice";
import type { Clip, JsonObject } from "../../src/model/types";
import { SEC, clip, media, project, track } from "../fixtures";

const tracks = [
  track("t0", "caption", 0),
  track("v1", "video", 1),
  track("v2", "video", 2),
  track("a3", "audio", 3),
  track("fx", "adjustment", 4),
];
const items = [media("m1"), media("m2"), media("snd", { kind: "audio" }), media("img", { kind: "image", durationUs: 0 })];

function world(clips: Clip[], trackPatch: Record<string, object> = {}) {
  return project({ tracks: tracks.map((t) => ({ ...t, ...(trackPatch[t.id] ?? {}) })), media: items, clips });
}

const ids = (list: Array<{ id: string } | { clip: { id: string } }>): string[] => list.map((x) => ("clip" in x ? x.clip.id : x.id));

describe("which clips are seen and heard", () => {
  const clips = [
    clip("low", "v2", 0, 4 * SEC, { mediaId: "m2" }),
    clip("high", "v1", 0, 4 * SEC, { mediaId: "m1" }),
    clip("title", "t0", 0, 4 * SEC, { kind: "text" }),
    clip("sound", "a3", 0, 4 * SEC, { kind: "audio", mediaId: "snd" }),
    clip("fxclip", "fx", 0, 4 * SEC, { kind: "adjustment", properties: { role: "effect" } }),
    clip("orphan", "gone", 0, 4 * SEC, { mediaId: "m1" }),
  ];

  it.each([
    ["all shown", {}, ["title", "high", "low", "sound"], ["low", "high", "title"], ["sound"]],
    ["track 1 hidden", { v1: { visible: false } }, ["title", "low", "sound"], ["low", "title"], ["sound"]],
    ["audio track muted", { a3: { muted: true } }, ["title", "high", "low"], ["low", "high", "title"], []],
    ["hidden audio track still heard", { a3: { visible: false } }, ["title", "high", "low", "sound"], ["low", "high", "title"], ["sound"]],
  ])("%s", (_name, patch, playable, layers, audio) => {
    const p = world(clips, patch);
    expect(ids(playableClipsAt(p, SEC))).toEqual(playable);
    expect(ids(compositeLayersAt(p, SEC, null))).toEqual(layers);
    expect(ids(audioLayersAt(p, SEC))).toEqual(audio);
  });

  it("drops disabled clips, clips without media, audio clips on video media, and clips that end at the time", () => {
    const p = world([
      clip("off", "v1", 0, SEC, { mediaId: "m1", enabled: false }),
      clip("nomedia", "v2", 0, SEC, { mediaId: "missing" }),
      clip("vidsound", "a3", 0, SEC, { kind: "audio", mediaId: "m1" }),
      clip("ended", "v1", 0, SEC / 2, { mediaId: "m1" }),
    ]);
    expect(ids(compositeLayersAt(p, SEC / 2, null))).toEqual([]);
    expect(ids(audioLayersAt(p, SEC / 2))).toEqual([]);
    expect(previewClipAt(p, SEC / 2)?.clip.id).toBe("nomedia");
    expect(previewClipAt(p, SEC / 2)?.media).toBeNull();
  });

  it("gathers at a selected visual clip's start when it does not cover the playhead", () => {
    const p = world([clip("early", "v1", 0, SEC, { mediaId: "m1" }), clip("late", "v2", 5 * SEC, SEC, { mediaId: "m2" })]);
    const selected = selectedVisualClip(p, "late");
    expect(ids(compositeLayersAt(p, SEC / 2, selected))).toEqual(["late"]);
    expect(selectedVisualClip(p, "nope")).toBeNull();
  });

  it("keeps project order within a track", () => {
    const p = world([clip("b", "v1", 0, SEC, { mediaId: "m1" }), clip("a", "v1", 0, SEC, { mediaId: "m2" })]);
    expect(ids(compositeLayersAt(p, 0, null))).toEqual(["b", "a"]);
  });
});

describe("source time, rate and gain", () => {
  it.each([
    [{ speed: 10 }, 4],
    [{ speed: 0 }, 0.1],
    [{}, 1],
    [{ speed: "abc" }, 1],
    [{ speed: "2" }, 2],
  ])("rate of %j is %d", (props, rate) => {
    expect(clipPlaybackRate(clip("c", "v1", 0, SEC, { properties: props as JsonObject }))).toBe(rate);
  });

  const fast = (reverse: boolean) =>
    clip("c", "v1", 10 * SEC, 2 * SEC, { sourceInUs: SEC, sourceDurationUs: 3 * SEC, properties: { speed: 2, reverse } });
  it.each([
    [false, 11 * SEC, 3 * SEC],
    [false, 12 * SEC, 4 * SEC],
    [true, 11 * SEC, 2 * SEC],
    [false, 0, SEC],
    [true, 99 * SEC, SEC],
  ])("reverse %s at %d gives %d", (reverse, t, expected) => {
    expect(sourceTimeAt(fast(reverse), t)).toBe(expected);
  });

  // The paused picture aims just before the middle of the frame the timecode names (30 fps here).
  const FRAME = SEC / 30;
  const LEAD = FRAME_CHOICE_LEAD_US;
  it.each([
    ["60 rounded steps from 5 s: frame 210, not 209", clip("c", "v1", 0, 10 * SEC), 5 * SEC + 60 * 33333, 7 * SEC + FRAME / 2 - LEAD],
    ["exactly on a half frame: the later frame, as its timecode 00:00:04:05 says", clip("c", "v1", 0, 10 * SEC), 4150000, 4 * SEC + 5.5 * FRAME - LEAD],
    ["a clip's first frame, from its source in-point", clip("c", "v1", 2 * SEC, SEC, { sourceInUs: SEC }), 2 * SEC, SEC + FRAME / 2 - LEAD],
    ["the end stays inside the last frame", clip("c", "v1", 0, SEC), SEC, SEC - FRAME / 2 - LEAD],
    ["a reversed clip's first frame is its source's last", clip("c", "v1", 0, SEC, { properties: { reverse: true } }), 0, SEC - FRAME / 2 - LEAD],
    ["at double speed, the frame's middle twice as far in", fast(false), 11 * SEC, 3 * SEC + FRAME - 2 * LEAD],
  ])("%s", (_name, c, t, expected) => {
    expect(Math.abs(frameSourceTimeAt(c, t, 30, 1) - expected)).toBeLessThanOrEqual(1);
  });

  // As the export picks: a source frame that starts right on a project frame's middle belongs to
  // the next project frame; one that starts before it (a millisecond timestamp) to this one.
  it.each([
    ["60 fps, frame 1 starts on frame 0's middle", 0, 0, SEC / 60],
    ["60 fps, frame 5 starts on frame 2's middle", 2 * FRAME, (4 * SEC) / 60, (5 * SEC) / 60],
    ["frame 5 stamped 83 ms, before frame 2's middle (83.33 ms)", 2 * FRAME, 83000, 100000],
  ])("%s", (_name, t, from, to) => {
    const s = frameSourceTimeAt(clip("c", "v1", 0, 10 * SEC), t, 30, 1);
    expect(s >= from && s < to).toBe(true);
  });

  it.each([
    [{ volume: 0.5, audioFadeInSeconds: 1 }, 0.25 * SEC, 0.125],
    [{ volume: 2 }, SEC, 1],
    [{ audioFadeOutSeconds: 1 }, 9.5 * SEC, 0.5],
    [{ volume: "x", audioFadeInSeconds: -1 }, 0, 1],
    [{ volume: -1 }, SEC, 0],
  ])("gain of %j at %d is %d", (props, t, gain) => {
    expect(audioGainAt(clip("c", "a3", 0, 10 * SEC, { kind: "audio", properties: props as JsonObject }), t)).toBeCloseTo(gain, 10);
  });
});

describe("the source shown alone", () => {
  const base = { selectedClipIds: [] as string[], selectedMediaId: null as string | null, playheadUs: 0 };

  it("follows the playhead while playing and the selection while paused", () => {
    const p = world([clip("v", "v1", 0, SEC, { mediaId: "m1" }), clip("s", "a3", 2 * SEC, SEC, { kind: "audio", mediaId: "snd" })]);
    expect(previewSourceFor({ ...base, project: p, selectedClipIds: ["s"] }, true)?.clip.id).toBe("v");
    expect(previewSourceFor({ ...base, project: p, selectedClipIds: ["s"] }, false)?.clip.id).toBe("s");
    expect(previewSourceFor({ ...base, project: p, playheadUs: 5 * SEC, selectedMediaId: "img" }, false)?.clip.id).toBe("preview-img");
    expect(previewSourceFor({ ...base, project: p, playheadUs: 5 * SEC }, false)).toBeNull();
  });

  it("never shows an effect clip alone", () => {
    const p = world([clip("e", "fx", 0, SEC, { kind: "adjustment", properties: { role: "effect" } })]);
    expect(previewSourceFor({ ...base, project: p, selectedClipIds: ["e"] }, false)).toBeNull();
  });

  it.each([
    ["img", 5 * SEC, "image"],
    ["snd", 10 * SEC, "audio"],
  ])("a library item %s lasts %d", (id, length, kind) => {
    const item = items.find((m) => m.id === id)!;
    const c = mediaPreviewClip(id === "snd" ? item : { ...item, durationUs: 0 });
    expect([c.durationUs, c.kind, c.id]).toEqual([id === "snd" ? length : 5 * SEC, kind, `preview-${id}`]);
    expect(mediaPreviewClip(media("v0", { durationUs: 0 })).durationUs).toBe(SEC);
  });
});
