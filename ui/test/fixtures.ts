import type { Clip, Marker, MediaItem, ProjectData, Track } from "../src/model/types";
import { applyProjectInvariants } from "../src/model/normalize";

export const SEC = 1000000;

export function track(id: string, kind: Track["kind"], index: number, extra: Partial<Track> = {}): Track {
  return {
    id,
    sequenceId: "seq",
    name: id,
    kind,
    index,
    locked: false,
    muted: false,
    visible: true,
    height: 72,
    ...extra,
  };
}

export function media(id: string, extra: Partial<MediaItem> = {}): MediaItem {
  return {
    id,
    name: id,
    sourcePath: `/media/${id}.mp4`,
    kind: "video",
    durationUs: 10 * SEC,
    width: 1920,
    height: 1080,
    frameRate: "30/1",
    codec: "h264",
    audioChannels: 2,
    thumbnailPath: null,
    waveformPath: null,
    missing: false,
    createdAt: "2026-01-01T00:00:00Z",
    ...extra,
  };
}

export function clip(id: string, trackId: string, startUs: number, durationUs: number, extra: Partial<Clip> = {}): Clip {
  return {
    id,
    sequenceId: "seq",
    trackId,
    mediaId: null,
    name: id,
    kind: "video",
    startUs,
    durationUs,
    sourceInUs: 0,
    sourceDurationUs: durationUs,
    enabled: true,
    linkedClipId: null,
    properties: {},
    ...extra,
  };
}

export function marker(id: string, timeUs: number): Marker {
  return { id, sequenceId: "seq", timeUs, name: id, color: "#b7f34a" };
}

/** A project like a new one: "Text" (caption, 0), "Video 1" (video, 1), "Audio 1" (audio, 2). */
export function project(parts: Partial<ProjectData> = {}): ProjectData {
  return {
    path: "/projects/test.korvane",
    metadata: {
      id: "project-1",
      name: "Test",
      createdAt: "2026-01-01T00:00:00Z",
      modifiedAt: "2026-01-01T00:00:00Z",
      width: 1920,
      height: 1080,
      frameRateNum: 30,
      frameRateDen: 1,
      aspectRatio: "16:9",
      backgroundColor: "#000000",
      durationUs: 0,
      thumbnailPath: null,
      schemaVersion: 1,
    },
    activeSequenceId: "seq",
    sequences: [
      { id: "seq", name: "Main", width: 1920, height: 1080, frameRateNum: 30, frameRateDen: 1, durationUs: 0, backgroundColor: "#000000" },
    ],
    tracks: [
      track("text", "caption", 0, { name: "Text", height: 54 }),
      track("v1", "video", 1, { name: "Video 1" }),
      track("a1", "audio", 2, { name: "Audio 1", height: 58 }),
    ],
    media: [],
    clips: [],
    markers: [],
    settings: { startingPreset: "blank", proxyMode: "automatic", timelineZoom: 0.00008 },
    ...parts,
  };
}

export function clipById(p: ProjectData, id: string): Clip {
  const found = p.clips.find((c) => c.id === id);
  if (!found) throw new Error(`no clip ${id}`);
  return found;
}

export function trackById(p: ProjectData, id: string): Track {
  const found = p.tracks.find((t) => t.id === id);
  if (!found) throw new Error(`no track ${id}`);
  return found;
}

/** Tracks in row order as "name:kind". */
export function trackOrder(p: ProjectData): string[] {
  return [...p.tracks].sort((a, b) => a.index - b.index).map((t) => `${t.name}:${t.kind}`);
}

/** The project as the store keeps it after its first change. */
export function normalized(p: ProjectData): ProjectData {
  return applyProjectInvariants(p);
}
