import type { Clip, JsonObject, JsonValue } from "./types";
import { isJsonObject } from "../util/json";

const EMPTY: JsonObject = Object.freeze({}) as JsonObject;

/**
 * The one way to read a clip's properties. A stored file may hold null, a list or a text here;
 * such a value reads as an empty map and is kept as stored until an edit writes an object.
 * The result is shared with the clip: never modify it.
 */
export function clipProperties(clip: Pick<Clip, "properties">): Readonly<JsonObject> {
  return isJsonObject(clip.properties) ? clip.properties : EMPTY;
}

/** A property patch: a value of `undefined` removes the key (a reset without a reset value). */
export type PropertyPatch = Record<string, JsonValue | undefined>;

/**
 * The properties with every patch key set: existing keys keep their place, new ones go to the
 * end, and keys patched with `undefined` are removed.
 */
export function mergeProperties(base: Readonly<JsonObject>, ...patches: PropertyPatch[]): JsonObject {
  const out: JsonObject = { ...base };
  for (const patch of patches) {
    for (const key of Object.keys(patch)) {
      const value = patch[key];
      if (value === undefined) delete out[key];
      else out[key] = value;
    }
  }
  return out;
}

export function withProperties(clip: Clip, properties: JsonObject): Clip {
  return { ...clip, properties };
}
