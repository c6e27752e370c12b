// Stereo pan of clip sound through Web Audio. An element is routed only once it needs panning
// (routing is for the element's life) and must be an <audio> that loads with CORS: the real
// window's engine hands Web Audio silence from <video> elements and from tainted responses.

type AudioContextCtor = typeof AudioContext;

export class AudioPan {
  private context: AudioContext | null = null;
  private readonly panners = new Map<HTMLMediaElement, { source: MediaElementAudioSourceNode; panner: StereoPannerNode }>();
  /** Taps for tests and meters: the context's destination input. */
  private tapNode: GainNode | null = null;

  /** Whether this page can pan at all. */
  static get available(): boolean {
    return typeof window !== "undefined" && !!(window.AudioContext as AudioContextCtor | undefined);
  }

  private ensureContext(): AudioContext | null {
    if (this.context) return this.context;
    if (!AudioPan.available) return null;
    try {
      this.context = new AudioContext();
      this.tapNode = this.context.createGain();
      this.tapNode.connect(this.context.destination);
    } catch {
      this.context = null;
    }
    return this.context;
  }

  /** The node every panned sound passes through (an analyser may be attached to it). */
  get output(): AudioNode | null {
    return this.tapNode;
  }

  get audioContext(): AudioContext | null {
    return this.context;
  }

  isRouted(el: HTMLMediaElement): boolean {
    return this.panners.has(el);
  }

  /** Sets the element's pan, routing it through a panner on first need. */
  setPan(el: HTMLMediaElement, pan: number): void {
    const existing = this.panners.get(el);
    if (!existing && pan === 0) return;
    const context = this.ensureContext();
    if (!context || !this.tapNode) return;
    if (context.state === "suspended") context.resume().catch(() => undefined);
    let route = existing;
    if (!route) {
      try {
        const source = context.createMediaElementSource(el);
        const panner = context.createStereoPanner();
        source.connect(panner);
        panner.connect(this.tapNode);
        route = { source, panner };
        this.panners.set(el, route);
      } catch {
        return;
      }
    }
    const value = Math.min(1, Math.max(-1, pan));
    // The parameter holds single precision.
    if (route.panner.pan.value !== Math.fround(value)) route.panner.pan.value = value;
  }

  /** Disconnects an element that is going away. */
  forget(el: HTMLMediaElement): void {
    const route = this.panners.get(el);
    if (!route) return;
    route.source.disconnect();
    route.panner.disconnect();
    this.panners.delete(el);
  }

  destroy(): void {
    for (const el of [...this.panners.keys()]) this.forget(el);
    this.tapNode?.disconnect();
    this.tapNode = null;
    void this.context?.close().catch(() => undefined);
    this.context = null;
  }
}
