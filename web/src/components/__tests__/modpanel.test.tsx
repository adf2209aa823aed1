import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { ProjectStatus } from "../../api/types";
import { StoreProvider } from "../../store/context";
import { statusOf, testStore } from "../../test/util";
import { ModPanel, NEW_MOD_TITLE, OPEN_MOD_TITLE } from "../views/ModPanel";

function shellAnswering(...answers: (string | null)[]) {
  return {
    openDialog: vi.fn(async () => answers.shift() ?? null),
    saveDialog: vi.fn(),
    openUrl: vi.fn(),
    appVersion: vi.fn(),
  };
}

const withChanges: ProjectStatus = statusOf({
  root: "/mods/pistol",
  meta: { schema_version: 1, name: "Faster Pistol", slug: "faster-pistol", version: "0.2.0", summary: "Quick" },
  changes: [
    {
      group: "weapon",
      tag: "objects/weapons/pistol",
      index: 4,
      edits: [
        { field: "damage", value: "30", before: "12.5", stale: false },
        { field: "gone.field", value: "1", before: null, stale: true },
      ],
    },
    { group: "vehicle", tag: "objects/old/ghost", index: null, edits: [{ field: "speed", value: "9", before: null, stale: true }] },
  ],
  textures: [{ path: "Textures/T_Gone", index: null, bytes: 1_048_576 }],
  test_files: [],
});

describe("mod panel without a project", () => {
  test("the slug follows the name until edited by hand; create asks for a folder and sends the details", async () => {
    const shell = shellAnswering("/mods/new");
    const store = testStore({}, shell);
    const projectNew = vi.fn(async (_dir: string, _name: string, _slug: string, _version: string, _summary: string) => true);
    store.setState({ newProject: projectNew });
    render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "New mod…" }));
    const name = screen.getByLabelText("Name");
    const slug = screen.getByLabelText("Slug (its address on the hub)");
    const create = screen.getByRole("button", { name: "Choose folder & create" });
    expect(name).toHaveFocus();
    expect(create).toBeDisabled();
    fireEvent.change(name, { target: { value: "!!!" } });
    expect(slug).toHaveValue("");
    expect(create).toBeDisabled();
    fireEvent.change(name, { target: { value: " Faster Pistol!! " } });
    expect(slug).toHaveValue("faster-pistol");
    fireEvent.change(slug, { target: { value: "quick-gun" } });
    fireEvent.change(name, { target: { value: " Faster Pistol 2 " } });
    expect(slug).toHaveValue("quick-gun");
    fireEvent.change(screen.getByLabelText("Summary (optional)"), { target: { value: "Shoots fast" } });

    // Cancel keeps what was typed.
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "New mod…" }));
    expect(screen.getByLabelText("Name")).toHaveValue(" Faster Pistol 2 ");

    fireEvent.click(screen.getByRole("button", { name: "Choose folder & create" }));
    await waitFor(() => expect(projectNew).toHaveBeenCalled());
    expect(shell.openDialog).toHaveBeenCalledWith({ directory: true, title: NEW_MOD_TITLE });
    expect(projectNew).toHaveBeenCalledWith("/mods/new", "Faster Pistol 2", "quick-gun", "0.1.0", "Shoots fast");
  });

  test("Open mod… opens the chosen folder; a cancelled dialog does nothing", async () => {
    const shell = shellAnswering(null, "/mods/saved");
    const store = testStore({}, shell);
    const openProject = vi.fn(async () => true);
    store.setState({ openProject });
    render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Open mod…" }));
    await waitFor(() => expect(shell.openDialog).toHaveBeenCalledTimes(1));
    expect(openProject).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Open mod…" }));
    await waitFor(() => expect(openProject).toHaveBeenCalledWith("/mods/saved"));
    expect(shell.openDialog).toHaveBeenLastCalledWith({ directory: true, title: OPEN_MOD_TITLE });
  });
});

