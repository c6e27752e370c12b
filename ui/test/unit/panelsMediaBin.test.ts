import { describe, expect, it } from "vitest";
import {
  binWindow,
  cardPicture,
  clipsRemovedText,
  fallbackSeekSeconds,
  filterMedia,
  itemCountText,
  itemsAddedText,
  needsThumbnail,
  thumbnailTimeUs,
} from "../../src/panels/mediaBinRules";
import {
  contentWidthPx,
  nearestBoundaryUs,
  timeAtLaneX,
  transitionToleranceUs,
} from "../../src/panels/dragGeometry";
import { EFFECT_CARDS, TEXT_PRESET_CARDS, TRANSITION_CARDS } from "../../src/panels/libraryCatalogues";
import { EFFECT_CATALOGUE, TRANSITION_CATALOGUE } from "../../src/model/catalogues";
import { TEXT_PRESETS } from "../../src/model/clipProperties";
import { SEC, clip, media } from "../fixtures";

describe("the bin", () => {
  const items = [media("a", { name: "My clip.mp4" }), media("b", { name: "Intro" }), media("c", { name: "CLIPPED" })];
  it.each([
    ["", ["a", "b", "c"]],
    ["CLIP", ["a", "c"]],
    ["intro", ["b"]],
    ["zzz", []],
  ])("search %j shows %j", (search, ids) => {
    expect(filterMedia(items, search).map((m) => m.id)).toEqual(ids);
  });

  it.each([
    [0, "0 items", "0 items added", "0 timeline clips using it will also be removed."],
    [1, "1 item", "1 item added", "1 timeline clip using it will also be removed."],
    [3, "3 items", "3 items added", "3 timeline clips using it will also be removed."],
  ])("counts %s", (n, count, added, removed) => {
    expect([itemCountText(n), itemsAddedText(n), clipsRemovedText(n)]).toEqual([count, added, removed]);
  });

  it.each([
    [1.2 * SEC, 100000],
    [10 * SEC, 250000],
    [0, 0],
    [-SEC, 0],
    [18, 2], // 1.5 rounds up
    [Number.NaN, 0],
  ])("a video of %s us is shown at %s us", (duration, time) => {
    expect(thumbnailTimeUs(duration)).toBe(time);
  });

  it.each([
    [1.2, 0.1],
    [60, 0.25],
    [Number.NaN, 0],
  ])("the fallback frame of a %s s video is at %s s", (duration, seconds) => {
    expect(fallbackSeekSeconds(duration)).toBeCloseTo(seconds, 10);
  });

  it.each([
    ["thumbnail first", { kind: "video", thumbnailPath: "/c/t.jpg" }, { kind: "image", path: "/c/t.jpg" }, false],
    ["image without thumbnail", { kind: "image", thumbnailPath: null }, { kind: "image", path: "/m/x" }, false],
    ["video without thumbnail", { kind: "video", thumbnailPath: "" }, { kind: "video", path: "/m/x" }, true],
    ["audio", { kind: "audio", thumbnailPath: null }, { kind: "icon", icon: "music" }, false],
    ["subtitle", { kind: "subtitle", thumbnailPath: null }, { kind: "icon", icon: "file-video" }, false],
  ] as const)("%s", (_name, extra, picture, asks) => {
    const item = media("m", { sourcePath: "/m/x", ...extra });
    expect(cardPicture(item)).toEqual(picture);
    expect(needsThumbnail(item)).toBe(asks);
  });
});

