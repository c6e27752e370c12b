// Key chords to named editor commands: a fixed table and a registry of handlers.

export interface ShortcutBinding {
  id: string;
  label: string;
  keys: string;
}

export const defaultShortcuts: readonly ShortcutBinding[] = [
  { id: "project.new", label: "New Project", keys: "Ctrl+N" },
  { id: "project.open", label: "Open Project", keys: "Ctrl+O" },
  { id: "project.save", label: "Save", keys: "Ctrl+S" },
  { id: "export.open", label: "Export", keys: "Ctrl+Shift+E" },
  { id: "history.undo", label: "Undo", keys: "Ctrl+Z" },
  { id: "history.redo", label: "Redo", keys: "Ctrl+Y" },
  { id: "history.redoAlt", label: "Redo", keys: "Ctrl+Shift+Z" },
  { id: "edit.split", label: "Split at Playhead", keys: "Ctrl+B" },
  { id: "edit.delete", label: "Delete Selection", keys: "Delete" },
  { id: "edit.rippleDelete", label: "Ripple Delete", keys: "Shift+Delete" },
  { id: "playback.toggle", label: "Play or Pause", keys: "Space" },
  { id: "playback.back", label: "Previous Frame", keys: "ArrowLeft" },
  { id: "playback.forward", label: "Next Frame", keys: "ArrowRight" },
  { id: "timeline.zoomIn", label: "Timeline Zoom In", keys: "Ctrl+=" },
  { id: "timeline.zoomOut", label: "Timeline Zoom Out", keys: "Ctrl+-" },
  { id: "timeline.fit", label: "Fit Timeline", keys: "Shift+Z" },
  { id: "snapping.toggle", label: "Toggle Snapping", keys: "N" },
  { id: "marker.add", label: "Add Marker", keys: "M" },
  { id: "developer.devtools", label: "Developer Console", keys: "Ctrl+Shift+I" },
  { id: "ui.search", label: "Focus Search", keys: "Ctrl+F" },
  { id: "ui.escape", label: "Close Menu or Dialog", keys: "Escape" },
];

const KEY_ALIASES: Record<string, string> = {
  " ": "Space",
  Spacebar: "Space",
  Esc: "Escape",
  Del: "Delete",
  Left: "ArrowLeft",
  Right: "ArrowRight",
  Up: "ArrowUp",
  Down: "ArrowDown",
  Control: "Ctrl",
  Cmd: "Meta",
};

export function normalizeKeyName(name: string): string {
  const aliased = KEY_ALIASES[name] ?? name;
  return /^[a-z]$/i.test(aliased) ? aliased.toUpperCase() : aliased;
}

export function modifierRank(name: string): number {
  return ({ Ctrl: 0, Alt: 1, Shift: 2, Meta: 3 } as Record<string, number>)[name] ?? 10;
}

export function normalizeChord(keys: string): string {
  const parts = keys.split("+").map((part) => normalizeKeyName(part.trim()));
  // Array.prototype.sort is stable: parts of equal rank keep their order.
  return parts.sort((a, b) => modifierRank(a) - modifierRank(b)).join("+");
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export function eventChord(event: KeyLike): string {
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (event.metaKey) parts.push("Meta");
  parts.push(normalizeKeyName(event.key));
  return parts.join("+");
}

/** Inputs of any type, text areas and editable content; not selects or buttons. */
export function isTextInput(target: unknown): boolean {
  if (typeof HTMLElement === "undefined" || !(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
  return target.isContentEditable;
}

export interface ShortcutEvent extends KeyLike {
  target: EventTarget | null;
  preventDefault(): void;
}

export class Shortcuts {
  readonly bindings = new Map<string, ShortcutBinding>();
  private readonly chords = new Map<string, string>();
  private readonly handlers = new Map<string, () => void>();

  constructor(bindings: readonly ShortcutBinding[] = defaultShortcuts) {
    for (const binding of bindings) {
      this.bindings.set(binding.id, binding);
      this.chords.set(binding.id, normalizeChord(binding.keys));
    }
  }

  register(id: string, handler: () => void): void {
    this.handlers.set(id, handler);
  }

  /** Runs the first bound command with a handler for the key; true when one ran. */
  handle(event: ShortcutEvent): boolean {
    if (isTextInput(event.target) && event.key !== "Escape") return false;
    const chord = eventChord(event);
    for (const [id, keys] of this.chords) {
      const handler = this.handlers.get(id);
      if (keys !== chord || !handler) continue;
      event.preventDefault();
      handler();
      return true;
    }
    return false;
  }

  /** The display text of a binding's keys ("" when unknown). */
  keysOf(id: string): string {
    return this.bindings.get(id)?.keys ?? "";
  }
}
