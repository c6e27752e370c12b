// Stage geometry and transform-gesture arithmetic: canvas fitting, layer sizes, handle drags,
// text shadows and custom font face names.
import type { Clip } from "../model/types";
import { frameDurationUs } from "../model/timeFormat";
import { rgbaColor } from "./colors";

export interface Size {
  width: number;
  height: number;
}

/** The composite canvas fitted to the stage, keeping the project's ratio, in whole pixels. */
export function fitCanvas(stageWidth: number, stageHeight: number, projectWidth: number, projectHeight: number): Size {
  const ratio = Math.max(1, projectWidth || 0) / Math.max(1, projectHeight || 0);
  const spaceW = Math.max(1, stageWidth - 48);
  const spaceH = Math.max(1, stageHeight - 28);
  let width = spaceW;
  let height = width / ratio;
  if (height > spaceH) {
    height = spaceH;
    width = height * ratio;
  }
  return { width: Math.round(width), height: Math.round(height) };
}

/** A media layer's box inside the canvas: the media's aspect (16:9 without one), contained. */
export function layerItemSize(canvasWidth: number, canvasHeight: number, mediaWidth: number | null, mediaHeight: number | null): Size {
  const aspect = mediaWidth && mediaHeight && mediaWidth > 0 && mediaHeight > 0 ? mediaWidth / mediaHeight : 16 / 9;
  let width = Math.max(1, canvasWidth);
  let height = width / aspect;
  if (height > canvasHeight) {
    height = Math.max(1, canvasHeight);
    width = height * aspect;
  }
  return { width: Math.round(width), height: Math.round(height) };
}

export interface ResizeStart {
  handle: "nw" | "ne" | "sw" | "se";
  startClipX: number;
  startClipY: number;
  startScale: number;
  startWidth: number;
  startHeight: number;
}

/** The clip's x, y and scale while a corner handle is dragged by (dx, dy). */
export function resizeResult(start: ResizeStart, dx: number, dy: number, altKey: boolean): { x: number; y: number; scale: number } {
  const sx = start.handle === "ne" || start.handle === "se" ? 1 : -1;
  const sy = start.handle === "sw" || start.handle === "se" ? 1 : -1;
  const widthRatio = (start.startWidth + dx * sx) / start.startWidth;
  const heightRatio = (start.startHeight + dy * sy) / start.startHeight;
  const factor = Math.max(0.05, Math.max(widthRatio, heightRatio));
  const scale = Math.round(start.startScale * factor * 1000) / 1000;
  const growW = start.startWidth * (factor - 1);
  const growH = start.startHeight * (factor - 1);
  const shiftX = altKey ? 0 : (growW / 2) * sx;
  const shiftY = altKey ? 0 : (growH / 2) * sy;
  return { x: Math.round(start.startClipX + shiftX), y: Math.round(start.startClipY + shiftY), scale };
}

/** The frame length of frame steps in whole microseconds; a rate that is not positive counts as 30/1. */
export function frameStepUs(frameRateNum: number, frameRateDen: number): number {
  return Math.round(frameDurationUs(frameRateNum, frameRateDen));
}

/** Text shadow of a text layer: "none" without opacity, else offsets, blur and an rgba colour. */
export function textShadow(opacity: number, x: number, y: number, blur: number, color: unknown): string {
  if (!(opacity > 0)) return "none";
  return `${x}px ${y}px ${blur}px ${rgbaColor(color, opacity)}`;
}

/** The face name of a clip's uploaded font. */
export function customFontFaceName(clip: Pick<Clip, "id">): string {
  return `KorvaneCustomFont-${clip.id.replace(/[^A-Za-z0-9_-]/g, "")}`;
}
