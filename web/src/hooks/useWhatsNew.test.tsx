import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { Release } from "../api/types";
import { settle } from "../test/util";
import { releasesOf, useWhatsNew } from "./useWhatsNew";

const KEY = "brundax:tag-editor-whatsnew-seen";
const release = (version: string, product = "tag-editor"): Release => ({
  product,
  version,
  title: `Release ${version}`,
  date: "2026-11-02",
  summary: "",
  sections: [],
  tag: `${product}@${version}`,
  productName: "BRUNDAX Tag Editor",
  path: `/r/${version}`,
});

function run(current: string, invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>) {
  const appVersion = async () => current;
  const deps = { appVersion, invoke, storage: localStorage };
  return renderHook(() => useWhatsNew(deps));
}

describe("useWhatsNew", () => {
  test("a first start stores the running version and shows nothing", async () => {
    const invoke = vi.fn();
    const { result } = run("0.9.0", invoke);
    await waitFor(() => expect(localStorage.getItem(KEY)).toBe("0.9.0"));
    expect(result.current.releases).toEqual([]);
    expect(invoke).not.toHaveBeenCalled();
  });

  test("the same version asks nothing", async () => {
    localStorage.setItem(KEY, "0.9.0");
    const invoke = vi.fn();
    run("0.9.0", invoke);
    await settle();
    expect(invoke).not.toHaveBeenCalled();
  });

  test("shows the releases since the seen version; dismissing stores the running one", async () => {
    localStorage.setItem(KEY, "0.8.0");
    const invoke = vi.fn(async () => ({
      releases: [release("0.8.0"), release("0.8.1"), release("0.9.0"), release("0.9.1"), release("0.9.0", "launcher")],
    }));
    const { result } = run("0.9.0", invoke);
    await waitFor(() => expect(result.current.releases.map((r) => r.version)).toEqual(["0.9.0", "0.8.1"]));
    expect(invoke).toHaveBeenCalledWith("fetch_changelog", { product: "tag-editor", since: "0.8.0" });
    expect(localStorage.getItem(KEY)).toBe("0.8.0");
    act(() => result.current.dismiss());
    expect(result.current.releases).toEqual([]);
    expect(localStorage.getItem(KEY)).toBe("0.9.0");
  });

  test("a changelog failure shows nothing and keeps the stored version", async () => {
    localStorage.setItem(KEY, "0.8.0");
    const invoke = vi.fn(() => Promise.reject("Changelog request returned 503"));
    const { result } = run("0.9.0", invoke);
    await waitFor(() => expect(invoke).toHaveBeenCalled());
    await settle();
    expect(result.current.releases).toEqual([]);
    expect(localStorage.getItem(KEY)).toBe("0.8.0");
  });

  test("no matching release stores the running version", async () => {
    localStorage.setItem(KEY, "0.8.0");
    const { result } = run("0.9.0", async () => ({ releases: [release("0.9.0", "launcher")] }));
    await waitFor(() => expect(localStorage.getItem(KEY)).toBe("0.9.0"));
    expect(result.current.releases).toEqual([]);
  });
});

test("malformed changelog entries are left out", () => {
  expect(releasesOf(null)).toEqual([]);
  expect(releasesOf({ releases: "x" })).toEqual([]);
  const kept = releasesOf({ releases: [1, { version: "1.0" }, { product: "tag-editor", version: "1.0", sections: [{ items: [2, "a"] }] }] });
  expect(kept).toHaveLength(1);
  expect(kept[0].sections).toEqual([{ heading: "", items: ["a"] }]);
  expect(kept[0].productName).toBe("tag-editor");
});
