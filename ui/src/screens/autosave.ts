// Saves the open project on a timer while it holds unsaved changes.

export const MIN_AUTOSAVE_SECONDS = 10;

export function autosavePeriodMs(intervalSeconds: number): number {
  const seconds = Number.isFinite(intervalSeconds) ? intervalSeconds : MIN_AUTOSAVE_SECONDS;
  return Math.max(MIN_AUTOSAVE_SECONDS, seconds) * 1000;
}

export interface AutosaveTarget {
  isDirty(): boolean;
  /** One save through the shared queue, marking the project saved when it is still current. */
  save(): Promise<void>;
}

export class Autosave {
  private timer: ReturnType<typeof setInterval> | null = null;
  private saving = false;

  constructor(
    private readonly target: AutosaveTarget,
    private intervalSeconds: number,
    private readonly onError: (error: unknown) => void,
  ) {}

  get running(): boolean {
    return this.timer !== null;
  }

  start(): void {
    this.stop();
    this.timer = setInterval(() => void this.saveIfDirty(), autosavePeriodMs(this.intervalSeconds));
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  setIntervalSeconds(seconds: number): void {
    this.intervalSeconds = seconds;
    if (this.timer !== null) this.start();
  }

  async saveIfDirty(): Promise<void> {
    if (this.saving || !this.target.isDirty()) return;
    this.saving = true;
    try {
      await this.target.save();
    } catch (error) {
      this.onError(error);
    } finally {
      this.saving = false;
    }
  }
}
