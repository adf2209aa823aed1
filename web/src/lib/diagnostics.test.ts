import { describe, expect, test } from "vitest";
import { diagnostics } from "./diagnostics";

describe("diagnostics", () => {
  const hundred = Array.from({ length: 100 }, (_, i) => ({ line: i + 1, message: "unbalanced )" }));
  test.each([
    ["a short list", hundred.slice(0, 3), 3, 3],
    ["a capped list of errors", [...hundred, { line: 101, message: "… and 1,048,476 more errors" }], 100, 1048576],
    ["a capped list of warnings", [...hundred, { line: 101, message: "… and 5 more warnings" }], 100, 105],
    ["a message that only looks alike", [{ line: 1, message: "x … and 5 more errors" }], 1, 1],
    ["no diagnostics", [], 0, 0],
  ])("%s", (_, list, shown, total) => {
    const read = diagnostics(list);
    expect(read.shown).toHaveLength(shown);
    expect(read.total).toBe(total);
  });
});
