/**
 * An independent copy of a plain record tree (objects, arrays, primitives).
 * Hand-written because it is several times faster than structuredClone on project-sized trees,
 * and history copies whole projects on every step. Key insertion order is kept.
 */
export function deepCopy<T>(value: T): T {
  return copyValue(value) as T;
}

function copyValue(value: unknown): unknown {
  if (value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) {
    const n = value.length;
    const out = new Array<unknown>(n);
    for (let i = 0; i < n; i++) out[i] = copyValue(value[i]);
    return out;
  }
  const out: Record<string, unknown> = {};
  for (const key in value as Record<string, unknown>) {
    if (Object.prototype.hasOwnProperty.call(value, key)) {
      out[key] = copyValue((value as Record<string, unknown>)[key]);
    }
  }
  return out;
}
