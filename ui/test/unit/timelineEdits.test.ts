import { describe, expect, it } from "vitest";
import { EditorStore } from "../../src/store/editorStore";
import { attachedTransitionIds } from "../../src/model/clipEdits";
import type { ProjectData } from "../../src/model/types";
import { SEC, clip, clipById, marker, media, normalized, project, track, trackById, trackOrder } from "../fixtures";

function storeWith(parts: Partial<ProjectData>, snapping = true): EditorStore {
  const store = new EditorStore(normalized(project(parts)));
  if (!snapping) store.toggleSnapping();
  return store;
}

const current = (store: EditorStore): ProjectData => store.state.get().project;

describe("adding media clips", () => {
  it("an occupied target gets an automatic track above it, removed once the clip leaves", () => {
    const store = storeWith({ media: [media("m10")], clips: [clip("busy", "v1", 8 * SEC, 4 * SEC)] }, false);
    store.addMediaToTimeline("m10", "v1", 5 * SEC);
    const added = store.state.get().selectedClipIds[0] as string;
    const p = current(store);
    expect(trackOrder(p)).toEqual(["Text:caption", "Video 2:video", "Video 1:video", "Audio 1:audio"]);
    const autoTrack = clipById(p, added).trackId;
    expect(store.autoTrackIds.has(autoTrack)).toBe(true);
    expect(store.state.get()).toMatchObject({ playheadUs: 5 * SEC, selectedMediaId: "m10" });

    store.moveClipLive(added, "v1", 20 * SEC);
    expect(current(store).tracks.map((t) => t.id)).not.toContain(autoTrack);
    expect(trackOrder(current(store))).toEqual(["Text:caption", "Video 1:video", "Audio 1:audio"]);
  });

  it.each([
    ["a video dropped on an audio track goes to the first unlocked video track", "a1", {}, 1, "v1"],
    ["a video dropped on a locked video track adds nothing", "v1", { locked: true }, 0, null],
    ["an unknown track falls back to the default", "nope", {}, 1, "v1"],
  ])("%s", (_name, target, v1Extra, steps, expectedTrack) => {
    const store = storeWith({
      media: [media("m")],
      tracks: [track("v1", "video", 0, v1Extra), track("a1", "audio", 1)],
    });
    store.addMediaToTimeline("m", target, 0);
    expect(store.undoStack).toHaveLength(steps);
    expect(current(store).clips.map((c) => c.trackId)).toEqual(expectedTrack ? [expectedTrack] : []);
  });

  it.each([
    ["image", 0, 5 * SEC, "image"],
    ["video", 0, 1 * SEC, "video"],
    ["audio", 3 * SEC, 3 * SEC, "audio"],
  ] as const)("%s media of length %s gives a clip of %s (kind %s)", (kind, length, expected, clipKind) => {
    const store = storeWith({ media: [media("m", { kind, durationUs: length })] });
    store.addMediaToTimeline("m");
    const c = current(store).clips[0];
    expect(c).toMatchObject({ durationUs: expected, sourceDurationUs: expected, kind: clipKind, sourceInUs: 0 });
    expect(c?.trackId).toBe(kind === "audio" ? "a1" : "v1");
  });

  it("snaps the start to a nearby clip end when snapping is on", () => {
    const store = storeWith({ media: [media("m")], clips: [clip("c", "a1", 0, 3 * SEC, { kind: "audio" })] });
    store.addMediaToTimeline("m", "v1", 3.1 * SEC);
    expect(current(store).clips.find((c) => c.mediaId === "m")?.startUs).toBe(3 * SEC);
  });

  it("adds nothing for an unknown media id", () => {
    const store = storeWith({});
    store.addMediaToTimeline("missing");
    expect(store.undoStack).toHaveLength(0);
  });
});

