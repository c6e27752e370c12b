// Keeps the inspector's rows on screen across renders: when a new build of the same clip's tab
// holds the same controls, only the values that differ are written into the existing ones, which
// keep their focus, listeners and colour swatches. Anything else is rebuilt.

/** The elements that carry a shown value, in document order. */
const CONTROLS = "[data-property], [data-choice-property]";

function parse(markup: string): DocumentFragment {
  const template = document.createElement("template");
  template.innerHTML = markup;
  return template.content;
}

/** The markup with every shown value taken out: equal for two builds that differ only in values. */
function structureOf(rows: DocumentFragment): string {
  const copy = rows.cloneNode(true) as DocumentFragment;
  for (const el of copy.querySelectorAll("input")) {
    el.removeAttribute("value");
    el.removeAttribute("checked");
  }
  for (const el of copy.querySelectorAll("option[selected]")) el.removeAttribute("selected");
  for (const el of copy.querySelectorAll("[data-slider]")) {
    el.removeAttribute("data-value");
    el.removeAttribute("aria-valuenow");
  }
  for (const el of copy.querySelectorAll(".property-slider__fill, .property-slider__thumb")) el.removeAttribute("style");
  for (const el of copy.querySelectorAll(".property-choice.is-selected")) el.classList.remove("is-selected");
  for (const el of copy.querySelectorAll("textarea")) {
    el.textContent = "";
    el.removeAttribute("class");
  }
  const holder = document.createElement("div");
  holder.append(copy);
  return holder.innerHTML;
}

function copyValue(wanted: Element, live: Element): void {
  if (live instanceof HTMLElement && wanted instanceof HTMLElement && live.dataset.slider !== undefined) {
    const value = wanted.dataset.value ?? "";
    if (live.dataset.value === value) return;
    live.dataset.value = value;
    live.setAttribute("aria-valuenow", wanted.getAttribute("aria-valuenow") ?? value);
    for (const part of ["fill", "thumb"] as const) {
      const from = wanted.querySelector<HTMLElement>(`.property-slider__${part}`);
      const to = live.querySelector<HTMLElement>(`.property-slider__${part}`);
      if (!from || !to) continue;
      if (part === "fill") to.style.width = from.style.width;
      else to.style.left = from.style.left;
    }
  } else if (live instanceof HTMLInputElement && wanted instanceof HTMLInputElement) {
    if (live.type === "checkbox") {
      if (live.checked !== wanted.checked) live.checked = wanted.checked;
    } else {
      if (live.value !== wanted.value) live.value = wanted.value;
      // The colour widget's swatch shows the field's colour through its wrapper; a value set
      // from code (the eyedropper) has not told the widget.
      const wrapper = live.parentElement;
      if (wrapper?.classList.contains("clr-field")) wrapper.style.color = wanted.value;
    }
  } else if (live instanceof HTMLTextAreaElement && wanted instanceof HTMLTextAreaElement) {
    // The layout class goes on before the text, so the text is never laid out without it.
    if (live.className !== wanted.className) live.className = wanted.className;
    if (live.value !== wanted.value) live.value = wanted.value;
  } else if (live instanceof HTMLSelectElement && wanted instanceof HTMLSelectElement) {
    if (live.value !== wanted.value) live.value = wanted.value;
  } else {
    live.classList.toggle("is-selected", wanted.classList.contains("is-selected"));
  }
}

export class InspectorRowsView {
  private key: string | null = null;
  private markup = "";
  private parsed: DocumentFragment | null = null;
  private structure: string | null = null;

  /** `onRebuilt` prepares freshly inserted rows (icons, colour widgets). */
  constructor(
    private readonly body: HTMLElement,
    private readonly onRebuilt: (body: HTMLElement) => void,
  ) {}

  /**
   * Shows `markup` for `key` (what is shown and in which tab). Same key and same controls: the
   * values are written in place, also when the markup is unchanged, so a refused entry shows the
   * stored value again. Otherwise the rows are replaced.
   */
  show(key: string, markup: string): void {
    if (key === this.key && this.patch(markup)) return;
    this.body.innerHTML = markup;
    this.key = key;
    this.markup = markup;
    this.parsed = null;
    this.structure = null;
    this.onRebuilt(this.body);
  }

  private patch(markup: string): boolean {
    if (markup !== this.markup) {
      const next = parse(markup);
      const structure = structureOf(next);
      if (structure !== this.currentStructure()) return false;
      this.markup = markup;
      this.parsed = next;
      this.structure = structure;
    }
    const wanted = [...this.currentParsed().querySelectorAll(CONTROLS)];
    const live = [...this.body.querySelectorAll(CONTROLS)];
    if (wanted.length !== live.length) return false;
    wanted.forEach((el, i) => copyValue(el, live[i] as Element));
    return true;
  }

  private currentParsed(): DocumentFragment {
    this.parsed ??= parse(this.markup);
    return this.parsed;
  }

  private currentStructure(): string {
    this.structure ??= structureOf(this.currentParsed());
    return this.structure;
  }
}
