import type { Caption, CaptionDestination, JsonObject, JsonValue, MediaItem, ProjectData, TrackKind } from "../model/types";
import { TRACK_KINDS } from "../model/types";
import type { EditContext } from "../model/tracks";
import { findClip } from "../model/tracks";
import { applyProjectInvariants, removeEmptyAutoTracks } from "../model/normalize";
import {
  addEffectClip,
  addMarkerInProject,
  addMediaClip,
  addTextClipInProject,
  addTrackInProject,
  addTransitionClip,
  DEFAULT_TRANSITION_US,
  mediaTargetTrack,
  setAspectRatioInProject,
  textTargetTrack,
  transitionTargetTrack,
} from "../model/clipAdds";
import {
  clipsToSplit,
  deleteClips,
  duplicateClips,
  existingClips,
  groupClips,
  slipClipInProject,
  splitClipsAt,
  toggleTrackFlag,
  ungroupClips,
  type TrackFlag,
} from "../model/clipEdits";
import { moveClipInProject, trimClipInProject } from "../model/clipMoves";
import { moveTrackToIndex } from "../model/tracks";
import { applyPropertyPatch, copyableClipProperties } from "../model/clipProperties";
import type { PropertyPatch } from "../model/propertyMap";
import {
  addKeyframeInProject,
  applyKeyframePresetInProject,
  copyKeyframeAt,
  deleteKeyframesInProject,
  moveKeyframeInProject,
  pasteKeyframesInProject,
  setKeyframeEasingInProject,
  type CopiedKeyframe,
  type SelectedKeyframe,
} from "../model/keyframes";
import {
  addFreezeFrameInProject,
  deleteMediaInProject,
  detachLinkedAudioInProject,
  extractAudioInProject,
  mediaPathKey,
  mergeMediaLists,
  patchMediaItem,
  replaceClipMediaInProject,
} from "../model/mediaChanges";
import { insertCaptionsInProject } from "../model/captions";
import { History, type HistoryEntry } from "./history";
import { ObservableValue, type Equality, type Listener, type ReadonlyObservable } from "./observable";
import { deepCopy } from "../util/deepCopy";
import { threeWayMerge } from "./threeWayMerge";
import { isJsonObject } from "../util/json";
import { toggleListItem } from "../util/lists";
import { randomId } from "../util/randomId";
import { roundTime } from "../util/time";

export const DEFAULT_TIMELINE_ZOOM = 0.00008;
export const MIN_TIMELINE_ZOOM = 0.000015;
export const MAX_TIMELINE_ZOOM = 0.001;

export interface EditorState {
  project: ProjectData;
  /** The first is the primary selection (inspector, preview, keyframe paste). May name clips that are gone. */
  selectedClipIds: string[];
  selectedMediaId: string | null;
  selectedKeyframe: SelectedKeyframe | null;
  expandedKeyframeClipIds: string[];
  playheadUs: number;
  snapping: boolean;
  /** Pixels per microsecond. */
  timelineZoom: number;
  dirty: boolean;
}

/**
 * Timeline scale kept within its range. Unchecked input (a stored project setting, a wheel delta
 * gone wrong) that is not a finite number falls back to the default rather than the range's edge.
 */
export function clampTimelineZoom(zoom: unknown): number {
  if (typeof zoom !== "number" || !Number.isFinite(zoom)) return DEFAULT_TIMELINE_ZOOM;
  return Math.min(MAX_TIMELINE_ZOOM, Math.max(MIN_TIMELINE_ZOOM, zoom));
}

/** The zoom a project opens with; a stored value that is not a positive number gives the default. */
export function initialTimelineZoom(settings: JsonValue): number {
  const stored = isJsonObject(settings) ? settings.timelineZoom : undefined;
  if (typeof stored !== "number" || !Number.isFinite(stored) || stored <= 0) return DEFAULT_TIMELINE_ZOOM;
  return clampTimelineZoom(stored);
}

/**
 * Owns the project document while it is open in the editor, plus the editor's view state. Every
 * edit goes through a method here: a committed step (undoable, with whole-project copies), a live
 * change during a gesture (recorded once at its end by `commitLive`), or a direct media change.
 */
