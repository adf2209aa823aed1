import { afterEach, describe, expect, test, vi } from "vitest";
import type { CompileReport, PokeResult, ScriptsView, TagView } from "../api/types";
import { deferred, settle, testStore } from "../test/util";
import { draftKey } from "./scripts";
import { pokeNote, referenceTarget } from "./tag";

async function withTag(overrides: Parameters<typeof testStore>[0] = {}, index = 1) {
  const store = testStore(overrides);
  await store.getState().detect();
  store.getState().openTab("tag", index, "b30.scenario");
  await settle();
  return store;
}

afterEach(() => {
  vi.useRealTimers();
});

describe("editing a tag", () => {
  test("an edit re-reads the tag, records the change and marks the tab; revert undoes both", async () => {
    const store = await withTag();
    expect(await store.getState().setField("type", "multiplayer")).toBe(true);
    let s = store.getState();
    expect(s.lastEdit).toMatchObject({ path: "type", after: "multiplayer" });
    expect(s.tag?.edited).toEqual(["type"]);
    expect(s.dirtyTags[1]).toBe(true);
    await s.revertField("type");
    s = store.getState();
    expect(s).toMatchObject({ lastEdit: null, editError: null });
    expect(s.tag?.edited).toEqual([]);
    expect(s.dirtyTags[1]).toBe(false);

    await s.setField("type", "shared");
    await s.setField("local north", "3");
    await store.getState().revertTag();
    expect(store.getState().tag?.edited).toEqual([]);
    expect(store.getState().dirtyTags[1]).toBe(false);
  });

  test("a refused edit fills the error line, naming its field, and clears the last change; the next edit clears the error", async () => {
    const store = await withTag();
    await store.getState().setField("type", "shared");
    expect(await store.getState().setField("sandbox budget", "lots")).toBe(false);
    expect(store.getState()).toMatchObject({
      lastEdit: null,
      editError: 'sandbox budget: cannot read "lots" as a real value',
      rejectedField: "sandbox budget",
    });
    await store.getState().setField("sandbox budget", "2");
    expect(store.getState()).toMatchObject({ editError: null, rejectedField: null });
  });

  test("without a selected tag an edit does nothing", async () => {
    const setField = vi.fn();
    const store = testStore({ setField });
    expect(await store.getState().setField("type", "solo")).toBe(false);
    expect(setField).not.toHaveBeenCalled();
  });

  test("an edit answered after another tag was opened never shows in the new tag", async () => {
    const slow = deferred<TagView>();
    const store = await withTag();
    const readTag = store.deps.api.readTag;
    let slowOnce = true;
    store.deps.api.readTag = (index) => {
      if (index === 1 && slowOnce) {
        slowOnce = false;
        return slow.promise;
      }
      return readTag(index);
    };
    const editing = store.getState().setField("type", "shared");
    await settle();
    store.getState().openTab("tag", 0, "a10.scenario");
    await settle();
    slow.resolve(await readTag(1));
    expect(await editing).toBe(true);
    const s = store.getState();
    expect(s.selectedTag).toBe(0);
    expect(s.tag?.path).toMatch(/a10/);
    expect(s.lastEdit).toBeNull();
    expect(s.dirtyTags).toMatchObject({ 0: false, 1: true });
  });

  test("an export gives the byte count; a failure goes to the edit bar", async () => {
    const store = await withTag({ exportTag: async (_i, dest) => (dest === "/bad" ? Promise.reject("/bad: Permission denied (os error 13)") : 2_106_880) });
    expect(await store.getState().exportTag("/out/b30.ubulk")).toBe(2_106_880);
    expect(await store.getState().exportTag("/bad")).toBeNull();
    expect(store.getState().editError).toBe("/bad: Permission denied (os error 13)");
  });

  test("an open project hears of each edit", async () => {
    const store = await withTag();
    await store.deps.api.projectOpen("/mods/x");
    store.setState({ project: await store.deps.api.projectStatus() });
    await store.getState().setField("type", "shared");
    await settle();
    expect(store.getState().project?.changes[0]?.edits.map((e) => e.field)).toEqual(["type"]);
  });
});

