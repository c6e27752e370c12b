// The caption run's outcomes, with the dialogs and the host replaced by recording stand-ins.
import { describe, expect, it } from "vitest";
import { generateCaptions, type CaptionsDeps } from "../../src/panels/captionsDialog";
import { EditorStore } from "../../src/store/editorStore";
import type { CaptionGenerateRequest, CaptionGenerateResult } from "../../src/model/types";
import { SEC, clip, normalized, project } from "../fixtures";

type Close = (action: string) => void;

function harness(answer: (request: CaptionGenerateRequest, pressCancel: () => void) => Promise<CaptionGenerateResult>) {
  const seen: string[] = [];
  const requests: CaptionGenerateRequest[] = [];
  const store = new EditorStore(
    normalized(project({ clips: [clip("a", "v1", 2 * SEC, 3 * SEC), clip("b", "v1", 8 * SEC, SEC)] })),
  );
  let closeProgress: Close = () => undefined;
  const dialog = { isConnected: true, querySelector: () => null };
  const deps = {
    store,
    listenEvent: async () => () => seen.push("unlisten"),
    modals: {
      open: (options: { title: string; onClose?: Close }) => {
        seen.push(`open ${options.title}`);
        closeProgress = (action) => {
          dialog.isConnected = false;
          options.onClose?.(action);
        };
        return dialog;
      },
      close: (_d: unknown, action: string) => closeProgress(action),
      error: (title: string, message: string, details?: string) => seen.push(`error ${title} | ${message} | ${details ?? ""}`),
    },
    toasts: { show: (kind: string, title: string, message?: string) => seen.push(`toast ${kind} ${title}${message ? `: ${message}` : ""}`) },
    backend: {
      generateCaptions: (request: CaptionGenerateRequest) => {
        requests.push(request);
        return answer(request, () => closeProgress("cancel"));
      },
      cancelCaptionJob: async (jobId: string) => {
        seen.push(`cancel ${jobId === requests[0]?.jobId ? "this job" : jobId}`);
        return null;
      },
    },
  } as unknown as CaptionsDeps;
  return { deps, seen, requests, store };
}

const values = { source: "entireTimeline", language: "auto", quality: "fast", vocabularyPrompt: " NASA ", destination: "newTrack" };
const oneCaption = (jobId: string): CaptionGenerateResult => ({
  jobId,
  language: "en",
  destination: "newTrack",
  captions: [{ startUs: 0, durationUs: SEC, text: "Hello", words: [] }],
});

describe("a caption run", () => {
  it("inserts a result that arrives after Cancel", async () => {
    const { deps, seen, store, requests } = harness(async (request, pressCancel) => {
      pressCancel();
      return oneCaption(request.jobId);
    });
    await generateCaptions(deps, values);
    expect(seen).toEqual([
      "open Generating captions",
      "cancel this job",
      "toast success Captions generated: 1 editable caption clip added",
      "unlisten",
    ]);
    expect(store.getState().project.clips.filter((c) => c.kind === "caption")).toHaveLength(1);
    expect(requests[0]).toMatchObject({ source: "entireTimeline", rangeStartUs: null, rangeDurationUs: null, vocabularyPrompt: " NASA " });
    expect(requests[0]?.jobId).toMatch(/^caption-.+/);
  });

  it.each([
    ["Cancel, then any failure", true, "Caption generation failed: killed", "toast info Caption generation canceled"],
    ["the host's cancellation text", false, "Caption generation canceled.", "toast info Caption generation canceled"],
    [
      "another failure",
      false,
      "Caption generation failed: boom",
      "error Caption generation failed | Korvane could not generate captions from the timeline audio. | Caption generation failed: boom",
    ],
  ])("%s", async (_name, cancel, failure, outcome) => {
    const { deps, seen, store } = harness(async (_request, pressCancel) => {
      if (cancel) pressCancel();
      throw failure;
    });
    const before = store.getState().project;
    await generateCaptions(deps, values);
    expect(seen.at(-2)).toBe(outcome);
    expect(seen.at(-1)).toBe("unlisten");
    expect(store.getState().project).toBe(before);
  });

  it("reports a result without captions", async () => {
    const { deps, seen } = harness(async (request) => ({ ...oneCaption(request.jobId), captions: [] }));
    await generateCaptions(deps, values);
    expect(seen.at(-2)).toMatch(/^error No speech found \| Korvane finished listening/);
  });

  it("sends the selected range, and refuses to start without one", async () => {
    const { deps, seen, requests, store } = harness(async (request) => oneCaption(request.jobId));
    await generateCaptions(deps, { ...values, source: "selectedRange" });
    expect(seen).toEqual([
      "error No selected range | Select one or more timeline clips before generating captions for a selected range. | ",
    ]);
    store.setSelectedClipIds(["a", "b"]);
    await generateCaptions(deps, { ...values, source: "selectedRange" });
    expect(requests[0]).toMatchObject({ rangeStartUs: 2 * SEC, rangeDurationUs: 7 * SEC });
  });
});
