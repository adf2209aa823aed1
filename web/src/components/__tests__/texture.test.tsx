import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { TexturePreview } from "../../api/types";
import { StoreProvider } from "../../store/context";
import { statusOf, testStore } from "../../test/util";
import { TexturePane } from "../views/TexturePane";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

function preview(index: number, extra: Partial<TexturePreview> = {}): TexturePreview {
  return {
    path: `Textures/T_${index}`,
    width: 4096,
    height: 2048,
    format: "PF_DXT5",
    mip: 0,
    num_mips: 13,
    png: PNG,
    unsupported: null,
    replaced: false,
    ...extra,
  };
}

describe("texture cache", () => {
  test("a ninth read drops the first texture read, even if viewed since; reopening reads it again", async () => {
    const readTexture = vi.fn(async (index: number) => preview(index));
    const store = testStore({ readTexture });
    for (let i = 0; i < 8; i++) await store.getState().loadTexture(i);
    await store.getState().loadTexture(0); // a hit: no read, and no renewal
    expect(readTexture).toHaveBeenCalledTimes(8);
    await store.getState().loadTexture(8);
    await store.getState().loadTexture(1); // still cached
    expect(readTexture).toHaveBeenCalledTimes(9);
    await store.getState().loadTexture(0);
    expect(readTexture).toHaveBeenCalledTimes(10);
    expect(readTexture).toHaveBeenLastCalledWith(0);
    expect(store.getState().texture?.path).toBe("Textures/T_0");
  });

  test("a late answer never replaces a newer selection", async () => {
    let release!: () => void;
    const slow = new Promise<void>((resolve) => (release = resolve));
    const store = testStore({
      readTexture: async (index) => {
        if (index === 0) await slow;
        return preview(index);
      },
    });
    const first = store.getState().loadTexture(0);
    await store.getState().loadTexture(1);
    release();
    await first;
    expect(store.getState().texture?.path).toBe("Textures/T_1");
    expect(store.getState().textureLoading).toBe(false);
  });

  test("opening or closing a project drops the cached previews and reads the shown texture again", async () => {
    let replaced = true;
    const readTexture = vi.fn(async (index: number) => preview(index, { replaced }));
    const project = statusOf({ root: "/mods/a", meta: { schema_version: 1, name: "A", slug: "a", version: "1.0.0", summary: "" } });
    const store = testStore({
      readTexture,
      projectOpen: async () => project,
      projectClose: async () => null,
      projectNew: async () => project,
    });
    await store.getState().loadTexture(1);
    await store.getState().loadTexture(2);
    expect(store.getState().texture?.replaced).toBe(true);
    replaced = false;
    await store.getState().closeProject();
    expect(store.getState().texture?.replaced).toBe(false);
    await store.getState().loadTexture(1); // read again, not the cached preview
    expect(readTexture).toHaveBeenCalledTimes(4);
    expect(store.getState().texture?.replaced).toBe(false);
    replaced = true;
    expect(await store.getState().openProject("/mods/a")).toBe(true);
    expect(store.getState().texture?.replaced).toBe(true);
    expect(readTexture).toHaveBeenCalledTimes(5);
    replaced = false;
    expect(await store.getState().newProject("/mods/b", "B", "b", "1.0.0", "")).toBe(true);
    expect(store.getState().texture?.replaced).toBe(false);
    expect(readTexture).toHaveBeenCalledTimes(6);
  });

  test("a failed swap sets the error, ends the busy state and refreshes the project", async () => {
    const project = statusOf({ root: "/mods/a", meta: { schema_version: 1, name: "A", slug: "a", version: "1.0.0", summary: "" } });
    const projectStatus = vi.fn(async () => project);
    const readTexture = vi.fn(async (index: number) => preview(index));
    const store = testStore({
      readTexture,
      projectStatus,
      swapTexture: () => Promise.reject("not a PNG: wrong signature"),
    });
    store.setState({ project });
    await store.getState().loadTexture(4);
    const running = store.getState().swapTexture("/tmp/notes.txt");
    expect(store.getState().textureSwapping).toBe(true);
    await running;
    expect(store.getState().textureError).toBe("not a PNG: wrong signature");
    expect(store.getState().textureSwapping).toBe(false);
    expect(store.getState().swapReport).toBeNull();
    expect(store.getState().texture?.path).toBe("Textures/T_4");
    expect(projectStatus).toHaveBeenCalledTimes(1);
    expect(readTexture).toHaveBeenCalledTimes(1);
  });

  test("an export failure sets the texture error and gives null", async () => {
    const store = testStore({ readTexture: async (i) => preview(i), exportTexture: () => Promise.reject("/x.png: denied") });
    await store.getState().loadTexture(3);
    expect(await store.getState().exportTexture("/x.png")).toBeNull();
    expect(store.getState().textureError).toBe("/x.png: denied");
  });
});

