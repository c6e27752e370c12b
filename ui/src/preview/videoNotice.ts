import { Disposer } from "../util/dispose";

export const PREPARING_TEXT = "Preparing video preview…";
export const UNAVAILABLE_TEXT = "Video preview unavailable";

/** How long a video may show nothing before its layer says why. */
const QUIET_MS = 2000;
const RECHECK_MS = 1000;

/**
 * Says on a layer why its video shows no picture, so the layer is never silently black: while
 * the file is still coming (the host may be making a playable copy first) "Preparing video
 * preview…", and once the engine has given up on it "Video preview unavailable". The real
 * window's engine gives up on a file it cannot play without an error event: the element just
 * stays at readyState 0 with no load going on, which is what is looked for here. The notice goes
 * as soon as the element has its metadata, so a slow start that looked stuck corrects itself.
 */
export class VideoNotice {
  readonly element: HTMLElement;
  private readonly disposer = new Disposer();
  private unwatch: (() => void) | null = null;
  private overdue = false;

  constructor(private readonly video: HTMLVideoElement, host: HTMLElement) {
    this.element = document.createElement("div");
    this.element.className = "preview-video-notice";
    this.element.setAttribute("role", "status");
    this.element.hidden = true;
    host.append(this.element);
    const d = this.disposer;
    d.listen(video, "loadeddata", () => this.check());
    d.listen(video, "error", () => this.check());
    d.listen(video, "emptied", () => this.watch());
    this.watch();
  }

  /** The text shown, or "" when the notice is hidden. */
  get text(): string {
    return this.element.hidden ? "" : (this.element.textContent ?? "");
  }

  destroy(): void {
    this.disposer.dispose();
    this.element.remove();
  }

  /** Checks once a quiet spell is over, then every second until a picture or an error came. */
  private watch(): void {
    if (this.unwatch) return;
    this.overdue = false;
    let stopRechecks: (() => void) | null = null;
    const stopFirst = this.disposer.timeout(() => {
      this.overdue = true;
      this.check();
      if (this.unwatch) stopRechecks = this.disposer.interval(() => this.check(), RECHECK_MS);
    }, QUIET_MS);
    this.unwatch = () => {
      stopFirst();
      stopRechecks?.();
      this.unwatch = null;
    };
  }

  private check(): void {
    const v = this.video;
    if (v.error || v.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) {
      this.show(v.error ? UNAVAILABLE_TEXT : "");
      this.unwatch?.();
      return;
    }
    if (!this.overdue) return;
    const stuck = v.readyState === HTMLMediaElement.HAVE_NOTHING && v.networkState !== HTMLMediaElement.NETWORK_LOADING;
    this.show(stuck ? UNAVAILABLE_TEXT : PREPARING_TEXT);
  }

  private show(text: string): void {
    if (this.element.textContent !== text) this.element.textContent = text;
    this.element.hidden = text === "";
  }
}
