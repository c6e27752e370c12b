import { describe, expect, it, vi } from "vitest";
import { EditorStore, clampTimelineZoom, initialTimelineZoom } from "../../src/store/editorStore";
import { ObservableValue, setListenerErrorReporter, shallowArrayEqual } from "../../src/store/observable";
import { SEC, clip, clipById, media, normalized, project } from "../fixtures";
import type { ProjectData } from "../../src/model/types";

describe("ObservableValue", () => {
  it("calls a new subscriber at once, then on every set in subscription order, until removed", () => {
    const cell = new ObservableValue(1);
    const seen: string[] = [];
    const stopA = cell.subscribe((v) => seen.push(`a${v}`));
    cell.subscribe((v) => seen.push(`b${v}`));
    cell.set(2);
    stopA();
    cell.update((v) => v + 1);
    expect(seen).toEqual(["a1", "b1", "a2", "b2", "b3"]);
  });

  it("does not call a listener that an earlier listener removed during the same notification", () => {
    const cell = new ObservableValue(0);
    const late = vi.fn();
    let stopLate = (): void => {};
    cell.subscribe((v) => {
      if (v === 1) stopLate();
    });
    stopLate = cell.subscribe(late);
    late.mockClear();
    cell.set(1);
    expect(late).not.toHaveBeenCalled();
  });
});

describe("slices, batches and failing listeners", () => {
  it("wakes a slice listener only when its slice changed, with (next, prev)", () => {
    const store = new EditorStore(project({ clips: [clip("c", "v1", 0, SEC)] }));
    const playhead: Array<[number, number]> = [];
    const selection: string[][] = [];
    store.select((s) => s.playheadUs, (next, prev) => playhead.push([next, prev]));
    store.select((s) => s.selectedClipIds, (ids) => selection.push([...ids]), shallowArrayEqual);
    store.setPlayhead(5);
    store.setPlayhead(5);
    store.selectClip("c");
    store.setSelectedClipIds(["c"]);
    expect(playhead).toEqual([[0, 0], [5, 0]]);
    expect(selection).toEqual([[], ["c"]]);
  });

  it("notifies once per batch, with the state from before the batch as prev", () => {
    const store = new EditorStore(project());
    const seen: Array<[number, number]> = [];
    store.subscribe((next, prev) => seen.push([next.playheadUs, prev.playheadUs]));
    store.batch(() => {
      store.setPlayhead(1);
      store.batch(() => store.setPlayhead(2));
      store.setPlayhead(3);
    });
    store.batch(() => {});
    expect(seen).toEqual([[0, 0], [3, 0]]);
  });

  it("reports a failing listener and still runs the method and later listeners", () => {
    const errors: unknown[] = [];
    setListenerErrorReporter((e) => errors.push(e));
    try {
      const store = new EditorStore(project());
      const later = vi.fn();
      store.subscribe((s) => {
        if (s.project.markers.length > 0) throw new Error("view broke");
      });
      store.subscribe(later);
      store.addMarker("m");
      expect(store.getState().project.markers).toHaveLength(1);
      expect(store.undoStack.map((e) => e.name)).toEqual(["Add marker"]);
      expect(later).toHaveBeenLastCalledWith(store.getState(), expect.anything());
      expect(errors).toHaveLength(1);
    } finally {
      setListenerErrorReporter((e) => console.error(e));
    }
  });

  it("dispose drops every listener and the history", () => {
    const store = new EditorStore(project());
    store.subscribe(() => {});
    store.select((s) => s.dirty, () => {});
    store.addMarker("m");
    expect(store.state.listenerCount).toBe(2);
    store.dispose();
    expect(store.state.listenerCount).toBe(0);
    expect(store.undoStack).toHaveLength(0);
  });

  it("bulk selection keeps order, drops duplicates and clears the keyframe selection", () => {
    const store = new EditorStore(project({ clips: [clip("a", "v1", 0, SEC), clip("b", "v1", SEC, SEC)] }));
    store.selectKeyframe("a", "opacity", 0);
    store.setSelectedClipIds(["b", "a", "b", ""]);
    expect(store.getState()).toMatchObject({ selectedClipIds: ["b", "a"], selectedKeyframe: null });
  });
});

