// Wire records exchanged with the host, in the member order the host writes them.
// Integer members are whole numbers on the wire; members ending in `Us` are microseconds.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

export const CLIP_KINDS = ["video", "audio", "image", "text", "caption", "adjustment"] as const;
export type ClipKind = (typeof CLIP_KINDS)[number];

export const TRACK_KINDS = ["video", "audio", "caption", "adjustment"] as const;
export type TrackKind = (typeof TRACK_KINDS)[number];

export const MEDIA_KINDS = ["video", "audio", "image", "subtitle", "lut", "assetPack", "unknown"] as const;
export type MediaKind = (typeof MEDIA_KINDS)[number];

export interface ProjectMetadata {
  id: string;
  name: string;
  createdAt: string;
  modifiedAt: string;
  width: number;
  height: number;
  frameRateNum: number;
  frameRateDen: number;
  aspectRatio: string;
  backgroundColor: string;
  durationUs: number;
  thumbnailPath: string | null;
  schemaVersion: number;
}

export interface Sequence {
  id: string;
  name: string;
  width: number;
  height: number;
  frameRateNum: number;
  frameRateDen: number;
  durationUs: number;
  backgroundColor: string;
}

export interface Track {
  id: string;
  sequenceId: string;
  name: string;
  kind: TrackKind;
  index: number;
  locked: boolean;
  muted: boolean;
  visible: boolean;
  height: number;
}

export interface Clip {
  id: string;
  sequenceId: string;
  trackId: string;
  mediaId: string | null;
  name: string;
  kind: ClipKind;
  startUs: number;
  durationUs: number;
  sourceInUs: number;
  sourceDurationUs: number;
  enabled: boolean;
  linkedClipId: string | null;
  /**
   * Free JSON, an object in practice. A stored file may hold anything here, so read it only
   * through `clipProperties` (model/clipProperties.ts), which treats a non-object as empty.
   */
  properties: JsonValue;
}

export interface Marker {
  id: string;
  sequenceId: string;
  timeUs: number;
  name: string;
  color: string;
}

export interface MediaItem {
  id: string;
  name: string;
  sourcePath: string;
  kind: MediaKind;
  durationUs: number;
  width: number | null;
  height: number | null;
  frameRate: string | null;
  codec: string | null;
  audioChannels: number | null;
  thumbnailPath: string | null;
  waveformPath: string | null;
  missing: boolean;
  createdAt: string;
}

export interface ProjectData {
  path: string;
  metadata: ProjectMetadata;
  activeSequenceId: string;
  sequences: Sequence[];
  tracks: Track[];
  media: MediaItem[];
  clips: Clip[];
  markers: Marker[];
  /** Free JSON owned by the page; a new project holds `startingPreset`, `proxyMode`, `timelineZoom`. */
  settings: JsonValue;
}

export interface AppSettings {
  recentProjectPaths: string[];
  defaultProjectLocation: string;
  defaultExportLocation: string;
  autosaveIntervalSeconds: number;
  backupCount: number;
  reopenLastProject: boolean;
  previewQuality: string;
  proxyMode: string;
}

export interface RecentProjectSummary {
  id: string;
  name: string;
  path: string;
  modifiedAt: string;
  durationUs: number;
  width: number;
  height: number;
  frameRateNum: number;
  frameRateDen: number;
  thumbnailPath: string | null;
  missingMediaCount: number;
}

export interface NewProjectRequest {
  name: string;
  saveLocation: string;
  aspectRatio: string;
  width: number;
  height: number;
  frameRateNum: number;
  frameRateDen: number;
  backgroundColor: string;
  startingPreset: string;
}

export interface ExportRequest {
  outputPath: string;
  includeAudio: boolean;
  rangeStartUs: number | null;
  rangeDurationUs: number | null;
  width: number;
  height: number;
  frameRateNum: number;
  frameRateDen: number;
  backgroundColor: string;
}

export interface ExportResult {
  outputPath: string;
  commandPreview: string[];
  stderr: string;
}

export interface ExportCapabilities {
  ffmpegPath: string | null;
  ffprobePath: string | null;
  supportedFormats: string[];
  missingMessage: string | null;
}

export interface Diagnostics {
  version: string;
  architecture: string;
  localDataDir: string;
  cacheDir: string;
  logDir: string;
  ffmpegPath: string | null;
  ffprobePath: string | null;
}

export type CaptionAudioSource = "entireTimeline" | "selectedRange";
export type CaptionQuality = "fast" | "accurate";
export type CaptionDestination = "newTrack" | "replaceTrack";
export type CaptionTimingSource = "token" | "segment";

export interface CaptionGenerateRequest {
  jobId: string;
  project: ProjectData;
  source: CaptionAudioSource;
  rangeStartUs: number | null;
  rangeDurationUs: number | null;
  language: string;
  quality: CaptionQuality;
  vocabularyPrompt: string;
  destination: CaptionDestination;
}

export interface CaptionWord {
  text: string;
  startUs: number;
  endUs: number;
  timingSource: CaptionTimingSource | string;
}

export interface Caption {
  startUs: number;
  durationUs: number;
  text: string;
  words: CaptionWord[];
}

export interface CaptionGenerateResult {
  jobId: string;
  language: string | null;
  destination: CaptionDestination;
  captions: Caption[];
}

export interface CaptionProgress {
  jobId: string;
  phase: string;
  percentage: number;
  processedDurationUs: number;
  totalDurationUs: number;
  message: string;
}
