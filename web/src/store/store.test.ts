import { describe, expect, test, vi } from "vitest";
import type { Api } from "../api/client";
import type { TagView, TexturePreview } from "../api/types";
import { deferred, settle, testStore } from "../test/util";
import { cacheTexture } from "./media";

describe("start-up", () => {
  test("detects, opens, lists the root folder and picks up the remembered project and hub", async () => {
    const store = testStore({ lastProject: async () => "/mods/pistol" });
    expect(store.getState().status).toBe("detecting");
    await store.getState().detect();
    await settle();
    const s = store.getState();
    expect(s).toMatchObject({ status: "ready", paks: "(mock)", oodle: "(mock)", note: null, opened: true, error: null });
    expect(s.groups).toHaveLength(4);
    expect(s.entries.map((e) => e.name)).toEqual(["sounds", "tags", "textures"]);
    expect(s.project?.root).toBe("/mods/pistol");
    expect(s.hub?.has_key).toBe(false);
    expect(s.signing?.label).toBe("this device");
  });

  test("no game found leaves the install screen with the note", async () => {
    const store = testStore({ detectInstall: async () => ({ paks: null, oodle: null, note: "not found" }) });
    await store.getState().detect();
    expect(store.getState()).toMatchObject({ status: "idle", paks: null, note: "not found", opened: false });
  });

  test("failures of detection, opening and listing groups end on the error screen", async () => {
    const failing = [
      { detectInstall: () => Promise.reject("boom") },
      { openInstall: () => Promise.reject("/x: No such file or directory (os error 2)") },
      { listGroups: () => Promise.reject("no installation is open") },
    ];
    for (const overrides of failing) {
      const store = testStore(overrides);
      await store.getState().detect();
      expect(store.getState().status).toBe("error");
      expect(store.getState().error).toBeTypeOf("string");
      expect(store.getState().opened).toBe(false);
    }
  });

  test("a remembered project that does not open shows in the mod panel; the catalogue works", async () => {
    const store = testStore({ lastProject: async () => "/gone", projectOpen: () => Promise.reject("/gone/mod.json: missing") });
    await store.getState().detect();
    expect(store.getState()).toMatchObject({ status: "ready", projectError: "/gone/mod.json: missing", project: null });
  });

  test("change and cancel move between the install screen and the open installation", async () => {
    const store = testStore();
    store.getState().cancelChange();
    expect(store.getState().status).toBe("detecting");
    await store.getState().detect();
    store.setState({ error: "old failure" });
    store.getState().changeInstall();
    expect(store.getState()).toMatchObject({ status: "idle", error: null });
    store.getState().cancelChange();
    expect(store.getState()).toMatchObject({ status: "ready", error: null });
  });
});

describe("tabs", () => {
  async function withTabs(count: number) {
    const store = testStore();
    await store.getState().detect();
    for (let i = 0; i < count; i++) store.getState().openTab("sound", i % 2, `s${i}`);
    return store;
  }

  test("opening the same item again only activates its tab", async () => {
    const store = testStore();
    await store.getState().detect();
    store.getState().openTab("tag", 1, "b30.scenario");
    store.getState().openTab("texture", 1, "T");
    store.getState().openTab("tag", 1, "another label");
    const { tabs, activeTab } = store.getState();
    expect(tabs.map((t) => [t.id, t.kind, t.label])).toEqual([
      [1, "tag", "b30.scenario"],
      [2, "texture", "T"],
    ]);
    expect(activeTab).toBe(1);
  });

  test("closing hands over to the right-hand neighbour, or to the new last tab", async () => {
    const store = testStore();
    await store.getState().detect();
    const open = (i: number) => store.getState().openTab("tag", i, `t${i}`);
    [0, 1, 2, 3].forEach(open);
    store.getState().activateTab(2);
    store.getState().closeTab(2);
    expect(store.getState().activeTab).toBe(3);
    store.getState().activateTab(4);
    store.getState().closeTab(4);
    expect(store.getState().activeTab).toBe(3);
    store.getState().closeTab(1);
    expect(store.getState().activeTab).toBe(3);
    expect(store.getState().tabs.map((t) => t.id)).toEqual([3]);
  });

  test("closing the only tab clears what the pane showed", async () => {
    const store = await withTabs(0);
    store.getState().openTab("tag", 1, "b30.scenario");
    await settle();
    expect(store.getState().tag).not.toBeNull();
    store.getState().closeTab(store.getState().activeTab!);
    expect(store.getState()).toMatchObject({
      activeTab: null,
      selectedTag: null,
      tag: null,
      tagLinks: [],
      selectedTexture: null,
      texture: null,
      selectedSound: null,
      sound: null,
      editError: null,
      lastEdit: null,
    });
  });

  test("tab ids keep counting up", async () => {
    const store = await withTabs(2);
    store.getState().closeTab(1);
    store.getState().closeTab(2);
    store.getState().openTab("tag", 0, "a10.scenario");
    expect(store.getState().tabs[0].id).toBe(3);
  });
});