describe("history", () => {
  it("keeps the newest 100 of 101 steps", () => {
    const store = new EditorStore(project());
    for (let i = 0; i < 101; i++) store.addMarker(`m${i}`);
    expect(store.undoStack).toHaveLength(100);
    for (let i = 0; i < 100; i++) store.undo();
    // The first step can no longer be undone: its marker stays.
    expect(store.state.get().project.markers.map((m) => m.name)).toEqual(["m0"]);
    store.undo();
    expect(store.state.get().project.markers).toHaveLength(1);
    expect(store.undoStack.length + store.redoStack.length).toBe(100);
  });

  it("empties redo when a new step follows an undo", () => {
    const store = new EditorStore(project());
    store.addMarker("a");
    store.addMarker("b");
    store.undo();
    expect(store.redoStack).toHaveLength(1);
    store.addMarker("c");
    expect(store.redoStack).toHaveLength(0);
    store.redo();
    expect(store.state.get().project.markers.map((m) => m.name)).toEqual(["a", "c"]);
  });

  it("undo and redo restore independent copies and leave selection alone", () => {
    const store = new EditorStore(project({ media: [media("m1")] }));
    store.addMediaToTimeline("m1", "v1", 0);
    const added = store.state.get().selectedClipIds[0] as string;
    store.undo();
    expect(store.state.get().project.clips).toHaveLength(0);
    expect(store.state.get().selectedClipIds).toEqual([added]);
    store.redo();
    const restored = store.state.get().project;
    expect(restored.clips.map((c) => c.id)).toEqual([added]);
    expect(restored).not.toBe(store.redoStack[0]?.after);
    (restored.clips[0] as { name: string }).name = "mutated";
    expect(store.undoStack[0]?.after.clips[0]?.name).toBe("m1");
  });

  it("records a step even when it changes nothing, and marks the project dirty", () => {
    const store = new EditorStore(project());
    store.toggleTrackMute("no-such-track");
    expect(store.undoStack.map((e) => e.name)).toEqual(["Toggle track mute"]);
    expect(store.state.get().dirty).toBe(true);
    store.markSaved();
    expect(store.state.get().dirty).toBe(false);
    store.undo();
    expect(store.state.get().dirty).toBe(true);
  });

  it("records a gesture once at its end, and only when the project's JSON changed", () => {
    const store = new EditorStore(normalized(project({ clips: [clip("c1", "v1", 0, 2 * SEC)] })));
    store.toggleSnapping();
    const notified = vi.fn();
    store.state.subscribe(notified);

    for (let t = 1; t <= 20; t++) store.moveClipLive("c1", "v1", t * 100000);
    store.moveClipLive("c1", "v1", 0);
    store.commitLive("Move clip");
    expect(store.undoStack).toHaveLength(0);
    expect(store.state.get().dirty).toBe(false); // back where it began: the file holds what shows

    for (let t = 1; t <= 20; t++) store.moveClipLive("c1", "v1", t * 100000);
    store.commitLive("Move clip");
    expect(store.undoStack.map((e) => e.name)).toEqual(["Move clip"]);
    expect(notified.mock.calls.length).toBeGreaterThan(40);
    store.undo();
    expect(clipById(store.state.get().project, "c1").startUs).toBe(0);
  });

  it("a gesture over an unnormalised project records a step", () => {
    const unsorted = project({ clips: [clip("late", "v1", 5 * SEC, SEC), clip("early", "v1", 0, SEC)] });
    const store = new EditorStore(unsorted);
    expect(store.state.get().project.clips.map((c) => c.id)).toEqual(["late", "early"]);
    store.updateClipPropertiesLive("early", {});
    store.commitLive("Change text");
    expect(store.undoStack).toHaveLength(1);
  });
});

