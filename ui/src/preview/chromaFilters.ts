// The chroma key as an SVG filter (images), made once per key colour and strength inside the
// preview pane's hidden `preview-filters` element, and the same key applied to pixels (video,
// whose frames the real window's engine does not pass through SVG filters).
import { CHROMA_ALPHA_EXPONENT, chromaAlphaWeights, chromaKeyMatrix, type ChromaKey } from "./masks";

const SVG_NS = "http://www.w3.org/2000/svg";

/** The id of the key's filter, made when missing; empty without a filter container. */
export function chromaKeyFilterId(root: ParentNode, key: ChromaKey): string {
  const container = root.querySelector(".preview-filters");
  if (!container) return "";
  if (container.querySelector(`[id="${key.id}"]`)) return key.id;
  const filter = document.createElementNS(SVG_NS, "filter");
  filter.setAttribute("id", key.id);
  filter.setAttribute("color-interpolation-filters", "sRGB");
  const matrix = document.createElementNS(SVG_NS, "feColorMatrix");
  matrix.setAttribute("type", "matrix");
  matrix.setAttribute("values", chromaKeyMatrix(key.key, key.strength));
  const transfer = document.createElementNS(SVG_NS, "feComponentTransfer");
  const funcA = document.createElementNS(SVG_NS, "feFuncA");
  funcA.setAttribute("type", "gamma");
  funcA.setAttribute("amplitude", "1");
  funcA.setAttribute("exponent", String(CHROMA_ALPHA_EXPONENT));
  funcA.setAttribute("offset", "0");
  transfer.append(funcA);
  filter.append(matrix, transfer);
  container.append(filter);
  return key.id;
}

/** 256-entry table of the alpha gamma transfer, in bytes. */
const GAMMA = (() => {
  const table = new Uint8ClampedArray(256);
  for (let i = 0; i < 256; i++) table[i] = Math.round(255 * (i / 255) ** CHROMA_ALPHA_EXPONENT);
  return table;
})();

/**
 * Keys RGBA pixels in place with the filter's arithmetic: new alpha = alpha + the weighted
 * colour channels (0..1, clamped), then the gamma transfer. Colours pass unchanged.
 */
export function keyPixels(data: Uint8ClampedArray, key: ChromaKey): void {
  const [wr, wg, wb] = chromaAlphaWeights(key.key, key.strength);
  for (let i = 0; i < data.length; i += 4) {
    const a = data[i + 3]! + wr * data[i]! + wg * data[i + 1]! + wb * data[i + 2]!;
    data[i + 3] = GAMMA[a <= 0 ? 0 : a >= 255 ? 255 : Math.round(a)]!;
  }
}
