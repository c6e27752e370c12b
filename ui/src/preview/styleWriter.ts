// Per-property style writes that skip values already written, so a render that changes nothing
// invalidates no style (the preview styles every layer on every frame while playing).

const written = new WeakMap<HTMLElement | SVGElement, Map<string, string>>();

/** Sets one CSS property through the CSSOM; an empty value removes it. */
export function setStyle(el: HTMLElement, property: string, value: string): void {
  let map = written.get(el);
  if (!map) {
    map = new Map();
    written.set(el, map);
  }
  if (map.get(property) === value) return;
  map.set(property, value);
  if (value === "") el.style.removeProperty(property);
  else el.style.setProperty(property, value);
}

export function setClass(el: Element, name: string, on: boolean): void {
  if (el.classList.contains(name) !== on) el.classList.toggle(name, on);
}

/** Sets an element's pixel width and height when they differ. */
export function setBoxSize(el: HTMLElement, width: number, height: number): void {
  setStyle(el, "width", `${width}px`);
  setStyle(el, "height", `${height}px`);
}
