// A text of an answer can be megabytes long (a string value set by a project from elsewhere, a
// reference path, a name in the game's files). Every view draws at most `TEXT_CUT` characters
// of any one text, says how many more there are, and edits a longer value a window at a time.
// What is held is the characters the page puts in the document: text, input values, tooltips.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, test } from "vitest";
import type { FieldNode, ProjectStatus, SoundView } from "../../api/types";
import { fieldNode } from "../../api/mock/sample";
import { cutNote, cutTitle, TEXT_CUT } from "../../lib/cut";
import { hasLineLongerThan } from "../../lib/lines";
import { StoreProvider } from "../../store/context";
import { leaf, showTag, tagView } from "../../test/tagView";
import { settle, statusOf, testStore } from "../../test/util";
import { CutText } from "../CutText";
import { GroupsBrowser } from "../browse/GroupsBrowser";
import { SoundsBrowser } from "../browse/SoundsBrowser";
import { TexturesBrowser } from "../browse/TexturesBrowser";
import { TabStrip } from "../TabStrip";
import { ModPanel } from "../views/ModPanel";
import { PublishPanel } from "../views/PublishPanel";
import { ScriptEditor } from "../views/script/ScriptEditor";
import { ScriptViewer } from "../views/script/ScriptViewer";
import { SoundPane } from "../views/SoundPane";
import { SoundPlayer } from "../views/SoundPlayer";
import { ErrorBanner } from "../ErrorBanner";

/** A text of a megabyte, as one value of an answer may be. */
const LONG = 1 << 20;
const long = (seed: string) => seed.repeat(Math.ceil(LONG / seed.length)).slice(0, LONG);

/** The characters a document holds for the reader: its text, the values of its inputs and its tooltips and labels. */
function drawnCharacters(root: Element): number {
  let count = root.textContent?.length ?? 0;
  for (const element of root.querySelectorAll("*")) {
    if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) count += element.value.length;
    for (const name of ["title", "aria-label", "alt", "placeholder"]) count += element.getAttribute(name)?.length ?? 0;
  }
  return count;
}

/** Whatever a view holds besides the long texts, at most: the page's own words and the few cut texts. */
const BOUND = 20 * TEXT_CUT;

function renderWith(store: ReturnType<typeof testStore>, view: ReactNode) {
  return render(<StoreProvider store={store}>{view}</StoreProvider>).container;
}

const project = (over: Partial<ProjectStatus> = {}) =>
  statusOf({
    changes: [
      {
        group: "weapon",
        tag: long("objects/weapons/rifle/"),
        index: 1,
        edits: [{ field: long("barrels[0]."), before: long("b"), value: long("v"), stale: false }],
      },
    ],
    ...over,
  });

const sound = (): SoundView => ({
  path: long("Media/English(US)/"),
  language: long("English(US)"),
  size: 2048,
  info: null,
  error: long("no fmt chunk "),
  events: [{ name: long("Play_"), package: long("/Game/Audio/"), sources: [long("VO\\b30\\")] }],
});

