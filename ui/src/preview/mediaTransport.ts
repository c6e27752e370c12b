// Keeps one media element in step with the playhead. The engine in the real window may never
// settle a play() after a paused seek, nor fire "playing", while other times a seek never
// reports back; so nothing here waits on those: every decision reads currentTime, every seek
// carries a deadline, and an element that wants to run but whose time stands still is reloaded,
// re-sought and started again.
import { Disposer } from "../util/dispose";

/** How long a seek may take before the element counts as stuck. */
export const SEEK_TIMEOUT_MS = 1200;
/** How long a running element's time may stand still before it counts as stuck. */
export const STALL_TIMEOUT_MS = 450;
/** When a fresh element's first paused seek is repeated (see settleFirstPausedSeek). */
const SETTLE_DELAYS_MS = [500, 1500, 3000];
/** Recoveries of one element are at least this far apart. */
const RECOVERY_GAP_MS = 1500;
/** The most a seek made while playing aims ahead of the playhead, in seconds of wall time. */
const MAX_SEEK_LEAD_S = 1;
/** How long after a paused seek lands its frame may take to reach the screen (see watchShown). */
const SHOW_TIMEOUT_MS = 400;
/** How often one paused target is sought again because its frame never reached the screen. */
const SHOW_RETRIES = 2;
/** A presented frame that starts later than this past the paused seek's time is the next frame. */
const OVERSHOOT_S = 0.0005;
/** How often one paused target is sought earlier because the engine showed the frame after it. */
const MAX_BACK_STEPS = 3;
/** How much earlier a paused seek is repeated to learn how the engine reports times (see learnDelay). */
const PROBE_S = 0.001;

/** The frame callbacks of a video element, where the engine has them. */
interface FrameCallbacks {
  requestVideoFrameCallback(fn: (now: number, metadata: { mediaTime: number }) => void): number;
  cancelVideoFrameCallback(id: number): void;
}

export type Now = () => number;

export interface SyncRequest {
  /** Source time in seconds. */
  target: number;
  force: boolean;
  playing: boolean;
}

/**
 * One media element of the preview, with the bookkeeping that lets it follow the playhead
 * without trusting the engine's play and seek notifications.
 */
export class MediaTransport {
  readonly disposer = new Disposer();
  private seekStartedAt: number | null = null;
  private seekTarget = 0;
  private seekWhilePlaying = false;
  /**
   * How long a seek made while playing takes to land (seconds, smoothed). The element only runs
   * on from the sought place once it lands, so such seeks aim that far ahead; aiming at the
   * playhead itself would leave the element behind by the same time, again beyond the allowed
   * drift when decoding is slow: a seek on every check and never a picture that moves.
   */
  seekLead = 0;
  /** Whether the seek in flight repeats one that timed out. */
  private lateSeek = false;
  private wantRun = false;
  private lastTime = -1;
  private lastAdvanceAt = 0;
  private lastRecoveryAt = -Infinity;
  private pending: SyncRequest | null = null;
  /**
   * The newest paused target that came while a seek was in flight. Frame steps can come faster
   * than seeks land, and the engine works through every seek it is given, so only the newest is
   * sought, once the one in flight lands. `always`: sought whatever time the element reports
   * then (see sync).
   */
  private queued: { target: number; always: boolean } | null = null;
  /** The newest paused target asked for: what a paused seek that never lands is retried with. */
  private pausedTarget = 0;
  /** Cancels the check that a paused seek landed (see checkPausedSeek). */
  private cancelPausedCheck: (() => void) | null = null;
  private recovering = false;
  /** Where a recovery seeks once the element is loaded again: the newest target asked for meanwhile. */
  private recoverTarget = 0;
  /** Extra step run whenever the element was re-sought while paused (the caller hides the video). */
  onPausedSeek: (() => void) | null = null;
  /** Called when the engine refuses to play (not when a pause or load cut a play() short). */
  onRefused: (() => void) | null = null;
  /** Frame length in seconds: the "within one frame of the end" rule, and the paused drift. */
  frameSeconds = 1 / 30;
  recoveries = 0;
  /** Paused seeks repeated because their frame never reached the screen. */
  reshows = 0;
  /** The paused target whose frame the screen presented last (see watchShown). */
  private shownTarget: number | null = null;
  private showRetries = 0;
  private cancelShowWatch: (() => void) | null = null;
  private cancelConfirm: (() => void) | null = null;
  /**
   * Where a paused target is sought when the engine showed the frame after it for the target
   * itself (see stepBack): the real window's engine takes a frame's length from the media's
   * nominal rate, so in a stretch of longer frames (a variable-rate recording) a seek into the
   * second part of a frame shows the next one.
   */
  private aim: { target: number; at: number; steps: number } | null = null;
  /** Whether the element played since its last paused seek landed (frames of it may still come). */
  private playedSinceLanding = true;
  /** The newest paused seek times: a frame presented late for one of them is no overshoot. */
  private recentSeeks: number[] = [];
  /**
   * How much later than a frame's start the engine reports it (seconds), once known (see
   * learnDelay): the real window's engine adds a stream's composition delay (two frames of a
   * default H.264 encoding with B-frames) to every time it reports for a presented frame.
   */
  reportDelay: number | null = null;
  /** The first of a paused seek's two samples that learn reportDelay. */
  private probe: { sought: number; reported: number } | null = null;

