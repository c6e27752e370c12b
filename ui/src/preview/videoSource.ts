import type { MediaItem } from "../model/types";
import { assetUrl } from "../bridge/asset";

/** Sound the engines may read only in part: WAV samples past 2 GiB, which the real window's engine never reaches. */
function isPcm(media: MediaItem): boolean {
  return (media.codec ?? "").toLowerCase().startsWith("pcm_");
}

/** The asset URL asking the host for a file as the engines can play it. */
function asVideo(url: string): string {
  return `${url}?as=video`;
}

/**
 * The URL a video element loads for a media item. Video is asked for as video: the host looks at
 * the file's content and answers either with the file as it is or with a video copy the engines
 * play as the export shows it (an animated GIF, which neither engine plays in a video element; an
 * MPEG program or transport stream, which the real window's engine seeks inexactly; HDR video,
 * tone-mapped to standard range). When the copy cannot be made, the answer's text says why.
 */
export function videoSourceUrl(media: MediaItem): string {
  const url = assetUrl(media.sourcePath);
  if (!url) return "";
  return media.kind === "video" ? asVideo(url) : url;
}

/** The URL a sound element loads for a media item: a WAV is asked for as video too (see isPcm). */
export function soundSourceUrl(media: MediaItem | null | undefined): string {
  const url = assetUrl(media?.sourcePath);
  if (!url || !media) return "";
  return media.kind === "video" || isPcm(media) ? asVideo(url) : url;
}
