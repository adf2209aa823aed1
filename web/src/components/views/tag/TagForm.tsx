// The form view: a bar per struct or block with a drop-down of its elements, and a typed
// control per field. Long runs of fields render in steps as they scroll into view.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import type { FieldNode, TagView } from "../../../api/types";
import { childPath, COMPONENTS, elementLabel, fieldEditText, isEditable, stripPair } from "../../../lib/fields";
import { useApp } from "../../../store/context";
import { LIST_STEP, useCapped } from "../../Capped";
import { CutText, isLongText, LongTextEditor } from "../../CutText";
import { cutCount, cutNote, cutTitle, headOf } from "../../../lib/cut";
import { Progressive } from "../VirtualRows";
import { TagPaneFrame } from "./TagPaneFrame";

/**
 * The tag view the form shows. Each read of the tag gives a new one, and every input then shows
 * the tag's value again: a refused text stays in its input until the tag is read, as it is after
 * a revert or another field's edit.
 */
export const TagRead = createContext<TagView | null>(null);

/** A text input that commits its working copy on Enter or when left, and puts the value back on Escape. */
export function CommitInput({
  value,
  onCommit,
  disabled,
  wide,
  edited,
  rejected,
  label,
}: {
  value: string;
  onCommit: (text: string) => void;
  disabled?: boolean;
  wide?: boolean;
  edited?: boolean;
  rejected?: boolean;
  label?: string;
}) {
  const read = useContext(TagRead);
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value, read]);
  const commit = () => {
    if (text !== value) onCommit(text);
  };
  return (
    <input
      className={`input form-input mono${wide ? " is-wide" : ""}${edited ? " is-edited" : ""}${rejected ? " is-rejected" : ""}`}
      value={text}
      disabled={disabled}
      aria-label={label}
      aria-invalid={rejected || undefined}
      spellCheck={false}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === "Return") commit();
        else if (e.key === "Escape") setText(value);
      }}
    />
  );
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;
/** From this depth on, nested sections stop indenting, so that deep trees keep their width. */
const DEEP = 6;
const WIDE_TYPES = new Set(["string", "long string", "string id"]);
/** The most options an enum's drop-down holds; a longer list is edited as text, by name or number. */
export const ENUM_DROPDOWN_LIMIT = 1000;

/** A checkbox per flag, drawn a step at a time: a layout may name far more flags than a field has bits. */
function FlagsBox({ node, disabled, commit }: { node: FieldNode; disabled: boolean; commit: (text: string) => void }) {
  const { shown, more } = useCapped(node.options);
  const selected = new Set(node.selected);
  return (
    <div className="flags-box">
      {shown.map((option, i) => (
        <label key={`${i}:${option}`} className="flag-option">
          <input
            type="checkbox"
            checked={selected.has(option)}
            disabled={disabled}
            onChange={(e) => {
              const next = node.options.filter((o) => (o === option ? e.target.checked : selected.has(o)));
              commit(next.length > 0 ? next.join(" | ") : "none");
            }}
          />
          <span>
            <CutText text={option} />
          </span>
        </label>
      ))}
      {more}
    </div>
  );
}

