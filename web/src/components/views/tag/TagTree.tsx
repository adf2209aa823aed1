// The tree view: every field with its offset and type, one row each; only the rows in view
// are drawn, so a tag of hundreds of thousands of nodes opens and scrolls at once.
import { memo, useCallback, useEffect, useMemo, useState } from "react";
import type { FieldNode } from "../../../api/types";
import { childPath, fieldEditText, isEditable, referenceText, typeTone } from "../../../lib/fields";
import { cutTitle } from "../../../lib/cut";
import { useApp } from "../../../store/context";
import { CutText, isLongText, LongTextEditor } from "../../CutText";
import { VirtualRows } from "../VirtualRows";
import { TagPaneFrame } from "./TagPaneFrame";

export const TREE_ROW_HEIGHT = 24;

export interface TreeRow {
  node: FieldNode;
  path: string;
  depth: number;
  open: boolean;
}

/** A node starts open when it is a struct, an element less than three levels deep, or small. */
export function startsOpen(node: FieldNode, depth: number): boolean {
  return node.kind === "struct" || (node.kind === "element" && depth < 3) || node.children.length <= 8;
}

/** The rows shown: every node whose parents are all open, in tree order. */
export function flattenTree(fields: FieldNode[], toggled: ReadonlyMap<string, boolean>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: FieldNode[], parent: string, depth: number) => {
    for (const node of nodes) {
      const path = childPath(parent, node);
      if (node.kind === "field") {
        rows.push({ node, path, depth, open: false });
        continue;
      }
      const open = toggled.get(path) ?? startsOpen(node, depth);
      rows.push({ node, path, depth, open });
      if (open) walk(node.children, path, depth + 1);
    }
  };
  walk(fields, "", 0);
  return rows;
}

function blockDescription(node: FieldNode): string {
  const count = node.count ?? node.children.length;
  const cut = node.children.length < count ? ` · first ${node.children.length} shown` : "";
  if (node.kind === "block") {
    const of = node.max_count !== null ? ` of ${node.max_count}` : "";
    return `${count} ${count === 1 ? "element" : "elements"}${of}${cut}`;
  }
  if (node.kind === "array") return `array of ${count}${cut}`;
  return node.type;
}

function Indent({ depth }: { depth: number }) {
  return depth > 0 ? <span className="tree-indent" style={{ width: depth * 14 }} /> : null;
}

function TreeBlockRow({ row, onToggle }: { row: TreeRow; onToggle: (path: string, open: boolean) => void }) {
  const { node } = row;
  const hasChildren = node.children.length > 0;
  return (
    <div className="tree-row tree-block-row" onClick={() => hasChildren && onToggle(row.path, !row.open)}>
      <span className="mono text-dim tree-offset">{node.offset}</span>
      <span className="tree-main">
        <Indent depth={row.depth} />
        <span className="tree-caret text-dim">{hasChildren ? (row.open ? "▾" : "▸") : " "}</span>
        <span className={node.name ? "tree-name" : "tree-name unnamed"} title={cutTitle(row.path)}>
          <CutText text={node.name || "unnamed"} />
        </span>
        <span className="tree-desc text-dim">
          <CutText text={blockDescription(node)} />
        </span>
        {node.kind === "block" && node.block && (
          <span className="tree-def mono text-dim">
            <CutText text={node.block} />
          </span>
        )}
      </span>
    </div>
  );
}

function valueHint(node: FieldNode, editable: boolean): string {
  let hint: string;
  if (!editable) hint = `${node.type} values are not editable`;
  else if (node.type === "tag reference") hint = "Click to edit. Written as group:path, or none. Resizes the tag.";
  else if (node.type === "string id") hint = "Click to edit as plain text. Resizes the tag.";
  else hint = "Click to edit";
  return `${cutTitle(node.value)}\n\n${hint}`;
}

interface FieldRowProps {
  row: TreeRow;
  edited: boolean;
  editing: boolean;
  rejected: boolean;
  onEdit: (path: string | null) => void;
  onCommit: (row: TreeRow, text: string) => void;
  onRevert: (path: string) => void;
}

