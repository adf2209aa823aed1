// The tag panes: a header with the tag's identity and a read-only listing of its fields.
// The typed form and the editing tree replace the listing.
import type { FieldNode, TagView } from "../../api/types";
import { grouped } from "../../lib/format";
import { useApp } from "../../store/context";
import type { ViewMode } from "../../store/types";
import { ErrorBox, PaneMessage } from "./common";

const MODES: { mode: ViewMode; label: string; hint: string }[] = [
  { mode: "form", label: "Form", hint: "Typed form: section bars, element drop-downs and a control per field" },
  { mode: "tree", label: "Tree", hint: "Flat tree of every field with offsets and types" },
  { mode: "script", label: "Script", hint: "The mission's Blam script, as the scenario shipped it" },
];

export function TagViewHeader({ tag }: { tag: TagView }) {
  const viewMode = useApp((s) => s.viewMode);
  const setViewMode = useApp((s) => s.setViewMode);
  const links = useApp((s) => s.tagLinks);
  const openable = links.filter((l) => l.index !== null).length;
  return (
    <header className="tag-header">
      <div className="tag-header-line">
        <span className="tag-group-title">{tag.group}</span>
        <span className="mono text-secondary">{tag.four_cc}</span>
        <span className="mono text-dim">v{tag.version}</span>
        <span className="spacer" />
        <div className="mode-buttons">
          {MODES.filter((m) => m.mode !== "script" || tag.group === "scenario").map((m) => (
            <button
              type="button"
              key={m.mode}
              className={`mode-button${viewMode === m.mode ? " is-pressed" : ""}`}
              aria-pressed={viewMode === m.mode}
              title={m.hint}
              onClick={() => setViewMode(m.mode)}
            >
              {m.label}
            </button>
          ))}
        </div>
        {tag.data_exact ? (
          <span className="text-green small" title="The value walk consumed the data payload exactly.">
            values exact
          </span>
        ) : (
          <span className="text-dim small" title="The values shown may be incomplete.">
            values partial
          </span>
        )}
      </div>
      <div className="mono text-secondary small">{tag.path}</div>
      <div className="mono text-dim small">
        {grouped(tag.chunk_size)} bytes · {grouped(tag.data_size)} bytes of data · {grouped(tag.node_count)} fields
      </div>
      {links.length > 0 && (
        <div className="text-dim small">
          ▸ linked · {openable} openable
          {links.length > openable && ` · ${links.length - openable} unreal`}
        </div>
      )}
    </header>
  );
}

function FieldListing({ nodes, depth, prefix, edited }: { nodes: FieldNode[]; depth: number; prefix: string; edited: Set<string> }) {
  return (
    <>
      {nodes.map((node, i) => {
        const path = node.kind === "element" ? prefix + node.name : prefix ? `${prefix}.${node.name}` : node.name;
        return (
          <div key={`${node.name}:${i}`}>
            <div className="field-row" style={{ paddingLeft: `${depth * 14 + 8}px` }} title={path}>
              <span className="mono text-dim field-offset">{node.offset}</span>
              <span className={`field-name${node.name ? "" : " unnamed"}`}>
                {edited.has(path) && <span className="text-gold">● </span>}
                {node.name || "unnamed"}
              </span>
              <span className="mono field-value">{node.kind === "field" ? node.value || "—" : node.kind === "block" ? `${node.count ?? node.children.length} elements` : ""}</span>
              <span className="mono text-dim field-type">{node.type}</span>
            </div>
            {node.children.length > 0 && <FieldListing nodes={node.children} depth={depth + 1} prefix={path} edited={edited} />}
          </div>
        );
      })}
    </>
  );
}

function TagPane() {
  const tag = useApp((s) => s.tag);
  const tagLoading = useApp((s) => s.tagLoading);
  const selectedTag = useApp((s) => s.selectedTag);
  if (tagLoading) return <PaneMessage>Reading tag…</PaneMessage>;
  if (!tag) return <PaneMessage>{selectedTag === null ? "Select a tag to inspect." : "Nothing to show."}</PaneMessage>;
  return (
    <div className="pane-scroll">
      <TagViewHeader tag={tag} />
      <div className="pane-body">
        {tag.error ? (
          <ErrorBox title="This tag’s values could not be read." error={tag.error} />
        ) : tag.fields.length === 0 ? (
          <PaneMessage>This tag has no user-visible fields.</PaneMessage>
        ) : (
          <FieldListing nodes={tag.fields} depth={0} prefix="" edited={new Set(tag.edited)} />
        )}
      </div>
    </div>
  );
}

export function TagFormPane() {
  return <TagPane />;
}

export function TagTreePane() {
  return <TagPane />;
}
