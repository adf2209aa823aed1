import { describe, expect, test } from "vitest";
import { isSemver, isSlug, metaProblems, NAME_RULE, SLUG_RULE, SUMMARY_RULE, VERSION_RULE } from "./meta";

describe("the rules of a mod's details", () => {
  test.each([
    ["1.2.0", true],
    ["01.002.3", true],
    ["0.0.0", true],
    ["1.2.3-rc.1", true],
    ["1.2.3-rc..1", true],
    ["1.2.3--x", true],
    ["1.2.3-Beta2", true],
    ["1.2", false],
    ["1.2.3.4", false],
    ["1..3", false],
    ["1.2.x", false],
    ["v1.2.3", false],
    ["1.2.3-", false],
    ["1.2.3-beta+5", false],
    ["1.2.3+5", false],
    ["1.2.3-rc_1", false],
    ["-1.2.3", false],
    ["", false],
    ["banana", false],
  ])("version %j is semver: %s", (version, ok) => expect(isSemver(version)).toBe(ok));

  test.each([
    ["ab", true],
    ["9lives", true],
    ["ab-", true],
    ["a--b", true],
    ["x".repeat(64), true],
    ["a", false],
    ["-ab", false],
    ["Ab", false],
    ["a_b", false],
    ["x".repeat(65), false],
  ])("slug %j: %s", (slug, ok) => expect(isSlug(slug)).toBe(ok));

  test("every field that breaks its rule is named, not only the first", () => {
    expect(metaProblems({ name: "  ", slug: "Bad", version: "banana", summary: "x".repeat(301) })).toEqual({
      name: NAME_RULE,
      slug: SLUG_RULE,
      version: VERSION_RULE,
      summary: SUMMARY_RULE,
    });
    expect(metaProblems({ name: " Faster Pistol ", slug: "faster-pistol", version: " 1.0.0 ", summary: "" })).toEqual({});
    // Lengths count characters: 120 of them pass, whatever their bytes; 121 do not.
    expect(metaProblems({ name: "é".repeat(120), slug: "ab", version: "1.0.0", summary: "🙂".repeat(300) })).toEqual({});
    expect(metaProblems({ name: "é".repeat(121), slug: "ab", version: "1.0.0", summary: "" })).toEqual({ name: NAME_RULE });
  });
});
