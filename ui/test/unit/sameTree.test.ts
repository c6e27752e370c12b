import { describe, expect, it } from "vitest";
import { sameTree } from "../../src/util/deepCopy";

describe("sameTree", () => {
  it.each([
    [{ a: 1, b: [1, { c: "x" }] }, { a: 1, b: [1, { c: "x" }] }, true],
    [{ a: 1, b: [1, { c: "x" }] }, { a: 1, b: [1, { c: "y" }] }, false],
    [{ a: 1, b: 2 }, { b: 2, a: 1 }, false], // another key order is another JSON text
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [{ a: undefined }, {}, false],
    [[1, 2], { 0: 1, 1: 2 }, false],
    [[1, 2], [1, 2, 3], false],
    [{ a: null }, { a: {} }, false],
    [{ a: 0 }, { a: "0" }, false],
  ])("%j and %j: %s", (a, b, same) => {
    expect(sameTree(a, b)).toBe(same);
    expect(sameTree(b, a)).toBe(same);
  });
});