function FieldControl({ node, path, edited, rejected }: { node: FieldNode; path: string; edited: boolean; rejected: boolean }) {
  const setField = useApp((s) => s.setField);
  const followReference = useApp((s) => s.followReference);
  const disabled = !isEditable(node);
  const commit = (text: string) => void setField(path, text);
  const { type } = node;

  if (type.endsWith("flags")) {
    if (node.options.length === 0) return <span className="text-dim small">no flags defined</span>;
    return <FlagsBox node={node} disabled={disabled} commit={commit} />;
  }

  if (type.endsWith("enum")) {
    // A drop-down of more entries than a reader can scan costs its elements and helps no one: such
    // a list is edited as text, which reaches every option by its name or its number.
    if (node.options.length > ENUM_DROPDOWN_LIMIT)
      return <TextControl value={fieldEditText(node)} onCommit={commit} disabled={disabled} wide edited={edited} rejected={rejected} label={node.name || "unnamed"} />;
    const current = node.selected[0] ?? node.value;
    const options = node.options.includes(current) ? node.options : [current, ...node.options];
    return (
      <select
        className={`input form-select${edited ? " is-edited" : ""}${rejected ? " is-rejected" : ""}`}
        aria-invalid={rejected || undefined}
        value={current}
        disabled={disabled}
        aria-label={node.name || "unnamed"}
        onChange={(e) => commit(e.target.value)}
      >
        {options.map((option, i) => (
          <option key={`${i}:${option}`} value={option}>
            {cutTitle(option)}
          </option>
        ))}
      </select>
    );
  }

  if (type === "tag reference") {
    const ref = node.reference;
    const hasPath = !!ref && ref.path !== "";
    return (
      <div className="form-control-row">
        <TextControl value={fieldEditText(node)} onCommit={commit} disabled={disabled} wide edited={edited} rejected={rejected} label={node.name} />
        <button
          type="button"
          className="button button-small"
          disabled={!hasPath}
          title={hasPath ? "Open the referenced tag" : "No tag referenced"}
          onClick={() => ref && void followReference(ref.group, ref.path)}
        >
          Open
        </button>
        {hasPath && (
          <span className="mono text-gold small">
            <CutText text={ref!.group} />
          </span>
        )}
      </div>
    );
  }

  const names = COMPONENTS[type];
  if (names && node.value.includes(",")) {
    const parts = stripPair(node.value, "(", ")")
      .split(",")
      .map((p) => p.trim());
    return (
      <div className="form-control-row">
        {parts.map((part, i) => (
          <label key={i} className="component">
            <span className="component-name text-dim">{names[i] ?? String(i)}</span>
            <CommitInput
              value={part}
              disabled={disabled}
              edited={edited}
              rejected={rejected}
              label={`${node.name} ${names[i] ?? i}`}
              onCommit={(text) => commit(parts.map((p, j) => (j === i ? text : p)).join(", "))}
            />
          </label>
        ))}
      </div>
    );
  }

  if (type === "data")
    return (
      <span className="mono text-dim small">
        <CutText text={node.value || "data"} />
      </span>
    );

  if (type.includes("color") && node.value.startsWith("#")) {
    const swatch = node.value.slice(0, 7);
    return (
      <div className="form-control-row">
        <span className="swatch" style={HEX_COLOUR.test(swatch) ? { background: swatch } : undefined} />
        <CommitInput value={node.value} onCommit={commit} disabled={disabled} wide={node.value.length > 9} edited={edited} rejected={rejected} label={node.name} />
      </div>
    );
  }

  return (
    <TextControl value={fieldEditText(node)} onCommit={commit} disabled={disabled} wide={WIDE_TYPES.has(type)} edited={edited} rejected={rejected} label={node.name} />
  );
}

/** A `CommitInput`, or for a text longer than the page draws, its editor a window at a time. */
function TextControl(props: { value: string; onCommit: (text: string) => void; disabled: boolean; wide: boolean; edited: boolean; rejected: boolean; label: string }) {
  const read = useContext(TagRead);
  if (isLongText(props.value))
    return (
      <LongTextEditor
        value={props.value}
        onCommit={props.onCommit}
        disabled={props.disabled}
        edited={props.edited}
        rejected={props.rejected}
        readAgain={read}
        label={cutTitle(props.label)}
      />
    );
  return <CommitInput {...props} label={cutTitle(props.label)} />;
}

function FormFieldRow({ node, path, edited }: { node: FieldNode; path: string; edited: boolean }) {
  const revertField = useApp((s) => s.revertField);
  const rejected = useApp((s) => s.rejectedField === path);
  return (
    <div className="form-row">
      <div className="form-label" title={`${node.type} · ${node.size} bytes @ ${node.offset}`}>
        {edited && <span className="text-gold">● </span>}
        <span className={node.name ? "" : "unnamed"}>
          <CutText text={node.name || "unnamed"} />
        </span>
      </div>
      <div className="form-control">
        <FieldControl node={node} path={path} edited={edited} rejected={rejected} />
      </div>
      <div className="form-undo">
        {edited && (
          <button type="button" className="undo-button" title="Revert this field" onClick={() => void revertField(path)}>
            undo
          </button>
        )}
      </div>
    </div>
  );
}

