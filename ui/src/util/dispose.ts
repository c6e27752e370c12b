/**
 * Collects the teardown of everything a component set up (listeners, timers, frames, observers,
 * store subscriptions), so `destroy()` is one `dispose()` that cannot forget one.
 */
export class Disposer {
  private readonly undo: Array<() => void> = [];
  private disposed = false;

  /** Records a teardown; returns it so the caller may run it early (it then runs only once). */
  add(teardown: () => void): () => void {
    let done = false;
    const once = (): void => {
      if (done) return;
      done = true;
      const i = this.undo.indexOf(once);
      if (i >= 0) this.undo.splice(i, 1);
      teardown();
    };
    if (this.disposed) {
      once();
      return once;
    }
    this.undo.push(once);
    return once;
  }

  /** `addEventListener` recorded for teardown. */
  listen<K extends keyof WindowEventMap>(target: Window, type: K, fn: (e: WindowEventMap[K]) => void, options?: AddEventListenerOptions | boolean): () => void;
  listen<K extends keyof DocumentEventMap>(target: Document, type: K, fn: (e: DocumentEventMap[K]) => void, options?: AddEventListenerOptions | boolean): () => void;
  listen<K extends keyof HTMLElementEventMap>(target: HTMLElement, type: K, fn: (e: HTMLElementEventMap[K]) => void, options?: AddEventListenerOptions | boolean): () => void;
  listen(target: EventTarget, type: string, fn: (e: Event) => void, options?: AddEventListenerOptions | boolean): () => void;
  listen(target: EventTarget, type: string, fn: (e: Event) => void, options?: AddEventListenerOptions | boolean): () => void {
    return this.add(listen(target, type, fn, options));
  }

  timeout(fn: () => void, ms: number): () => void {
    const id = setTimeout(fn, ms);
    return this.add(() => clearTimeout(id));
  }

  interval(fn: () => void, ms: number): () => void {
    const id = setInterval(fn, ms);
    return this.add(() => clearInterval(id));
  }

  /** Runs every teardown, newest first; later `add`s run at once. */
  dispose(): void {
    this.disposed = true;
    while (this.undo.length > 0) {
      const teardown = this.undo.pop() as () => void;
      try {
        teardown();
      } catch (error) {
        console.error("Korvane: a teardown failed", error);
      }
    }
  }

  get isDisposed(): boolean {
    return this.disposed;
  }
}

/** `addEventListener` that returns its own removal. */
export function listen(target: EventTarget, type: string, fn: (e: Event) => void, options?: AddEventListenerOptions | boolean): () => void {
  target.addEventListener(type, fn as EventListener, options);
  return () => target.removeEventListener(type, fn as EventListener, options);
}
