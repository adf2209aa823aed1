import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { LinkPoll, LinkStart } from "../api/types";
import { testStore } from "../test/util";

const start = (over: Partial<LinkStart> = {}): LinkStart => ({
  user_code: "WXYZ-2345",
  verification_url: "https://hub.example/link?code=WXYZ-2345",
  interval: 5,
  expires_in: 600,
  ...over,
});

/** Lets the loop's awaited promises run without moving the clock. */
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("the link polling loop", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("polls every interval until approved, then reloads the hub state", async () => {
    const answers: LinkPoll[] = [
      { status: "pending", username: null },
      { status: "approved", username: "modder" },
    ];
    const hubLinkPoll = vi.fn(async () => answers.shift()!);
    const hubStatus = vi.fn(async () => ({ base: "https://hub.example", has_key: true, username: "modder" }));
    const store = testStore({ hubLinkStart: async () => start(), hubLinkPoll, hubStatus });
    expect(await store.getState().startHubLink()).toEqual(start());
    expect(store.getState().link).toMatchObject({ user_code: "WXYZ-2345", status: "pending" });

    await vi.advanceTimersByTimeAsync(4999);
    expect(hubLinkPoll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(hubLinkPoll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    await flush();
    expect(hubLinkPoll).toHaveBeenCalledTimes(2);
    expect(store.getState().link).toBeNull();
    expect(store.getState().hub).toEqual({ base: "https://hub.example", has_key: true, username: "modder" });
  });

  test("an interval of 0 polls once a second", async () => {
    const hubLinkPoll = vi.fn(async () => ({ status: "pending", username: null }));
    const store = testStore({ hubLinkStart: async () => start({ interval: 0 }), hubLinkPoll });
    await store.getState().startHubLink();
    await vi.advanceTimersByTimeAsync(999);
    expect(hubLinkPoll).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(hubLinkPoll).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(hubLinkPoll).toHaveBeenCalledTimes(4);
  });

  test("cancelling stops the loop before the next poll", async () => {
    const hubLinkPoll = vi.fn(async () => ({ status: "pending", username: null }));
    const store = testStore({ hubLinkStart: async () => start({ interval: 2 }), hubLinkPoll });
    await store.getState().startHubLink();
    await vi.advanceTimersByTimeAsync(2000);
    expect(hubLinkPoll).toHaveBeenCalledTimes(1);
    store.getState().cancelHubLink();
    expect(store.getState().link).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(hubLinkPoll).toHaveBeenCalledTimes(1);
  });

  test("a new link ends the earlier loop; only the new one polls", async () => {
    const codes = ["AAAA-1111", "BBBB-2222"];
    const hubLinkPoll = vi.fn(async () => ({ status: "pending", username: null }));
    const store = testStore({ hubLinkStart: async () => start({ user_code: codes.shift()!, interval: 3 }), hubLinkPoll });
    await store.getState().startHubLink();
    await vi.advanceTimersByTimeAsync(1000);
    await store.getState().startHubLink();
    await vi.advanceTimersByTimeAsync(3000);
    // The first loop woke at 3 s, saw another code and stopped; the second polled at 4 s.
    expect(hubLinkPoll).toHaveBeenCalledTimes(1);
    expect(store.getState().link?.user_code).toBe("BBBB-2222");
  });

  test("denied, expired and failed links end with their texts", async () => {
    const denied = testStore({
      hubLinkStart: async () => start({ interval: 1 }),
      hubLinkPoll: async () => ({ status: "denied", username: null }),
    });
    await denied.getState().startHubLink();
    await vi.advanceTimersByTimeAsync(1000);
    expect(denied.getState().link?.status).toBe("denied");

    const expiring = testStore({
      hubLinkStart: async () => start({ interval: 1, expires_in: 2 }),
      hubLinkPoll: async () => ({ status: "pending", username: null }),
    });
    await expiring.getState().startHubLink();
    await vi.advanceTimersByTimeAsync(1000);
    expect(expiring.getState().link?.status).toBe("pending");
    await vi.advanceTimersByTimeAsync(1000);
    expect(expiring.getState().link?.status).toBe("expired");

    const failing = testStore({
      hubLinkStart: async () => start({ interval: 1 }),
      hubLinkPoll: () => Promise.reject("could not reach the hub: error sending request"),
    });
    await failing.getState().startHubLink();
    await vi.advanceTimersByTimeAsync(1000);
    expect(failing.getState()).toMatchObject({ link: null, hubError: "could not reach the hub: error sending request" });
  });

  test("a start that fails sets the error and starts no loop", async () => {
    const hubLinkPoll = vi.fn();
    const store = testStore({ hubLinkStart: () => Promise.reject("starting the link: 503 Service Unavailable"), hubLinkPoll });
    expect(await store.getState().startHubLink()).toBeNull();
    expect(store.getState()).toMatchObject({ link: null, hubError: "starting the link: 503 Service Unavailable" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(hubLinkPoll).not.toHaveBeenCalled();
  });
});

describe("hub actions", () => {
  test("a pasted key is stored and the hub state reloaded; a failure reports false", async () => {
    const hubSetKey = vi.fn(async () => null);
    const store = testStore({ hubSetKey, hubStatus: async () => ({ base: "https://h", has_key: true, username: null }) });
    store.setState({ projectError: "old", hubError: "old" });
    expect(await store.getState().setHubKey("bdx_1")).toBe(true);
    expect(hubSetKey).toHaveBeenCalledWith("bdx_1");
    expect(store.getState()).toMatchObject({ hub: { has_key: true }, projectError: null, hubError: null });

    const failing = testStore({ hubSetKey: () => Promise.reject("no config directory") });
    expect(await failing.getState().setHubKey("k")).toBe(false);
    expect(failing.getState()).toMatchObject({ hubError: "no config directory", projectError: null });
  });

  test("publishing marks the panel busy, keeps the result and reloads the signing line", async () => {
    let finish!: () => void;
    const result = { slug: "s", version: "0.1.0", status: "published", findings: [], url: "https://h/mods/s" };
    const signingStatus = vi.fn(async () => ({ fingerprint: "ab".repeat(32), registered: true, label: "desk" }));
    const store = testStore({
      projectPublish: (changelog) =>
        new Promise((resolve) => {
          expect(changelog).toBe("notes");
          finish = () => resolve(result);
        }),
      signingStatus,
    });
    store.setState({ publishResult: result, projectError: "old", hubError: "old" });
    const running = store.getState().publishMod("notes");
    expect(store.getState()).toMatchObject({ projectBusy: "publish", publishResult: null, projectError: null, hubError: null });
    finish();
    await running;
    expect(store.getState()).toMatchObject({ projectBusy: null, publishResult: result });
    expect(store.getState().signing?.registered).toBe(true);

    const failing = testStore({ projectPublish: () => Promise.reject("not linked to a hub account — link one from the publish panel first") });
    await failing.getState().publishMod("");
    expect(failing.getState()).toMatchObject({
      projectBusy: null,
      publishResult: null,
      projectError: null,
      hubError: "not linked to a hub account — link one from the publish panel first",
    });
  });

  test("unlinking forgets the link, the last release's note, and reloads the hub state", async () => {
    const store = testStore({ hubUnlink: async () => null, hubStatus: async () => ({ base: "https://h", has_key: false, username: null }) });
    const published = { slug: "x", status: "published", version: "0.2.0", url: "https://h/mods/x/0.2.0", findings: [] };
    store.setState({ link: { ...start(), status: "denied" }, projectError: "x", hubError: "x", publishResult: published });
    await store.getState().unlinkHub();
    expect(store.getState()).toMatchObject({ link: null, projectError: null, hubError: null, publishResult: null, hub: { has_key: false } });
  });
});
