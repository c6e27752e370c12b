import type { Caption, CaptionDestination, Clip, ProjectData, Track } from "./types";
import { clipProperties } from "./propertyMap";
import { captionClipProperties } from "./clipProperties";
import { insertTrack, trackInsertIndex } from "./tracks";
import { roundTime } from "../util/time";

/**
 * The caption track generated captions go to. For `replaceTrack`: the first unlocked caption track
 * holding generated captions, else the first unlocked caption track; otherwise (or with none) a new one.
 */
function captionTarget(
  project: ProjectData,
  destination: CaptionDestination | string,
): { project: ProjectData; track: Track; replace: boolean } {
  const candidates = project.tracks.filter((t) => t.kind === "caption" && !t.locked).sort((a, b) => a.index - b.index);
  if (destination === "replaceTrack" && candidates.length > 0) {
    const withGenerated = new Set<string>();
    for (const c of project.clips) {
      if (c.kind === "caption" && clipProperties(c).generatedCaption) withGenerated.add(c.trackId);
    }
    const track = candidates.find((t) => withGenerated.has(t.id)) ?? (candidates[0] as Track);
    return { project, track, replace: true };
  }
  const inserted = insertTrack(project, "caption", trackInsertIndex(project.tracks, "caption"));
  return { project: inserted.project, track: inserted.track, replace: false };
}

/**
 * Adds one caption clip per caption (ids given, one per caption) on the target track. Captions
 * that overlap stay on the one track. Linear in the number of captions and clips.
 */
export function insertCaptionsInProject(
  project: ProjectData,
  captions: readonly Caption[],
  destination: CaptionDestination | string,
  language: string | null,
  ids: readonly string[],
): ProjectData {
  const target = captionTarget(project, destination);
  const kept = target.replace ? target.project.clips.filter((c) => c.trackId !== target.track.id) : [...target.project.clips];
  captions.forEach((caption, i) => {
    const length = Math.max(1, roundTime(caption.durationUs));
    const clip: Clip = {
      id: ids[i] as string,
      sequenceId: project.activeSequenceId,
      trackId: target.track.id,
      mediaId: null,
      name: `Caption ${i + 1}`,
      kind: "caption",
      startUs: roundTime(caption.startUs),
      durationUs: length,
      sourceInUs: 0,
      sourceDurationUs: length,
      enabled: true,
      linkedClipId: null,
      properties: captionClipProperties(caption, language),
    };
    kept.push(clip);
  });
  return { ...target.project, clips: kept };
}