  constructor(
    readonly el: HTMLMediaElement,
    private readonly now: Now = () => performance.now(),
  ) {
    this.disposer.listen(el, "seeked", () => {
      if (this.seekStartedAt !== null && this.seekWhilePlaying) {
        const took = Math.min(MAX_SEEK_LEAD_S, Math.max(0, (this.now() - this.seekStartedAt) / 1000));
        this.seekLead = this.seekLead === 0 ? took : (this.seekLead + took) / 2;
      }
      if (!this.seekWhilePlaying && this.el.paused) this.playedSinceLanding = false;
      this.seekStartedAt = null;
      this.lateSeek = false;
      this.stopPausedCheck();
      if (this.seekQueued()) return;
      this.settleFirstPausedSeek();
      this.confirmShown();
    });
    this.disposer.listen(el, "loadedmetadata", () => {
      const request = this.pending;
      this.pending = null;
      if (request) this.sync(request);
    });
  }

  private settled = false;

  /**
   * The real window's engine sometimes never puts the frame of a fresh element's first paused
   * seek on screen (the element reports it ready, the screen stays empty); seeking the same
   * place again a little later shows it. Done once per element, only while it stays paused.
   */
  private settleFirstPausedSeek(): void {
    if (this.settled || !this.el.paused || this.wantRun) return;
    this.settled = true;
    const target = this.el.currentTime;
    SETTLE_DELAYS_MS.forEach((delay, i) => {
      this.disposer.timeout(() => {
        if (!this.el.paused || this.wantRun || this.el.seeking || this.seekStartedAt !== null) return;
        if (Math.abs(this.el.currentTime - target) > 0.002) return;
        try {
          // A millisecond earlier and back: the same frame, but a seek the engine does not skip.
          this.el.currentTime = i % 2 === 0 ? target - 0.001 : target;
        } catch {
          // A refused seek is ignored.
        }
      }, delay);
    });
  }

  /** Seeks the queued paused target, if any; gives whether it did. */
  private seekQueued(): boolean {
    const queued = this.queued;
    this.queued = null;
    if (queued === null || this.wantRun) return false;
    const at = this.pausedSeekTime(queued.target);
    if (!queued.always && Math.abs(this.el.currentTime - at) <= this.pausedDrift) return false;
    this.onPausedSeek?.();
    this.seek(at);
    return true;
  }

  /**
   * A paused element shows the wanted frame: the target is the frame's middle, so anything
   * nearer than half a frame is in it, and anything further is another frame.
   */
  private get pausedDrift(): number {
    return this.frameSeconds * 0.45;
  }

  private get hasMetadata(): boolean {
    return this.el.readyState >= HTMLMediaElement.HAVE_METADATA;
  }

