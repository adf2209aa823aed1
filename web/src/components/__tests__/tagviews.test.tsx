import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { listed } from "../../api/client";
import type { FieldNode, TagLink } from "../../api/types";
import { sampleScriptsView } from "../../api/mock/sample";
import { mockShell } from "../../api/shell";
import { settle } from "../../test/util";
import { leaf, showTag, tagView as view } from "../../test/tagView";

afterEach(() => vi.useRealTimers());

describe("tag header", () => {
  test("identity, sizes with digit grouping, and the modes; the script mode only for scenarios", async () => {
    await showTag(view([leaf("a", "real", "1")], { data_exact: false, node_count: 200000 }), "script");
    expect(screen.getByText("1,234,567 bytes · 4,096 bytes of data · 200,000 fields")).toBeInTheDocument();
    expect(screen.getByTitle("The values shown may be incomplete.")).toHaveTextContent("values partial");
    expect(screen.queryByRole("button", { name: "Script" })).toBeNull();
    // The stored mode is "script", but a weapon shows the form.
    expect(screen.getByRole("button", { name: "Form" })).toHaveAttribute("aria-pressed", "false");
    expect(document.querySelector(".form")).not.toBeNull();
  });

  test("a tag whose values did not read shows the error box; the tree adds its third line", async () => {
    await showTag(view([], { error: "data: unexpected end", data_exact: false }), "tree");
    expect(screen.getByText("This tag’s values could not be read.")).toBeInTheDocument();
    expect(screen.getByText("data: unexpected end")).toHaveClass("mono");
    expect(screen.getByText("The definition is still complete; only the values are affected.")).toBeInTheDocument();
  });

  test.each([
    [24, true],
    [25, false],
  ])("%i links start expanded: %s", async (count, expanded) => {
    const links: TagLink[] = Array.from({ length: count }, (_, i) =>
      i === 0
        ? { package: "/Game/Blueprints/BP_x", kind: "asset", index: null, label: "BP_x" }
        : { package: `/Game/Tags/t${i}`, kind: "tag", index: i, label: `t${i} (weap)` },
    );
    await showTag(view([leaf("a", "real", "1")]), "form", { tagLinks: async () => links });
    const toggle = screen.getByRole("button", { name: `${expanded ? "▾" : "▸"} linked · ${count - 1} openable · 1 unreal` });
    expect(toggle).toHaveAttribute("title", expanded ? "Collapse the linked packages" : "Show the linked packages");
    if (!expanded) fireEvent.click(toggle);
    fireEvent.click(screen.getByRole("button", { name: "+1 unreal" }));
    expect(screen.getByRole("button", { name: "BP_x" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "BP_x" }).title).toBe(
      "/Game/Blueprints/BP_x\n\nAn Unreal Blueprint; the editor cannot open this kind yet.",
    );
    expect(screen.getByRole("button", { name: "hide unreal" })).toBeInTheDocument();
  });

  test("links past the answer's budget are counted after the listed ones", async () => {
    const links = listed<TagLink>([
      { package: "/Game/Tags/a-weap", kind: "tag", index: 1, label: "a (weap)" },
      { package: "/Game/Tags/b-weap", kind: "tag", index: 2, label: "b (weap)" },
      4093,
    ]);
    await showTag(view([leaf("a", "real", "1")]), "form", { tagLinks: async () => links });
    expect(screen.getByRole("button", { name: "a (weap)" })).toBeInTheDocument();
    expect(screen.getByText("4,093 more not listed")).toBeInTheDocument();
  });

  test("the live switch polls the status every five seconds while on", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const liveStatus = vi.fn(async () => ({ running: true, pid: 4242, located: 1 }));
    await showTag(view([leaf("a", "real", "1")]), "form", { liveStatus });
    fireEvent.click(screen.getByRole("button", { name: "live off" }));
    await act(async () => settle());
    expect(screen.getByText("game running · pid 4242 · 1 tag located")).toBeInTheDocument();
    const calls = liveStatus.mock.calls.length;
    await act(async () => {
      vi.advanceTimersByTime(10_000);
      await settle();
    });
    expect(liveStatus.mock.calls.length).toBe(calls + 2);
    fireEvent.click(screen.getByRole("button", { name: "live on" }));
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(liveStatus.mock.calls.length).toBe(calls + 2);
  });
});

