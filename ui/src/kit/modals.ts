// Modal dialogs: the general open/close, confirm, form, progress and error dialogs, with a focus trap.
import { escapeHtml } from "./dom";
import { hydrateIcons, iconHtml } from "./icons";
import { focusWithoutTooltip } from "./tooltip";

export interface ModalButton {
  id: string;
  label: string;
  kind: "primary" | "secondary" | "danger";
}

export type CloseHandler = (action: string, dialog: HTMLElement) => void;

export interface ModalOptions {
  title: string;
  /** Markup; callers escape every outside value they put in. */
  body: string;
  buttons?: ModalButton[];
  onClose?: CloseHandler;
  closeOnEscape?: boolean;
  /** Runs before a footer button closes the dialog; false keeps it open (form dialogs). */
  beforeClose?: (action: string, dialog: HTMLElement) => boolean;
  /** The footer button that has the focus when the dialog opens; else the first control. */
  focusAction?: string;
  /** The body's control that has the focus when the dialog opens (a text field's text is selected). */
  focusField?: string;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  detail?: string;
  confirmLabel: string;
  /** The label of the safe choice, which has the focus and which Escape takes ("Cancel" unless given). */
  cancelLabel?: string;
  danger?: boolean;
}

export interface FormOptions<T> {
  title: string;
  body: string;
  submitLabel: string;
  collect: (dialog: HTMLElement) => T | null;
  onMount?: (dialog: HTMLElement) => void;
  /** The body's control that has the focus when the dialog opens, its text selected. */
  focusField?: string;
}

/** The text of a failure as shown under "Technical details": the host's text verbatim, an error's message. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Runs the browser's constraint validation over the form in root (or every control in it). */
export function reportFormValidity(root: ParentNode): boolean {
  const form = root instanceof HTMLFormElement ? root : root.querySelector("form");
  if (form) return form.reportValidity();
  for (const control of root.querySelectorAll<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>("input, select, textarea")) {
    if (!control.reportValidity()) return false;
  }
  return true;
}

const FOCUSABLE = "a[href], button, input, select, textarea, summary, [tabindex], [contenteditable]";

/** The controls Tab stops at, in order: shown, enabled, not taken out of the order. */
function focusableIn(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getAttribute("tabindex") !== "-1" && !el.matches(":disabled") && el.getClientRects().length > 0,
  );
}

/** A dialog on screen. */
interface OpenDialog {
  readonly backdrop: HTMLElement;
  readonly section: HTMLElement;
  /** What had the focus when it opened: where the focus goes back to when it sits on a dialog below. */
  readonly focusBefore: Element | null;
  readonly onClose: CloseHandler | undefined;
  readonly closeOnEscape: boolean;
  readonly owner: Modals;
}

function isNowhere(target: EventTarget | null): boolean {
  return target === null || target === document.body || target === document.documentElement;
}

/**
 * The dialogs of one page, bottom first, shared by every Modals made from one root. While one is
 * open the page behind is out of reach: the editor's keys and drops ask here.
 */
class ModalLayer {
  private dialogs: OpenDialog[] = [];
  readonly openListeners = new Set<() => void>();

  /** The dialogs still on the page: one taken out of it by other means than closing is gone too. */
  onScreen(): readonly OpenDialog[] {
    if (this.dialogs.some((d) => !d.backdrop.isConnected)) {
      this.dialogs = this.dialogs.filter((d) => d.backdrop.isConnected);
      if (this.dialogs.length === 0) document.removeEventListener("keydown", this.onStrayKey);
    }
    return this.dialogs;
  }

  top(): OpenDialog | undefined {
    const dialogs = this.onScreen();
    return dialogs[dialogs.length - 1];
  }

  add(dialog: OpenDialog): void {
    if (this.onScreen().length === 0) document.addEventListener("keydown", this.onStrayKey);
    this.dialogs.push(dialog);
    for (const listener of [...this.openListeners]) listener();
  }

  remove(backdrop: HTMLElement): OpenDialog | undefined {
    const gone = this.dialogs.find((d) => d.backdrop === backdrop);
    this.dialogs = this.dialogs.filter((d) => d !== gone);
    if (this.dialogs.length === 0) document.removeEventListener("keydown", this.onStrayKey);
    return gone;
  }

