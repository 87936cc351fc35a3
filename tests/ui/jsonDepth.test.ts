import { describe, expect, it } from "vitest";
import { JSON_DEPTH_LIMIT, jsonNesting, parseJsonWithin } from "../../ui/src/lib/jsonDepth";

const nested = (levels: number) => "[".repeat(levels) + "]".repeat(levels);

describe("the nesting of outside JSON", () => {
  it.each([
    ["42", 0],
    ['{"a": [1, {"b": []}]}', 4],
    ['{"a": "[[[{{{"}', 1],
    ['["\\"[[", "\\\\", []]', 2],
    [nested(JSON_DEPTH_LIMIT), JSON_DEPTH_LIMIT],
  ])("%s nests %i deep", (text, depth) => {
    expect(jsonNesting(text)).toBe(depth);
  });

  it("parses within the limit and refuses past it, a million levels too, before parsing", () => {
    expect(parseJsonWithin(nested(JSON_DEPTH_LIMIT))).toBeInstanceOf(Array);
    for (const levels of [JSON_DEPTH_LIMIT + 1, 1_000_000]) {
      expect(() => parseJsonWithin(nested(levels))).toThrow("the answer nests deeper than 128 levels");
    }
    expect(() => parseJsonWithin("{")).toThrow(SyntaxError);
  });
});
