// The script view of a scenario: its source files with an outline, a viewer, and an editor
// whose text is compiled after each pause in typing and applied to the mod on request.
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../../api/bridge";
import { diagnostics } from "../../lib/diagnostics";
import { grouped, plural } from "../../lib/format";
import { useApp, useAppStore } from "../../store/context";
import { Capped } from "../Capped";
import { draftsOf, isRenderedListing } from "../../store/scripts";
import { PaneMessage } from "./common";
import { ScriptEditor } from "./script/ScriptEditor";
import { ScriptOutline } from "./script/ScriptOutline";
import { ScriptViewer, type JumpTarget } from "./script/ScriptViewer";
import { cutTitle } from "../../lib/cut";
import { CutText } from "../CutText";

/** A compile follows this long after the last change of a draft. */
export const COMPILE_DELAY_MS = 500;

const DROPPED_HINT =
  "These scripts are in the scenario but not in any source file, so rebuilding removes them. AI task fragments call scripts by name, so a missing one can break behaviour elsewhere.";

export function ScriptPane() {
  const store = useAppStore();
  const tagPath = useApp((s) => s.tag?.path ?? null);
  const scripts = useApp((s) => s.scripts);
  const loading = useApp((s) => s.scriptsLoading);
  const error = useApp((s) => s.scriptsError);
  const scriptFile = useApp((s) => s.scriptFile);
  const allDrafts = useApp((s) => s.scriptDrafts);
  const report = useApp((s) => s.scriptReport);
  const compiling = useApp((s) => s.scriptCompiling);
  const { loadScripts, setScriptFile, editScript, discardScriptDrafts, compileScripts, applyScripts, revertScripts, exportScript, setViewMode } =
    store.getState();
  const [editing, setEditing] = useState(false);
  const [jump, setJump] = useState<JumpTarget | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    if (tagPath !== null) void loadScripts();
  }, [tagPath, loadScripts]);

  const drafts = useMemo(() => draftsOf(allDrafts, scripts?.path), [allDrafts, scripts?.path]);
  const hasDrafts = Object.keys(drafts).length > 0;

  // One compile per pause: every change of the drafts restarts the wait.
  useEffect(() => {
    if (!hasDrafts) return;
    const timer = setTimeout(() => void compileScripts(), COMPILE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [allDrafts, hasDrafts, compileScripts]);

  if (loading) return <PaneMessage>Reading the scenario's script…</PaneMessage>;
  if (error && !scripts)
    return (
      <PaneMessage tone="red">
        <CutText text={error} />
      </PaneMessage>
    );
  if (!scripts) return null;

  const files = scripts.source_files;
  const file = files.find((f) => f.name === scriptFile) ?? files[0] ?? null;
  const canEdit = file !== null && !isRenderedListing(file.name);
  const isEditing = editing && canEdit;
  const ok = report?.ok ?? false;

  const exportFile = async () => {
    if (!file) return;
    let dest: string | null;
    try {
      dest = await store.deps.shell.saveDialog({ defaultPath: `${file.name}.hsc`, filters: [{ name: "Blam script", extensions: ["hsc"] }] });
    } catch (e) {
      store.setState({ scriptsError: errorText(e) });
      return;
    }
    if (typeof dest !== "string") return;
    const bytes = await exportScript(dest, file.name);
    if (bytes !== null) setMessage(`Wrote ${grouped(bytes)} bytes to ${dest}`);
  };

  let status: string;
  let statusTone: string;
  if (compiling) {
    status = "compiling…";
    statusTone = "text-dim";
  } else if (report) {
    status = report.ok
      ? `compiles · ${report.scripts} scripts, ${report.globals} globals, ${report.expressions} expressions`
      : plural(diagnostics(report.errors).total, "error");
    statusTone = report.ok ? "text-green" : "text-red";
  } else {
    status = hasDrafts ? "edited" : "applied to the mod";
    statusTone = "text-green";
  }

  return (
    <div className="script-pane">
      <header className="script-header">
        <div className="script-header-line">
          <span className="mono text-secondary small">
            {scripts.scripts.length} scripts · {scripts.globals.length} globals · {grouped(scripts.expressions)} expressions ·{" "}
            {scripts.references.length} referenced tags
          </span>
          <span className="spacer" />
          <button
            type="button"
            className={`button button-small${isEditing ? " is-pressed" : ""}`}
            aria-pressed={isEditing}
            disabled={!canEdit}
            title={
              file && isRenderedListing(file.name)
                ? "Decompiled output is a rendering of the tree, not source the scenario carries"
                : "Edit this file and compile it into the scenario"
            }
            onClick={() => setEditing(!isEditing)}
          >
            {isEditing ? "Editing" : "Edit"}
          </button>
          <button type="button" className="button button-small" title="Back to the tag's fields" onClick={() => setViewMode("form")}>
            Fields
          </button>
          <button type="button" className="button button-small" disabled={!file} onClick={() => void exportFile()}>
            Export .hsc
          </button>
        </div>
        {!scripts.has_source && (
          <p className="note small">
            This scenario ships no script source. What follows was decompiled from the compiled expression tree: comments are gone, and
            any <code>cond</code> in the original now reads as nested <code>if</code>.
          </p>
        )}
        {files.length > 0 && (
          <div className="script-files">
            <Capped
              items={files}
              render={(f) => (
                <button
                  type="button"
                  key={f.name}
                  className={`file-button mono${f === file ? " is-current" : ""}`}
                  title={cutTitle(`${f.lines} lines · ${f.bytes} bytes${f.flags.length > 0 ? ` · ${f.flags.join(", ")}` : ""}`)}
                  onClick={() => {
                    setScriptFile(f.name);
                    setJump(null);
                  }}
                >
                  <CutText text={f.name} />
                  {drafts[f.name] !== undefined && <span className="text-gold"> ●</span>}
                </button>
              )}
            />
          </div>
        )}
        {(hasDrafts || scripts.edited) && (
          <div className="script-status small">
            <span className={statusTone}>{status}</span>
            {report?.ok && report.warnings.length > 0 && (
              <span className="text-gold" title={cutTitle(report.warnings.slice(0, 12).map((w) => `line ${w.line}: ${cutTitle(w.message, 200)}`).join("\n"))}>
                {plural(diagnostics(report.warnings).total, "warning")}
              </span>
            )}
            {report?.ok && report.dropped.length > 0 && (
              <span className="text-red" title={`${DROPPED_HINT}\n\n${cutTitle(report.dropped.slice(0, 20).map((d) => cutTitle(d, 200)).join("\n"))}`}>
                drops {plural(report.dropped.length, "script")}
              </span>
            )}
            <span className="spacer" />
            <button
              type="button"
              className="button button-small button-primary"
              disabled={!hasDrafts || compiling || (report !== null && !ok)}
              title={report !== null && !ok ? "Fix the errors first" : "Compile this script into the scenario and record it in the mod"}
              onClick={() =>
                void applyScripts().then((applied) => {
                  if (applied) setMessage("Compiled into the mod.");
                })
              }
            >
              Apply to mod
            </button>
            {hasDrafts && (
              <button type="button" className="button button-small" onClick={() => discardScriptDrafts()}>
                Discard changes
              </button>
            )}
            {scripts.edited && !hasDrafts && (
              <button
                type="button"
                className="button button-small"
                onClick={() => void revertScripts().then(() => setMessage("Restored the script the game ships."))}
              >
                Revert to shipped
              </button>
            )}
          </div>
        )}
        {message && (
          <div className="text-green small mono">
            <CutText text={message} />
          </div>
        )}
        {error && (
          <div className="text-red small mono">
            <CutText text={error} />
          </div>
        )}
      </header>
      <div className="script-body">
        <ScriptOutline
          scripts={scripts.scripts}
          globals={scripts.globals}
          onPick={(name, line) => {
            if (name !== null) setScriptFile(name);
            setJump((old) => ({ line, seq: (old?.seq ?? 0) + 1 }));
          }}
        />
        <div className="script-main">
          {!file ? (
            <PaneMessage>This scenario carries no script.</PaneMessage>
          ) : isEditing ? (
            <ScriptEditor
              key={`${scripts.path}:${file.name}`}
              text={drafts[file.name] ?? file.text}
              onChange={(text) => editScript(file.name, text)}
              errors={report && !report.ok ? report.errors : []}
              jump={jump}
            />
          ) : (
            <ScriptViewer key={`${scripts.path}:${file.name}`} text={drafts[file.name] ?? file.text} jump={jump} />
          )}
        </div>
      </div>
    </div>
  );
}
