import type { Clip, ProjectData } from "../model/types";
import { sameTree } from "../util/deepCopy";

export const HISTORY_LIMIT = 100;

/** One undoable step: independent whole-project copies from before and after it. */
export interface HistoryEntry {
  name: string;
  before: ProjectData;
  after: ProjectData;
}

/**
 * Undo and redo stacks of whole-project copies; the two together never exceed the limit.
 * Copies in the history are never changed in place (undo and redo hand out fresh copies; a media
 * change replaces a copy's media list), so a clip that a step left as it was is kept once for
 * every copy that holds it: a hundred steps of a 2,000-clip project hold the clips they changed,
 * not two hundred copies of all of them.
 */
export class History {
  /** Oldest first. */
  readonly undoStack: HistoryEntry[] = [];
  /** Its last element is the next step to redo. */
  readonly redoStack: HistoryEntry[] = [];

  constructor(private readonly limit = HISTORY_LIMIT) {}

  /** Records a new step: drops the oldest beyond the limit and forgets everything redoable. */
  push(entry: HistoryEntry): void {
    const previous = this.undoStack[this.undoStack.length - 1];
    if (previous) shareUnchangedClips(entry.before, previous.after);
    shareUnchangedClips(entry.after, entry.before);
    this.undoStack.push(entry);
    if (this.undoStack.length > this.limit) {
      this.undoStack.splice(0, this.undoStack.length - this.limit);
    }
    this.redoStack.length = 0;
  }

  /** Moves the newest step to the redo stack and returns it, or null when there is none. */
  undo(): HistoryEntry | null {
    const entry = this.undoStack.pop();
    if (!entry) return null;
    this.redoStack.push(entry);
    return entry;
  }

  redo(): HistoryEntry | null {
    const entry = this.redoStack.pop();
    if (!entry) return null;
    this.undoStack.push(entry);
    return entry;
  }

  clear(): void {
    this.undoStack.length = 0;
    this.redoStack.length = 0;
  }

  /** Every recorded project copy, for changes that must reach all of history (media lists). */
  *projects(): IterableIterator<ProjectData> {
    for (const entry of this.undoStack) {
      yield entry.before;
      yield entry.after;
    }
    for (const entry of this.redoStack) {
      yield entry.before;
      yield entry.after;
    }
  }
}

/** Puts `reference`'s clip object in `copy` wherever the two copies hold the same clip. */
function shareUnchangedClips(copy: ProjectData, reference: ProjectData): void {
  if (!Array.isArray(copy.clips) || !Array.isArray(reference.clips)) return;
  const known = new Map<string, Clip>();
  for (const clip of reference.clips) if (clip && typeof clip === "object") known.set(clip.id, clip);
  copy.clips = copy.clips.map((clip) => {
    const same = clip && typeof clip === "object" ? known.get(clip.id) : undefined;
    return same && sameTree(same, clip) ? same : clip;
  });
}
