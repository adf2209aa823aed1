// A tag's content pane on a tag view the test makes: the view, its fields, and the pane opened on it.
import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import type { FieldNode, TagView } from "../api/types";
import { fieldNode } from "../api/mock/sample";
import { mockShell, type ShellServices } from "../api/shell";
import { ContentPane } from "../components/ContentPane";
import { StoreProvider } from "../store/context";
import { settle, testStore } from "./util";

/** A field node of the given type and value. */
export const leaf = (name: string, type: string, value: string, extra: Partial<FieldNode> = {}): FieldNode =>
  fieldNode({ kind: "field", name, type, offset: 8, size: 4, value, ...extra });

/** A weapon tag's view holding `fields`. */
export const tagView = (fields: FieldNode[], extra: Partial<TagView> = {}): TagView => ({
  path: "Meteorite/Content/Tags/objects/w.weapon.ubulk",
  group: "weapon",
  four_cc: "weap",
  version: 3,
  chunk_size: 1234567,
  data_size: 4096,
  data_exact: true,
  error: null,
  node_count: 1,
  edited: [],
  fields,
  ...extra,
});

/** The content pane with `tag` open (as tag 3) in `mode`; set_field answers with a change of one byte. */
export async function showTag(
  tag: TagView,
  mode: "form" | "tree" | "script" = "form",
  overrides: Parameters<typeof testStore>[0] = {},
  shell: ShellServices = mockShell,
) {
  localStorage.setItem("tag-editor-view", mode === "script" ? "form" : mode);
  const setField = vi.fn(async () => ({ path: "", type: "", before: "", after: "", changed_bytes: 1 }));
  const store = testStore({ readTag: async () => tag, setField, ...overrides }, shell);
  await store.getState().detect();
  if (mode === "script") store.getState().setViewMode("script");
  const { container } = render(
    <StoreProvider store={store}>
      <ContentPane />
    </StoreProvider>,
  );
  await act(async () => {
    store.getState().openTab("tag", 3, "w.weapon");
    await settle();
  });
  return { store, setField, container };
}