export class EditorStore {
  private readonly cell: ObservableValue<Readonly<EditorState>>;
  /** Read side of the editor state; every write goes through the methods below. */
  readonly state: ReadonlyObservable<Readonly<EditorState>>;
  private readonly history = new History();
  private readonly ctx: EditContext = { autoTrackIds: new Set<string>() };
  private clipPropertiesClipboard: JsonObject | null = null;
  private keyframeClipboard: CopiedKeyframe[] = [];
  /** The document the project file is known to hold: the one opened, then each one a save wrote. */
  private stored: ProjectData;
  /**
   * While a gesture shows changes live (a drag, typing), the project as last committed, with
   * any step that landed since; null while the editor shows a committed state.
   */
  private liveBase: ProjectData | null = null;

  constructor(project: ProjectData) {
    this.stored = project;
    this.cell = new ObservableValue<Readonly<EditorState>>({
      project,
      selectedClipIds: [],
      selectedMediaId: project.media[0]?.id ?? null,
      selectedKeyframe: null,
      expandedKeyframeClipIds: [],
      playheadUs: 0,
      snapping: true,
      timelineZoom: initialTimelineZoom(project.settings),
      dirty: false,
    });
    this.state = this.cell;
  }

  // ---- reading and notification ------------------------------------------------------------

  getState(): Readonly<EditorState> {
    return this.cell.get();
  }

  /** Whole-state listener, called with (next, prev); runs at once. */
  subscribe(listener: Listener<Readonly<EditorState>>): () => void {
    return this.cell.subscribe(listener);
  }

  /** Slice listener: runs at once, then only when the slice changed by `equals` (default `Object.is`). */
  select<S>(selector: (state: Readonly<EditorState>) => S, listener: Listener<S>, equals?: Equality<S>): () => void {
    return this.cell.select(selector, listener, equals);
  }

  /** Several changes (a scrub step, a multi-step gesture) notify listeners once. */
  batch<R>(fn: () => R): R {
    return this.cell.batch(fn);
  }

  /** Releases listeners and history when the editor is left. */
  dispose(): void {
    this.cell.clear();
    this.liveBase = null;
    this.history.clear();
    this.clipPropertiesClipboard = null;
    this.keyframeClipboard = [];
  }

  // ---- history machinery -------------------------------------------------------------------

  get undoStack(): readonly HistoryEntry[] {
    return this.history.undoStack;
  }

  get redoStack(): readonly HistoryEntry[] {
    return this.history.redoStack;
  }

  /** Properties kept for pasting, or null; menus read it to offer "Paste". */
  get copiedClipProperties(): Readonly<JsonObject> | null {
    return this.clipPropertiesClipboard;
  }

  get copiedKeyframes(): readonly CopiedKeyframe[] {
    return this.keyframeClipboard;
  }

  /** Ids of tracks the store made only to hold a clip; removed again once empty. */
  get autoTrackIds(): ReadonlySet<string> {
    return this.ctx.autoTrackIds;
  }

  private setState(patch: Partial<EditorState>): void {
    this.cell.set({ ...this.cell.get(), ...patch });
  }

  private get project(): ProjectData {
    return this.state.get().project;
  }

  normalize(project: ProjectData): ProjectData {
    return applyProjectInvariants(removeEmptyAutoTracks(this.ctx, project));
  }

  /**
   * One undoable step. The operation gets a copy of its own; a step is recorded even when nothing changed.
   * A step that lands during a gesture (a clip job finishing) is made on the committed project,
   * never on the gesture's live state: the gesture's live changes are carried over onto its result,
   * so ending the gesture either way keeps the step, and the gesture's own step holds only its change.
   */
  commit(name: string, fn: (project: ProjectData) => ProjectData): void {
    const base = this.liveBase;
    const before = deepCopy(base ?? this.project);
    const after = this.normalize(fn(deepCopy(before)));
    this.history.push({ name, before, after: deepCopy(after) });
    if (!base) {
      this.setState({ project: after, dirty: true });
      return;
    }
    this.liveBase = deepCopy(after);
    this.setState({ project: this.normalize(threeWayMerge(base, this.project, after)), dirty: true });
  }

