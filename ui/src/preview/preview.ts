// The editor's media player: the composited timeline at the playhead, playing in real time with
// sound, frame steps, and direct moving and scaling of the selected layer.
import "./preview.css";
import type { EditorState, EditorStore } from "../store/editorStore";
import type { Clip, MediaItem, ProjectData } from "../model/types";
import { clipProperties } from "../model/propertyMap";
import { formatTimecode, frameDurationUs, usToSeconds } from "../model/timeFormat";
import { assetUrl } from "../bridge/asset";
import { Disposer } from "../util/dispose";
import { shallowArrayEqual } from "../store/observable";
import { sampleProperty } from "../model/interpolation";
import {
  audioGainAt,
  audioLayersAt,
  clipPan,
  clipPlaybackRate,
  compositeLayersAt,
  frameSourceTimeAt,
  isReversed,
  isTextLike,
  isVisualClip,
  previewClipAt,
  previewSourceFor,
  selectedVisualClip,
  sourceTimeAt,
  type PreviewLayer,
} from "./clipChoice";
import { effectClipsAbove, layerLook, type LayerLook } from "./layerLook";
import { BlendCompositor, canvasFiltersSupported, compositorTop, drawableLook, type PictureKind, type PlanLayer } from "./blendCompositor";
import { maskStyle } from "./masks";
import { transitionClipAt } from "./transitions";
import { applyLayerStyle, capturePointer, hideUntilFirstFrame, mediaOf, paintCanvasOf, removePaintCanvas, type StyleContext } from "./layerStyle";
import { MediaTransport, releaseMedia, setMediaValue } from "./mediaTransport";
import { AudioPan } from "./audioPan";
import { UNAVAILABLE_TEXT, VideoNotice, copyFailureCause } from "./videoNotice";
import { soundSourceUrl, videoSourceUrl } from "./videoSource";
import { animationOver, animationTime, animationVideoUrl, fetchAnimationPlays, mayAnimate } from "./animatedPicture";
import { customFontFaceName, fitCanvas, frameStepUs, layerItemSize, resizeResult, textShadow } from "./stageGeometry";
import { cssFontFamily, cssUrl, isAspectRatio } from "./colors";
import { setBoxSize, setClass, setStyle } from "./styleWriter";
import { hydrateIcons, iconHtml } from "../kit";
import { releaseFocusOnPress } from "../kit/dom";
import { applyRunLayout } from "../kit/textRuns";

/** The shared context menu, as the preview uses it. */
export interface PreviewMenu {
  show(x: number, y: number, items: ReadonlyArray<{ id: string; label: string; icon?: string }>, onPick: (id: string) => void): void;
}

type Handle = "nw" | "ne" | "sw" | "se";

interface TransformDrag {
  mode: "move" | "resize";
  clipId: string;
  handle: Handle;
  pointerId: number;
  startX: number;
  startY: number;
  startClipX: number;
  startClipY: number;
  startScale: number;
  startWidth: number;
  startHeight: number;
}

interface LayerEntry {
  layer: HTMLElement;
  item: HTMLElement;
  mediaId: string;
  content: HTMLElement | null;
  video: HTMLVideoElement | null;
  transport: MediaTransport | null;
  /** Says on the layer why its video shows nothing, if it does not. */
  notice: VideoNotice | null;
  handles: HTMLElement | null;
  /** For an animated picture played through its video copy: how many times it plays (0 for ever). */
  plays?: number;
}

interface SoundEntry {
  el: HTMLAudioElement;
  transport: MediaTransport;
  /** For a video layer's companion: the video clip whose sound this carries. */
  clipId: string;
}

const ASPECT_ITEMS = [
  { id: "16:9", label: "16:9 Widescreen", icon: "rectangle-horizontal" },
  { id: "9:16", label: "9:16 Vertical", icon: "rectangle-vertical" },
  { id: "1:1", label: "1:1 Square", icon: "square" },
  { id: "4:5", label: "4:5 Portrait", icon: "rectangle-vertical" },
  { id: "21:9", label: "21:9 Cinema", icon: "rectangle-horizontal" },
];

const FLAG_BUTTON = (name: string, icon: string, iconLabel: string, label: string): string =>
  `<button type="button" class="icon-button" data-preview-action="${name}" aria-label="${label}" data-tooltip="${label}">${iconHtml(icon, iconLabel, 16)}</button>`;

const TEMPLATE =
  `<svg class="preview-filters" width="0" height="0" aria-hidden="true" focusable="false"></svg>` +
  `<header class="panel-header panel-header--inline"><div><h2>Media player</h2></div></header>` +
  `<div class="preview-stage"></div>` +
  `<footer class="preview-controls">` +
  `<span class="preview-time">00:00:00:00</span>` +
  `<div class="transport">` +
  FLAG_BUTTON("previous", "step-back", "Previous frame", "Previous frame") +
  `<button type="button" class="icon-button preview-play" data-preview-action="play" aria-label="Play or pause" data-tooltip="Play or pause">${iconHtml("play", "Play", 18)}</button>` +
  FLAG_BUTTON("next", "step-forward", "Next frame", "Next frame") +
  `</div>` +
  `<div class="preview-flags">` +
  FLAG_BUTTON("safe-zones", "scan-line", "Safe zones", "Safe zones") +
  FLAG_BUTTON("aspect", "ratio", "Aspect ratio", "Aspect ratio") +
  FLAG_BUTTON("fullscreen", "maximize", "Fullscreen", "Fullscreen preview") +
  `</div>` +
  `</footer>`;

/** The slice of the editor state the preview draws from. */
interface View {
  project: ProjectData;
  playheadUs: number;
  selectedClipIds: string[];
  selectedMediaId: string | null;
}

const viewOf = (s: Readonly<EditorState>): View => ({
  project: s.project,
  playheadUs: s.playheadUs,
  selectedClipIds: s.selectedClipIds,
  selectedMediaId: s.selectedMediaId,
});

const sameView = (a: View, b: View): boolean =>
  a.project === b.project && a.playheadUs === b.playheadUs && a.selectedMediaId === b.selectedMediaId && shallowArrayEqual(a.selectedClipIds, b.selectedClipIds);

