// Icons of the preview's buttons and placeholders (the UI kit's placeholders and drawing).
import { icons } from "lucide";

type IconNode = [tag: string, attrs: Record<string, string | number | undefined>][];
const iconSet = icons as unknown as Record<string, IconNode | undefined>;
const SVG_NS = "http://www.w3.org/2000/svg";

function componentName(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter((p) => p.length > 0)
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join("");
}

/** Icon placeholder markup; callers pass fixed program texts only. */
export function iconHtml(name: string, label: string, size = 16): string {
  return (
    `<i class="icon" data-icon="${name}" style="width:${size}px;height:${size}px" aria-hidden="true"></i>` +
    `<span class="sr-only">${label}</span>`
  );
}

export function hydrateIcons(root: Element | null | undefined): void {
  if (!root) return;
  const found = [...(root.matches("[data-icon]") ? [root] : []), ...root.querySelectorAll("[data-icon]")];
  for (const placeholder of found) {
    const name = placeholder.getAttribute("data-icon") ?? "";
    const node = iconSet[componentName(name)];
    if (!node) continue;
    const svg = document.createElementNS(SVG_NS, "svg");
    const size = (placeholder as HTMLElement).style.width.replace(/px$/, "") || "24";
    for (const [k, v] of Object.entries({
      width: size,
      height: size,
      viewBox: "0 0 24 24",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "1.75",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      class: `lucide lucide-${name}`,
      "data-lucide": name,
      "aria-hidden": "true",
    })) svg.setAttribute(k, v);
    for (const [tag, attrs] of node) {
      const child = document.createElementNS(SVG_NS, tag);
      for (const [k, v] of Object.entries(attrs)) if (v !== undefined) child.setAttribute(k, String(v));
      svg.append(child);
    }
    placeholder.replaceWith(svg);
  }
}
