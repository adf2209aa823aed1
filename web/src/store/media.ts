import { errorText } from "../api/bridge";
import type { Api } from "../api/client";
import type { TexturePreview } from "../api/types";
import type { MediaSlice, Slice } from "./types";

export const TEXTURE_CACHE_LIMIT = 8;

/** Adds a preview; past the limit the entry added first goes (a hit does not renew an entry). */
export function cacheTexture(cache: Map<number, TexturePreview>, index: number, preview: TexturePreview) {
  cache.delete(index);
  cache.set(index, preview);
  while (cache.size > TEXTURE_CACHE_LIMIT) {
    const first = cache.keys().next().value as number;
    cache.delete(first);
  }
}

/** Reads a texture the back end has just changed; its cached preview goes first, whatever the read gives. */
async function rereadTexture(api: Api, cache: Map<number, TexturePreview>, index: number) {
  cache.delete(index);
  const preview = await api.readTexture(index);
  cacheTexture(cache, index, preview);
  return preview;
}

export const createMediaSlice: Slice<MediaSlice> = (set, get, { api, textureCache }) => ({
  selectedTexture: null,
  texture: null,
  textureLoading: false,
  textureError: null,
  textureSwapping: false,
  swapReport: null,
  selectedSound: null,
  sound: null,
  soundLoading: false,
  soundError: null,

  loadTexture: async (index) => {
    set({ selectedTexture: index, selectedTag: null, textureError: null, swapReport: null });
    const cached = textureCache.get(index);
    if (cached) {
      set({ texture: cached, textureLoading: false });
      return;
    }
    set({ textureLoading: true, texture: null });
    try {
      const preview = await api.readTexture(index);
      cacheTexture(textureCache, index, preview);
      if (get().selectedTexture === index) set({ texture: preview, textureLoading: false });
    } catch (error) {
      if (get().selectedTexture === index) set({ textureError: errorText(error), textureLoading: false });
    }
  },

  exportTexture: async (dest) => {
    const index = get().selectedTexture;
    if (index === null) return null;
    set({ textureError: null });
    try {
      return await api.exportTexture(index, dest);
    } catch (error) {
      set({ textureError: errorText(error) });
      return null;
    }
  },

  swapTexture: async (image) => {
    const index = get().selectedTexture;
    if (index === null) return;
    set({ textureSwapping: true, swapReport: null, textureError: null });
    try {
      const report = await api.swapTexture(index, image);
      const preview = await rereadTexture(api, textureCache, index);
      if (get().selectedTexture === index) set({ texture: preview, swapReport: report });
    } catch (error) {
      set({ textureError: errorText(error) });
    }
    set({ textureSwapping: false });
    if (get().project) await get().refreshProject();
  },

  revertTexture: async () => {
    const index = get().selectedTexture;
    if (index === null) return;
    set({ textureError: null });
    try {
      await api.revertTexture(index);
      const preview = await rereadTexture(api, textureCache, index);
      if (get().selectedTexture === index) set({ texture: preview, swapReport: null });
    } catch (error) {
      set({ textureError: errorText(error) });
    }
    if (get().project) await get().refreshProject();
  },

  loadSound: async (index) => {
    set({
      selectedSound: index,
      selectedTag: null,
      selectedTexture: null,
      soundError: null,
      sound: null,
      soundLoading: true,
    });
    try {
      const sound = await api.readSound(index);
      if (get().selectedSound === index) set({ sound, soundLoading: false });
    } catch (error) {
      if (get().selectedSound === index) set({ soundError: errorText(error), soundLoading: false });
    }
  },

  exportSound: async (dest) => {
    const index = get().selectedSound;
    if (index === null) return null;
    try {
      return await api.exportSound(index, dest);
    } catch (error) {
      set({ soundError: errorText(error) });
      return null;
    }
  },
});