describe("one long text is drawn in part", () => {
  test("CutText draws the first characters, or the last, and names how many more there are", () => {
    const { container, rerender } = render(<CutText text={"a".repeat(10) + "b".repeat(5)} limit={10} />);
    expect(container.textContent).toBe(`${"a".repeat(10)} … ${cutNote(5)}`);
    rerender(<CutText text={"a".repeat(10) + "b".repeat(5)} limit={10} end />);
    expect(container.textContent).toBe(`${cutNote(5)} … ${"a".repeat(5)}${"b".repeat(5)}`);
    rerender(<CutText text="short" limit={10} />);
    expect(container.textContent).toBe("short");
    expect(cutTitle("x".repeat(TEXT_CUT + 1))).toBe(`${"x".repeat(TEXT_CUT)}… 1 more character`);
    expect(hasLineLongerThan(`a\n${"b".repeat(11)}\nc`, 10)).toBe(true);
    expect(hasLineLongerThan(`a\n${"b".repeat(10)}\n${"c".repeat(10)}`, 10)).toBe(false);
    expect(hasLineLongerThan("d".repeat(11), 10)).toBe(true);
  });

  // Each view is given texts of a megabyte; it may draw its own words and TEXT_CUT characters of each.
  const cases: [string, () => Promise<Element> | Element][] = [
    [
      "the tag form: a string id, a tag reference, a data field, a name and a block's element label",
      async () => {
        const block = fieldNode({
          kind: "block",
          name: long("weapons"),
          type: "block",
          count: 1,
          children: [fieldNode({ kind: "element", name: "[0]", type: "element", children: [leaf("name", "string id", `"${long("n")}"`)] })],
        });
        const fields: FieldNode[] = [
          leaf("label", "string id", `"${long("s")}"`),
          leaf("model", "tag reference", `hlmt:${long("r")}`, { reference: { group: "hlmt", path: long("objects\\r") } }),
          leaf("blob", "data", long("00 ")),
          leaf(long("speed"), "real", "1"),
          block,
        ];
        return (await showTag(tagView(fields, { path: long("Meteorite/Content/"), edited: [] }), "form")).container;
      },
    ],
    [
      "the tree view: values, names, a reference, a block's definition name",
      async () => {
        const fields: FieldNode[] = [
          leaf("label", "string id", `"${long("s")}"`),
          leaf(long("speed"), "real", "1"),
          leaf("model", "tag reference", `hlmt:${long("r")}`, { reference: { group: long("hlmt"), path: long("objects\\r") } }),
          fieldNode({ kind: "block", name: long("weapons"), type: "block", block: long("weapon_block"), count: 0, children: [] }),
        ];
        return (await showTag(tagView(fields), "tree")).container;
      },
    ],
    [
      "the tag header and its linked packages, the edit bar's last change and error",
      async () => {
        const { store, container } = await showTag(tagView([leaf("label", "string id", '"x"')], { path: long("Meteorite/") }));
        await act(async () => {
          store.setState({
            tagLinks: [
              { label: long("BP_"), package: long("/Game/"), kind: "asset", index: null },
              { label: long("T_"), package: long("/Game/T/"), kind: "texture", index: 4 },
            ],
            lastEdit: { path: long("p."), type: "string id", before: long("b"), after: long("a"), changed_bytes: 1 },
            editError: long("refused "),
          });
          await settle();
        });
        return container;
      },
    ],
    [
      "the mod tab: a changed tag's name, an edit's field, before and value, the project's details and warnings",
      () => {
        const store = testStore();
        store.setState({
          project: project({ meta: { schema_version: 1, name: long("Mod "), slug: long("mod-"), version: long("1."), summary: long("s") } }),
          projectWarnings: [long("image missing ")],
          projectError: long("failed "),
        });
        return renderWith(store, <ModPanel />);
      },
    ],
    [
      "the browsers' rows: groups and tags, textures, sounds",
      () => {
        const store = testStore();
        store.setState({
          groups: [{ group: long("weapon"), four_cc: "weap", count: 1 }],
          tags: [{ index: 1, group: long("weapon"), short: long("objects/w/"), size: 1 }],
          textures: [{ index: 2, path: long("Textures/T/"), width: 1, height: 1, format: "PF_DXT1", size: 1 }],
          sounds: [{ index: 3, path: long("Media/a/"), language: long("English"), event: long("Play_"), size: 1 }],
          query: "x",
        } as never);
        const root = document.createElement("div");
        for (const view of [<GroupsBrowser key="g" />, <TexturesBrowser key="t" />, <SoundsBrowser key="s" />])
          root.append(renderWith(store, view));
        return root;
      },
    ],
    [
      "the tab strip's labels",
      () => {
        const store = testStore();
        store.setState({ tabs: [{ id: "tag:1", kind: "tag", index: 1, label: long("rifle.") }], activeTab: "tag:1" } as never);
        return renderWith(store, <TabStrip />);
      },
    ],
    [
      "the sound pane: its path, language, error and events",
      async () => {
        const store = testStore({ readSound: async () => sound() });
        const container = renderWith(store, <SoundPane />);
        await act(async () => {
          await store.getState().loadSound(3);
          await settle();
        });
        fireEvent.click(container.querySelector("summary")!);
        return container;
      },
    ],
    [
      "the hub's findings and the publish error",
      () => {
        const store = testStore();
        store.setState({
          project: project(),
          hub: { base: "https://hub.example", has_key: true, username: long("u") },
          hubError: long("refused "),
          publishResult: { slug: "p", version: long("1."), status: long("held"), findings: [{ level: "error", code: long("C"), message: long("m") }], url: "" },
        } as never);
        return renderWith(store, <PublishPanel />);
      },
    ],
    ["a script line in the viewer", () => render(<ScriptViewer text={`(a)\n${long("(b) ")}\n(c)`} jump={null} />).container],
    [
      "the error banner and a sound that could not be played",
      async () => {
        const store = testStore({ playSound: async () => Promise.reject(long("not supported ")) });
        store.setState({ error: long("read failed ") });
        const container = renderWith(
          store,
          <>
            <ErrorBanner />
            <SoundPlayer index={0} />
          </>,
        );
        await screen.findByText(/This sound could not be played/);
        return container;
      },
    ],
  ];
  test.each(cases)("%s", async (_, draw) => {
    const root = await draw();
    const drawn = drawnCharacters(root);
    expect(drawn).toBeGreaterThan(TEXT_CUT);
    expect(drawn).toBeLessThan(BOUND);
    expect(root.querySelector(".text-cut")).not.toBeNull();
  });
});