  /** A gesture's change, shown now and recorded (or dropped) when the gesture ends. */
  private live(fn: (project: ProjectData) => ProjectData, extra: Partial<EditorState> = {}): void {
    if (!this.liveBase) this.liveBase = deepCopy(this.project);
    this.setState({ ...extra, project: this.normalize(fn(this.project)), dirty: true });
  }

  /**
   * Records the live changes of the gesture that just ended as one step, only when the project's
   * JSON text changed since the last committed state. Gestures never change the media list, so
   * the step's start takes today's list: media that arrived during the gesture (an import, a
   * thumbnail) is neither undone with it nor counted as a change. A gesture that changed nothing
   * leaves the project changed only if the file holds something else.
   */
  commitLive(name: string): void {
    const base = this.liveBase;
    this.liveBase = null;
    const now = deepCopy(this.project);
    if (!base || JSON.stringify({ ...base, media: now.media }) === JSON.stringify(now)) {
      if (this.getState().dirty && this.fileHolds(this.project)) this.setState({ dirty: false });
      return;
    }
    this.history.push({ name, before: { ...base, media: deepCopy(now.media) }, after: now });
    this.setState({ dirty: true });
  }

  /**
   * Drops the live changes of the gesture that just ended: the last committed state (with any step
   * that landed during the gesture) and today's media list, and no step. A save may have written
   * the live changes meanwhile, so whether the project counts as changed is asked of the file, not
   * of the mark before the gesture.
   */
  revertLive(): void {
    const base = this.liveBase;
    this.liveBase = null;
    if (!base) return;
    const project: ProjectData = { ...base, media: this.project.media };
    this.setState({ project, dirty: !this.fileHolds(project) });
  }

  /** Every kept project copy besides the shown one: history, and the committed state under a gesture. */
  private *recordedProjects(): IterableIterator<ProjectData> {
    yield* this.history.projects();
    if (this.liveBase) yield this.liveBase;
  }

  /** Whether the project file is known to hold exactly `project`. */
  private fileHolds(project: ProjectData): boolean {
    return project === this.stored || JSON.stringify(project) === JSON.stringify(this.stored);
  }

  undo(): void {
    this.liveBase = null;
    const entry = this.history.undo();
    if (entry) this.setState({ project: deepCopy(entry.before), dirty: true });
  }

  redo(): void {
    this.liveBase = null;
    const entry = this.history.redo();
    if (entry) this.setState({ project: deepCopy(entry.after), dirty: true });
  }

  /** The file now holds what the editor shows. */
  markSaved(): void {
    this.stored = this.project;
    this.setState({ dirty: false });
  }

  /**
   * A save wrote `doc` to the project file. With `mark`, the changed mark clears when the editor
   * still shows that document; a project shown as saved that differs from it (a gesture undone
   * while its save was on the way) counts as changed again.
   */
  recordWrite(doc: ProjectData, mark: boolean): void {
    this.stored = doc;
    const shown = this.project;
    if (shown === doc) {
      if (mark) this.setState({ dirty: false });
    } else if (!this.getState().dirty && !this.fileHolds(shown)) {
      this.setState({ dirty: true });
    }
  }

  // ---- selection and view state ------------------------------------------------------------

  selectMedia(mediaId: string | null): void {
    this.setState({ selectedMediaId: mediaId ?? null, selectedKeyframe: null });
  }

  selectClip(clipId: string | null | undefined, additive = false): void {
    let selectedClipIds: string[];
    if (!clipId) selectedClipIds = [];
    else if (additive) selectedClipIds = toggleListItem(this.state.get().selectedClipIds, clipId);
    else selectedClipIds = [clipId];
    this.setState({ selectedClipIds, selectedKeyframe: null });
  }

