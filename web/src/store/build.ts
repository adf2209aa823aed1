import { errorText } from "../api/bridge";
import type { BuildSlice, ProjectBusy, Slice } from "./types";

// The long actions of the mod panel that bake the project: test install,
// its removal, and the export of the .brundax archive.
export const createBuildSlice: Slice<BuildSlice> = (set, get, { api }) => {
  // Marks the action busy, clears the last error and its own result, runs it,
  // and always ends by clearing the busy mark.
  async function run(busy: ProjectBusy, clear: object, body: () => Promise<object>, after?: () => Promise<void>) {
    set({ projectBusy: busy, projectError: null, ...clear });
    try {
      set(await body());
    } catch (error) {
      set({ projectError: errorText(error) });
    }
    set({ projectBusy: null });
    if (after) await after();
  }

  return {
    exportMod: () => run("export", { exportResult: null }, async () => ({ exportResult: await api.projectExport() })),
    testMod: () =>
      run("test", { testResult: null }, async () => ({ testResult: await api.projectTest() }), () =>
        get().refreshProject(),
      ),
    untestMod: () =>
      run(
        "untest",
        {},
        async () => {
          await api.projectUntest();
          return { testResult: null };
        },
        () => get().refreshProject(),
      ),
  };
};