describe("moving and trimming", () => {
  it.each([
    ["linked", { linkedClipId: "b" }, {}],
    ["grouped", { properties: { groupId: "g" } }, { properties: { groupId: "g" } }],
  ])("a %s follower moves by the same increments", (_name, aExtra, bExtra) => {
    const store = storeWith(
      {
        clips: [
          clip("a", "v1", 10 * SEC, 2 * SEC, aExtra),
          clip("b", "a1", 10 * SEC, 2 * SEC, { kind: "audio", ...bExtra }),
        ],
      },
      false,
    );
    store.moveClipLive("a", "v1", 12 * SEC);
    store.moveClipLive("a", "v1", 9 * SEC);
    expect([clipById(current(store), "a").startUs, clipById(current(store), "b").startUs]).toEqual([9 * SEC, 9 * SEC]);
    expect(clipById(current(store), "b").trackId).toBe("a1");
  });

  it("refuses a move onto a locked or unsuitable track", () => {
    const store = storeWith({
      tracks: [track("v1", "video", 0), track("v2", "video", 1, { locked: true }), track("a1", "audio", 2)],
      clips: [clip("a", "v1", 0, SEC)],
    });
    store.moveClipLive("a", "v2", 5 * SEC);
    store.moveClipLive("a", "a1", 5 * SEC);
    expect(clipById(current(store), "a")).toMatchObject({ trackId: "v1", startUs: 0 });
  });

  it("snaps a moved clip against the others but not itself", () => {
    const store = storeWith({ clips: [clip("a", "v1", 0, 2 * SEC), clip("b", "v1", 5 * SEC, SEC)] });
    store.moveClipLive("a", "v1", 3.1 * SEC); // its own old end (2 s) is no candidate; b's start is 1.9 s away
    expect(clipById(current(store), "a").startUs).toBe(3.1 * SEC);
    store.moveClipLive("a", "v1", 6.1 * SEC);
    expect(clipById(current(store), "a").startUs).toBe(6 * SEC);
  });

  const speed2 = () =>
    storeWith({
      media: [media("m", { durationUs: 10 * SEC })],
      clips: [
        clip("c", "v1", 10 * SEC, 2 * SEC, {
          mediaId: "m",
          sourceInUs: 2 * SEC,
          sourceDurationUs: 4 * SEC,
          properties: { speed: 2 },
        }),
      ],
    });

  it.each([
    ["end edge past the media end at speed 2", "end", 30 * SEC, { startUs: 10 * SEC, durationUs: 4 * SEC, sourceDurationUs: 8 * SEC }],
    ["end edge to within 50 ms of the start", "end", 10.05 * SEC, { durationUs: 100000, sourceDurationUs: 200000 }],
    [
      "start edge left past the source start at speed 2",
      "start",
      0,
      { startUs: 9 * SEC, durationUs: 3 * SEC, sourceInUs: 0, sourceDurationUs: 6 * SEC },
    ],
    ["start edge past the end", "start", 20 * SEC, { startUs: 11.9 * SEC, durationUs: 100000 }],
  ])("trim: %s", (_name, edge, time, expected) => {
    const store = speed2();
    store.trimClipLive("c", edge, time);
    expect(clipById(current(store), "c")).toMatchObject(expected);
  });

  it("a start-edge drag left stops at the source start", () => {
    const store = storeWith({
      media: [media("m")],
      clips: [clip("c", "v1", 5 * SEC, 2 * SEC, { mediaId: "m", sourceInUs: SEC })],
    });
    store.trimClipLive("c", "start", 2 * SEC);
    expect(clipById(current(store), "c")).toMatchObject({ startUs: 4 * SEC, sourceInUs: 0, durationUs: 3 * SEC });
  });

  it("clips without media have no source bound, and linked clips follow a trim", () => {
    const store = storeWith({
      clips: [
        clip("t", "text", 5 * SEC, 2 * SEC, { kind: "text", linkedClipId: "b" }),
        clip("b", "a1", 5 * SEC, 2 * SEC, { kind: "audio", sourceInUs: 3 * SEC }),
      ],
    });
    store.trimClipLive("t", "start", 0);
    expect(clipById(current(store), "t")).toMatchObject({ startUs: 0, durationUs: 7 * SEC, sourceDurationUs: 7 * SEC });
    expect(clipById(current(store), "b")).toMatchObject({ startUs: 0, durationUs: 7 * SEC, sourceInUs: 0 });
    store.trimClipLive("t", "end", 60 * SEC);
    expect(clipById(current(store), "b").durationUs).toBe(60 * SEC);
  });

  it("reorders tracks, clamping the index", () => {
    const store = storeWith({});
    store.moveTrackLive("text", 99);
    expect(trackOrder(current(store))).toEqual(["Video 1:video", "Audio 1:audio", "Text:caption"]);
    store.moveTrackLive("text", -3);
    expect(trackOrder(current(store))).toEqual(["Text:caption", "Video 1:video", "Audio 1:audio"]);
  });
});