const TreeFieldRow = memo(function TreeFieldRow({ row, edited, editing, rejected, onEdit, onCommit, onRevert }: FieldRowProps) {
  const { node } = row;
  const editable = isEditable(node);
  const shown = referenceText(node) ?? (node.value === "" ? "—" : node.value);
  const tone = rejected ? "text-red" : edited ? "text-gold" : node.value === "" ? "text-dim" : "";
  return (
    <div className="tree-row tree-field-row">
      <span className="mono text-dim tree-offset">{node.offset}</span>
      <span className="tree-main">
        <Indent depth={row.depth} />
        <span className="tree-caret">{edited ? <span className="text-gold">●</span> : " "}</span>
        <span className={node.name ? "tree-name" : "tree-name unnamed"} title={cutTitle(row.path)}>
          <CutText text={node.name || "unnamed"} />
        </span>
        {editing && isLongText(fieldEditText(node)) ? (
          <LongTextEditor value={fieldEditText(node)} autoFocus onCommit={(text) => onCommit(row, text)} onCancel={() => onEdit(null)} />
        ) : editing ? (
          <TreeEditor initial={fieldEditText(node)} onDone={(text) => (text === null ? onEdit(null) : onCommit(row, text))} />
        ) : (
          <span
            className={`tree-value mono ${tone}${editable ? " is-editable" : ""}`}
            title={valueHint(node, editable)}
            onClick={editable ? () => onEdit(row.path) : undefined}
            tabIndex={editable ? 0 : undefined}
            role={editable ? "button" : undefined}
            onKeyDown={editable ? (e) => e.key === "Enter" && onEdit(row.path) : undefined}
          >
            <CutText text={shown} />
          </span>
        )}
        {edited && !editing && (
          <button type="button" className="undo-button" title="Revert this field" onClick={() => onRevert(row.path)}>
            undo
          </button>
        )}
      </span>
      <span className={`tree-type mono ${typeTone(node.type)}`}>
        <CutText text={node.type} />
      </span>
    </div>
  );
});

function TreeEditor({ initial, onDone }: { initial: string; onDone: (text: string | null) => void }) {
  const [text, setText] = useState(initial);
  const [done, setDone] = useState(false);
  const finish = (value: string | null) => {
    if (done) return;
    setDone(true);
    onDone(value);
  };
  return (
    <input
      className="input tree-input mono"
      autoFocus
      value={text}
      spellCheck={false}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(text)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(text);
        else if (e.key === "Escape") finish(null);
      }}
    />
  );
}

function TreeBody({ fields, edited }: { fields: FieldNode[]; edited: string[] }) {
  const setField = useApp((s) => s.setField);
  const revertField = useApp((s) => s.revertField);
  const [toggled, setToggled] = useState<ReadonlyMap<string, boolean>>(() => new Map());
  const [editing, setEditing] = useState<string | null>(null);
  const [rejected, setRejected] = useState<ReadonlySet<string>>(() => new Set());
  // Each read of the tag (after an edit, a revert or a reload) shows its values: no mark stays.
  useEffect(() => setRejected((old) => (old.size === 0 ? old : new Set())), [fields]);
  const rows = useMemo(() => flattenTree(fields, toggled), [fields, toggled]);
  const editedSet = useMemo(() => new Set(edited), [edited]);

  const onToggle = useCallback((path: string, open: boolean) => {
    setToggled((old) => new Map(old).set(path, open));
  }, []);
  const onEdit = useCallback((path: string | null) => {
    setEditing(path);
    // A new edit of a row clears its rejected mark.
    if (path !== null)
      setRejected((old) => {
        if (!old.has(path)) return old;
        const next = new Set(old);
        next.delete(path);
        return next;
      });
  }, []);
  const onCommit = useCallback(
    (row: TreeRow, text: string) => {
      setEditing(null);
      if (text === fieldEditText(row.node)) return;
      void setField(row.path, text).then((ok) => {
        // A failed edit marks its row; a successful one clears the marks, as it clears the error line.
        setRejected((old) => (ok ? (old.size === 0 ? old : new Set()) : new Set(old).add(row.path)));
      });
    },
    [setField],
  );
  const onRevert = useCallback((path: string) => void revertField(path), [revertField]);

  return (
    <VirtualRows
      className="tree"
      count={rows.length}
      rowHeight={TREE_ROW_HEIGHT}
      renderRow={(i) => {
        const row = rows[i];
        if (row.node.kind !== "field") return <TreeBlockRow row={row} onToggle={onToggle} />;
        return (
          <TreeFieldRow
            row={row}
            edited={editedSet.has(row.path)}
            editing={editing === row.path}
            rejected={rejected.has(row.path)}
            onEdit={onEdit}
            onCommit={onCommit}
            onRevert={onRevert}
          />
        );
      }}
    />
  );
}

export function TagTreePane() {
  return (
    <TagPaneFrame view="tree" errorExtra="The definition is still complete; only the values are affected.">
      {(tag) => <TreeBody fields={tag.fields} edited={tag.edited} />}
    </TagPaneFrame>
  );
}
