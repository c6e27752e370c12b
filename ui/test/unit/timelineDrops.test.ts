import { describe, expect, it } from "vitest";
import { dropPayload, nearestTransitionBoundary, transitionWindowUs } from "../../src/timeline/dropRules";
import { freezeFrameSourceTimeUs, jobSourceLengthUs, videoClipById } from "../../src/timeline/jobRules";
import { SEC, clip } from "../fixtures";

describe("transition drops", () => {
  it.each([
    [0.00008, 225000],
    [0.001, 180000],
    [0.000015, 1200000],
    [0, 180000],
    [-0.0001, 180000],
    [Number.NaN, 180000],
  ])("at zoom %f the window is %i µs", (zoom, window) => {
    expect(transitionWindowUs(zoom)).toBe(window);
  });

  const pair = (gapUs: number, extraB = {}) => [clip("a", "v1", 0, 2 * SEC), clip("b", "v1", 2 * SEC + gapUs, 2 * SEC, extraB)];

  it.each([
    ["touching clips meet at the join", 0, 2 * SEC],
    ["a gap of exactly 100,000 µs qualifies, at its middle", 100000, 2 * SEC + 50000],
    ["a gap of 100,001 µs does not", 100001, null],
    ["an overlap of 100,000 µs qualifies, at its middle", -100000, 2 * SEC - 50000],
    ["an overlap of 100,001 µs does not", -100001, null],
  ])("%s", (_name, gap, boundary) => {
    expect(nearestTransitionBoundary(pair(gap), "v1", 2 * SEC, 225000)).toBe(boundary);
  });

  it("needs the pointer within the window", () => {
    expect(nearestTransitionBoundary(pair(0), "v1", 2 * SEC + 225000, 225000)).toBe(2 * SEC);
    expect(nearestTransitionBoundary(pair(0), "v1", 2 * SEC + 225001, 225000)).toBeNull();
  });

  it("of two equally near boundaries takes the earlier, a nearer later one wins", () => {
    const clips = [clip("a", "v1", 0, SEC), clip("b", "v1", SEC, SEC), clip("c", "v1", 2 * SEC, SEC)];
    expect(nearestTransitionBoundary(clips, "v1", 1.5 * SEC, SEC)).toBe(SEC);
    expect(nearestTransitionBoundary(clips, "v1", 1.5 * SEC + 1, SEC)).toBe(2 * SEC);
  });

  it("looks only at video and image clips of the track, in start order", () => {
    const clips = [
      clip("late", "v1", 2 * SEC, SEC, { kind: "image" }),
      clip("t", "v1", SEC, 2 * SEC, { kind: "adjustment", properties: { role: "transition" } }),
      clip("early", "v1", 0, 2 * SEC),
      clip("other", "v2", 4 * SEC, SEC),
      clip("sound", "v1", 3 * SEC, SEC, { kind: "audio" }),
    ];
    expect(nearestTransitionBoundary(clips, "v1", 2 * SEC, 225000)).toBe(2 * SEC);
    expect(nearestTransitionBoundary(clips, "v1", 3 * SEC, 225000)).toBeNull();
  });

  it.each([
    ["the effect type wins over everything", { "application/x-korvane-effect": "blur", "application/x-korvane-transition": "fade", "application/x-korvane-media": "m1" }, { kind: "effect", id: "blur" }],
    ["then the transition type", { "application/x-korvane-transition": "fade", "application/x-korvane-media": "m1", "text/plain": "m2" }, { kind: "transition", id: "fade" }],
    ["then the media type", { "application/x-korvane-media": "m1", "text/plain": "m2" }, { kind: "media", id: "m1" }],
    ["plain text is a media id", { "text/plain": "m2" }, { kind: "media", id: "m2" }],
    ["an empty value passes to the next type", { "application/x-korvane-effect": "", "text/plain": "m2" }, { kind: "media", id: "m2" }],
    ["nothing usable", { "text/uri-list": "file:///x" }, null],
  ])("drop payload: %s", (_name, data, payload) => {
    expect(dropPayload((type) => (data as Record<string, string>)[type] ?? "")).toEqual(payload);
  });
});

describe("clip jobs", () => {
  const c = clip("v", "v1", 10 * SEC, 4 * SEC, { sourceInUs: 3 * SEC });
  it.each([
    ["before the clip freezes the in-point", c, 5 * SEC, 3 * SEC],
    ["inside the clip", c, 11 * SEC, 4 * SEC],
    ["after its end freezes the last position", c, 20 * SEC, 7 * SEC],
    ["at speed 2, 1 s in freezes 2 s into the source", { ...c, properties: { speed: 2 } }, 11 * SEC, 5 * SEC],
    ["a speed above 4 counts as 4", { ...c, properties: { speed: 9 } }, 11 * SEC, 7 * SEC],
    ["a reversed clip freezes the forward position", { ...c, properties: { reverse: true } }, 11 * SEC, 4 * SEC],
    ["fractions round", { ...c, sourceInUs: 0, properties: { speed: 1.5 } }, 10 * SEC + 1, 2],
  ])("freeze source time %s", (_name, clipValue, playhead, source) => {
    expect(freezeFrameSourceTimeUs(clipValue, playhead)).toBe(source);
  });

  it("reverse and extract send the clip length when its source span is 0", () => {
    expect(jobSourceLengthUs({ durationUs: 4 * SEC, sourceDurationUs: 0 })).toBe(4 * SEC);
    expect(jobSourceLengthUs({ durationUs: 4 * SEC, sourceDurationUs: 8 * SEC })).toBe(8 * SEC);
  });

  it("only a video clip counts", () => {
    const clips = [clip("img", "v1", 0, SEC, { kind: "image" }), clip("vid", "v1", SEC, SEC)];
    expect(videoClipById(clips, "img")).toBeUndefined();
    expect(videoClipById(clips, "vid")?.id).toBe("vid");
    expect(videoClipById(clips, null)).toBeUndefined();
  });
});
