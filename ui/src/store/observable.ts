/** Called with the new value and the one before it. */
export type Listener<T> = (next: T, prev: T) => void;
export type Equality<S> = (a: S, b: S) => boolean;

/** The read side of an observable value: what views get. */
export interface ReadonlyObservable<T> {
  get(): T;
  /** Adds the listener, calls it at once with (current, current), and returns its removal. */
  subscribe(listener: Listener<T>): () => void;
  /**
   * Listens to one slice: the listener runs at once, then only when `equals` says the slice changed.
   * A change that only moves the playhead, say, does not wake a listener on the track list.
   */
  select<S>(selector: (value: T) => S, listener: Listener<S>, equals?: Equality<S>): () => void;
  /** Listeners currently attached (teardown checks). */
  readonly listenerCount: number;
}

/** Where a failing listener is reported; the others still run. Replaceable for tests. */
export let reportListenerError: (error: unknown) => void = (error) => {
  console.error("Korvane: a state listener failed", error);
};
export function setListenerErrorReporter(report: (error: unknown) => void): void {
  reportListenerError = report;
}

/**
 * A value cell whose listeners run synchronously, in the order they subscribed, on every `set`.
 * Inside `batch` the listeners run once at the end, with the value from before the batch as `prev`.
 */
export class ObservableValue<T> implements ReadonlyObservable<T> {
  private value: T;
  private readonly listeners = new Set<Listener<T>>();
  private batchDepth = 0;
  private batchStart: T | undefined;
  private batchChanged = false;

  constructor(initial: T) {
    this.value = initial;
  }

  get(): T {
    return this.value;
  }

  get listenerCount(): number {
    return this.listeners.size;
  }

  set(next: T): void {
    const prev = this.value;
    this.value = next;
    if (this.batchDepth > 0) {
      this.batchChanged = true;
      return;
    }
    this.notify(next, prev);
  }

  update(fn: (current: T) => T): void {
    this.set(fn(this.value));
  }

  /** Runs `fn`, then notifies once if anything was set meanwhile (also when `fn` throws). */
  batch<R>(fn: () => R): R {
    if (this.batchDepth === 0) {
      this.batchStart = this.value;
      this.batchChanged = false;
    }
    this.batchDepth += 1;
    try {
      return fn();
    } finally {
      this.batchDepth -= 1;
      if (this.batchDepth === 0 && this.batchChanged) {
        const prev = this.batchStart as T;
        this.batchStart = undefined;
        this.batchChanged = false;
        this.notify(this.value, prev);
      }
    }
  }

  subscribe(listener: Listener<T>): () => void {
    this.listeners.add(listener);
    safeCall(listener, this.value, this.value);
    return () => {
      this.listeners.delete(listener);
    };
  }

  select<S>(selector: (value: T) => S, listener: Listener<S>, equals: Equality<S> = Object.is): () => void {
    let slice = selector(this.value);
    const onChange: Listener<T> = (next) => {
      const nextSlice = selector(next);
      if (equals(nextSlice, slice)) return;
      const prevSlice = slice;
      slice = nextSlice;
      listener(nextSlice, prevSlice);
    };
    this.listeners.add(onChange);
    safeCall(listener, slice, slice);
    return () => {
      this.listeners.delete(onChange);
    };
  }

  /** Drops every listener (the owner is going away). */
  clear(): void {
    this.listeners.clear();
  }

  private notify(next: T, prev: T): void {
    // A listener may subscribe or unsubscribe others while we notify: walk a snapshot and
    // skip any listener removed meanwhile, so a torn-down view is never called again.
    for (const listener of [...this.listeners]) {
      if (this.listeners.has(listener)) safeCall(listener, next, prev);
    }
  }
}

function safeCall<T>(listener: Listener<T>, next: T, prev: T): void {
  try {
    listener(next, prev);
  } catch (error) {
    reportListenerError(error);
  }
}

/** Equality of two arrays element by element (`Object.is`); for list slices such as selections. */
export function shallowArrayEqual<S>(a: readonly S[], b: readonly S[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}