  /** Brings the element to the target when forced or beyond the allowed drift. */
  sync(request: SyncRequest): void {
    if (!request.playing) {
      if (request.target !== this.pausedTarget) this.showRetries = 0;
      this.pausedTarget = request.target;
    }
    if (this.recovering) {
      // The element is being loaded again: once it is, it goes to the newest target.
      this.recoverTarget = request.target;
      return;
    }
    if (!this.hasMetadata) {
      // Once, when the metadata arrives; a later request replaces an earlier one.
      this.pending = request.force || !this.pending ? request : { ...request, force: this.pending.force };
      return;
    }
    const allowed = request.playing ? 0.35 : this.pausedDrift;
    const t = this.now();
    const seeking = this.seekStartedAt !== null && t - this.seekStartedAt < SEEK_TIMEOUT_MS;
    if (request.playing || !seeking) this.queued = null;
    if (seeking && !request.playing) {
      // A seek made while playing can land on an element that ran on from it (it was paused
      // since): its time then lies anywhere, and says nothing of the frame on screen.
      const always = this.seekWhilePlaying;
      this.queued = always || Math.abs(this.seekTarget - request.target) > allowed ? { target: request.target, always } : null;
      // A seek that never lands must not hold the newest target back for good.
      if (this.queued !== null && !this.cancelPausedCheck && this.seekStartedAt !== null) {
        this.checkPausedSeek(Math.max(0, this.seekStartedAt + SEEK_TIMEOUT_MS - t) + 1);
      }
      return;
    }
    if (this.seekStartedAt !== null && !seeking) {
      // A seek that never reported back. While playing it may only be slow (many layers
      // decoding at once): it is asked again once before the element counts as stuck, since a
      // reload tears the element's decoder down and builds it again, on this thread.
      this.seekStartedAt = null;
      if (request.playing && !this.lateSeek) {
        this.lateSeek = true;
        this.seek(this.ahead(request.target), true);
        return;
      }
      this.lateSeek = false;
      this.recover(request.target);
      return;
    }
    // While playing, a seek in flight is left to land (the time-out above catches one that never
    // does); re-aiming it on every frame only restarts the decoder's work.
    if (seeking && request.playing && !request.force) return;
    const reference = seeking ? this.seekTarget : this.el.currentTime;
    const wanted = request.playing ? request.target : this.pausedSeekTime(request.target);
    if (!request.force && Math.abs(reference - wanted) <= allowed) return;
    if (!request.playing) this.onPausedSeek?.();
    this.seek(request.playing ? this.ahead(request.target) : wanted, request.playing);
  }

  /** Where a paused target is sought: the target, or the earlier time that showed its frame. */
  private pausedSeekTime(target: number): number {
    return this.aim?.target === target ? this.aim.at : target;
  }

  /** A target moved on by the expected seek time at the element's rate, short of the end. */
  private ahead(target: number): number {
    if (this.seekLead <= 0) return target;
    const moved = target + this.seekLead * (this.el.playbackRate || 1);
    const d = this.el.duration;
    return Number.isFinite(d) && d > 0 ? Math.max(target, Math.min(moved, d - this.frameSeconds)) : moved;
  }

  private seek(target: number, playing = false): void {
    try {
      this.el.currentTime = target;
      this.seekTarget = target;
      this.seekWhilePlaying = playing;
      this.seekStartedAt = this.now();
      this.lastAdvanceAt = this.now();
      if (!playing) {
        this.recentSeeks = [...this.recentSeeks.slice(-5), target];
        this.checkPausedSeek(SEEK_TIMEOUT_MS + 1);
      }
      this.watchShown(playing ? null : target);
    } catch {
      // A refused seek is ignored.
    }
  }

  /**
   * While paused nothing else calls sync again, so a paused seek that has not landed in time
   * (or that a recovery could not yet follow) would leave the old frame up for good: this asks
   * for the newest paused target again then, which seeks, or reloads a stuck element.
   */
  private checkPausedSeek(delay: number): void {
    this.stopPausedCheck();
    this.cancelPausedCheck = this.disposer.timeout(() => {
      this.stopPausedCheck();
      if (this.wantRun) return;
      const { el } = this;
      if (this.seekStartedAt !== null && !el.seeking && Math.abs(el.currentTime - this.seekTarget) < 0.002) {
        // It landed without a "seeked" (the real window's engine sometimes sends none).
        this.seekStartedAt = null;
        if (!this.seekQueued()) this.sync({ target: this.pausedTarget, force: false, playing: false });
        return;
      }
      this.queued = null;
      this.sync({ target: this.pausedTarget, force: true, playing: false });
    }, delay);
  }

  /**
   * A landed paused seek is not always presented: after quick frame steps an engine may leave the
   * frame before on screen for good while the element reports the new time (seen in Chromium).
   * Where the engine reports presented frames, a paused seek's frame that has not been presented
   * a little after the seek landed is sought again, a few times at most.
   */
  private watchShown(target: number | null): void {
    this.cancelShowWatch?.();
    this.cancelShowWatch = null;
    this.shownTarget = null;
    const el = this.el as Partial<FrameCallbacks>;
    if (target === null || !el.requestVideoFrameCallback || !el.cancelVideoFrameCallback) return;
    const video = el as FrameCallbacks;
    let id = 0;
    const onFrame = (_now: number, metadata: { mediaTime: number }): void => {
      if (this.ownFrame(target)) {
        if (this.reportDelay === null && this.learnDelay(target, metadata.mediaTime)) return;
        if (this.overshot(target, metadata.mediaTime) && this.stepBack(target)) return;
      }
      // Once the seek landed the frame presented is its frame, whatever time it is reported at.
      const start = metadata.mediaTime - (this.reportDelay ?? 0);
      if (this.seekStartedAt === null || Math.abs(start - target) < this.frameSeconds) this.shownTarget = target;
      // Presented before the seek landed: the frame the seek brings is still to come.
      if (this.seekStartedAt !== null && this.seekTarget === target) id = video.requestVideoFrameCallback(onFrame);
    };
    id = video.requestVideoFrameCallback(onFrame);
    this.cancelShowWatch = this.disposer.add(() => video.cancelVideoFrameCallback(id));
  }

