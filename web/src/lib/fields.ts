// Rules shared by the form and the tree: which fields edit, the text an edit starts from,
// the labels of multi-part values and of block elements, and the field paths of children.
import type { FieldNode } from "../api/types";

const NOT_EDITABLE = new Set(["data", "block", "struct", "array", "pageable resource", "api interop"]);

/** A field edits when its type holds a value the back end can write and it has bytes. */
export function isEditable(node: Pick<FieldNode, "type" | "size">): boolean {
  return !NOT_EDITABLE.has(node.type) && node.size > 0;
}

/** Component names of multi-part values, by type. */
export const COMPONENTS: Record<string, string[]> = {
  "real point 2d": ["x", "y"],
  "real point 3d": ["x", "y", "z"],
  "point 2d": ["x", "y"],
  "real vector 2d": ["i", "j"],
  "real vector 3d": ["i", "j", "k"],
  "real euler angles 2d": ["y", "p"],
  "real euler angles 3d": ["y", "p", "r"],
  "real quaternion": ["i", "j", "k", "w"],
  "real plane 2d": ["i", "j", "d"],
  "real plane 3d": ["i", "j", "k", "d"],
  "real bounds": ["min", "max"],
  "real fraction bounds": ["min", "max"],
  "angle bounds": ["min", "max"],
  "short integer bounds": ["min", "max"],
  "rectangle 2d": ["t", "l", "b", "r"],
};

/** The text without one leading `open` and one trailing `close`. */
export function stripPair(text: string, open: string, close: string): string {
  let out = text;
  if (out.startsWith(open)) out = out.slice(open.length);
  if (out.endsWith(close) && out.length >= close.length) out = out.slice(0, out.length - close.length);
  return out;
}

const STRING_TYPES = new Set(["string id", "string", "long string"]);

/** The text with which an edit of the field starts. */
export function fieldEditText(node: FieldNode): string {
  const { type } = node;
  if (type === "tag reference") {
    const ref = node.reference;
    return ref && ref.path !== "" ? `${ref.group}:${ref.path}` : "none";
  }
  if (STRING_TYPES.has(type)) return stripPair(node.value, '"', '"');
  if (type.endsWith("enum")) return node.selected[0] ?? node.value;
  if (type.endsWith("flags")) return node.selected.length > 0 ? node.selected.join(" | ") : "none";
  return stripPair(node.value, "(", ")");
}

/** A child's field path: an element's name follows its parent's path directly, others after a ".". */
export function childPath(parent: string, child: Pick<FieldNode, "kind" | "name">): string {
  if (child.kind === "element") return parent + child.name;
  return parent === "" ? child.name : `${parent}.${child.name}`;
}

/** The label of a block element: its name string, else the last part of its first reference. */
export function elementLabel(element: FieldNode): string | null {
  for (const child of element.children) {
    if (child.kind !== "field" || child.name !== "name" || !STRING_TYPES.has(child.type)) continue;
    const text = stripPair(child.value, '"', '"');
    if (text !== "") return text;
  }
  for (const child of element.children) {
    if (child.kind !== "field" || !child.reference || child.reference.path === "") continue;
    const path = child.reference.path;
    return path.slice(Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/")) + 1);
  }
  return null;
}

/** The value of a tag reference as the tree shows it: the path's last 52 characters, then the group. */
export function referenceText(node: FieldNode): string | null {
  const ref = node.reference;
  if (node.type !== "tag reference" || !ref || ref.path === "") return null;
  const path = ref.path.length > 52 ? `…${ref.path.slice(-52)}` : ref.path;
  return `${path} (${ref.group})`;
}

/** The colour class of a type in the tree's type column. */
export function typeTone(type: string): string {
  if (type === "block") return "text-blue";
  if (type === "tag reference") return "text-gold";
  if (type.endsWith("enum") || type.endsWith("flags")) return "text-green";
  return "text-dim";
}
