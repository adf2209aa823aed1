import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { Api } from "../../api/client";
import type { ProjectStatus, TexturePreview, TextureSwapResult } from "../../api/types";
import { StoreProvider } from "../../store/context";
import { deferred, testStore } from "../../test/util";
import { TexturePane } from "../views/TexturePane";

const PNG = "data:image/png;base64,iVBORw0KGgo=";
const SWAPPED = "data:image/png;base64,c3dhcHBlZA==";
const NO_PROJECT = "Create or open a mod project first — a swap is saved as part of a mod.";

function preview(extra: Partial<TexturePreview> = {}): TexturePreview {
  return {
    path: "Textures/T_Rock",
    width: 512,
    height: 512,
    format: "PF_DXT5",
    mip: 0,
    num_mips: 10,
    png: PNG,
    unsupported: null,
    replaced: false,
    ...extra,
  };
}

const report: TextureSwapResult = { mips: 10, changed: 1_398_101, payload: 2_796_336, error: 2.414, png: SWAPPED, warning: null };

async function show(options: { project: boolean; first?: TexturePreview; api?: Partial<Api> }) {
  let current = options.first ?? preview();
  const openDialog = vi.fn(async () => "/home/me/rock.png");
  const store = testStore(
    {
      readTexture: async () => current,
      swapTexture: async () => {
        current = preview({ replaced: true });
        return report;
      },
      revertTexture: async () => {
        current = preview();
        return null;
      },
      projectStatus: async () => ({ root: "/mods/rock" }) as ProjectStatus,
      ...options.api,
    },
    { openDialog, saveDialog: vi.fn(), openUrl: vi.fn(), appVersion: vi.fn() },
  );
  if (options.project) store.setState({ project: { root: "/mods/rock" } as ProjectStatus });
  render(
    <StoreProvider store={store}>
      <TexturePane />
    </StoreProvider>,
  );
  await store.getState().loadTexture(0);
  return { store, openDialog };
}

describe("texture swap in the pane", () => {
  test("Replace is disabled with the reason as its tooltip", async () => {
    const cases = [
      { project: false, first: preview(), reason: NO_PROJECT },
      { project: true, first: preview({ unsupported: "PF_BC7 cannot be written yet" }), reason: "PF_BC7 cannot be written yet" },
      { project: false, first: preview({ unsupported: "PF_R16F cannot be written yet" }), reason: "PF_R16F cannot be written yet" },
    ];
    for (const c of cases) {
      const { openDialog } = await show(c);
      const replace = await screen.findByRole("button", { name: "Replace…" });
      expect(replace).toBeDisabled();
      expect(replace).toHaveAttribute("title", c.reason);
      fireEvent.click(replace);
      expect(openDialog).not.toHaveBeenCalled();
      document.body.innerHTML = "";
    }
  });

  test("a swap asks for a PNG, shows Encoding… while it runs, then the report and the rewritten image", async () => {
    const gate = deferred<void>();
    let current = preview();
    const { store, openDialog } = await show({
      project: true,
      api: {
        readTexture: async () => current,
        swapTexture: async () => {
          await gate.promise;
          current = preview({ replaced: true });
          return report;
        },
      },
    });
    const replace = await screen.findByRole("button", { name: "Replace…" });
    expect(replace).toHaveAttribute("title", "Replace these pixels with a PNG");
    fireEvent.click(replace);
    await waitFor(() => expect(openDialog).toHaveBeenCalledWith({ filters: [{ name: "PNG image", extensions: ["png"] }] }));
    expect(await screen.findByRole("button", { name: "Encoding…" })).toBeDisabled();
    expect(
      screen.getByText("Re-encoding every mip at the shipped size and format — this takes a few seconds on a large texture."),
    ).toBeInTheDocument();
    gate.resolve();
    expect(await screen.findByText("This mod replaces this texture.")).toBeInTheDocument();
    expect(
      screen.getByText("Re-encoded 10 mips; 1,398,101 of 2,796,336 payload bytes changed; readback error 2.41 / 255."),
    ).toBeInTheDocument();
    expect((screen.getByRole("img") as HTMLImageElement).src).toBe(SWAPPED);
    expect(store.getState().textureSwapping).toBe(false);

    const revert = screen.getByRole("button", { name: "Revert" });
    expect(revert).toHaveAttribute("title", "Drop this swap and go back to what the game ships");
    current = preview();
    fireEvent.click(revert);
    await waitFor(() => expect(screen.queryByText("This mod replaces this texture.")).toBeNull());
    expect(screen.queryByRole("button", { name: "Revert" })).toBeNull();
    expect((screen.getByRole("img") as HTMLImageElement).src).toBe(PNG);
  });

  test("a replaced texture without a report of this session shows the recipe's note; one mip is singular", async () => {
    await show({ project: true, first: preview({ replaced: true }) });
    expect(await screen.findByText("This mod replaces this texture.")).toBeInTheDocument();
    expect(
      screen.getByText(
        "Showing the replacement image the recipe holds. It is re-encoded against the game when the mod is tested or exported.",
      ),
    ).toBeInTheDocument();
    document.body.innerHTML = "";
    const { store } = await show({ project: true });
    store.setState({ texture: preview({ replaced: true }), swapReport: { ...report, mips: 1, changed: 5, payload: 16 } });
    expect(await screen.findByText("Re-encoded 1 mip; 5 of 16 payload bytes changed; readback error 2.41 / 255.")).toBeInTheDocument();
  });

  test("a cancelled dialog swaps nothing", async () => {
    const swapTexture = vi.fn();
    const { openDialog } = await show({ project: true, api: { swapTexture } });
    openDialog.mockResolvedValueOnce(null as unknown as string);
    fireEvent.click(await screen.findByRole("button", { name: "Replace…" }));
    await waitFor(() => expect(openDialog).toHaveBeenCalled());
    expect(swapTexture).not.toHaveBeenCalled();
  });
});