  /** Replaces the clip selection at once (marquee, select all); the first id is the primary. */
  setSelectedClipIds(ids: readonly string[]): void {
    const unique = [...new Set(ids.filter((id) => typeof id === "string" && id !== ""))];
    this.setState({ selectedClipIds: unique, selectedKeyframe: null });
  }

  setPlayhead(timeUs: number): void {
    this.setState({ playheadUs: roundTime(timeUs) });
  }

  toggleSnapping(): void {
    this.setState({ snapping: !this.state.get().snapping });
  }

  setTimelineZoom(zoom: number): void {
    this.setState({ timelineZoom: clampTimelineZoom(zoom) });
  }

  toggleExpandedKeyframes(clipId: string): void {
    this.setState({ expandedKeyframeClipIds: toggleListItem(this.state.get().expandedKeyframeClipIds, clipId) });
  }

  selectKeyframe(clipId: string, property: string, timeUs: number): void {
    const clip = findClip(this.project, clipId);
    if (!clip) return;
    const t = roundTime(Math.min(clip.durationUs, Math.max(0, timeUs)));
    this.setState({
      selectedClipIds: [clipId],
      selectedKeyframe: { clipId, property, timeUs: t },
      playheadUs: roundTime(clip.startUs + t),
    });
  }

  // ---- timeline edits ----------------------------------------------------------------------

  setProjectAspectRatio(ratio: string): void {
    this.commit("Change aspect ratio", (p) => setAspectRatioInProject(p, ratio));
  }

  addSelectedMediaToTimeline(): void {
    const mediaId = this.state.get().selectedMediaId;
    if (mediaId) this.addMediaToTimeline(mediaId);
  }

  /** Returns the new clip's id, or null when nothing was placed. */
  addMediaToTimeline(mediaId: string, trackId?: string | null, timeUs?: number | null): string | null {
    const { project, playheadUs, snapping } = this.state.get();
    const media = project.media.find((m) => m.id === mediaId);
    const track = media ? mediaTargetTrack(project, media, trackId) : undefined;
    if (!media || !track || track.locked) return null;
    let added: { clipId: string; startUs: number } | null = null;
    this.commit("Add clip", (p) => {
      const result = addMediaClip(this.ctx, p, mediaId, trackId, timeUs, playheadUs, snapping);
      added = result;
      return result ? result.project : p;
    });
    const done = added as { clipId: string; startUs: number } | null;
    if (done) this.setState({ selectedClipIds: [done.clipId], selectedMediaId: mediaId, playheadUs: done.startUs });
    return done ? done.clipId : null;
  }

  addTextClip(presetId = "blank"): string | null {
    if (!textTargetTrack(this.project)) return null;
    const playheadUs = this.state.get().playheadUs;
    let clipId: string | null = null;
    this.commit("Add text", (p) => {
      const result = addTextClipInProject(this.ctx, p, presetId, playheadUs);
      clipId = result?.clipId ?? null;
      return result ? result.project : p;
    });
    if (clipId) this.setState({ selectedClipIds: [clipId] });
    return clipId;
  }

  addEffectToTimeline(effectId: string, trackId: string, timeUs: number): string | null {
    let added: { clipId: string; startUs: number } | null = null;
    this.commit("Add effect", (p) => {
      const result = addEffectClip(this.ctx, p, effectId, trackId, timeUs);
      added = result;
      return result.project;
    });
    const done = added as { clipId: string; startUs: number } | null;
    if (done) this.setState({ selectedClipIds: [done.clipId], playheadUs: done.startUs });
    return done ? done.clipId : null;
  }

  addTransitionToTimeline(type: string, trackId: string, boundaryUs: number, durationUs = DEFAULT_TRANSITION_US): string | null {
    if (!transitionTargetTrack(this.project, trackId)) return null;
    let clipId: string | null = null;
    this.commit("Add transition", (p) => {
      const result = addTransitionClip(p, type, trackId, boundaryUs, durationUs);
      clipId = result?.clipId ?? null;
      return result ? result.project : p;
    });
    if (clipId) this.setState({ selectedClipIds: [clipId], playheadUs: roundTime(boundaryUs) });
    return clipId;
  }

