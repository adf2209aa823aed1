import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { DirNode, Release } from "../../api/types";
import { StoreProvider } from "../../store/context";
import { testStore } from "../../test/util";
import { releasePageUrl } from "../AppRoot";
import { FilesBrowser } from "../browse/FilesBrowser";
import { MainLayout } from "../MainLayout";
import { TabStrip } from "../TabStrip";
import { WhatsNewDialog, headingTone } from "../WhatsNewDialog";

function renderWith(store: ReturnType<typeof testStore>, ui: React.ReactNode) {
  return render(<StoreProvider store={store}>{ui}</StoreProvider>);
}

const file = (i: number): DirNode => ({ name: `f${i}`, path: `tags/f${i}`, kind: "tag", index: i, size: 2048, children: null });

describe("install screen", () => {
  test("without a game: the note, an empty field and a disabled Open button, no Cancel", async () => {
    const store = testStore({ detectInstall: async () => ({ paks: null, oodle: null, note: "The game was not found." }) });
    renderWith(store, <MainLayout />);
    expect(await screen.findByText("The game was not found.")).toBeInTheDocument();
    expect(screen.getByLabelText("Game folder")).toHaveValue("");
    // Off Windows the hint writes the Paks folder with "/".
    expect(screen.getByText("The Halo Campaign Evolved folder, or its Meteorite/Content/Paks folder")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Open installation" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    fireEvent.change(screen.getByLabelText("Game folder"), { target: { value: "/g" } });
    expect(screen.getByRole("button", { name: "Open installation" })).toBeEnabled();
  });

  test("Browse puts the chosen folder in the field; a cancelled dialog leaves it", async () => {
    const answers = ["/games/hce", null];
    const shell = {
      openDialog: vi.fn(async () => answers.shift() ?? null),
      saveDialog: vi.fn(),
      openUrl: vi.fn(),
      appVersion: vi.fn(),
    };
    const store = testStore({ detectInstall: async () => ({ paks: null, oodle: null, note: null }) }, shell);
    renderWith(store, <MainLayout />);
    const [gameBrowse] = await screen.findAllByRole("button", { name: "Browse" });
    fireEvent.click(gameBrowse);
    await waitFor(() => expect(screen.getByLabelText("Game folder")).toHaveValue("/games/hce"));
    fireEvent.click(gameBrowse);
    await waitFor(() => expect(shell.openDialog).toHaveBeenCalledTimes(2));
    expect(screen.getByLabelText("Game folder")).toHaveValue("/games/hce");
    expect(shell.openDialog).toHaveBeenCalledWith({ directory: true, multiple: false });
    fireEvent.click(screen.getAllByRole("button", { name: "Browse" })[1]);
    expect(shell.openDialog).toHaveBeenLastCalledWith({
      directory: false,
      multiple: false,
      filters: [{ name: "Oodle", extensions: ["dll", "so", "so.*"] }],
    });
  });
});

describe("file browser", () => {
  test.each([
    [500, "first 500 matches"],
    [2, "2 matches"],
    [1, "1 match"],
    [0, "Nothing matched."],
  ])("a search with %d rows reads %s", (rows, text) => {
    const store = testStore();
    store.setState({ status: "ready", fileQuery: "x", entries: Array.from({ length: rows }, (_, i) => file(i)) });
    renderWith(store, <FilesBrowser />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  test("folder rows count their items; files show their size and open state", () => {
    const store = testStore();
    store.setState({
      dir: "tags",
      entries: [
        { name: "a", path: "tags/a", kind: "dir", index: null, size: 1, children: 1 },
        { name: "b", path: "tags/b", kind: "dir", index: null, size: 0, children: null },
        file(3),
      ],
      tabs: [{ id: 1, kind: "tag", index: 3, label: "f3" }],
    });
    renderWith(store, <FilesBrowser />);
    expect(screen.getByText("1 item")).toBeInTheDocument();
    expect(screen.getByText("0 items")).toBeInTheDocument();
    expect(screen.getByText("2.0 KB")).toBeInTheDocument();
    expect(screen.getByTitle("tags/f3")).toHaveClass("is-open");
    expect(screen.getByTitle("Up one level")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "tags" })).toHaveClass("crumb-current");
  });

  test("empty states while reading and after", () => {
    const store = testStore();
    store.setState({ entries: [], dirLoading: true });
    const { rerender } = renderWith(store, <FilesBrowser />);
    expect(screen.getByText("Reading…")).toBeInTheDocument();
    store.setState({ dirLoading: false });
    rerender(
      <StoreProvider store={store}>
        <FilesBrowser />
      </StoreProvider>,
    );
    expect(screen.getByText("Empty.")).toBeInTheDocument();
    expect(screen.queryByTitle("Up one level")).toBeNull();
  });
});

test("tab strip: badges, the edit mark and the close tooltips", () => {
  const store = testStore();
  store.setState({
    tabs: [
      { id: 1, kind: "tag", index: 4, label: "b30.scenario" },
      { id: 2, kind: "texture", index: 4, label: "rock" },
      { id: 3, kind: "sound", index: 0, label: "vo" },
    ],
    activeTab: 2,
    dirtyTags: { 4: true },
  });
  renderWith(store, <TabStrip />);
  const tabs = screen.getAllByRole("tab");
  expect(tabs.map((t) => t.querySelector(".tab-badge")?.textContent)).toEqual(["tag", "tex", "snd"]);
  expect(within(tabs[0]).getByTitle("This tag holds edits")).toHaveTextContent("●");
  expect(within(tabs[1]).queryByTitle("This tag holds edits")).toBeNull();
  expect(within(tabs[0]).getByTitle("Close (edits are kept until exported or reverted)")).toBeInTheDocument();
  expect(within(tabs[1]).getByTitle("Close")).toBeInTheDocument();
  expect(tabs[1]).toHaveAttribute("aria-selected", "true");
});

describe("error banner over the main layout", () => {
  test("shows the failure as text and hides it on dismiss", async () => {
    const store = testStore();
    renderWith(store, <MainLayout />);
    await screen.findByText("Open a tag, texture or sound from the list.");
    store.setState({ error: "<b>tags/x</b>: gone" });
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("<b>tags/x</b>: gone");
    expect(alert.querySelector("b")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(store.getState().error).toBeNull();
  });
});

describe("What's new dialog", () => {
  const release = (version: string): Release => ({
    product: "tag-editor",
    version,
    title: `Release ${version}`,
    date: "2026-11-02",
    summary: "Summary",
    sections: [{ heading: " Known Issues ", items: ["one"] }],
    tag: version,
    productName: "BRUNDAX Tag Editor",
    path: "/r",
  });

  test("titles, focus and every way to dismiss", () => {
    const onDismiss = vi.fn();
    render(
      <WhatsNewDialog releases={[release("0.9.0"), release("0.8.1")]} siteHost="hub.example" onDismiss={onDismiss} onOpenChangelog={() => {}} />,
    );
    const dialog = screen.getByRole("dialog", { name: "What's new in BRUNDAX Tag Editor 0.9.0" });
    expect(dialog).toHaveFocus();
    expect(screen.getByText("BRUNDAX Tag Editor 0.9.0 — 2 releases")).toBeInTheDocument();
    expect(screen.getByText("Full changelog on hub.example →")).toBeInTheDocument();
    expect(screen.getAllByText("Known Issues")[0]).toHaveClass("badge-amber");
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    fireEvent.mouseDown(dialog);
    fireEvent.mouseDown(dialog.parentElement!);
    expect(onDismiss).toHaveBeenCalledTimes(4);
  });

  test.each([
    ["added", "green"],
    ["Changed", "blue"],
    ["fixed", "gold"],
    ["SECURITY", "red"],
    ["known issues", "amber"],
    ["misc", "neutral"],
  ])("a %s heading is %s", (heading, tone) => {
    expect(headingTone(heading)).toBe(tone);
  });

  test.each([
    ["/changelog/tag-editor/0.9.0", "https://hub.example/changelog/tag-editor/0.9.0"],
    ["//evil.example/x", "https://hub.example/"],
    ["@evil.example/x", "https://hub.example/"],
    ["https://evil.example/", "https://hub.example/"],
    ["", "https://hub.example/"],
  ])("a release path %s opens %s", (path, url) => {
    expect(releasePageUrl("https://hub.example", path)).toBe(url);
  });
});
