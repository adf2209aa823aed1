import { describe, expect, test } from "vitest";
import { createMockApi } from "./index";
import { listSampleDir, sampleFiles } from "./sample";

describe("sample mode", () => {
  test("folders come first, each part sorted by name, with totals of everything below", async () => {
    const api = createMockApi();
    const root = await api.listDir("");
    expect(root.map((r) => [r.name, r.kind, r.children])).toEqual([
      ["sounds", "dir", 2],
      ["tags", "dir", 5],
      ["textures", "dir", 2],
    ]);
    expect(root.every((r) => r.index === null)).toBe(true);
    const rows = listSampleDir(
      [
        { name: "b", path: "x/b", kind: "tag", index: 1, size: 5, children: null },
        { name: "z", path: "x/a/z", kind: "tag", index: 2, size: 7, children: null },
        { name: "a", path: "x/a", kind: "tag", index: 3, size: 1, children: null },
      ],
      "x",
    );
    expect(rows.map((r) => `${r.kind}:${r.name}`)).toEqual(["dir:a", "tag:a", "tag:b"]);
    expect(rows[0]).toMatchObject({ path: "x/a", size: 7, children: 1, index: null });
  });

  test("file search trims and lower-cases; a blank query finds nothing", async () => {
    const api = createMockApi();
    expect(await api.searchFiles("   ")).toEqual([]);
    expect((await api.searchFiles("  B30 ")).map((r) => r.path)).toEqual([
      "tags/levels/b30/b30.scenario",
      "textures/Environments/b30/Rock/T_b30_cliff_rock_D",
    ]);
    expect(sampleFiles.filter((f) => f.kind === "tag")).toHaveLength(5);
  });

  test("tags are listed only for the scenario group; search matches short names", async () => {
    const api = createMockApi();
    expect(await api.listGroups()).toHaveLength(4);
    expect(await api.listTags("weapon")).toEqual([]);
    expect((await api.listTags("scenario")).map((t) => t.short)).toEqual(["levels/a10/a10", "levels/b30/b30"]);
    expect((await api.searchTags("B30")).map((t) => t.index)).toEqual([1]);
  });

  test("edits are kept in memory and listed by the tag", async () => {
    const api = createMockApi();
    const change = await api.setField(1, "zone sets[0].name", "b30_beach_2");
    expect(change).toMatchObject({ before: "…", after: "b30_beach_2", changed_bytes: 4, type: "string id" });
    await api.setField(1, "type", "multiplayer");
    expect((await api.readTag(1)).edited).toEqual(["zone sets[0].name", "type"]);
    expect(await api.revertField(1, "type")).toBe(1);
    await api.projectRevert("scenario", "levels/b30/b30", null);
    expect((await api.readTag(1)).edited).toEqual([]);
    await expect(api.readTag(99)).rejects.toBe("tag index out of range");
  });

  test("the sample tag has the record's shape and 63 links", async () => {
    const api = createMockApi();
    const view = await api.readTag(0);
    const count = (nodes: typeof view.fields): number => nodes.reduce((n, f) => n + 1 + count(f.children), 0);
    expect(view.node_count).toBe(count(view.fields));
    const links = await api.tagLinks(0);
    expect(links).toHaveLength(63);
    expect(links.filter((l) => l.kind === "texture")).toHaveLength(1);
    expect(links.filter((l) => l.kind === "asset").map((l) => l.index)).toEqual([null]);
  });

  test("the compiler flags lines that close two more parentheses than they open", async () => {
    const api = createMockApi();
    expect((await api.compileScripts(1, [["a.hsc", "(a (b))\n(c)))\n))"]])).errors).toEqual([
      { line: 2, message: "unmatched `)`" },
      { line: 3, message: "unmatched `)`" },
    ]);
    expect((await api.compileScripts(1, [["a.hsc", "(a))"]])).ok).toBe(true);
    expect((await api.setScripts(1, [["a.hsc", "))"]])).ok).toBe(true);
  });

  test("a device link is pending twice, then approved", async () => {
    const api = createMockApi();
    await api.hubLinkStart();
    expect((await api.hubLinkPoll()).status).toBe("pending");
    expect((await api.hubLinkPoll()).status).toBe("pending");
    expect((await api.hubLinkPoll()).status).toBe("approved");
    expect((await api.hubStatus()).has_key).toBe(true);
    await api.hubUnlink();
    expect((await api.hubStatus()).has_key).toBe(false);
  });

  test("textures, sounds and projects answer with sample records", async () => {
    const api = createMockApi({ swapDelayMs: 0 });
    const second = await api.readTexture(1);
    expect(second.unsupported).toMatch(/cannot be written yet/);
    const swap = await api.swapTexture(0, "(mock)/replacement.png");
    expect(swap.png).toMatch(/^data:image\/png;base64,/);
    expect((await api.readTexture(0)).replaced).toBe(true);
    await api.revertTexture(0);
    expect((await api.readTexture(0)).replaced).toBe(false);

    const play = await api.playSound(0);
    expect(play.via).toBe("mock tone");
    expect(play.bytes).toBe(44 + 44_100 * 2);
    expect((await api.readSound(1)).info).toBeNull();

    expect(await api.lastProject()).toBeNull();
    expect(await api.projectStatus()).toBeNull();
    const made = await api.projectNew("/m", "Faster Pistol", "faster-pistol", "0.1.0", "");
    expect(made.meta).toEqual({ schema_version: 1, name: "Faster Pistol", slug: "faster-pistol", version: "0.1.0", summary: "" });
    expect(await api.projectUntest()).toBe(3);
    await api.projectClose();
    expect(await api.projectStatus()).toBeNull();
    await expect(api.liveStatus()).rejects.toBeTypeOf("string");
  });
});
