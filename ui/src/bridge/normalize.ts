// Every integer the page sends is a whole number: the host refuses fractions.
import type {
  CaptionGenerateRequest,
  Clip,
  ExportRequest,
  JsonValue,
  MediaItem,
  NewProjectRequest,
  ProjectData,
} from "../model/types";

/**
 * Nearest integer, halves towards +infinity; anything but a finite number gives 0. Beyond 2^53 a
 * JavaScript number holds no exact integer (and 2^63 written back is past the host's 64-bit range),
 * so results are held within the safe integer range.
 */
export function roundInt(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  const rounded = Math.min(Number.MAX_SAFE_INTEGER, Math.max(Number.MIN_SAFE_INTEGER, Math.round(value)));
  return rounded === 0 ? 0 : rounded; // no -0 on the wire
}

/** null stays null; everything else (absent included) goes through `roundInt`. */
export function roundNullableInt(value: unknown): number | null {
  return value === null ? null : roundInt(value);
}

type Row = Record<string, unknown>;

function rounded<T>(record: T, intKeys: readonly string[], nullableKeys: readonly string[] = []): T {
  const copy: Row = { ...(record as Row) };
  for (const key of intKeys) copy[key] = roundInt(copy[key]);
  for (const key of nullableKeys) copy[key] = roundNullableInt(copy[key]);
  return copy as T;
}

const SIZE_AND_RATE = ["width", "height", "frameRateNum", "frameRateDen"] as const;

export function normalizeNewProjectRequest(request: NewProjectRequest): NewProjectRequest {
  return rounded(request, SIZE_AND_RATE);
}

export function normalizeExportRequest(request: ExportRequest): ExportRequest {
  return rounded(request, SIZE_AND_RATE, ["rangeStartUs", "rangeDurationUs"]);
}

function isPlainObject(value: unknown): value is Record<string, JsonValue> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A copy of a clip's properties with every keyframe's `timeUs` a whole number. */
export function normalizeClipProperties(properties: JsonValue): JsonValue {
  if (!isPlainObject(properties)) return properties;
  const keyframes = properties.keyframes;
  if (!isPlainObject(keyframes)) return { ...properties };
  const lanes: Record<string, JsonValue> = {};
  for (const [name, lane] of Object.entries(keyframes)) {
    lanes[name] = Array.isArray(lane)
      ? lane.map((frame) =>
          isPlainObject(frame) ? { ...frame, timeUs: roundInt(Number(frame.timeUs ?? 0)) } : frame,
        )
      : lane;
  }
  return { ...properties, keyframes: lanes };
}

function normalizeClip(clip: Clip): Clip {
  const copy = rounded(clip, ["startUs", "durationUs", "sourceInUs", "sourceDurationUs"]);
  return { ...copy, properties: normalizeClipProperties(clip.properties) };
}

function normalizeMediaItem(item: MediaItem): MediaItem {
  return rounded(item, ["durationUs"], ["width", "height", "audioChannels"]);
}

/** A copy of the project with every integer field of every record rounded. */
/**
 * A project as it comes from the host, with every integer field held within the safe integer
 * range: a time stored at the 64-bit limit reads as 2^53 - 1, so the next save sends a value the
 * host accepts instead of failing every autosave.
 */
export function projectFromHost(project: ProjectData): ProjectData {
  return normalizeProject(project);
}

export function normalizeProject(project: ProjectData): ProjectData {
  return {
    ...project,
    metadata: rounded(project.metadata, [...SIZE_AND_RATE, "durationUs", "schemaVersion"]),
    sequences: project.sequences.map((s) => rounded(s, [...SIZE_AND_RATE, "durationUs"])),
    tracks: project.tracks.map((t) => rounded(t, ["index", "height"])),
    media: project.media.map(normalizeMediaItem),
    clips: project.clips.map(normalizeClip),
    markers: project.markers.map((m) => rounded(m, ["timeUs"])),
  };
}

export function normalizeCaptionRequest(request: CaptionGenerateRequest): CaptionGenerateRequest {
  const copy = rounded(request, [], ["rangeStartUs", "rangeDurationUs"]);
  return { ...copy, project: normalizeProject(request.project) };
}
