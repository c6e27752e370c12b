// Blending the real window's engine cannot do through CSS: `mix-blend-mode` has no effect on
// video, nor across the engine's composited video layers. When a blended layer sits over a
// video (or is one), that layer and every layer beneath it are drawn into one canvas at the
// composite's on-screen size, each with its 2-D transform, opacity and filter, the blended ones
// with the matching canvas composite operation; their own elements stay in place but unseen.
// Both engines take this path for the same scenes, so they show the same picture.
import { IDENTITY_FILTER, type LayerLook } from "./layerLook";
import type { MaskStyle } from "./masks";
import { setClass } from "./styleWriter";

/** The canvas composite operation of a CSS blend mode; null for normal. */
export function compositeOperation(cssBlend: string): GlobalCompositeOperation | null {
  if (cssBlend === "normal" || cssBlend === "") return null;
  if (cssBlend === "plus-lighter") return "lighter";
  return cssBlend as GlobalCompositeOperation;
}

/** What a layer shows: a live picture (video, or a canvas painted from one), an image, text. */
export type PictureKind = "video" | "canvas" | "image" | "text" | "none";

export interface PlanLayer {
  /** The blend mode the layer is shown with. */
  blend: string;
  picture: PictureKind;
  /** Whether the canvas can draw the layer exactly as CSS shows it. */
  drawable: boolean;
}

/**
 * The index of the top-most layer that must be drawn by the compositor (it and every layer beneath
 * it), or -1 when CSS shows the composite right: a blended layer that is, or lies over, a live
 * picture. When any layer of that range cannot be drawn, CSS shows it (-1).
 */
export function compositorTop(layers: readonly PlanLayer[]): number {
  let top = -1;
  let liveBelow = false;
  layers.forEach((layer, index) => {
    const live = layer.picture === "video" || layer.picture === "canvas";
    if (layer.blend !== "normal" && (live || liveBelow)) top = index;
    if (live) liveBelow = true;
  });
  for (let i = 0; i <= top; i++) if (!layers[i]?.drawable) return -1;
  return top;
}

/** The canvas filter of a look: "none" when it changes nothing. */
export function canvasFilter(look: LayerLook): string {
  const parts = [look.filterBase === IDENTITY_FILTER ? "" : look.filterBase, look.shadows].filter((p) => p !== "");
  return parts.length ? parts.join(" ") : "none";
}

/**
 * Whether the compositor draws the layer as CSS shows it: in the screen plane, with no clip,
 * mask, rounded corners or overlay, and a filter only where the canvas has filters.
 */
export function drawableLook(look: LayerLook, mask: MaskStyle, canvasHasFilter: boolean): boolean {
  if (look.is3d || look.clipPath || mask.clipPath || mask.maskImage || look.borderRadius) return false;
  for (const name of ["--vignette-opacity", "--grain-opacity", "--scanline-opacity"]) if ((look.vars[name] ?? "0") !== "0") return false;
  return canvasHasFilter || canvasFilter(look) === "none";
}

/** One layer as the compositor draws it. */
export interface DrawLayer {
  /** The layer's wrapper in the composite (`.preview-layer`). */
  wrapper: HTMLElement;
  /** The styled item (`.preview-layer-item`): its layout box and computed transform place the picture. */
  item: HTMLElement;
  /** What to draw: the item's paint canvas, else its media; null for nothing. */
  picture: HTMLVideoElement | HTMLImageElement | HTMLCanvasElement | null;
  look: LayerLook;
}

let filterSupport: boolean | null = null;

/** Whether this engine's 2-D canvas applies `filter`. */
export function canvasFiltersSupported(): boolean {
  if (filterSupport === null) {
    try {
      const g = document.createElement("canvas").getContext("2d");
      filterSupport = !!g && "filter" in g;
    } catch {
      filterSupport = false;
    }
  }
  return filterSupport;
}