describe("the run of cards the bin holds", () => {
  // 1,000 items in 2 columns (500 rows), rows 135 px apart, a 540 px view, 240 px kept beyond it.
  it.each([
    ["at the top: the rows in view and below it", 0, { start: 0, end: 12, above: 0, below: 494 * 135 }],
    ["scrolled: whole rows from 240 px above the view to 240 px below it", 10_000, { start: 144, end: 160, above: 72 * 135, below: 420 * 135 }],
    ["at the end: the last rows, none below", 500 * 135 - 540, { start: 988, end: 1000, above: 494 * 135, below: 0 }],
    ["scrolled beyond the rows (the list just got shorter): the last rows", 1e9, { start: 988, end: 1000, above: 494 * 135, below: 0 }],
  ])("%s", (_name, scrollTop, expected) => {
    expect(binWindow(1000, 2, 135, scrollTop, 540, 240)).toEqual(expected);
  });

  it.each([
    ["no items", [0, 2, 135, 0, 540], { start: 0, end: 0, above: 0, below: 0 }],
    ["an odd count ends inside the last row", [5, 2, 135, 0, 540], { start: 0, end: 5, above: 0, below: 0 }],
    ["a bin not laid out yet (no columns, no height) holds the first rows", [1000, 0, 135, 0, 0], { start: 0, end: 2, above: 0, below: 998 * 135 }],
    ["a pitch of 0 or NaN never divides by zero", [10, 2, Number.NaN, 0, 0], { start: 0, end: 10, above: 0, below: 0 }],
  ] as const)("%s", (_name, [count, columns, pitch, top, height], expected) => {
    expect(binWindow(count, columns, pitch, top, height, 240)).toEqual(expected);
  });
});

describe("library catalogues", () => {
  it("drag the ids the store knows, in the same order", () => {
    expect(EFFECT_CARDS.map((e) => e.id)).toEqual(EFFECT_CATALOGUE.map((e) => e.id));
    expect(TRANSITION_CARDS.map((t) => t.id)).toEqual(TRANSITION_CATALOGUE.map((t) => t.id));
    expect(TEXT_PRESET_CARDS.map((t) => t.id)).toEqual(TEXT_PRESETS.map((t) => t.id));
  });
});

describe("drop geometry", () => {
  it.each([
    ["200 px into a lane at 0.0001", 1200, 1000, 0, 0.0001, 2 * SEC],
    ["over the track header", 950, 1000, 0, 0.0001, 0],
    ["beyond the drawn content (1200 px minimum)", 5000, 1000, 0, 0.0001, 12 * SEC],
    ["beyond a long timeline", 99999, 0, 60 * SEC, 0.0001, 65 * SEC],
    ["half microseconds round up", 0.5, 0, 0, 1, 1],
  ])("%s", (_name, x, laneLeft, durationUs, zoom, time) => {
    expect(timeAtLaneX(x, laneLeft, durationUs, zoom)).toBe(time);
  });

  it("draws at least 1200 px", () => {
    expect(contentWidthPx(0, 0.0001)).toBe(1200);
    expect(contentWidthPx(20 * SEC, 0.0001)).toBe(2500);
  });

  it.each([
    [0.00005, 360000],
    [0.0002, 180000],
    [0.0001, 180000],
  ])("tolerance at zoom %s is %s us", (zoom, tolerance) => {
    expect(transitionToleranceUs(zoom)).toBe(tolerance);
  });

  const clips = [
    clip("a", "v1", 0, 4 * SEC),
    clip("b", "v1", 4.05 * SEC, 3.95 * SEC),
    clip("c", "v1", 8.2 * SEC, 2 * SEC), // 0.2 s after b: no boundary
    clip("t", "v1", 3.5 * SEC, SEC, { kind: "adjustment" }),
    clip("other", "v2", 4 * SEC, SEC),
  ];
  it.each([
    ["at the boundary of clips 50 ms apart", 4025000, 0.0001, 4025000],
    ["within the tolerance", 4025000 + 180000, 0.0001, 4025000],
    ["just beyond it", 4025000 + 180001, 0.0001, null],
    ["a wider tolerance at a small zoom", 4025000 + 300000, 0.00005, 4025000],
    ["a 0.2 s gap has no boundary", 8.1 * SEC, 0.0001, null],
  ])("%s", (_name, t, zoom, boundary) => {
    expect(nearestBoundaryUs(clips, "v1", t, zoom)).toBe(boundary);
  });

  it("takes the earlier of two boundaries at equal distance", () => {
    const abutting = [clip("a", "v1", 0, SEC), clip("b", "v1", SEC, 0.2 * SEC), clip("c", "v1", 1.2 * SEC, SEC, { kind: "image" })];
    expect(nearestBoundaryUs(abutting, "v1", 1.1 * SEC, 0.0001)).toBe(SEC);
  });
});
