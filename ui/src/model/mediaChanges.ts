import type { Clip, MediaItem, ProjectData } from "./types";
import { clipProperties, mergeProperties, withProperties } from "./propertyMap";
import { clampSpeed, defaultClipProperties } from "./clipProperties";
import { attachedTransitionIds } from "./clipEdits";
import {
  clipKindForMedia,
  defaultTrackForMedia,
  findClip,
  findTrack,
  insertTrack,
  placeClip,
  type EditContext,
} from "./tracks";
import { randomId } from "../util/randomId";
import { roundTime } from "../util/time";

export const FREEZE_FRAME_US = 2000000;

/**
 * The key under which two media items count as the same file. File names on this platform compare
 * exactly: letter case counts and "\" is an ordinary character, so the path itself is the key.
 */
export function mediaPathKey(sourcePath: string): string {
  return sourcePath;
}

/**
 * The existing items with the incoming ones merged in: an incoming item replaces the first item
 * with its id or its path key, keeping that item's id (so clips using it stay valid); others are appended.
 */
export function mergeMediaLists(existing: readonly MediaItem[], incoming: readonly MediaItem[]): MediaItem[] {
  const result = existing.map((m) => ({ ...m }));
  const byId = new Map<string, number>();
  const byKey = new Map<string, number>();
  const remember = (item: MediaItem, index: number): void => {
    if (!byId.has(item.id)) byId.set(item.id, index);
    const key = mediaPathKey(item.sourcePath);
    if (!byKey.has(key)) byKey.set(key, index);
  };
  result.forEach(remember);
  for (const item of incoming) {
    const atId = byId.get(item.id);
    const atKey = byKey.get(mediaPathKey(item.sourcePath));
    // "The first item with the same id or path key": the lower index of the two.
    const index = atId === undefined ? atKey : atKey === undefined ? atId : Math.min(atId, atKey);
    if (index === undefined) {
      result.push({ ...item });
      remember(item, result.length - 1);
    } else {
      const found = result[index] as MediaItem;
      const replaced = { ...item, id: found.id };
      result[index] = replaced;
      // Matching goes against the list as it stands now: a relinked item no longer answers to
      // its old path, so a later incoming item with that path is a new item, not this one.
      const oldKey = mediaPathKey(found.sourcePath);
      if (oldKey !== mediaPathKey(replaced.sourcePath) && byKey.get(oldKey) === index) byKey.delete(oldKey);
      remember(replaced, index);
    }
  }
  return result;
}

/** Replaces the item with the same id where it stands, or appends it. */
export function upsertMedia(project: ProjectData, media: MediaItem): ProjectData {
  const i = project.media.findIndex((m) => m.id === media.id);
  const list = [...project.media];
  if (i >= 0) list[i] = { ...media };
  else list.push({ ...media });
  return { ...project, media: list };
}

/** The item with the patch's fields laid over it; other items unchanged. */
export function patchMediaItem(list: readonly MediaItem[], mediaId: string, patch: Partial<MediaItem>): MediaItem[] {
  return list.map((m) => (m.id === mediaId ? { ...m, ...patch, id: m.id } : m));
}

/** Every clip except those playing the media and the transitions attached to them. */
export function clipsWithoutMedia(project: ProjectData, mediaId: string): Clip[] {
  const using = project.clips.filter((c) => c.mediaId === mediaId).map((c) => c.id);
  if (using.length === 0) return project.clips;
  const removed = new Set([...using, ...attachedTransitionIds(project, using)]);
  return project.clips.filter((c) => !removed.has(c.id));
}

export function deleteMediaInProject(project: ProjectData, mediaId: string): ProjectData {
  return {
    ...project,
    media: project.media.filter((m) => m.id !== mediaId),
    clips: clipsWithoutMedia(project, mediaId),
  };
}

/**
 * A 2 s still of a frame, normally over its source clip and so on a new track directly above it.
 * With no track to put it on, nothing changes; a locked track keeps the media but gets no clip.
 */
