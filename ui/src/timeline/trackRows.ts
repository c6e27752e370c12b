// The rows of the timeline, kept keyed by track and clip id: a render updates only the rows and
// boxes whose inputs changed, and moves an element only when its place is wrong. Only clips that
// reach into the drawn span have a box; the others have none until the view nears them. Keyframe
// marks likewise: only those inside the span, one per pixel column (keyframeMarkup.ts).
import type { Clip, MediaItem, Track } from "../model/types";
import type { SelectedKeyframe } from "../model/keyframes";
import { assetUrl } from "../bridge/asset";
import { hydrateIcons, iconHtml } from "../kit/icons";
import { clipBoxGeometry, clipKindWord, EXPANDED_LANE_EXTRA_PX, subLayerGeometry } from "./geometry";
import { boxInSpan, WHOLE_LANE, type LaneSpan } from "./drawSpan";
import { keyframeMarkersHtml, keyframeSegmentsHtml, type MarkWindow, type PositionedMarkup } from "./keyframeMarkup";
import { filmstripBackground, percent, px, waveformBackground } from "./styleValues";

export interface RowsInput {
  tracks: readonly Track[];
  clips: readonly Clip[];
  media: readonly MediaItem[];
  selectedClipIds: readonly string[];
  expandedKeyframeClipIds: readonly string[];
  selectedKeyframe: SelectedKeyframe | null;
  zoom: number;
  /** The lane pixels whose clips get a box; every clip when absent. */
  span?: LaneSpan;
}

interface RowView {
  row: HTMLDivElement;
  header: HTMLDivElement;
  lane: HTMLDivElement;
  track: Track | null;
  height: number;
}

interface ClipView {
  box: HTMLButtonElement;
  label: HTMLSpanElement;
  meta: HTMLSpanElement;
  keyframes: HTMLSpanElement;
  sub: HTMLDivElement | null;
  video: HTMLVideoElement | null;
  // The inputs of the last update; an unchanged set skips the box entirely.
  clip: Clip | null;
  selected: boolean;
  expanded: boolean;
  media: MediaItem | undefined;
  trackKind: string;
  zoom: number;
  selectedKeyframe: SelectedKeyframe | null;
  rowHeight: number;
  /** The part of the clip inside the drawn span, in pixels from its left edge: what its marks cover. */
  reach: ClipReach;
}

interface ClipReach {
  from: number;
  to: number;
}

/** The keyframe diamonds of a box sit in a strip this far in from each of its edges (timeline.css). */
const KEYFRAME_STRIP_INSET_PX = 8;

/** A box's left or width that is not a finite number counts as 0, as its style places it. */
function finite(x: number): number {
  return Number.isFinite(x) ? x : 0;
}

/** The part of a clip `width` px wide at `left` that lies in the span, from its left edge. */
function clipReach(left: number, width: number, span: LaneSpan): ClipReach {
  const clamp = (x: number): number => Math.min(finite(width), Math.max(0, x));
  return { from: clamp(span.left - finite(left)), to: clamp(span.right - finite(left)) };
}

/** The span as a clip's marks see it: only its part of the clip counts, so a clip wholly inside stays put. */
function reachSpan(left: number, reach: ClipReach): LaneSpan {
  return { left: finite(left) + reach.from, right: finite(left) + reach.to };
}

function kindIcon(kind: string): string {
  if (kind === "audio") return "volume-2";
  if (kind === "caption") return "captions";
  return "film";
}

function stateIconHtml(track: Track): string {
  if (track.locked) return iconHtml("lock", "Locked", 13);
  if (track.muted) return iconHtml("volume-x", "Muted", 13);
  if (!track.visible) return iconHtml("eye-off", "Hidden", 13);
  return "";
}

function sameHeader(a: Track | null, b: Track): boolean {
  return (
    a !== null &&
    a.name === b.name &&
    a.kind === b.kind &&
    a.locked === b.locked &&
    a.muted === b.muted &&
    a.visible === b.visible
  );
}

