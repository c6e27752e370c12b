import { sameTree } from "../util/deepCopy";

type Tree = unknown;
type Keyed = { id: string } & Record<string, unknown>;

/**
 * Both sets of changes made to `base` on two sides: `ours` (what a gesture shows live) and
 * `theirs` (a step that landed meanwhile). A value only one side changed takes that side's form;
 * where both changed the same value, ours holds. Lists whose items all carry an `id` (clips,
 * tracks, media, markers) are merged item by item, so one side moving a clip and the other
 * replacing another clip's media or adding a clip keeps both; other lists are single values.
 * The result may share subtrees with `ours` and `theirs`.
 */
export function threeWayMerge<T>(base: T, ours: T, theirs: T): T {
  return mergeTree(base, ours, theirs) as T;
}

function mergeTree(base: Tree, ours: Tree, theirs: Tree): Tree {
  if (sameTree(ours, base)) return theirs;
  if (sameTree(theirs, base) || sameTree(theirs, ours)) return ours;
  if (isKeyedList(base) && isKeyedList(ours) && isKeyedList(theirs)) return mergeKeyedLists(base, ours, theirs);
  if (isRecord(base) && isRecord(ours) && isRecord(theirs)) return mergeRecords(base, ours, theirs);
  return ours;
}

function mergeRecords(base: Record<string, unknown>, ours: Record<string, unknown>, theirs: Record<string, unknown>): Tree {
  const out: Record<string, unknown> = {};
  const keys = [...Object.keys(ours), ...Object.keys(theirs).filter((k) => !Object.hasOwn(ours, k))];
  for (const key of keys) {
    const value = mergeTree(base[key], ours[key], theirs[key]);
    // A key one side removed and the other left alone stays removed.
    if (value !== undefined) out[key] = value;
  }
  return out;
}

/**
 * Items in ours' order, each merged with its forms in base and theirs; an item one side removed
 * is gone unless the other side changed it; items only theirs added come after the item they
 * follow in theirs (or first).
 */
function mergeKeyedLists(base: Keyed[], ours: Keyed[], theirs: Keyed[]): Tree {
  const inBase = byId(base);
  const inTheirs = byId(theirs);
  const out: Keyed[] = [];
  for (const item of ours) {
    const b = inBase.get(item.id);
    const t = inTheirs.get(item.id);
    if (!b) out.push(item);
    else if (t) out.push(mergeTree(b, item, t) as Keyed);
    else if (!sameTree(item, b)) out.push(item);
  }
  const inOurs = byId(ours);
  for (let i = 0; i < theirs.length; i++) {
    const item = theirs[i] as Keyed;
    if (inOurs.has(item.id)) continue;
    const b = inBase.get(item.id);
    if (b && sameTree(item, b)) continue; // ours removed it; theirs left it alone
    let at = 0;
    for (let j = i - 1; j >= 0; j--) {
      const index = out.findIndex((o) => o.id === (theirs[j] as Keyed).id);
      if (index >= 0) {
        at = index + 1;
        break;
      }
    }
    out.splice(at, 0, item);
  }
  return out;
}

function byId(list: readonly Keyed[]): Map<string, Keyed> {
  return new Map(list.map((item) => [item.id, item]));
}

function isRecord(value: Tree): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function isKeyedList(value: Tree): value is Keyed[] {
  if (!Array.isArray(value)) return false;
  const ids = new Set<string>();
  for (const item of value) {
    if (!isRecord(item) || typeof item.id !== "string" || ids.has(item.id)) return false;
    ids.add(item.id);
  }
  return true;
}
