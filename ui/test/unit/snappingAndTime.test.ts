import { describe, expect, it } from "vitest";
import { snapThresholdUs, snapTime } from "../../src/model/snapping";
import { formatDuration, formatTimecode, frameDurationUs, usToFrames, usToSeconds } from "../../src/model/timeFormat";
import { SEC, clip, marker } from "../fixtures";

describe("snapTime", () => {
  const span = (start: number, end: number) => clip("c", "v1", start, end - start);

  it.each([
    ["0.09 s with nothing else snaps to the start", 90000, [], [], { timeUs: 0, snapped: true, guideUs: 0 }],
    ["2.9 s snaps to a clip end 0.1 s away", 2.9 * SEC, [span(SEC, 3 * SEC)], [], { timeUs: 3 * SEC, snapped: true }],
    ["3.2 s is 0.2 s from the end: no snap", 3.2 * SEC, [span(SEC, 3 * SEC)], [], { timeUs: 3.2 * SEC, snapped: false, guideUs: null }],
    ["exactly at the threshold snaps", 3 * SEC + 180000, [span(SEC, 3 * SEC)], [], { timeUs: 3 * SEC, snapped: true }],
    ["a clip end ties a marker: the clip wins", 5 * SEC, [span(SEC, 4.9 * SEC)], [marker("m", 5.1 * SEC)], { timeUs: 4.9 * SEC }],
    ["0 ties a clip start: 0 wins", 100000, [span(200000, SEC)], [], { timeUs: 0 }],
    ["a clip start ties its own end", 150000, [span(100000, 200000)], [], { timeUs: 100000 }],
    ["an earlier clip ties a later one", 5 * SEC, [span(4.9 * SEC, 6 * SEC), span(0, 5.1 * SEC)], [], { timeUs: 4.9 * SEC }],
    ["a strictly nearer marker beats a clip", 5 * SEC, [span(SEC, 4.9 * SEC)], [marker("m", 5.05 * SEC)], { timeUs: 5.05 * SEC }],
  ])("%s", (_name, time, clips, markers, expected) => {
    expect(snapTime(time, clips, markers, snapThresholdUs)).toMatchObject(expected);
  });
});

describe("time formatting", () => {
  it.each([
    [0, "0:00"],
    [59999999, "0:59"],
    [60 * SEC, "1:00"],
    [750 * SEC, "12:30"],
    [3600 * SEC, "1:00:00"],
    [3661 * SEC, "1:01:01"],
    [-5 * SEC, "0:00"],
  ])("formatDuration(%s) is %s", (us, text) => {
    expect(formatDuration(us)).toBe(text);
  });

  it.each([
    [SEC, 30, 1, "00:00:01:00"],
    [1.5 * SEC, 30, 1, "00:00:01:15"],
    [33333, 30, 1, "00:00:00:01"],
    [-SEC, 30, 1, "00:00:00:00"],
    [3600 * SEC, 30, 1, "01:00:00:00"],
    [100 * 3600 * SEC, 30, 1, "100:00:00:00"],
    // 30000/1001: the frame field counts modulo 30 while seconds come from the exact rate.
    [SEC, 30000, 1001, "00:00:01:00"],
    [60 * SEC, 30000, 1001, "00:00:59:28"],
    [1.5 * SEC, 25, 1, "00:00:01:13"],
    // A rate that is not positive has no frames.
    [1.5 * SEC, 0, 1, "00:00:00:00"],
    [1.5 * SEC, 30, -1, "00:00:00:00"],
    // Whole seconds from the exact rate, not a rounded one.
    [1001 * SEC, 24000, 1001, "00:16:41:00"],
    [1001 * SEC, 48000, 1001, "00:16:41:00"],
    // Below half a frame per second the frame field still has a modulus.
    [5 * SEC, 1, 3, "00:00:06:00"],
  ])("formatTimecode(%s, %s/%s) is %s", (us, num, den, text) => {
    expect(formatTimecode(us, num, den)).toBe(text);
  });

  it.each([
    [SEC, 30000, 1001, 30],
    [SEC, 0, 1, 0],
    [SEC, 25, 0, 0],
    [SEC, -30, 1, 0],
    [SEC, 30, Number.NaN, 0],
    [16666, 30, 1, 0],
    [16667, 30, 1, 1],
  ])("usToFrames(%s, %s/%s) is %s", (us, num, den, frames) => {
    expect(usToFrames(us, num, den)).toBe(frames);
  });

  it.each([
    [24000, 1001],
    [48000, 1001],
    [30000, 1001],
    [60000, 1001],
  ])("at %s/%s the first frame of every whole second up to three hours reads that second", (num, den) => {
    const pad = (n: bigint) => n.toString().padStart(2, "0");
    for (let second = 0n; second <= 3n * 3600n; second++) {
      // The first frame at or after the second, and the one just before it.
      const first = (second * BigInt(num) + BigInt(den) - 1n) / BigInt(den);
      for (const frame of [first, first - 1n]) {
        if (frame < 0n) continue;
        const us = Math.round((Number(frame) * den * SEC) / num);
        const s = (frame * BigInt(den)) / BigInt(num);
        const ff = frame % BigInt(Math.round(num / den));
        const expected = `${pad(s / 3600n)}:${pad((s / 60n) % 60n)}:${pad(s % 60n)}:${pad(ff)}`;
        if (formatTimecode(us, num, den) !== expected) {
          expect(formatTimecode(us, num, den), `frame ${frame} at ${us} us`).toBe(expected);
        }
      }
    }
  });

  it("converts microseconds to seconds and frame lengths", () => {
    expect(usToSeconds(1500000)).toBe(1.5);
    expect(frameDurationUs(30000, 1001)).toBeCloseTo(33366.67, 2);
    expect(frameDurationUs(Number.NaN, 1)).toBeCloseTo(33333.33, 2);
  });
});
