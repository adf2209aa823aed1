import { leftOut } from "../../api/client";
import type { DirNode } from "../../api/types";
import { formatSize, parentPart, plural } from "../../lib/format";
import { useApp } from "../../store/context";
import { Spinner } from "../Spinner";
import { Capped } from "../Capped";
import { SearchBox } from "./SearchBox";
import { cutTitle } from "../../lib/cut";
import { CutText } from "../CutText";

const ICONS: Record<DirNode["kind"], string> = { dir: "▸", texture: "▣", sound: "♪", tag: "◆" };

function PathBreadcrumb({ dir }: { dir: string }) {
  const openDir = useApp((s) => s.openDir);
  const parts = dir === "" ? [] : dir.split("/");
  return (
    <nav className="breadcrumb" aria-label="Folder">
      <button
        type="button"
        className={dir === "" ? "crumb crumb-current" : "crumb"}
        title="Everything"
        onClick={() => void openDir("")}
      >
        all
      </button>
      {parts.map((part, i) => {
        const path = parts.slice(0, i + 1).join("/");
        return (
          <span key={path} className="crumb-part">
            <span className="crumb-sep">/</span>
            <button
              type="button"
              className={i === parts.length - 1 ? "crumb crumb-current" : "crumb"}
              onClick={() => void openDir(path)}
            >
              <CutText text={part} />
            </button>
          </span>
        );
      })}
    </nav>
  );
}

function FileRow({ row, searching, open }: { row: DirNode; searching: boolean; open: boolean }) {
  const openDir = useApp((s) => s.openDir);
  const openTab = useApp((s) => s.openTab);
  const activate = () => {
    if (row.kind === "dir") void openDir(row.path);
    else openTab(row.kind, row.index ?? 0, row.name);
  };
  return (
    <button
      type="button"
      className={`file-row${open ? " is-open" : ""}`}
      title={cutTitle(row.path)}
      onClick={activate}
      onDoubleClick={row.kind === "dir" ? activate : undefined}
    >
      <span className={`file-icon file-icon-${row.kind}`} aria-hidden>
        {ICONS[row.kind]}
      </span>
      <span className="file-text">
        <span className="file-name">
          <CutText text={row.name} />
        </span>
        {searching && (
          <span className="file-folder">
            <CutText text={parentPart(row.path)} end />
          </span>
        )}
      </span>
      <span className="file-size mono">
        {row.kind === "dir" ? plural(row.children ?? 0, "item") : formatSize(row.size)}
      </span>
    </button>
  );
}

export function FilesBrowser() {
  const fileQuery = useApp((s) => s.fileQuery);
  const searchFiles = useApp((s) => s.searchFiles);
  const dir = useApp((s) => s.dir);
  const entries = useApp((s) => s.entries);
  const dirLoading = useApp((s) => s.dirLoading);
  const openDir = useApp((s) => s.openDir);
  const tabs = useApp((s) => s.tabs);
  const searching = fileQuery.trim() !== "";
  // Matches past the answer's budget are counted, not listed.
  const found = entries.length + leftOut(entries);
  const isOpen = (row: DirNode) => tabs.some((t) => t.kind === row.kind && t.index === (row.index ?? 0));

  return (
    <div className="browser">
      <div className="browser-head">
        <SearchBox placeholder="Search all assets…" value={fileQuery} onChange={(t) => void searchFiles(t)} />
        {searching ? (
          <div className="status-line mono">
            {found === 500 ? "first 500 matches" : plural(found, "match", "matches")}
          </div>
        ) : (
          <div className="nav-bar">
            {dir !== "" && (
              <button type="button" className="crumb crumb-up" title="Up one level" onClick={() => void openDir(parentPart(dir))}>
                ↑
              </button>
            )}
            <PathBreadcrumb dir={dir} />
          </div>
        )}
      </div>
      <div className="browser-list" role="list">
        <Capped
          items={entries}
          total={found}
          render={(row) => (
            <FileRow key={`${row.kind}:${row.path}`} row={row} searching={searching} open={row.kind !== "dir" && isOpen(row)} />
          )}
        />
        {entries.length === 0 &&
          (dirLoading ? (
            <div className="empty-line">
              <Spinner small /> {searching ? "Searching…" : "Reading…"}
            </div>
          ) : (
            <div className="empty-line">{searching ? "Nothing matched." : "Empty."}</div>
          ))}
      </div>
    </div>
  );
}
