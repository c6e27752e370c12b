// Writes a layer's look onto the stage. The transform, opacity, blend mode, clip and overlay
// variables go on the styled element; the filter chain goes on the content inside it (media,
// paint canvas or text), which keeps drop shadows on layers turned by 90° or 180° in the real
// window's engine. Layers that engine cannot composite through CSS alone (keyed video, blended
// video, pixelation) draw their picture into a paint canvas at on-screen size.
import type { Clip } from "../model/types";
import { filterChain, layerLook, type LayerLook } from "./layerLook";
import { maskStyle } from "./masks";
import { chromaKeyFilterId, keyPixels } from "./chromaFilters";
import { setClass, setStyle } from "./styleWriter";

export interface StyleContext {
  /** Where the `.preview-filters` element lives. */
  filterRoot: ParentNode;
  /** Asks for a render when a paint canvas's picture changed outside one (a paused seek landed). */
  requestRender?: () => void;
}

const TRANSFORM_3D = / perspective\(900px\) rotateX\(0deg\) rotateY\(0deg\)/;

/** The transform without its 3-D part when the layer is not turned out of the screen plane. */
function planeTransform(look: LayerLook): string {
  return look.is3d ? look.transform : look.transform.replace(TRANSFORM_3D, "");
}

function isMedia(el: Element | null): el is HTMLVideoElement | HTMLImageElement {
  return el instanceof HTMLVideoElement || el instanceof HTMLImageElement;
}

/** The picture element of a styled element: itself when it is media, else its first media child. */
export function mediaOf(element: HTMLElement): HTMLVideoElement | HTMLImageElement | null {
  if (element.classList.contains("preview-media")) return isMedia(element) ? element : null;
  const m = element.querySelector(":scope > .preview-media");
  return isMedia(m) ? m : null;
}

/** What a layer needs drawn into a paint canvas, or null when CSS alone shows it right. */
export function paintNeeds(look: LayerLook, media: HTMLVideoElement | HTMLImageElement | null, composited = false): { key: boolean; factor: number } | null {
  if (!media) return null;
  const video = media instanceof HTMLVideoElement;
  const key = video && look.chroma !== null;
  // A blended video that the blend compositor draws needs no canvas of its own.
  const blended = video && look.blendMode !== "normal" && !look.is3d && !composited;
  if (!key && !blended && !look.pixelated) return null;
  return { key, factor: look.pixelFactor };
}

/**
 * Styles one layer at a time: the composite's `.preview-layer-item`, or in a single mode the
 * `.preview-media` / `.preview-text` element itself. Returns the look it wrote.
 */
export function applyLayerStyle(
  element: HTMLElement,
  clip: Clip,
  timeUs: number,
  effectClips: readonly Clip[],
  transitionClip: Clip | null,
  ctx: StyleContext,
  options: { look?: LayerLook; composited?: boolean } = {},
): LayerLook {
  const look = options.look ?? layerLook(clip, timeUs, effectClips, transitionClip);
  const single = element.classList.contains("preview-media") || (element.classList.contains("preview-text") && !element.closest(".preview-layer-item"));
  const media = mediaOf(element);
  const content: HTMLElement = single ? element : ((element.querySelector(":scope > .preview-media, :scope > .preview-text") as HTMLElement | null) ?? element);
  // Shown alone, a layer is never blended with anything, but is keyed and pixelated as in the composite.
  const needs = paintNeeds(look, media, single || options.composited);

  const blend = look.is3d ? "normal" : look.blendMode;
  setStyle(element, "opacity", String(look.opacity));
  setStyle(element, "mix-blend-mode", blend);
  setStyle(element, "color", look.color);
  // The grain and the scanline/vignette overlay exist only while they show: even at zero
  // strength they would be painted and blended over the layer on every frame, and their moving
  // offsets would restyle every layer on every frame.
  const grain = look.vars["--grain-opacity"] !== "0";
  const overlay = look.vars["--scanline-opacity"] !== "0" || look.vars["--vignette-opacity"] !== "0";
  for (const [name, value] of Object.entries(look.vars)) {
    if ((name === "--grain-x" || name === "--grain-y") && !grain) continue;
    if (name === "--scanline-shift" && look.vars["--scanline-opacity"] === "0") continue;
    setStyle(element, name, value);
  }
  setClass(element, "has-grain", grain);
  setClass(element, "has-overlay", overlay);
  setClass(element, "is-pixelated", look.pixelated);
  setStyle(element, "image-rendering", look.pixelated ? "pixelated" : "");
  setStyle(element, "border-radius", look.borderRadius);

  // The chroma key runs as an SVG filter except on video, which the paint canvas keys.
  const keyByFilter = look.chroma !== null && !(media instanceof HTMLVideoElement);
  const chain = filterChain(look, keyByFilter && look.chroma ? chromaKeyFilterId(ctx.filterRoot, look.chroma) : "");

  if (media && media !== element) {
    setStyle(media, "--pixelate-factor", look.vars["--pixelate-factor"] as string);
    setStyle(media, "--pixelate-size", look.vars["--pixelate-size"] as string);
    setClass(media, "is-pixelated", look.pixelated);
    setStyle(media, "image-rendering", look.pixelated ? "pixelated" : "");
  }

  // Blending works in both engines only on layers in the screen plane whose picture is not a
  // <video>: such layers get the plane form of the transform (the same picture); a layer turned
  // in 3-D draws normally in both engines. A plain layer (no filter, no paint canvas, not drawn
  // by the blend compositor) gets the plane form too: with the 3-D form on every layer, each frame
  // the real window's engine composites while videos play takes several times longer. The others
  // keep the 3-D form, under which that engine draws drop shadows on layers turned by 90° and
  // hands the frames of unseen videos to the blend compositor.
  const plane = blend !== "normal" || (chain === "" && !needs && !options.composited);
  setStyle(element, "transform", plane ? planeTransform(look) : look.transform);

  const canvas = syncPaintCanvas(element, media, needs, look, single, ctx.requestRender);
  if (canvas) {
    setStyle(canvas, "filter", chain);
    if (content !== element) setStyle(content, "filter", "");
  }
  if (!canvas || single) setStyle(content, "filter", chain);

  applyLayerClip(element, clip, timeUs, look.clipPath);
  return look;
}

