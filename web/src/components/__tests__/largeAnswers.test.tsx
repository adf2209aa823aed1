// Answers as large as the back end allows: the page draws a bounded part of every list they
// carry, counted here in rendered rows, and says how many it left out.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import type { ReactNode } from "react";
import { listed } from "../../api/client";
import type { DirNode, EditView, GroupEntry, ProjectStatus, Release, ScriptDiagnostic, SoundEntry, TagChanges, TagEntry, TextureEntry } from "../../api/types";
import { StoreProvider } from "../../store/context";
import { leaf, showTag, tagView } from "../../test/tagView";
import { testStore } from "../../test/util";
import { LIST_STEP } from "../Capped";
import type { AppState } from "../../store/types";
import { FilesBrowser } from "../browse/FilesBrowser";
import { GroupsBrowser } from "../browse/GroupsBrowser";
import { SoundsBrowser } from "../browse/SoundsBrowser";
import { TexturesBrowser } from "../browse/TexturesBrowser";
import { ENUM_DROPDOWN_LIMIT } from "../views/tag/TagForm";
import { ITEMS_STEP, NOTE_TEXT_LIMIT, RELEASES_STEP, ReleaseNotes, SECTIONS_STEP } from "../WhatsNewDialog";
import { CHANGE_ROWS_STEP, EDITS_STEP, ModPanel, TEXTURES_STEP } from "../views/ModPanel";
import { EDITOR_LINES, LISTED_ERRORS, ScriptEditor } from "../views/script/ScriptEditor";

const edit = (i: number): EditView => ({ field: `values[${i}].speed`, value: String(i), before: null, stale: false });

function bigProject(): ProjectStatus {
  // As the back end lists a project too large for one answer: two tags with thousands of
  // edits, each listing its first hundred, then hundreds of tags with one; more tags, edits
  // and textures are counted than listed.
  const changes: TagChanges[] = [
    { group: "weapon", tag: "objects/weapons/rifle", index: 1, edits: Array.from({ length: 100 }, (_, i) => edit(i)), edit_count: 3000 },
    { group: "weapon", tag: "objects/weapons/pistol", index: 2, edits: Array.from({ length: 100 }, (_, i) => edit(i)), edit_count: 3000 },
  ];
  for (let t = 0; t < 58; t++) changes.push({ group: "biped", tag: `objects/characters/c${t}`, index: null, edits: [edit(t)], edit_count: 1 });
  return {
    root: "/mods/big",
    meta: { schema_version: 1, name: "Big", slug: "big", version: "0.1.0", summary: "" },
    changes,
    textures: Array.from({ length: 120 }, (_, i) => ({ path: `Textures/T_${i}`, index: i, bytes: 4096 })),
    test_files: [],
    tag_count: 10_060,
    edit_count: 16_400,
    texture_count: 130,
    test_file_count: 0,
  };
}

