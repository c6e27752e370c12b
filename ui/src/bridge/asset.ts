import { assetUrlFor, channelBase } from "./transport";

/**
 * The URL under which the host serves a local file: backslashes become "/",
 * the whole path is percent-encoded as one component. null for an empty path.
 */
export function assetUrl(path: string | null | undefined): string | null {
  return assetUrlFor(channelBase(), path);
}