describe("split, slip, ripple delete, duplicate", () => {
  it.each<[string, number, string[]]>([
    ["at the exact start", 0, ["c"]],
    ["at the exact end", 4 * SEC, ["c"]],
    ["with the clip not selected", 2 * SEC, []],
  ])("splitting %s records nothing", (_name, playhead, selection) => {
    const store = storeWith({ clips: [clip("c", "v1", 0, 4 * SEC)] });
    for (const id of selection) store.selectClip(id, true);
    store.setPlayhead(playhead);
    store.splitAtPlayhead();
    expect(store.undoStack).toHaveLength(0);
    expect(current(store).clips).toHaveLength(1);
  });

  it("splits a 4 s clip at speed 2 into two 2 s parts of 4 s source each", () => {
    const store = storeWith({
      media: [media("m", { durationUs: 20 * SEC })],
      clips: [clip("c", "v1", 0, 4 * SEC, { mediaId: "m", sourceInUs: SEC, sourceDurationUs: 8 * SEC, properties: { speed: 2 } })],
    });
    store.selectClip("c");
    store.setPlayhead(2 * SEC);
    store.splitAtPlayhead();
    const [left, right] = current(store).clips;
    expect(left).toMatchObject({ id: "c", startUs: 0, durationUs: 2 * SEC, sourceInUs: SEC, sourceDurationUs: 4 * SEC });
    expect(right).toMatchObject({ startUs: 2 * SEC, durationUs: 2 * SEC, sourceInUs: 5 * SEC, sourceDurationUs: 4 * SEC });
    expect(right?.id).not.toBe("c");
    expect(right?.properties).toEqual({ speed: 2 });
    expect(store.state.get().selectedClipIds).toEqual(["c"]);
  });

  it.each([
    ["within the media", "video", 2 * SEC, 3 * SEC],
    ["past the media end", "video", 60 * SEC, 6 * SEC],
    ["before the source start", "video", -60 * SEC, 0],
    ["an image (unchanged)", "image", 2 * SEC, SEC],
  ] as const)("slip %s", (_name, kind, delta, expectedIn) => {
    const store = storeWith({
      media: [media("m", { durationUs: 10 * SEC })],
      clips: [clip("c", "v1", 0, 4 * SEC, { kind, mediaId: "m", sourceInUs: SEC })],
    });
    store.slipClip("c", delta);
    expect(clipById(current(store), "c").sourceInUs).toBe(expectedIn);
    expect(store.undoStack).toHaveLength(1);
  });

  it("ripple delete closes the gap on the clip's track only, after the playhead, not below 0", () => {
    const store = storeWith({
      clips: [
        clip("gone", "v1", SEC, 2 * SEC),
        clip("next", "v1", 4 * SEC, SEC),
        clip("near", "v1", 3 * SEC, SEC),
        clip("other", "a1", 5 * SEC, SEC, { kind: "audio" }),
      ],
    });
    store.selectClip("gone");
    store.deleteSelection(true);
    const starts = Object.fromEntries(current(store).clips.map((c) => [c.id, c.startUs]));
    expect(starts).toEqual({ near: SEC, next: 2 * SEC, other: 5 * SEC });
    expect(store.undoStack.map((e) => e.name)).toEqual(["Ripple delete"]);
    expect(store.state.get().selectedClipIds).toEqual([]);
  });

  it("ripple delete with the playhead after every clip moves nothing", () => {
    const store = storeWith({ clips: [clip("gone", "v1", 0, 2 * SEC), clip("next", "v1", 4 * SEC, SEC)] });
    store.selectClip("gone");
    store.setPlayhead(30 * SEC);
    store.deleteSelection(true);
    expect(clipById(current(store), "next").startUs).toBe(4 * SEC);
  });

  it.each([
    ["two clips", [clip("a", "v1", 0, 2 * SEC), clip("b", "v1", 3 * SEC, 2 * SEC)], [5 * SEC, 8 * SEC]],
    ["one 50 ms clip", [clip("a", "v1", 0, 50000)], [100000]],
  ])("duplicating %s offsets the copies", (_name, clips, expectedStarts) => {
    const store = storeWith({ clips });
    for (const c of clips) store.selectClip(c.id, true);
    store.duplicateSelection();
    const copies = store.state.get().selectedClipIds.map((id) => clipById(current(store), id));
    expect(copies.map((c) => c.startUs)).toEqual(expectedStarts);
    expect(store.state.get().playheadUs).toBe(expectedStarts[0]);
  });

  it("duplicates carry links between copied clips only", () => {
    const store = storeWith({
      clips: [
        clip("v", "v1", 0, SEC, { linkedClipId: "a" }),
        clip("a", "a1", 0, SEC, { kind: "audio", linkedClipId: "v" }),
        clip("w", "v1", 2 * SEC, SEC, { linkedClipId: "outside" }),
      ],
    });
    ["v", "a", "w"].forEach((id) => store.selectClip(id, true));
    store.duplicateSelection();
    const [cv, ca, cw] = store.state.get().selectedClipIds.map((id) => clipById(current(store), id));
    expect(cv?.linkedClipId).toBe(ca?.id);
    expect(ca?.linkedClipId).toBe(cv?.id);
    expect(cw?.linkedClipId).toBeNull();
  });
});