/**
 * Puts exactly `desired` into `parent`, in order, touching only children out of place. The
 * children that go are taken out first: a box leaving the front of a lane then costs one removal,
 * where inserting before it would move every box that stays (and the browser redraws what moves).
 */
export function syncChildren(parent: Element, desired: readonly Element[]): void {
  const keep = new Set<Node>(desired);
  let child: ChildNode | null = parent.firstChild;
  while (child) {
    const next: ChildNode | null = child.nextSibling;
    if (!keep.has(child)) child.remove();
    child = next;
  }
  let cursor: ChildNode | null = parent.firstChild;
  for (const el of desired) {
    if (el === cursor) {
      cursor = cursor.nextSibling;
      continue;
    }
    parent.insertBefore(el, cursor);
  }
}

function applyPositions(elements: HTMLCollection, from: number, markup: PositionedMarkup): void {
  markup.positions.forEach((p, i) => {
    const el = elements[from + i] as HTMLElement | undefined;
    if (!el) return;
    el.style.left = percent(p.left);
    if (p.width !== undefined) el.style.width = percent(p.width);
  });
}

/** Where a clip box takes its picture from, by the item it plays and the track it is on. */
export type ClipPicture =
  | { kind: "waveform"; url: string }
  | { kind: "filmstrip"; url: string }
  | { kind: "videoFrame"; url: string }
  | { kind: "none" };

export function clipPicture(clip: Pick<Clip, "kind">, media: MediaItem | undefined, trackKind: string): ClipPicture {
  if (!media) return { kind: "none" };
  if (media.waveformPath && trackKind === "audio") {
    const url = assetUrl(media.waveformPath);
    if (url) return { kind: "waveform", url };
  }
  if (clip.kind !== "video" && clip.kind !== "image") return { kind: "none" };
  const picture = assetUrl(media.thumbnailPath) ?? (media.kind === "image" ? assetUrl(media.sourcePath) : null);
  if (picture) return { kind: "filmstrip", url: picture };
  if (media.kind === "video") return { kind: "videoFrame", url: assetUrl(media.sourcePath) ?? "" };
  return { kind: "none" };
}

export class TrackRows {
  private readonly rows = new Map<string, RowView>();
  private readonly clipViews = new Map<string, ClipView>();
  /** Fallback frames of video items without a thumbnail: made once per item and clip, then re-used. */
  private readonly framePool = new Map<string, HTMLVideoElement[]>();
  private readonly frameOwner = new Map<HTMLVideoElement, string>();
  private readonly framesInUse = new Set<HTMLVideoElement>();
  /** Sum of the row heights of the last render (playhead and guide height). */
  rowsHeight = 0;
  /** The row elements of the last render, top to bottom. */
  orderedRows: HTMLElement[] = [];

  constructor(
    private readonly tracksElement: HTMLElement,
    private readonly tail: HTMLElement,
  ) {}

  rowView(trackId: string): RowView | undefined {
    return this.rows.get(trackId);
  }