  /** The focus goes back into the dialog now on top when it was in the one that went, or nowhere. */
  refocus(gone: OpenDialog): void {
    const top = this.top();
    if (!top) return;
    const active = document.activeElement;
    if (!isNowhere(active) && !gone.backdrop.contains(active)) return;
    const back = gone.focusBefore;
    if (back instanceof HTMLElement && back.isConnected && top.backdrop.contains(back)) focusWithoutTooltip(back);
    else focusWithoutTooltip(focusableIn(top.section)[0] ?? top.section);
  }

  /**
   * Keys pressed while the focus is on nothing (its element went away): Escape still closes the
   * top dialog and Tab enters it. Keys in a dialog are its own; keys in a layer above it (the
   * colour picker) are that layer's.
   */
  private readonly onStrayKey = (e: KeyboardEvent): void => {
    const top = this.top();
    if (!top || !isNowhere(e.target)) return;
    if (e.key === "Escape" && top.closeOnEscape) {
      e.preventDefault();
      top.owner.close(top.backdrop, "escape", top.onClose);
    } else if (e.key === "Tab") {
      trapFocus(top.section, e);
    }
  };
}

/** Tab and Shift+Tab go round the dialog's controls; from anywhere else they enter it. */
function trapFocus(dialog: HTMLElement, event: KeyboardEvent): void {
  const items = focusableIn(dialog);
  const first = items[0];
  const last = items[items.length - 1];
  if (!first || !last) {
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && items.includes(active);
  if (!inside) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

let dialogCount = 0;

export class Modals {
  private readonly layer: ModalLayer;
  private ended = false;

  constructor(layer: ModalLayer = new ModalLayer()) {
    this.layer = layer;
  }

  /**
   * Dialogs that belong to one screen: modal over the whole page like any other, and closed
   * together by `end()` when the screen goes.
   */
  scope(): Modals {
    return new Modals(this.layer);
  }

  /** True while any dialog is on screen, whoever opened it. */
  isOpen(): boolean {
    return this.layer.onScreen().length > 0;
  }

  /** Calls the listener each time a dialog opens; returns its removal. */
  onOpen(listener: () => void): () => void {
    this.layer.openListeners.add(listener);
    return () => this.layer.openListeners.delete(listener);
  }

  /**
   * Closes this scope's dialogs as their close button would, and every dialog it is asked to open
   * later (an answer that arrives after its screen went).
   */
  end(): void {
    this.ended = true;
    for (const dialog of this.layer.onScreen().filter((d) => d.owner === this).reverse()) {
      this.close(dialog.backdrop, "close", dialog.onClose);
    }
  }

  open(options: ModalOptions): HTMLElement {
    const titleId = `modal-title-${++dialogCount}`;
    const buttons = options.buttons ?? [];
    const backdrop = document.createElement("div");
    backdrop.className = "modal-backdrop";
    backdrop.innerHTML =
      `<section class="modal" role="dialog" aria-modal="true" aria-labelledby="${titleId}" tabindex="-1">` +
      `<header class="modal__header"><h2 id="${titleId}"></h2>` +
      `<button type="button" class="icon-button" aria-label="Close" data-tooltip="Close" data-modal-close>${iconHtml("x", "Close", 16)}</button></header>` +
      `<div class="modal__body">${options.body}</div>` +
      `<footer class="modal__footer"${buttons.length ? "" : " hidden"}>` +
      buttons
        .map((b) => `<button type="button" class="${b.kind}-button" data-action="${escapeHtml(b.id)}">${escapeHtml(b.label)}</button>`)
        .join("") +
      `</footer></section>`;
    (backdrop.querySelector("h2") as HTMLElement).textContent = options.title;
    const section = backdrop.querySelector(".modal") as HTMLElement;
    if (this.ended) {
      options.onClose?.("close", backdrop);
      return backdrop;
    }
    const finish = (action: string): void => this.close(backdrop, action, options.onClose);

    backdrop.querySelector("[data-modal-close]")?.addEventListener("click", () => finish("close"));
    backdrop.querySelector(".modal__footer")?.addEventListener("click", (e) => {
      const button = (e.target as Element).closest<HTMLElement>("[data-action]");
      if (!button) return;
      const action = button.dataset.action ?? "";
      if (options.beforeClose && !options.beforeClose(action, backdrop)) return;
      finish(action);
    });
    // A form in the body must never submit the page; Enter acts as the first primary button.
    section.addEventListener("submit", (e) => {
      e.preventDefault();
      backdrop.querySelector<HTMLButtonElement>(".modal__footer .primary-button")?.click();
    });
    section.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && options.closeOnEscape !== false) {
        e.preventDefault();
        finish("escape");
      } else if (e.key === "Tab") {
        trapFocus(section, e);
      }
    });
    // A press on the backdrop keeps the focus where it is; one on the dialog's text focuses the
    // dialog itself (it takes focus, not Tab), so its keys still reach it.
    backdrop.addEventListener("mousedown", (e) => {
      if (e.target === backdrop) e.preventDefault();
    });
    const focusBefore = document.activeElement;
    document.body.appendChild(backdrop);
    this.layer.add({
      backdrop,
      section,
      focusBefore,
      onClose: options.onClose,
      closeOnEscape: options.closeOnEscape !== false,
      owner: this,
    });
    hydrateIcons(backdrop);
    this.focusFirst(backdrop, options.focusAction, options.focusField);
    return backdrop;
  }

  /**
   * Focus goes to the given field or footer button, else the first control, once the dialog is in
   * place (the caller may mount first). A text field takes it with its text selected, so what is
   * typed at once replaces it.
   */
  private focusFirst(dialog: HTMLElement, action?: string, field?: string): void {
    setTimeout(() => {
      if (!dialog.isConnected) return;
      const chosen =
        (field ? dialog.querySelector<HTMLElement>(`.modal__body :is(${field})`) : null) ??
        (action ? dialog.querySelector<HTMLElement>(`.modal__footer [data-action="${CSS.escape(action)}"]`) : null);
      const target = chosen ?? dialog.querySelector<HTMLElement>("input, select, textarea, button");
      if (!target) return;
      focusWithoutTooltip(target);
      if (target === chosen && (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement)) target.select();
    }, 0);
  }

  close(dialog: HTMLElement, action: string, onClose?: CloseHandler): void {
    if (!dialog.isConnected) return;
    const gone = this.layer.remove(dialog);
    onClose?.(action, dialog);
    dialog.remove();
    if (gone) this.layer.refocus(gone);
  }

  confirm(options: ConfirmOptions): Promise<boolean> {
    return new Promise((resolve) => {
      let body = `<p>${escapeHtml(options.message)}</p>`;
      if (options.detail) body += `<p class="muted">${escapeHtml(options.detail)}</p>`;
      this.open({
        title: options.title,
        body,
        buttons: [
          { id: "cancel", label: options.cancelLabel ?? "Cancel", kind: "secondary" },
          { id: "confirm", label: options.confirmLabel, kind: options.danger ? "danger" : "primary" },
        ],
        focusAction: "cancel",
        onClose: (action) => resolve(action === "confirm"),
      });
    });
  }

  form<T>(options: FormOptions<T>): Promise<T | null> {
    return new Promise((resolve) => {
      let value: T | null = null;
      const dialog = this.open({
        title: options.title,
        body: options.body,
        buttons: [
          { id: "cancel", label: "Cancel", kind: "secondary" },
          { id: "submit", label: options.submitLabel, kind: "primary" },
        ],
        beforeClose: (action, d) => {
          if (action !== "submit") return true;
          value = options.collect(d);
          return value !== null;
        },
        onClose: (action) => resolve(action === "submit" ? value : null),
        focusField: options.focusField,
      });
      options.onMount?.(dialog);
    });
  }

  progress(title: string, text: string): () => void {
    const dialog = this.open({
      title,
      body: `<p>${escapeHtml(text)}</p><div class="progress-bar"><span></span></div>`,
      buttons: [],
      closeOnEscape: false,
    });
    return () => this.close(dialog, "done");
  }

  error(title: string, message: string, details?: string | null): void {
    let body = `<p>${escapeHtml(message)}</p>`;
    if (typeof details === "string" && details.length > 0) {
      body +=
        `<details class="technical-details"><summary>Technical details</summary>` +
        `<pre>${escapeHtml(details)}</pre></details>`;
    }
    this.open({ title, body, buttons: [{ id: "close", label: "Close", kind: "primary" }] });
  }
}
