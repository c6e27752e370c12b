// What the three clip jobs send to the host, and the texts they show.
import type { Clip } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { clampSpeed } from "../model/clipProperties";

/** The clip with that id when it is a video clip. */
export function videoClipById(clips: readonly Clip[], id: string | null | undefined): Clip | undefined {
  if (!id) return undefined;
  const clip = clips.find((c) => c.id === id);
  return clip && clip.kind === "video" ? clip : undefined;
}

/**
 * The source time to freeze for a playhead: its offset into the clip (held within the clip) at the
 * clip's speed, from the source in-point. A reversed clip freezes the forward position.
 */
export function freezeFrameSourceTimeUs(
  clip: Pick<Clip, "startUs" | "durationUs" | "sourceInUs" | "properties">,
  playheadUs: number,
): number {
  const offset = Math.min(Math.max(0, playheadUs - clip.startUs), Math.max(0, clip.durationUs));
  const speed = clampSpeed(clipProperties(clip).speed);
  return Math.max(0, Math.round(clip.sourceInUs + offset * speed));
}

/** The source length a reverse or extract job renders: the clip's source span, or its length when that is 0. */
export function jobSourceLengthUs(clip: Pick<Clip, "durationUs" | "sourceDurationUs">): number {
  return clip.sourceDurationUs || clip.durationUs;
}

export interface JobTexts {
  /** Info toast when no usable clip is selected; null means the job stays silent. */
  missing: { title: string; message: string } | null;
  progressTitle: string;
  progressText: string;
  success: string;
  errorTitle: string;
  errorSentence: string;
}

export type ClipJob = "freeze" | "reverse" | "extract";

export const JOB_TEXTS: Readonly<Record<ClipJob, JobTexts>> = {
  freeze: {
    missing: { title: "Select a video clip", message: "Freeze frame needs a selected video on the timeline." },
    progressTitle: "Freeze frame",
    progressText: "Rendering the selected video frame...",
    success: "Freeze frame created",
    errorTitle: "Freeze frame failed",
    errorSentence: "Korvane could not render a freeze frame.",
  },
  reverse: {
    missing: { title: "Select a video clip", message: "Reverse needs a selected video on the timeline." },
    progressTitle: "Reverse clip",
    progressText: "Rendering the selected clip in reverse...",
    success: "Clip reversed",
    errorTitle: "Reverse failed",
    errorSentence: "Korvane could not reverse the selected clip.",
  },
  extract: {
    missing: null,
    progressTitle: "Extract audio",
    progressText: "Rendering the clip audio to a new timeline layer...",
    success: "Audio extracted",
    errorTitle: "Extract audio failed",
    errorSentence: "Korvane could not extract audio from the selected clip.",
  },
};

/** Shown instead of the success toast when the result had nowhere to go. */
export const JOB_NOT_PLACED = {
  title: "Clip changed",
  message: "The clip changed while the job ran, so the result was not placed on the timeline.",
};