/** A transition's or animation's clip path, else the clip's own mask (or crop). */
export function applyLayerClip(element: HTMLElement, clip: Clip, timeUs: number, clipPath: string | null): void {
  if (clipPath) {
    setStyle(element, "clip-path", clipPath);
    setStyle(element, "mask-image", "");
    setStyle(element, "-webkit-mask-image", "");
    setStyle(element, "mask-composite", "");
    setStyle(element, "-webkit-mask-composite", "");
    return;
  }
  const m = maskStyle(clip, timeUs);
  setStyle(element, "clip-path", m.clipPath);
  setStyle(element, "mask-image", m.maskImage);
  setStyle(element, "-webkit-mask-image", m.maskImage);
  setStyle(element, "mask-composite", m.maskComposite);
  setStyle(element, "-webkit-mask-composite", m.webkitMaskComposite);
  const sized = m.maskImage ? "100% 100%" : "";
  const repeat = m.maskImage ? "no-repeat" : "";
  setStyle(element, "mask-size", sized);
  setStyle(element, "-webkit-mask-size", sized);
  setStyle(element, "mask-repeat", repeat);
  setStyle(element, "-webkit-mask-repeat", repeat);
}

// ---- the paint canvas ------------------------------------------------------------------------

interface PaintState {
  canvas: HTMLCanvasElement;
  context: CanvasRenderingContext2D | null;
  lastKey: string;
  dirty: boolean;
  off: () => void;
}

const paints = new WeakMap<HTMLElement, PaintState>();

/** Canvases in use by the preview (teardown checks and benchmarks). */
export let livePaintCanvases = 0;

function containerOf(element: HTMLElement, single: boolean): HTMLElement | null {
  return single ? element.parentElement : element;
}

/**
 * Creates, reuses or removes the layer's paint canvas; draws the current picture into it when it
 * changed. Gives the canvas while it shows a drawn frame, else null (the media shows instead).
 */
export function syncPaintCanvas(
  element: HTMLElement,
  media: HTMLVideoElement | HTMLImageElement | null,
  needs: { key: boolean; factor: number } | null,
  look: LayerLook,
  single: boolean,
  requestRender?: () => void,
): HTMLCanvasElement | null {
  const container = containerOf(element, single);
  const state = paints.get(element);
  if (!needs || !media || !container) {
    if (state) removePaintCanvas(element);
    if (media) showMedia(media, true, single);
    return null;
  }
  let paint = state;
  if (!paint) {
    const canvas = document.createElement("canvas");
    canvas.className = single ? "preview-pixel-canvas preview-pixel-canvas--single" : "preview-pixel-canvas";
    canvas.setAttribute("aria-hidden", "true");
    container.append(canvas);
    const markDirty = (): void => {
      if (paint) paint.dirty = true;
      requestRender?.();
    };
    media.addEventListener("seeked", markDirty);
    media.addEventListener("loadeddata", markDirty);
    media.addEventListener("load", markDirty);
    paint = {
      canvas,
      context: null,
      lastKey: "",
      dirty: true,
      off: () => {
        media.removeEventListener("seeked", markDirty);
        media.removeEventListener("loadeddata", markDirty);
        media.removeEventListener("load", markDirty);
      },
    };
    paints.set(element, paint);
    livePaintCanvases += 1;
  }
  const drawn = drawPaint(paint, media, container, element, needs, look, single);
  showMedia(media, !drawn, single);
  return drawn ? paint.canvas : null;
}

/**
 * Shows or hides the media beneath a paint canvas. In the composite it is hidden by opacity, not
 * visibility: the real window's engine stops handing H.264 frames to drawImage once a video is
 * visibility-hidden. A single-mode element carries the layer's own opacity, so it uses visibility.
 */
function showMedia(media: HTMLVideoElement | HTMLImageElement, show: boolean, single: boolean): void {
  if (single) {
    media.style.visibility = show ? "" : "hidden";
    return;
  }
  media.style.visibility = "";
  setStyle(media, "opacity", show ? "" : "0");
}