export function addFreezeFrameInProject(
  ctx: EditContext,
  project: ProjectData,
  media: MediaItem,
  sourceClipId: string,
  timeUs: number,
): { project: ProjectData; clipId: string } {
  const clipId = randomId("freeze");
  const source = findClip(project, sourceClipId);
  const track = source ? findTrack(project, source.trackId) : defaultTrackForMedia(project.tracks, media);
  if (!track) return { project, clipId };
  const clip: Clip = {
    id: clipId,
    sequenceId: project.activeSequenceId,
    trackId: track.id,
    mediaId: media.id,
    name: `Freeze - ${media.name}`,
    kind: "image",
    startUs: roundTime(timeUs),
    durationUs: FREEZE_FRAME_US,
    sourceInUs: 0,
    sourceDurationUs: FREEZE_FRAME_US,
    enabled: true,
    linkedClipId: null,
    properties: defaultClipProperties("image"),
  };
  return { project: placeClip(ctx, upsertMedia(project, media), clip, track.id), clipId };
}

/**
 * Points a clip at a rendered replacement of its media (a reversed render). The source span becomes
 * the new media's length, and the timeline length that span at the clip's speed, so a sped-up clip
 * stays consistent; a media length of 0 keeps the clip's own lengths.
 */
export function replaceClipMediaInProject(
  project: ProjectData,
  clipId: string,
  media: MediaItem,
  label: string,
): ProjectData {
  const next = upsertMedia(project, media);
  return {
    ...next,
    clips: next.clips.map((c) => {
      if (c.id !== clipId) return c;
      const props = clipProperties(c);
      const known = media.durationUs > 0;
      return {
        ...c,
        mediaId: media.id,
        name: `${label} - ${media.name}`,
        kind: clipKindForMedia(media),
        durationUs: known ? roundTime(media.durationUs / clampSpeed(props.speed)) : roundTime(c.durationUs),
        sourceInUs: 0,
        sourceDurationUs: known ? roundTime(media.durationUs) : roundTime(c.sourceDurationUs),
        properties: mergeProperties(props, { reverse: false }),
      };
    }),
  };
}

/**
 * Moves a clip's sound onto a new audio track right below it: a linked audio clip plays the
 * extracted media and the clip itself is muted. Null when the clip is gone.
 */
export function extractAudioInProject(
  project: ProjectData,
  clipId: string,
  media: MediaItem,
): { project: ProjectData; audioClipId: string } | null {
  const clip = findClip(project, clipId);
  if (!clip) return null;
  const withMedia = upsertMedia(project, media);
  const sourceTrack = findTrack(withMedia, clip.trackId);
  const inserted = insertTrack(withMedia, "audio", sourceTrack ? sourceTrack.index + 1 : 1);
  const audioClipId = randomId("audio");
  const audio: Clip = {
    id: audioClipId,
    sequenceId: project.activeSequenceId,
    trackId: inserted.track.id,
    mediaId: media.id,
    name: `${clip.name} audio`,
    kind: "audio",
    startUs: clip.startUs,
    durationUs: clip.durationUs,
    sourceInUs: 0,
    sourceDurationUs: media.durationUs || clip.sourceDurationUs || clip.durationUs,
    enabled: true,
    linkedClipId: clip.id,
    properties: defaultClipProperties("audio"),
  };
  const clips = inserted.project.clips.map((c) =>
    c.id === clip.id
      ? {
          ...withProperties(c, mergeProperties(clipProperties(c), { audioDetached: true, muted: true })),
          linkedClipId: audioClipId,
        }
      : c,
  );
  clips.push(audio);
  return { project: { ...inserted.project, clips }, audioClipId };
}

/** Unlinks a clip from its partners; a video clip stays muted with its sound marked detached. */
export function detachLinkedAudioInProject(project: ProjectData, clipId: string): ProjectData {
  const clip = findClip(project, clipId);
  if (!clip) return project;
  return {
    ...project,
    clips: project.clips.map((c) => {
      if (c.id === clip.id) {
        const unlinked = { ...c, linkedClipId: null };
        return c.kind === "video"
          ? withProperties(unlinked, mergeProperties(clipProperties(c), { audioDetached: true, muted: true }))
          : unlinked;
      }
      const partner = c.id === clip.linkedClipId || c.linkedClipId === clip.id;
      return partner ? { ...c, linkedClipId: null } : c;
    }),
  };
}