describe("edit bar", () => {
  test("counts the edits, names the project state and shows the last change", async () => {
    const { store } = await showTag(view([leaf("a", "real", "1")], { edited: ["a"] }));
    expect(screen.getByText("1 edit (not in a mod)")).toBeInTheDocument();
    act(() => store.setState({ lastEdit: { path: "a", type: "real", before: "1", after: "2", changed_bytes: 1 } }));
    expect(screen.getByText("a: 1 → 2 (1 byte changed)")).toBeInTheDocument();
    fireEvent.click(screen.getByTitle("Edits live in memory until they are part of a mod. Start one to keep them."));
    expect(store.getState().browse).toBe("mod");
  });
});

describe("form view", () => {
  test("a block of 2,000 elements of which 64 were read lists 64 and one disabled entry", async () => {
    const elements = Array.from({ length: 64 }, (_, i) => ({
      ...leaf(`[${i}]`, "element", ""),
      kind: "element" as const,
      children: [leaf("name", "string id", i === 1 ? '""' : `"e${i}"`)],
    }));
    const block: FieldNode = { ...leaf("items", "block", ""), kind: "block", count: 2000, max_count: 65535, block: "item_block", children: elements };
    await showTag(view([block]));
    const select = screen.getByLabelText("items element") as HTMLSelectElement;
    const options = within(select).getAllByRole("option") as HTMLOptionElement[];
    expect(options).toHaveLength(65);
    expect(options[0].textContent).toBe("0 · e0");
    expect(options[1].textContent).toBe("1");
    expect(options[64]).toBeDisabled();
    expect(options[64].textContent).toBe("… 1936 more not loaded");
    expect(screen.getByText("2000 of 65535")).toBeInTheDocument();
  });

  test("controls commit through set_field with the row's path", async () => {
    const element = {
      ...leaf("[0]", "element", ""),
      kind: "element" as const,
      children: [
        leaf("mode", "short enum", "5", { options: ["a", "b"], selected: [] }),
        leaf("flags", "word flags", "0x0", { options: ["x", "y"], selected: [] }),
        leaf("bounds", "real bounds", "(1, 2)"),
      ],
    };
    const block: FieldNode = { ...leaf("blk", "block", ""), kind: "block", count: 1, children: [element] };
    const { setField } = await showTag(view([block, leaf("raw", "data", "")]));
    const mode = screen.getByLabelText("mode") as HTMLSelectElement;
    // A value without a name is offered as the first entry.
    expect([...mode.options].map((o) => o.value)).toEqual(["5", "a", "b"]);
    fireEvent.change(mode, { target: { value: "b" } });
    expect(setField).toHaveBeenLastCalledWith(3, "blk[0].mode", "b");
    fireEvent.click(screen.getByLabelText("y"));
    expect(setField).toHaveBeenLastCalledWith(3, "blk[0].flags", "y");
    const max = screen.getByLabelText("bounds max");
    fireEvent.change(max, { target: { value: "3" } });
    fireEvent.keyDown(max, { key: "Enter" });
    expect(setField).toHaveBeenLastCalledWith(3, "blk[0].bounds", "1, 3");
    expect(screen.getByText("data")).toBeInTheDocument();
  });

  test("fields of long option lists come fewer to a step; the next step comes as the end nears the view", async () => {
    // An observer the test drives: each sentinel is reported as in view when the test says.
    const observed: { callback: IntersectionObserverCallback; element: Element }[] = [];
    class Observer {
      constructor(private callback: IntersectionObserverCallback) {}
      observe(element: Element) {
        observed.push({ callback: this.callback, element });
      }
      disconnect() {
        const at = observed.findIndex((o) => o.callback === this.callback);
        if (at >= 0) observed.splice(at, 1);
      }
    }
    vi.stubGlobal("IntersectionObserver", Observer);
    try {
      const options = Array.from({ length: 300 }, (_, i) => `o${i}`);
      const fields = [
        ...Array.from({ length: 60 }, (_, i) => leaf(`e${i}`, "char enum", "o0", { size: 1, options, selected: ["o0"] })),
        ...Array.from({ length: 60 }, (_, i) => leaf(`n${i}`, "long integer", "0")),
      ];
      await showTag(view(fields));
      const drawn = () => [document.querySelectorAll(".form-row").length, document.querySelectorAll("option").length];
      // 300 options weigh as 8 rows: six fields of 50 rows' weight (before: 50 fields, 15,000 options).
      expect(drawn()).toEqual([7, 2100]);
      const next = () =>
        act(() => {
          const { callback, element } = observed[observed.length - 1];
          callback([{ isIntersecting: true, target: element } as unknown as IntersectionObserverEntry], {} as IntersectionObserver);
        });
      next();
      expect(drawn()).toEqual([14, 4200]);
      for (let step = 3; step <= 8; step++) next();
      expect(drawn()).toEqual([56, 16800]);
      // The last four enums weigh 32 rows, and 18 plain rows make up the step; plain rows come 50 to a step, as before.
      next();
      expect(drawn()).toEqual([78, 18000]);
      next();
      expect(drawn()).toEqual([120, 18000]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test("an untrusted value stays text", async () => {
    await showTag(view([leaf("x", "data", '<img src=x onerror="window.__owned=1">')]));
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText('<img src=x onerror="window.__owned=1">')).toBeInTheDocument();
  });
});

describe("tree view", () => {
  test("an unchanged commit sends nothing; flags with no bit send none when changed from elsewhere", async () => {
    const flags = leaf("flags", "byte flags", "0x00", { options: ["a"], selected: [] });
    const { setField } = await showTag(view([flags, leaf("speed", "real", "1.5")]), "tree");
    fireEvent.click(screen.getByText("0x00"));
    const input = screen.getByDisplayValue("none");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(setField).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("1.5"));
    fireEvent.change(screen.getByDisplayValue("1.5"), { target: { value: "2" } });
    fireEvent.blur(screen.getByDisplayValue("2"));
    expect(setField).toHaveBeenCalledWith(3, "speed", "2");
  });

  test("blocks describe their count and cut; big blocks start closed", async () => {
    const elements = Array.from({ length: 9 }, (_, i) => ({ ...leaf(`[${i}]`, "element", ""), kind: "element" as const, children: [leaf("v", "real", `${i}`)] }));
    const big: FieldNode = { ...leaf("big", "block", ""), kind: "block", count: 100, max_count: 128, block: "big_block", children: elements };
    const one: FieldNode = { ...leaf("one", "block", ""), kind: "block", count: 1, children: elements.slice(0, 1) };
    const arr: FieldNode = { ...leaf("arr", "array", ""), kind: "array", count: 2, children: elements.slice(0, 2) };
    await showTag(view([big, one, arr]), "tree");
    expect(screen.getByText("100 elements of 128 · first 9 shown")).toBeInTheDocument();
    expect(screen.getByText("1 element")).toBeInTheDocument();
    expect(screen.getByText("array of 2")).toBeInTheDocument();
    expect(screen.getAllByText("[0]")).toHaveLength(2);
    fireEvent.click(screen.getByText("big"));
    expect(screen.getAllByText("[0]")).toHaveLength(3);
  });
});

describe("script pane", () => {
  test("typing compiles once, half a second after the last change", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const compileScripts = vi.fn(async () => ({
      ok: false,
      errors: [{ line: 2, message: "unmatched `)`" }],
      warnings: [],
      scripts: 1,
      globals: 0,
      expressions: 2,
      tag_bytes: 1,
      original_bytes: 1,
      dropped: [],
    }));
    const scenario = view([leaf("a", "real", "1")], { group: "scenario", four_cc: "scnr" });
    await showTag(scenario, "script", { compileScripts, readScripts: async () => sampleScriptsView("p", false) });
    await act(async () => settle());
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    const area = screen.getByLabelText("Script source");
    for (const text of ["(a", "(a)", "(a))"]) {
      fireEvent.change(area, { target: { value: text } });
      await act(async () => {
        vi.advanceTimersByTime(300);
      });
    }
    expect(compileScripts).not.toHaveBeenCalled();
    await act(async () => {
      vi.advanceTimersByTime(500);
      await settle();
    });
    expect(compileScripts).toHaveBeenCalledTimes(1);
    expect(screen.getByText("1 error")).toHaveClass("text-red");
    expect(screen.getByText("line 2: unmatched `)`")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Apply to mod" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Apply to mod" })).toHaveAttribute("title", "Fix the errors first");
  });
});

