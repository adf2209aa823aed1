// What both tag views share: the loading and empty states, the header, the edit bar and the
// error box of a tag whose values did not read. The view draws the fields.
import { useRef, type ReactNode } from "react";
import type { TagView } from "../../../api/types";
import { useApp } from "../../../store/context";
import { ErrorBox, PaneMessage } from "../common";
import { ScrollParent } from "../VirtualRows";
import { EditBar } from "./EditBar";
import { TagViewHeader } from "./TagHeader";

export function TagPaneFrame({ view, errorExtra, children }: { view: string; errorExtra?: string; children: (tag: TagView) => ReactNode }) {
  const tag = useApp((s) => s.tag);
  const tagLoading = useApp((s) => s.tagLoading);
  const selectedTag = useApp((s) => s.selectedTag);
  const scrollRef = useRef<HTMLDivElement>(null);
  if (tagLoading) return <PaneMessage>Reading tag…</PaneMessage>;
  if (!tag) return <PaneMessage>{selectedTag === null ? "Select a tag to inspect." : "Nothing to show."}</PaneMessage>;
  return (
    <div className={`pane-scroll tag-pane tag-pane-${view}`} ref={scrollRef}>
      <ScrollParent.Provider value={scrollRef}>
        <TagViewHeader tag={tag} />
        <EditBar tag={tag} />
        <div className="pane-body">
          {tag.error ? (
            <ErrorBox title="This tag’s values could not be read." error={tag.error} extra={errorExtra} />
          ) : tag.fields.length === 0 ? (
            <PaneMessage>This tag has no user-visible fields.</PaneMessage>
          ) : (
            // Keyed by the tag, so that open sections and chosen elements start afresh per tag.
            <div key={`${selectedTag}:${tag.path}`}>{children(tag)}</div>
          )}
        </div>
      </ScrollParent.Provider>
    </div>
  );
}