/** fitContain: the source fitted inside the box and centred. */
function contain(sw: number, sh: number, bw: number, bh: number): [number, number, number, number] {
  const k = Math.min(bw / sw, bh / sh);
  return [(bw - sw * k) / 2, (bh - sh * k) / 2, sw * k, sh * k];
}

function sourceSize(p: HTMLVideoElement | HTMLImageElement | HTMLCanvasElement): [number, number] {
  if (p instanceof HTMLVideoElement) return [p.videoWidth, p.videoHeight];
  if (p instanceof HTMLImageElement) return [p.naturalWidth, p.naturalHeight];
  return [p.width, p.height];
}

function transformOf(item: HTMLElement): DOMMatrix {
  try {
    const text = getComputedStyle(item).transform;
    return new DOMMatrix(text && text !== "none" ? text : undefined);
  } catch {
    return new DOMMatrix();
  }
}

/** The canvas that stands for the bottom layers of a composite, and the listeners that redraw it. */
export class BlendCompositor {
  private canvas: HTMLCanvasElement | null = null;
  private context: CanvasRenderingContext2D | null = null;
  private wrappers: HTMLElement[] = [];
  private watched = new Map<HTMLMediaElement, () => void>();
  private lastKey = "";
  private dirty = true;

  /** requestRender: asks the player for a render (a paused seek landed, a picture loaded). */
  constructor(private readonly requestRender: () => void) {}

  get active(): boolean {
    return this.canvas !== null;
  }

  /**
   * Draws the given layers (bottom first; the last is the top of the range) into the canvas
   * placed just above that top layer, or removes the canvas when there are none.
   */
  sync(composite: HTMLElement, layers: readonly DrawLayer[]): void {
    const top = layers[layers.length - 1];
    if (!top) return this.release();
    this.markComposited(layers.map((l) => l.wrapper));
    this.watch(layers);
    let canvas = this.canvas;
    if (!canvas) {
      canvas = document.createElement("canvas");
      canvas.className = "preview-blend-canvas";
      canvas.setAttribute("aria-hidden", "true");
      this.canvas = canvas;
      this.dirty = true;
    }
    if (canvas.parentElement !== top.wrapper) {
      top.wrapper.append(canvas);
      this.dirty = true;
    }
    this.draw(composite, layers);
  }

  private markComposited(wrappers: HTMLElement[]): void {
    const wanted = new Set(wrappers);
    for (const w of this.wrappers) if (!wanted.has(w)) setClass(w, "is-composited", false);
    for (const w of wrappers) setClass(w, "is-composited", true);
    this.wrappers = wrappers;
  }

  private watch(layers: readonly DrawLayer[]): void {
    const media = new Set<HTMLMediaElement>();
    for (const l of layers) {
      const m = l.item.querySelector(":scope > video, :scope > img");
      if (m instanceof HTMLMediaElement) media.add(m);
    }
    for (const [el, off] of this.watched) {
      if (!media.has(el)) {
        off();
        this.watched.delete(el);
      }
    }
    for (const el of media) {
      if (this.watched.has(el)) continue;
      const redraw = (): void => {
        this.dirty = true;
        this.requestRender();
      };
      for (const type of ["seeked", "loadeddata"]) el.addEventListener(type, redraw);
      this.watched.set(el, () => {
        for (const type of ["seeked", "loadeddata"]) el.removeEventListener(type, redraw);
      });
    }
  }

