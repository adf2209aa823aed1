import type { ScriptSlice, Slice } from "./types";

export const createScriptSlice: Slice<ScriptSlice> = () => ({
  scripts: null,
  scriptsLoading: false,
  scriptsError: null,
  scriptFile: null,
  scriptDrafts: {},
  scriptReport: null,
  scriptCompiling: false,
});
