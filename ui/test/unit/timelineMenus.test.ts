import { describe, expect, it } from "vitest";
import { clipMenuItems, trackMenuItems } from "../../src/timeline/menus";
import { SEC, clip, media, track } from "../fixtures";

const enabled = (items: ReturnType<typeof clipMenuItems>): Record<string, boolean> =>
  Object.fromEntries(items.map((i) => [i.id, !i.disabled]));

describe("clip menu", () => {
  const items = [media("withSound"), media("silent", { audioChannels: 0 }), media("unknownSound", { audioChannels: null })];

  it.each([
    ["a video clip whose item has sound", clip("c", "v1", 0, SEC, { mediaId: "withSound" }), true],
    ["a video clip whose item has no audio channels", clip("c", "v1", 0, SEC, { mediaId: "silent" }), false],
    ["a video clip whose item does not say", clip("c", "v1", 0, SEC, { mediaId: "unknownSound" }), false],
    ["a video clip whose item is gone", clip("c", "v1", 0, SEC, { mediaId: "gone" }), false],
    ["an image clip", clip("c", "v1", 0, SEC, { kind: "image", mediaId: "withSound" }), false],
  ])("extract audio for %s: %s", (_name, c, canExtract) => {
    expect(enabled(clipMenuItems(c, [c], items, false)).extractAudio).toBe(canExtract);
  });

  it.each([
    ["not linked", null, [], false],
    ["linking to a partner", "partner", [], true],
    ["named by another clip", null, [clip("p", "a1", 0, SEC, { linkedClipId: "c" })], true],
  ])("detach audio for a clip %s", (_name, linkedClipId, others, canDetach) => {
    const c = clip("c", "v1", 0, SEC, { linkedClipId });
    expect(enabled(clipMenuItems(c, [c, ...others], items, false)).detachAudio).toBe(canDetach);
  });

  it("offers every other item, and names the keyframe toggle by the clip's state", () => {
    const c = clip("c", "v1", 0, SEC);
    const collapsed = clipMenuItems(c, [c], items, false);
    expect(collapsed.map((i) => i.id)).toEqual([
      "split", "keyframes", "extractAudio", "detachAudio", "duplicate", "copyProperties", "pasteProperties",
      "group", "ungroup", "keyframePresets", "slipLeft", "slipRight", "delete", "rippleDelete",
    ]);
    expect(collapsed.find((i) => i.id === "keyframes")?.label).toBe("Expand Keyframes");
    expect(clipMenuItems(c, [c], items, true).find((i) => i.id === "keyframes")?.label).toBe("Collapse Keyframes");
    expect(collapsed.find((i) => i.id === "keyframePresets")?.children?.map((i) => i.id)).toEqual([
      "preset:fadeIn", "preset:fadeOut", "preset:scalePop", "preset:slideIn",
    ]);
  });
});

describe("track header menu", () => {
  it.each([
    [{}, ["Lock track", "Mute track", "Hide track"]],
    [{ locked: true, muted: true, visible: false }, ["Unlock track", "Unmute track", "Show track"]],
  ])("labels follow the track's flags %j", (flags, labels) => {
    expect(trackMenuItems(track("t", "video", 0, flags)).map((i) => i.label)).toEqual(labels);
  });
});
