// Colours on the page are always "#rrggbb".

/**
 * "#rrggbb" in lower case from a typed colour: 6 digits kept, 8 digits cut to 6, 3 digits
 * expanded; anything else gives null.
 */
export function toHexColor6(value: string): string | null {
  const text = value.trim();
  let m = /^#?([0-9a-f]{6})(?:[0-9a-f]{2})?$/i.exec(text);
  if (m) return `#${(m[1] as string).toLowerCase()}`;
  m = /^#?([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(text);
  if (m) return `#${m.slice(1, 4).map((d) => `${d}${d}`).join("").toLowerCase()}`;
  return null;
}

/** "#rrggbb" or the fallback when the text is no colour. */
export function hexColorOr(value: unknown, fallback: string): string {
  return (typeof value === "string" && toHexColor6(value)) || fallback;
}
