import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import type { ExportSummary, ProjectStatus } from "../../api/types";
import { formatMiB } from "../../lib/format";
import { StoreProvider } from "../../store/context";
import { deferred, statusOf, testStore } from "../../test/util";
import { ShareSection, SigningLine, TrySection } from "../views/BuildSections";

function renderWith(store: ReturnType<typeof testStore>, ui: React.ReactNode) {
  return render(<StoreProvider store={store}>{ui}</StoreProvider>);
}

const project = (over: Parameters<typeof statusOf>[0] = {}): ProjectStatus =>
  statusOf({ changes: [{ group: "weapon", tag: "objects/weapons/rifle", index: 0, edits: [], edit_count: 1 }], ...over });

const summary = (over: Partial<ExportSummary> = {}): ExportSummary => ({
  archive: "/mods/p/build/p-0.1.0.brundax",
  size: 921_600,
  containers: ["p_P"],
  chunk_count: 1,
  resized: false,
  signed: true,
  signer_fingerprint: "ab".repeat(32),
  warnings: [],
  ...over,
});

describe("formatMiB", () => {
  test.each([
    [921_600, "900 KiB"],
    [1_572_864, "1.5 MiB"],
    [1_048_576, "1.0 MiB"],
    [1_048_575, "1024 KiB"],
    [100, "1 KiB"],
    [0, "1 KiB"],
  ])("%i bytes read %s", (bytes, text) => expect(formatMiB(bytes)).toBe(text));
});

describe("build actions", () => {
  test("export marks itself busy, clears the old result and error, stores the summary", async () => {
    const pending = deferred<ExportSummary>();
    const store = testStore({ projectExport: () => pending.promise });
    store.setState({ project: project(), projectError: "old", exportResult: summary({ size: 1 }) });
    const running = store.getState().exportMod();
    expect(store.getState()).toMatchObject({ projectBusy: "export", projectError: null, exportResult: null });
    pending.resolve(summary());
    await running;
    expect(store.getState()).toMatchObject({ projectBusy: null, exportResult: summary() });
  });

  test("a failed test install shows its error and refreshes the project; removal clears the result", async () => {
    let status = project({ test_files: ["a-BRUNDAXDEV-x.utoc"] });
    const store = testStore({
      projectTest: () => Promise.reject("the mod changes nothing yet — edit a tag first"),
      projectStatus: async () => status,
      projectUntest: async () => {
        status = project();
        return 1;
      },
    });
    store.setState({ project: project(), testResult: { files: [], resized: false, warnings: ["w"] } });
    await store.getState().testMod();
    expect(store.getState()).toMatchObject({
      projectBusy: null,
      testResult: null,
      projectError: "the mod changes nothing yet — edit a tag first",
    });
    expect(store.getState().project?.test_files).toHaveLength(1);
    store.setState({ testResult: { files: ["f"], resized: false, warnings: [] } });
    await store.getState().untestMod();
    expect(store.getState()).toMatchObject({ projectBusy: null, testResult: null, projectError: null });
    expect(store.getState().project?.test_files).toEqual([]);
  });
});

describe("Try it and Share it", () => {
  test("buttons follow the busy state and the project's changes", async () => {
    const store = testStore();
    store.setState({ project: project({ changes: [] }) });
    renderWith(store, (
      <>
        <TrySection />
        <ShareSection />
      </>
    ));
    expect(screen.getByRole("button", { name: "Test in game" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Export .brundax archive" })).toBeDisabled();

    // Texture swaps alone are enough to test and export.
    store.setState({ project: project({ changes: [], textures: [{ path: "T/a", index: 0, bytes: 10 }] }) });
    await waitFor(() => expect(screen.getByRole("button", { name: "Test in game" })).toBeEnabled());
    expect(screen.getByRole("button", { name: "Export .brundax archive" })).toBeEnabled();

    store.setState({ project: project({ test_files: ["a", "b", "c"] }), projectBusy: "export" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Exporting…" })).toBeDisabled());
    expect(screen.getByRole("button", { name: "Update test install" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Remove test install" })).toBeDisabled();
    expect(screen.getByText("Installed for testing (3 files). The game loads it on next launch.")).toBeInTheDocument();

    store.setState({ projectBusy: "untest" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Removing…" })).toBeDisabled());
    store.setState({ projectBusy: "test" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Installing…" })).toBeDisabled());
  });

  test("an export shows the green line and its warnings; the test install its warnings", async () => {
    const store = testStore();
    store.setState({
      project: project(),
      exportResult: summary({ warnings: ["The archive is unsigned: no config directory"], signed: false, chunk_count: 2 }),
      testResult: { files: [], resized: false, warnings: ["a string id warning"] },
    });
    renderWith(store, (
      <>
        <TrySection />
        <ShareSection />
      </>
    ));
    const line = screen.getByText("Wrote /mods/p/build/p-0.1.0.brundax (900 KiB, 2 chunks)");
    expect(line).toHaveAttribute("title", "/mods/p/build/p-0.1.0.brundax");
    expect(screen.getByText("The archive is unsigned: no config directory")).toHaveClass("text-gold");
    expect(screen.getByText("a string id warning")).toHaveClass("text-gold");

    store.setState({ exportResult: summary({ size: 1_572_864 }) });
    expect(await screen.findByText("Wrote /mods/p/build/p-0.1.0.brundax (1.5 MiB, 1 chunk, signed)")).toBeInTheDocument();
  });

  test("clicking export runs the command", async () => {
    const store = testStore();
    await store.getState().openProject("/mods/sample");
    store.setState({ project: project({ root: "/mods/sample" }) });
    renderWith(store, <ShareSection />);
    fireEvent.click(screen.getByRole("button", { name: "Export .brundax archive" }));
    expect(await screen.findByText(/^Wrote .*sample-mod-0\.1\.0\.brundax \(1\.5 MiB, 3 chunks, signed\)$/)).toBeInTheDocument();
  });
});

describe("SigningLine", () => {
  test.each([
    [true, "signing key 0123456789abcdef… (desk) · registered"],
    [false, "signing key 0123456789abcdef… (desk) · registers on first publish"],
    [null, "signing key 0123456789abcdef… (desk)"],
  ])("registered %s", (registered, text) => {
    const store = testStore();
    store.setState({ signing: { fingerprint: "0123456789abcdef".repeat(4), registered, label: "desk" } });
    const { container } = renderWith(store, <SigningLine />);
    expect(container.textContent).toBe(text);
  });

  test("hidden without a key", () => {
    const store = testStore();
    store.setState({ signing: { fingerprint: null, registered: null, label: "desk" } });
    const { container } = renderWith(store, <SigningLine />);
    expect(container.textContent).toBe("");
  });
});
