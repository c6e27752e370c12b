// One delayed tooltip for every element that carries `data-tooltip`: on hover, and on focus the user
// moved with the keyboard. Focus the app gives by code (a dialog's first control) shows none.
import { Disposer } from "../util/dispose";
import { tooltipPosition } from "./menuGeometry";

export const TOOLTIP_DELAY_MS = 250;

let focusingByCode = false;

/** Focuses an element for the user without showing its tooltip: the user did not point at it. */
export function focusWithoutTooltip(element: HTMLElement, options?: FocusOptions): void {
  focusingByCode = true;
  try {
    element.focus(options);
  } finally {
    focusingByCode = false;
  }
}

/** Whether the element is on the page and takes up room there (not removed, not hidden). */
function isShown(element: HTMLElement): boolean {
  return element.isConnected && element.getClientRects().length > 0;
}

export class Tooltip {
  readonly element: HTMLElement;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** Watches the page while a tip shows, so the tip goes when its element goes or hides. */
  private readonly watch: MutationObserver;
  private owner: HTMLElement | null = null;
  private readonly disposer = new Disposer();

  constructor(root: HTMLElement = document.body) {
    this.element = document.createElement("div");
    this.element.className = "tooltip";
    this.element.setAttribute("role", "tooltip");
    this.element.hidden = true;
    document.body.appendChild(this.element);
    this.watch = new MutationObserver(() => {
      if (this.owner && !isShown(this.owner)) this.hide();
    });
    const cancel = (): void => this.hide();
    this.disposer.listen(root, "pointerover", (e) => this.schedule(e.target));
    this.disposer.listen(root, "focusin", (e) => {
      const target = e.target;
      if (focusingByCode || !(target instanceof Element) || !target.matches(":focus-visible")) return;
      this.schedule(target);
    });
    this.disposer.listen(root, "pointerout", cancel);
    this.disposer.listen(root, "focusout", cancel);
    this.disposer.add(() => this.hide());
  }

  private schedule(target: EventTarget | null): void {
    this.hide();
    const owner = target instanceof Element ? target.closest<HTMLElement>("[data-tooltip]") : null;
    if (!owner) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.showFor(owner);
    }, TOOLTIP_DELAY_MS);
  }

  private showFor(owner: HTMLElement): void {
    const text = owner.dataset.tooltip ?? "";
    if (!text || !isShown(owner)) return;
    const tip = this.element;
    tip.textContent = text;
    tip.hidden = false;
    const pos = tooltipPosition(owner.getBoundingClientRect(), tip.offsetWidth, tip.offsetHeight, window.innerWidth, window.innerHeight);
    tip.style.transform = `translate(${pos.x}px, ${pos.y}px)`;
    this.owner = owner;
    this.watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "style", "class"] });
  }

  hide(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.element.hidden = true;
    if (this.owner) {
      this.owner = null;
      this.watch.disconnect();
    }
  }

  destroy(): void {
    this.disposer.dispose();
    this.element.remove();
  }
}
