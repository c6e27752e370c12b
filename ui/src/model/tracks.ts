import type { Clip, MediaItem, ProjectData, Track, TrackKind } from "./types";
import { randomId } from "../util/randomId";

/** State the placement operations share with the store: tracks made only to hold a clip. */
export interface EditContext {
  autoTrackIds: Set<string>;
}

const ACCEPTS: Record<TrackKind, readonly string[]> = {
  video: ["video", "image"],
  audio: ["audio"],
  caption: ["text", "caption"],
  adjustment: ["adjustment"],
};

export function trackAcceptsClip(track: Pick<Track, "kind">, clip: Pick<Clip, "kind">): boolean {
  return (ACCEPTS[track.kind] ?? []).includes(clip.kind);
}

export function trackAcceptsMedia(track: Pick<Track, "kind">, media: Pick<MediaItem, "kind">): boolean {
  return media.kind === "audio" ? track.kind === "audio" : track.kind === "video";
}

export function clipKindForMedia(media: Pick<MediaItem, "kind">): "audio" | "image" | "video" {
  if (media.kind === "audio") return "audio";
  if (media.kind === "image") return "image";
  return "video";
}

/** The first unlocked track, in list order, that takes the media. */
export function defaultTrackForMedia(tracks: readonly Track[], media: Pick<MediaItem, "kind">): Track | undefined {
  const kind: TrackKind = media.kind === "audio" ? "audio" : "video";
  return tracks.find((t) => t.kind === kind && !t.locked);
}

export function trackDisplayName(kind: TrackKind, n: number): string {
  const word = { video: "Video", audio: "Audio", caption: "Text", adjustment: "Adjustment" }[kind] ?? "Track";
  return `${word} ${n}`;
}

export function trackDefaultHeight(kind: TrackKind): number {
  return { video: 72, audio: 58, caption: 54, adjustment: 72 }[kind] ?? 72;
}

function byIndex(tracks: readonly Track[]): Track[] {
  return [...tracks].sort((a, b) => a.index - b.index);
}

/** The first unlocked track of a kind by index. */
export function firstUnlockedTrack(tracks: readonly Track[], kind: TrackKind): Track | undefined {
  return byIndex(tracks).find((t) => t.kind === kind && !t.locked);
}

export function firstAdjustmentTrack(tracks: readonly Track[]): Track | undefined {
  return firstUnlockedTrack(tracks, "adjustment");
}

/** Where a new track of a kind goes: above its kind, else captions on top, video above audio. */
export function trackInsertIndex(tracks: readonly Track[], kind: TrackKind): number {
  const same = tracks.filter((t) => t.kind === kind);
  if (same.length > 0) return Math.min(...same.map((t) => t.index));
  if (kind === "caption") return 0;
  if (kind === "video") {
    const audio = tracks.filter((t) => t.kind === "audio");
    return audio.length > 0 ? Math.min(...audio.map((t) => t.index)) : tracks.length;
  }
  return tracks.length;
}

/** Inserts a new track at the index, pushing that index and every one below it down by one. */
export function insertTrack(
  project: ProjectData,
  kind: TrackKind,
  index: number,
): { track: Track; project: ProjectData } {
  const n = project.tracks.filter((t) => t.kind === kind).length + 1;
  const track: Track = {
    id: randomId("track"),
    sequenceId: project.activeSequenceId,
    name: trackDisplayName(kind, n),
    kind,
    index,
    locked: false,
    muted: false,
    visible: true,
    height: trackDefaultHeight(kind),
  };
  const tracks = project.tracks.map((t) => (t.index >= index ? { ...t, index: t.index + 1 } : t));
  tracks.push(track);
  return { track, project: { ...project, tracks } };
}

/** Takes the track out of the order and puts it back at the (clamped) index; renumbers all. */
export function moveTrackToIndex(project: ProjectData, trackId: string, index: number): ProjectData {
  const ordered = byIndex(project.tracks);
  const from = ordered.findIndex((t) => t.id === trackId);
  if (from < 0) return project;
  const [track] = ordered.splice(from, 1);
  const target = Math.min(ordered.length, Math.max(0, Math.trunc(Number.isFinite(index) ? index : 0)));
  ordered.splice(target, 0, track as Track);
  return { ...project, tracks: ordered.map((t, i) => (t.index === i ? t : { ...t, index: i })) };
}

export function findTrack(project: ProjectData, trackId: string | null | undefined): Track | undefined {
  return trackId ? project.tracks.find((t) => t.id === trackId) : undefined;
}

export function findClip(project: ProjectData, clipId: string | null | undefined): Clip | undefined {
  return clipId ? project.clips.find((c) => c.id === clipId) : undefined;
}

/** True when some other clip on the track overlaps the span; touching clips do not overlap. */
export function overlapsOnTrack(clips: readonly Clip[], clip: Clip, trackId: string, startUs: number): boolean {
  const end = startUs + clip.durationUs;
  for (const other of clips) {
    if (other.id === clip.id || other.trackId !== trackId) continue;
    if (end > other.startUs && startUs < other.startUs + other.durationUs) return true;
  }
  return false;
}

/** Replaces the clip with the same id where it stands, or appends it. */
export function upsertClip(project: ProjectData, clip: Clip): ProjectData {
  const i = project.clips.findIndex((c) => c.id === clip.id);
  const clips = [...project.clips];
  if (i >= 0) clips[i] = clip;
  else clips.push(clip);
  return { ...project, clips };
}

/**
 * Puts a clip on a track. An occupied track gets a new automatic track of its kind inserted at
 * its index, which takes the clip. A missing, locked or unsuitable track leaves the project as is.
 */
export function placeClip(ctx: EditContext, project: ProjectData, clip: Clip, trackId: string): ProjectData {
  const track = findTrack(project, trackId);
  if (!track || track.locked || !trackAcceptsClip(track, clip)) return project;
  if (!overlapsOnTrack(project.clips, clip, track.id, clip.startUs)) {
    return upsertClip(project, { ...clip, trackId: track.id });
  }
  const inserted = insertTrack(project, track.kind, track.index);
  ctx.autoTrackIds.add(inserted.track.id);
  return upsertClip(inserted.project, { ...clip, trackId: inserted.track.id });
}
