import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { ProjectStatus } from "../../api/types";
import { mockShell } from "../../api/shell";
import { StoreProvider } from "../../store/context";
import { statusOf, testStore } from "../../test/util";
import { PublishPanel, hubHost } from "../views/PublishPanel";

const project = (changes: number): ProjectStatus =>
  statusOf({
    root: "/mods/pistol",
    meta: { name: "Pistol", slug: "pistol", version: "0.2.0", summary: "" } as ProjectStatus["meta"],
    changes: Array.from({ length: changes }, (_, i) => ({ group: "weapon", tag: `w${i}`, index: i, edits: [], edit_count: 1 })),
  });

function setup(state: Record<string, unknown>, api = {}) {
  const shell = { ...mockShell, openUrl: vi.fn(async () => {}) };
  const store = testStore(api, shell);
  store.setState({ project: project(1), ...state });
  render(
    <StoreProvider store={store}>
      <PublishPanel />
    </StoreProvider>,
  );
  return { store, shell };
}

const unlinked = { base: "https://hub.example", has_key: false, username: null };
const linked = { base: "https://hub.example", has_key: true, username: "<b>modder</b>" };

describe("publish panel", () => {
  test("without a key it offers linking on the hub's host and the key entry", async () => {
    const { store } = setup({ hub: unlinked });
    expect(screen.getByText(/Linking opens hub\.example, where you approve a short code/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "paste a key instead" }));
    const input = screen.getByLabelText("Hub key");
    expect(input).toHaveAttribute("type", "password");
    expect(input).toHaveAttribute("placeholder", "bdx_…");
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toBeDisabled();
    fireEvent.change(input, { target: { value: " bdx_1 " } });
    const setHubKey = vi.spyOn(store.getState(), "setHubKey").mockResolvedValue(true);
    store.setState({ setHubKey });
    fireEvent.click(save);
    await waitFor(() => expect(input).toHaveValue(""));
    expect(setHubKey).toHaveBeenCalledWith(" bdx_1 ");
  });

  test("a pending link shows the code; ended links show their texts and Try again", async () => {
    const link = { user_code: "WXYZ-2345", verification_url: "https://hub.example/link?code=WXYZ-2345", interval: 5, expires_in: 600 };
    const { store, shell } = setup({ hub: unlinked, link: { ...link, status: "pending" } });
    expect(screen.getByText("WXYZ-2345")).toBeInTheDocument();
    expect(screen.getByText("Approve this code on hub.example, signed in. Waiting…")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Open the page again" }));
    expect(shell.openUrl).toHaveBeenCalledWith(link.verification_url);
    fireEvent.click(screen.getByRole("button", { name: "cancel" }));
    expect(store.getState().link).toBeNull();
    expect(screen.getByRole("button", { name: "Link hub account" })).toBeInTheDocument();

    store.setState({ link: { ...link, status: "denied" } });
    expect(await screen.findByText("That link was denied.")).toBeInTheDocument();
    store.setState({ link: { ...link, status: "expired" } });
    expect(await screen.findByText("That code expired before it was approved.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Try again" })).toBeInTheDocument();
  });

  test("linked: publish needs tag changes; findings and names from the hub stay text", async () => {
    const { store, shell } = setup({
      hub: linked,
      project: project(0),
      publishResult: {
        slug: "pistol",
        version: "0.2.0",
        status: "published",
        findings: [
          { level: "error", code: "x", message: "<img src=x onerror=alert(1)>" },
          { level: "info", code: "archive.size", message: "Received 10 bytes." },
        ],
        url: "https://hub.example/mods/pistol",
      },
    });
    expect(screen.getByText("<b>modder</b>")).toBeInTheDocument();
    expect(document.querySelector("b")).toBeNull();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByRole("button", { name: "Publish 0.2.0" })).toBeDisabled();
    expect(screen.getByText("Published 0.2.0.")).toHaveClass("text-green");
    expect(screen.getByText("error · x: <img src=x onerror=alert(1)>")).toHaveClass("text-red");
    expect(screen.getByText("info · archive.size: Received 10 bytes.")).toHaveClass("text-dim");
    fireEvent.click(screen.getByRole("button", { name: "View on the hub →" }));
    expect(shell.openUrl).toHaveBeenCalledWith("https://hub.example/mods/pistol");

    store.setState({ project: project(2), publishResult: { ...store.getState().publishResult!, status: "rejected" } });
    expect(await screen.findByText("The hub rejected this release.")).toHaveClass("text-red");
    const publishMod = vi.fn(async () => {});
    store.setState({ publishMod });
    fireEvent.change(screen.getByLabelText("Changelog"), { target: { value: "Faster reload." } });
    fireEvent.click(screen.getByRole("button", { name: "Publish 0.2.0" }));
    expect(publishMod).toHaveBeenCalledWith("Faster reload.");
    store.setState({ projectBusy: "publish" });
    expect(await screen.findByRole("button", { name: "Publishing…" })).toBeDisabled();
  });

  test("the signing line stands under the heading", () => {
    setup({ hub: linked, signing: { fingerprint: "0123456789abcdef".repeat(4), registered: false, label: "desk" } });
    expect(screen.getByText(/signing key/).textContent).toBe("signing key 0123456789abcdef… (desk) · registers on first publish");
  });

  test("the hub host comes from the base address", () => {
    expect(hubHost("http://127.0.0.1:8080/prefix")).toBe("127.0.0.1:8080");
    expect(hubHost("not a url")).toBe("hub.brundax.net");
  });
});
