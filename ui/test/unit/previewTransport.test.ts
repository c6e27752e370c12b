import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MediaTransport } from "../../src/preview/mediaTransport";

// A media element as far as the transport reads it: its clock, ready state and seeks.
class FakeMedia extends EventTarget {
  currentTime = 0;
  readyState = 4;
  paused = true;
  duration = 10;
  ended = false;
  seeking = false;
  playbackRate = 1;
  seeks: number[] = [];
  /** The time the engine reports when it ran on from the last seek. */
  ranTo: number | null = null;
  play(): Promise<void> {
    this.paused = false;
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  loads = 0;
  load(): void {
    this.loads += 1;
  }
  /** The engine finishes the last seek. */
  land(): void {
    this.dispatchEvent(new Event("seeked"));
  }
}

function transportOn(clock: { now: number }): { el: FakeMedia; transport: MediaTransport } {
  const el = new FakeMedia();
  const real = el;
  Object.defineProperty(el, "currentTime", {
    get: () => real.ranTo ?? real.seeks.at(-1) ?? 0,
    set: (v: number) => {
      real.ranTo = null;
      real.seeks.push(v);
    },
  });
  const transport = new MediaTransport(el as unknown as HTMLMediaElement, () => clock.now);
  return { el, transport };
}

describe("the media transport while playing", () => {
  beforeEach(() => {
    (globalThis as Record<string, unknown>).HTMLMediaElement = { HAVE_METADATA: 1, HAVE_CURRENT_DATA: 2 };
  });
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).HTMLMediaElement;
  });

  it("lets a seek in flight land instead of re-aiming it on every frame", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    transport.sync({ target: 2, force: false, playing: true });
    expect(el.seeks).toEqual([2]);
    // The playhead runs on while the decoder works: no new seek until it lands or times out.
    for (const [ms, target] of [[200, 2.2], [500, 2.5], [900, 2.9]] as const) {
      clock.now = ms;
      transport.sync({ target, force: false, playing: true });
    }
    expect(el.seeks).toEqual([2]);
    // One that times out is asked again once; only a second time-out reloads the element.
    clock.now = 1300;
    transport.sync({ target: 3.3, force: false, playing: true });
    expect([el.seeks.length, el.loads]).toEqual([2, 0]);
    clock.now = 2600;
    transport.sync({ target: 4.6, force: false, playing: true });
    expect(el.loads).toBe(1);
    // A sync while it loads again (the clip changed) is where it goes once loaded.
    transport.sync({ target: 5, force: true, playing: true });
    el.dispatchEvent(new Event("loadedmetadata"));
    expect(el.seeks.at(-1)).toBe(5);
    // A forced sync still seeks at once, though a seek is in flight.
    transport.sync({ target: 6, force: true, playing: true });
    expect(el.seeks.at(-1)).toBe(6);
  });

  it("aims later seeks ahead by the time seeks took, within the media", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    transport.sync({ target: 1, force: true, playing: true });
    clock.now = 600;
    el.land();
    expect(transport.seekLead).toBeCloseTo(0.6);
    transport.sync({ target: 3, force: false, playing: true });
    expect(el.seeks.at(-1)).toBeCloseTo(3.6);
    clock.now = 800;
    el.land();
    expect(transport.seekLead).toBeCloseTo(0.4);
    // Near the end the aim stops a frame short of it.
    transport.sync({ target: 9.9, force: true, playing: true });
    expect(el.seeks.at(-1)).toBeCloseTo(10 - transport.frameSeconds);
    // A paused seek goes exactly where asked.
    clock.now = 900;
    el.land();
    transport.sync({ target: 4, force: true, playing: false });
    expect(el.seeks.at(-1)).toBe(4);
  });
});