describe("references", () => {
  const groups = [
    { group: "sky", four_cc: "sky ", count: 1 },
    { group: "weapon", four_cc: "weap", count: 2 },
  ];
  const rows = [
    { index: 4, short: "objects/weapons/rifle/rifle", group: "weapon" },
    { index: 5, short: "sky/b30/rifle", group: "sky" },
    { index: 6, short: "old/objects/weapons/rifle/rifle", group: "weapon" },
  ];
  test.each([
    ["an exact path of the group", "weap", "objects\\weapons\\rifle\\rifle", 4],
    ["case and separators do not matter", "weap", "Objects/Weapons\\RIFLE\\rifle", 4],
    ["a code with a trailing blank finds its group", "sky", "sky\\b30\\rifle", 5],
    ["a path that only ends the same", "weap", "weapons\\rifle\\rifle", 4],
    ["an unknown group searches every group", "zzzz", "sky/b30/rifle", 5],
    ["nothing of that group", "sky ", "objects\\weapons\\rifle\\rifle", null],
  ])("%s", (_, code, path, index) => {
    expect(referenceTarget(groups, rows, code, path)?.index ?? null).toBe(index);
  });

  test("following a reference opens the tag under its tab label; a failed search does nothing", async () => {
    const store = await withTag();
    expect(await store.getState().followReference("weap", "objects\\weapons\\pistol\\magnum\\magnum")).toBe(true);
    expect(store.getState().tabs.map((t) => t.label)).toEqual(["b30.scenario", "magnum.weapon"]);
    expect(await store.getState().followReference("weap", "objects\\weapons\\none")).toBe(false);
    store.deps.api.searchTags = () => Promise.reject("no installation is open");
    expect(await store.getState().followReference("weap", "objects\\weapons\\pistol\\magnum\\magnum")).toBe(false);
    expect(store.getState().tabs).toHaveLength(2);
  });
});

describe("live editing", () => {
  const poke = (result: Partial<PokeResult>): PokeResult => ({ was: "1", now: "2", scanned: false, base: "0x7ff6a0000000", ...result });

  test("the note says where the tag was found when the poke had to search", () => {
    expect(pokeNote("type", poke({ scanned: true }))).toBe("live: found the tag at 0x7ff6a0000000 and set type");
    expect(pokeNote("type", poke({}))).toBe("live: set type");
  });

  test("an edit with the switch on pokes the game; the note's colour follows the outcome, not its words", async () => {
    const livePoke = vi.fn(async () => poke({ scanned: true, base: "not found" }));
    const store = await withTag({ livePoke, liveStatus: async () => ({ running: true, pid: 4242, located: 1 }) });
    store.getState().setLiveOn(true);
    await settle();
    expect(store.getState().live).toEqual({ running: true, pid: 4242, located: 1 });
    await store.getState().setField("type", "shared");
    await settle();
    expect(livePoke).toHaveBeenCalledWith(1, "type", "shared");
    // A successful write whose text happens to hold "not" is still a success.
    expect(store.getState()).toMatchObject({ liveNote: "live: found the tag at not found and set type", liveNoteOk: true, livePoking: false });

    store.deps.api.livePoke = () => Promise.reject("the value did not stick; the game may have reloaded the tag");
    await store.getState().setField("type", "solo");
    await settle();
    expect(store.getState()).toMatchObject({ liveNote: "live: the value did not stick; the game may have reloaded the tag", liveNoteOk: false });
    store.getState().setLiveOn(false);
    expect(store.getState().liveNote).toBeNull();
  });

  test("without the switch nothing is poked; a failed status means no game", async () => {
    const livePoke = vi.fn();
    const store = await withTag({ livePoke });
    await store.getState().setField("type", "shared");
    expect(livePoke).not.toHaveBeenCalled();
    store.setState({ live: { running: true, pid: 1, located: 0 } });
    await store.getState().refreshLive();
    expect(store.getState().live).toBeNull();
  });
});

