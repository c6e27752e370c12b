import { assetUrlFor, channelBase } from "./transport";

/**
 * The URL under which the host serves a local file: the whole path is
 * percent-encoded as one component, every character kept (a backslash is an
 * ordinary character of a file name). null for an empty path.
 */
export function assetUrl(path: string | null | undefined): string | null {
  return assetUrlFor(channelBase(), path);
}
