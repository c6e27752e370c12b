import { describe, expect, it } from "vitest";
import { EditorStore } from "../../src/store/editorStore";
import { mergeMediaLists } from "../../src/model/mediaChanges";
import { clipProperties } from "../../src/model/propertyMap";
import type { Caption, JsonValue, ProjectData } from "../../src/model/types";
import { SEC, clip, clipById, media, normalized, project, track, trackOrder } from "../fixtures";

const current = (store: EditorStore): ProjectData => store.state.get().project;
const storeWith = (parts: Partial<ProjectData>): EditorStore => new EditorStore(normalized(project(parts)));

describe("merging imported media", () => {
  it.each([
    ["the same path keeps the id and takes the new fields", "/m/a.mp4", ["a"], "/cache/a.jpg"],
    ["a path differing only in letter case is another file", "/m/A.mp4", ["a", "stored"], null],
    ["a backslash is an ordinary character", "\\m\\a.mp4", ["a", "stored"], null],
  ])("%s", (_name, path, ids, thumbnail) => {
    const merged = mergeMediaLists(
      [media("a", { sourcePath: "/m/a.mp4" })],
      [media("stored", { sourcePath: path, thumbnailPath: "/cache/a.jpg" })],
    );
    expect(merged.map((m) => m.id)).toEqual(ids);
    expect(merged[0]?.thumbnailPath).toBe(thumbnail);
  });

  it("re-import keeps clips valid, selects the last stored item and prunes the selection", () => {
    const store = storeWith({
      media: [media("a", { sourcePath: "/m/a.mp4" }), media("b", { sourcePath: "/m/b.mp4" })],
      clips: [clip("c", "v1", 0, SEC, { mediaId: "a" })],
    });
    store.selectClip("c");
    store.selectClip("gone", true);
    store.toggleExpandedKeyframes("gone");
    store.mergeImportedProject({
      ...project(),
      media: [media("x1", { sourcePath: "/m/a.mp4", durationUs: 7 * SEC }), media("x2", { sourcePath: "/m/new.mp4" })],
    });
    const s = store.state.get();
    expect(s.project.media.map((m) => m.id)).toEqual(["a", "b", "x2"]);
    expect(s.project.media[0]?.durationUs).toBe(7 * SEC);
    expect(s).toMatchObject({ selectedMediaId: "x2", selectedClipIds: ["c"], expandedKeyframeClipIds: [], dirty: true });
    expect(store.undoStack).toHaveLength(0);
  });

  it("a relinked item followed by importing its old path again keeps both items", () => {
    const store = storeWith({ media: [media("a", { sourcePath: "/old/clip.mp4" })] });
    store.mergeImportedProject({
      ...project(),
      media: [media("a", { sourcePath: "/new/clip.mp4" }), media("b", { sourcePath: "/old/clip.mp4" })],
    });
    expect(store.state.get().project.media.map((m) => [m.id, m.sourcePath])).toEqual([
      ["a", "/new/clip.mp4"],
      ["b", "/old/clip.mp4"],
    ]);
  });

  it("an empty import keeps the previous media selection, else selects the first item", () => {
    const store = storeWith({ media: [media("a"), media("b")] });
    store.selectMedia("b");
    store.mergeImportedProject({ ...project(), media: [] });
    expect(store.state.get().selectedMediaId).toBe("b");
    store.selectMedia(null);
    store.mergeImportedProject({ ...project(), media: [] });
    expect(store.state.get().selectedMediaId).toBe("a");
  });
});

describe("deleting media", () => {
  it("removes its clips and their transitions, and moves the library selection", () => {
    const store = storeWith({
      media: [media("keep"), media("gone")],
      clips: [
        clip("c1", "v1", 0, 2 * SEC, { mediaId: "gone" }),
        clip("c2", "v1", 5 * SEC, 2 * SEC, { mediaId: "gone" }),
        clip("c3", "v1", 2 * SEC, 3 * SEC, { mediaId: "keep" }),
        clip("t", "v1", 1.5 * SEC, SEC, { kind: "adjustment", properties: { role: "transition" } }),
        clip("linked", "a1", 0, 2 * SEC, { kind: "audio", linkedClipId: "c1" }),
      ],
    });
    store.selectMedia("gone");
    store.selectClip("c1");
    store.selectClip("c3", true);
    store.deleteMedia("gone");
    const s = store.state.get();
    expect(s.project.clips.map((c) => c.id).sort()).toEqual(["c3", "linked"]);
    expect(clipById(s.project, "linked").linkedClipId).toBe("c1");
    expect(s).toMatchObject({ selectedMediaId: "keep", selectedClipIds: ["c3"] });
    expect(store.undoStack.map((e) => e.name)).toEqual(["Delete media"]);
  });

  it("an unknown id records nothing", () => {
    const store = storeWith({ media: [media("a")] });
    store.deleteMedia("nope");
    expect(store.undoStack).toHaveLength(0);
  });
});

