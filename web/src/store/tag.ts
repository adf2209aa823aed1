import { errorText } from "../api/bridge";
import type { TagView } from "../api/types";
import { tagTabLabel } from "../lib/format";
import { noTagShown } from "./shell";
import type { AppState, Slice, TagSlice, ViewMode } from "./types";

export const VIEW_MODE_KEY = "tag-editor-view";

/** The view mode kept from an earlier session: "tree" when saved so, else "form" ("script" never returns). */
export function storedViewMode(storage: Storage | null): ViewMode {
  try {
    return storage?.getItem(VIEW_MODE_KEY) === "tree" ? "tree" : "form";
  } catch {
    return "form";
  }
}

/** Live status is asked for this often while the live switch is on. */
export const LIVE_REFRESH_MS = 5000;

/** The poke's note: where it found the tag when it had to search, else only what it set. */
export function pokeNote(path: string, result: { scanned: boolean; base: string }): string {
  return result.scanned ? `live: found the tag at ${result.base} and set ${path}` : `live: set ${path}`;
}

/**
 * The tag that a reference names: its group by four-character code, its path compared without
 * case and with "/" separators, an exact match before one that ends with the path.
 */
export function referenceTarget<T extends { short: string; group: string }>(
  groups: { group: string; four_cc: string }[],
  rows: T[],
  groupCode: string,
  path: string,
): T | null {
  const code = groupCode.trim();
  const group = groups.find((g) => g.four_cc.trim() === code)?.group ?? null;
  const wanted = path.replace(/\\/g, "/").toLowerCase();
  const candidates = group === null ? rows : rows.filter((r) => r.group === group);
  return (
    candidates.find((r) => r.short.toLowerCase() === wanted) ??
    candidates.find((r) => r.short.toLowerCase().endsWith(wanted)) ??
    null
  );
}

export const createTagSlice: Slice<TagSlice> = (set, get, { api, storage }) => {
  /** The shown tag after a change: its view and whether it still has edits. */
  const shownTag = (index: number, tag: TagView): Partial<AppState> => ({
    tag,
    dirtyTags: { ...get().dirtyTags, [index]: tag.edited.length > 0 },
  });
  const afterChange = async () => {
    if (get().project) await get().refreshProject();
  };

  return {
    ...noTagShown(),
    viewMode: storedViewMode(storage),
    liveOn: false,
    live: null,
    livePoking: false,
    liveNote: null,
    liveNoteOk: false,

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
        rejectedField: null,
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
        // The fields show the tag's values again, so a refused entry and its error go.
        const refused = get().rejectedField !== null ? { editError: null, rejectedField: null } : {};
        set({ tag, ...refused, dirtyTags: { ...get().dirtyTags, [tab.index]: tag.edited.length > 0 } });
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

    setField: async (path, text) => {
      const index = get().selectedTag;
      if (index === null) return false;
      // The refusal names its field, so that it is not read as another field's.
      const refuse = (message: string) => {
        if (get().selectedTag === index) set({ editError: `${path}: ${message}`, rejectedField: path, lastEdit: null });
        return false;
      };
      let change;
      let tag;
      try {
        change = await api.setField(index, path, text);
      } catch (error) {
        return refuse(errorText(error));
      }
      try {
        tag = await api.readTag(index);
      } catch (error) {
        if (get().selectedTag === index) set({ editError: errorText(error), rejectedField: null, lastEdit: null });
        return false;
      }
      // A late answer for a tag that is no longer shown must not replace the newer one.
      if (get().selectedTag === index) set({ lastEdit: change, editError: null, rejectedField: null, ...shownTag(index, tag) });
      else set({ dirtyTags: { ...get().dirtyTags, [index]: tag.edited.length > 0 } });
      void afterChange();
      if (get().liveOn) void get().pokeLive(index, path, text);
      return true;
    },

    revertField: async (path) => {
      const index = get().selectedTag;
      if (index === null) return;
      let tag;
      try {
        await api.revertField(index, path);
        tag = await api.readTag(index);
      } catch (error) {
        if (get().selectedTag === index) set({ editError: errorText(error), rejectedField: null });
        return;
      }
      if (get().selectedTag === index) set({ lastEdit: null, editError: null, rejectedField: null, ...shownTag(index, tag) });
      else set({ dirtyTags: { ...get().dirtyTags, [index]: tag.edited.length > 0 } });
      void afterChange();
    },

    revertTag: async () => {
      const index = get().selectedTag;
      if (index === null) return;
      let tag;
      try {
        await api.revertTag(index);
        tag = await api.readTag(index);
      } catch (error) {
        if (get().selectedTag === index) set({ editError: errorText(error), rejectedField: null });
        return;
      }
      if (get().selectedTag === index) set({ lastEdit: null, editError: null, rejectedField: null, tag });
      set({ dirtyTags: { ...get().dirtyTags, [index]: false } });
      void afterChange();
    },

    exportTag: async (dest) => {
      const index = get().selectedTag;
      if (index === null) return null;
      try {
        const bytes = await api.exportTag(index, dest);
        set({ editError: null, rejectedField: null });
        return bytes;
      } catch (error) {
        set({ editError: errorText(error), rejectedField: null });
        return null;
      }
    },

    followReference: async (groupCode, path) => {
      const wanted = path.replace(/\\/g, "/").toLowerCase();
      const name = wanted.slice(wanted.lastIndexOf("/") + 1);
      let rows;
      try {
        rows = await api.searchTags(name);
      } catch {
        return false;
      }
      const target = referenceTarget(get().groups, rows, groupCode, path);
      if (!target) return false;
      get().openTab("tag", target.index, tagTabLabel(target));
      return true;
    },

    setLiveOn: (on) => {
      set({ liveOn: on, liveNote: null, liveNoteOk: false });
      if (on) void get().refreshLive();
    },

    refreshLive: async () => {
      try {
        set({ live: await api.liveStatus() });
      } catch {
        set({ live: null });
      }
    },

    pokeLive: async (index, path, text) => {
      set({ livePoking: true, liveNote: null, liveNoteOk: false });
      try {
        const result = await api.livePoke(index, path, text);
        set({ livePoking: false, liveNote: pokeNote(path, result), liveNoteOk: true });
        void get().refreshLive();
      } catch (error) {
        set({ livePoking: false, liveNote: `live: ${errorText(error)}`, liveNoteOk: false });
      }
    },
  };
};
