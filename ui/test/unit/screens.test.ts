import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Autosave, autosavePeriodMs } from "../../src/screens/autosave";
import { filterProjects, newProjectRequest, sortProjects } from "../../src/screens/browserRules";
import {
  defaultExportName,
  defaultFrameRate,
  defaultResolution,
  exportBackground,
  exportPathProblem,
  withFormatExtension,
} from "../../src/screens/exportRules";
import { loadPanelWidth, PANEL_SIDES, resizedWidth } from "../../src/screens/panelWidths";
import { SaveQueue } from "../../src/screens/saveQueue";
import { defaultShortcuts, eventChord, normalizeChord, Shortcuts } from "../../src/screens/shortcuts";
import { isNavigationKey } from "../../src/screens/windowGuards";
import type { ProjectData, RecentProjectSummary } from "../../src/model/types";

const key = (k: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
  target: null,
  preventDefault: vi.fn(),
});

describe("chords", () => {
  it.each([
    ["Shift+Ctrl+e", "Ctrl+Shift+E"],
    ["ctrl+s", "ctrl+S"],
    [" Esc ", "Escape"],
    ["Meta+Alt+Del", "Alt+Meta+Delete"],
    ["Control+Left", "Ctrl+ArrowLeft"],
    ["Cmd+Spacebar", "Meta+Space"],
    ["Ctrl+=", "Ctrl+="],
  ])("binding %j normalises to %s", (keys, chord) => {
    expect(normalizeChord(keys)).toBe(chord);
  });

  it.each([
    [key("z", { ctrlKey: true }), "Ctrl+Z"],
    [key("Z", { ctrlKey: true }), "Ctrl+Z"],
    [key(" "), "Space"],
    [key("E", { ctrlKey: true, shiftKey: true, altKey: true, metaKey: true }), "Ctrl+Alt+Shift+Meta+E"],
    [key("+", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift++"],
  ])("event %# gives %s", (event, chord) => {
    expect(eventChord(event)).toBe(chord);
  });

  it("every binding is reachable and Shift+Delete is the ripple delete", () => {
    expect(defaultShortcuts.find((b) => b.id === "edit.rippleDelete")?.keys).toBe("Shift+Delete");
    expect(new Set(defaultShortcuts.map((b) => b.id)).size).toBe(defaultShortcuts.length);
  });
});

describe("Shortcuts.handle", () => {
  const registry = () => {
    const ran: string[] = [];
    const s = new Shortcuts();
    for (const id of ["history.undo", "history.redoAlt", "edit.delete", "edit.rippleDelete", "ui.escape", "marker.add"]) {
      s.register(id, () => ran.push(id));
    }
    return { s, ran };
  };

  it.each([
    ["Ctrl+Z", key("z", { ctrlKey: true }), "history.undo"],
    ["Ctrl+Z with Caps Lock", key("Z", { ctrlKey: true }), "history.undo"],
    ["Ctrl+Shift+Z", key("Z", { ctrlKey: true, shiftKey: true }), "history.redoAlt"],
    ["Delete", key("Delete"), "edit.delete"],
    ["Shift+Delete", key("Delete", { shiftKey: true }), "edit.rippleDelete"],
    ["Ctrl+Alt+Z runs nothing", key("z", { ctrlKey: true, altKey: true }), null],
    ["Ctrl+N has no handler", key("n", { ctrlKey: true }), null],
  ])("%s", (_name, event, expected) => {
    const { s, ran } = registry();
    expect(s.handle(event)).toBe(expected !== null);
    expect(ran).toEqual(expected ? [expected] : []);
    expect(event.preventDefault).toHaveBeenCalledTimes(expected ? 1 : 0);
  });
});

describe("autosave", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [5, 10000],
    [10, 10000],
    [120, 120000],
    [Number.NaN, 10000],
  ])("interval %s s gives a %s ms period", (seconds, ms) => {
    expect(autosavePeriodMs(seconds)).toBe(ms);
  });

  it("saves only when dirty, never twice at once, restarts with a new period and reports failures", async () => {
    let dirty = false;
    let finish: ((ok: boolean) => void) | null = null;
    const save = vi.fn(
      () =>
        new Promise<void>((resolve, reject) => {
          finish = (ok) => (ok ? resolve() : reject("disk full"));
        }),
    );
    const errors: unknown[] = [];
    const autosave = new Autosave({ isDirty: () => dirty, save }, 30, (e) => errors.push(e));
    autosave.start();
    await vi.advanceTimersByTimeAsync(30000);
    expect(save).not.toHaveBeenCalled(); // clean

    dirty = true;
    await vi.advanceTimersByTimeAsync(30000);
    expect(save).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(30000);
    expect(save).toHaveBeenCalledTimes(1); // the first is still in flight
    finish!(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toEqual(["disk full"]);

    autosave.setIntervalSeconds(20);
    await vi.advanceTimersByTimeAsync(19999);
    expect(save).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(save).toHaveBeenCalledTimes(2);
    finish!(true);
    autosave.stop();
    await vi.advanceTimersByTimeAsync(60000);
    expect(save).toHaveBeenCalledTimes(2);
    autosave.setIntervalSeconds(10);
    expect(autosave.running).toBe(false);
  });
});

