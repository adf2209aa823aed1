import { describe, expect, test } from "vitest";
import { fieldNode } from "../api/mock/sample";
import type { FieldNode } from "../api/types";
import { childPath, elementLabel, fieldEditText, isEditable, referenceText } from "./fields";

const node = (partial: Partial<FieldNode>): FieldNode => fieldNode({ kind: "field", name: "f", type: "real", size: 4, ...partial });

describe("fieldEditText", () => {
  test.each([
    ["a reference with a path", { type: "tag reference", reference: { group: "sky ", path: "sky\\b30" } }, "sky :sky\\b30"],
    ["a reference to no tag", { type: "tag reference", reference: { group: "unic", path: "" } }, "none"],
    ["a string id loses one pair of quotes", { type: "string id", value: '""quoted""' }, '"quoted"'],
    ["a long string", { type: "long string", value: '"text"' }, "text"],
    ["an enum gives its selected name", { type: "short enum", value: "7", selected: ["solo"] }, "solo"],
    ["an enum without a name gives its value", { type: "char enum", value: "7" }, "7"],
    ["flags join their names", { type: "word flags", selected: ["a", "b c"] }, "a | b c"],
    ["flags without a bit read none", { type: "long flags", value: "0x0" }, "none"],
    ["a point loses its parentheses", { type: "real point 3d", value: "(1, 2, 3)" }, "1, 2, 3"],
    ["a plain value stays", { type: "real", value: "1.5" }, "1.5"],
  ])("%s", (_, partial, expected) => {
    expect(fieldEditText(node(partial as Partial<FieldNode>))).toBe(expected);
  });
});

test("editable fields: every type but the structural and opaque ones, and only with bytes", () => {
  for (const type of ["data", "block", "struct", "array", "pageable resource", "api interop"]) expect(isEditable({ type, size: 4 })).toBe(false);
  expect(isEditable({ type: "real", size: 0 })).toBe(false);
  expect(isEditable({ type: "tag reference", size: 32 })).toBe(true);
});

test("child paths: elements follow without a dot, root fields are their names", () => {
  expect(childPath("", { kind: "field", name: "type" })).toBe("type");
  expect(childPath("zone sets", { kind: "element", name: "[2]" })).toBe("zone sets[2]");
  expect(childPath("zone sets[2]", { kind: "field", name: "name" })).toBe("zone sets[2].name");
  expect(childPath("grid[1]", { kind: "element", name: "[0]" })).toBe("grid[1][0]");
});

describe("elementLabel", () => {
  test("the first non-empty name string wins over references", () => {
    const element = node({
      kind: "element",
      children: [
        node({ name: "name", type: "string id", value: '""' }),
        node({ name: "target", type: "tag reference", reference: { group: "bipd", path: "objects\\characters\\elite" } }),
        node({ name: "name", type: "string", value: '"beach"' }),
      ],
    });
    expect(elementLabel(element)).toBe("beach");
  });
  test("else the last part of the first referenced path; else none", () => {
    const withRef = node({
      kind: "element",
      children: [
        node({ name: "name", type: "long integer", value: "5" }),
        node({ name: "a", type: "tag reference", reference: { group: "bipd", path: "" } }),
        node({ name: "b", type: "tag reference", reference: { group: "bipd", path: "objects/characters\\elite" } }),
      ],
    });
    expect(elementLabel(withRef)).toBe("elite");
    expect(elementLabel(node({ kind: "element", children: [node({ name: "x" })] }))).toBeNull();
  });
});

test("a reference longer than 52 characters shows its last 52 behind an ellipsis", () => {
  const path = `objects\\${"x".repeat(60)}`;
  const text = referenceText(node({ type: "tag reference", reference: { group: "weap", path } }));
  expect(text).toBe(`…${path.slice(-52)} (weap)`);
  expect(referenceText(node({ type: "tag reference", reference: { group: "weap", path: "a\\b" } }))).toBe("a\\b (weap)");
  expect(referenceText(node({ type: "tag reference", reference: { group: "weap", path: "" } }))).toBeNull();
});
