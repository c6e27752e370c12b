// One queue for every save of the open project (manual save, autosave, the export's save, the
// media import's save): at most one `save_project` in flight and one pending. The pending save
// sends the document that is current when it starts, so a newer document always lands last.
import type { ProjectData } from "../model/types";

export interface SaveTarget {
  getProject(): ProjectData;
  /**
   * Called after each save with the document it wrote; `mark` asks to clear the changed mark, which
   * the store does only if `saved` is still its document.
   */
  written(saved: ProjectData, mark: boolean): void;
}

export type SaveProject = (project: ProjectData) => Promise<unknown>;

interface Pending {
  mark: boolean;
  promise: Promise<void>;
  resolve: () => void;
  reject: (error: unknown) => void;
}

export class SaveQueue {
  private inFlight: Promise<void> | null = null;
  private pending: Pending | null = null;

  constructor(private readonly send: SaveProject, private readonly target: SaveTarget) {}

  get busy(): boolean {
    return this.inFlight !== null;
  }

  /**
   * Saves the project as it is when the save starts. `mark` clears the changed mark afterwards
   * (the export's save leaves it as it was). Rejects with the host's failure.
   */
  save(options: { mark?: boolean } = {}): Promise<void> {
    const mark = options.mark ?? true;
    if (!this.inFlight) return this.begin(mark);
    if (!this.pending) {
      let resolve!: () => void;
      let reject!: (error: unknown) => void;
      const promise = new Promise<void>((res, rej) => {
        resolve = res;
        reject = rej;
      });
      this.pending = { mark, promise, resolve, reject };
    }
    this.pending.mark ||= mark;
    return this.pending.promise;
  }

  private begin(mark: boolean): Promise<void> {
    const project = this.target.getProject();
    let sending: Promise<unknown>;
    try {
      sending = Promise.resolve(this.send(project));
    } catch (error) {
      sending = Promise.reject(error);
    }
    const run = sending.then(() => {
      this.target.written(project, mark);
    });
    this.hold(run);
    return run;
  }

  /**
   * Runs work that writes the stored project file itself (the media import): it starts once the
   * running save has ended, and saves asked for meanwhile wait until it has ended.
   */
  exclusive<T>(task: () => Promise<T>): Promise<T> {
    const previous = this.inFlight ?? Promise.resolve();
    const run = previous.then(task, task);
    this.hold(run);
    return run;
  }

  /** Marks `work` as the queue's running item; when it ends the pending save starts. */
  private hold(work: Promise<unknown>): void {
    this.inFlight = work.then(
      () => undefined,
      () => undefined,
    );
    const held = this.inFlight;
    // The next save starts in the same turn as this one ends, so nothing can slip in between.
    const next = (): void => {
      if (this.inFlight !== held) return; // later work took the queue over and starts it instead
      this.inFlight = null;
      const waiting = this.pending;
      this.pending = null;
      if (waiting) this.begin(waiting.mark).then(waiting.resolve, waiting.reject);
    };
    held.then(next);
  }
}
