import { errorText } from "../api/bridge";
import type { ProjectSlice, Slice } from "./types";

export const createProjectSlice: Slice<ProjectSlice> = (set, get, { api }) => ({
  project: null,
  projectError: null,
  projectBusy: null,
  exportResult: null,
  testResult: null,
  publishResult: null,
  hub: null,
  signing: null,
  link: null,

  refreshProject: async () => {
    try {
      set({ project: await api.projectStatus() });
    } catch (error) {
      set({ projectError: errorText(error) });
    }
  },

  openProject: async (dir) => {
    try {
      const project = await api.projectOpen(dir);
      set({ project, projectError: null, exportResult: null, testResult: null, publishResult: null });
    } catch (error) {
      set({ projectError: errorText(error) });
      return false;
    }
    await get().reloadActiveTag();
    return true;
  },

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
});
