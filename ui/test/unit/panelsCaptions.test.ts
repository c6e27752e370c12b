import { describe, expect, it } from "vitest";
import {
  captionFailureMessage,
  captionFormValues,
  captionJobId,
  captionsAddedText,
  captionVocabulary,
  isCancellation,
  progressDurationText,
  progressPercent,
  selectedTimelineRange,
  vocabularyTerms,
} from "../../src/panels/captionRules";
import { SEC, clip, media, project } from "../fixtures";

describe("names and terms", () => {
  it.each([
    ["Meet McKenzie at NASA HQ", ["McKenzie", "NASA"]],
    ["--B-roll-- 2024b internationalization", ["B-roll", "2024b", "internationalization"]],
    ["2024 iPhone Hello.", []],
    ["YouTube, (OpenAI); [DJI_0042]", ["YouTube", "OpenAI", "DJI_0042"]],
    ["DJI_0042.MP4", ["DJI_0042"]],
    ["v1.2.3 build", ["v1.2.3"]],
    ["one|two/three\\FOUR_x", ["FOUR_x"]],
    ["", []],
  ])("vocabularyTerms(%j)", (text, terms) => {
    expect(vocabularyTerms(text)).toEqual(terms);
  });

  it("collects from name, sequences, media names and files, clip names and texts, first form winning", () => {
    const p = project({
      media: [media("m", { name: "DJI_0042.MP4", sourcePath: "C:\\Footage\\DJI_0042.MP4" })],
      clips: [clip("c", "v1", 0, SEC, { name: "Interview", properties: { text: "Meet McKenzie at NASA HQ" } })],
    });
    p.metadata.name = "Q3 launch";
    expect(captionVocabulary(p)).toBe("DJI_0042. McKenzie. NASA");

    p.sequences[0]!.name = "nasa mckenzie SEQ-2";
    expect(captionVocabulary(p)).toBe("SEQ-2. DJI_0042. McKenzie. NASA");
  });

  it("keeps the first 18 distinct terms, case duplicates once", () => {
    const names = Array.from({ length: 25 }, (_, i) => `Term-${String(i).padStart(2, "0")}`);
    const p = project({
      media: names.map((name, i) => media(`m${i}`, { name, sourcePath: `/m/${name.toLowerCase()}.mp4` })),
    });
    const terms = captionVocabulary(p).split(". ");
    expect(terms).toEqual(names.slice(0, 18));
  });

  it("is kept whole however long", () => {
    const long = "Supercalifragilistic".repeat(3);
    const p = project({
      media: Array.from({ length: 18 }, (_, i) => media(`m${i}`, { name: `${long}${i}`, sourcePath: "/m/x.mp4" })),
    });
    const prefill = captionVocabulary(p);
    expect(prefill.length).toBeGreaterThan(700);
    expect(prefill.endsWith(`${long}17`)).toBe(true);
  });

  it("is empty for a project without terms", () => {
    expect(captionVocabulary(project())).toBe("");
  });
});

describe("selected range", () => {
  const p = project({
    clips: [
      clip("a", "v1", 2 * SEC, 3 * SEC),
      clip("b", "a1", 8 * SEC, SEC, { kind: "audio" }),
      clip("zero", "v1", 12 * SEC, 0),
    ],
  });
  it.each([
    ["two clips with a gap", ["a", "b"], { startUs: 2 * SEC, durationUs: 7 * SEC }],
    ["one clip", ["b"], { startUs: 8 * SEC, durationUs: SEC }],
    ["a clip of length 0", ["zero"], null],
    ["nothing selected", [], null],
    ["ids of clips that are gone", ["gone"], null],
  ])("%s", (_name, ids, range) => {
    expect(selectedTimelineRange(p, ids)).toEqual(range);
  });
});

describe("progress", () => {
  it.each([
    [37.6, 38],
    [37.5, 38],
    [150, 100],
    [-5, 0],
    [0, 0],
    ["12.4", 12],
    [Number.NaN, 0],
    [null, 0],
  ])("percentage %s shows %s%%", (reported, shown) => {
    expect(progressPercent(reported)).toBe(shown);
  });

  it.each([
    [65 * SEC, 3725 * SEC, "1:05 / 1:02:05"],
    [0, 0, "0:00 / 0:00"],
    [-5, 59.9 * SEC, "0:00 / 0:59"],
  ])("times %s of %s read %s", (processed, total, text) => {
    expect(progressDurationText({ processedDurationUs: processed, totalDurationUs: total })).toBe(text);
  });

  it.each([
    [1, "1 editable caption clip added"],
    [12, "12 editable caption clips added"],
  ])("%s captions: %s", (n, text) => {
    expect(captionsAddedText(n)).toBe(text);
  });

  it.each([
    [true, "Caption generation failed: boom", true],
    [false, "Caption generation canceled.", true],
    [false, "CANCELED by host", true],
    [false, "Caption generation failed: The offline English Whisper Base model is not bundled.", false],
  ])("cancelled=%s, %j counts as cancellation: %s", (cancelled, text, expected) => {
    expect(isCancellation(cancelled, text)).toBe(expected);
  });

  it.each([
    ["Caption generation failed: whisper-cli exited with 3", "Korvane could not generate captions from the timeline audio."],
    [
      "Caption generation failed: The offline English Whisper Base model is not bundled. Expected resources/models/whisper/ggml-base.en-q5_1.bin in the app resources.",
      "Korvane could not generate captions from the timeline audio. The offline English Whisper Base model is not bundled. Expected resources/models/whisper/ggml-base.en-q5_1.bin in the app resources.",
    ],
  ])("failure %j reads %j", (text, sentence) => {
    expect(captionFailureMessage(text)).toBe(sentence);
  });

  it("makes job ids from a UUID, else from the time", () => {
    expect(captionJobId({ randomUUID: () => "1234" })).toBe("caption-1234");
    expect(captionJobId({}, 1700000000000)).toBe("caption-1700000000000");
  });

  it("reads absent form fields as their first option", () => {
    expect(captionFormValues(() => null)).toEqual({
      source: "entireTimeline",
      language: "auto",
      quality: "fast",
      vocabularyPrompt: "",
      destination: "newTrack",
    });
    expect(captionFormValues((n) => (n === "vocabularyPrompt" ? "  kept  " : null)).vocabularyPrompt).toBe("  kept  ");
  });
});
