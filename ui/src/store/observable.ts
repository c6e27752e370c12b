export type Listener<T> = (value: T) => void;

/** A value cell whose listeners run synchronously, in the order they subscribed, on every `set`. */
export class ObservableValue<T> {
  private value: T;
  private readonly listeners = new Set<Listener<T>>();

  constructor(initial: T) {
    this.value = initial;
  }

  get(): T {
    return this.value;
  }

  set(next: T): void {
    this.value = next;
    // A listener may subscribe or unsubscribe others while we notify: walk a snapshot and
    // skip any listener removed meanwhile, so a torn-down view is never called again.
    for (const listener of [...this.listeners]) {
      if (this.listeners.has(listener)) listener(next);
    }
  }

  update(fn: (current: T) => T): void {
    this.set(fn(this.value));
  }

  /** Adds the listener, calls it at once with the current value, and returns its removal. */
  subscribe(listener: Listener<T>): () => void {
    this.listeners.add(listener);
    listener(this.value);
    return () => {
      this.listeners.delete(listener);
    };
  }
}
