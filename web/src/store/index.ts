import { create } from "zustand";
import { api } from "../api";
import type { Api } from "../api/client";
import { shell as defaultShell, type ShellServices } from "../api/shell";
import { createBrowseSlice } from "./browse";
import { createHubSlice } from "./hub";
import { createBuildSlice } from "./build";
import { createMediaSlice } from "./media";
import { createProjectSlice } from "./project";
import { createScriptSlice } from "./scripts";
import { createShellSlice } from "./shell";
import { createTagSlice } from "./tag";
import type { AppState, StoreDeps } from "./types";

export type * from "./types";

function localStorageOrNull(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function createAppStore(options: { api: Api; shell?: ShellServices; storage?: Storage | null }) {
  const deps: StoreDeps = {
    api: options.api,
    shell: options.shell ?? defaultShell,
    storage: options.storage === undefined ? localStorageOrNull() : options.storage,
    textureCache: new Map(),
    nextTabId: { value: 1 },
  };
  const store = create<AppState>()((set, get) => ({
    ...createShellSlice(set, get, deps),
    ...createBrowseSlice(set, get, deps),
    ...createTagSlice(set, get, deps),
    ...createMediaSlice(set, get, deps),
    ...createScriptSlice(set, get, deps),
    ...createProjectSlice(set, get, deps),
    ...createHubSlice(set, get, deps),
    ...createBuildSlice(set, get, deps),
  }));
  return Object.assign(store, { deps });
}

export type AppStore = ReturnType<typeof createAppStore>;

/** The page's store, created once when the script loads. */
export const useStore = createAppStore({ api });
