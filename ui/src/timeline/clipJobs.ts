// Freeze frame, reverse and extract audio: one host render each, then a store operation that
// places the result. Success is reported only when the result really landed on the timeline.
import type { Backend } from "../bridge/backend";
import type { EditorStore } from "../store/editorStore";
import type { Clip, MediaItem } from "../model/types";
import type { Modals } from "../kit/modals";
import type { Toasts } from "../kit/toasts";
import { errorText } from "../kit/modals";
import { JOB_NOT_PLACED, JOB_TEXTS, freezeFrameSourceTimeUs, jobSourceLengthUs, videoClipById, type ClipJob } from "./jobRules";

export interface ClipJobServices {
  store: EditorStore;
  backend: Backend;
  modals: Modals;
  toasts: Toasts;
  /** False once the timeline is gone: a late answer then changes nothing and shows nothing. */
  isAlive: () => boolean;
}

interface JobTarget {
  clip: Clip;
  media: MediaItem;
}

function jobTarget(store: EditorStore, clipId: string | undefined): JobTarget | null {
  const { project } = store.getState();
  const clip = videoClipById(project.clips, clipId);
  const media = clip?.mediaId ? project.media.find((m) => m.id === clip.mediaId) : undefined;
  return clip && media ? { clip, media } : null;
}

async function runJob(
  services: ClipJobServices,
  job: ClipJob,
  render: () => Promise<MediaItem>,
  place: (item: MediaItem) => string | null,
): Promise<void> {
  const texts = JOB_TEXTS[job];
  const close = services.modals.progress(texts.progressTitle, texts.progressText);
  let item: MediaItem;
  try {
    item = await render();
  } catch (error) {
    close();
    if (services.isAlive()) services.modals.error(texts.errorTitle, texts.errorSentence, errorText(error));
    return;
  }
  close();
  if (!services.isAlive()) return;
  if (place(item) !== null) services.toasts.show("success", texts.success);
  else services.toasts.show("info", JOB_NOT_PLACED.title, JOB_NOT_PLACED.message);
}

function missing(services: ClipJobServices, job: ClipJob): void {
  const texts = JOB_TEXTS[job].missing;
  if (texts) services.toasts.show("info", texts.title, texts.message);
}

/** A still of the first selected video clip at the playhead, placed as a 2 s clip there. */
export function freezeSelectedFrame(services: ClipJobServices): Promise<void> {
  const { store, backend } = services;
  const state = store.getState();
  const target = jobTarget(store, state.selectedClipIds[0]);
  if (!target) {
    missing(services, "freeze");
    return Promise.resolve();
  }
  const { clip, media } = target;
  const playheadUs = state.playheadUs;
  const projectId = state.project.metadata.id;
  return runJob(
    services,
    "freeze",
    () => backend.freezeFrame(projectId, media.sourcePath, freezeFrameSourceTimeUs(clip, playheadUs)),
    (item) => store.addFreezeFrame(item, clip.id, playheadUs),
  );
}

/** The first selected video clip rendered backwards; the clip then plays the new file. */
export function reverseSelectedClip(services: ClipJobServices): Promise<void> {
  const { store, backend } = services;
  const state = store.getState();
  const target = jobTarget(store, state.selectedClipIds[0]);
  if (!target) {
    missing(services, "reverse");
    return Promise.resolve();
  }
  const { clip, media } = target;
  const projectId = state.project.metadata.id;
  return runJob(
    services,
    "reverse",
    () => backend.reverseClip(projectId, media.sourcePath, clip.sourceInUs, jobSourceLengthUs(clip)),
    (item) => store.replaceClipWithMedia(clip.id, item, "Reversed"),
  );
}

/** The sound of a video clip as its own linked clip on a new audio track below it. */
export function extractClipAudio(services: ClipJobServices, clipId: string): Promise<void> {
  const { store, backend } = services;
  const target = jobTarget(store, clipId);
  if (!target) return Promise.resolve();
  const { clip, media } = target;
  const projectId = store.getState().project.metadata.id;
  return runJob(
    services,
    "extract",
    () => backend.extractAudio(projectId, media.sourcePath, clip.sourceInUs, jobSourceLengthUs(clip)),
    (item) => store.extractAudioFromClip(clip.id, item),
  );
}