  render(input: RowsInput): void {
    const selected = new Set(input.selectedClipIds);
    const expanded = new Set(input.expandedKeyframeClipIds);
    const mediaById = new Map<string, MediaItem>();
    for (const m of input.media) mediaById.set(m.id, m);

    const byTrack = new Map<string, Clip[]>();
    for (const c of input.clips) {
      const list = byTrack.get(c.trackId);
      if (list) list.push(c);
      else byTrack.set(c.trackId, [c]);
    }

    const span = input.span ?? WHOLE_LANE;
    const ordered = [...input.tracks].sort((a, b) => a.index - b.index);
    const seenTracks = new Set<string>();
    const seenClips = new Set<string>();
    const rowElements: HTMLElement[] = [];
    let total = 0;

    for (const track of ordered) {
      if (seenTracks.has(track.id)) continue;
      seenTracks.add(track.id);
      const clips = byTrack.get(track.id) ?? [];
      const base = Number.isFinite(track.height) && track.height > 0 ? track.height : 0;
      const rowExpanded = expanded.size > 0 && clips.some((c) => expanded.has(c.id));
      const height = base + (rowExpanded ? EXPANDED_LANE_EXTRA_PX : 0);
      const view = this.updateRow(track, height, rowExpanded);
      total += height;
      rowElements.push(view.row);

      const laneChildren: HTMLElement[] = [];
      for (const clip of clips) {
        const geometry = clipBoxGeometry(clip, input.zoom);
        if (seenClips.has(clip.id) || !boxInSpan(geometry, span)) continue;
        seenClips.add(clip.id);
        const sub = subLayerGeometry(clip, input.zoom, 0);
        const cv = this.updateClip(clip, track.kind, {
          reach: clipReach(geometry.left, Math.max(geometry.width, sub.width), span),
          selected: selected.has(clip.id),
          expanded: expanded.has(clip.id),
          media: clip.mediaId ? mediaById.get(clip.mediaId) : undefined,
          zoom: input.zoom,
          selectedKeyframe: input.selectedKeyframe?.clipId === clip.id ? input.selectedKeyframe : null,
          rowHeight: height,
        });
        laneChildren.push(cv.box);
        if (cv.sub) laneChildren.push(cv.sub);
      }
      syncChildren(view.lane, laneChildren);
    }

    for (const [id, view] of this.rows) {
      if (!seenTracks.has(id)) {
        view.row.remove();
        this.rows.delete(id);
      }
    }
    for (const [id, view] of this.clipViews) {
      if (!seenClips.has(id)) {
        this.releaseFrame(view);
        this.clipViews.delete(id);
      }
    }
    this.pruneFramePool(mediaById);
    this.rowsHeight = total;
    this.orderedRows = rowElements;
    syncChildren(this.tracksElement, [...rowElements, this.tail]);
  }

  private updateRow(track: Track, height: number, rowExpanded: boolean): RowView {
    let view = this.rows.get(track.id);
    if (!view) {
      const row = document.createElement("div");
      row.className = "track-row";
      row.dataset.trackId = track.id;
      const header = document.createElement("div");
      header.className = "track-header";
      header.dataset.trackDrag = track.id;
      const lane = document.createElement("div");
      lane.className = "track-lane";
      lane.dataset.trackLane = "";
      row.append(header, lane);
      view = { row, header, lane, track: null, height: -1 };
      this.rows.set(track.id, view);
    }
    if (!sameHeader(view.track, track)) {
      view.header.innerHTML =
        `<span class="track-grip" aria-hidden="true">${iconHtml("grip-vertical", "Drag layer", 14)}</span>` +
        iconHtml(kindIcon(track.kind), track.kind, 16) +
        `<span class="track-name"></span><span class="track-state">${stateIconHtml(track)}</span>`;
      (view.header.querySelector(".track-name") as HTMLElement).textContent = track.name;
      hydrateIcons(view.header);
    }
    view.track = track;
    if (view.height !== height) {
      view.row.style.height = px(height);
      view.height = height;
    }
    view.row.classList.toggle("has-expanded-keyframes", rowExpanded);
    return view;
  }

  private createClipView(clipId: string): ClipView {
    const box = document.createElement("button");
    box.type = "button";
    box.dataset.clipId = clipId;
    const label = document.createElement("span");
    label.className = "clip-label";
    const meta = document.createElement("span");
    meta.className = "clip-meta";
    const keyframes = document.createElement("span");
    keyframes.className = "clip-keyframes";
    const start = document.createElement("span");
    start.className = "trim-handle trim-handle--start";
    start.dataset.trim = "start";
    const end = document.createElement("span");
    end.className = "trim-handle trim-handle--end";
    end.dataset.trim = "end";
    box.append(label, meta, keyframes, start, end);
    return {
      box,
      label,
      meta,
      keyframes,
      sub: null,
      video: null,
      clip: null,
      selected: false,
      expanded: false,
      media: undefined,
      trackKind: "",
      zoom: 0,
      selectedKeyframe: null,
      rowHeight: -1,
      reach: { from: 0, to: -1 },
    };
  }

