// The hub half of the mod tab: linking an account by code or pasted key,
// unlinking, and publishing the open project.
import type { Api } from "../api/client";
import { errorText } from "../api/bridge";
import type { LinkStart } from "../api/types";
import type { AppState, GetState, HubSlice, SetState, Slice } from "./types";

/** Waits `ms` milliseconds (timers, so tests can drive it with fake timers). */
export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Polls the hub for one started link until it is approved, refused, fails or
 * expires. The loop belongs to the link while `link` holds its user code:
 * cancelling, unlinking or starting another link ends it at its next wake.
 */
export async function pollHubLink(start: LinkStart, set: SetState, get: GetState, api: Api) {
  const current = () => get().link?.user_code === start.user_code;
  const deadline = Date.now() + start.expires_in * 1000;
  const period = Math.max(1, start.interval) * 1000;
  while (current()) {
    await sleep(period);
    if (!current()) return;
    let status: string;
    try {
      status = (await api.hubLinkPoll()).status;
    } catch (error) {
      if (current()) set({ link: null, hubError: errorText(error) });
      return;
    }
    if (status === "approved") {
      if (current()) set({ link: null });
      await get().loadHub();
      return;
    }
    if (!current()) return;
    if (status !== "pending") {
      set({ link: { ...start, status } });
      return;
    }
    if (Date.now() >= deadline) {
      set({ link: { ...start, status: "expired" } });
      return;
    }
  }
}

export const createHubSlice: Slice<HubSlice> = (set, get, { api }) => ({
  setHubKey: async (key) => {
    try {
      await api.hubSetKey(key);
      set({ hub: await api.hubStatus(), projectError: null, hubError: null });
      return true;
    } catch (error) {
      set({ hubError: errorText(error) });
      return false;
    }
  },

  startHubLink: async () => {
    let start: LinkStart;
    try {
      start = await api.hubLinkStart();
    } catch (error) {
      set({ hubError: errorText(error) });
      return null;
    }
    set({ link: { ...start, status: "pending" }, projectError: null, hubError: null });
    void pollHubLink(start, set, get, api);
    return start;
  },

  cancelHubLink: () => set({ link: null }),

  unlinkHub: async () => {
    try {
      await api.hubUnlink();
    } catch (error) {
      set({ hubError: errorText(error) });
      return;
    }
    // The last release's note ("Published …, View on the hub") belongs to the account just unlinked.
    set({ link: null, projectError: null, hubError: null, publishResult: null });
    await get().loadHub();
  },

  publishMod: async (changelog) => {
    set({ projectBusy: "publish", projectError: null, hubError: null, publishResult: null });
    let outcome: Partial<AppState>;
    try {
      outcome = { publishResult: await api.projectPublish(changelog) };
    } catch (error) {
      outcome = { hubError: errorText(error) };
    }
    // The signing line above first: the outcome then shows where it stays.
    await get().loadSigning();
    set({ ...outcome, projectBusy: null });
  },
});