  addTrack(kind: TrackKind): void {
    if (kind === "adjustment" || !TRACK_KINDS.includes(kind)) return;
    this.commit("Add track", (p) => addTrackInProject(p, kind));
  }

  addMarker(name = "Marker", color = "#b7f34a"): void {
    const playheadUs = this.state.get().playheadUs;
    this.commit("Add marker", (p) => addMarkerInProject(p, name, color, playheadUs));
  }

  duplicateSelection(): void {
    const ids = this.state.get().selectedClipIds;
    if (existingClips(this.project, ids).length === 0) return;
    let copyIds: string[] = [];
    this.commit("Duplicate clips", (p) => {
      const result = duplicateClips(p, ids);
      copyIds = result?.copyIds ?? [];
      return result ? result.project : p;
    });
    const first = findClip(this.project, copyIds[0]);
    this.setState({ selectedClipIds: copyIds, playheadUs: first ? first.startUs : this.state.get().playheadUs });
  }

  groupSelection(): void {
    const ids = this.state.get().selectedClipIds;
    if (ids.length < 2) return;
    this.commit("Group clips", (p) => groupClips(p, ids));
  }

  ungroupSelection(): void {
    const ids = this.state.get().selectedClipIds;
    this.commit("Ungroup clips", (p) => ungroupClips(p, ids));
  }

  private toggleTrack(trackId: string, flag: TrackFlag, name: string): void {
    this.commit(name, (p) => toggleTrackFlag(p, trackId, flag));
  }

  toggleTrackMute(trackId: string): void {
    this.toggleTrack(trackId, "muted", "Toggle track mute");
  }

  toggleTrackVisibility(trackId: string): void {
    this.toggleTrack(trackId, "visible", "Toggle track visibility");
  }

  toggleTrackLock(trackId: string): void {
    this.toggleTrack(trackId, "locked", "Toggle track lock");
  }

  slipClip(clipId: string, deltaUs: number): void {
    this.commit("Slip edit", (p) => slipClipInProject(p, clipId, deltaUs));
  }

  splitAtPlayhead(): void {
    const { selectedClipIds, playheadUs } = this.state.get();
    if (clipsToSplit(this.project, selectedClipIds, playheadUs).length === 0) return;
    this.commit("Split clip", (p) => splitClipsAt(p, selectedClipIds, playheadUs));
  }

  deleteSelection(ripple = false): void {
    const { selectedClipIds, playheadUs } = this.state.get();
    if (selectedClipIds.length === 0) return;
    this.commit(ripple ? "Ripple delete" : "Delete clip", (p) => deleteClips(p, selectedClipIds, ripple, playheadUs));
    this.setState({ selectedClipIds: [], selectedKeyframe: null });
  }

  moveClipLive(clipId: string, trackId: string, startUs: number): void {
    const snapping = this.state.get().snapping;
    this.live((p) => moveClipInProject(this.ctx, p, clipId, trackId, startUs, snapping));
  }

  trimClipLive(clipId: string, edge: string, timeUs: number): void {
    this.live((p) => trimClipInProject(p, clipId, edge, timeUs));
  }

  moveTrackLive(trackId: string, index: number): void {
    this.live((p) => moveTrackToIndex(p, trackId, index));
  }

  // ---- clip properties ---------------------------------------------------------------------

  updateClipProperties(clipId: string, patch: PropertyPatch): void {
    const playheadUs = this.state.get().playheadUs;
    this.commit("Change properties", (p) => patchClips(p, [clipId], patch, playheadUs));
  }

  updateSelectedClipProperties(patch: PropertyPatch): void {
    const { selectedClipIds, playheadUs } = this.state.get();
    if (selectedClipIds.length === 0) return;
    this.commit("Change properties", (p) => patchClips(p, selectedClipIds, patch, playheadUs));
  }

  updateClipPropertiesLive(clipId: string, patch: PropertyPatch): void {
    const playheadUs = this.state.get().playheadUs;
    this.live((p) => patchClips(p, [clipId], patch, playheadUs));
  }