  private updateClip(
    clip: Clip,
    trackKind: string,
    inputs: Pick<ClipView, "selected" | "expanded" | "media" | "zoom" | "selectedKeyframe" | "rowHeight" | "reach">,
  ): ClipView {
    let view = this.clipViews.get(clip.id);
    if (!view) {
      view = this.createClipView(clip.id);
      this.clipViews.set(clip.id, view);
    }
    const prev = view.clip;
    const unchanged =
      prev === clip &&
      view.selected === inputs.selected &&
      view.expanded === inputs.expanded &&
      view.media === inputs.media &&
      view.trackKind === trackKind &&
      view.zoom === inputs.zoom &&
      view.selectedKeyframe === inputs.selectedKeyframe &&
      sameReach(view.reach, inputs.reach) &&
      (!inputs.expanded || view.rowHeight === inputs.rowHeight);
    if (unchanged) return view;

    const kindWord = clipKindWord(clip);
    const picture = clipPicture(clip, inputs.media, trackKind);
    const box = view.box;
    let cls = `timeline-clip timeline-clip--${kindWord}`;
    if (inputs.selected) cls += " is-selected";
    if (inputs.expanded) cls += " has-expanded-keyframes";
    if (picture.kind === "filmstrip") cls += " has-filmstrip";
    if (picture.kind === "waveform") cls += " has-waveform";
    if (box.className !== cls) box.className = cls;

    const geometry = clipBoxGeometry(clip, inputs.zoom);
    box.style.left = px(geometry.left);
    box.style.width = px(geometry.width);

    if (view.label.textContent !== clip.name) view.label.textContent = clip.name;
    if (view.meta.textContent !== kindWord) view.meta.textContent = kindWord;

    // Marks sit in percent of the box, but which of them are drawn depends on the zoom and on the
    // part of the clip near the view.
    const keyframesChanged =
      prev === null ||
      prev.properties !== clip.properties ||
      prev.durationUs !== clip.durationUs ||
      view.selectedKeyframe !== inputs.selectedKeyframe ||
      view.zoom !== inputs.zoom ||
      !sameReach(view.reach, inputs.reach);
    if (keyframesChanged) {
      const strip = Math.max(0, geometry.width - 2 * KEYFRAME_STRIP_INSET_PX);
      const markers = keyframeMarkersHtml(clip, inputs.selectedKeyframe, false, {
        axis: { originPx: geometry.left + KEYFRAME_STRIP_INSET_PX, pxPerUs: clip.durationUs > 0 ? strip / clip.durationUs : 0 },
        span: reachSpan(geometry.left, inputs.reach),
      });
      view.keyframes.innerHTML = markers.html;
      applyPositions(view.keyframes.children, 0, markers);
    }

    if (picture.kind === "waveform") box.style.backgroundImage = waveformBackground(picture.url);
    else if (picture.kind === "filmstrip") box.style.backgroundImage = filmstripBackground(picture.url);
    else box.style.backgroundImage = "";
    if (picture.kind === "videoFrame" && inputs.media) this.attachFrame(view, inputs.media, picture.url);
    else this.releaseFrame(view);

    if (inputs.expanded) this.updateSubLayer(view, clip, inputs, keyframesChanged || !view.expanded);
    else if (view.sub) {
      view.sub.remove();
      view.sub = null;
    }

    view.clip = clip;
    view.selected = inputs.selected;
    view.expanded = inputs.expanded;
    view.media = inputs.media;
    view.trackKind = trackKind;
    view.zoom = inputs.zoom;
    view.selectedKeyframe = inputs.selectedKeyframe;
    view.rowHeight = inputs.rowHeight;
    view.reach = inputs.reach;
    return view;
  }