describe("transitions", () => {
  const transition = (id: string, start: number, length: number) =>
    clip(id, "v1", start, length, { kind: "adjustment", properties: { role: "transition", transition: "fade" } });

  it.each([
    ["centred 60 ms away is replaced", 2.06 * SEC, false],
    ["centred 150 ms away stays", 2.15 * SEC, true],
  ])("an existing transition %s", (_name, centre, stays) => {
    const store = storeWith({ clips: [transition("old", centre - 0.5 * SEC, SEC)] });
    store.addTransitionToTimeline("wipe", "v1", 2 * SEC);
    expect(current(store).clips.some((c) => c.id === "old")).toBe(stays);
    const added = clipById(current(store), store.state.get().selectedClipIds[0] as string);
    expect(added).toMatchObject({ name: "Wipe", startUs: 1.5 * SEC, durationUs: SEC });
    expect(added.properties).toEqual({ role: "transition", transition: "wipe", fadeTimeSeconds: 1, pushDirection: "left" });
  });

  it.each([
    ["a 50 ms request is 100 ms long", 2 * SEC, 50000, 1.95 * SEC, 100000],
    ["a 1 s transition at 0.3 s starts at 0", 0.3 * SEC, SEC, 0, SEC],
  ])("%s", (_name, boundary, length, start, duration) => {
    const store = storeWith({});
    store.addTransitionToTimeline("fade", "v1", boundary, length);
    expect(current(store).clips[0]).toMatchObject({ startUs: start, durationUs: duration });
  });

  it.each([["a1"], ["text"], ["nope"]])("a transition on track %s records nothing", (trackId) => {
    const store = storeWith({});
    store.addTransitionToTimeline("fade", trackId, SEC);
    expect(store.undoStack).toHaveLength(0);
  });

  it("deleting a clip removes transitions attached to its edges or over it", () => {
    const p = project({
      clips: [
        clip("c", "v1", 2 * SEC, 4 * SEC),
        transition("atStart", 1.5 * SEC, SEC),
        transition("nearEnd", 6.55 * SEC, SEC), // centre 1.05 s past the end: beyond half length + 100 ms
        transition("atEnd", 6.05 * SEC, SEC), // centre 0.55 s past the end: within 0.5 s + 100 ms
        transition("otherTrack", 1.5 * SEC, SEC),
      ],
    });
    p.clips[4] = { ...(p.clips[4] as ProjectData["clips"][number]), trackId: "a1" };
    expect(attachedTransitionIds(p, ["c"]).sort()).toEqual(["atEnd", "atStart"]);
  });
});

