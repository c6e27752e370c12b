import { Disposer } from "../util/dispose";

export const PREPARING_TEXT = "Preparing video preview…";
export const UNAVAILABLE_TEXT = "Video preview unavailable";

// HTMLMediaElement's readyState and networkState values.
const HAVE_NOTHING = 0;
const HAVE_CURRENT_DATA = 2;
const NETWORK_EMPTY = 0;
const NETWORK_IDLE = 1;

/**
 * What a layer says of its video: "" once it has a picture, null while it is too early to tell
 * (`overdue` is false), "Video preview unavailable" once it failed or nothing is coming, and
 * "Preparing video preview…" while it still loads.
 */
export function videoNoticeText(video: Pick<HTMLMediaElement, "error" | "readyState" | "networkState">, overdue: boolean): string | null {
  if (video.error) return UNAVAILABLE_TEXT;
  if (video.readyState >= HAVE_CURRENT_DATA) return "";
  if (!overdue) return null;
  // Still choosing its source (no source yet) or loading counts as coming: the real window's engine
  // can take seconds to start loading on a busy machine.
  const idle = video.networkState === NETWORK_EMPTY || video.networkState === NETWORK_IDLE;
  return video.readyState === HAVE_NOTHING && idle ? UNAVAILABLE_TEXT : PREPARING_TEXT;
}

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
  private readonly message: HTMLElement;
  private readonly disposer = new Disposer();
  private unwatch: (() => void) | null = null;
  private overdue = false;

  /** `name` tells which file it is, as layers of several files may say the same. */
  constructor(private readonly video: HTMLVideoElement, host: HTMLElement, name: string) {
    this.element = document.createElement("div");
    this.element.className = "preview-video-notice";
    this.element.setAttribute("role", "status");
    this.element.hidden = true;
    this.message = document.createElement("span");
    this.message.className = "preview-video-notice__text";
    const file = document.createElement("span");
    file.className = "preview-video-notice__name";
    file.textContent = name;
    this.element.append(this.message, file);
    host.append(this.element);
    const d = this.disposer;
    d.listen(video, "loadeddata", () => this.check());
    d.listen(video, "error", () => this.check());
    d.listen(video, "emptied", () => this.watch());
    this.watch();
  }

  /** The text shown, or "" when the notice is hidden. */
  get text(): string {
    return this.element.hidden ? "" : (this.message.textContent ?? "");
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
    const text = videoNoticeText(this.video, this.overdue);
    if (text === null) return;
    this.show(text);
    if (text === "" || this.video.error) this.unwatch?.();
  }

  private show(text: string): void {
    if (this.message.textContent !== text) this.message.textContent = text;
    this.element.hidden = text === "";
  }
}
