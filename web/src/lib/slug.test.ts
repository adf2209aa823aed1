import { describe, expect, test } from "vitest";
import { slugify } from "./slug";

describe("slugify", () => {
  test.each([
    ["Faster Pistol!!", "faster-pistol"],
    ["  Warthog -- Turbo  v2 ", "warthog-turbo-v2"],
    ["Café Ünïcode", "caf-n-code"],
    ["!!!", ""],
    ["", ""],
    ["ALLCAPS_and_under", "allcaps-and-under"],
  ])("%j gives %j", (name, slug) => {
    expect(slugify(name)).toBe(slug);
  });

  test("a long name gives exactly 64 characters", () => {
    expect(slugify("Long name ".repeat(10))).toHaveLength(64);
    expect(slugify("x".repeat(100))).toBe("x".repeat(64));
  });
});
