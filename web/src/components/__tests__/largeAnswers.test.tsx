// Answers as large as the back end allows: the page draws a bounded part of every list they
// carry, counted here in rendered rows, and says how many it left out.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import type { EditView, ProjectStatus, ScriptDiagnostic, TagChanges, TextureEntry } from "../../api/types";
import { StoreProvider } from "../../store/context";
import { testStore } from "../../test/util";
import { LIST_STEP } from "../Capped";
import { TexturesBrowser } from "../browse/TexturesBrowser";
import { CHANGED_TAGS_STEP, EDITS_STEP, ModPanel } from "../views/ModPanel";
import { EDITOR_LINES, LISTED_ERRORS, ScriptEditor } from "../views/script/ScriptEditor";

const edit = (i: number): EditView => ({ field: `values[${i}].speed`, value: String(i), before: null, stale: false });

function bigProject(): ProjectStatus {
  // Two tags with thousands of edits each, then hundreds of tags with one.
  const changes: TagChanges[] = [
    { group: "weapon", tag: "objects/weapons/rifle", index: 1, edits: Array.from({ length: 3000 }, (_, i) => edit(i)) },
    { group: "weapon", tag: "objects/weapons/pistol", index: 2, edits: Array.from({ length: 3000 }, (_, i) => edit(i)) },
  ];
  for (let t = 0; t < 400; t++) changes.push({ group: "biped", tag: `objects/characters/c${t}`, index: null, edits: [edit(t)] });
  return {
    root: "/mods/big",
    meta: { schema_version: 1, name: "Big", slug: "big", version: "0.1.0", summary: "" },
    changes,
    textures: Array.from({ length: 120 }, (_, i) => ({ path: `Textures/T_${i}`, index: i, bytes: 4096 })),
    test_files: [],
  };
}

describe("lists from large answers", () => {
  test("the mod tab draws a step of the changed tags and of each tag's edits, with the rest as N more", () => {
    const store = testStore();
    store.setState({ project: bigProject() });
    const { container } = render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    screen.getByText("Changes · 6400 edits in 402 tags · 120 textures");
    const drawnEdits = () => container.querySelectorAll(".mod-edit").length;
    expect(container.querySelectorAll(".mod-change")).toHaveLength(CHANGED_TAGS_STEP * 2);
    expect(drawnEdits()).toBe(2 * EDITS_STEP + (CHANGED_TAGS_STEP - 2));
    expect(screen.getAllByRole("button", { name: `${(3000 - EDITS_STEP).toLocaleString()} more` })).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: `${402 - CHANGED_TAGS_STEP} more` }));
    expect(drawnEdits()).toBe(2 * EDITS_STEP + (2 * CHANGED_TAGS_STEP - 2));
    fireEvent.click(screen.getAllByRole("button", { name: `${(3000 - EDITS_STEP).toLocaleString()} more` })[0]);
    expect(drawnEdits()).toBe(3 * EDITS_STEP + (2 * CHANGED_TAGS_STEP - 2));
    screen.getByRole("button", { name: `${120 - CHANGED_TAGS_STEP} more` });
  });

  test("the script editor lists the first errors and counts the rest", () => {
    const errors: ScriptDiagnostic[] = Array.from({ length: 100_000 }, (_, i) => ({ line: i + 1, message: "unexpected )" }));
    const text = ")\n".repeat(1_000);
    const { container } = render(<ScriptEditor text={text} onChange={() => {}} errors={errors} />);
    const lines = container.querySelectorAll(".editor-errors > div");
    expect(lines).toHaveLength(LISTED_ERRORS + 1);
    expect(lines[0].textContent).toBe("line 1: unexpected )");
    expect(lines[LISTED_ERRORS].textContent).toBe(`… and ${(100_000 - LISTED_ERRORS).toLocaleString()} more`);
    // The text area's coloured copy holds only the lines in view.
    expect(container.querySelectorAll(".editor-line").length).toBeLessThan(100);
  });

  test("a draft longer than the editor holds is shown a step of lines at a time, out of the text area", () => {
    const lines = EDITOR_LINES + 1;
    const { container } = render(<ScriptEditor text={")\n".repeat(lines - 1)} onChange={() => {}} errors={[{ line: 1, message: "unexpected )" }]} />);
    expect(container.querySelector("textarea")).toBeNull();
    screen.getByText(new RegExp(`^This draft has ${lines.toLocaleString()} lines, more than the editor holds`));
    expect(container.querySelectorAll(".script-line")).toHaveLength(400);
    screen.getByText("line 1: unexpected )");
  });

  test("a browser list draws a step of its rows and adds a step per press of N more", () => {
    const store = testStore();
    const textures: TextureEntry[] = Array.from({ length: 5000 }, (_, i) => ({ index: i, path: `Textures/T_${i}`, size: 1 }));
    store.setState({ textures });
    const { container } = render(
      <StoreProvider store={store}>
        <TexturesBrowser />
      </StoreProvider>,
    );
    expect(container.querySelectorAll(".item-row")).toHaveLength(LIST_STEP);
    fireEvent.click(screen.getByRole("button", { name: `${(5000 - LIST_STEP).toLocaleString()} more` }));
    expect(container.querySelectorAll(".item-row")).toHaveLength(2 * LIST_STEP);
  });
});