  /**
   * Whether a frame presented now may be the one a paused seek brings. The engine often presents
   * a paused seek's frame just before it reports landing, but until a seek after playing lands it
   * may also present frames it decoded while playing: those are only taken once it landed, or for
   * a seek that steps back (it follows an overshoot).
   */
  private ownFrame(sought: number): boolean {
    if (this.seekTarget !== sought) return false;
    const steppedBack = this.aim?.target === this.pausedTarget && this.aim.at === sought;
    return this.seekStartedAt === null || steppedBack || !this.playedSinceLanding;
  }

  /**
   * The real window's engine reports a paused seek's frame at the seek's own time when the frame
   * covers it, and at the frame's start when it skipped to the next frame; to either it adds the
   * stream's composition delay, which nothing else tells. So until that delay is known, a
   * presented frame's time is compared with the same seek a millisecond earlier (the same frame):
   * a time that moves with the seek is the seek's own, and gives the delay; one that stays is the
   * frame's start. Gives whether it sought.
   */
  private learnDelay(sought: number, reported: number): boolean {
    if (!this.el.paused || this.wantRun || this.recovering) return false;
    const probe = this.probe;
    this.probe = null;
    if (probe && Math.abs(probe.sought - PROBE_S - sought) < 1e-7) {
      const moved = probe.reported - reported;
      if (Math.abs(moved - PROBE_S) < 0.0002) {
        this.reportDelay = Math.max(0, reported - sought);
        return false;
      }
      if (Math.abs(moved) >= 0.0002) return false;
      // A time that stays is the frame's own start: one at or before the seek covers it (the
      // engine reports starts as they are, as Chromium does); a later one is an overshoot.
      if (reported <= sought + OVERSHOOT_S) {
        this.reportDelay = 0;
        return false;
      }
      return this.stepBack(sought);
    }
    if (sought - PROBE_S <= 0) return false;
    this.probe = { sought, reported };
    this.seek(sought - PROBE_S);
    return true;
  }

  /**
   * Whether a frame presented for a paused seek starts after the seek's time (see learnDelay),
   * so the engine skipped the frame that covers it. A frame this engine presents for an earlier
   * paused seek carries that seek's time; it says nothing of this one.
   */
  private overshot(sought: number, mediaTime: number): boolean {
    if (this.reportDelay === null) return false;
    const start = mediaTime - this.reportDelay;
    if (!(start > sought + OVERSHOOT_S && start < sought + 2.5 * this.frameSeconds)) return false;
    return !this.recentSeeks.some((t) => t !== sought && Math.abs(t - start) < 0.0002);
  }

  /**
   * After an overshoot (see aim and overshot), the same target is sought a little earlier, until
   * the covering frame shows. The steps are a hair under half a project frame: no longer than a
   * frame at a nominal rate up to twice the project's, and from just before a frame's middle (see
   * frameSourceTimeAt) one step stays inside a frame as long as the project's. Gives whether it
   * sought.
   */
  private stepBack(sought: number): boolean {
    if (!this.el.paused || this.wantRun || this.recovering) return false;
    const target = this.pausedTarget;
    const steps = this.aim?.target === target ? this.aim.steps : 0;
    if (steps >= MAX_BACK_STEPS || sought <= 0 || sought > target + OVERSHOOT_S) return false;
    const at = Math.max(0, sought - this.frameSeconds / 2 + 0.0002);
    this.aim = { target, at, steps: steps + 1 };
    this.seek(at);
    return true;
  }

  private confirmShown(): void {
    if (!this.el.paused || this.wantRun || this.cancelShowWatch === null) return;
    const target = this.seekTarget;
    this.cancelConfirm?.();
    const cancel = this.disposer.timeout(() => {
      cancel();
      this.cancelConfirm = null;
      if (this.shownTarget === target || this.showRetries >= SHOW_RETRIES) return;
      if (!this.el.paused || this.wantRun || this.el.seeking || this.seekStartedAt !== null || this.recovering) return;
      if (this.seekTarget !== target || Math.abs(this.el.currentTime - target) > 0.002) return;
      this.showRetries += 1;
      this.reshows += 1;
      // A millisecond earlier than the last (a frame may start right after the target): the
      // same frame, in a seek the engine does not skip.
      const again = target - 0.001;
      this.seek(again);
    }, SHOW_TIMEOUT_MS);
    this.cancelConfirm = cancel;
  }

