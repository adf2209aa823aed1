import { grouped, plural } from "../../lib/format";
import { useApp, useAppStore } from "../../store/context";
import { cutTitle } from "../../lib/cut";

export const NO_PROJECT_REASON = "Create or open a mod project first — a swap is saved as part of a mod.";

/** Why the shown texture cannot be replaced now, or null when it can. */
function useSwapBlocker(): string | null {
  const unsupported = useApp((s) => s.texture?.unsupported ?? null);
  const project = useApp((s) => s.project);
  return unsupported ?? (project ? null : NO_PROJECT_REASON);
}

/** "Replace…" and, while the open work replaces the texture, "Revert". */
export function TextureSwapButtons() {
  const store = useAppStore();
  const replaced = useApp((s) => s.texture?.replaced ?? false);
  const swapping = useApp((s) => s.textureSwapping);
  const swapTexture = useApp((s) => s.swapTexture);
  const revertTexture = useApp((s) => s.revertTexture);
  const blocker = useSwapBlocker();
  const replace = async () => {
    let chosen: string | null = null;
    try {
      chosen = await store.deps.shell.openDialog({ filters: [{ name: "PNG image", extensions: ["png"] }] });
    } catch {
      return; // no dialog without the desktop shell
    }
    if (typeof chosen === "string") await swapTexture(chosen);
  };
  return (
    <>
      <button
        type="button"
        className="button button-small"
        disabled={swapping || blocker !== null}
        title={cutTitle(blocker ?? "Replace these pixels with a PNG")}
        onClick={() => void replace()}
      >
        {swapping ? "Encoding…" : "Replace…"}
      </button>
      {replaced && (
        <button
          type="button"
          className="button button-small"
          disabled={swapping}
          title="Drop this swap and go back to what the game ships"
          onClick={() => void revertTexture()}
        >
          Revert
        </button>
      )}
    </>
  );
}

/** The running swap's note, or the green box of a replaced texture with the last swap's report. */
export function TextureSwapNote() {
  const replaced = useApp((s) => s.texture?.replaced ?? false);
  const swapping = useApp((s) => s.textureSwapping);
  const report = useApp((s) => s.swapReport);
  if (swapping)
    return (
      <p className="note small">
        Re-encoding every mip at the shipped size and format — this takes a few seconds on a large texture.
      </p>
    );
  if (!replaced) return null;
  return (
    <div className="note note-green small swap-report">
      <div>This mod replaces this texture.</div>
      <div className="text-secondary">
        {report
          ? `Re-encoded ${plural(report.mips, "mip")}; ${grouped(report.changed)} of ${grouped(report.payload)} payload bytes changed; readback error ${(report.error ?? 0).toFixed(2)} / 255.`
          : "Showing the replacement image the recipe holds. It is re-encoded against the game when the mod is tested or exported."}
      </div>
      {report?.warning && <div className="text-gold swap-warning">{report.warning}</div>}
    </div>
  );
}
