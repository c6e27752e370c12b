import type { Clip, MediaItem, ProjectData } from "./types";
import { clipProperties } from "./propertyMap";
import { clampSpeed, MIN_CLIP_US } from "./clipProperties";
import { findClip, findTrack, placeClip, trackAcceptsClip, type EditContext } from "./tracks";
import { snapThresholdUs, snapTime } from "./snapping";
import { roundTime } from "../util/time";

/**
 * Clips that move with this one: the clip it links to, clips linking to it, and the other members
 * of its group. Only direct links count.
 */
export function followerClipIds(project: ProjectData, clip: Clip): string[] {
  const groupId = clipProperties(clip).groupId;
  const hasGroup = groupId !== undefined && groupId !== null;
  const ids = new Set<string>();
  if (clip.linkedClipId) ids.add(clip.linkedClipId);
  for (const other of project.clips) {
    if (other.id === clip.id) continue;
    if (other.linkedClipId === clip.id) ids.add(other.id);
    else if (hasGroup && clipProperties(other).groupId === groupId) ids.add(other.id);
  }
  ids.delete(clip.id);
  return [...ids];
}

/**
 * One step of a clip drag: the clip goes to the track and start (snapped when asked), and its
 * followers shift by the same amount on their own tracks without snapping or overlap tests.
 */
export function moveClipInProject(
  ctx: EditContext,
  project: ProjectData,
  clipId: string,
  trackId: string,
  startUs: number,
  snapping: boolean,
): ProjectData {
  const target = findTrack(project, trackId);
  const clip = findClip(project, clipId);
  if (!target || !clip || target.locked || !trackAcceptsClip(target, clip)) return project;
  let start = roundTime(startUs);
  if (snapping) {
    const others = project.clips.filter((c) => c.id !== clip.id);
    start = roundTime(snapTime(start, others, project.markers, snapThresholdUs).timeUs);
  }
  const shift = start - clip.startUs;
  let next = placeClip(ctx, project, { ...clip, trackId: target.id, startUs: start }, target.id);
  if (shift !== 0) {
    const followers = new Set(followerClipIds(project, clip));
    if (followers.size > 0) {
      next = {
        ...next,
        clips: next.clips.map((c) => (followers.has(c.id) ? { ...c, startUs: roundTime(c.startUs + shift) } : c)),
      };
    }
  }
  return next;
}

function mediaOf(project: ProjectData, clip: Clip): MediaItem | undefined {
  return clip.mediaId ? project.media.find((m) => m.id === clip.mediaId) : undefined;
}

/** Clips whose length is bound by a video or audio source (and re-timed by their speed). */
export function mediaBoundMedia(project: ProjectData, clip: Clip): MediaItem | undefined {
  const media = mediaOf(project, clip);
  return media && (media.kind === "video" || media.kind === "audio") ? media : undefined;
}

/** Source microseconds per timeline microsecond: the clamped speed for media-bound clips, else 1. */
export function sourceRate(project: ProjectData, clip: Clip): number {
  return mediaBoundMedia(project, clip) ? clampSpeed(clipProperties(clip).speed) : 1;
}

/**
 * One step of an edge drag. The other edge stays put; the clip never gets shorter than 100 ms nor,
 * for media-bound clips, reaches outside its source. Linked clips follow the trim.
 */
export function trimClipInProject(project: ProjectData, clipId: string, edge: string, timeUs: number): ProjectData {
  const clip = findClip(project, clipId);
  if (!clip) return project;
  const media = mediaBoundMedia(project, clip);
  const c = media ? clampSpeed(clipProperties(clip).speed) : 1;
  const end = clip.startUs + clip.durationUs;
  const t = roundTime(timeUs);
  let trimmed: Clip;
  let shift = 0;

  if (edge === "start") {
    const earliest = media ? clip.startUs - clip.sourceInUs / c : 0;
    const newStart = roundTime(Math.min(end - MIN_CLIP_US, Math.max(earliest, t)));
    const newDuration = roundTime(end - newStart);
    shift = newStart - clip.startUs;
    trimmed = media
      ? {
          ...clip,
          startUs: newStart,
          durationUs: newDuration,
          sourceInUs: roundTime(Math.max(0, clip.sourceInUs + shift * c)),
          sourceDurationUs: roundTime(newDuration * c),
        }
      : { ...clip, startUs: newStart, durationUs: newDuration, sourceDurationUs: newDuration };
  } else {
    const latestEnd =
      media && media.durationUs > 0
        ? clip.startUs + Math.max(MIN_CLIP_US, (media.durationUs - clip.sourceInUs) / c)
        : Number.POSITIVE_INFINITY;
    const newDuration = roundTime(roundTime(Math.min(latestEnd, Math.max(clip.startUs + MIN_CLIP_US, t))) - clip.startUs);
    trimmed = {
      ...clip,
      durationUs: newDuration,
      sourceDurationUs: media ? roundTime(newDuration * c) : newDuration,
    };
  }

  const linked = new Set<string>();
  if (clip.linkedClipId) linked.add(clip.linkedClipId);
  for (const other of project.clips) if (other.linkedClipId === clip.id) linked.add(other.id);
  linked.delete(clip.id);

  return {
    ...project,
    clips: project.clips.map((other) => {
      if (other.id === clip.id) return trimmed;
      if (!linked.has(other.id)) return other;
      const followed = { ...other, durationUs: trimmed.durationUs, sourceDurationUs: trimmed.sourceDurationUs };
      if (edge === "start") {
        followed.startUs = roundTime(other.startUs + shift);
        followed.sourceInUs = roundTime(other.sourceInUs + shift);
      }
      return followed;
    }),
  };
}
