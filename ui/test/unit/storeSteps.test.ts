// Every store method that changes the project records one named history step, and undo brings
// back the project as it was before it.
import { describe, expect, it } from "vitest";
import { EditorStore } from "../../src/store/editorStore";
import type { JsonObject, MediaItem, ProjectData } from "../../src/model/types";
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


describe("a clip job that lands during a gesture", () => {
  // A reverse, freeze frame or extract audio of c2 finishing while a gesture edits another clip
  // live: whatever ends the gesture, the job's result stays, and the history holds the job and
  // (on release) the gesture as separate steps, none of them showing a mid-gesture value.
  function storeForJobs(): EditorStore {
    return new EditorStore(
      normalized(
        project({
          tracks: [
            { ...project().tracks[0]!, index: 0 },
            { ...project().tracks[1]!, id: "v2", name: "Video 2", index: 1 },
            { ...project().tracks[1]!, index: 2 },
            { ...project().tracks[2]!, index: 3 },
          ],
          media: [media("m2"), media("pic", { kind: "image", sourcePath: "/media/pic.png" })],
          clips: [
            clip("c2", "v1", 0, 2 * SEC, { mediaId: "m2" }),
            clip("img", "v2", 0, 2 * SEC, { mediaId: "pic", kind: "image" }),
            clip("t", "text", 0, 2 * SEC, { kind: "text", properties: { text: "Hello" } }),
          ],
        }),
      ),
    );
  }

  type Gesture = { name: string; read: (p: ProjectData) => unknown; first: (s: EditorStore) => void; then: (s: EditorStore) => void; mid: unknown; end: unknown };
  const gestures: Gesture[] = [
    {
      name: "Move clip",
      read: (p) => clipById(p, "img").startUs,
      first: (s) => (s.moveClipLive("img", "v2", SEC), s.moveClipLive("img", "v2", 3 * SEC)),
      then: (s) => s.moveClipLive("img", "v2", 5 * SEC),
      mid: 3 * SEC,
      end: 5 * SEC,
    },
    {
      name: "Change properties",
      read: (p) => (clipById(p, "img").properties as JsonObject).opacity ?? 1,
      first: (s) => s.updateClipPropertiesLive("img", { opacity: 0.5 }),
      then: (s) => s.updateClipPropertiesLive("img", { opacity: 0.2 }),
      mid: 0.5,
      end: 0.2,
    },
    {
      name: "Change text",
      read: (p) => (clipById(p, "t").properties as JsonObject).text,
      first: (s) => (s.updateClipPropertiesLive("t", { text: "Hell" }), s.updateClipPropertiesLive("t", { text: "Hel" })),
      then: (s) => s.updateClipPropertiesLive("t", { text: "Hello world" }),
      mid: "Hel",
      end: "Hello world",
    },
  ];
  type Job = { name: string; run: (s: EditorStore) => unknown; landed: (s: EditorStore) => boolean };
  const jobs: Job[] = [
    {
      name: "Reversed",
      run: (s) => s.replaceClipWithMedia("c2", generated("r", "video")),
      landed: (s) => clipById(s.getState().project, "c2").mediaId === "r",
    },
    {
      name: "Freeze frame",
      run: (s) => s.addFreezeFrame(generated("f", "image"), "c2", SEC),
      landed: (s) => s.getState().project.clips.some((c) => c.mediaId === "f"),
    },
    {
      name: "Extract audio",
      run: (s) => s.extractAudioFromClip("c2", generated("x", "audio")),
      landed: (s) => s.getState().project.clips.some((c) => c.mediaId === "x"),
    },
  ];
  const cases = gestures.flatMap((g) => jobs.flatMap((j) => (["release", "cancel"] as const).map((end) => [g.name, j.name, end, g, j] as const)));

  it.each(cases)("%s, %s, %s", (_g, _j, end, gesture, job) => {
    const store = storeForJobs();
    const start = JSON.stringify(store.getState().project);
    const original = gesture.read(store.getState().project);
    gesture.first(store);
    expect(job.run(store)).not.toBeNull();
    expect(job.landed(store) && gesture.read(store.getState().project) === gesture.mid, "both show while the gesture goes on").toBe(true);
    gesture.then(store);
    const released = end === "release";
    if (released) store.commitLive(gesture.name);
    else store.revertLive();

    expect(job.landed(store)).toBe(true);
    expect(gesture.read(store.getState().project)).toBe(released ? gesture.end : original);
    expect(store.undoStack.map((e) => e.name)).toEqual(released ? [job.name, gesture.name] : [job.name]);
    for (const entry of store.undoStack) {
      for (const doc of [entry.before, entry.after]) expect(gesture.read(doc), "a mid-gesture value in history").not.toBe(gesture.mid);
    }
    const last = JSON.stringify(store.getState().project);
    if (released) {
      store.undo();
      expect(job.landed(store), "the first undo takes back only the gesture").toBe(true);
      expect(gesture.read(store.getState().project)).toBe(original);
    }
    store.undo();
    expect(JSON.stringify(store.getState().project)).toBe(start);
    store.redo();
    if (released) store.redo();
    expect(JSON.stringify(store.getState().project)).toBe(last);
  });

  it("a gesture pressed before a job but moved only after it records only its own change", () => {
    const store = storeForJobs();
    store.replaceClipWithMedia("c2", generated("r", "video"));
    store.moveClipLive("img", "v2", 4 * SEC);
    store.commitLive("Move clip");
    store.undo();
    expect(clipById(store.getState().project, "c2").mediaId).toBe("r");
    expect(clipById(store.getState().project, "img").startUs).toBe(0);
  });
});