  copySelectedClipProperties(): boolean {
    const clip = findClip(this.project, this.state.get().selectedClipIds[0]);
    if (!clip) return false;
    this.clipPropertiesClipboard = copyableClipProperties(clip);
    return true;
  }

  pasteClipProperties(): boolean {
    if (!this.clipPropertiesClipboard) return false;
    this.updateSelectedClipProperties(deepCopy(this.clipPropertiesClipboard));
    return true;
  }

  // ---- keyframes ---------------------------------------------------------------------------

  addKeyframe(clipId: string, property: string): void {
    if (!findClip(this.project, clipId)) return;
    const playheadUs = this.state.get().playheadUs;
    let timeUs = 0;
    this.commit("Add keyframe", (p) => {
      const result = addKeyframeInProject(p, clipId, property, playheadUs);
      if (!result) return p;
      timeUs = result.timeUs;
      return result.project;
    });
    this.setState({ selectedKeyframe: { clipId, property, timeUs } });
  }

  deleteSelectedKeyframe(): boolean {
    const selected = this.state.get().selectedKeyframe;
    if (!selected) return false;
    this.commit("Delete keyframe", (p) => deleteKeyframesInProject(p, selected.clipId, selected.property, selected.timeUs));
    this.setState({ selectedKeyframe: null });
    return true;
  }

  setKeyframeEasing(clipId: string, property: string, timeUs: number, easing: string, bezier?: JsonValue): void {
    this.commit("Change keyframe easing", (p) => setKeyframeEasingInProject(p, clipId, property, timeUs, easing, bezier));
  }

  moveKeyframeLive(clipId: string, property: string, fromUs: number, toUs: number): void {
    const result = moveKeyframeInProject(this.project, clipId, property, fromUs, toUs);
    if (!result) {
      this.live((p) => p);
      return;
    }
    this.live(() => result.project, { selectedKeyframe: { clipId, property, timeUs: result.timeUs } });
  }

  copySelectedKeyframe(): boolean {
    const selected = this.state.get().selectedKeyframe;
    if (!selected) return false;
    const copied = copyKeyframeAt(this.project, selected.clipId, selected.property, selected.timeUs);
    if (!copied) return false;
    this.keyframeClipboard = [copied];
    return true;
  }

  pasteKeyframesAtPlayhead(): boolean {
    const { selectedClipIds, playheadUs } = this.state.get();
    const copied = this.keyframeClipboard;
    const clip = findClip(this.project, selectedClipIds[0]);
    if (copied.length === 0 || !clip) return false;
    this.commit("Paste keyframes", (p) => pasteKeyframesInProject(p, clip.id, copied, playheadUs) ?? p);
    return true;
  }

  applyKeyframePreset(clipId: string, preset: string): void {
    this.commit("Apply keyframe preset", (p) => applyKeyframePresetInProject(p, clipId, preset));
  }

  // ---- media list and job results ----------------------------------------------------------

  /**
   * Takes the media list of the project `import_media` answered (every stored item). The merged
   * items also go into every history copy, so no undo or redo drops imported media.
   */
  mergeImportedProject(importedProject: ProjectData): void {
    const incoming = Array.isArray(importedProject?.media) ? importedProject.media : [];
    const state = this.state.get();
    const keys = new Set(incoming.map((m) => mediaPathKey(m.sourcePath)));
    const media = mergeMediaLists(state.project.media, incoming);
    const project = this.normalize({ ...state.project, media });

    const arrived = media.filter((m) => keys.has(mediaPathKey(m.sourcePath)));
    for (const copy of this.recordedProjects()) copy.media = mergeMediaLists(copy.media, deepCopy(arrived));

    const lastArrived = arrived[arrived.length - 1];
    const clipIds = new Set(project.clips.map((c) => c.id));
    const keyframe = state.selectedKeyframe;
    this.setState({
      project,
      dirty: true,
      selectedMediaId: lastArrived?.id ?? state.selectedMediaId ?? media[0]?.id ?? null,
      selectedClipIds: state.selectedClipIds.filter((id) => clipIds.has(id)),
      selectedKeyframe: keyframe && clipIds.has(keyframe.clipId) ? keyframe : null,
      expandedKeyframeClipIds: state.expandedKeyframeClipIds.filter((id) => clipIds.has(id)),
    });
  }

