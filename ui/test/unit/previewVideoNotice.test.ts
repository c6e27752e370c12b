import { describe, expect, it } from "vitest";
import { PREPARING_TEXT, UNAVAILABLE_TEXT, videoNoticeText } from "../../src/preview/videoNotice";

describe("what a video layer says when it shows nothing", () => {
  const error = { code: 4 } as MediaError;
  // [case, error, readyState, networkState (0 empty, 1 idle, 2 loading, 3 no source), overdue, text]
  const cases: Array<[string, MediaError | null, number, number, boolean, string | null]> = [
    ["a picture", null, 2, 1, true, ""],
    ["a picture, early", null, 4, 2, false, ""],
    ["an error, at once", error, 0, 3, false, UNAVAILABLE_TEXT],
    ["an error after a picture", error, 2, 1, true, UNAVAILABLE_TEXT],
    ["nothing yet, early", null, 0, 0, false, null],
    ["still loading (the host makes a copy)", null, 0, 2, true, PREPARING_TEXT],
    ["metadata, no picture yet", null, 1, 1, true, PREPARING_TEXT],
    ["still choosing its source", null, 0, 3, true, PREPARING_TEXT],
    // The real window's engine leaves a file it cannot play like this, with no error.
    ["never started", null, 0, 0, true, UNAVAILABLE_TEXT],
    ["loading stopped without data", null, 0, 1, true, UNAVAILABLE_TEXT],
  ];
  it.each(cases)("%s", (_, err, readyState, networkState, overdue, text) => {
    expect(videoNoticeText({ error: err, readyState, networkState }, overdue)).toBe(text);
  });
});