export class Preview {
  readonly element: HTMLElement;
  readonly stage: HTMLElement;
  private readonly timeEl: HTMLElement;
  private readonly playButton: HTMLButtonElement;
  private readonly disposer = new Disposer();
  /** Per picture item that may be animated: its play count, null for none, absent while asked. */
  private readonly animationPlays = new Map<string, number | null>();
  private readonly animationAsks = new AbortController();
  private readonly styleCtx: StyleContext;

  private modeKey = "";
  private canvas: HTMLElement | null = null;
  private readonly layers = new Map<string, LayerEntry>();
  private readonly sounds = new Map<string, SoundEntry>();
  private readonly syncKeys = new Map<string, string>();
  private readonly fontFaces = new Map<string, FontFace>();
  private readonly pan = new AudioPan();
  private single: { el: HTMLElement; media: HTMLMediaElement | null; transport: MediaTransport | null; notice?: VideoNotice } | null = null;
  /** The video layer whose sound plays (first video layer of the composite), or null. */
  video: HTMLVideoElement | null = null;
  audio: HTMLAudioElement | null = null;
  image: HTMLImageElement | null = null;

  private raf = 0;
  private isPlaying = false;
  private timelineStartedAt = 0;
  private playheadStartedAt = 0;
  private transformDrag: TransformDrag | null = null;
  private lastCanvasSize = "";
  /** The stage's client size as the last resize observation gave it; null until one arrives. */
  private stageSize: { width: number; height: number } | null = null;
  private destroyed = false;
  private renderRequest = 0;
  /** Set for the render of a pause after playing: every video is sought, whatever its time. */
  private seekEveryVideo = false;

  /** A render on the next frame (paused media that finished a seek or loaded a picture). */
  private readonly requestRender = (): void => {
    if (this.renderRequest || this.destroyed) return;
    this.renderRequest = requestAnimationFrame(() => {
      this.renderRequest = 0;
      if (!this.isPlaying) this.render();
    });
  };
  private readonly compositor = new BlendCompositor(this.requestRender);

