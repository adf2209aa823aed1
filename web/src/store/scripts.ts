import { errorText } from "../api/bridge";
import type { ScriptFilePair } from "../api/types";
import type { AppState, ScriptSlice, Slice } from "./types";

/**
 * Drafts are kept per tag and file name: two scenarios may both carry a file of the same name,
 * and one scenario's draft must never be compiled into the other. The tag is named by its path,
 * which stays the same when the installation is opened again.
 */
export function draftKey(tagPath: string, name: string): string {
  return `${tagPath}\u0000${name}`;
}

/** The drafts of one tag's script set, by file name. */
export function draftsOf(drafts: Record<string, string>, tagPath: string | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  if (tagPath === undefined) return out;
  const prefix = `${tagPath}\u0000`;
  for (const [key, text] of Object.entries(drafts)) {
    if (key.startsWith(prefix)) out[key.slice(prefix.length)] = text;
  }
  return out;
}

/** The drafts without those of one tag. */
function withoutDraftsOf(drafts: Record<string, string>, tagPath: string): Record<string, string> {
  const prefix = `${tagPath}\u0000`;
  return Object.fromEntries(Object.entries(drafts).filter(([key]) => !key.startsWith(prefix)));
}

/** A listing rendered from the compiled tree, which is shown but never compiled. */
export const isRenderedListing = (name: string) => name.startsWith("<");

export const createScriptSlice: Slice<ScriptSlice> = (set, get, { api }) => {
  /** The index of the active tab when it is a tag. */
  const activeTagIndex = (state: AppState = get()): number | null => {
    const tab = state.tabs.find((t) => t.id === state.activeTab);
    return tab && tab.kind === "tag" ? tab.index : null;
  };
  /** The loaded script set, when it belongs to the active tab. */
  const loaded = () => {
    const state = get();
    const index = activeTagIndex(state);
    if (index === null || state.scriptsTag !== index || !state.scripts) return null;
    return { index, scripts: state.scripts };
  };

  return {
    scripts: null,
    scriptsLoading: false,
    scriptsError: null,
    scriptFile: null,
    scriptDrafts: {},
    scriptReport: null,
    scriptCompiling: false,
    scriptsTag: null,

    loadScripts: async () => {
      const index = activeTagIndex();
      if (index === null) return;
      const sameTag = get().scriptsTag === index;
      set({
        scriptsLoading: true,
        scriptsError: null,
        scripts: null,
        scriptsTag: index,
        // A report belongs to the script set it was made for.
        ...(sameTag ? {} : { scriptReport: null }),
      });
      try {
        const scripts = await api.readScripts(index);
        if (activeTagIndex() !== index || get().scriptsTag !== index) return;
        const keep = get().scriptFile;
        const names = scripts.source_files.map((f) => f.name);
        set({
          scripts,
          scriptsLoading: false,
          // Coming back to the same file after an apply keeps it shown.
          scriptFile: sameTag && keep !== null && names.includes(keep) ? keep : (names[0] ?? null),
        });
      } catch (error) {
        if (activeTagIndex() === index) set({ scriptsError: errorText(error), scriptsLoading: false });
      }
    },

    setScriptFile: (name) => set({ scriptFile: name }),

    editScript: (name, text) => {
      const shown = loaded();
      if (!shown || isRenderedListing(name)) return;
      set({ scriptDrafts: { ...get().scriptDrafts, [draftKey(shown.scripts.path, name)]: text } });
    },

    discardScriptDrafts: () => {
      const scripts = get().scripts;
      set({
        scriptDrafts: scripts ? withoutDraftsOf(get().scriptDrafts, scripts.path) : get().scriptDrafts,
        scriptReport: null,
      });
    },

    scriptFiles: () => {
      const shown = loaded();
      if (!shown) return [];
      const drafts = draftsOf(get().scriptDrafts, shown.scripts.path);
      return shown.scripts.source_files
        .filter((f) => !isRenderedListing(f.name))
        .map<ScriptFilePair>((f) => [f.name, drafts[f.name] ?? f.text]);
    },

    compileScripts: async () => {
      const shown = loaded();
      const files = get().scriptFiles();
      if (!shown || files.length === 0) return;
      set({ scriptCompiling: true });
      try {
        const report = await api.compileScripts(shown.index, files);
        if (activeTagIndex() === shown.index && get().scriptsTag === shown.index) set({ scriptReport: report });
      } catch (error) {
        if (activeTagIndex() === shown.index) set({ scriptsError: errorText(error) });
      } finally {
        set({ scriptCompiling: false });
      }
    },

    applyScripts: async () => {
      const shown = loaded();
      if (!shown) return false;
      const files = get().scriptFiles();
      set({ scriptCompiling: true, scriptsError: null });
      try {
        const report = await api.setScripts(shown.index, files);
        set({ scriptReport: report });
        if (!report.ok) return false;
        set({
          scriptDrafts: withoutDraftsOf(get().scriptDrafts, shown.scripts.path),
          dirtyTags: { ...get().dirtyTags, [shown.index]: true },
        });
        await get().loadScripts();
        await get().refreshProject();
        return true;
      } catch (error) {
        set({ scriptsError: errorText(error) });
        return false;
      } finally {
        set({ scriptCompiling: false });
      }
    },

    revertScripts: async () => {
      const shown = loaded();
      if (!shown) return;
      try {
        await api.revertScripts(shown.index);
      } catch (error) {
        set({ scriptsError: errorText(error) });
        return;
      }
      set({ scriptDrafts: withoutDraftsOf(get().scriptDrafts, shown.scripts.path), scriptReport: null });
      await get().loadScripts();
      await get().refreshProject();
    },

    exportScript: async (dest, name) => {
      const shown = loaded();
      if (!shown) return null;
      try {
        return await api.exportScript(shown.index, name, dest);
      } catch (error) {
        set({ scriptsError: errorText(error) });
        return null;
      }
    },
  };
};