/** The layer's paint canvas while it holds a drawn picture, else null. */
export function paintCanvasOf(element: HTMLElement): HTMLCanvasElement | null {
  const paint = paints.get(element);
  return paint && paint.lastKey !== "" ? paint.canvas : null;
}

export function removePaintCanvas(element: HTMLElement): void {
  const paint = paints.get(element);
  if (!paint) return;
  paint.off();
  paint.canvas.width = 0;
  paint.canvas.height = 0;
  paint.canvas.remove();
  paints.delete(element);
  livePaintCanvases -= 1;
}

function sourceSize(media: HTMLVideoElement | HTMLImageElement): { width: number; height: number } {
  return media instanceof HTMLVideoElement
    ? { width: media.videoWidth, height: media.videoHeight }
    : { width: media.naturalWidth, height: media.naturalHeight };
}

/** fitContain: the source fitted inside the box and centred. */
export function fitContain(sw: number, sh: number, bw: number, bh: number): { x: number; y: number; width: number; height: number } {
  const k = Math.min(bw / sw, bh / sh);
  const width = sw * k;
  const height = sh * k;
  return { x: (bw - width) / 2, y: (bh - height) / 2, width, height };
}

function drawPaint(
  paint: PaintState,
  media: HTMLVideoElement | HTMLImageElement,
  container: HTMLElement,
  element: HTMLElement,
  needs: { key: boolean; factor: number },
  look: LayerLook,
  single: boolean,
): boolean {
  const source = sourceSize(media);
  if (!source.width || !source.height) return false;
  if (media instanceof HTMLVideoElement && media.readyState < HTMLMediaElement.HAVE_CURRENT_DATA) return false;
  // The canvas takes the untransformed layout box, so the layer's own transform applies once;
  // its backing store takes the on-screen size (smaller when pixelated; never above the source).
  const box = single ? media : element;
  const layoutW = Math.max(1, box.offsetWidth);
  const layoutH = Math.max(1, box.offsetHeight);
  const screen = (single ? media : container).getBoundingClientRect();
  const F = Math.max(1, needs.factor);
  const screenW = Math.max(1, Math.round(screen.width));
  const screenH = Math.max(1, Math.round(screen.height));
  const w = F > 1 ? Math.max(2, Math.round(screenW / F)) : Math.max(2, Math.min(screenW, source.width));
  const h = F > 1 ? Math.max(2, Math.round(screenH / F)) : Math.max(2, Math.min(screenH, source.height));
  const { canvas } = paint;
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  setStyle(canvas, "width", `${layoutW}px`);
  setStyle(canvas, "height", `${layoutH}px`);
  if (single) {
    setStyle(canvas, "left", `${media.offsetLeft}px`);
    setStyle(canvas, "top", `${media.offsetTop}px`);
    setStyle(canvas, "transform", media.style.transform);
    setStyle(canvas, "opacity", media.style.opacity);
    setStyle(canvas, "mix-blend-mode", media.style.mixBlendMode);
  } else {
    setStyle(canvas, "left", "0px");
    setStyle(canvas, "top", "0px");
  }
  setStyle(canvas, "image-rendering", F > 1 ? "pixelated" : "auto");

  const time = media instanceof HTMLVideoElement ? media.currentTime : 0;
  const drawKey = `${media.currentSrc}|${time}|${w}x${h}|${needs.key ? look.chroma?.id : ""}|${F}`;
  if (!paint.dirty && drawKey === paint.lastKey) return true;
  if (!paint.context) paint.context = canvas.getContext("2d", { willReadFrequently: needs.key });
  const g = paint.context;
  if (!g) return false;
  try {
    g.clearRect(0, 0, w, h);
    g.imageSmoothingEnabled = F <= 1;
    const r = fitContain(source.width, source.height, w, h);
    g.drawImage(media, r.x, r.y, r.width, r.height);
    if (needs.key && look.chroma) {
      const pixels = g.getImageData(0, 0, w, h);
      keyPixels(pixels.data, look.chroma);
      g.putImageData(pixels, 0, 0);
    }
  } catch {
    return false;
  }
  paint.lastKey = drawKey;
  paint.dirty = false;
  return true;
}

// ---- small element helpers -------------------------------------------------------------------

/** Hides a video until it has a current frame (checked on its first frame events and next frame). */
export function hideUntilFirstFrame(video: HTMLVideoElement): void {
  video.style.visibility = "hidden";
  let done = false;
  const check = (): void => {
    if (done) return;
    if (video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) {
      done = true;
      video.style.visibility = "";
      off();
    }
  };
  const events = ["loadeddata", "canplay", "seeked"] as const;
  const off = (): void => {
    for (const e of events) video.removeEventListener(e, check);
  };
  for (const e of events) video.addEventListener(e, check, { once: true });
  requestAnimationFrame(check);
}

export function capturePointer(element: Element, pointerId: number): void {
  try {
    element.setPointerCapture(pointerId);
  } catch {
    // A refused capture is ignored.
  }
}