function FormSection({ node, path, depth, edited }: { node: FieldNode; path: string; depth: number; edited: ReadonlySet<string> }) {
  const [open, setOpen] = useState(depth === 0 || node.kind === "struct");
  const [chosen, setChosen] = useState(0);
  const isStruct = node.kind === "struct";
  const read = node.children.length;
  const count = node.count ?? read;
  const element = Math.min(chosen, Math.max(0, read - 1));
  const name = node.name || node.block || "block";
  const title = headOf(name).toUpperCase();

  let body: ReactNode = null;
  if (open) {
    if (isStruct) body = <FormNodes nodes={node.children} parent={path} depth={depth + 1} edited={edited} />;
    else if (read === 0) body = <div className="form-empty text-dim small">no elements</div>;
    else {
      const item = node.children[element];
      const itemPath = childPath(path, item);
      body =
        item.kind === "element" ? (
          item.children.length > 0 ? (
            <FormNodes key={itemPath} nodes={item.children} parent={itemPath} depth={depth + 1} edited={edited} />
          ) : (
            <div className="form-empty text-dim small">no elements</div>
          )
        ) : (
          <FormNodes key={itemPath} nodes={[item]} parent={path} depth={depth + 1} edited={edited} />
        );
    }
  }

  return (
    <section className={`form-section${depth === 0 ? " is-top" : ""}${depth >= DEEP ? " is-deep" : ""}`}>
      <div className="form-bar">
        <button type="button" className="form-toggle" title={open ? "Collapse" : "Expand"} aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? "▾" : "▸"}
        </button>
        <span className="form-title" title={cutTitle(path)}>
          {title}
          {cutCount(name) > 0 && <span className="text-cut"> … {cutNote(cutCount(name))}</span>}
        </span>
        {!isStruct && (
          <>
            <span className="text-dim small">
              {count}
              {node.max_count !== null && ` of ${node.max_count}`}
            </span>
            <select
              className="input form-select element-select"
              aria-label={`${cutTitle(node.name || "block")} element`}
              disabled={read === 0}
              value={read === 0 ? "" : String(element)}
              onChange={(e) => setChosen(Number(e.target.value))}
            >
              {read === 0 && <option value="">none</option>}
              {node.children.map((child, i) => {
                const label = child.kind === "element" ? elementLabel(child) : null;
                return (
                  <option key={i} value={String(i)}>
                    {label ? `${i} · ${cutTitle(label)}` : String(i)}
                  </option>
                );
              })}
              {read > 0 && read < count && <option disabled>{`… ${count - read} more not loaded`}</option>}
            </select>
          </>
        )}
      </div>
      {body && <div className="form-section-body">{body}</div>}
    </section>
  );
}

/** Options a step of the form draws as one plain row: a field weighs one row and one more for every this many options. */
export const OPTIONS_PER_ROW = 40;
/** The options a field's control draws: a step of a flags field's checkboxes, an enum's drop-down while it is one. */
function drawnOptions(node: FieldNode): number {
  const { type } = node;
  if (type.endsWith("flags")) return Math.min(node.options.length, LIST_STEP);
  if (type.endsWith("enum")) return node.options.length > ENUM_DROPDOWN_LIMIT ? 0 : node.options.length;
  return 0;
}
const rowWeight = (node: FieldNode) => 1 + Math.floor(drawnOptions(node) / OPTIONS_PER_ROW);

function FormNodes({ nodes, parent, depth, edited }: { nodes: FieldNode[]; parent: string; depth: number; edited: ReadonlySet<string> }) {
  return (
    <Progressive
      items={nodes}
      weight={rowWeight}
      render={(node, i) => {
        const path = childPath(parent, node);
        return node.kind === "field" ? (
          <FormFieldRow key={`${i}:${path}`} node={node} path={path} edited={edited.has(path)} />
        ) : (
          <FormSection key={`${i}:${path}`} node={node} path={path} depth={depth} edited={edited} />
        );
      }}
    />
  );
}

function FormBody({ tag }: { tag: TagView }) {
  const editedSet = useMemo(() => new Set(tag.edited), [tag.edited]);
  return (
    <TagRead.Provider value={tag}>
      <div className="form">
        <FormNodes nodes={tag.fields} parent="" depth={0} edited={editedSet} />
      </div>
    </TagRead.Provider>
  );
}

export function TagFormPane() {
  return <TagPaneFrame view="form">{(tag) => <FormBody tag={tag} />}</TagPaneFrame>;
}
