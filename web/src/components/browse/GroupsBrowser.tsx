import { leftOut } from "../../api/client";
import { lastPart, parentPart, tagTabLabel } from "../../lib/format";
import { useApp } from "../../store/context";
import { Capped } from "../Capped";
import { ListRow } from "./ListRow";
import { CutStart, SearchBox } from "./SearchBox";
import { CutText } from "../CutText";

export function GroupsBrowser() {
  const query = useApp((s) => s.query);
  const search = useApp((s) => s.search);
  const groups = useApp((s) => s.groups);
  const selectedGroup = useApp((s) => s.selectedGroup);
  const selectGroup = useApp((s) => s.selectGroup);
  const tags = useApp((s) => s.tags);
  const selectedTag = useApp((s) => s.selectedTag);
  const openTab = useApp((s) => s.openTab);
  const searching = query.trim() !== "";

  return (
    <div className="browser">
      <div className="browser-head">
        <SearchBox placeholder="Search tags…" value={query} onChange={(t) => void search(t)} />
      </div>
      <div className="groups-columns">
        <div className="groups-list" role="list">
          <Capped
            items={groups}
            total={groups.length + leftOut(groups)}
            render={(g) => (
              <ListRow
                key={g.group}
                className="group-row"
                selected={g.group === selectedGroup}
                title={`${g.group} (${g.four_cc})`}
                onClick={() => void selectGroup(g.group)}
              >
                <span className="group-name">
                  <CutText text={g.group} />
                </span>
                <span className="group-count mono">{g.count}</span>
              </ListRow>
            )}
          />
        </div>
        <div className="tags-list" role="list">
          <Capped
            items={tags}
            total={tags.length + leftOut(tags)}
            render={(t) => (
              <ListRow
                key={t.index}
                className="tag-row"
                selected={t.index === selectedTag}
                title={t.short}
                onClick={() => openTab("tag", t.index, tagTabLabel(t))}
              >
                <span className="tag-name">
                  <CutText text={lastPart(t.short)} />
                </span>
                <CutStart text={parentPart(t.short)} className="tag-folder" />
                {searching && (
                  <span className="tag-group mono">
                    <CutText text={t.group} />
                  </span>
                )}
              </ListRow>
            )}
          />
          {tags.length === 0 && (
            <div className="empty-line">{selectedGroup !== null || query !== "" ? "No tags." : "Select a group."}</div>
          )}
        </div>
      </div>
    </div>
  );
}