describe("the media transport while paused", () => {
  beforeEach(() => {
    (globalThis as Record<string, unknown>).HTMLMediaElement = { HAVE_METADATA: 1, HAVE_CURRENT_DATA: 2 };
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (globalThis as Record<string, unknown>).HTMLMediaElement;
  });

  const frame = 1 / 30;
  const step = (n: number): number => 5 + (n + 0.5) * frame;

  it("seeks on every frame step, and only the newest of steps that come faster than seeks land", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    transport.sync({ target: step(0), force: true, playing: false });
    el.land();
    // One frame on is another picture.
    transport.sync({ target: step(1), force: false, playing: false });
    expect(el.seeks).toEqual([step(0), step(1)]);
    // Ten more while that seek is in flight: none is sought before it lands, then only the last.
    for (let i = 2; i <= 11; i++) transport.sync({ target: step(i), force: false, playing: false });
    expect(el.seeks.length).toBe(2);
    el.land();
    expect(el.seeks.at(-1)).toBe(step(11));
    el.land();
    expect(el.seeks.length).toBe(3);
    // The same frame asked again is no seek.
    transport.sync({ target: step(11), force: false, playing: false });
    expect(el.seeks.length).toBe(3);
  });

  it("seeks a pause's frame even when the element's time already lies in it, and after a seek made while playing lands", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    // Paused after playing with its time inside the wanted frame: a forced sync seeks all the same.
    el.ranTo = step(3) - 0.01;
    transport.sync({ target: step(3), force: true, playing: false });
    expect(el.seeks).toEqual([step(3)]);
    el.land();
    // Paused while a seek made while playing is in flight: the element ran on after it landed,
    // and its time happens to lie in the wanted frame; the frame is sought all the same.
    transport.sync({ target: 4, force: true, playing: true });
    transport.run(4);
    clock.now = 100;
    transport.stop();
    transport.sync({ target: step(5), force: true, playing: false });
    expect(el.seeks.at(-1)).toBe(4);
    el.ranTo = step(5) + 0.01;
    el.land();
    expect(el.seeks.at(-1)).toBe(step(5));
    // After a paused seek the reported time is trusted: no seek for the same frame.
    el.land();
    transport.sync({ target: step(5), force: false, playing: false });
    expect(el.seeks.length).toBe(3);
  });

  it("does not let a seek that never lands hold the newest step back", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    transport.sync({ target: step(0), force: true, playing: false });
    el.seeking = true;
    transport.sync({ target: step(5), force: false, playing: false });
    expect(el.seeks).toEqual([step(0)]);
    clock.now = 1300;
    vi.advanceTimersByTime(1300);
    // Recovered: reloaded, then sought to the newest target once the metadata is back, also
    // when newer steps came while it loaded (the element reports no metadata then).
    expect(el.loads).toBe(1);
    el.readyState = 0;
    for (let i = 6; i <= 8; i++) transport.sync({ target: step(i), force: false, playing: false });
    el.readyState = 4;
    el.dispatchEvent(new Event("loadedmetadata"));
    expect(el.seeks.slice(1)).toEqual([step(8)]);
    // That seek never lands either, within the gap between recoveries: it is not dropped, but
    // sought again once the gap is over, and reloaded again if that does not land.
    clock.now = 2600;
    vi.advanceTimersByTime(1300);
    expect([el.loads, el.seeks.length]).toEqual([1, 2]);
    clock.now = 2900;
    vi.advanceTimersByTime(300);
    expect([el.loads, el.seeks.at(-1)]).toEqual([1, step(8)]);
    expect(el.seeks.length).toBe(3);
    clock.now = 4200;
    vi.advanceTimersByTime(1300);
    expect(el.loads).toBe(2);
    el.dispatchEvent(new Event("loadedmetadata"));
    expect(el.seeks.at(-1)).toBe(step(8));
  });

  it("takes a paused seek that landed without a seeked event as landed", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    transport.sync({ target: step(0), force: true, playing: false });
    clock.now = 1300;
    vi.advanceTimersByTime(1300);
    expect([el.loads, el.seeks]).toEqual([0, [step(0)]]);
    // Nothing in flight now: the next step seeks at once.
    transport.sync({ target: step(1), force: false, playing: false });
    expect(el.seeks).toEqual([step(0), step(1)]);
  });

  it("seeks a landed paused frame again when the engine never presents it, a few times at most", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    // The engine's frame callbacks: one registration, called with the frame it presents.
    let presented: ((now: number, metadata: { mediaTime: number }) => void) | null = null;
    Object.assign(el, {
      requestVideoFrameCallback: (fn: typeof presented) => ((presented = fn), 1),
      cancelVideoFrameCallback: () => (presented = null),
    });
    const present = (mediaTime: number): void => presented?.(0, { mediaTime });
    // An engine that reports each frame's own start.
    transport.reportDelay = 0;
    transport.sync({ target: step(0), force: true, playing: false });
    present(5);
    el.land();
    // (A fresh element's first paused seek is also repeated, by its own timers, and shown.)
    vi.advanceTimersByTime(4000);
    expect(transport.reshows).toBe(0);
    const before = el.seeks.length;
    // The next step lands, but the screen keeps the frame before (it is presented again, if at all).
    transport.sync({ target: step(1), force: false, playing: false });
    present(5);
    el.land();
    vi.advanceTimersByTime(500);
    expect(el.seeks.at(-1)).toBeCloseTo(step(1) - 0.001, 6);
    el.land();
    vi.advanceTimersByTime(500);
    expect(el.seeks.at(-1)).toBeCloseTo(step(1) - 0.002, 6);
    el.land();
    vi.advanceTimersByTime(500);
    expect([el.seeks.length - before, transport.reshows]).toEqual([3, 2]);
    // The same frame asked again is no seek; a new one that is presented needs no second seek.
    transport.sync({ target: step(1), force: false, playing: false });
    transport.sync({ target: step(2), force: false, playing: false });
    present(5 + 2 * frame);
    el.land();
    vi.advanceTimersByTime(500);
    expect([el.seeks.length - before, transport.reshows]).toEqual([4, 2]);
  });

  // Engines as they report a paused seek's presented frame (seconds): the real window's adds the
  // stream's composition delay to the seek's time, or to the frame's start where it skipped to the
  // next frame (its frames of a 15 fps stretch from 2 s last 1/30 s to it); Chromium gives starts.
  const starts = (t: number): number => (t >= 2 && t < 4 ? 2 + 2 * frame * Math.floor((t - 2) / (2 * frame)) : Math.floor(t / frame + 1e-9) * frame);
  const engines = {
    window: (delay: number) => ({
      shows: (t: number): number => (t - starts(t) < frame ? starts(t) : starts(t) + 2 * frame),
      report: (t: number): number => (t - starts(t) < frame ? t : starts(t) + 2 * frame) + delay,
    }),
    chromium: () => ({ shows: starts, report: starts }),
  };
  // Extra seeks: one a step, two back for each target in the second half of a 15 fps frame, none
  // for 2.0833 s right after 2.1167 s was shown from 2.0837 s (the same frame).
  it.each([
    ["the real window, B-frames (2 frames late), steady rate", engines.window(2 * frame), [1, 2, -5], 3],
    // Targets 1.95 s, then 2.05 s and 2.1167 s (the second half of a 15 fps frame), and 2.0833 s.
    ["the real window, no B-frames, in a 15 fps stretch", engines.window(0), [-92, -89, -87, -88], 7],
    ["the real window, B-frames, in a 15 fps stretch", engines.window(2 * frame), [-92, -89, -87, -88], 7],
    ["Chromium, in a 15 fps stretch", engines.chromium(), [-92, -89, -87, -88], 4],
  ] as const)("shows the frame covering each paused target once it knows how the engine reports frames: %s", (_name, engine, steps, seeks) => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    let presented: ((now: number, metadata: { mediaTime: number }) => void) | null = null;
    Object.assign(el, {
      requestVideoFrameCallback: (fn: typeof presented) => ((presented = fn), 1),
      cancelVideoFrameCallback: () => (presented = null),
    });
    // Each seek lands, then the engine presents the frame it shows for the element's time.
    const settle = (): void => {
      for (let i = 0; i < 8 && el.seeks.length > 0; i++) {
        const before = el.seeks.length;
        el.land();
        presented?.(0, { mediaTime: engine.report(el.seeks.at(-1) as number) });
        if (el.seeks.length === before) break;
      }
    };
    transport.sync({ target: step(0), force: true, playing: false });
    settle();
    // The first paused seek is asked again a millisecond earlier, to learn how times are reported.
    expect(el.seeks).toEqual([step(0), step(0) - 0.001]);
    vi.advanceTimersByTime(4000);
    const before = el.seeks.length;
    for (const n of steps) {
      transport.sync({ target: step(n), force: false, playing: false });
      settle();
      vi.advanceTimersByTime(1000);
      // It stands where the engine shows the frame that covers the target, not the one after.
      expect(engine.shows(el.seeks.at(-1) as number)).toBeCloseTo(starts(step(n)), 9);
    }
    expect(el.seeks.length - before).toBe(seeks);
    expect(transport.reshows).toBe(0);
  });

  it("takes no frame decoded while playing, nor a late one of an earlier seek, for a paused seek's overshoot", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    let presented: ((now: number, metadata: { mediaTime: number }) => void) | null = null;
    Object.assign(el, {
      requestVideoFrameCallback: (fn: typeof presented) => ((presented = fn), 1),
      cancelVideoFrameCallback: () => (presented = null),
    });
    const present = (mediaTime: number): void => presented?.(0, { mediaTime });
    const delay = 2 * frame;
    transport.reportDelay = delay;
    // A pause: before its seek lands, the engine still presents a frame it decoded while playing.
    transport.run(5);
    transport.stop();
    transport.sync({ target: step(3), force: true, playing: false });
    present(step(3) + frame + delay);
    el.land();
    expect(el.seeks).toEqual([step(3)]);
    // A step back: before it lands, a late frame of the step before it.
    transport.sync({ target: step(2), force: false, playing: false });
    present(step(3) + delay);
    el.land();
    expect(el.seeks).toEqual([step(3), step(2)]);
    // Its own frame, reported as the next frame's start: an overshoot, sought a little earlier.
    transport.sync({ target: step(1), force: false, playing: false });
    el.land();
    present(step(1) + frame / 2 + delay);
    expect(el.seeks.at(-1)).toBeCloseTo(step(1) - frame / 2 + 0.0002, 9);
  });

  it("reports a refused play(), but not one cut short by a pause", async () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    let refused = 0;
    transport.onRefused = () => (refused += 1);
    const refuse = (name: string) => () => Promise.reject(new DOMException("refused", name));
    el.play = refuse("NotAllowedError");
    transport.run(1);
    await vi.runAllTimersAsync();
    expect(refused).toBe(1);
    el.play = refuse("AbortError");
    transport.run(1);
    await vi.runAllTimersAsync();
    expect(refused).toBe(1);
    el.play = refuse("NotSupportedError");
    transport.run(1);
    transport.stop();
    await vi.runAllTimersAsync();
    expect(refused).toBe(1);
  });
});