describe("tracks, markers, groups, aspect ratio, text and effects", () => {
  it("addTrack inserts above the same kind; adjustment records nothing", () => {
    const store = storeWith({});
    store.addTrack("adjustment");
    expect(store.undoStack).toHaveLength(0);
    store.addTrack("video");
    store.addTrack("audio");
    expect(trackOrder(current(store))).toEqual(["Text:caption", "Video 2:video", "Video 1:video", "Audio 2:audio", "Audio 1:audio"]);
  });

  it("grouping needs two selected clips; ungrouping always records", () => {
    const store = storeWith({ clips: [clip("a", "v1", 0, SEC), clip("b", "v1", 2 * SEC, SEC, { properties: null })] });
    store.selectClip("a");
    store.groupSelection();
    expect(store.undoStack).toHaveLength(0);
    store.selectClip("b", true);
    store.groupSelection();
    const groupIds = current(store).clips.map((c) => (c.properties as { groupId?: string }).groupId);
    expect(groupIds[0]).toMatch(/^group-[0-9a-f]{2,16}$/);
    expect(groupIds[1]).toBe(groupIds[0]);
    store.ungroupSelection();
    expect(current(store).clips.map((c) => c.properties)).toEqual([{}, {}]);
    store.selectClip(null);
    store.ungroupSelection();
    expect(store.undoStack).toHaveLength(3);
  });

  it.each([
    ["21:9", "21:9", 2560, 1080],
    ["9:16", "9:16", 1080, 1920],
    ["4:5", "4:5", 1080, 1350],
    ["bogus", "16:9", 1920, 1080],
  ])("aspect ratio %s sets %s %sx%s", (ratio, stored, width, height) => {
    const store = storeWith({});
    store.setProjectAspectRatio(ratio);
    const p = current(store);
    expect(p.metadata).toMatchObject({ aspectRatio: stored, width, height });
    expect(p.sequences[0]).toMatchObject({ width, height });
  });

  it("adds a marker at the playhead and text on the first unlocked caption track", () => {
    const store = storeWith({ tracks: [track("t0", "caption", 0, { locked: true }), track("t1", "caption", 1), track("v1", "video", 2)] });
    store.setPlayhead(1500000.4);
    store.addMarker();
    store.addTextClip("neon");
    const p = current(store);
    expect(p.markers[0]).toMatchObject({ name: "Marker", color: "#b7f34a", timeUs: 1500000 });
    expect(p.clips[0]).toMatchObject({ trackId: "t1", name: "Neon title", kind: "text", startUs: 1500000, durationUs: 4 * SEC });
  });

  it("adding text with every caption track locked records nothing", () => {
    const store = storeWith({ tracks: [track("t0", "caption", 0, { locked: true })] });
    store.addTextClip();
    expect(store.undoStack).toHaveLength(0);
  });

  it("an effect takes the span of the clip under it and a new adjustment track at that track's index", () => {
    const store = storeWith({ clips: [clip("c", "v1", 2 * SEC, 3 * SEC)] });
    store.addEffectToTimeline("glow", "v1", 3 * SEC);
    const p = current(store);
    const effect = clipById(p, store.state.get().selectedClipIds[0] as string);
    expect(effect).toMatchObject({ name: "Glow", kind: "adjustment", startUs: 2 * SEC, durationUs: 3 * SEC });
    expect(trackOrder(p)).toEqual(["Text:caption", "Adjustment 1:adjustment", "Video 1:video", "Audio 1:audio"]);
    expect(store.autoTrackIds.size).toBe(0);

    store.addEffectToTimeline("nope", "v1", 20 * SEC);
    const second = clipById(current(store), store.state.get().selectedClipIds[0] as string);
    expect(second).toMatchObject({ name: "Vignette", startUs: 20 * SEC, durationUs: 4 * SEC, trackId: effect.trackId });
    expect(second.properties).toEqual({ role: "effect", effect: "nope", vignette: 1 });
  });
});

describe("normalisation", () => {
  it("rounds and sorts clips, renumbers tracks, and sets the project length", () => {
    const store = new EditorStore(
      project({
        tracks: [track("b", "video", 7), track("a", "audio", 3)],
        clips: [clip("late", "b", 5.4, 10), clip("early", "b", -3, 2.6)],
        markers: [marker("m", 10.5)],
      }),
    );
    store.addMarker();
    const p = current(store);
    expect(p.clips.map((c) => [c.id, c.startUs, c.durationUs])).toEqual([
      ["early", 0, 3],
      ["late", 5, 10],
    ]);
    expect(p.tracks.map((t) => [t.id, t.index])).toEqual([
      ["a", 0],
      ["b", 1],
    ]);
    expect(p.metadata.durationUs).toBe(15);
    expect(p.sequences[0]?.durationUs).toBe(15);
    expect(p.markers[0]?.timeUs).toBe(11);
  });
});
