// One delayed tooltip for every element that carries `data-tooltip`.
import { Disposer } from "../util/dispose";
import { tooltipPosition } from "./menuGeometry";

export const TOOLTIP_DELAY_MS = 250;

export class Tooltip {
  readonly element: HTMLElement;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly disposer = new Disposer();

  constructor(root: HTMLElement = document.body) {
    this.element = document.createElement("div");
    this.element.className = "tooltip";
    this.element.setAttribute("role", "tooltip");
    this.element.hidden = true;
    document.body.appendChild(this.element);
    const schedule = (e: Event): void => this.schedule(e.target);
    const cancel = (): void => this.hide();
    this.disposer.listen(root, "pointerover", schedule);
    this.disposer.listen(root, "focusin", schedule);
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
    if (!text || !owner.isConnected) return;
    const tip = this.element;
    tip.textContent = text;
    tip.hidden = false;
    const pos = tooltipPosition(owner.getBoundingClientRect(), tip.offsetWidth, tip.offsetHeight, window.innerWidth, window.innerHeight);
    tip.style.transform = `translate(${pos.x}px, ${pos.y}px)`;
  }

  hide(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.element.hidden = true;
  }

  destroy(): void {
    this.disposer.dispose();
    this.element.remove();
  }
}