describe("scripts", () => {
  const view = (path: string, text = "(script startup go)\n"): ScriptsView => ({
    path,
    source_files: [
      { name: "main.hsc", text, lines: 2, bytes: text.length, flags: [] },
      { name: "<decompiled>", text: "(script startup gen)", lines: 1, bytes: 20, flags: [] },
    ],
    scripts: [],
    globals: [],
    references: [],
    expressions: 1,
    datum_slots: 1,
    string_bytes: 1,
    has_source: true,
    edited: false,
  });
  const report = (ok: boolean): CompileReport => ({
    ok,
    errors: ok ? [] : [{ line: 1, message: "unmatched `)`" }],
    warnings: [],
    scripts: 1,
    globals: 0,
    expressions: 3,
    tag_bytes: 10,
    original_bytes: 10,
    dropped: [],
  });

  test("drafts are kept per tag: a draft of one scenario is never compiled into another of the same file name", async () => {
    const compileScripts = vi.fn(async () => report(true));
    const store = await withTag({ readScripts: async (index) => view(`tag${index}`), compileScripts });
    await store.getState().loadScripts();
    expect(store.getState().scriptFile).toBe("main.hsc");
    store.getState().editScript("main.hsc", "(script startup edited)");
    expect(store.getState().scriptDrafts).toEqual({ [draftKey("tag1", "main.hsc")]: "(script startup edited)" });

    store.getState().openTab("tag", 0, "a10.scenario");
    await settle();
    await store.getState().loadScripts();
    // The rendered listing is never sent; the other scenario's draft is not this one's.
    expect(store.getState().scriptFiles()).toEqual([["main.hsc", "(script startup go)\n"]]);
    await store.getState().compileScripts();
    expect(compileScripts).toHaveBeenLastCalledWith(0, [["main.hsc", "(script startup go)\n"]]);

    store.getState().activateTab(store.getState().tabs[0].id);
    await settle();
    await store.getState().loadScripts();
    expect(store.getState().scriptFiles()).toEqual([["main.hsc", "(script startup edited)"]]);
  });

  test("a listing rendered from the compiled tree takes no draft", async () => {
    const store = await withTag({ readScripts: async () => view("t") });
    await store.getState().loadScripts();
    store.getState().editScript("<decompiled>", "x");
    expect(store.getState().scriptDrafts).toEqual({});
  });

  test("apply records an ok set, forgets its drafts and marks the tag; a failed report keeps them", async () => {
    let next = report(false);
    const store = await withTag({ readScripts: async () => view("t"), setScripts: async () => next });
    await store.getState().loadScripts();
    store.getState().editScript("main.hsc", "))");
    expect(await store.getState().applyScripts()).toBe(false);
    expect(store.getState().scriptReport?.ok).toBe(false);
    expect(Object.keys(store.getState().scriptDrafts)).toHaveLength(1);
    next = report(true);
    expect(await store.getState().applyScripts()).toBe(true);
    expect(store.getState()).toMatchObject({ scriptDrafts: {}, scriptCompiling: false });
    expect(store.getState().dirtyTags[1]).toBe(true);
    expect(store.getState().scriptReport?.ok).toBe(true);
  });

  test("a compile answered after another tab was activated is dropped", async () => {
    const slow = deferred<CompileReport>();
    const store = await withTag({ readScripts: async () => view("t"), compileScripts: () => slow.promise });
    await store.getState().loadScripts();
    store.getState().editScript("main.hsc", "x");
    const compiling = store.getState().compileScripts();
    store.getState().openTab("tag", 0, "a10.scenario");
    slow.resolve(report(false));
    await compiling;
    expect(store.getState()).toMatchObject({ scriptReport: null, scriptCompiling: false });
  });

  test("read, revert and export failures land in the script error", async () => {
    const store = await withTag({
      readScripts: async () => view("t"),
      revertScripts: () => Promise.reject("tag index out of range"),
      exportScript: () => Promise.reject("no source file named x"),
    });
    await store.getState().loadScripts();
    await store.getState().revertScripts();
    expect(store.getState().scriptsError).toBe("tag index out of range");
    expect(await store.getState().exportScript("/x.hsc", "x")).toBeNull();
    expect(store.getState().scriptsError).toBe("no source file named x");
    store.deps.api.readScripts = () => Promise.reject("weapon tags carry no script");
    await store.getState().loadScripts();
    expect(store.getState()).toMatchObject({ scriptsError: "weapon tags carry no script", scriptsLoading: false, scripts: null });
  });
});