describe("the save queue", () => {
  const doc = (n: number) => ({ metadata: { name: `v${n}` } }) as unknown as ProjectData;

  function setup() {
    let current = doc(1);
    const sent: ProjectData[] = [];
    const answers: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
    const marked: ProjectData[] = [];
    const queue = new SaveQueue(
      (p) => {
        sent.push(p);
        return new Promise<void>((resolve, reject) => answers.push({ resolve, reject }));
      },
      { getProject: () => current, written: (p, mark) => (mark && p === current ? marked.push(p) : undefined) },
    );
    return { queue, sent, answers, marked, edit: (n: number) => (current = doc(n)) };
  }

  it("keeps one save in flight and one pending, which sends the document current when it starts", async () => {
    const { queue, sent, answers, marked, edit } = setup();
    const first = queue.save();
    edit(2);
    const second = queue.save();
    edit(3);
    const third = queue.save({ mark: false });
    expect(sent.map((p) => p.metadata.name)).toEqual(["v1"]);
    answers[0]!.resolve();
    await first;
    expect(marked).toEqual([]); // v1 is no longer the store's document
    await Promise.resolve();
    expect(sent.map((p) => p.metadata.name)).toEqual(["v1", "v3"]); // the newest document wins
    expect(second).not.toBe(first);
    answers[1]!.resolve();
    await Promise.all([second, third]);
    expect(marked.map((p) => p.metadata.name)).toEqual(["v3"]);
    expect(queue.busy).toBe(false);
  });

  it("a failure rejects the saves that joined it and lets the next one run", async () => {
    const { queue, sent, answers, marked } = setup();
    const first = queue.save();
    const joined = queue.save();
    const joinedToo = queue.save();
    expect(joinedToo).toBe(joined);
    answers[0]!.reject("locked");
    await expect(first).rejects.toBe("locked");
    await Promise.resolve();
    answers[1]!.reject("still locked");
    await expect(joined).rejects.toBe("still locked");
    expect(marked).toEqual([]);
    const again = queue.save();
    answers[2]!.resolve();
    await again;
    expect(sent).toHaveLength(3);
    expect(marked).toHaveLength(1);
  });

  it("the export's save alone leaves the changed mark", async () => {
    const { queue, answers, marked } = setup();
    const save = queue.save({ mark: false });
    answers[0]!.resolve();
    await save;
    expect(marked).toEqual([]);
  });
});

describe("export dialog rules", () => {
  it.each([
    ["C:\\Renders\\clip.mov", "webm", "C:\\Renders\\clip.webm"],
    ["C:\\Renders.old\\clip", "webm", "C:\\Renders.old\\clip.webm"],
    ["/home/a/renders.old/clip", "gif", "/home/a/renders.old/clip.gif"],
    ["clip.", "webm", "clip..webm"],
    ["clip.tar.gz", "wav", "clip.tar.wav"],
    ["out", "M P4!", "out.mp4"],
    ["out.mp4", "", "out.mp4"],
  ])("withFormatExtension(%j, %j) is %j", (path, format, expected) => {
    expect(withFormatExtension(path, format)).toBe(expected);
  });

  it("defaults follow the project", () => {
    expect(defaultExportName("A/B:C<1>?")).toBe("A_B_C_1__");
    expect(defaultResolution(1920, 1080)).toBe("1920x1080");
    expect(defaultResolution(1080, 1920)).toBe("1280x720");
    expect(defaultFrameRate(30, 1)).toBe("30/1");
    expect(defaultFrameRate(30000, 1001)).toBe("30000/1001");
    expect(defaultFrameRate(48, 1)).toBe("24000/1001");
    expect(exportBackground("#112233")).toBe("#112233");
    expect([exportBackground(""), exportBackground("red"), exportBackground(null)]).toEqual(["#000000", "#000000", "#000000"]);
  });
});

