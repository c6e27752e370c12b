import { describe, expect, it } from "vitest";
import { MAX_KERNED_RUN, MAX_WRAPPED_RUN, runLayout, runLayoutClass } from "../../src/kit/textRuns";

describe("layout of long runs without a space", () => {
  const word = (n: number) => "W".repeat(n);
  it.each([
    ["a title", "Summer holiday", "kerned"],
    ["the longest run still kerned", word(MAX_KERNED_RUN), "kerned"],
    ["one character more", word(MAX_KERNED_RUN + 1), "unkerned"],
    ["the longest run still wrapped", word(MAX_WRAPPED_RUN), "unkerned"],
    ["one character more", word(MAX_WRAPPED_RUN + 1), "unwrapped"],
    ["100,000 characters without a space", word(100000), "unwrapped"],
    ["100,000 characters of short words", "Wave ".repeat(20000), "kerned"],
    ["runs split by line breaks and tabs", `${word(150)}\n${word(150)}\t${word(150)}`, "kerned"],
    ["a long run after many words", `${"a b ".repeat(1000)}${word(300)}`, "unkerned"],
  ])("%s: %s", (_name, text, layout) => {
    expect(runLayout(text)).toBe(layout);
  });

  it("names the class that carries it, none for ordinary text", () => {
    expect([runLayoutClass("Hello"), runLayoutClass(word(300)), runLayoutClass(word(3000))]).toEqual(["", "text-unkerned", "text-unwrapped"]);
  });
});
