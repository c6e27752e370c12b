import { describe, expect, it } from "vitest";
import {
  normalizeCaptionRequest,
  normalizeClipProperties,
  normalizeExportRequest,
  normalizeProject,
  roundInt,
  roundNullableInt,
} from "../../src/bridge/normalize";
import type { CaptionGenerateRequest, ExportRequest, JsonValue, ProjectData } from "../../src/model/types";
import { clip, media, project, track } from "../fixtures";

describe("roundInt", () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [-2.6, -3],
    [1e6 / 3, 333333],
    [1919.4, 1919],
    [-0.4, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    [Number.NEGATIVE_INFINITY, 0],
    ["12", 0],
    [true, 0],
    [null, 0],
    [undefined, 0],
  ])("%s gives %s", (input, expected) => {
    expect(Object.is(roundInt(input), expected)).toBe(true);
  });
});

describe("roundNullableInt", () => {
  it.each([
    [null, null],
    [undefined, 0],
    [1919.6, 1920],
    [Number.NaN, 0],
    ["7", 0],
  ])("%s gives %s", (input, expected) => {
    expect(roundNullableInt(input)).toBe(expected);
  });
});

describe("normalizeClipProperties", () => {
  it.each<[string, JsonValue, JsonValue]>([
    ["no keyframes: an equal copy", { opacity: 0.5, x: 1.5 }, { opacity: 0.5, x: 1.5 }],
    ["keyframes as a list stay untouched", { keyframes: [{ timeUs: 1.5 }] }, { keyframes: [{ timeUs: 1.5 }] }],
    ["keyframes null stay", { keyframes: null }, { keyframes: null }],
    [
      "numbers, texts and missing times are rounded; other values pass",
      {
        a: 1,
        keyframes: {
          opacity: [{ timeUs: 1000.5, value: 0.25 }, { timeUs: "250.4" }, { timeUs: "soon" }, { value: 1 }, 7, null, [1]],
          scale: "not a list",
        },
      },
      {
        a: 1,
        keyframes: {
          opacity: [{ timeUs: 1001, value: 0.25 }, { timeUs: 250 }, { timeUs: 0 }, { value: 1, timeUs: 0 }, 7, null, [1]],
          scale: "not a list",
        },
      },
    ],
    ["a non-object passes as it is", 5, 5],
  ])("%s", (_name, input, expected) => {
    const before = structuredClone(input);
    expect(normalizeClipProperties(input)).toEqual(expected);
    expect(input).toEqual(before);
  });

  it("returns a new object even without keyframes", () => {
    const properties = { x: 1 };
    expect(normalizeClipProperties(properties)).not.toBe(properties);
  });
});

describe("normalizeProject", () => {
  function sample(): ProjectData {
    const p = project({
      tracks: [track("t1", "video", 0.4, { height: 71.6 })],
      media: [media("m1", { width: null, height: 1079.5, audioChannels: 2, durationUs: 10.2 })],
      clips: [clip("c1", "t1", 1000.5, 2e6 + 0.49, { properties: { keyframes: { x: [{ timeUs: "250.4" }] } } })],
    });
    p.markers = [{ id: "k", sequenceId: "seq", timeUs: 99.5, name: "m", color: "#fff" }];
    p.metadata = { ...p.metadata, width: 1919.6, durationUs: 5.5 };
    return p;
  }

  it("rounds every integer field and leaves the rest", () => {
    const input = sample();
    const before = structuredClone(input);
    const out = normalizeProject(input);
    expect(input).toEqual(before);
    expect(out.metadata.width).toBe(1920);
    expect(out.metadata.durationUs).toBe(6);
    expect(out.tracks[0]).toMatchObject({ index: 0, height: 72 });
    expect(out.media[0]).toMatchObject({ width: null, height: 1080, audioChannels: 2, durationUs: 10 });
    expect(out.clips[0]).toMatchObject({ startUs: 1001, durationUs: 2000000 });
    expect(out.clips[0]?.properties).toEqual({ keyframes: { x: [{ timeUs: 250 }] } });
    expect(out.markers[0]?.timeUs).toBe(100);
    expect(out.settings).toEqual(input.settings);
    expect(out.path).toBe(input.path);
  });

  it("keeps member order and adds a missing rounded member last", () => {
    const input = sample();
    const item = input.media[0] as unknown as Record<string, unknown>;
    delete item.audioChannels;
    const out = normalizeProject(input);
    const keys = Object.keys(out.media[0] as object);
    expect(keys.slice(0, -1)).toEqual(Object.keys(item));
    expect(keys.at(-1)).toBe("audioChannels");
    expect(out.media[0]?.audioChannels).toBe(0);
    expect(Object.keys(out)).toEqual(Object.keys(input));
  });

  it("throws before sending a project without one of its lists", () => {
    const broken = { ...sample(), clips: undefined } as unknown as ProjectData;
    expect(() => normalizeProject(broken)).toThrow(TypeError);
  });
});