describe("script viewer", () => {
  test("shows 400 lines, then 1,600 more per click; a jump past them shows up to 400 lines beyond it", async () => {
    const { ScriptViewer } = await import("../views/script/ScriptViewer");
    // Empty lines: what is counted here is lines, and a line without tokens renders fastest. Each
    // step adds or takes away as few lines as it can, and the button is found by its class (a query
    // by role would walk every line).
    const text = "\n".repeat(2099);
    const lines = () => document.querySelectorAll(".script-line");
    const more = () => document.querySelector<HTMLElement>("button.show-more");
    const { rerender } = render(<ScriptViewer text={text} jump={null} />);
    expect(lines()).toHaveLength(400);
    expect(more()).toHaveAccessibleName("Show more — 1,700 of 2,100 lines remaining");

    rerender(<ScriptViewer text={text} jump={{ line: 401, seq: 1 }} />);
    expect(lines()).toHaveLength(801);
    expect(document.querySelector(".script-line.is-target")).toHaveAttribute("data-line", "401");

    // Another text starts again at the first lines.
    rerender(<ScriptViewer text={`${text}\n`} jump={null} />);
    expect(lines()).toHaveLength(400);
    expect(more()).toHaveAccessibleName("Show more — 1,701 of 2,101 lines remaining");
    fireEvent.click(more()!);
    expect(lines()).toHaveLength(2000);
    expect(more()).toHaveAccessibleName("Show more — 101 of 2,101 lines remaining");
    fireEvent.click(more()!);
    expect(lines()).toHaveLength(2101);
    expect(more()).toBeNull();
  });

  test("a scenario without source says so; a rendered listing does not edit", async () => {
    const scenario = view([leaf("a", "real", "1")], { group: "scenario", four_cc: "scnr" });
    const scripts = sampleScriptsView("p", false);
    scripts.has_source = false;
    scripts.source_files = [{ ...scripts.source_files[0], name: "<decompiled>" }];
    await showTag(scenario, "script", { readScripts: async () => scripts });
    await act(async () => settle());
    expect(document.querySelector(".script-header .note")?.textContent).toBe(
      "This scenario ships no script source. What follows was decompiled from the compiled expression tree: comments are gone, and any cond in the original now reads as nested if.",
    );
    const edit = screen.getByRole("button", { name: "Edit" });
    expect(edit).toBeDisabled();
    expect(edit).toHaveAttribute("title", "Decompiled output is a rendering of the tree, not source the scenario carries");
  });
});

