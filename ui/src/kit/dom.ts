// Small DOM and geometry helpers shared by every screen.
export { randomId } from "../util/randomId";

/** Parses trimmed markup through a template and returns its first element. */
export function htmlToElement<T extends HTMLElement = HTMLElement>(html: string): T {
  const template = document.createElement("template");
  template.innerHTML = html.trim();
  const first = template.content.firstElementChild;
  if (!(first instanceof HTMLElement)) throw new Error("Template did not produce an HTMLElement");
  return first as T;
}

export function clearChildren(element: Element): void {
  while (element.firstChild) element.removeChild(element.firstChild);
}

export function requireElement<T extends Element = HTMLElement>(root: ParentNode, selector: string): T {
  const found = root.querySelector(selector);
  if (!found) throw new Error(`Missing element: ${selector}`);
  return found as T;
}

/** max(min, value) limited to max; with min above max the result is max; NaN stays NaN. */
export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

export interface PopupBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

const POPUP_MARGIN = 8;

/** Keeps a box inside the viewport with an 8 px margin. */
export function placePopup(
  x: number,
  y: number,
  width: number,
  height: number,
  viewportWidth: number,
  viewportHeight: number,
): PopupBox {
  let left = x;
  let top = y;
  if (left + width + POPUP_MARGIN > viewportWidth) left = viewportWidth - width - POPUP_MARGIN;
  if (top + height + POPUP_MARGIN > viewportHeight) top = viewportHeight - height - POPUP_MARGIN;
  return { x: Math.max(POPUP_MARGIN, left), y: Math.max(POPUP_MARGIN, top), width, height };
}

const HTML_ENTITIES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#039;",
};

/** The five markup characters as entities; nothing else changes. Non-text input is turned into text first. */
export function escapeHtml(text: unknown): string {
  return String(text ?? "").replace(/[&<>"']/g, (c) => HTML_ENTITIES[c] as string);
}

/** A CSS string literal for `url("…")` and similar, with quotes, backslashes and line breaks escaped. */
export function cssString(text: string): string {
  return `"${text.replace(/[\\"\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}"`;
}

/** True when a key event comes from a control the user types into. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
  return target.isContentEditable;
}

/**
 * A press that prevents its default (to start a drag without selecting text) also stops the focus
 * from moving, so typing and shortcuts would still go to the field focused before. Such a press
 * calls this first: the focus leaves that field as a plain press would move it, and the field's
 * own blur handling ends its edit.
 */
export function releaseFocusOnPress(): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body) active.blur();
}