describe("texture pane", () => {
  function show(p: TexturePreview, shell = {}) {
    const store = testStore({ readTexture: async () => p, exportTexture: async () => 1234 }, {
      openDialog: vi.fn(),
      saveDialog: vi.fn(async () => "/out/T_2.png"),
      openUrl: vi.fn(),
      appVersion: vi.fn(),
      ...shell,
    });
    render(
      <StoreProvider store={store}>
        <TexturePane />
      </StoreProvider>,
    );
    return store;
  }

  test("the states without a texture", async () => {
    const store = show(preview(0));
    expect(screen.getByText("Select a texture to view.")).toBeInTheDocument();
    store.setState({ selectedTexture: 1, textureLoading: true });
    expect(await screen.findByText("Decoding texture…")).toBeInTheDocument();
    store.setState({ textureLoading: false, textureError: "PF_G16 is not supported yet" });
    expect(await screen.findByText("This texture could not be decoded.")).toBeInTheDocument();
    expect(screen.getByText("PF_G16 is not supported yet")).toBeInTheDocument();
    store.setState({ textureError: null });
    expect(await screen.findByText("Nothing to show.")).toBeInTheDocument();
  });

  test("header names the shown mip; zooms scale the shown mip, pixelated from 2x", async () => {
    const store = show(preview(2, { mip: 2 }));
    await store.getState().loadTexture(2);
    expect(await screen.findByText(/4096×2048 · DXT5 · 13 mips · shown at mip 2 \(1024×512\)/)).toBeInTheDocument();
    const img = screen.getByRole("img") as HTMLImageElement;
    expect(img.dataset.zoom).toBe("fit");
    expect(screen.getByRole("button", { name: "fit" })).toHaveAttribute("aria-pressed", "true");
    const labels = screen.getAllByRole("button").map((b) => b.textContent);
    expect(labels.slice(0, 6)).toEqual(["fit", "0.25×", "0.5×", "1×", "2×", "4×"]);
    fireEvent.click(screen.getByRole("button", { name: "0.5×" }));
    expect(img.style.width).toBe("512px");
    expect(img.style.height).toBe("256px");
    expect(img.style.imageRendering).toBe("auto");
    fireEvent.click(screen.getByRole("button", { name: "2×" }));
    expect(img.style.width).toBe("2048px");
    expect(img.style.imageRendering).toBe("pixelated");
    expect(screen.getByRole("button", { name: "2×" })).toHaveAttribute("aria-pressed", "true");
    // Another texture opens at "fit" again.
    await act(() => store.getState().loadTexture(3));
    expect(screen.getByRole("button", { name: "fit" })).toHaveAttribute("aria-pressed", "true");
  });

  test("Export PNG asks where, names the default after the texture and reports the bytes", async () => {
    const saveDialog = vi.fn(async () => "/out/T_2.png");
    const store = show(preview(2, { unsupported: "PF_BC7 cannot be written yet" }), { saveDialog });
    await store.getState().loadTexture(2);
    expect(await screen.findByText("PF_BC7 cannot be written yet")).toBeInTheDocument();
    const button = screen.getByRole("button", { name: "Export PNG…" });
    expect(button).toHaveAttribute("title", "Decode at full size and save as PNG");
    fireEvent.click(button);
    expect(await screen.findByText("Wrote 1234 bytes to /out/T_2.png")).toBeInTheDocument();
    expect(saveDialog).toHaveBeenCalledWith({ defaultPath: "T_2.png", filters: [{ name: "PNG image", extensions: ["png"] }] });
  });

  test("the export's note goes once the texture is replaced, or its swap reverted", async () => {
    let replaced = false;
    const store = testStore(
      {
        readTexture: async (i) => preview(i, { replaced }),
        exportTexture: async () => 1234,
        swapTexture: async () => {
          replaced = true;
          return { mips: 13, changed: 13, payload: 1 << 20, error: 1.5, png: PNG, warning: null };
        },
        revertTexture: async () => {
          replaced = false;
          return null;
        },
      },
      { openDialog: vi.fn(async () => "/tmp/new.png"), saveDialog: vi.fn(async () => "/out/T_2.png"), openUrl: vi.fn(), appVersion: vi.fn() },
    );
    render(
      <StoreProvider store={store}>
        <TexturePane />
      </StoreProvider>,
    );
    await act(() => store.getState().loadTexture(2));
    for (const change of [() => store.getState().swapTexture("/tmp/new.png"), () => store.getState().revertTexture()]) {
      fireEvent.click(screen.getByRole("button", { name: "Export PNG…" }));
      expect(await screen.findByText("Wrote 1234 bytes to /out/T_2.png")).toBeInTheDocument();
      await act(change);
      expect(screen.queryByText(/^Wrote /)).toBeNull();
    }
  });

  test("a failed swap or export shows the message beside the buttons and keeps the preview", async () => {
    const project = statusOf({ root: "/mods/a", meta: { schema_version: 1, name: "A", slug: "a", version: "1.0.0", summary: "" } });
    const store = testStore(
      {
        readTexture: async (i) => preview(i),
        projectStatus: async () => project,
        swapTexture: () => Promise.reject("not a PNG: wrong signature"),
        exportTexture: () => Promise.reject("/out/T_6.png: permission denied"),
      },
      { openDialog: vi.fn(async () => "/tmp/notes.txt"), saveDialog: vi.fn(async () => "/out/T_6.png"), openUrl: vi.fn(), appVersion: vi.fn() },
    );
    store.setState({ project });
    render(
      <StoreProvider store={store}>
        <TexturePane />
      </StoreProvider>,
    );
    await act(() => store.getState().loadTexture(6));
    fireEvent.click(screen.getByRole("button", { name: "Replace…" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("not a PNG: wrong signature");
    expect(screen.queryByText("This texture could not be decoded.")).toBeNull();
    expect(screen.getByRole("img")).toHaveAttribute("src", PNG);
    expect(screen.getByRole("button", { name: "Replace…" })).toBeEnabled();
    fireEvent.click(screen.getByRole("button", { name: "Export PNG…" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("/out/T_6.png: permission denied"));
    expect(screen.getByRole("button", { name: "Export PNG…" })).toBeInTheDocument();
    // A texture that does not read still replaces the pane.
    await act(() => store.getState().loadTexture(7).then(() => store.setState({ texture: null, textureError: "PF_G16 is not supported yet" })));
    expect(screen.getByText("This texture could not be decoded.")).toBeInTheDocument();
    expect(screen.queryByRole("img")).toBeNull();
  });

  test("Replace is disabled with the swap's refusal on a texture whose mips sit inline", async () => {
    const refusal = "this texture keeps its mips inline in the export, which cannot be rewritten yet";
    const project = statusOf({ root: "/mods/a", meta: { schema_version: 1, name: "A", slug: "a", version: "1.0.0", summary: "" } });
    const store = show(preview(8, { unsupported: refusal }));
    store.setState({ project });
    await act(() => store.getState().loadTexture(8));
    const replace = screen.getByRole("button", { name: "Replace…" });
    expect(replace).toBeDisabled();
    expect(replace).toHaveAttribute("title", refusal);
  });

  test("a cancelled save dialog writes nothing", async () => {
    const exportTexture = vi.fn(async () => 1);
    const store = testStore({ readTexture: async () => preview(5), exportTexture }, {
      openDialog: vi.fn(),
      saveDialog: vi.fn(async () => null),
      openUrl: vi.fn(),
      appVersion: vi.fn(),
    });
    render(
      <StoreProvider store={store}>
        <TexturePane />
      </StoreProvider>,
    );
    await store.getState().loadTexture(5);
    fireEvent.click(await screen.findByRole("button", { name: "Export PNG…" }));
    await waitFor(() => expect(store.deps.shell.saveDialog).toHaveBeenCalled());
    expect(exportTexture).not.toHaveBeenCalled();
  });
});
