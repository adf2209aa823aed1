// The bar under a tag's header while it has edits: their count, export, revert, the last
// change and the last failure.
import { useState } from "react";
import { errorText } from "../../../api/bridge";
import type { TagView } from "../../../api/types";
import { grouped, lastPart, plural } from "../../../lib/format";
import { useApp, useAppStore } from "../../../store/context";
import { cutTitle } from "../../../lib/cut";
import { CutText } from "../../CutText";

export function EditBar({ tag }: { tag: TagView }) {
  const store = useAppStore();
  const project = useApp((s) => s.project);
  const lastEdit = useApp((s) => s.lastEdit);
  const editError = useApp((s) => s.editError);
  const exportTag = useApp((s) => s.exportTag);
  const revertTag = useApp((s) => s.revertTag);
  const setBrowse = useApp((s) => s.setBrowse);
  const [wrote, setWrote] = useState<{ tag: string; bytes: number; path: string } | null>(null);
  const count = tag.edited.length;
  if (count === 0 && !editError) return null;

  const exportPatched = async () => {
    let dest: string | null;
    try {
      dest = await store.deps.shell.saveDialog({ defaultPath: lastPart(tag.path) || "tag.ubulk" });
    } catch (error) {
      store.setState({ editError: errorText(error), rejectedField: null });
      return;
    }
    if (typeof dest !== "string") return;
    const bytes = await exportTag(dest);
    if (bytes !== null) setWrote({ tag: tag.path, bytes, path: dest });
  };

  return (
    <div className="edit-bar">
      <div className="edit-bar-line">
        <span>
          {plural(count, "edit")}
          {project ? ` in ${cutTitle(project.meta.name)}` : " (not in a mod)"}
        </span>
        <button type="button" className="button button-small" disabled={count === 0} onClick={() => void exportPatched()}>
          Export patched tag…
        </button>
        <button type="button" className="button button-small" disabled={count === 0} onClick={() => void revertTag()}>
          Revert all
        </button>
        <span className="spacer" />
        {project ? (
          <button
            type="button"
            className="link-button"
            title="Saved to the project on every edit. Open the mod panel to test, export or publish."
            onClick={() => setBrowse("mod")}
          >
            autosaved — open mod panel →
          </button>
        ) : (
          <button
            type="button"
            className="link-button"
            title="Edits live in memory until they are part of a mod. Start one to keep them."
            onClick={() => setBrowse("mod")}
          >
            start a mod to keep these →
          </button>
        )}
      </div>
      {wrote && wrote.tag === tag.path && (
        <div className="text-green small mono">
          Wrote {grouped(wrote.bytes)} bytes to <CutText text={wrote.path} />
        </div>
      )}
      {lastEdit && (
        <div className="small mono edit-last">
          <CutText text={lastEdit.path} />: <CutText text={lastEdit.before} /> → <CutText text={lastEdit.after} /> ({lastEdit.changed_bytes}{" "}
          {lastEdit.changed_bytes === 1 ? "byte" : "bytes"} changed)
        </div>
      )}
      {editError && (
        <div className="text-red small mono edit-error">
          <CutText text={editError} />
        </div>
      )}
    </div>
  );
}
