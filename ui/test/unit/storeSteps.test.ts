// Every store method that changes the project records one named history step, and undo brings
// back the project as it was before it.
import { describe, expect, it } from "vitest";
import { EditorStore } from "../../src/store/editorStore";
import type { MediaItem } from "../../src/model/types";
import { SEC, clip, clipById, marker, media, normalized, project } from "../fixtures";
import { EFFECT_CATALOGUE, TRANSITION_CATALOGUE } from "../../src/model/catalogues";

const generated = (id: string, kind: MediaItem["kind"]): MediaItem => media(id, { kind, sourcePath: `/cache/${id}` });

/** Two linked clips on Video 1 and Audio 1, a second video clip after the first, media for both. */
function storeForSteps(): EditorStore {
  return new EditorStore(
    normalized(
      project({
        media: [media("m1", { durationUs: 10 * SEC }), media("m2", { durationUs: 10 * SEC })],
        clips: [
          clip("c1", "v1", 0, 2 * SEC, { mediaId: "m1", linkedClipId: "a1c" }),
          clip("c2", "v1", 2 * SEC, 2 * SEC, { mediaId: "m2" }),
          clip("a1c", "a1", 0, 2 * SEC, { mediaId: "m1", kind: "audio", linkedClipId: "c1" }),
        ],
      }),
    ),
  );
}

type Row = [step: string, setup: (s: EditorStore) => void, act: (s: EditorStore) => unknown];
const select = (...ids: string[]) => (s: EditorStore) => s.setSelectedClipIds(ids);
const none = () => undefined;

const rows: Row[] = [
  ["Change aspect ratio", none, (s) => s.setProjectAspectRatio("9:16")],
  ["Add clip", none, (s) => s.addMediaToTimeline("m1", "v1", 6 * SEC)],
  ["Add text", none, (s) => s.addTextClip()],
  ["Add effect", none, (s) => s.addEffectToTimeline(EFFECT_CATALOGUE[0]!.id, "v1", 6 * SEC)],
  ["Add transition", none, (s) => s.addTransitionToTimeline(TRANSITION_CATALOGUE[0]!.id, "v1", 2 * SEC)],
  ["Add track", none, (s) => s.addTrack("video")],
  ["Add marker", (s) => s.setPlayhead(SEC), (s) => s.addMarker()],
  ["Duplicate clips", select("c2"), (s) => s.duplicateSelection()],
  ["Group clips", select("c1", "c2"), (s) => s.groupSelection()],
  ["Ungroup clips", (s) => (select("c1", "c2")(s), s.groupSelection()), (s) => s.ungroupSelection()],
  ["Toggle track mute", none, (s) => s.toggleTrackMute("a1")],
  ["Toggle track visibility", none, (s) => s.toggleTrackVisibility("v1")],
  ["Toggle track lock", none, (s) => s.toggleTrackLock("v1")],
  ["Slip edit", none, (s) => s.slipClip("c2", SEC)],
  ["Split clip", (s) => (select("c2")(s), s.setPlayhead(3 * SEC)), (s) => s.splitAtPlayhead()],
  ["Delete clip", select("c2"), (s) => s.deleteSelection(false)],
  ["Ripple delete", select("c1"), (s) => s.deleteSelection(true)],
  ["Change properties", none, (s) => s.updateClipProperties("c1", { opacity: 0.5 })],
  ["Change properties", select("c1", "c2"), (s) => s.updateSelectedClipProperties({ opacity: 0.25 })],
  [
    "Change properties",
    (s) => (s.updateClipProperties("c1", { opacity: 0.4 }), select("c1")(s), s.copySelectedClipProperties(), select("c2")(s)),
    (s) => s.pasteClipProperties(),
  ],
  ["Add keyframe", (s) => s.setPlayhead(SEC / 2), (s) => s.addKeyframe("c1", "opacity")],
  ["Delete keyframe", (s) => (s.setPlayhead(SEC / 2), s.addKeyframe("c1", "opacity")), (s) => s.deleteSelectedKeyframe()],
  [
    "Change keyframe easing",
    (s) => (s.setPlayhead(SEC / 2), s.addKeyframe("c1", "opacity")),
    (s) => s.setKeyframeEasing("c1", "opacity", SEC / 2, "easeIn"),
  ],
  [
    "Paste keyframes",
    (s) => (
      select("c1")(s), s.setPlayhead(SEC / 2), s.addKeyframe("c1", "opacity"), s.copySelectedKeyframe(), s.setPlayhead(1.5 * SEC)
    ),
    (s) => s.pasteKeyframesAtPlayhead(),
  ],
  ["Apply keyframe preset", none, (s) => s.applyKeyframePreset("c1", "fadeIn")],
  ["Delete media", none, (s) => s.deleteMedia("m2")],
  ["Freeze frame", none, (s) => s.addFreezeFrame(generated("f", "image"), "c1", SEC)],
  ["Reversed", none, (s) => s.replaceClipWithMedia("c2", generated("r", "video"))],
  ["Extract audio", none, (s) => s.extractAudioFromClip("c2", generated("x", "audio"))],
  ["Detach audio", none, (s) => s.detachLinkedAudio("c1")],
  [
    "Generate captions",
    none,
    (s) => s.insertGeneratedCaptions([{ startUs: 0, durationUs: SEC, text: "Hello", words: [] }], "newTrack", "en"),
  ],
];

describe("history steps of the store's project changes", () => {
  it.each(rows)("%s", (step, setup, act) => {
    const store = storeForSteps();
    setup(store);
    const before = JSON.stringify(store.getState().project);
    const steps = store.undoStack.length;
    act(store);
    const after = JSON.stringify(store.getState().project);
    expect(after, "the method changed the project").not.toBe(before);
    expect(store.undoStack.length).toBe(steps + 1);
    expect(store.undoStack[store.undoStack.length - 1]?.name).toBe(step);
    expect(store.getState().dirty).toBe(true);
    store.undo();
    expect(JSON.stringify(store.getState().project)).toBe(before);
    store.redo();
    expect(JSON.stringify(store.getState().project)).toBe(after);
  });
});

describe("markers are snap targets at the store level", () => {
  const withMarker = () =>
    new EditorStore(
      normalized(
        project({
          media: [media("m", { durationUs: 2 * SEC })],
          clips: [clip("c", "v1", 0, 2 * SEC, { mediaId: "m" })],
          markers: [marker("mk", 5 * SEC)],
        }),
      ),
    );

  it("a moved clip's start snaps to a marker 0.1 s away", () => {
    const store = withMarker();
    store.moveClipLive("c", "v1", 5.1 * SEC);
    expect(clipById(store.getState().project, "c").startUs).toBe(5 * SEC);
  });

  it("media added near a marker starts on it", () => {
    const store = withMarker();
    const id = store.addMediaToTimeline("m", "v1", 5.1 * SEC);
    expect(clipById(store.getState().project, id as string).startUs).toBe(5 * SEC);
  });

  it("with snapping off the marker does not pull", () => {
    const store = withMarker();
    store.toggleSnapping();
    store.moveClipLive("c", "v1", 5.1 * SEC);
    expect(clipById(store.getState().project, "c").startUs).toBe(5.1 * SEC);
  });
});