  constructor(
    private readonly store: EditorStore,
    readonly backend: unknown = null,
    private readonly contextMenu: PreviewMenu | null = null,
  ) {
    const root = document.createElement("section");
    root.className = "preview-pane";
    root.innerHTML = TEMPLATE;
    hydrateIcons(root);
    this.element = root;
    this.stage = root.querySelector(".preview-stage") as HTMLElement;
    this.timeEl = root.querySelector(".preview-time") as HTMLElement;
    this.playButton = root.querySelector(".preview-play") as HTMLButtonElement;
    this.styleCtx = { filterRoot: root, requestRender: this.requestRender };
    this.showEmpty("Select or add a clip");

    const d = this.disposer;
    d.listen(root, "click", (e) => this.onClick(e));
    d.listen(this.stage, "pointerdown", (e) => this.onPointerDown(e));
    d.listen(window, "pointermove", (e) => this.onPointerMove(e));
    d.listen(window, "pointerup", () => this.endGesture());
    d.listen(window, "pointercancel", () => this.endGesture());
    d.listen(window, "resize", () => {
      if (typeof ResizeObserver === "undefined") this.stageSize = null;
      this.refit();
    });
    // The stage also changes size without a window resize: when the editor mounts the player
    // and when its panel separators move. Its size is kept from here, where layout is already
    // done, so that a render never has to force one to fit the canvas.
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(() => {
        const next = { width: this.stage.clientWidth, height: this.stage.clientHeight };
        const same = this.stageSize && this.stageSize.width === next.width && this.stageSize.height === next.height;
        this.stageSize = next;
        if (!same) this.refit();
      });
      observer.observe(this.stage);
      d.add(() => observer.disconnect());
    }
    d.add(this.store.select(viewOf, () => this.render(), sameView));
  }

  /** True while a press on the stage moves or resizes a clip (recorded as one step on release). */
  isGestureActive(): boolean {
    return this.transformDrag !== null;
  }

  get playing(): boolean {
    return this.isPlaying;
  }

  // ---- buttons -------------------------------------------------------------------------------

  private onClick(e: MouseEvent): void {
    const button = (e.target as Element | null)?.closest<HTMLElement>("[data-preview-action]");
    if (!button) return;
    switch (button.dataset.previewAction) {
      case "previous":
        return this.step(-1);
      case "next":
        return this.step(1);
      case "play":
        return this.playPause();
      case "safe-zones":
        button.classList.toggle("is-active");
        this.stage.classList.toggle("show-safe-zones", button.classList.contains("is-active"));
        return;
      case "aspect":
        return this.openAspectMenu(button);
      case "fullscreen":
        if (document.fullscreenElement) void document.exitFullscreen().catch(() => undefined);
        else void this.stage.requestFullscreen?.().catch(() => undefined);
        return;
    }
  }

  private openAspectMenu(button: HTMLElement): void {
    if (!this.contextMenu) return;
    const current = this.store.getState().project.metadata.aspectRatio || "16:9";
    const rect = button.getBoundingClientRect();
    const items = ASPECT_ITEMS.map((item) => ({ ...item, icon: item.id === current ? "check" : item.icon }));
    this.contextMenu.show(rect.left, rect.bottom + 8, items, (id) => {
      if (isAspectRatio(id)) this.store.setProjectAspectRatio(id);
    });
  }

  // ---- playback ------------------------------------------------------------------------------

  playPause(): void {
    if (this.isPlaying) return this.pause();
    const { project, playheadUs } = this.store.getState();
    if (!previewClipAt(project, playheadUs) && !(project.metadata.durationUs > 0)) return;
    this.isPlaying = true;
    this.setPlayIcon(true);
    this.timelineStartedAt = performance.now();
    this.playheadStartedAt = playheadUs;
    this.render();
    const state = this.store.getState();
    if (this.modeKey === "composite") {
      for (const [clipId, entry] of this.layers) {
        const clip = findClip(state.project, clipId);
        if (!clip || !entry.transport || isReversed(clip)) continue;
        setMediaValue(entry.video!, "playbackRate", clipPlaybackRate(clip));
        const target = usToSeconds(sourceTimeAt(clip, state.playheadUs));
        entry.transport.sync({ target, force: true, playing: true });
        entry.transport.run(target);
      }
      for (const sound of this.sounds.values()) {
        const clip = findClip(state.project, sound.clipId);
        if (!clip) continue;
        this.applySound(sound, clip, state.playheadUs);
        const target = usToSeconds(sourceTimeAt(clip, state.playheadUs));
        sound.transport.sync({ target, force: true, playing: true });
        if (!isReversed(clip)) sound.transport.run(target);
      }
    } else if (this.single?.transport) {
      const source = previewSourceFor(state, true);
      if (source && !isReversed(source.clip)) {
        const el = this.single.transport.el;
        setMediaValue(el, "playbackRate", clipPlaybackRate(source.clip));
        const target = usToSeconds(sourceTimeAt(source.clip, state.playheadUs));
        this.single.transport.sync({ target, force: true, playing: true });
        this.single.transport.run(target);
      }
    }
    this.raf = requestAnimationFrame(this.tick);
  }

  pause(): void {
    const wasPlaying = this.isPlaying;
    this.isPlaying = false;
    cancelAnimationFrame(this.raf);
    this.raf = 0;
    for (const entry of this.layers.values()) entry.transport?.stop();
    for (const sound of this.sounds.values()) sound.transport.stop();
    this.single?.transport?.stop();
    if (!wasPlaying || this.destroyed) return;
    this.setPlayIcon(false);
    // The paused picture of the playhead, every video sought to it even when its time already
    // lies in the wanted frame: a video that played goes on presenting frames it had decoded
    // after its pause, so its time does not tell which frame the screen shows.
    this.seekEveryVideo = true;
    try {
      // The playhead where the clock is at the pause, as the videos are: the store's moves only on
      // animation frames, which the real window's engine can hold back for a second while the
      // videos run on, so pausing there would take the picture back by as much.
      const end = Math.max(0, this.store.getState().project.metadata.durationUs);
      const clockUs = Math.min(end, this.playheadStartedAt + Math.round((performance.now() - this.timelineStartedAt) * 1000));
      if (clockUs > this.store.getState().playheadUs) this.store.setPlayhead(clockUs);
      this.render();
    } finally {
      this.seekEveryVideo = false;
    }
  }

  step(direction: number): void {
    const { project, playheadUs } = this.store.getState();
    const frame = frameStepUs(project.metadata.frameRateNum, project.metadata.frameRateDen);
    this.pause();
    this.store.setPlayhead(Math.max(0, playheadUs + Math.sign(direction) * frame));
  }

  private readonly tick = (): void => {
    if (!this.isPlaying) return;
    const elapsed = Math.round((performance.now() - this.timelineStartedAt) * 1000);
    const candidate = this.playheadStartedAt + elapsed;
    const end = Math.max(0, this.store.getState().project.metadata.durationUs);
    if (candidate >= end) {
      this.store.setPlayhead(end);
      this.pause();
      return;
    }
    this.raf = requestAnimationFrame(this.tick);
    this.store.setPlayhead(candidate);
    this.watchTransports();
  };

  /** Stuck-element checks: time that should run but stands still. */
  private watchTransports(): void {
    const { project, playheadUs } = this.store.getState();
    const watch = (transport: MediaTransport | null, clipId: string): void => {
      const clip = transport ? findClip(project, clipId) : null;
      if (clip && transport && !isReversed(clip)) transport.watch(usToSeconds(sourceTimeAt(clip, playheadUs)));
    };
    for (const [clipId, entry] of this.layers) watch(entry.transport, clipId);
    for (const sound of this.sounds.values()) watch(sound.transport, sound.clipId);
  }

  private setPlayIcon(playing: boolean): void {
    const label = playing ? "Pause" : "Play";
    this.playButton.innerHTML = iconHtml(playing ? "pause" : "play", label, 18);
    hydrateIcons(this.playButton);
  }

  // ---- render --------------------------------------------------------------------------------

  render(): void {
    if (this.destroyed) return;
    const state = this.store.getState();
    const { project, playheadUs } = state;
    // Written only when it changes: with videos playing, every change the page commits costs the
    // real window's engine a wait on its video pipeline, and animation frames come faster than
    // the project's frames.
    const time = formatTimecode(playheadUs, project.metadata.frameRateNum, project.metadata.frameRateDen);
    if (this.timeEl.textContent !== time) this.timeEl.textContent = time;
    const selected = this.isPlaying ? null : selectedVisualClip(project, state.selectedClipIds[0]);
    const layers = compositeLayersAt(project, playheadUs, selected);
    const source = previewSourceFor(state, this.isPlaying);
    const sourceIsVisual = !!source && project.clips.some((c) => c.id === source.clip.id) && isVisualClip(source.clip);
    if (layers.length > 0 && (sourceIsVisual || this.isPlaying || layers.length >= 2 || selected)) {
      this.renderComposite(project, playheadUs, layers);
      return;
    }
    if (!source) return this.showEmpty("Select or add a clip");
    if (isTextLike(source.clip)) return this.renderText(project, source.clip, playheadUs);
    if (!source.media) return this.showEmpty("Source media missing");
    if (source.media.kind === "audio") return this.renderAudio(source, playheadUs);
    if (source.media.kind === "image") {
      const plays = this.playsOf(source.media);
      if (plays === null) return this.renderImage(project, source, playheadUs);
      return this.renderVideo(project, source, playheadUs, plays);
    }
    return this.renderVideo(project, source, playheadUs);
  }

  /** Tears down the current mode when the key differs; gives whether a new mode was entered. */
  private enterMode(key: string): boolean {
    if (this.modeKey === key) return false;
    this.teardownMode();
    this.modeKey = key;
    return true;
  }

  private teardownMode(): void {
    for (const clipId of [...this.layers.keys()]) this.dropLayer(clipId);
    for (const clipId of [...this.sounds.keys()]) this.dropSound(clipId);
    this.syncKeys.clear();
    this.compositor.release();
    if (this.single) {
      removePaintCanvas(this.single.el);
      if (this.single.transport) this.single.transport.release();
      else if (this.single.media) releaseMedia(this.single.media);
      this.single.notice?.destroy();
    }
    this.single = null;
    this.video = null;
    this.audio = null;
    this.image = null;
    this.canvas = null;
    this.lastCanvasSize = "";
    this.stage.replaceChildren();
  }

  private showEmpty(message: string): void {
    if (!this.enterMode(`empty:${message}`)) return;
    const block = document.createElement("div");
    block.className = "preview-empty";
    block.innerHTML = iconHtml("play-square", "Preview", 34);
    const span = document.createElement("span");
    span.textContent = message;
    block.append(span);
    hydrateIcons(block);
    this.stage.append(block);
  }

  private renderComposite(project: ProjectData, t: number, layers: PreviewLayer[]): void {
    if (this.enterMode("composite")) {
      const canvas = document.createElement("div");
      canvas.className = "preview-composite";
      this.stage.append(canvas);
      this.canvas = canvas;
    }
    const canvas = this.canvas as HTMLElement;
    const { width: W, height: H } = project.metadata;
    setStyle(canvas, "aspect-ratio", `${Math.max(1, W || 0)} / ${Math.max(1, H || 0)}`);
    const size = this.fit(project);

    // Layer elements: drop what left, keep the rest keyed by clip, move only what is out of place.
    // A media layer whose clip left passes its elements to a clip of the same media that arrives
    // (the next part of a split clip, a source used again): a seek instead of a new decoder.
    const wanted = new Set(layers.map((l) => l.clip.id));
    const spare = new Spares();
    for (const [clipId, entry] of [...this.layers]) {
      if (wanted.has(clipId)) continue;
      if (entry.mediaId && (entry.video || entry.content instanceof HTMLImageElement)) spare.add(entry.mediaId, clipId);
      else this.dropLayer(clipId);
    }
    layers.forEach((layer, index) => {
      let entry = this.layers.get(layer.clip.id);
      const mediaId = layer.media?.id ?? "";
      if (entry && entry.mediaId !== mediaId) {
        this.dropLayer(layer.clip.id);
        entry = undefined;
      }
      if (!entry) entry = this.adoptLayer(spare, layer, t) ?? this.buildLayer(layer);
      if (canvas.children[index] !== entry.layer) canvas.insertBefore(entry.layer, canvas.children[index] ?? null);
    });
    for (const clipId of spare.left()) this.dropLayer(clipId);

    this.syncAudioLayers(project, t);

    // Every layer's look first: which layers the blend compositor draws depends on all of them.
    const looks: LayerLook[] = [];
    const plan: PlanLayer[] = [];
    const filters = canvasFiltersSupported();
    for (const layer of layers) {
      const look = layerLook(layer.clip, t, effectClipsAbove(project, layer.clip, t), transitionClipAt(project, layer.clip, t));
      const entry = this.layers.get(layer.clip.id);
      const media = entry ? mediaOf(entry.item) : null;
      let picture: PictureKind = "none";
      if (isTextLike(layer.clip)) picture = "text";
      else if (media instanceof HTMLVideoElement) picture = look.chroma || look.pixelated ? "canvas" : "video";
      else if (media) picture = look.pixelated ? "canvas" : "image";
      looks.push(look);
      plan.push({ blend: look.is3d ? "normal" : look.blendMode, picture, drawable: picture !== "text" && drawableLook(look, maskStyle(layer.clip, t), filters) });
    }
    const top = compositorTop(plan);

    this.video = null;
    const selectedId = this.store.getState().selectedClipIds[0] ?? null;
    let soundTaken = false;
    layers.forEach((layer, index) => {
      const entry = this.layers.get(layer.clip.id);
      if (!entry) return;
      const { clip } = layer;
      if (isTextLike(clip)) setStyle(entry.item, "width", `${Math.round(size.width * 0.8)}px`);
      else {
        const box = layerItemSize(size.width, size.height, layer.media?.width ?? null, layer.media?.height ?? null);
        setBoxSize(entry.item, box.width, box.height);
      }
      this.markSelected(entry, clip.id === selectedId);
      if (isTextLike(clip) && entry.content) {
        setText(entry.content, textOf(clip));
        this.applyTextProperties(entry.content, clip, t);
      }
      applyLayerStyle(entry.item, clip, t, [], null, this.styleCtx, { look: looks[index], composited: index <= top });
      if (entry.video && entry.transport && entry.plays !== undefined) {
        this.syncAnimation(entry.video, entry.transport, clip, t, entry.plays, this.layerForce(clip));
      } else if (entry.video && entry.transport) {
        // The bottom-most video layer sounds, unless its clip's own sound is off.
        const props = clipProperties(clip);
        const sounding = !soundTaken && !props.audioDetached && !props.muted;
        soundTaken = true;
        this.video ??= entry.video;
        this.syncVideoSound(entry, clip, sounding, t);
        setMediaValue(entry.video, "playbackRate", clipPlaybackRate(clip));
        this.syncLayerMedia(clip, entry.transport, t, project);
      }
    });

    const drawn = [];
    for (let i = 0; i <= top; i++) {
      const entry = this.layers.get((layers[i] as PreviewLayer).clip.id) as LayerEntry;
      const painted = (plan[i] as PlanLayer).picture === "canvas";
      drawn.push({ wrapper: entry.layer, item: entry.item, picture: painted ? paintCanvasOf(entry.item) : mediaOf(entry.item), look: looks[i] as LayerLook });
    }
    this.compositor.sync(canvas, drawn);
  }

  private fit(project: ProjectData): { width: number; height: number } {
    // Measured here only before the first resize observation (or where there is no observer).
    // A size of nothing (taken before the player was in the page) is measured again: the next
    // observation can come late on a busy machine, and the picture would stay a dot until then.
    const kept = this.stageSize && this.stageSize.width > 0 && this.stageSize.height > 0 ? this.stageSize : null;
    const stage = kept ?? { width: this.stage.clientWidth, height: this.stage.clientHeight };
    if (typeof ResizeObserver !== "undefined") this.stageSize = stage;
    const size = fitCanvas(stage.width, stage.height, project.metadata.width, project.metadata.height);
    const key = `${size.width}x${size.height}`;
    if (this.canvas && key !== this.lastCanvasSize) {
      this.lastCanvasSize = key;
      setBoxSize(this.canvas, size.width, size.height);
    }
    return size;
  }

  private refit(): void {
    if (this.modeKey === "composite") this.render();
  }

  /**
   * Moves a spare layer of the same media over to the layer's clip when its picture carries on
   * from where the element stands (the next part of a split clip, a picture); null otherwise.
   * Elements are not carried across a jump: seeking many playing videos at once can lock up
   * the real window's engine, where a fresh element does not.
   */
  private adoptLayer(spare: Spares, layer: PreviewLayer, t: number): LayerEntry | null {
    if (!layer.media || isTextLike(layer.clip)) return null;
    const target = usToSeconds(sourceTimeAt(layer.clip, t));
    const oldId = spare.take(layer.media.id, (id) => {
      const video = this.layers.get(id)?.video;
      return !video || carriesOn(video, target, this.isPlaying);
    });
    if (oldId === undefined) return null;
    const entry = this.layers.get(oldId) as LayerEntry;
    this.layers.delete(oldId);
    this.syncKeys.delete(oldId);
    this.dropSound(`pan:${oldId}`);
    entry.item.dataset.previewClipId = layer.clip.id;
    this.layers.set(layer.clip.id, entry);
    // Already in step: no forced seek for the new clip.
    this.syncKeys.set(layer.clip.id, syncKey(layer.clip));
    return entry;
  }

  private buildLayer(layer: PreviewLayer): LayerEntry {
    const el = document.createElement("div");
    el.className = "preview-layer";
    const item = document.createElement("div");
    item.className = "preview-layer-item";
    item.dataset.previewClipId = layer.clip.id;
    el.append(item);
    let content: HTMLElement | null = null;
    let video: HTMLVideoElement | null = null;
    let transport: MediaTransport | null = null;
    let notice: VideoNotice | null = null;
    if (isTextLike(layer.clip)) {
      content = document.createElement("div");
      content.className = "preview-text preview-text--layer";
    } else if (layer.media?.kind === "image" && this.playsOf(layer.media) !== null) {
      video = this.makeVideo(layer.media, true, animationVideoUrl(layer.media));
      content = video;
      transport = this.makeTransport(video);
    } else if (layer.media?.kind === "image") {
      const img = document.createElement("img");
      img.className = "preview-media";
      img.alt = "";
      img.crossOrigin = "anonymous";
      img.src = assetUrl(layer.media.sourcePath) ?? "";
      content = img;
    } else if (layer.media?.kind === "video") {
      video = this.makeVideo(layer.media, true);
      content = video;
      transport = this.makeTransport(video);
    }
    if (content) item.append(content);
    if (video && layer.media) notice = new VideoNotice(video, item, layer.media.name);
    const entry: LayerEntry = { layer: el, item, mediaId: layer.media?.id ?? "", content, video, transport, notice, handles: null };
    if (video && layer.media?.kind === "image") entry.plays = this.playsOf(layer.media) ?? 0;
    this.layers.set(layer.clip.id, entry);
    this.syncKeys.delete(layer.clip.id);
    return entry;
  }

  private makeVideo(media: MediaItem, muted: boolean, src = videoSourceUrl(media)): HTMLVideoElement {
    const video = document.createElement("video");
    video.className = "preview-media";
    video.crossOrigin = "anonymous";
    video.preload = "auto";
    video.playsInline = true;
    setMediaValue(video, "muted", muted);
    video.controls = false;
    hideUntilFirstFrame(video);
    video.src = src;
    // An animated picture's pass length comes with its metadata: its time is mapped again then.
    if (media.kind === "image") this.disposer.add(onceListener(video, "loadedmetadata", () => this.render()));
    return video;
  }

  private makeTransport(el: HTMLMediaElement): MediaTransport {
    const transport = new MediaTransport(el);
    const { frameRateNum, frameRateDen } = this.store.getState().project.metadata;
    transport.frameSeconds = frameDurationUs(frameRateNum, frameRateDen) / 1000000;
    return transport;
  }

  private dropLayer(clipId: string): void {
    const entry = this.layers.get(clipId);
    if (!entry) return;
    removePaintCanvas(entry.item);
    if (entry.video) this.pan.forget(entry.video);
    entry.transport?.release();
    entry.notice?.destroy();
    entry.layer.remove();
    this.layers.delete(clipId);
    this.syncKeys.delete(clipId);
    this.dropSound(`pan:${clipId}`);
  }

  /** Whether a layer's media is sought whatever its drift: its clip changed, or every video is. */
  private layerForce(clip: Clip): boolean {
    const key = syncKey(clip);
    const force = this.syncKeys.get(clip.id) !== key || this.seekEveryVideo;
    this.syncKeys.set(clip.id, key);
    return force;
  }

  /**
   * An animated picture's copy (one pass) at the export's frame for t: the pass's time while it
   * plays, its last frame once it has played as many times as the file says. Always silent.
   */
  private syncAnimation(video: HTMLVideoElement, transport: MediaTransport, clip: Clip, t: number, plays: number, force: boolean): void {
    setMediaValue(video, "muted", true);
    const m = this.pictureTarget(clip, t);
    const pass = video.duration;
    const running = this.isPlaying && !isReversed(clip) && !animationOver(m, pass, plays);
    // Played on, the element wraps from the pass's end to its start as the mapped time does.
    if (video.loop !== running) video.loop = running;
    const target = animationTime(m, pass, plays);
    transport.sync({ target, force, playing: running });
    if (running) transport.run(target);
    else transport.stop();
  }

  /**
   * How many times a picture item plays when it is an animation the preview times itself, null
   * when it is shown as a picture. The host is asked once per item; until it answers, the item
   * shows as a picture and is built again with the answer.
   */
  private playsOf(media: MediaItem): number | null {
    if (!mayAnimate(media)) return null;
    const known = this.animationPlays.get(media.id);
    if (known !== undefined) return known;
    if (this.animationAsks.signal.aborted) return null;
    this.animationPlays.set(media.id, null);
    void fetchAnimationPlays(media, this.animationAsks.signal).then((plays) => {
      if (plays === null || this.animationAsks.signal.aborted) return;
      this.animationPlays.set(media.id, plays);
      for (const [clipId, entry] of [...this.layers]) {
        if (entry.mediaId === media.id && entry.plays === undefined) this.dropLayer(clipId);
      }
      this.render();
    });
    return null;
  }

  private syncLayerMedia(clip: Clip, transport: MediaTransport, t: number, _project: ProjectData): void {
    const force = this.layerForce(clip);
    const target = this.pictureTarget(clip, t);
    transport.sync({ target, force, playing: this.isPlaying });
    if (this.isPlaying && !isReversed(clip)) transport.run(target);
    else transport.stop();
  }

  /** Where a clip's video stands at t (seconds): the playhead while playing, else its frame's middle. */
  private pictureTarget(clip: Clip, t: number): number {
    if (this.isPlaying) return usToSeconds(sourceTimeAt(clip, t));
    const { frameRateNum, frameRateDen } = this.store.getState().project.metadata;
    return usToSeconds(frameSourceTimeAt(clip, t, frameRateNum, frameRateDen));
  }

  /**
   * The sounding video layer plays its own sound, or, when its clip is panned, through a
   * companion <audio> on the same file (Web Audio hears nothing from <video> in the real window).
   */
  private syncVideoSound(entry: LayerEntry, clip: Clip, sounding: boolean, t: number): void {
    const video = entry.video as HTMLVideoElement;
    const panned = sounding && clipPan(clip) !== 0 && AudioPan.available;
    setMediaValue(video, "muted", !sounding || panned);
    const companionId = `pan:${clip.id}`;
    if (!panned) {
      this.dropSound(companionId);
      return;
    }
    let sound = this.sounds.get(companionId);
    if (!sound) {
      const el = document.createElement("audio");
      el.crossOrigin = "anonymous";
      el.preload = "auto";
      el.src = video.src;
      this.canvas?.append(el);
      sound = { el, transport: this.makeTransport(el), clipId: clip.id };
      this.sounds.set(companionId, sound);
    }
    setMediaValue(sound.el, "muted", false);
    setMediaValue(sound.el, "volume", 1);
    setMediaValue(sound.el, "playbackRate", clipPlaybackRate(clip));
    this.pan.setPan(sound.el, clipPan(clip));
    const target = usToSeconds(sourceTimeAt(clip, t));
    sound.transport.sync({ target, force: false, playing: this.isPlaying });
    if (this.isPlaying && !isReversed(clip)) sound.transport.run(target);
    else sound.transport.stop();
  }

  private syncAudioLayers(project: ProjectData, t: number): void {
    const audible = audioLayersAt(project, t);
    const wanted = new Set(audible.map((l) => l.clip.id));
    // As with layers: the sound of a clip that left carries on for a clip of the same file that
    // goes on from where it stands.
    const spare = new Spares();
    for (const [id, sound] of this.sounds) {
      if (!id.startsWith("pan:") && !wanted.has(id)) spare.add(sound.el.getAttribute("src") ?? "", id);
    }
    for (const layer of audible) {
      let sound = this.sounds.get(layer.clip.id);
      if (!sound) {
        const src = soundSourceUrl(layer.media);
        const target = usToSeconds(sourceTimeAt(layer.clip, t));
        const oldId = spare.take(src, (id) => carriesOn((this.sounds.get(id) as SoundEntry).el, target, this.isPlaying));
        sound = oldId === undefined ? undefined : this.sounds.get(oldId);
        if (oldId !== undefined && sound) {
          this.sounds.delete(oldId);
          sound.clipId = layer.clip.id;
        } else {
          const el = document.createElement("audio");
          el.crossOrigin = "anonymous";
          el.preload = "auto";
          el.src = src;
          this.canvas?.append(el);
          sound = { el, transport: this.makeTransport(el), clipId: layer.clip.id };
        }
        this.sounds.set(layer.clip.id, sound);
      }
      this.applySound(sound, layer.clip, t);
      const target = usToSeconds(sourceTimeAt(layer.clip, t));
      sound.transport.sync({ target, force: false, playing: this.isPlaying });
      if (this.isPlaying && !isReversed(layer.clip)) sound.transport.run(target);
      else sound.transport.stop();
    }
    for (const id of spare.left()) this.dropSound(id);
  }

  private applySound(sound: SoundEntry, clip: Clip, t: number): void {
    if (sound.clipId !== clip.id || clip.kind !== "audio") return;
    setMediaValue(sound.el, "volume", audioGainAt(clip, t));
    setMediaValue(sound.el, "muted", clipProperties(clip).muted === true);
    setMediaValue(sound.el, "playbackRate", clipPlaybackRate(clip));
    this.pan.setPan(sound.el, clipPan(clip));
  }

  private dropSound(id: string): void {
    const sound = this.sounds.get(id);
    if (!sound) return;
    this.pan.forget(sound.el);
    sound.transport.release();
    this.sounds.delete(id);
  }

  // ---- selection, handles and text -----------------------------------------------------------

  private markSelected(entry: LayerEntry, selected: boolean): void {
    setClass(entry.item, "is-selected", selected);
    if (selected && !entry.handles) {
      const handles = document.createElement("div");
      handles.className = "preview-transform-handles";
      handles.setAttribute("aria-hidden", "true");
      for (const h of ["nw", "ne", "sw", "se"]) {
        const el = document.createElement("span");
        el.className = `preview-handle preview-handle--${h}`;
        el.dataset.previewHandle = h;
        handles.append(el);
      }
      entry.item.append(handles);
      entry.handles = handles;
    } else if (!selected && entry.handles) {
      entry.handles.remove();
      entry.handles = null;
    }
  }

  private applyTextProperties(block: HTMLElement, clip: Clip, t: number): void {
    const props = clipProperties(clip);
    const num = (key: string, fallback: number): number => {
      const v = sampleProperty(clip, key, fallback, t);
      return Number.isFinite(v) ? v : fallback;
    };
    let family = typeof props.fontFamily === "string" && props.fontFamily ? props.fontFamily : "Segoe UI";
    if (typeof props.fontFilePath === "string" && props.fontFilePath) {
      family = customFontFaceName(clip);
      this.loadFontFace(family, props.fontFilePath);
    }
    setStyle(block, "font-family", cssFontFamily(family));
    setStyle(block, "font-size", `${num("fontSize", 34)}px`);
    setStyle(block, "font-weight", typeof props.fontWeight === "string" || typeof props.fontWeight === "number" ? String(props.fontWeight) : "700");
    setStyle(block, "font-style", props.fontStyle === "italic" ? "italic" : "normal");
    setStyle(block, "text-align", typeof props.textAlign === "string" ? props.textAlign : "center");
    setStyle(block, "letter-spacing", `${num("letterSpacing", 0)}px`);
    setStyle(block, "line-height", String(num("lineHeight", 1.12)));
    setStyle(block, "-webkit-text-stroke", `${num("strokeWidth", 0)}px ${typeof props.strokeColor === "string" ? safeColor(props.strokeColor) : "#000000"}`);
    setStyle(block, "text-shadow", textShadow(num("shadowOpacity", 0.65), num("shadowX", 0), num("shadowY", 2), num("shadowBlur", 8), props.shadowColor ?? "#000000"));
  }

  /** Registers a clip's uploaded font once for the life of the player. */
  private loadFontFace(name: string, path: string): void {
    if (this.fontFaces.has(name) || typeof FontFace === "undefined") return;
    const url = assetUrl(path);
    if (!url) return;
    const face = new FontFace(name, cssUrl(url));
    this.fontFaces.set(name, face);
    document.fonts.add(face);
    face.load().catch(() => undefined);
  }

  // ---- single modes --------------------------------------------------------------------------

  private renderText(project: ProjectData, clip: Clip, t: number): void {
    if (this.enterMode(`text:${clip.id}`)) {
      const block = document.createElement("div");
      block.className = "preview-text";
      this.stage.append(block);
      this.single = { el: block, media: null, transport: null };
    }
    const block = (this.single as { el: HTMLElement }).el;
    setText(block, textOf(clip));
    this.applyTextProperties(block, clip, t);
    applyLayerStyle(block, clip, t, effectClipsAbove(project, clip, t), transitionClipAt(project, clip, t), this.styleCtx);
  }

  private renderImage(project: ProjectData, source: PreviewLayer, t: number): void {
    const media = source.media as MediaItem;
    if (this.enterMode(`image:${media.id}`)) {
      const img = document.createElement("img");
      img.className = "preview-media";
      img.alt = "";
      img.crossOrigin = "anonymous";
      img.src = assetUrl(media.sourcePath) ?? "";
      this.stage.append(img);
      this.image = img;
      this.single = { el: img, media: null, transport: null };
    }
    applyLayerStyle(this.image as HTMLElement, source.clip, t, effectClipsAbove(project, source.clip, t), transitionClipAt(project, source.clip, t), this.styleCtx);
  }

  private renderVideo(project: ProjectData, source: PreviewLayer, t: number, plays?: number): void {
    const media = source.media as MediaItem;
    if (this.enterMode(`video:${media.id}`)) {
      const video = plays === undefined ? this.makeVideo(media, false) : this.makeVideo(media, true, animationVideoUrl(media));
      this.disposer.add(onceListener(video, "error", () => this.onSingleVideoError(video)));
      this.stage.append(video);
      this.video = video;
      this.single = { el: video, media: video, transport: this.makeSingleTransport(video), notice: new VideoNotice(video, this.stage, media.name) };
    }
    const video = this.video as HTMLVideoElement;
    const transport = (this.single as { transport: MediaTransport }).transport;
    setMediaValue(video, "playbackRate", clipPlaybackRate(source.clip));
    applyLayerStyle(video, source.clip, t, effectClipsAbove(project, source.clip, t), transitionClipAt(project, source.clip, t), this.styleCtx);
    if (plays !== undefined) return this.syncAnimation(video, transport, source.clip, t, plays, this.seekEveryVideo);
    const target = this.pictureTarget(source.clip, t);
    transport.sync({ target, force: this.seekEveryVideo, playing: this.isPlaying });
    if (this.isPlaying && !isReversed(source.clip)) transport.run(target);
  }

  /**
   * The transport of a media element shown alone: when the engine refuses to play it, playback
   * stops, so the playhead does not run on over a still picture or silence.
   */
  private makeSingleTransport(el: HTMLMediaElement): MediaTransport {
    const transport = this.makeTransport(el);
    transport.onRefused = () => {
      if (this.isPlaying && this.single?.transport === transport) this.pause();
    };
    return transport;
  }

  private onSingleVideoError(video: HTMLVideoElement): void {
    if (this.single?.el !== video) return;
    this.pause();
    this.showEmpty(UNAVAILABLE_TEXT);
    // The host says why it had no copy to give, when that was the cause.
    const src = video.currentSrc || video.src;
    void copyFailureCause(src).then((cause) => {
      if (cause && this.modeKey === `empty:${UNAVAILABLE_TEXT}`) this.showEmpty(cause);
    });
  }

  private renderAudio(source: PreviewLayer, t: number): void {
    const media = source.media as MediaItem;
    const entered = this.enterMode(`audio:${media.id}`);
    if (entered) {
      const block = document.createElement("div");
      block.className = "preview-audio";
      const wave = assetUrl(media.waveformPath);
      if (wave) {
        const img = document.createElement("img");
        img.alt = "";
        img.src = wave;
        block.append(img);
      } else {
        block.innerHTML = iconHtml("music", "Audio", 42);
        hydrateIcons(block);
      }
      const name = document.createElement("span");
      name.textContent = media.name;
      block.append(name);
      const el = document.createElement("audio");
      el.crossOrigin = "anonymous";
      el.preload = "metadata";
      el.src = soundSourceUrl(media);
      block.append(el);
      this.stage.append(block);
      this.audio = el;
      this.single = { el: block, media: el, transport: this.makeSingleTransport(el) };
    }
    const el = this.audio as HTMLAudioElement;
    const transport = (this.single as { transport: MediaTransport }).transport;
    const target = usToSeconds(sourceTimeAt(source.clip, t));
    if (entered || !this.isPlaying) transport.sync({ target, force: false, playing: this.isPlaying });
    setMediaValue(el, "volume", source.clip.kind === "audio" ? audioGainAt(source.clip, t) : 1);
    setMediaValue(el, "muted", clipProperties(source.clip).muted === true);
    setMediaValue(el, "playbackRate", clipPlaybackRate(source.clip));
    this.pan.setPan(el, clipPan(source.clip));
    if (this.isPlaying && !isReversed(source.clip)) transport.run(target);
  }

  // ---- transform gestures --------------------------------------------------------------------

  private onPointerDown(e: PointerEvent): void {
    if (e.button !== 0) return;
    const target = e.target as Element | null;
    const item = target?.closest<HTMLElement>("[data-preview-clip-id]");
    if (!item) return;
    const clipId = item.dataset.previewClipId ?? "";
    const { project, playheadUs } = this.store.getState();
    const clip = findClip(project, clipId);
    if (!clip || !isVisualClip(clip)) return;
    e.preventDefault();
    releaseFocusOnPress();
    capturePointer(item, e.pointerId);
    this.store.selectClip(clipId);
    const handleEl = target?.closest<HTMLElement>("[data-preview-handle]");
    const rect = item.getBoundingClientRect();
    this.transformDrag = {
      mode: handleEl ? "resize" : "move",
      clipId,
      handle: (handleEl?.dataset.previewHandle as Handle | undefined) ?? "se",
      pointerId: e.pointerId,
      startX: e.clientX,
      startY: e.clientY,
      startClipX: sampleProperty(clip, "x", 0, playheadUs),
      startClipY: sampleProperty(clip, "y", 0, playheadUs),
      startScale: sampleProperty(clip, "scale", 1, playheadUs),
      startWidth: Math.max(1, rect.width),
      startHeight: Math.max(1, rect.height),
    };
  }

  private onPointerMove(e: PointerEvent): void {
    const drag = this.transformDrag;
    if (!drag) return;
    e.preventDefault();
    const dx = e.clientX - drag.startX;
    const dy = e.clientY - drag.startY;
    if (drag.mode === "move") {
      this.store.updateClipPropertiesLive(drag.clipId, { x: Math.round(drag.startClipX + dx), y: Math.round(drag.startClipY + dy) });
      return;
    }
    const result = resizeResult(drag, dx, dy, e.altKey);
    this.store.updateClipPropertiesLive(drag.clipId, { x: result.x, y: result.y, scale: result.scale });
  }

  /** Ends a move or resize on the stage, putting the clip back where the press found it. */
  cancelGesture(): void {
    const drag = this.transformDrag;
    if (!drag) return;
    this.transformDrag = null;
    this.store.revertLive();
  }

  private endGesture(): void {
    const drag = this.transformDrag;
    if (!drag) return;
    this.transformDrag = null;
    this.store.commitLive("Transform clip");
  }

  // ---- teardown ------------------------------------------------------------------------------

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.pause();
    cancelAnimationFrame(this.renderRequest);
    this.animationAsks.abort();
    this.disposer.dispose();
    this.teardownMode();
    for (const face of this.fontFaces.values()) document.fonts.delete(face);
    this.fontFaces.clear();
    this.pan.destroy();
    this.element.remove();
  }

  /** Counts for teardown checks and benchmarks. */
  debugCounts(): { layers: number; sounds: number; fontFaces: number; mediaElements: number } {
    return {
      layers: this.layers.size,
      sounds: this.sounds.size,
      fontFaces: this.fontFaces.size,
      mediaElements: this.element.querySelectorAll("video, audio").length,
    };
  }
}