  /** Records derived file paths (thumbnail, waveform) of a media item, in history copies too. */
  updateMediaCache(mediaId: string, patch: Partial<MediaItem>): void {
    const project = this.project;
    for (const copy of this.recordedProjects()) copy.media = patchMediaItem(copy.media, mediaId, deepCopy(patch));
    this.setState({ project: { ...project, media: patchMediaItem(project.media, mediaId, patch) }, dirty: true });
  }

  deleteMedia(mediaId: string): void {
    if (!this.project.media.some((m) => m.id === mediaId)) return;
    this.commit("Delete media", (p) => deleteMediaInProject(p, mediaId));
    const state = this.state.get();
    const clipIds = new Set(state.project.clips.map((c) => c.id));
    this.setState({
      selectedMediaId:
        state.selectedMediaId === mediaId ? (state.project.media[0]?.id ?? null) : state.selectedMediaId,
      selectedClipIds: state.selectedClipIds.filter((id) => clipIds.has(id)),
    });
  }

  /** Returns the freeze clip's id, or null when it could not be placed (a locked or missing track). */
  addFreezeFrame(media: MediaItem, sourceClipId: string, timeUs: number): string | null {
    let clipId = "";
    this.commit("Freeze frame", (p) => {
      const result = addFreezeFrameInProject(this.ctx, p, media, sourceClipId, timeUs);
      clipId = result.clipId;
      return result.project;
    });
    const placed = findClip(this.project, clipId) !== undefined;
    const added = this.project.media.some((m) => m.id === media.id);
    this.setState({
      selectedClipIds: placed ? [clipId] : this.state.get().selectedClipIds,
      selectedMediaId: added ? media.id : this.state.get().selectedMediaId,
    });
    return placed ? clipId : null;
  }

  /** Returns `clipId` when the clip still exists and now plays `media`, else null. */
  replaceClipWithMedia(clipId: string, media: MediaItem, label = "Reversed"): string | null {
    this.commit(label, (p) => replaceClipMediaInProject(p, clipId, media, label));
    const placed = findClip(this.project, clipId)?.mediaId === media.id;
    if (placed) this.setState({ selectedClipIds: [clipId], selectedMediaId: media.id });
    return placed ? clipId : null;
  }

  /** Returns the new audio clip's id, or null when the source clip is gone. */
  extractAudioFromClip(clipId: string, media: MediaItem): string | null {
    let audioClipId: string | null = null;
    this.commit("Extract audio", (p) => {
      const result = extractAudioInProject(p, clipId, media);
      audioClipId = result?.audioClipId ?? null;
      return result ? result.project : p;
    });
    if (audioClipId) this.setState({ selectedClipIds: [audioClipId], selectedMediaId: media.id });
    return audioClipId;
  }

  detachLinkedAudio(clipId: string): void {
    this.commit("Detach audio", (p) => detachLinkedAudioInProject(p, clipId));
  }

  insertGeneratedCaptions(captions: readonly Caption[], destination: CaptionDestination | string, language: string | null): void {
    const first = captions[0];
    if (!first) return;
    const ids = captions.map(() => randomId("caption"));
    this.commit("Generate captions", (p) => insertCaptionsInProject(p, captions, destination, language ?? null, ids));
    this.setState({ selectedClipIds: [ids[0] as string], playheadUs: roundTime(first.startUs) });
  }
}

/** The patch applied to each named clip (each gets its own copy of the patch's values). */
function patchClips(project: ProjectData, ids: readonly string[], patch: PropertyPatch, playheadUs: number): ProjectData {
  const wanted = new Set(ids);
  return {
    ...project,
    clips: project.clips.map((c) => (wanted.has(c.id) ? applyPropertyPatch(c, deepCopy(patch), playheadUs) : c)),
  };
}
