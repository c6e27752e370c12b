// Pure rules of the media bin: which items show, counts, thumbnail times, card pictures.
import type { MediaItem } from "../model/types";
import { plural } from "./captionRules";

/** Items whose name contains the search text, any case; an empty search shows all. */
export function filterMedia(media: readonly MediaItem[], search: string): MediaItem[] {
  const needle = search.toLowerCase();
  if (needle === "") return [...media];
  return media.filter((m) => String(m.name ?? "").toLowerCase().includes(needle));
}

/** "0 items", "1 item", "2 items". */
export function itemCountText(n: number): string {
  return plural(n, "item");
}

/** The toast of an import: the number of paths sent, whether new or already there. */
export function itemsAddedText(n: number): string {
  return `${plural(n, "item")} added`;
}

/** The confirmation detail of deleting media that n clips use. */
export function clipsRemovedText(n: number): string {
  return `${plural(n, "timeline clip")} using it will also be removed.`;
}

/** Where a video's thumbnail frame is taken: a twelfth in, at most 0.25 s, halves upward. */
export function thumbnailTimeUs(durationUs: number): number {
  const d = Number.isFinite(durationUs) ? durationUs : 0;
  return Math.round(Math.min(250000, Math.max(0, d / 12)));
}

/** Where the fallback video is shown, in seconds of the element's own duration. */
export function fallbackSeekSeconds(duration: number): number {
  return Math.min(0.25, Math.max(0, (Number.isFinite(duration) ? duration : 0) / 12));
}

export type CardPicture =
  | { kind: "image"; path: string }
  | { kind: "video"; path: string }
  | { kind: "icon"; icon: "music" | "file-video" };

function present(path: unknown): path is string {
  return typeof path === "string" && path !== "";
}

/** The picture a card shows: its thumbnail, an image's own file, a video's own frame, else an icon. */
export function cardPicture(item: Pick<MediaItem, "kind" | "thumbnailPath" | "sourcePath">): CardPicture {
  if (present(item.thumbnailPath)) return { kind: "image", path: item.thumbnailPath };
  if (item.kind === "image" && present(item.sourcePath)) return { kind: "image", path: item.sourcePath };
  if (item.kind === "video" && present(item.sourcePath)) return { kind: "video", path: item.sourcePath };
  return { kind: "icon", icon: item.kind === "audio" ? "music" : "file-video" };
}

/** Whether a rendering may ask the host for a video item's thumbnail. */
export function needsThumbnail(item: Pick<MediaItem, "kind" | "thumbnailPath">): boolean {
  return item.kind === "video" && !present(item.thumbnailPath);
}

/** The fields a card is drawn from: a card whose key is unchanged is reused as it is. */
export function cardKey(item: MediaItem): string {
  return JSON.stringify([item.name, item.kind, item.durationUs, item.thumbnailPath, item.sourcePath, item.missing]);
}

/** The run of shown cards the bin puts in its grid, and the room the rows above and below take. */
export interface BinWindow {
  start: number;
  end: number;
  /** Height of the rows before `start` and after `end`, each row a pitch (card height and gap). */
  above: number;
  below: number;
}

/**
 * Which of `count` cards, in rows of `columns` each `pitch` px apart, lie within `overscan` px of
 * the visible `viewHeight` px from `scrollTop`: whole rows, so the grid's columns stay as they are.
 */
export function binWindow(count: number, columns: number, pitch: number, scrollTop: number, viewHeight: number, overscan: number): BinWindow {
  const cols = Math.max(1, Math.floor(columns) || 1);
  const rows = Math.ceil(Math.max(0, count) / cols);
  const step = pitch > 0 && Number.isFinite(pitch) ? pitch : 1;
  const height = Math.max(0, Number.isFinite(viewHeight) ? viewHeight : 0);
  // A scroll beyond the rows (the list just got shorter) shows the last of them.
  const top = Math.min(Math.max(0, rows * step - height), Math.max(0, Number.isFinite(scrollTop) ? scrollTop : 0));
  const firstRow = Math.min(rows, Math.max(0, Math.floor((top - overscan) / step)));
  const lastRow = Math.min(rows, Math.max(firstRow, Math.ceil((top + height + overscan) / step)));
  return {
    start: firstRow * cols,
    end: Math.min(count, lastRow * cols),
    above: firstRow * step,
    below: (rows - lastRow) * step,
  };
}
