import type { MediaItem } from "../model/types";
import { assetUrl } from "../bridge/asset";

/** A GIF by its probed codec, or by its name when the probe gave none. */
function isGif(media: MediaItem): boolean {
  if (media.codec) return media.codec.toLowerCase() === "gif";
  return /\.gif$/i.test(media.sourcePath);
}

/**
 * The URL a video element loads for a media item. Neither engine plays a GIF in a video element
 * (the real window's never even starts loading it), so a GIF is asked for as video: the host
 * answers with a video copy that keeps the GIF's frame times.
 */
export function videoSourceUrl(media: MediaItem): string {
  const url = assetUrl(media.sourcePath);
  if (!url) return "";
  return isGif(media) ? `${url}?as=video` : url;
}
