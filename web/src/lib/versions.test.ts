import { describe, expect, test, vi } from "vitest";
import type { Release } from "../api/types";
import { compareVersions, selectReleases } from "./versions";

describe("compareVersions", () => {
  test.each([
    ["1.0.0", "1.0.0-rc1", 1],
    ["1.0.0-rc1", "1.0.0", -1],
    ["1.10.0", "1.9.0", 1],
    ["1.0", "1.0.0", 0],
    ["1.0.0-beta", "1.0.0-alpha", 1],
    ["1.0.0-rc1-x", "1.0.0-rc1-y", 0],
    ["2a.1", "2.1", 0],
    ["v1", "0.0", 0],
    ["0.9.0", "0.8.1", 1],
  ])("%s against %s gives %d", (a, b, result) => {
    expect(compareVersions(a, b)).toBe(result);
  });
});

const release = (version: string, product = "tag-editor"): Release => ({
  product,
  version,
  title: version,
  date: "",
  summary: "",
  sections: [],
  tag: `${product}-${version}`,
  productName: "BRUNDAX Tag Editor",
  path: "",
});

describe("selectReleases", () => {
  const all = [release("0.8.0"), release("0.9.1"), release("0.8.1"), release("0.9.0"), release("0.9.0", "launcher")];
  test("keeps the product's releases after the seen version up to the running one, newest first", () => {
    expect(selectReleases(all, "tag-editor", "0.8.0", "0.9.0").map((r) => r.version)).toEqual(["0.9.0", "0.8.1"]);
  });
  test("nothing without a seen version", () => {
    expect(selectReleases(all, "tag-editor", "", "0.9.0")).toEqual([]);
  });
});

test("a long list from the hub has each version split once, not once per comparison of the sort", () => {
  const many = Array.from({ length: 10_000 }, (_, i) => release(`0.${(i * 7919) % 10_000}.${i + 1}`));
  const split = vi.spyOn(String.prototype, "split");
  let shown: Release[];
  try {
    shown = selectReleases(many, "tag-editor", "0.0.0", "1.0.0");
    // Two splits a version (at "-", then at "."), for the releases and the two bounds.
    expect(split.mock.calls.length).toBeLessThanOrEqual(2 * (many.length + 2));
  } finally {
    split.mockRestore();
  }
  expect(shown).toHaveLength(10_000);
  for (let i = 1; i < shown.length; i++) expect(compareVersions(shown[i - 1].version, shown[i].version)).toBe(1);
});
