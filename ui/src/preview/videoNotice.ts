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

/** The longest cause shown; the host's texts are shorter. */
const MAX_CAUSE = 300;

/**
 * Why the host gave a video no copy, from its answer to the same request: the text of a refused
 * answer, or null (the file was served, or the host could not be asked).
 */
export async function copyFailureCause(url: string): Promise<string | null> {
  if (!/[?&]as=video(&|$)/.test(url)) return null;
  const abort = new AbortController();
  try {
    const answer = await fetch(url, { signal: abort.signal, cache: "no-store" });
    if (answer.ok) {
      // Served after all: its body is the copy, not wanted here.
      abort.abort();
      return null;
    }
    const text = (await answer.text()).trim();
    return text ? text.slice(0, MAX_CAUSE) : null;
  } catch {
    return null;
  }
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
  /** What the host said when it could not make the video's copy; asked for once per source. */
  private cause: string | null = null;
  private causeAsked = false;
  private destroyed = false;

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
    d.listen(video, "emptied", () => {
      this.cause = null;
      this.causeAsked = false;
      this.watch();
    });
    this.watch();
  }

  /** The text shown, or "" when the notice is hidden. */
  get text(): string {
    return this.element.hidden ? "" : (this.message.textContent ?? "");
  }

  destroy(): void {
    this.destroyed = true;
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
    if (text === UNAVAILABLE_TEXT) this.askCause();
    this.show(text === UNAVAILABLE_TEXT && this.cause ? this.cause : text);
    if (text === "" || this.video.error) this.unwatch?.();
  }

  /** Asks the host once why the source has no copy; its answer replaces the plain notice. */
  private askCause(): void {
    if (this.causeAsked) return;
    this.causeAsked = true;
    const src = this.video.currentSrc || this.video.src;
    void copyFailureCause(src).then((cause) => {
      if (this.destroyed || !cause || (this.video.currentSrc || this.video.src) !== src) return;
      this.cause = cause;
      if (this.text === UNAVAILABLE_TEXT) this.show(cause);
    });
  }

  private show(text: string): void {
    if (this.message.textContent !== text) this.message.textContent = text;
    this.element.hidden = text === "";
  }
}
