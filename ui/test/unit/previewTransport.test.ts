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

  it("seeks a paused target earlier while the engine shows the frame after the one covering it, and keeps that place", () => {
    const clock = { now: 0 };
    const { el, transport } = transportOn(clock);
    let presented: ((now: number, metadata: { mediaTime: number }) => void) | null = null;
    Object.assign(el, {
      requestVideoFrameCallback: (fn: typeof presented) => ((presented = fn), 1),
      cancelVideoFrameCallback: () => (presented = null),
    });
    // Frames of a 15 fps stretch (2.0, 2.0667, ...), shown by an engine that takes each to last 1/30 s.
    const shows = (t: number): number => (t - 2 < frame ? t : 2 + 2 * frame);
    const target = 2 + 1.5 * frame;
    transport.sync({ target, force: true, playing: false });
    const present = (mediaTime: number): void => presented?.(0, { mediaTime });
    for (let i = 0; i < 4; i++) {
      el.land();
      present(shows(el.seeks.at(-1) as number));
    }
    const back = frame / 2 - 0.0002;
    expect(el.seeks).toEqual([target, target - back, target - 2 * back]);
    vi.advanceTimersByTime(500);
    expect(transport.reshows).toBe(0);
    // The same frame asked again stays put; a forced one goes straight to the place that showed it.
    transport.sync({ target, force: false, playing: false });
    transport.sync({ target, force: true, playing: false });
    expect(el.seeks).toEqual([target, target - back, target - 2 * back, target - 2 * back]);
    el.land();
    // Before a seek after playing lands, frames decoded while playing say nothing of it.
    transport.run(5);
    transport.stop();
    transport.sync({ target: step(3), force: true, playing: false });
    present(step(3) + frame);
    el.land();
    expect(el.seeks.at(-1)).toBe(step(3));
    // Without playing, the frame a seek brings may come before it reports landing.
    transport.sync({ target: step(9), force: false, playing: false });
    present(step(9) + frame);
    expect(el.seeks.at(-1)).toBeCloseTo(step(9) - back, 9);
    el.land();
    // ...but a late frame of an earlier seek is none of its own.
    transport.sync({ target: step(8), force: false, playing: false });
    present(step(9) - back);
    el.land();
    expect(el.seeks.at(-1)).toBe(step(8));
    // An engine that shows the covering frame (its own start as the time) is sought once.
    transport.sync({ target: step(0), force: false, playing: false });
    el.land();
    present(5);
    expect(el.seeks.at(-1)).toBe(step(0));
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
