// Which clips the preview sees and hears at a time, where each is in its source, how fast its
// media runs and how loud an audio clip is. Pure functions of the project record.
import type { Clip, MediaItem, ProjectData, Track } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { effectiveFrameRate, frameDurationUs, usToFrames } from "../model/timeFormat";
import { asNumber } from "../util/numbers";

export interface PreviewLayer {
  clip: Clip;
  /** Null for text and caption clips. */
  media: MediaItem | null;
}

const VISUAL_KINDS = new Set(["video", "image", "text", "caption"]);

function role(clip: Clip): unknown {
  return clipProperties(clip).role;
}

function isEffectOrTransition(clip: Clip): boolean {
  const r = role(clip);
  return r === "effect" || r === "transition";
}

export function isVisualClip(clip: Clip): boolean {
  return clip.enabled && !isEffectOrTransition(clip) && VISUAL_KINDS.has(clip.kind);
}

export function isTextLike(clip: Pick<Clip, "kind">): boolean {
  return clip.kind === "text" || clip.kind === "caption";
}

export function clipCovers(clip: Pick<Clip, "startUs" | "durationUs">, t: number): boolean {
  return clip.startUs <= t && t < clip.startUs + clip.durationUs;
}

export function mediaOf(project: ProjectData, clip: Pick<Clip, "mediaId">): MediaItem | null {
  if (!clip.mediaId) return null;
  return project.media.find((m) => m.id === clip.mediaId) ?? null;
}

function trackMap(project: ProjectData): Map<string, Track> {
  const map = new Map<string, Track>();
  for (const t of project.tracks) map.set(t.id, t);
  return map;
}

/** Stable sort of clips by their track's index; `direction` 1 lowest first, -1 highest first. */
function byTrackIndex(clips: Clip[], tracks: Map<string, Track>, direction: 1 | -1): Clip[] {
  return clips
    .map((clip, order) => ({ clip, order, index: (tracks.get(clip.trackId) as Track).index }))
    .sort((a, b) => direction * (a.index - b.index) || a.order - b.order)
    .map((e) => e.clip);
}

export function playableClipsAt(project: ProjectData, t: number): Clip[] {
  const tracks = trackMap(project);
  const found = project.clips.filter((clip) => {
    if (!clip.enabled || isEffectOrTransition(clip)) return false;
    const track = tracks.get(clip.trackId);
    if (!track) return false;
    if (clip.kind === "audio" && track.muted) return false;
    if (VISUAL_KINDS.has(clip.kind) && !track.visible) return false;
    return clipCovers(clip, t);
  });
  return byTrackIndex(found, tracks, 1);
}

export function previewClipAt(project: ProjectData, t: number): PreviewLayer | null {
  const playable = playableClipsAt(project, t);
  const clip = playable.find((c) => VISUAL_KINDS.has(c.kind)) ?? playable.find((c) => c.kind === "audio");
  return clip ? { clip, media: mediaOf(project, clip) } : null;
}

export function selectedVisualClip(project: ProjectData, clipId: string | null | undefined): Clip | null {
  if (!clipId) return null;
  const clip = project.clips.find((c) => c.id === clipId);
  return clip && isVisualClip(clip) ? clip : null;
}

/** The picture layers at a time, bottom row first (track index 0 is drawn last, on top). */
export function compositeLayersAt(project: ProjectData, t: number, selected: Clip | null): PreviewLayer[] {
  const at = selected && !clipCovers(selected, t) ? selected.startUs : t;
  const tracks = trackMap(project);
  const found = project.clips.filter((clip) => {
    const track = tracks.get(clip.trackId);
    return !!track && track.visible && isVisualClip(clip) && clipCovers(clip, at);
  });
  const layers: PreviewLayer[] = [];
  for (const clip of byTrackIndex(found, tracks, -1)) {
    const media = mediaOf(project, clip);
    if (!isTextLike(clip) && !media) continue;
    layers.push({ clip, media: isTextLike(clip) ? null : media });
  }
  return layers;
}

/** The audio clips heard at a time, in the project's clip order. */
export function audioLayersAt(project: ProjectData, t: number): PreviewLayer[] {
  const tracks = trackMap(project);
  const layers: PreviewLayer[] = [];
  for (const clip of project.clips) {
    if (!clip.enabled || clip.kind !== "audio" || !clipCovers(clip, t)) continue;
    const track = tracks.get(clip.trackId);
    if (!track || track.muted) continue;
    const media = mediaOf(project, clip);
    if (media?.kind !== "audio") continue;
    layers.push({ clip, media });
  }
  return layers;
}

/** Playback rate of a clip's media: its `speed`, 1 when absent or not a number, within 0.1..4. */
export function clipPlaybackRate(clip: Clip): number {
  const stored = clipProperties(clip).speed;
  const n = asNumber(stored === undefined || stored === null ? 1 : stored);
  if (!Number.isFinite(n)) return 1;
  return Math.min(4, Math.max(0.1, n));
}

export function isReversed(clip: Clip): boolean {
  return clipProperties(clip).reverse === true;
}

