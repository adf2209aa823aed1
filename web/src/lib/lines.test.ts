import { describe, expect, test } from "vitest";
import { linesOf } from "./lines";

describe("lines of a text", () => {
  test.each(["", "a", "a\n", "\n\n", "(a)\n(b)\r\n\n(c d)", "\n(x)"])("%j is split as split would", (text) => {
    const lines = linesOf(text);
    const split = text.split("\n");
    expect(lines.length).toBe(split.length);
    // Asked for from the end first, as a jump to a late line would.
    expect(lines.start(split.length - 1)).toBe(text.length - split[split.length - 1].length);
    expect(Array.from({ length: lines.length }, (_, i) => lines.at(i))).toEqual(split);
    let at = 0;
    split.forEach((line, i) => {
      expect(lines.start(i)).toBe(at);
      at += line.length + 1;
    });
  });

  test("a million lines are counted, and found only as far as they are asked for", () => {
    const text = ")\n".repeat(1_000_000);
    const lines = linesOf(text);
    expect(lines.length).toBe(1_000_001);
    expect(lines.at(0)).toBe(")");
    expect(lines.start(400)).toBe(800);
    expect(lines.at(999_999)).toBe(")");
    expect(lines.at(1_000_000)).toBe("");
    expect(lines.start(2_000_000)).toBe(2_000_000);
    expect(linesOf(text)).toBe(lines); // the editor and the viewer of one draft share it
  });
});