describe("mod panel with a project", () => {
  test("a texture row's × reverts the saved swap by its path, also a swap the installation lacks", () => {
    const store = testStore();
    const revertSwap = vi.fn(async () => {});
    store.setState({ project: withChanges, revertTextureSwap: revertSwap });
    render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    const row = screen.getByRole("button", { name: "T_Gone" }).closest("li")!;
    const revert = within(row).getByRole("button", { name: "×" });
    expect(revert).toHaveAttribute("title", "Revert this swap");
    fireEvent.click(revert);
    expect(revertSwap).toHaveBeenCalledWith("Textures/T_Gone");
  });

  test("what opening the project left out is shown above its details", () => {
    const store = testStore();
    const left = "Textures/T_Paint: the replacement image /mods/pistol/textures/Textures/T_Paint.png is missing";
    store.setState({ project: withChanges, projectWarnings: [left] });
    render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    expect(screen.getByRole("status")).toHaveTextContent(left);
  });

  test("header, details and the changes list with stored values, stale edits and missing items", async () => {
    const store = testStore();
    const revert = vi.fn(async () => {});
    const openTab = vi.fn();
    store.setState({ project: withChanges, revertProjectEdit: revert, openTab, projectError: "edits.json: disk full" });
    render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    expect(screen.getByTitle("/mods/pistol")).toHaveTextContent("Faster Pistol");
    expect(screen.getByRole("alert")).toHaveTextContent("edits.json: disk full");
    expect(screen.getByRole("button", { name: "close" })).toHaveAttribute(
      "title",
      "Close the project. Everything is saved in /mods/pistol.",
    );
    expect(screen.getByText("Changes · 3 edits in 2 tags · 1 texture")).toBeInTheDocument();

    const pistol = screen.getByRole("button", { name: "pistol.weapon" });
    fireEvent.click(pistol);
    expect(openTab).toHaveBeenCalledWith("tag", 4, "pistol.weapon");
    expect(screen.getByTitle("12.5")).toHaveTextContent("12.5 →");
    expect(screen.getByText("30")).toHaveClass("text-gold");
    expect(screen.getByText("1")).toHaveClass("text-red");

    const ghost = screen.getByRole("button", { name: "ghost.vehicle" });
    expect(ghost).toBeDisabled();
    const ghostRow = ghost.closest("li")!;
    expect(within(ghostRow).getByText("missing")).toHaveClass("text-red");
    fireEvent.click(within(ghostRow).getByRole("button", { name: "revert all" }));
    expect(revert).toHaveBeenCalledWith("vehicle", "objects/old/ghost", null);
    fireEvent.click(within(pistol.closest("li")!).getAllByTitle("Revert this edit")[1]);
    expect(revert).toHaveBeenLastCalledWith("weapon", "objects/weapons/pistol", "gone.field");

    const texture = screen.getByRole("button", { name: "T_Gone" });
    expect(texture).toBeDisabled();
    expect(within(texture.closest("li")!).getByText("1,024 KB")).toBeInTheDocument();
  });

  test("Save details appears while the form differs and sends the trimmed details", async () => {
    const store = testStore();
    const save = vi.fn(async () => true);
    store.setState({ project: statusOf({ ...withChanges, changes: [], textures: [], tag_count: 0, edit_count: 0, texture_count: 0 }), saveProjectMeta: save });
    render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    expect(screen.getByText(/No changes yet\./)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Save details" })).toBeNull();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "  Quick Pistol " } });
    fireEvent.change(screen.getByLabelText("Version"), { target: { value: " 0.3.0 " } });
    fireEvent.click(screen.getByRole("button", { name: "Save details" }));
    expect(save).toHaveBeenCalledWith("Quick Pistol", "faster-pistol", "0.3.0", "Quick");

    // New details from the back end rebuild the form.
    store.setState({
      project: statusOf({ ...withChanges, changes: [], textures: [], tag_count: 0, edit_count: 0, texture_count: 0, meta: { ...withChanges.meta, name: "Quick Pistol", version: "0.3.0" } }),
    });
    await waitFor(() => expect(screen.getByLabelText("Name")).toHaveValue("Quick Pistol"));
    expect(screen.queryByRole("button", { name: "Save details" })).toBeNull();
  });
});

describe("notes left by opening a project", () => {
  test("a missing image's warning goes once the texture is swapped again; another can be dismissed", async () => {
    const store = testStore();
    const api = store.deps.api;
    const [texture] = await api.listTextures("");
    const missing = (path: string) =>
      `${path}: the replacement image /mods/a/very/long/folder/name/that/does/not/fit/textures/${path}.png is missing, so the swap was left out — swap the texture again to keep it`;
    const warnings = [missing(texture.path), missing("Textures/T_Other")];
    const open = api.projectOpen;
    api.projectOpen = async (dir) => ({ ...(await open(dir)), warnings });
    await store.getState().openProject("/mods/a");
    render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    screen.getByText(warnings[0]);
    screen.getByText(warnings[1]);

    store.setState({ selectedTexture: texture.index });
    await store.getState().swapTexture("/images/new.png");
    await waitFor(() => expect(screen.queryByText(warnings[0])).toBeNull());
    screen.getByText("Changes · 0 edits in 0 tags · 1 texture");
    expect(store.getState().projectWarnings).toEqual([warnings[1]]);

    fireEvent.click(within(screen.getByText(warnings[1]).parentElement!).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(warnings[1])).toBeNull();
    expect(store.getState().projectWarnings).toEqual([]);
  });
});