function clipTime(clip: Clip, t: number): number {
  return Math.min(Math.max(0, clip.durationUs), Math.max(0, t - clip.startUs));
}

/** Source time of a clip at timeline time t, in microseconds. */
export function sourceTimeAt(clip: Clip, t: number): number {
  const length = Math.max(0, clip.sourceDurationUs);
  const offset = Math.min(length, Math.round(clipTime(clip, t) * clipPlaybackRate(clip)));
  if (isReversed(clip)) return Math.max(clip.sourceInUs, clip.sourceInUs + (length - offset));
  return clip.sourceInUs + offset;
}

/**
 * How far before a project frame's middle its picture is taken. The export's rate conversion
 * gives each project frame the last source frame that starts before the frame's middle, so a
 * source frame starting right on it (every other frame of a 60 fps source at 30 fps) belongs
 * to the next project frame; a seek to the middle itself would show it.
 */
export const FRAME_CHOICE_LEAD_US = 100;

/**
 * Source time of the picture a paused player shows at timeline time t: just before the middle
 * of the frame the playhead stands in (see FRAME_CHOICE_LEAD_US), kept inside the clip's source.
 * A seek to a frame's first instant can land on the frame before. The frame is counted as the
 * timecode counts it, in exact rate arithmetic: t divided by a frame length puts a playhead
 * exactly on a half frame (4.15 s at 30 fps) a frame earlier than its timecode.
 */
export function frameSourceTimeAt(clip: Clip, t: number, frameRateNum: number, frameRateDen: number): number {
  const { num, den } = effectiveFrameRate(frameRateNum, frameRateDen);
  const frameUs = frameDurationUs(num, den);
  const middle = (usToFrames(t, num, den) + 0.5) * frameUs - FRAME_CHOICE_LEAD_US;
  const length = Math.max(0, clip.sourceDurationUs);
  // The first and last frame's own points, the same hair before their middles.
  const margin = Math.min(frameUs / 2, length / 2);
  const lead = Math.min(FRAME_CHOICE_LEAD_US, margin);
  const s = sourceTimeAt(clip, middle);
  return Math.min(clip.sourceInUs + length - margin - lead, Math.max(clip.sourceInUs + margin - lead, s));
}

function fadeLength(value: unknown): number {
  const n = asNumber(value ?? 0) * 1000000;
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Volume of an audio clip's element at a time: volume × fades, within 0..1. */
export function audioGainAt(clip: Clip, t: number): number {
  const props = clipProperties(clip);
  const local = clipTime(clip, t);
  const fadeIn = fadeLength(props.audioFadeInSeconds);
  const fadeOut = fadeLength(props.audioFadeOutSeconds);
  const inFactor = fadeIn > 0 ? Math.min(1, local / fadeIn) : 1;
  const outFactor = fadeOut > 0 ? Math.min(1, Math.max(0, clip.durationUs - local) / fadeOut) : 1;
  const stored = props.volume;
  const v = asNumber(stored === undefined || stored === null ? 1 : stored);
  const volume = Number.isFinite(v) ? v : 1;
  const gain = volume * inFactor * outFactor;
  return Number.isFinite(gain) ? Math.min(1, Math.max(0, gain)) : 1;
}

/** Stereo pan of a clip, -1 (left) .. 1 (right); 0 when absent or not a number. */
export function clipPan(clip: Clip): number {
  const n = asNumber(clipProperties(clip).pan ?? 0);
  return Number.isFinite(n) ? Math.min(1, Math.max(-1, n)) : 0;
}

/** A clip that exists only in the player, for a library item shown alone. */
export function mediaPreviewClip(media: MediaItem): Clip {
  const kind = media.kind === "audio" ? "audio" : media.kind === "image" ? "image" : "video";
  const durationUs = media.durationUs > 0 ? media.durationUs : kind === "image" ? 5000000 : 1000000;
  return {
    id: `preview-${media.id}`,
    sequenceId: "preview",
    trackId: "preview",
    mediaId: media.id,
    name: media.name,
    kind,
    startUs: 0,
    durationUs,
    sourceInUs: 0,
    sourceDurationUs: durationUs,
    enabled: true,
    linkedClipId: null,
    properties: {},
  };
}

export interface PreviewSourceInput {
  project: ProjectData;
  selectedClipIds: readonly string[];
  selectedMediaId: string | null;
  playheadUs: number;
}

/** The clip and media to show alone, given the editor state and whether the player plays. */
export function previewSourceFor(state: PreviewSourceInput, playing: boolean): PreviewLayer | null {
  const { project, playheadUs } = state;
  if (playing) return previewClipAt(project, playheadUs);
  const firstId = state.selectedClipIds[0];
  const selected = firstId ? project.clips.find((c) => c.id === firstId) : undefined;
  if (selected && !isEffectOrTransition(selected)) return { clip: selected, media: mediaOf(project, selected) };
  const atPlayhead = previewClipAt(project, playheadUs);
  if (atPlayhead) return atPlayhead;
  const media = state.selectedMediaId ? project.media.find((m) => m.id === state.selectedMediaId) : undefined;
  return media ? { clip: mediaPreviewClip(media), media } : null;
}
