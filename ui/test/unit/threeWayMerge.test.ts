import { describe, expect, it } from "vitest";
import { threeWayMerge } from "../../src/store/threeWayMerge";

const a = { id: "a", x: 1 };
const b = { id: "b", x: 1 };
const c = { id: "c", x: 1 };

describe("threeWayMerge", () => {
  it.each<[string, unknown, unknown, unknown, unknown]>([
    ["only ours changed", { x: 1, y: 1 }, { x: 2, y: 1 }, { x: 1, y: 1 }, { x: 2, y: 1 }],
    ["only theirs changed", { x: 1, y: 1 }, { x: 1, y: 1 }, { x: 1, y: 3 }, { x: 1, y: 3 }],
    ["each changed another key", { x: 1, y: 1 }, { x: 2, y: 1 }, { x: 1, y: 3 }, { x: 2, y: 3 }],
    ["both changed one value: ours holds", { x: 1 }, { x: 2 }, { x: 3 }, { x: 2 }],
    ["a key theirs added", { x: 1 }, { x: 2 }, { x: 1, z: 5 }, { x: 2, z: 5 }],
    ["a key ours removed", { x: 1, y: 1 }, { x: 1 }, { x: 1, y: 1, z: 5 }, { x: 1, z: 5 }],
    ["an item each side changed", [a, b], [{ id: "a", x: 2 }, b], [a, { id: "b", x: 3 }], [{ id: "a", x: 2 }, { id: "b", x: 3 }]],
    ["an item theirs added follows its neighbour", [a, b], [b, { id: "a", x: 2 }], [a, c, b], [b, { id: "a", x: 2 }, c]],
    ["an item theirs added first", [a], [{ id: "a", x: 2 }], [c, a], [c, { id: "a", x: 2 }]],
    ["an item ours added and one theirs added", [a], [a, b], [a, c], [a, c, b]],
    ["an item ours removed stays removed", [a, b], [a], [a, b, c], [a, c]],
    ["an item theirs removed that ours changed stays", [a, b], [a, { id: "b", x: 2 }], [a], [a, { id: "b", x: 2 }]],
    ["a list without ids is one value", [1, 2], [1, 2, 3], [0, 1, 2], [1, 2, 3]],
  ])("%s", (_name, base, ours, theirs, merged) => {
    expect(threeWayMerge(base, ours, theirs)).toEqual(merged);
  });
});
