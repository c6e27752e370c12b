// Toasts at the bottom right: errors stay 9 s, others 5 s.
import { hydrateIcons, iconHtml } from "./icons";

export type ToastKind = "error" | "success" | "info";

export function toastLifetimeMs(kind: string): number {
  return kind === "error" ? 9000 : 5000;
}

function toastIcon(kind: string): string {
  if (kind === "error") return "circle-alert";
  if (kind === "success") return "check-circle-2";
  return "info";
}

export class Toasts {
  readonly element: HTMLElement;

  constructor() {
    this.element = document.createElement("div");
    this.element.className = "toasts";
    this.element.setAttribute("aria-live", "polite");
    document.body.appendChild(this.element);
  }

  show(kind: ToastKind | string, title: string, message?: string | null): HTMLElement {
    const safeKind = /^[a-z]+$/.test(kind) ? kind : "info";
    const toast = document.createElement("div");
    toast.className = `toast toast--${safeKind}`;
    toast.setAttribute("role", "status");
    toast.innerHTML =
      `<span class="toast__icon">${iconHtml(toastIcon(safeKind), safeKind, 18)}</span>` +
      `<div class="toast__text"><strong class="toast__title"></strong><p class="toast__message"></p></div>` +
      `<button type="button" class="icon-button toast__dismiss" aria-label="Dismiss" data-tooltip="Dismiss">${iconHtml("x", "Dismiss", 16)}</button>`;
    (toast.querySelector(".toast__title") as HTMLElement).textContent = title;
    const body = toast.querySelector(".toast__message") as HTMLElement;
    body.textContent = message ?? "";
    body.hidden = !message;
    const timer = setTimeout(() => toast.remove(), toastLifetimeMs(safeKind));
    (toast.querySelector(".toast__dismiss") as HTMLElement).addEventListener("click", () => {
      clearTimeout(timer);
      toast.remove();
    });
    this.element.appendChild(toast);
    hydrateIcons(toast);
    return toast;
  }
}
