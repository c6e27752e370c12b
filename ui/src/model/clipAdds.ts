import type { Clip, MediaItem, ProjectData, Track, TrackKind } from "./types";
import { clipProperties } from "./propertyMap";
import { defaultClipProperties, MIN_CLIP_US, textPreset } from "./clipProperties";
import { effectDisplayName, effectPresetProperties, transitionDisplayName } from "./catalogues";
import {
  clipKindForMedia,
  defaultTrackForMedia,
  findTrack,
  firstAdjustmentTrack,
  firstUnlockedTrack,
  insertTrack,
  placeClip,
  trackAcceptsMedia,
  trackInsertIndex,
  type EditContext,
} from "./tracks";
import { snapThresholdUs, snapTime } from "./snapping";
import { randomId } from "../util/randomId";
import { roundTime } from "../util/time";

export const DEFAULT_IMAGE_US = 5000000;
export const DEFAULT_MEDIA_US = 1000000;
export const DEFAULT_TEXT_US = 4000000;
export const DEFAULT_EFFECT_US = 4000000;
export const DEFAULT_TRANSITION_US = 1000000;
/** How close a transition's centre must be to count as at a boundary or attached to a clip. */
export const TRANSITION_SEARCH_US = 100000;

export const ASPECT_RATIO_PRESETS: Readonly<Record<string, { width: number; height: number }>> = {
  "16:9": { width: 1920, height: 1080 },
  "9:16": { width: 1080, height: 1920 },
  "1:1": { width: 1080, height: 1080 },
  "4:5": { width: 1080, height: 1350 },
  "21:9": { width: 2560, height: 1080 },
};

/** The preset for a ratio text; any text not in the table is 16:9. */
export function aspectRatioPreset(ratio: string): { ratio: string; width: number; height: number } {
  const known = Object.prototype.hasOwnProperty.call(ASPECT_RATIO_PRESETS, ratio);
  const key = known ? ratio : "16:9";
  return { ratio: key, ...(ASPECT_RATIO_PRESETS[key] as { width: number; height: number }) };
}

export function setAspectRatioInProject(project: ProjectData, ratio: string): ProjectData {
  const preset = aspectRatioPreset(ratio);
  return {
    ...project,
    metadata: { ...project.metadata, aspectRatio: preset.ratio, width: preset.width, height: preset.height },
    sequences: project.sequences.map((s) =>
      s.id === project.activeSequenceId ? { ...s, width: preset.width, height: preset.height } : s,
    ),
  };
}

export interface AddResult {
  project: ProjectData;
  clipId: string;
  startUs: number;
}

function baseClip(project: ProjectData, fields: Omit<Clip, "sequenceId" | "sourceInUs" | "enabled" | "linkedClipId">): Clip {
  return {
    id: fields.id,
    sequenceId: project.activeSequenceId,
    trackId: fields.trackId,
    mediaId: fields.mediaId,
    name: fields.name,
    kind: fields.kind,
    startUs: fields.startUs,
    durationUs: fields.durationUs,
    sourceInUs: 0,
    sourceDurationUs: fields.sourceDurationUs,
    enabled: true,
    linkedClipId: null,
    properties: fields.properties,
  };
}

/** The track a media item goes to: the given one when it takes the media, else the default. */
export function mediaTargetTrack(
  project: ProjectData,
  media: Pick<MediaItem, "kind">,
  trackId?: string | null,
): Track | undefined {
  const given = findTrack(project, trackId);
  if (given && trackAcceptsMedia(given, media)) return given;
  return defaultTrackForMedia(project.tracks, media);
}

/** A clip for a media item; null (nothing to record) when the media or a usable track is missing. */
export function addMediaClip(
  ctx: EditContext,
  project: ProjectData,
  mediaId: string,
  trackId: string | null | undefined,
  timeUs: number | null | undefined,
  playheadUs: number,
  snapping: boolean,
): AddResult | null {
  const media = project.media.find((m) => m.id === mediaId);
  if (!media) return null;
  const track = mediaTargetTrack(project, media, trackId);
  if (!track || track.locked) return null;
  const length = roundTime(
    media.durationUs > 0 ? media.durationUs : media.kind === "image" ? DEFAULT_IMAGE_US : DEFAULT_MEDIA_US,
  );
  let start = roundTime(timeUs ?? playheadUs);
  if (snapping) start = snapTime(start, project.clips, project.markers, snapThresholdUs).timeUs;
  const kind = clipKindForMedia(media);
  const clip = baseClip(project, {
    id: randomId("clip"),
    trackId: track.id,
    mediaId: media.id,
    name: media.name,
    kind,
    startUs: start,
    durationUs: length,
    sourceDurationUs: length,
    properties: defaultClipProperties(kind),
  });
  return { project: placeClip(ctx, project, clip, track.id), clipId: clip.id, startUs: start };
}

