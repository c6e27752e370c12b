// How a text with long runs of characters without white space is laid out. A line break inside a
// word falls where kerning and ligatures join glyphs, so the engine shapes the rest of the word
// again for every line it makes: a word of n characters costs n² / (characters per line). Drawn
// without kerning and ligatures, every point between glyphs is a clean break and the cost is
// linear; a run so long that its wrapped lines alone take a frame to lay out stays on one line.

/** Runs up to this long wrap as they are drawn. */
export const MAX_KERNED_RUN = 200;
/** Runs up to this long still wrap, unkerned; a longer one is kept on its line (and scrolls or is cut). */
export const MAX_WRAPPED_RUN = 2000;

export type RunLayout = "kerned" | "unkerned" | "unwrapped";

/** One pass over the text, in UTF-16 units. */
export function runLayout(text: string): RunLayout {
  if (text.length <= MAX_KERNED_RUN) return "kerned";
  let run = 0;
  let longest = 0;
  for (let i = 0; i < text.length && longest <= MAX_WRAPPED_RUN; i++) {
    const code = text.charCodeAt(i);
    run = code === 32 || code === 10 || code === 9 || code === 13 || code === 12 ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  if (longest > MAX_WRAPPED_RUN) return "unwrapped";
  return longest > MAX_KERNED_RUN ? "unkerned" : "kerned";
}

/** The class that carries the layout ("" for ordinary text). */
export function runLayoutClass(text: string): string {
  const layout = runLayout(text);
  return layout === "kerned" ? "" : `text-${layout}`;
}

/**
 * Gives an element that shows `text` the class of its layout, and takes the other one off. Called
 * whenever the text changes, before the next layout: one layout of a long run with the wrong
 * class costs seconds.
 */
export function applyRunLayout(el: Element, text: string): void {
  const layout = runLayout(text);
  for (const other of ["unkerned", "unwrapped"] as const) {
    const on = layout === other;
    if (el.classList.contains(`text-${other}`) !== on) el.classList.toggle(`text-${other}`, on);
  }
}