describe("history of a large project", () => {
  const many = (n: number) => normalized(project({ media: [media("m1")], clips: Array.from({ length: n }, (_, i) => clip(`c${i}`, "v1", i * 2 * SEC, SEC)) }));
  const json = (p: unknown) => JSON.stringify(p);

  it("keeps a clip that no step changed once for every copy, and a changed clip apart", () => {
    const store = new EditorStore(many(50));
    store.updateClipProperties("c3", { opacity: 0.5 });
    store.updateClipProperties("c4", { opacity: 0.25 });
    const [first, second] = store.undoStack;
    const byId = (p: ProjectData | undefined, id: string) => p?.clips.find((c) => c.id === id);
    const opacity = (p: ProjectData | undefined, id: string) => (byId(p, id)?.properties as { opacity?: number } | undefined)?.opacity;
    expect(byId(first?.after, "c10")).toBe(byId(first?.before, "c10"));
    expect(byId(second?.after, "c10")).toBe(byId(first?.before, "c10"));
    expect(byId(first?.after, "c3")).not.toBe(byId(first?.before, "c3"));
    expect(byId(second?.before, "c3")).toBe(byId(first?.after, "c3"));
    expect(opacity(first?.before, "c3")).not.toBe(0.5);
    expect(opacity(second?.after, "c3")).toBe(0.5);
  });

  it("every step still undoes and redoes to exactly its states through edits and media changes", () => {
    const store = new EditorStore(many(30));
    const states = [json(store.getState().project)];
    const record = () => states.push(json(store.getState().project));
    store.updateClipProperties("c1", { opacity: 0.5 });
    record();
    store.setPlayhead(2 * SEC + SEC / 2);
    store.selectClip("c1");
    store.splitAtPlayhead();
    record();
    store.updateClipProperties("c1", { opacity: 0.75 });
    record();
    store.selectClip("c5");
    store.deleteSelection(true);
    record();
    // A media change reaches every copy in the history: the recorded states gain it too.
    store.mergeImportedProject({ ...project(), media: [media("m1"), media("new", { sourcePath: "/media/new.mp4" })] });
    const withMedia = states.map((text) => json({ ...JSON.parse(text), media: store.getState().project.media }));
    for (let i = states.length - 2; i >= 0; i--) {
      store.undo();
      expect(json(store.getState().project)).toBe(withMedia[i]);
      // A handed-out state changed in place does not reach the history.
      (store.getState().project.clips[0] as { name: string }).name = "changed in place";
    }
    for (let i = 1; i < states.length; i++) {
      store.redo();
      expect(json(store.getState().project)).toBe(withMedia[i]);
    }
  });
});

describe("media changes never lost to undo and redo", () => {
  const imported = (items = [media("new", { sourcePath: "/media/new.mp4" })]) => ({ ...project(), media: items });

  it("undoing past an import keeps the imported media", () => {
    const store = new EditorStore(project({ media: [media("m1")] }));
    store.addMarker();
    store.mergeImportedProject(imported([media("m1"), media("new", { sourcePath: "/media/new.mp4" })]));
    expect(store.undoStack).toHaveLength(1);
    store.undo();
    expect(store.state.get().project.media.map((m) => m.id)).toEqual(["m1", "new"]);
    expect(store.state.get().project.markers).toHaveLength(0);
    store.redo();
    expect(store.state.get().project.media.map((m) => m.id)).toEqual(["m1", "new"]);
  });

  it("a later Delete media step still undoes and redoes", () => {
    const store = new EditorStore(project());
    store.addMarker();
    store.mergeImportedProject(imported());
    store.addMediaToTimeline("new", "v1", 0);
    store.deleteMedia("new");
    expect(store.state.get().project.media).toHaveLength(0);
    expect(store.state.get().project.clips).toHaveLength(0);
    store.undo();
    expect(store.state.get().project.media.map((m) => m.id)).toEqual(["new"]);
    expect(store.state.get().project.clips).toHaveLength(1);
    store.redo();
    expect(store.state.get().project.media).toHaveLength(0);
    store.undo();
    store.undo();
    store.undo();
    expect(store.state.get().project.media.map((m) => m.id)).toEqual(["new"]);
  });

  it("thumbnail paths reach every history copy", () => {
    const store = new EditorStore(project({ media: [media("m1")] }));
    store.addMarker();
    store.updateMediaCache("m1", { thumbnailPath: "/cache/m1.jpg" });
    expect(store.undoStack).toHaveLength(1);
    store.undo();
    expect(store.state.get().project.media[0]?.thumbnailPath).toBe("/cache/m1.jpg");
  });

  it("an import during a gesture is not undone with the gesture", () => {
    const store = new EditorStore(project({ clips: [clip("c1", "v1", 0, SEC)] }));
    store.toggleSnapping();
    store.moveClipLive("c1", "v1", 3 * SEC);
    store.mergeImportedProject(imported());
    store.commitLive("Move clip");
    store.undo();
    expect(clipById(store.state.get().project, "c1").startUs).toBe(0);
    expect(store.state.get().project.media.map((m) => m.id)).toEqual(["new"]);
  });

  it("a cancelled gesture puts the clip back, keeps an import made meanwhile and records nothing", () => {
    const store = new EditorStore(project({ clips: [clip("c1", "v1", 0, SEC)] }));
    store.toggleSnapping();
    store.moveClipLive("c1", "v1", 3 * SEC);
    store.mergeImportedProject(imported());
    store.revertLive();
    expect(clipById(store.state.get().project, "c1").startUs).toBe(0);
    expect(store.state.get().project.media.map((m) => m.id)).toEqual(["new"]);
    expect(store.undoStack).toHaveLength(0);
  });

  it("an import alone during a gesture records nothing", () => {
    const store = new EditorStore(project());
    store.mergeImportedProject(imported());
    store.commitLive("Change text");
    expect(store.undoStack).toHaveLength(0);
  });
});