  private draw(composite: HTMLElement, layers: readonly DrawLayer[]): void {
    const canvas = this.canvas as HTMLCanvasElement;
    const screen = composite.getBoundingClientRect();
    const layoutW = Math.max(1, composite.clientWidth);
    const layoutH = Math.max(1, composite.clientHeight);
    const w = Math.max(1, Math.round(screen.width));
    const h = Math.max(1, Math.round(screen.height));
    // Read every layer's placement before any write (one layout per frame).
    const placed = layers.map((l) => ({
      layer: l,
      left: l.item.offsetLeft,
      top: l.item.offsetTop,
      width: l.item.offsetWidth,
      height: l.item.offsetHeight,
      matrix: transformOf(l.item),
      filter: canvasFilter(l.look),
      time: l.picture instanceof HTMLVideoElement ? l.picture.currentTime : -1,
    }));
    const key = [w, h, ...placed.map((p) => [p.left, p.top, p.width, p.height, p.matrix.toString(), p.filter, p.time, p.layer.look.opacity, p.layer.look.blendMode, p.layer.picture?.tagName ?? ""].join(","))].join("|");
    if (!this.dirty && key === this.lastKey) return;
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    if (!this.context) this.context = canvas.getContext("2d");
    const g = this.context;
    if (!g) return;
    let complete = true;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalAlpha = 1;
    g.globalCompositeOperation = "source-over";
    g.filter = "none";
    g.fillStyle = getComputedStyle(composite).backgroundColor || "#050505";
    g.fillRect(0, 0, w, h);
    const kx = w / layoutW;
    const ky = h / layoutH;
    for (const p of placed) {
      const picture = p.layer.picture;
      if (!picture) continue;
      if (picture instanceof HTMLVideoElement && picture.readyState < HTMLMediaElement.HAVE_CURRENT_DATA) {
        complete = false;
        continue;
      }
      const [sw, sh] = sourceSize(picture);
      if (!sw || !sh || !p.width || !p.height) {
        complete = false;
        continue;
      }
      const m = p.matrix;
      g.setTransform(kx, 0, 0, ky, 0, 0);
      g.translate(p.left + p.width / 2, p.top + p.height / 2);
      g.transform(m.a, m.b, m.c, m.d, m.e, m.f);
      g.translate(-p.width / 2, -p.height / 2);
      g.globalAlpha = p.layer.look.opacity;
      g.globalCompositeOperation = compositeOperation(p.layer.look.is3d ? "normal" : p.layer.look.blendMode) ?? "source-over";
      g.filter = p.filter;
      const painted = picture instanceof HTMLCanvasElement;
      g.imageSmoothingEnabled = !(painted && p.layer.look.pixelated);
      try {
        if (painted) g.drawImage(picture, 0, 0, p.width, p.height);
        else if (g.globalCompositeOperation === "source-over") g.drawImage(picture, ...contain(sw, sh, p.width, p.height));
        else {
          // The real window's engine ignores the blend of a video drawn straight in (it copies
          // it over the backdrop), so the picture goes through a scratch canvas first.
          const [x, y, dw, dh] = contain(sw, sh, p.width, p.height);
          const scratch = this.scratchFor(Math.min(sw, Math.round(dw * kx)), Math.min(sh, Math.round(dh * ky)));
          scratch.context.clearRect(0, 0, scratch.canvas.width, scratch.canvas.height);
          scratch.context.drawImage(picture, 0, 0, scratch.canvas.width, scratch.canvas.height);
          g.drawImage(scratch.canvas, x, y, dw, dh);
        }
      } catch {
        complete = false;
      }
    }
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalAlpha = 1;
    g.globalCompositeOperation = "source-over";
    g.filter = "none";
    this.lastKey = key;
    this.dirty = !complete;
  }

  private scratch: { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } | null = null;

  private scratchFor(width: number, height: number): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
    if (!this.scratch) {
      const canvas = document.createElement("canvas");
      const context = canvas.getContext("2d");
      if (!context) throw new Error("no 2-D canvas");
      this.scratch = { canvas, context };
    }
    const { canvas } = this.scratch;
    const w = Math.max(1, width);
    const h = Math.max(1, height);
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    return this.scratch;
  }

  /** Removes the canvas and shows the layers' own elements again. */
  release(): void {
    for (const off of this.watched.values()) off();
    this.watched.clear();
    this.markComposited([]);
    if (this.canvas) {
      this.canvas.width = 0;
      this.canvas.height = 0;
      this.canvas.remove();
    }
    this.canvas = null;
    this.context = null;
    if (this.scratch) {
      this.scratch.canvas.width = 0;
      this.scratch.canvas.height = 0;
    }
    this.scratch = null;
    this.lastKey = "";
    this.dirty = true;
  }
}