/** The caption track a text clip goes to, or undefined when every caption track is locked. */
export function textTargetTrack(project: ProjectData): Track | undefined {
  return firstUnlockedTrack(project.tracks, "caption");
}

export function addTextClipInProject(
  ctx: EditContext,
  project: ProjectData,
  presetId: string,
  playheadUs: number,
): AddResult | null {
  const track = textTargetTrack(project);
  if (!track) return null;
  const preset = textPreset(presetId);
  const clip = baseClip(project, {
    id: randomId("text"),
    trackId: track.id,
    mediaId: null,
    name: preset.name,
    kind: "text",
    startUs: roundTime(playheadUs),
    durationUs: DEFAULT_TEXT_US,
    sourceDurationUs: DEFAULT_TEXT_US,
    properties: preset.properties,
  });
  return { project: placeClip(ctx, project, clip, track.id), clipId: clip.id, startUs: clip.startUs };
}

/** The clip on a track that covers a time: the earliest-starting one, the first in list order on a tie. */
export function clipAtTime(clips: readonly Clip[], trackId: string, timeUs: number): Clip | undefined {
  const t = roundTime(timeUs);
  let found: Clip | undefined;
  for (const c of clips) {
    if (c.trackId !== trackId || !(c.startUs <= t && t < c.startUs + c.durationUs)) continue;
    if (!found || c.startUs < found.startUs) found = c;
  }
  return found;
}

export function addEffectClip(
  ctx: EditContext,
  project: ProjectData,
  effectId: string,
  trackId: string,
  timeUs: number,
): AddResult {
  const covered = findTrack(project, trackId) ? clipAtTime(project.clips, trackId, timeUs) : undefined;
  const start = covered ? covered.startUs : roundTime(timeUs);
  const length = covered ? covered.durationUs : DEFAULT_EFFECT_US;
  let next = project;
  let target = firstAdjustmentTrack(project.tracks);
  if (!target) {
    const inserted = insertTrack(project, "adjustment", findTrack(project, trackId)?.index ?? 0);
    next = inserted.project;
    target = inserted.track;
  }
  const clip = baseClip(next, {
    id: randomId("effect"),
    trackId: target.id,
    mediaId: null,
    name: effectDisplayName(effectId),
    kind: "adjustment",
    startUs: start,
    durationUs: length,
    sourceDurationUs: length,
    properties: effectPresetProperties(effectId),
  });
  return { project: placeClip(ctx, next, clip, target.id), clipId: clip.id, startUs: start };
}

export function isTransitionClip(clip: Clip): boolean {
  return clip.kind === "adjustment" && clipProperties(clip).role === "transition";
}

/** A video track that can take a transition, or undefined. */
export function transitionTargetTrack(project: ProjectData, trackId: string): Track | undefined {
  const track = findTrack(project, trackId);
  return track && !track.locked && track.kind === "video" ? track : undefined;
}

/**
 * A transition centred on a boundary between clips. It replaces transitions centred within
 * 100 ms of the boundary and is laid over the clips it joins (no placement test).
 */
export function addTransitionClip(
  project: ProjectData,
  type: string,
  trackId: string,
  boundaryUs: number,
  durationUs: number,
): AddResult | null {
  const track = transitionTargetTrack(project, trackId);
  if (!track) return null;
  const length = roundTime(Math.max(MIN_CLIP_US, durationUs));
  const start = roundTime(Math.max(0, boundaryUs - length / 2));
  const clips = project.clips.filter(
    (c) =>
      !(
        c.trackId === track.id &&
        isTransitionClip(c) &&
        Math.abs(c.startUs + c.durationUs / 2 - boundaryUs) < TRANSITION_SEARCH_US
      ),
  );
  const clip = baseClip(project, {
    id: randomId("transition"),
    trackId: track.id,
    mediaId: null,
    name: transitionDisplayName(type),
    kind: "adjustment",
    startUs: start,
    durationUs: length,
    sourceDurationUs: length,
    properties: { role: "transition", transition: type, fadeTimeSeconds: length / 1000000, pushDirection: "left" },
  });
  clips.push(clip);
  return { project: { ...project, clips }, clipId: clip.id, startUs: start };
}

export function addTrackInProject(project: ProjectData, kind: TrackKind): ProjectData {
  return insertTrack(project, kind, trackInsertIndex(project.tracks, kind)).project;
}

export function addMarkerInProject(project: ProjectData, name: string, color: string, playheadUs: number): ProjectData {
  return {
    ...project,
    markers: [
      ...project.markers,
      { id: randomId("marker"), sequenceId: project.activeSequenceId, timeUs: roundTime(playheadUs), name, color },
    ],
  };
}
