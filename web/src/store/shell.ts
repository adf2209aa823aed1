import { errorText } from "../api/bridge";
import type { AppState, BrowseSlice, ShellSlice, Slice, TagSlice } from "./types";

/** No tag shown: the tag slice's selection with its loaded view, links and edit results. */
export function noTagShown(): Pick<TagSlice, "selectedTag" | "tag" | "tagLoading" | "tagLinks" | "lastEdit" | "editError" | "rejectedField"> {
  return {
    selectedTag: null,
    tag: null,
    tagLoading: false,
    tagLinks: [],
    lastEdit: null,
    editError: null,
    rejectedField: null,
  };
}

/**
 * Nothing of a catalogue listed or open: the folder and its listing, the group, texture and
 * sound lists with their searches, and the tabs with their edit marks.
 */
export function catalogueCleared(): Pick<
  BrowseSlice,
  | "tabs"
  | "activeTab"
  | "dirtyTags"
  | "selectedGroup"
  | "tags"
  | "query"
  | "textures"
  | "textureQuery"
  | "sounds"
  | "soundQuery"
  | "entries"
  | "fileQuery"
  | "dir"
> {
  return {
    tabs: [],
    activeTab: null,
    dirtyTags: {},
    selectedGroup: null,
    tags: [],
    query: "",
    textures: [],
    textureQuery: "",
    sounds: [],
    soundQuery: "",
    entries: [],
    fileQuery: "",
    dir: "",
  };
}

/** No tag, texture or sound shown: the selections with their loaded values and errors. */
export function shownItemCleared(): Partial<AppState> {
  return {
    ...noTagShown(),
    selectedTexture: null,
    texture: null,
    textureLoading: false,
    textureError: null,
    swapReport: null,
    selectedSound: null,
    sound: null,
    soundLoading: false,
    soundError: null,
  };
}

/**
 * What a different installation invalidates: everything that names an item by its catalogue
 * index. A tab must never show or edit another tag than the one it names.
 */
export function clearedForNewInstall(): Partial<AppState> {
  return {
    ...catalogueCleared(),
    ...shownItemCleared(),
    liveNote: null,
    scripts: null,
    scriptsLoading: false,
    scriptsError: null,
    scriptFile: null,
    scriptReport: null,
    scriptsTag: null,
  };
}

export const createShellSlice: Slice<ShellSlice> = (set, get, { api, textureCache }) => ({
  status: "detecting",
  error: null,
  paks: null,
  oodle: null,
  note: null,
  opened: false,

  detect: async () => {
    set({ status: "detecting", error: null });
    let found;
    try {
      found = await api.detectInstall();
    } catch (error) {
      set({ status: "error", error: errorText(error) });
      return;
    }
    set({ paks: found.paks, oodle: found.oodle, note: found.note });
    if (typeof found.paks === "string") await get().open(found.paks, found.oodle ?? "");
    else set({ status: "idle" });
  },

  open: async (paks, oodle) => {
    const before = get();
    const previous = before.opened ? before.paks : null;
    set({ status: "opening", error: null });
    let opened;
    let groups;
    try {
      opened = await api.openInstall(paks, oodle);
      groups = await api.listGroups();
    } catch (error) {
      set({ status: "error", error: errorText(error) });
      return;
    }
    const changed = previous !== null && previous !== opened.paks;
    if (changed) textureCache.clear();
    set({
      ...(changed ? clearedForNewInstall() : {}),
      status: "ready",
      groups,
      paks: opened.paks,
      oodle,
      note: null,
      opened: true,
      dirLoading: true,
    });
    void get().openDir("");

    let reopened = false;
    try {
      const last = await api.lastProject();
      if (typeof last === "string") reopened = await get().openProject(last);
    } catch (error) {
      set({ projectError: errorText(error) });
    }
    // The open project's rows name tags and textures by index in the old catalogue.
    if (changed && !reopened && get().project) await get().refreshProject();
    await get().loadHub();
  },

  changeInstall: () => set({ status: "idle", error: null }),
  cancelChange: () => {
    if (get().opened) set({ status: "ready", error: null });
  },
  dismissError: () => set({ error: null }),
});