describe("exports", () => {
  test("the patched tag is saved under the tag's file name; a cancelled dialog writes nothing", async () => {
    const saveDialog = vi.fn(async () => "/out/w.weapon.ubulk" as string | null);
    const exportTag = vi.fn(async () => 123_456);
    await showTag(view([leaf("a", "real", "1")], { edited: ["a"] }), "form", { exportTag }, { ...mockShell, saveDialog });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Export patched tag…" }));
      await settle();
    });
    expect(saveDialog).toHaveBeenCalledWith({ defaultPath: "w.weapon.ubulk" });
    expect(exportTag).toHaveBeenCalledWith(3, "/out/w.weapon.ubulk");
    expect(screen.getByText("Wrote 123,456 bytes to /out/w.weapon.ubulk")).toHaveClass("text-green");
    saveDialog.mockResolvedValueOnce(null);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Export patched tag…" }));
      await settle();
    });
    expect(exportTag).toHaveBeenCalledTimes(1);
  });

  test("a script file is saved as .hsc with the Blam script filter", async () => {
    const saveDialog = vi.fn(async () => "/out/main.hsc" as string | null);
    const exportScript = vi.fn(async () => 512);
    const scenario = view([leaf("a", "real", "1")], { group: "scenario", four_cc: "scnr" });
    await showTag(scenario, "script", { readScripts: async () => sampleScriptsView("p", false), exportScript }, { ...mockShell, saveDialog });
    await act(async () => settle());
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Export .hsc" }));
      await settle();
    });
    expect(saveDialog).toHaveBeenCalledWith({ defaultPath: "b30_mission.hsc", filters: [{ name: "Blam script", extensions: ["hsc"] }] });
    expect(exportScript).toHaveBeenCalledWith(3, "b30_mission", "/out/main.hsc");
    expect(screen.getByText("Wrote 512 bytes to /out/main.hsc")).toBeInTheDocument();
  });
});
