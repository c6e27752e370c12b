import type { ProjectData } from "../model/types";

export const HISTORY_LIMIT = 100;

/** One undoable step: independent whole-project copies from before and after it. */
export interface HistoryEntry {
  name: string;
  before: ProjectData;
  after: ProjectData;
}

/** Undo and redo stacks of whole-project copies; the two together never exceed the limit. */
export class History {
  /** Oldest first. */
  readonly undoStack: HistoryEntry[] = [];
  /** Its last element is the next step to redo. */
  readonly redoStack: HistoryEntry[] = [];

  constructor(private readonly limit = HISTORY_LIMIT) {}

  /** Records a new step: drops the oldest beyond the limit and forgets everything redoable. */
  push(entry: HistoryEntry): void {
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