  private stopPausedCheck(): void {
    this.cancelPausedCheck?.();
    this.cancelPausedCheck = null;
  }

  /** Whether the element is at (or within a frame of) the end of its media. */
  atEnd(target: number): boolean {
    const d = this.el.duration;
    return this.el.ended || (Number.isFinite(d) && d > 0 && target >= d - this.frameSeconds);
  }

  /** Starts the element when it should run and is not running; never restarts an ended element. */
  run(target: number): void {
    this.wantRun = true;
    this.playedSinceLanding = true;
    if (this.atEnd(target)) {
      if (!this.el.paused) this.el.pause();
      return;
    }
    if (this.el.paused) {
      this.lastAdvanceAt = this.now();
      this.lastTime = this.el.currentTime;
      // The outcome is not waited for (the engine may never settle it); a refusal is reported.
      this.watchPlay(this.el.play());
    }
  }

  private watchPlay(started: Promise<void> | undefined): void {
    started?.catch((error: unknown) => {
      // A pause, load or new source cuts a pending play() short: that is no refusal.
      if (error instanceof DOMException && error.name === "AbortError") return;
      if (this.wantRun) this.onRefused?.();
    });
  }

  stop(): void {
    this.wantRun = false;
    this.lastTime = -1;
    if (!this.el.paused) this.el.pause();
  }

  /**
   * Called every frame while playing: an element that should run but whose time stood still
   * (not seeking, not waiting for data that is coming) is recovered.
   */
  watch(target: number): void {
    if (!this.wantRun || this.recovering) return;
    const t = this.now();
    const time = this.el.currentTime;
    if (time !== this.lastTime) {
      this.lastTime = time;
      this.lastAdvanceAt = t;
      return;
    }
    if (this.atEnd(target) || this.el.readyState < HTMLMediaElement.HAVE_METADATA) return;
    const seeking = this.seekStartedAt !== null && t - this.seekStartedAt < SEEK_TIMEOUT_MS;
    if (seeking) return;
    if (t - this.lastAdvanceAt > STALL_TIMEOUT_MS) this.recover(target);
  }

  /** load(), re-seek, play(): what gets a stuck element of the real window's engine going again. */
  private recover(target: number): void {
    const t = this.now();
    if (t - this.lastRecoveryAt < RECOVERY_GAP_MS) {
      // Too soon after the last one; while playing, watch asks again. A paused element is
      // asked again when the gap is over.
      if (!this.wantRun) this.checkPausedSeek(this.lastRecoveryAt + RECOVERY_GAP_MS - t + 1);
      return;
    }
    this.lastRecoveryAt = t;
    this.recoveries += 1;
    this.recovering = true;
    this.recoverTarget = target;
    this.stopPausedCheck();
    const wasRunning = this.wantRun;
    const { el } = this;
    const resume = (): void => {
      this.recovering = false;
      const target = this.recoverTarget;
      this.seek(target);
      if (wasRunning && this.wantRun && !this.atEnd(target)) {
        this.watchPlay(el.play());
      }
      this.lastAdvanceAt = this.now();
    };
    this.disposer.add(onceEvent(el, "loadedmetadata", resume));
    try {
      el.load();
    } catch {
      this.recovering = false;
    }
  }

  /** Pauses and lets go of the element's media, and of every listener set here. */
  release(): void {
    this.disposer.dispose();
    this.pending = null;
    releaseMedia(this.el);
  }
}

function onceEvent(el: EventTarget, type: string, fn: () => void): () => void {
  const handler = (): void => {
    el.removeEventListener(type, handler);
    fn();
  };
  el.addEventListener(type, handler);
  return () => el.removeEventListener(type, handler);
}

/** Pauses a media element and drops its source so the engine frees the decoder. */
export function releaseMedia(el: HTMLMediaElement): void {
  try {
    el.pause();
    el.removeAttribute("src");
    el.load();
  } catch {
    // Nothing left to free.
  }
  el.remove();
}

type MediaValues = Pick<HTMLMediaElement, "volume" | "muted" | "playbackRate">;

/** Sets a media element's volume, mute or rate only when it differs (renders run every frame). */
export function setMediaValue<K extends keyof MediaValues>(el: HTMLMediaElement, key: K, value: MediaValues[K]): void {
  const values = el as MediaValues;
  if (values[key] !== value) values[key] = value;
}