function findClip(project: ProjectData, clipId: string): Clip | undefined {
  return project.clips.find((c) => c.id === clipId);
}

function textOf(clip: Clip): string {
  const text = clipProperties(clip).text;
  return typeof text === "string" ? text : "Text";
}

/** A text block's words, and how its long runs without a space are laid out. */
function setText(block: HTMLElement, text: string): void {
  if (block.textContent === text) return;
  block.textContent = text;
  applyRunLayout(block, text);
}

function safeColor(text: string): string {
  return /^#[0-9a-fA-F]{6}$/.test(text.trim()) ? text.trim() : "#000000";
}

/** Ids of elements whose clips left, by source, until a clip of the same source takes one over. */
class Spares {
  private readonly bySource = new Map<string, string[]>();

  add(source: string, id: string): void {
    const ids = this.bySource.get(source);
    if (ids) ids.push(id);
    else this.bySource.set(source, [id]);
  }

  /** Takes out and returns the first id of `source` that `fits`, if any. */
  take(source: string, fits: (id: string) => boolean): string | undefined {
    const ids = this.bySource.get(source) ?? [];
    const index = ids.findIndex(fits);
    return index < 0 ? undefined : ids.splice(index, 1)[0];
  }

  /** Every id not taken. */
  left(): string[] {
    return [...this.bySource.values()].flat();
  }
}

/** Whether a media element stands where a clip needs it (within the drift a sync allows). */
function carriesOn(el: HTMLMediaElement, target: number, playing: boolean): boolean {
  return Math.abs(el.currentTime - target) <= (playing ? 0.35 : 0.08);
}

function syncKey(clip: Clip): string {
  return [clip.id, clip.startUs, clip.sourceInUs, clip.sourceDurationUs, clip.durationUs, clipPlaybackRate(clip), isReversed(clip) ? "true" : "false"].join(":");
}

function onceListener(el: EventTarget, type: string, fn: () => void): () => void {
  const handler = (): void => {
    el.removeEventListener(type, handler);
    fn();
  };
  el.addEventListener(type, handler);
  return () => el.removeEventListener(type, handler);
}
