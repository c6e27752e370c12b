import { beforeAll, describe, expect, it, vi } from "vitest";
import type { MediaItem } from "../../src/model/types";
import { soundSourceUrl, videoSourceUrl } from "../../src/preview/videoSource";

const item = (kind: MediaItem["kind"], codec: string | null, sourcePath = "/m/a b.x"): MediaItem => ({
  id: "m", name: "m", sourcePath, kind, durationUs: 1, width: null, height: null, frameRate: null, codec,
  audioChannels: null, thumbnailPath: null, waveformPath: null, missing: false, createdAt: "",
});

describe("which URL a media element of the preview loads", () => {
  beforeAll(() => vi.stubGlobal("window", { __KORVANE_CHANNEL__: "http://127.0.0.1:9/t/" }));
  const plain = "http://127.0.0.1:9/t/asset/%2Fm%2Fa%20b.x";
  const asVideo = `${plain}?as=video`;
  // [case, item, picture URL, sound URL]: the host decides by content whether a copy is needed.
  const cases: Array<[string, MediaItem, string, string]> = [
    ["a GIF", item("video", "gif"), asVideo, asVideo],
    ["any video (MPEG-2, HDR and the rest are told apart by the host)", item("video", "h264"), asVideo, asVideo],
    ["a video not probed", item("video", null), asVideo, asVideo],
    ["a WAV (past 2 GiB the engine stops)", item("audio", "pcm_s24le"), plain, asVideo],
    ["other sound", item("audio", "mp3"), plain, plain],
    ["a picture", item("image", "png"), plain, plain],
  ];
  it.each(cases)("%s", (_, media, picture, sound) => {
    expect(videoSourceUrl(media)).toBe(picture);
    expect(soundSourceUrl(media)).toBe(sound);
  });
  it("loads nothing for no file", () => {
    expect(videoSourceUrl(item("video", "gif", ""))).toBe("");
    expect(soundSourceUrl(null)).toBe("");
  });
});
