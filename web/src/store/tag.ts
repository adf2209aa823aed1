import { errorText } from "../api/bridge";
import type { Slice, TagSlice, ViewMode } from "./types";

export const VIEW_MODE_KEY = "tag-editor-view";

/** The view mode kept from an earlier session: "tree" when saved so, else "form" ("script" never returns). */
export function storedViewMode(storage: Storage | null): ViewMode {
  try {
    return storage?.getItem(VIEW_MODE_KEY) === "tree" ? "tree" : "form";
  } catch {
    return "form";
  }
}

export const createTagSlice: Slice<TagSlice> = (set, get, { api, storage }) => ({
  selectedTag: null,
  tag: null,
  tagLoading: false,
  tagLinks: [],
  lastEdit: null,
  editError: null,
  viewMode: storedViewMode(storage),
  liveOn: false,
  live: null,
  livePoking: false,
  liveNote: null,

  loadTag: async (index) => {
    set({
      selectedTag: index,
      selectedTexture: null,
      tagLoading: true,
      tag: null,
      tagLinks: [],
      lastEdit: null,
      liveNote: null,
      editError: null,
    });
    try {
      const tag = await api.readTag(index);
      if (get().selectedTag !== index) return;
      set({ tag, tagLoading: false, dirtyTags: { ...get().dirtyTags, [index]: tag.edited.length > 0 } });
    } catch (error) {
      if (get().selectedTag === index) set({ error: errorText(error), tagLoading: false });
      return;
    }
    try {
      const links = await api.tagLinks(index);
      if (get().selectedTag === index) set({ tagLinks: links });
    } catch {
      // The links stay empty.
    }
  },

  reloadActiveTag: async () => {
    const { tabs, activeTab } = get();
    const tab = tabs.find((t) => t.id === activeTab);
    if (!tab || tab.kind !== "tag") return;
    try {
      const tag = await api.readTag(tab.index);
      if (get().selectedTag !== tab.index) return;
      set({ tag, dirtyTags: { ...get().dirtyTags, [tab.index]: tag.edited.length > 0 } });
    } catch {
      // Ignored: the tag shown stays.
    }
  },

  setViewMode: (mode) => {
    try {
      storage?.setItem(VIEW_MODE_KEY, mode);
    } catch {
      // Storage may be unavailable; the mode still applies for this session.
    }
    set({ viewMode: mode });
  },
});
