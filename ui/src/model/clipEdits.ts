import type { Clip, ProjectData, Track } from "./types";
import { clipProperties, mergeProperties, withProperties } from "./propertyMap";
import { MIN_CLIP_US } from "./clipProperties";
import { isTransitionClip, TRANSITION_SEARCH_US } from "./clipAdds";
import { sourceRate } from "./clipMoves";
import { deepCopy } from "../util/deepCopy";
import { randomId } from "../util/randomId";
import { roundTime } from "../util/time";

/** The clips named by the ids that exist, in project order. */
export function existingClips(project: ProjectData, ids: readonly string[]): Clip[] {
  const wanted = new Set(ids);
  return project.clips.filter((c) => wanted.has(c.id));
}

/**
 * Copies of the clips placed right after them (at least 100 ms later). Links between copied clips
 * are carried over to the copies; links to clips outside the copy are dropped. Null when none exist.
 */
export function duplicateClips(project: ProjectData, ids: readonly string[]): { project: ProjectData; copyIds: string[] } | null {
  const originals = existingClips(project, ids);
  if (originals.length === 0) return null;
  const earliest = Math.min(...originals.map((c) => c.startUs));
  const latest = Math.max(...originals.map((c) => c.startUs + c.durationUs));
  const offset = Math.max(MIN_CLIP_US, latest - earliest);
  const newIds = new Map(originals.map((c) => [c.id, randomId("clip")]));
  const copies = originals.map((c) => ({
    ...c,
    id: newIds.get(c.id) as string,
    startUs: roundTime(c.startUs + offset),
    linkedClipId: (c.linkedClipId && newIds.get(c.linkedClipId)) || null,
    properties: deepCopy(c.properties),
  }));
  return { project: { ...project, clips: [...project.clips, ...copies] }, copyIds: copies.map((c) => c.id) };
}

export function groupClips(project: ProjectData, ids: readonly string[]): ProjectData {
  const groupId = randomId("group");
  const wanted = new Set(ids);
  return {
    ...project,
    clips: project.clips.map((c) =>
      wanted.has(c.id) ? withProperties(c, mergeProperties(clipProperties(c), { groupId })) : c,
    ),
  };
}

export function ungroupClips(project: ProjectData, ids: readonly string[]): ProjectData {
  const wanted = new Set(ids);
  return {
    ...project,
    clips: project.clips.map((c) =>
      wanted.has(c.id) && "groupId" in clipProperties(c)
        ? withProperties(c, mergeProperties(clipProperties(c), { groupId: undefined }))
        : c,
    ),
  };
}

export type TrackFlag = "muted" | "visible" | "locked";

export function toggleTrackFlag(project: ProjectData, trackId: string, flag: TrackFlag): ProjectData {
  return {
    ...project,
    tracks: project.tracks.map((t: Track) => (t.id === trackId ? { ...t, [flag]: !t[flag] } : t)),
  };
}

/** Shifts a video or audio clip's source window, keeping it inside the media. */
export function slipClipInProject(project: ProjectData, clipId: string, deltaUs: number): ProjectData {
  return {
    ...project,
    clips: project.clips.map((c) => {
      if (c.id !== clipId || (c.kind !== "video" && c.kind !== "audio")) return c;
      const media = c.mediaId ? project.media.find((m) => m.id === c.mediaId) : undefined;
      const mediaLength = media ? media.durationUs : c.sourceInUs + c.sourceDurationUs;
      const limit = Math.max(0, mediaLength - c.sourceDurationUs);
      return { ...c, sourceInUs: roundTime(Math.min(limit, Math.max(0, c.sourceInUs + deltaUs))) };
    }),
  };
}

/** The clips among the ids that the time falls strictly inside. */
export function clipsToSplit(project: ProjectData, ids: readonly string[], timeUs: number): Clip[] {
  const t = roundTime(timeUs);
  return existingClips(project, ids).filter((c) => c.startUs < t && t < c.startUs + c.durationUs);
}

/** Cuts each clip in two at the time; the left part keeps the id, the right part gets a new one. */
export function splitClipsAt(project: ProjectData, ids: readonly string[], timeUs: number): ProjectData {
  const t = roundTime(timeUs);
  const toSplit = new Set(clipsToSplit(project, ids, t).map((c) => c.id));
  const clips: Clip[] = [];
  for (const c of project.clips) {
    if (!toSplit.has(c.id)) {
      clips.push(c);
      continue;
    }
    const rate = sourceRate(project, c);
    const leftLength = roundTime(t - c.startUs);
    const rightLength = roundTime(c.durationUs - leftLength);
    const leftSource = roundTime(leftLength * rate);
    clips.push({ ...c, durationUs: leftLength, sourceDurationUs: leftSource });
    clips.push({
      ...c,
      id: randomId("clip"),
      startUs: t,
      durationUs: rightLength,
      sourceInUs: c.sourceInUs + leftSource,
      sourceDurationUs: roundTime(rightLength * rate),
      properties: deepCopy(c.properties),
    });
  }
  return { ...project, clips };
}

/**
 * Transitions that belong to the given video and image clips: on the same track and centred within
 * their half length plus 100 ms of a clip edge, or overlapping the clip.
 */
export function attachedTransitionIds(project: ProjectData, clipIds: readonly string[]): string[] {
  const byTrack = new Map<string, Clip[]>();
  for (const c of existingClips(project, clipIds)) {
    if (c.kind !== "video" && c.kind !== "image") continue;
    const list = byTrack.get(c.trackId) ?? [];
    list.push(c);
    byTrack.set(c.trackId, list);
  }
  if (byTrack.size === 0) return [];
  const attached: string[] = [];
  for (const tr of project.clips) {
    const owners = byTrack.get(tr.trackId);
    if (!owners || !isTransitionClip(tr)) continue;
    const h = tr.durationUs / 2;
    const m = tr.startUs + h;
    const trEnd = tr.startUs + tr.durationUs;
    const hit = owners.some((c) => {
      const cEnd = c.startUs + c.durationUs;
      return (
        Math.abs(m - c.startUs) <= h + TRANSITION_SEARCH_US ||
        Math.abs(m - cEnd) <= h + TRANSITION_SEARCH_US ||
        (tr.startUs < cEnd && trEnd > c.startUs)
      );
    });
    if (hit) attached.push(tr.id);
  }
  return attached;
}

/**
 * Removes the clips and their attached transitions. With ripple, later clips on each affected
 * track close the gap: those starting after the playhead move left by the removed clips' length.
 */
export function deleteClips(project: ProjectData, ids: readonly string[], ripple: boolean, playheadUs: number): ProjectData {
  const selected = existingClips(project, ids);
  const removed = new Set([...selected.map((c) => c.id), ...attachedTransitionIds(project, ids)]);
  const gapByTrack = new Map<string, number>();
  if (ripple) {
    for (const c of selected) gapByTrack.set(c.trackId, (gapByTrack.get(c.trackId) ?? 0) + c.durationUs);
  }
  const clips: Clip[] = [];
  for (const c of project.clips) {
    if (removed.has(c.id)) continue;
    const gap = gapByTrack.get(c.trackId);
    clips.push(gap !== undefined && c.startUs > playheadUs ? { ...c, startUs: Math.max(0, c.startUs - gap) } : c);
  }
  return { ...project, clips };
}