describe("the changed mark after a gesture that ends without a step", () => {
  // Each case: what happens around a clip drag (c1 from 0 to 3 s) that a dialog cancels, and
  // whether the project then counts as changed (the file holds something else than what shows).
  type Step = "edit" | "save" | "drag" | "writeDragged" | "cancel";
  const cases: Array<[string, Step[], boolean]> = [
    ["a saved project stays saved", ["drag", "cancel"], false],
    ["unsaved edits stay unsaved", ["edit", "drag", "cancel"], true],
    ["a save during the drag wrote the dragged clip", ["drag", "writeDragged", "cancel"], true],
    ["a save of the dragged clip lands after the cancel", ["drag", "cancel", "writeDragged"], true],
    ["edits saved before the drag stay saved", ["edit", "save", "drag", "cancel"], false],
  ];
  it.each(cases)("%s", (_name, steps, dirty) => {
    const store = new EditorStore(normalized(project({ clips: [clip("c1", "v1", 0, 2 * SEC)] })));
    store.toggleSnapping();
    let written: ProjectData | null = null;
    for (const step of steps) {
      if (step === "edit") store.addMarker();
      else if (step === "save") store.recordWrite(store.getState().project, true);
      else if (step === "drag") {
        store.moveClipLive("c1", "v1", 3 * SEC);
        written = store.getState().project;
      } else if (step === "writeDragged") store.recordWrite(written!, true);
      else store.revertLive();
    }
    expect(clipById(store.getState().project, "c1").startUs).toBe(0);
    expect(store.getState().dirty).toBe(dirty);
  });

  it("the export's save (no mark) still counts as what the file holds", () => {
    const store = new EditorStore(normalized(project({ clips: [clip("c1", "v1", 0, 2 * SEC)] })));
    store.toggleSnapping();
    store.addMarker();
    store.recordWrite(store.getState().project, false);
    expect(store.getState().dirty).toBe(true);
    store.moveClipLive("c1", "v1", 3 * SEC);
    store.revertLive();
    expect(store.getState().dirty).toBe(false);
  });
});

describe("view state", () => {
  it.each([
    [-5, 0],
    [1234.5, 1235],
    [Number.NaN, 0],
    ["7" as unknown as number, 0],
  ])("setPlayhead(%s) gives %s", (input, expected) => {
    const store = new EditorStore(project());
    store.setPlayhead(input);
    expect(store.state.get().playheadUs).toBe(expected);
  });

  it.each([
    [1, 0.001],
    [0, 0.000015],
    [0.0002, 0.0002],
    [Number.NaN, 0.00008],
    [Number.POSITIVE_INFINITY, 0.00008],
  ])("clampTimelineZoom(%s) gives %s", (input, expected) => {
    expect(clampTimelineZoom(input)).toBe(expected);
  });

  it.each([
    [{ timelineZoom: 0.0002 }, 0.0002],
    [{ timelineZoom: 0 }, 0.00008],
    [{ timelineZoom: -1 }, 0.00008],
    [{ timelineZoom: "fast" }, 0.00008],
    [{}, 0.00008],
    [null, 0.00008],
    [{ timelineZoom: 5 }, 0.001],
  ])("a project with settings %j opens at zoom %s", (settings, expected) => {
    expect(initialTimelineZoom(settings)).toBe(expected);
    expect(new EditorStore(project({ settings })).state.get().timelineZoom).toBe(expected);
  });

  it("toggles clip selection additively and clears it with null", () => {
    const store = new EditorStore(project());
    const seen: string[][] = [];
    store.selectClip("a");
    seen.push(store.state.get().selectedClipIds);
    store.selectClip("b", true);
    seen.push(store.state.get().selectedClipIds);
    store.selectClip("a", true);
    seen.push(store.state.get().selectedClipIds);
    store.selectClip(null);
    seen.push(store.state.get().selectedClipIds);
    expect(seen).toEqual([["a"], ["a", "b"], ["b"], []]);
  });

  it("view changes neither dirty the project nor record steps", () => {
    const store = new EditorStore(project({ media: [media("m1")] }));
    expect(store.state.get().selectedMediaId).toBe("m1");
    store.setTimelineZoom(0.0005);
    store.toggleSnapping();
    store.toggleExpandedKeyframes("c");
    store.selectMedia(null);
    expect(store.state.get()).toMatchObject({ dirty: false, snapping: false, expandedKeyframeClipIds: ["c"], selectedMediaId: null });
    expect(store.undoStack).toHaveLength(0);
  });
});