describe("a long value is edited a window at a time", () => {
  test("the form edits a window of a long string and sends the whole value with it changed", async () => {
    const value = `${"a".repeat(TEXT_CUT)}${"b".repeat(TEXT_CUT)}${"c".repeat(10)}`;
    const { setField, container } = await showTag(tagView([leaf("label", "string id", `"${value}"`)]), "form");
    screen.getByText(`1–${TEXT_CUT.toLocaleString()} of ${value.length.toLocaleString()} characters`);
    const input = screen.getByLabelText("label") as HTMLInputElement;
    expect(input.value).toBe("a".repeat(TEXT_CUT));
    // Unchanged, leaving it sends nothing.
    fireEvent.blur(input);
    expect(setField).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle("The characters after these"));
    expect(input.value).toBe("b".repeat(TEXT_CUT));
    fireEvent.click(screen.getByTitle("The characters after these"));
    expect(input.value).toBe("c".repeat(10));
    expect(screen.getByTitle("The characters after these")).toBeDisabled();
    fireEvent.click(screen.getByTitle("The characters before these"));
    fireEvent.change(input, { target: { value: "B" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(setField).toHaveBeenCalledTimes(1));
    expect(setField).toHaveBeenCalledWith(3, "label", `${"a".repeat(TEXT_CUT)}B${"c".repeat(10)}`);
    expect(drawnCharacters(container)).toBeLessThan(BOUND);
  });

  test("the tree edits a long value in the same windows; Escape closes the editor", async () => {
    const value = "x".repeat(TEXT_CUT + 5);
    const { setField } = await showTag(tagView([leaf("label", "string id", `"${value}"`)]), "tree");
    const shownValue = () => document.querySelector(".tree-value")!;
    expect(shownValue().textContent).toBe(`"${"x".repeat(TEXT_CUT - 1)} … ${cutNote(7)}`);
    fireEvent.click(shownValue());
    const input = document.querySelector(".long-text input") as HTMLInputElement;
    expect(input.value).toHaveLength(TEXT_CUT);
    fireEvent.keyDown(input, { key: "Escape" });
    expect(document.querySelector(".long-text")).toBeNull();
    fireEvent.click(shownValue());
    fireEvent.click(screen.getByTitle("The characters after these"));
    const last = document.querySelector(".long-text input") as HTMLInputElement;
    expect(last.value).toBe("xxxxx");
    fireEvent.change(last, { target: { value: "y" } });
    fireEvent.keyDown(last, { key: "Enter" });
    await waitFor(() => expect(setField).toHaveBeenCalledWith(3, "label", `${"x".repeat(TEXT_CUT)}y`));
  });

  test("a window's edge never splits a character of two code units", async () => {
    const value = `${"a".repeat(TEXT_CUT - 1)}😀${"b".repeat(10)}`;
    const { setField } = await showTag(tagView([leaf("label", "string id", `"${value}"`)]), "form");
    const input = screen.getByLabelText("label") as HTMLInputElement;
    expect(input.value).toBe(`${"a".repeat(TEXT_CUT - 1)}😀`);
    fireEvent.click(screen.getByTitle("The characters after these"));
    expect(input.value).toBe("b".repeat(10));
    fireEvent.change(input, { target: { value: "c" } });
    fireEvent.blur(input);
    await waitFor(() => expect(setField).toHaveBeenCalledWith(3, "label", `${"a".repeat(TEXT_CUT - 1)}😀c`));
  });

  test("a script draft with a line longer than the editor holds stays out of the text area", () => {
    const text = `(a)\n${"(b) ".repeat(TEXT_CUT)}\n(c)`;
    const { container } = render(<ScriptEditor text={text} onChange={() => {}} errors={[]} />);
    screen.getByText(/^This draft has a line longer than the editor holds/);
    expect(container.querySelector("textarea")).toBeNull();
    expect(drawnCharacters(container)).toBeLessThan(2 * TEXT_CUT);
  });
});
