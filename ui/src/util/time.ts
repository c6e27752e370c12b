/**
 * Every time, length and source offset the editor writes passes through here:
 * a whole, non-negative number of microseconds (0 for anything that is not a finite number).
 */
export function roundTime(x: unknown): number {
  if (typeof x !== "number" || !Number.isFinite(x)) return 0;
  const r = Math.round(x);
  return r > 0 ? r : 0;
}
