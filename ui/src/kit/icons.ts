// Icon placeholders in markup, replaced by drawn icons from the bundled icon set.
import { icons } from "lucide";
import { escapeHtml } from "./dom";

type IconNode = [tag: string, attrs: Record<string, string | number | undefined>][];
const iconSet = icons as unknown as Record<string, IconNode | undefined>;

const SVG_NS = "http://www.w3.org/2000/svg";

/**
 * The markup of an icon placeholder, hidden from screen readers, with `label` read in its place.
 * An icon beside a visible text takes an empty label and so adds nothing: the control's name is
 * its text, said once. Name and label are escaped.
 */
export function iconHtml(name: string, label: string, size = 16): string {
  const px = Number.isFinite(size) ? Math.max(0, size) : 16;
  const icon = `<i class="icon" data-icon="${escapeHtml(name)}" style="width:${px}px;height:${px}px" aria-hidden="true"></i>`;
  return label === "" ? icon : `${icon}<span class="sr-only">${escapeHtml(label)}</span>`;
}

/** kebab-case icon name to the set's component name: check-circle-2 gives CheckCircle2. */
export function iconComponentName(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter((part) => part.length > 0)
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join("");
}

export function hasIcon(name: string): boolean {
  return name.length > 0 && Object.prototype.hasOwnProperty.call(iconSet, iconComponentName(name));
}

function buildSvg(name: string, node: IconNode, placeholder: Element): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  const attrs: Record<string, string> = {
    xmlns: SVG_NS,
    width: "24",
    height: "24",
    viewBox: "0 0 24 24",
    fill: "none",
    stroke: "currentColor",
    "stroke-width": "1.75",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
  };
  const classes: string[] = [];
  for (const c of ["lucide", `lucide-${name}`, ...(placeholder.getAttribute("class") ?? "").split(/\s+/)]) {
    if (c && !classes.includes(c)) classes.push(c);
  }
  attrs.class = classes.join(" ");
  attrs["data-lucide"] = name;
  attrs["aria-hidden"] = "true";
  const style = placeholder.getAttribute("style");
  if (style !== null) attrs.style = style;
  const box = placeholder as HTMLElement;
  const width = box.style?.width || placeholder.getAttribute("width");
  const height = box.style?.height || placeholder.getAttribute("height");
  if (width) attrs.width = width.replace(/px$/, "");
  if (height) attrs.height = height.replace(/px$/, "");
  for (const [key, value] of Object.entries(attrs)) svg.setAttribute(key, value);
  for (const [tag, childAttrs] of node) {
    const child = document.createElementNS(SVG_NS, tag);
    for (const [key, value] of Object.entries(childAttrs)) {
      if (value !== undefined) child.setAttribute(key, String(value));
    }
    svg.appendChild(child);
  }
  return svg;
}

/** Replaces every icon placeholder inside root (and root itself) by its drawn icon. */
export function hydrateIcons(root: Element | null | undefined): void {
  if (!root) return;
  const found: Element[] = [];
  if (root.matches("[data-icon]")) found.push(root);
  found.push(...root.querySelectorAll("[data-icon]"));
  for (const placeholder of found) {
    const name = placeholder.getAttribute("data-icon") ?? "";
    if (!hasIcon(name)) continue;
    const node = iconSet[iconComponentName(name)] as IconNode;
    placeholder.replaceWith(buildSvg(name, node, placeholder));
  }
}
