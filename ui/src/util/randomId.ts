/**
 * An id made by the page: the prefix, a hyphen, then the hexadecimal forms of two random
 * unsigned 32-bit numbers written one after the other (no leading zeros, so the length varies).
 */
export function randomId(prefix: string): string {
  const words = new Uint32Array(2);
  crypto.getRandomValues(words);
  return `${prefix}-${(words[0] ?? 0).toString(16)}${(words[1] ?? 0).toString(16)}`;
}
