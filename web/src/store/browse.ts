import { errorText } from "../api/bridge";
import { catalogueCleared, shownItemCleared } from "./shell";
import type { BrowseSlice, Slice } from "./types";

export const createBrowseSlice: Slice<BrowseSlice> = (set, get, { api, nextTabId }) => {
  const failed = (error: unknown) => set({ error: errorText(error) });

  return {
    ...catalogueCleared(),
    browse: "files",
    dirLoading: false,
    groups: [],
    soundsLoading: false,

    setBrowse: (id) => {
      set({ browse: id });
      const state = get();
      if (id === "textures" && state.textures.length === 0) void state.searchTextures("");
      else if (id === "sounds" && state.sounds.length === 0) void state.searchSounds("");
      else if (id === "files" && state.entries.length === 0 && state.fileQuery === "") void state.openDir(state.dir);
    },

    openDir: async (path) => {
      set({ dir: path, fileQuery: "", dirLoading: true });
      try {
        const entries = await api.listDir(path);
        set({ entries });
      } catch (error) {
        failed(error);
      } finally {
        set({ dirLoading: false });
      }
    },

    searchFiles: async (text) => {
      set({ fileQuery: text });
      if (text.trim() === "") {
        await get().openDir(get().dir);
        return;
      }
      set({ dirLoading: true });
      try {
        const entries = await api.searchFiles(text);
        set({ entries });
      } catch (error) {
        failed(error);
      } finally {
        set({ dirLoading: false });
      }
    },

    selectGroup: async (group) => {
      set({ selectedGroup: group, query: "", tags: [] });
      try {
        set({ tags: await api.listTags(group) });
      } catch (error) {
        failed(error);
      }
    },

    search: async (text) => {
      set({ query: text });
      try {
        if (text.trim() === "") {
          const group = get().selectedGroup;
          set({ tags: group === null ? [] : await api.listTags(group) });
        } else {
          set({ tags: await api.searchTags(text) });
        }
      } catch (error) {
        failed(error);
      }
    },

    searchTextures: async (text) => {
      set({ textureQuery: text });
      try {
        set({ textures: await api.listTextures(text) });
      } catch (error) {
        failed(error);
      }
    },

    searchSounds: async (text) => {
      set({ soundQuery: text, soundsLoading: true });
      try {
        set({ sounds: await api.listSounds(text) });
      } catch (error) {
        failed(error);
      } finally {
        set({ soundsLoading: false });
      }
    },

    openTab: (kind, index, label) => {
      const existing = get().tabs.find((t) => t.kind === kind && t.index === index);
      if (existing) {
        get().activateTab(existing.id);
        return;
      }
      const tab = { id: nextTabId.value++, kind, index, label };
      set({ tabs: [...get().tabs, tab] });
      get().activateTab(tab.id);
    },

    activateTab: (id) => {
      const tab = get().tabs.find((t) => t.id === id);
      if (!tab) return;
      set({ activeTab: id });
      if (tab.kind === "tag") void get().loadTag(tab.index);
      else if (tab.kind === "sound") void get().loadSound(tab.index);
      else void get().loadTexture(tab.index);
    },

    closeTab: (id) => {
      const { tabs, activeTab } = get();
      const at = tabs.findIndex((t) => t.id === id);
      if (at < 0) return;
      const rest = tabs.filter((t) => t.id !== id);
      set({ tabs: rest });
      if (activeTab !== id) return;
      if (rest.length > 0) {
        get().activateTab(rest[Math.min(at, rest.length - 1)].id);
        return;
      }
      set({ activeTab: null, ...shownItemCleared() });
    },
  };
};