describe("lists from large answers", () => {
  test("the mod tab draws a step of rows of the changed tags, every listed edit of each, with the rest as N more", () => {
    const store = testStore();
    store.setState({ project: bigProject() });
    const { container } = render(
      <StoreProvider store={store}>
        <ModPanel />
      </StoreProvider>,
    );
    // The heading counts what the project holds, not what the answer lists.
    screen.getByText("Changes · 16400 edits in 10060 tags · 130 textures");
    const drawnEdits = () => container.querySelectorAll(".mod-edit").length;
    const drawnTags = () => container.querySelectorAll('.mod-change [title="Revert every edit to this tag"]').length;
    const textureRowsDrawn = () => container.querySelectorAll('.mod-change [title="Revert this swap"]').length;
    // The two large tags with their 100 listed edits each (202 rows), then tags of one edit
    // (2 rows) while the step of rows lasts.
    const firstTags = 2 + Math.floor((CHANGE_ROWS_STEP - 202) / 2);
    expect(EDITS_STEP).toBeGreaterThanOrEqual(100);
    expect(drawnTags()).toBe(firstTags);
    expect(drawnEdits()).toBe(200 + (firstTags - 2));
    expect(textureRowsDrawn()).toBe(Math.min(120, TEXTURES_STEP));
    // Every edit the status lists of a tag is drawn; the rest is a count, with no button.
    expect(screen.getAllByText(`${(3000 - 100).toLocaleString()} more not listed`)).toHaveLength(2);
    const tagMore = (n: number) => screen.getByRole("button", { name: `${n.toLocaleString()} more` });
    // Once the 60 listed tags are drawn, the 10,000 others are a count.
    fireEvent.click(tagMore(10_060 - firstTags));
    expect(drawnTags()).toBe(60);
    expect(drawnEdits()).toBe(200 + 58);
    screen.getByText(`${(10_000).toLocaleString()} more not listed`);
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

  test("a paste that makes the draft longer than the editor holds goes to the draft, not into the text area", () => {
    const changes: string[] = [];
    const { container } = render(<ScriptEditor text={"(a)\n(b)"} onChange={(t) => changes.push(t)} errors={[]} />);
    const area = container.querySelector("textarea")!;
    area.setSelectionRange(4, 7); // "(b)"
    const paste = (text: string) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.assign(event, { clipboardData: { getData: (kind: string) => (kind === "text/plain" ? text : "") } });
      area.dispatchEvent(event);
      return event.defaultPrevented;
    };
    // A short paste is the text area's own.
    expect(paste("(c)\n(d)")).toBe(false);
    expect(changes).toEqual([]);
    const long = "(x)\n".repeat(EDITOR_LINES);
    expect(paste(long)).toBe(true);
    expect(changes).toEqual([`(a)\n${long}`]);
  });

  // Each browser with 5,000 rows in its list, and the selector of a row of it.
  const browsers: [string, () => Partial<AppState>, () => ReactNode, string][] = [
    [
      "textures",
      () => ({ textures: Array.from({ length: 5000 }, (_, i): TextureEntry => ({ index: i, path: `Textures/T_${i}`, size: 1 })) }),
      () => <TexturesBrowser />,
      ".item-row",
    ],
    [
      "sounds",
      () => ({
        sounds: Array.from({ length: 5000 }, (_, i): SoundEntry => ({ index: i, path: `Media/${i}.wem`, language: null, size: 1, event: i % 2 ? `Play_${i}` : null })),
      }),
      () => <SoundsBrowser />,
      ".sound-row",
    ],
    [
      "files",
      () => ({
        entries: Array.from({ length: 5000 }, (_, i): DirNode => ({ name: `T_${i}`, path: `Textures/T_${i}`, kind: "texture", index: i, size: 1, children: null })),
      }),
      () => <FilesBrowser />,
      ".file-row",
    ],
    [
      "groups",
      () => ({ groups: Array.from({ length: 5000 }, (_, i): GroupEntry => ({ group: `group${i}`, four_cc: "grup", count: 1 })) }),
      () => <GroupsBrowser />,
      ".group-row",
    ],
    [
      "tags of a group",
      () => ({
        selectedGroup: "weapon",
        tags: Array.from({ length: 5000 }, (_, i): TagEntry => ({ index: i, group: "weapon", path: `objects/w${i}`, short: `objects/w${i}`, size: 1 })),
      }),
      () => <GroupsBrowser />,
      ".tag-row",
    ],
  ];
  test.each(browsers)("the %s browser draws a step of its rows and adds a step per press of N more", (_, state, browser, row) => {
    const store = testStore();
    store.setState(state());
    const { container } = render(<StoreProvider store={store}>{browser()}</StoreProvider>);
    expect(container.querySelectorAll(row)).toHaveLength(LIST_STEP);
    fireEvent.click(screen.getByRole("button", { name: `${(5000 - LIST_STEP).toLocaleString()} more` }));
    expect(container.querySelectorAll(row)).toHaveLength(2 * LIST_STEP);
  });

  test("a browser list whose answer was cut at its budget counts the rows it left out", () => {
    const store = testStore();
    const rows: (TextureEntry | number)[] = Array.from({ length: 3 }, (_, i) => ({ index: i, path: `Textures/T_${i}`, size: 1 }));
    store.setState({ textures: listed<TextureEntry>([...rows, 497]) });
    const { container } = render(
      <StoreProvider store={store}>
        <TexturesBrowser />
      </StoreProvider>,
    );
    expect(container.querySelectorAll(".item-row")).toHaveLength(3);
    screen.getByText("497 more not listed");
  });

  test("a field whose layout names thousands of options draws a bounded control and reaches every option", async () => {
    const names = (n: number) => Array.from({ length: n }, (_, i) => `option_${i}`);
    const { setField, container } = await showTag(
      tagView([
        leaf("kind", "long enum", "option_7", { options: names(5_000), selected: ["option_7"] }),
        leaf("mask", "long flags", "0x1", { options: names(5_000), selected: ["option_0"] }),
        leaf("small", "short enum", "option_1", { options: names(ENUM_DROPDOWN_LIMIT), selected: ["option_1"] }),
      ]),
    );
    // A list up to the limit stays a drop-down; a longer one is a text input that takes any name.
    expect(container.querySelectorAll("option")).toHaveLength(ENUM_DROPDOWN_LIMIT);
    const kind = screen.getByLabelText("kind") as HTMLInputElement;
    expect(kind.tagName).toBe("INPUT");
    expect(kind.value).toBe("option_7");
    fireEvent.change(kind, { target: { value: "option_4999" } });
    fireEvent.keyDown(kind, { key: "Enter" });
    expect(setField).toHaveBeenLastCalledWith(3, "kind", "option_4999");
    // Flags draw a step of checkboxes, a step more per press of N more.
    const boxes = () => container.querySelectorAll(".flags-box input[type=checkbox]").length;
    expect(boxes()).toBe(LIST_STEP);
    fireEvent.click(screen.getByLabelText(`option_${LIST_STEP - 1}`));
    expect(setField).toHaveBeenLastCalledWith(3, "mask", `option_0 | option_${LIST_STEP - 1}`);
    fireEvent.click(screen.getByRole("button", { name: `${(5_000 - LIST_STEP).toLocaleString()} more` }));
    expect(boxes()).toBe(2 * LIST_STEP);
  });

  test("release notes draw a step of releases, of each one's sections and of each section's items, and cut long texts", () => {
    // 60 releases of 100 sections of 100 items: 600,000 lines from a hub answer of about 8 MB.
    const release = (r: number): Release => ({
      product: "tag-editor",
      version: `0.${r}.0`,
      title: r === 0 ? "t".repeat(1_000_000) : `Release ${r}`,
      date: "",
      summary: "",
      sections: Array.from({ length: 100 }, (_, s) => ({
        heading: "Fixed",
        items: Array.from({ length: 100 }, (_, i) => (r === 0 && s === 0 && i === 1 ? "i".repeat(1_000_000) : `item ${r}.${s}.${i}`)),
      })),
      tag: `tag-editor-${r}`,
      productName: "BRUNDAX Tag Editor",
      path: "",
    });
    const { container } = render(<ReleaseNotes releases={Array.from({ length: 60 }, (_, r) => release(r))} />);
    const drawn = (selector: string) => container.querySelectorAll(selector).length;
    const buttons = (text: string) => [...container.querySelectorAll("button")].filter((b) => b.textContent === text);
    expect(drawn(".release")).toBe(RELEASES_STEP);
    expect(drawn(".release-section")).toBe(RELEASES_STEP * SECTIONS_STEP);
    expect(drawn(".release-section li")).toBe(RELEASES_STEP * SECTIONS_STEP * ITEMS_STEP);
    expect(container.querySelector(".release-title")!.textContent).toHaveLength(NOTE_TEXT_LIMIT + 1);
    expect(container.querySelectorAll(".release-section li")[1].textContent).toHaveLength(NOTE_TEXT_LIMIT + 1);
    expect(buttons(`${60 - RELEASES_STEP} more`)).toHaveLength(1);
    fireEvent.click(buttons(`${60 - RELEASES_STEP} more`)[0]);
    expect(drawn(".release")).toBe(2 * RELEASES_STEP);
    fireEvent.click(buttons(`${100 - SECTIONS_STEP} more`)[0]);
    expect(drawn(".release-section")).toBe(2 * RELEASES_STEP * SECTIONS_STEP + SECTIONS_STEP);
    fireEvent.click(buttons(`${100 - ITEMS_STEP} more`)[0]);
    expect(drawn(".release-section li")).toBe((2 * RELEASES_STEP * SECTIONS_STEP + SECTIONS_STEP) * ITEMS_STEP + ITEMS_STEP);
    expect(container.querySelector(".release-section")!.querySelectorAll("li")[2 * ITEMS_STEP - 1].textContent).toBe(`item 0.0.${2 * ITEMS_STEP - 1}`);
  });
});
