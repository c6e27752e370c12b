import type { Clip, Marker, ProjectData, Track } from "./types";
import type { EditContext } from "./tracks";
import { roundTime } from "../util/time";

/** Drops automatic tracks that no clip uses any more (and forgets their ids). */
export function removeEmptyAutoTracks(ctx: EditContext, project: ProjectData): ProjectData {
  if (ctx.autoTrackIds.size === 0) return project;
  const used = new Set<string>();
  for (const clip of project.clips) used.add(clip.trackId);
  const emptied = new Set<string>();
  for (const id of ctx.autoTrackIds) {
    if (!used.has(id)) emptied.add(id);
  }
  if (emptied.size === 0) return project;
  for (const id of emptied) ctx.autoTrackIds.delete(id);
  return { ...project, tracks: project.tracks.filter((t) => !emptied.has(t.id)) };
}

function roundClip(clip: Clip): Clip {
  const startUs = roundTime(clip.startUs);
  const durationUs = roundTime(clip.durationUs);
  const sourceInUs = roundTime(clip.sourceInUs);
  const sourceDurationUs = roundTime(clip.sourceDurationUs);
  if (
    startUs === clip.startUs &&
    durationUs === clip.durationUs &&
    sourceInUs === clip.sourceInUs &&
    sourceDurationUs === clip.sourceDurationUs
  ) {
    return clip;
  }
  return { ...clip, startUs, durationUs, sourceInUs, sourceDurationUs };
}

/** A stable sort that skips the work (and the new array) when the list is already in order. */
function sortedBy<T>(list: T[], key: (item: T) => number): T[] {
  for (let i = 1; i < list.length; i++) {
    if (key(list[i - 1] as T) > key(list[i] as T)) {
      return [...list].sort((a, b) => key(a) - key(b));
    }
  }
  return list;
}

/**
 * The project's standing rules: whole non-negative clip times, clips in start order, project and
 * active sequence length = latest clip end, tracks numbered 0..n-1 in index order, whole marker times.
 * Unchanged parts are shared with the input, so this stays cheap at pointer-move rate.
 */
export function applyProjectInvariants(project: ProjectData): ProjectData {
  // Live changes run this on every pointer move: allocate a new clip list only when needed.
  const needsRounding = project.clips.some((c) => roundClip(c) !== c);
  const clips = sortedBy(needsRounding ? project.clips.map(roundClip) : project.clips, (c) => c.startUs);

  let length = 0;
  for (const c of clips) length = Math.max(length, c.startUs + c.durationUs);

  const metadata =
    project.metadata.durationUs === length ? project.metadata : { ...project.metadata, durationUs: length };

  let sequencesChanged = false;
  const sequences = project.sequences.map((s) => {
    const durationUs = s.id === project.activeSequenceId ? length : roundTime(s.durationUs);
    if (durationUs === s.durationUs) return s;
    sequencesChanged = true;
    return { ...s, durationUs };
  });

  // A stored index that is no number sorts last rather than scrambling the order.
  const orderedTracks = sortedBy(project.tracks, (t) => (Number.isFinite(t.index) ? t.index : Number.MAX_VALUE));
  let tracksChanged = orderedTracks !== project.tracks;
  const tracks = orderedTracks.map((t: Track, i: number) => {
    if (t.index === i) return t;
    tracksChanged = true;
    return { ...t, index: i };
  });

  let markersChanged = false;
  const markers = project.markers.map((m: Marker) => {
    const timeUs = roundTime(m.timeUs);
    if (timeUs === m.timeUs) return m;
    markersChanged = true;
    return { ...m, timeUs };
  });

  return {
    ...project,
    metadata,
    sequences: sequencesChanged ? sequences : project.sequences,
    tracks: tracksChanged ? tracks : project.tracks,
    clips,
    markers: markersChanged ? markers : project.markers,
  };
}