describe("clip job results", () => {
  const still = media("still", { kind: "image", name: "freeze-1", durationUs: 0 });

  it("a freeze frame over its source clip goes on a new video track directly above it", () => {
    const store = storeWith({ media: [media("m")], clips: [clip("src", "v1", 0, 10 * SEC, { mediaId: "m" })] });
    const placed = store.addFreezeFrame(still, "src", 4 * SEC);
    const s = store.state.get();
    expect(s.selectedClipIds).toEqual([placed]);
    const freeze = clipById(s.project, s.selectedClipIds[0] as string);
    expect(freeze).toMatchObject({ name: "Freeze - freeze-1", kind: "image", startUs: 4 * SEC, durationUs: 2 * SEC, mediaId: "still" });
    expect(trackOrder(s.project)).toEqual(["Text:caption", "Video 2:video", "Video 1:video", "Audio 1:audio"]);
    expect(s.project.tracks.find((t) => t.id === freeze.trackId)?.index).toBe(1);
    expect(s.selectedMediaId).toBe("still");
  });

  it("a freeze frame with no track to go to adds nothing, with a locked one only the media", () => {
    const none = storeWith({ tracks: [track("a1", "audio", 0)] });
    none.addFreezeFrame(still, "gone", 0);
    expect(current(none).media).toHaveLength(0);
    expect(none.undoStack).toHaveLength(1);

    const locked = storeWith({
      tracks: [track("v1", "video", 0, { locked: true })],
      clips: [clip("src", "v1", 0, 10 * SEC)],
    });
    locked.selectClip("src");
    expect(locked.addFreezeFrame(still, "src", 0)).toBeNull();
    expect(locked.state.get().selectedClipIds).toEqual(["src"]);
    expect(current(locked).media.map((m) => m.id)).toEqual(["still"]);
    expect(current(locked).clips.map((c) => c.id)).toEqual(["src"]);
  });

  it.each([
    ["a reversed render takes the media's length", 0, 6 * SEC, 6 * SEC, 6 * SEC],
    ["a render of length 0 keeps the clip's lengths", 0, 0, 4 * SEC, 8 * SEC],
    ["at speed 2 the timeline length is the render's length / 2", 2, 6 * SEC, 3 * SEC, 6 * SEC],
    ["at speed 2 a render of length 0 keeps the clip's lengths", 2, 0, 4 * SEC, 8 * SEC],
  ])("%s", (_name, speed, renderLength, duration, sourceDuration) => {
    const props: JsonValue = speed ? { speed, reverse: true } : { reverse: true };
    const store = storeWith({
      media: [media("m")],
      clips: [clip("c", "v1", SEC, 4 * SEC, { mediaId: "m", sourceInUs: SEC, sourceDurationUs: 8 * SEC, properties: props })],
    });
    store.replaceClipWithMedia("c", media("rev", { name: "reversed-1", durationUs: renderLength }));
    const c = clipById(current(store), "c");
    expect(c).toMatchObject({ name: "Reversed - reversed-1", mediaId: "rev", startUs: SEC, sourceInUs: 0, durationUs: duration, sourceDurationUs: sourceDuration });
    expect(clipProperties(c).reverse).toBe(false);
    expect(store.undoStack.map((e) => e.name)).toEqual(["Reversed"]);
    expect(store.state.get()).toMatchObject({ selectedClipIds: ["c"], selectedMediaId: "rev" });
  });

  it("extracting audio inserts a track below, links both ways and mutes the video", () => {
    const store = storeWith({ media: [media("m")], clips: [clip("v", "v1", 2 * SEC, 3 * SEC, { mediaId: "m", name: "Shot" })] });
    store.extractAudioFromClip("v", media("wav", { kind: "audio", durationUs: 0 }));
    const p = current(store);
    expect(trackOrder(p)).toEqual(["Text:caption", "Video 1:video", "Audio 2:audio", "Audio 1:audio"]);
    const audio = clipById(p, store.state.get().selectedClipIds[0] as string);
    const video = clipById(p, "v");
    expect(audio).toMatchObject({ name: "Shot audio", kind: "audio", startUs: 2 * SEC, durationUs: 3 * SEC, sourceDurationUs: 3 * SEC, linkedClipId: "v" });
    expect(video.linkedClipId).toBe(audio.id);
    expect(clipProperties(video)).toMatchObject({ audioDetached: true, muted: true });

    store.toggleSnapping();
    store.moveClipLive("v", "v1", 4 * SEC);
    expect(clipById(current(store), audio.id).startUs).toBe(4 * SEC);

    store.detachLinkedAudio(audio.id);
    expect([clipById(current(store), "v").linkedClipId, clipById(current(store), audio.id).linkedClipId]).toEqual([null, null]);
    expect(clipProperties(clipById(current(store), audio.id))).not.toHaveProperty("audioDetached");
  });

  it("extracting audio from a clip that is gone changes nothing", () => {
    const store = storeWith({});
    expect(store.extractAudioFromClip("gone", media("wav", { kind: "audio" }))).toBeNull();
    expect(current(store).media).toHaveLength(0);
    expect(current(store).tracks).toHaveLength(3);
    // A reversed render whose clip is gone is kept in the bin but placed nowhere.
    expect(store.replaceClipWithMedia("gone", media("rev"))).toBeNull();
  });
});

