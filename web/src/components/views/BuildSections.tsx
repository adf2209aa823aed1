// The mod panel's "Try it" and "Share it" sections (test install into the
// game's Paks folder, export of the .brundax archive) and the signing line.
import { formatMiB, plural } from "../../lib/format";
import { useApp } from "../../store/context";
import { Capped } from "../Capped";
import { cutTitle } from "../../lib/cut";
import { CutText } from "../CutText";

/** Whether the open project has anything to bake: tag changes or texture swaps. */
function useHasChanges(): boolean {
  return useApp((s) => (s.project ? s.project.tag_count > 0 || s.project.texture_count > 0 : false));
}

/** Warnings, one line each. */
export function Warnings({ warnings }: { warnings: string[] }) {
  return (
    <>
      <Capped
        items={warnings}
        render={(w, i) => (
          <p key={i} className="text-gold small">
            <CutText text={w} />
          </p>
        )}
      />
    </>
  );
}

export function TrySection() {
  const busy = useApp((s) => s.projectBusy);
  const testFiles = useApp((s) => s.project?.test_file_count ?? 0);
  const testResult = useApp((s) => s.testResult);
  const testMod = useApp((s) => s.testMod);
  const untestMod = useApp((s) => s.untestMod);
  const hasChanges = useHasChanges();
  const installed = testFiles > 0;
  const label = busy === "test" ? "Installing…" : installed ? "Update test install" : "Test in game";
  return (
    <section className="form-section build-section" aria-label="Try it">
      <h3 className="section-heading">Try it</h3>
      <div className="install-actions build-actions">
        <button
          type="button"
          className="button button-primary"
          title="Bake the mod and install it into your Paks folder. Launch the game to see it; remove it here afterwards."
          disabled={busy !== null || !hasChanges}
          onClick={() => void testMod()}
        >
          {label}
        </button>
        {installed && (
          <button type="button" className="button" disabled={busy !== null} onClick={() => void untestMod()}>
            {busy === "untest" ? "Removing…" : "Remove test install"}
          </button>
        )}
      </div>
      {installed && (
        <p className="text-green small">
          Installed for testing ({plural(testFiles, "file")}). The game loads it on next launch.
        </p>
      )}
      {testResult && <Warnings warnings={testResult.warnings} />}
    </section>
  );
}

export function ShareSection() {
  const busy = useApp((s) => s.projectBusy);
  const result = useApp((s) => s.exportResult);
  const exportMod = useApp((s) => s.exportMod);
  const hasChanges = useHasChanges();
  return (
    <section className="form-section build-section" aria-label="Share it">
      <h3 className="section-heading">Share it</h3>
      <div className="install-actions build-actions">
        <button
          type="button"
          className="button button-primary"
          title="Bake the mod into a .brundax archive anyone can install from the launcher."
          disabled={busy !== null || !hasChanges}
          onClick={() => void exportMod()}
        >
          {busy === "export" ? "Exporting…" : "Export .brundax archive"}
        </button>
      </div>
      {result && (
        <>
          <p className="text-green small" title={cutTitle(result.archive)}>
            Wrote <CutText text={result.archive} /> ({formatMiB(result.size)}, {plural(result.chunk_count, "chunk")}
            {result.signed ? ", signed" : ""})
          </p>
          <Warnings warnings={result.warnings} />
        </>
      )}
    </section>
  );
}

/** The device's signing key: shown once the key exists. */
export function SigningLine() {
  const signing = useApp((s) => s.signing);
  if (!signing?.fingerprint) return null;
  return (
    <p
      className="small text-secondary signing-line"
      title="Every archive this device exports is signed with its own key, so the hub and other players can prove who bundled it and that nothing changed the bytes."
    >
      signing key <span className="mono">{signing.fingerprint.slice(0, 16)}…</span> (<CutText text={signing.label} />)
      {signing.registered === true && <span className="text-green"> · registered</span>}
      {signing.registered === false && <span> · registers on first publish</span>}
    </p>
  );
}