describe("project browser rules", () => {
  const p = (name: string, durationUs: number, modifiedAt: string): RecentProjectSummary => ({
    id: name, name, path: `/p/${name}.korvane`, modifiedAt, durationUs, width: 1920, height: 1080,
    frameRateNum: 30, frameRateDen: 1, thumbnailPath: null, missingMediaCount: 0,
  });
  const list = [p("Banana", 5, "2024-01-02T00:00:00Z"), p("apple", 9, "2024-01-03T00:00:00Z"), p("cherry", 5, "2024-01-01T00:00:00Z")];
  const names = (l: RecentProjectSummary[]) => l.map((x) => x.name);

  it.each([
    ["recent", ["apple", "Banana", "cherry"]],
    ["name", ["apple", "Banana", "cherry"]],
    ["duration", ["apple", "Banana", "cherry"]],
    ["unknown", ["apple", "Banana", "cherry"]],
  ])("sort %s", (mode, expected) => {
    expect(names(sortProjects(list, mode))).toEqual(expected);
  });

  it("duration ties keep the listing order", () => {
    expect(names(sortProjects([list[2]!, list[0]!], "duration"))).toEqual(["cherry", "Banana"]);
  });

  it.each([
    ["ABC", ["My abc clip", "abc"]],
    [" abc", ["My abc clip"]],
    ["", ["My abc clip", "abc"]],
    ["zzz", []],
  ])("search %j", (search, expected) => {
    const l = [p("My abc clip", 0, ""), p("abc", 0, "")];
    expect(names(filterProjects(l, search))).toEqual(expected);
  });

  it("a new project is 1920 x 1080 at 30/1 in the settings' folder, its name as typed", () => {
    expect(newProjectRequest("  ", "/home/u/Projects")).toEqual({
      name: "  ", saveLocation: "/home/u/Projects", aspectRatio: "16:9", width: 1920, height: 1080,
      frameRateNum: 30, frameRateDen: 1, backgroundColor: "#000000", startingPreset: "Default",
    });
  });
});

describe("panel widths", () => {
  const [left, right] = PANEL_SIDES as [(typeof PANEL_SIDES)[0], (typeof PANEL_SIDES)[0]];
  it.each([
    ["500", 500],
    ["300.5", 300.5],
    [null, 292],
    ["", 292],
    ["abc", 292],
    ["0", 292],
    ["-20", 292],
    ["Infinity", 292],
  ])("stored %j opens at %s", (stored, width) => {
    expect(loadPanelWidth(left, () => stored)).toBe(width);
  });

  it("drags are measured from their side and held within the limits", () => {
    expect(resizedWidth(left, 292, 100, 150)).toBe(342);
    expect(resizedWidth(left, 500, 100, 101)).toBe(420);
    expect(resizedWidth(right, 310, 1000, 950)).toBe(360);
    expect(resizedWidth(right, 310, 1000, 800)).toBe(440);
    expect(resizedWidth(right, 310, 1000, 1200)).toBe(260);
  });
});

describe("window guards", () => {
  const k = (key: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) => ({
    key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods,
  });
  it.each([
    [k("F5"), true],
    [k("r", { ctrlKey: true }), true],
    [k("R", { ctrlKey: true, shiftKey: true }), true],
    [k("ArrowLeft", { altKey: true }), true],
    [k("ArrowLeft"), false],
    [k("r"), false],
    [k("s", { ctrlKey: true }), false],
  ])("%j reloads or navigates: %s", (event, expected) => {
    expect(isNavigationKey(event)).toBe(expected);
  });
});

describe("an export path from the save dialog", () => {
  it.each<[string, boolean]>([
    ["/renders/a0b.mp4", true],
    ["/renders/a0 b ünï.mp4", true],
    ["/renders/a0\nb.mp4", false],
    ["/renders/a0\rb.mp4", false],
    ["/renders/a\tb.mp4", false],
    ["/renders/a\u0000b.mp4", false],
    ["/renders/a\u007fb.mp4", false],
  ])("%j usable: %s", (path, usable) => {
    expect(exportPathProblem(path) === null).toBe(usable);
  });
});