describe("loading items", () => {
  test("a late tag read never replaces a newer selection", async () => {
    const slow = deferred<TagView>();
    const store = testStore();
    await store.getState().detect();
    const readTag = store.deps.api.readTag;
    store.deps.api.readTag = (index) => (index === 0 ? slow.promise : readTag(index));
    store.getState().openTab("tag", 0, "a10.scenario");
    store.getState().openTab("tag", 1, "b30.scenario");
    await settle();
    slow.resolve({ ...(await readTag(0)), path: "stale" });
    await settle();
    expect(store.getState().selectedTag).toBe(1);
    expect(store.getState().tag?.path).toMatch(/b30/);
    expect(store.getState().tagLinks).toHaveLength(63);
  });

  test("a failed tag read is stored in error and the links are not asked for", async () => {
    const tagLinks = vi.fn();
    const store = testStore({ readTag: () => Promise.reject("tag index out of range"), tagLinks });
    await store.getState().detect();
    store.getState().openTab("tag", 7, "x.y");
    await settle();
    expect(store.getState()).toMatchObject({ error: "tag index out of range", tagLoading: false, tag: null });
    expect(tagLinks).not.toHaveBeenCalled();
  });

  test("edited tags are marked dirty", async () => {
    const store = testStore();
    await store.getState().detect();
    await store.deps.api.setField(1, "type", "shared");
    await store.getState().loadTag(1);
    expect(store.getState().dirtyTags).toEqual({ 1: true });
  });

  test("the texture cache keeps eight previews, first in first out", () => {
    const cache = new Map<number, TexturePreview>();
    const preview = { path: "p" } as TexturePreview;
    for (let i = 0; i < 8; i++) cacheTexture(cache, i, preview);
    expect(cache.get(0)).toBe(preview);
    cacheTexture(cache, 8, preview);
    expect([...cache.keys()]).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });

  test("a cached texture shows without a read", async () => {
    const store = testStore();
    await store.getState().detect();
    const readTexture = vi.spyOn(store.deps.api, "readTexture");
    await store.getState().loadTexture(0);
    await store.getState().loadTexture(1);
    await store.getState().loadTexture(0);
    expect(readTexture).toHaveBeenCalledTimes(2);
    expect(store.getState().texture?.path).toMatch(/T_b30_cliff_rock_D/);
    expect(store.getState().selectedTag).toBeNull();
  });
});

describe("texture swaps", () => {
  test("a swap reports, rereads the preview past the cache and refreshes the open project", async () => {
    const store = testStore({ lastProject: async () => "/mods/pistol" });
    await store.getState().detect();
    await settle();
    await store.getState().loadTexture(0);
    const readTexture = vi.spyOn(store.deps.api, "readTexture");
    const projectStatus = vi.spyOn(store.deps.api, "projectStatus");
    const swapping = store.getState().swapTexture("/tmp/new.png");
    expect(store.getState().textureSwapping).toBe(true);
    await swapping;
    const s = store.getState();
    expect(s.textureSwapping).toBe(false);
    expect(s.swapReport?.png).toMatch(/^data:image\/png;base64,/);
    expect(s.texture?.replaced).toBe(true);
    expect(readTexture).toHaveBeenCalledWith(0);
    expect(projectStatus).toHaveBeenCalled();

    await store.getState().revertTexture();
    expect(store.getState().swapReport).toBeNull();
    expect(store.getState().texture?.replaced).toBe(false);
  });

  test("a refused swap keeps the error and records nothing", async () => {
    const store = testStore({ swapTexture: () => Promise.reject("PF_BC7 cannot be written yet") });
    await store.getState().detect();
    await store.getState().loadTexture(0);
    await store.getState().swapTexture("/tmp/new.png");
    expect(store.getState()).toMatchObject({
      textureSwapping: false,
      swapReport: null,
      textureError: "PF_BC7 cannot be written yet",
    });
  });

  test("a swap that ends after another texture was chosen leaves the new selection alone", async () => {
    const slow = deferred<Awaited<ReturnType<Api["swapTexture"]>>>();
    const store = testStore();
    await store.getState().detect();
    const swapTexture = store.deps.api.swapTexture;
    store.deps.api.swapTexture = () => slow.promise;
    await store.getState().loadTexture(0);
    const swapping = store.getState().swapTexture("/tmp/new.png");
    await store.getState().loadTexture(1);
    slow.resolve(await swapTexture(0, "/tmp/new.png"));
    await swapping;
    expect(store.getState().selectedTexture).toBe(1);
    expect(store.getState().swapReport).toBeNull();
    expect(store.getState().texture?.path).not.toBe((await store.deps.api.readTexture(0)).path);
  });
});

