import { errorText } from "../api/bridge";
import type { ProjectStatus } from "../api/types";
import type { ProjectSlice, Slice } from "./types";

/** No error or warning shown and no result of an earlier project's long actions. */
const resultsCleared = {
  projectError: null,
  projectWarnings: [],
  hubError: null,
  exportResult: null,
  testResult: null,
  publishResult: null,
};

/**
 * The warnings that still stand against the project as it now is. Opening names a swap whose image
 * is missing by the texture's path, first in the warning; swapping that texture again mends it.
 */
export function standingWarnings(warnings: string[], project: ProjectStatus | null): string[] {
  if (warnings.length === 0 || !project) return warnings;
  const swapped = new Set(project.textures.map((t) => t.path));
  const kept = warnings.filter((w) => {
    const at = w.indexOf(": ");
    return at < 0 || !swapped.has(w.slice(0, at));
  });
  return kept.length === warnings.length ? warnings : kept;
}

export const createProjectSlice: Slice<ProjectSlice> = (set, get, { api, textureCache }) => {
  /**
   * Whether a texture is replaced depends on the open project's work: the cached
   * previews go, and the shown texture is read again.
   */
  const rereadTextures = async () => {
    textureCache.clear();
    const shown = get().selectedTexture;
    if (shown !== null) await get().loadTexture(shown);
  };

  /** The shown tag, and its scripts while the script view shows them, as the saved work now has them. */
  const reloadShown = async () => {
    await get().reloadActiveTag();
    await rereadTextures();
    if (get().viewMode === "script" && get().scriptsTag !== null) await get().loadScripts();
  };

  return {
    project: null,
    projectError: null,
    projectWarnings: [],
    hubError: null,
    projectBusy: null,
    exportResult: null,
    testResult: null,
    publishResult: null,
    hub: null,
    signing: null,
    link: null,

    refreshProject: async () => {
      try {
        const project = await api.projectStatus();
        set({ project, projectWarnings: standingWarnings(get().projectWarnings, project) });
      } catch (error) {
        set({ projectError: errorText(error) });
      }
    },

    newProject: async (dir, name, slug, version, summary) => {
      try {
        const project = await api.projectNew(dir, name, slug, version, summary);
        set({ project, ...resultsCleared });
        await rereadTextures();
        return true;
      } catch (error) {
        set({ projectError: errorText(error) });
        return false;
      }
    },

    openProject: async (dir) => {
      try {
        const project = await api.projectOpen(dir);
        set({ project, ...resultsCleared, projectWarnings: project.warnings ?? [] });
      } catch (error) {
        set({ projectError: errorText(error) });
        return false;
      }
      await reloadShown();
      return true;
    },

    closeProject: async () => {
      try {
        await api.projectClose();
      } catch (error) {
        set({ projectError: errorText(error) });
        return;
      }
      set({ project: null, ...resultsCleared, dirtyTags: {} });
      await reloadShown();
    },

    saveProjectMeta: async (name, slug, version, summary) => {
      try {
        const before = get().project?.meta;
        const project = await api.projectSetMeta(name, slug, version, summary);
        // The last export's note names an archive of the old slug and version.
        const renamed = before?.slug !== project.meta.slug || before?.version !== project.meta.version;
        set({ project, projectError: null, ...(renamed ? { exportResult: null } : {}) });
        return true;
      } catch (error) {
        set({ projectError: errorText(error) });
        return false;
      }
    },

    revertProjectEdit: async (group, tag, field) => {
      try {
        await api.projectRevert(group, tag, field);
      } catch (error) {
        set({ projectError: errorText(error) });
        return;
      }
      set({ projectError: null });
      await get().refreshProject();
      await get().reloadActiveTag();
    },

    revertTextureSwap: async (path) => {
      try {
        await api.revertTextureSwap(path);
      } catch (error) {
        set({ projectError: errorText(error) });
        return;
      }
      set({ projectError: null });
      await get().refreshProject();
      await rereadTextures();
    },

    dismissProjectWarning: (warning) => set({ projectWarnings: get().projectWarnings.filter((w) => w !== warning) }),

    loadSigning: async () => {
      try {
        set({ signing: await api.signingStatus() });
      } catch {
        // Ignored: the signing line stays as it was.
      }
    },

    loadHub: async () => {
      try {
        set({ hub: await api.hubStatus() });
      } catch {
        // Ignored: the hub state stays unknown.
      }
      await get().loadSigning();
    },
  };
};
