import { createContext, useContext, type ReactNode } from "react";
import { useStore as useZustand } from "zustand";
import { useStore, type AppState, type AppStore } from "./index";

const StoreContext = createContext<AppStore>(useStore);

/** Renders its children against another store (tests); the page uses the one made at load. */
export function StoreProvider({ store, children }: { store: AppStore; children: ReactNode }) {
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

/** Subscribes to what the selector picks from the store's state. */
export function useApp<T>(selector: (state: AppState) => T): T {
  return useZustand(useContext(StoreContext), selector);
}

/** The store itself, for actions and the shell services beside it. */
export function useAppStore(): AppStore {
  return useContext(StoreContext);
}