  private updateSubLayer(
    view: ClipView,
    clip: Clip,
    inputs: Pick<ClipView, "zoom" | "selectedKeyframe" | "rowHeight" | "reach">,
    contentChanged: boolean,
  ): void {
    let sub = view.sub;
    if (!sub) {
      sub = document.createElement("div");
      sub.className = "clip-keyframe-sublayer";
      sub.dataset.keyframeSublayer = clip.id;
      view.sub = sub;
      contentChanged = true;
    }
    const g = subLayerGeometry(clip, inputs.zoom, inputs.rowHeight);
    sub.style.left = px(g.left);
    sub.style.width = px(g.width);
    sub.style.top = px(g.top);
    if (!contentChanged) return;
    const drawn: MarkWindow = {
      axis: { originPx: g.left, pxPerUs: clip.durationUs > 0 ? g.width / clip.durationUs : 0 },
      span: reachSpan(g.left, inputs.reach),
    };
    const segments = keyframeSegmentsHtml(clip, drawn);
    const diamonds = keyframeMarkersHtml(clip, inputs.selectedKeyframe, true, drawn);
    sub.innerHTML = `<span class="clip-keyframe-line"></span>${segments.html}${diamonds.html}`;
    applyPositions(sub.children, 1, segments);
    applyPositions(sub.children, 1 + segments.positions.length, diamonds);
  }

  // ---- fallback frames ----

  private attachFrame(view: ClipView, media: MediaItem, url: string): void {
    if (view.video && this.frameOwner.get(view.video) === media.id) {
      if (view.box.firstChild !== view.video) view.box.insertBefore(view.video, view.box.firstChild);
      return;
    }
    this.releaseFrame(view);
    const pool = this.framePool.get(media.id) ?? [];
    this.framePool.set(media.id, pool);
    let video = pool.find((v) => !this.framesInUse.has(v));
    if (!video) {
      video = createFrameVideo(url);
      pool.push(video);
      this.frameOwner.set(video, media.id);
    }
    this.framesInUse.add(video);
    view.video = video;
    view.box.insertBefore(video, view.box.firstChild);
  }

  private releaseFrame(view: ClipView): void {
    if (!view.video) return;
    // Kept in its item's pool for the next box that needs it.
    view.video.remove();
    this.framesInUse.delete(view.video);
    view.video = null;
  }

  private pruneFramePool(mediaById: ReadonlyMap<string, MediaItem>): void {
    for (const [mediaId, pool] of this.framePool) {
      if (mediaById.has(mediaId) && mediaById.get(mediaId)?.kind === "video" && !mediaById.get(mediaId)?.thumbnailPath) continue;
      if (pool.some((v) => this.framesInUse.has(v))) continue;
      for (const v of pool) {
        unloadVideo(v);
        this.frameOwner.delete(v);
      }
      this.framePool.delete(mediaId);
    }
  }

  /** Counts of elements made for fallback frames (tests and benchmarks). */
  get frameElementCount(): number {
    let n = 0;
    for (const pool of this.framePool.values()) n += pool.length;
    return n;
  }

  destroy(): void {
    for (const pool of this.framePool.values()) pool.forEach(unloadVideo);
    this.framePool.clear();
    this.frameOwner.clear();
    this.framesInUse.clear();
    this.clipViews.clear();
    this.rows.clear();
  }
}

function sameReach(a: ClipReach, b: ClipReach): boolean {
  return a.from === b.from && a.to === b.to;
}

function createFrameVideo(url: string): HTMLVideoElement {
  const video = document.createElement("video");
  video.className = "clip-video-frame";
  video.muted = true;
  video.playsInline = true;
  video.preload = "metadata";
  video.addEventListener(
    "loadedmetadata",
    () => {
      try {
        video.currentTime = Math.min(0.25, Math.max(0, (Number.isFinite(video.duration) ? video.duration : 0) / 12));
      } catch {
        // A refused seek leaves whatever frame the element shows.
      }
    },
    { once: true },
  );
  video.src = url;
  return video;
}

function unloadVideo(video: HTMLVideoElement): void {
  video.remove();
  video.removeAttribute("src");
  try {
    video.load();
  } catch {
    // Nothing to release.
  }
}