describe("browsing", () => {
  test("switching browse tabs fills empty lists once", async () => {
    const store = testStore();
    await store.getState().detect();
    const listTextures = vi.spyOn(store.deps.api, "listTextures");
    store.getState().setBrowse("textures");
    await settle();
    store.getState().setBrowse("textures");
    expect(listTextures).toHaveBeenCalledTimes(1);
    expect(listTextures).toHaveBeenCalledWith("");
    store.getState().setBrowse("sounds");
    await settle();
    expect(store.getState().sounds).toHaveLength(2);
    expect(store.getState().soundsLoading).toBe(false);
  });

  test("blank searches fall back to the folder or the selected group", async () => {
    const store = testStore();
    await store.getState().detect();
    await store.getState().openDir("tags/levels");
    await store.getState().searchFiles("b30");
    expect(store.getState().entries.map((e) => e.path)).toHaveLength(2);
    await store.getState().searchFiles("   ");
    expect(store.getState()).toMatchObject({ dir: "tags/levels", fileQuery: "" });
    expect(store.getState().entries.map((e) => e.name)).toEqual(["a10", "b30"]);

    await store.getState().search("  ");
    expect(store.getState().tags).toEqual([]);
    await store.getState().selectGroup("scenario");
    await store.getState().search("b30");
    expect(store.getState().tags).toHaveLength(1);
    await store.getState().search(" ");
    expect(store.getState().tags).toHaveLength(2);
  });

  test("a failed listing keeps the rows and reports the error", async () => {
    const store = testStore();
    await store.getState().detect();
    const before = store.getState().entries;
    store.deps.api.listDir = () => Promise.reject("tags/x: no such folder");
    await store.getState().openDir("tags/x");
    expect(store.getState()).toMatchObject({ entries: before, error: "tags/x: no such folder", dirLoading: false });
  });
});

describe("a different installation", () => {
  test("clears the tabs, lists and caches keyed by catalogue index", async () => {
    const store = testStore();
    await store.getState().detect();
    await store.getState().selectGroup("scenario");
    store.getState().openTab("tag", 1, "b30.scenario");
    await store.getState().loadTexture(0);
    store.setState({ dirtyTags: { 1: true } });
    await settle();

    // The same folder again keeps everything.
    await store.getState().open("(mock)", "");
    expect(store.getState().tabs).toHaveLength(1);

    const readTexture = vi.spyOn(store.deps.api, "readTexture");
    await store.getState().open("/games/Other/Meteorite/Content/Paks", "");
    await settle();
    expect(store.getState()).toMatchObject({
      status: "ready",
      tabs: [],
      activeTab: null,
      dirtyTags: {},
      selectedGroup: null,
      tags: [],
      textures: [],
      selectedTag: null,
      tag: null,
      texture: null,
      paks: "/games/Other/Meteorite/Content/Paks",
    });
    await store.getState().loadTexture(0);
    expect(readTexture).toHaveBeenCalledTimes(1);
  });
});

test("the view mode is kept in local storage, but never the script view across loads", () => {
  localStorage.setItem("tag-editor-view", "tree");
  expect(testStore().getState().viewMode).toBe("tree");
  localStorage.setItem("tag-editor-view", "script");
  expect(testStore().getState().viewMode).toBe("form");
  const store = testStore();
  store.getState().setViewMode("tree");
  expect(localStorage.getItem("tag-editor-view")).toBe("tree");
});