describe("generated captions", () => {
  const caption = (start: number, length: number, text = "hello"): Caption => ({ startUs: start, durationUs: length, text, words: [] });
  const generated = (id: string, trackId: string) =>
    clip(id, trackId, 0, SEC, { kind: "caption", properties: { generatedCaption: true, text: "old" } });

  it("an empty list records nothing", () => {
    const store = storeWith({});
    store.insertGeneratedCaptions([], "newTrack", "en");
    expect(store.undoStack).toHaveLength(0);
  });

  it("newTrack inserts a caption track above the others and names clips in order", () => {
    const store = storeWith({ clips: [clip("t", "text", 0, SEC, { kind: "text" })] });
    store.insertGeneratedCaptions([caption(2.5 * SEC, 0), caption(SEC, SEC, "first")], "newTrack", null);
    const s = store.state.get();
    expect(trackOrder(s.project)).toEqual(["Text 2:caption", "Text:caption", "Video 1:video", "Audio 1:audio"]);
    const clips = s.project.clips.filter((c) => c.kind === "caption");
    expect(clips.map((c) => [c.name, c.startUs, c.durationUs])).toEqual([
      ["Caption 2", SEC, SEC],
      ["Caption 1", 2.5 * SEC, 1],
    ]);
    expect(clipProperties(clips[0] as never)).toMatchObject({ captionLanguage: "auto", generatedCaption: true });
    expect(s.selectedClipIds).toEqual([clips[1]?.id]);
    expect(s.playheadUs).toBe(2.5 * SEC);
  });

  it("replaceTrack replaces the track holding generated captions, text clips included", () => {
    const store = storeWith({
      tracks: [track("plain", "caption", 0), track("gen", "caption", 1), track("v1", "video", 2)],
      clips: [generated("g", "gen"), clip("title", "gen", 3 * SEC, SEC, { kind: "text" }), clip("keep", "plain", 0, SEC, { kind: "text" })],
    });
    store.insertGeneratedCaptions([caption(0, SEC)], "replaceTrack", "fr");
    const p = current(store);
    expect(p.tracks).toHaveLength(3);
    expect(p.clips.map((c) => [c.trackId, c.name])).toEqual([
      ["plain", "keep"],
      ["gen", "Caption 1"],
    ]);
    expect(clipProperties(p.clips[1] as never).captionLanguage).toBe("fr");
  });

  it("replaceTrack with every caption track locked makes a new one", () => {
    const store = storeWith({ tracks: [track("c0", "caption", 0, { locked: true })] });
    store.insertGeneratedCaptions([caption(0, SEC)], "replaceTrack", "en");
    const p = current(store);
    expect(p.tracks.map((t) => t.kind)).toEqual(["caption", "caption"]);
    expect(p.clips[0]?.trackId).not.toBe("c0");
  });

  it("replaceTrack without generated captions replaces the first unlocked caption track", () => {
    const store = storeWith({
      tracks: [track("c0", "caption", 0), track("c1", "caption", 1)],
      clips: [clip("title", "c0", 0, SEC, { kind: "text" })],
    });
    store.insertGeneratedCaptions([caption(0, SEC)], "replaceTrack", "en");
    expect(current(store).tracks).toHaveLength(2);
    expect(current(store).clips.map((c) => [c.trackId, c.name])).toEqual([["c0", "Caption 1"]]);
  });
});