describe("request normalisers", () => {
  it("rounds an export request, keeping null ranges", () => {
    const request: ExportRequest = {
      outputPath: "/o.mp4",
      includeAudio: true,
      rangeStartUs: null,
      rangeDurationUs: 2.5,
      width: 1279.5,
      height: 720.2,
      frameRateNum: 30,
      frameRateDen: 1.0001,
      backgroundColor: "#000000",
    };
    expect(normalizeExportRequest(request)).toEqual({ ...request, rangeDurationUs: 3, width: 1280, height: 720, frameRateDen: 1 });
  });

  it("rounds a caption request's range and its project", () => {
    const p = project({ clips: [clip("c1", "t1", 0.6, 1e6)] });
    const request: CaptionGenerateRequest = {
      jobId: "caption-1",
      project: p,
      source: "selectedRange",
      rangeStartUs: 10.5,
      rangeDurationUs: null,
      language: "auto",
      quality: "fast",
      vocabularyPrompt: "",
      destination: "newTrack",
    };
    const out = normalizeCaptionRequest(request);
    expect(out.rangeStartUs).toBe(11);
    expect(out.rangeDurationUs).toBeNull();
    expect(out.project.clips[0]?.startUs).toBe(1);
  });
});

describe("projects from the host", () => {
  it("hold integers at the 64-bit limits within the safe range, so the next save is accepted", async () => {
    const limit = "9223372036854775807";
    const stored = project({
      tracks: [track("v1", "video", 0)],
      clips: [clip("c", "v1", 0, 1000000, { properties: { keyframes: { opacity: [{ timeUs: 5, value: 1 }] } } })],
      markers: [{ id: "m", sequenceId: "seq", timeUs: 0, name: "M", color: "#ffffff" }],
    });
    // The host's answer as text, with times no JavaScript number holds exactly.
    const text = JSON.stringify(stored)
      .replace('"startUs":0', `"startUs":${limit}`)
      .replace('"timeUs":0', `"timeUs":-${limit}8`)
      .replace('"timeUs":5', `"timeUs":${limit}`);
    const invoke = async () => JSON.parse(text);
    const { Backend } = await import("../../src/bridge/backend");
    const opened = await new Backend(invoke as never).openProject("/p.korvane");
    expect(opened.clips[0]?.startUs).toBe(Number.MAX_SAFE_INTEGER);
    expect(opened.markers[0]?.timeUs).toBe(Number.MIN_SAFE_INTEGER);
    const sent = JSON.stringify(normalizeProject(opened));
    expect(sent).toContain(`"startUs":${Number.MAX_SAFE_INTEGER}`);
    expect(sent).toContain(`"timeUs":${Number.MAX_SAFE_INTEGER}`);
    expect(sent).not.toMatch(/e\+|922337203685477/);
  });
});
