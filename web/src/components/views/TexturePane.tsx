import { useState } from "react";
import { errorText } from "../../api/bridge";
import { lastPart } from "../../lib/format";
import { useApp, useAppStore } from "../../store/context";
import { ErrorBox, PaneMessage } from "./common";
import { TextureSwapButtons, TextureSwapNote } from "./TextureSwap";
import { cutTitle } from "../../lib/cut";
import { CutText } from "../CutText";

/** The zoom choices: "fit", then a factor of the shown mip's size. */
export const TEXTURE_ZOOMS = ["fit", 0.25, 0.5, 1, 2, 4] as const;
export type TextureZoom = (typeof TEXTURE_ZOOMS)[number];

export function TexturePane() {
  const store = useAppStore();
  const texture = useApp((s) => s.texture);
  const loading = useApp((s) => s.textureLoading);
  const error = useApp((s) => s.textureError);
  const selected = useApp((s) => s.selectedTexture);
  const swapReport = useApp((s) => s.swapReport);
  const exportTexture = useApp((s) => s.exportTexture);
  const [zoom, setZoom] = useState<TextureZoom>("fit");
  // The last export's note, for the preview it was made from: a swap or a revert
  // gives a new preview, and the note no longer says what the texture is.
  const [wrote, setWrote] = useState<{ of: typeof texture; bytes: number; path: string } | null>(null);
  // Every texture opens at "fit".
  const [zoomFor, setZoomFor] = useState(selected);
  if (zoomFor !== selected) {
    setZoomFor(selected);
    setZoom("fit");
  }

  if (loading) return <PaneMessage>Decoding texture…</PaneMessage>;
  // Without a preview the error is the read's; with one it is a failed swap,
  // revert or export, shown beside the buttons while the preview stays.
  if (error && !texture)
    return (
      <div className="pane-body">
        <ErrorBox title="This texture could not be decoded." error={error} />
      </div>
    );
  if (!texture) return <PaneMessage>{selected === null ? "Select a texture to view." : "Nothing to show."}</PaneMessage>;

  const name = lastPart(texture.path);
  const w = texture.width >> texture.mip;
  const h = texture.height >> texture.mip;
  const png = swapReport?.png ?? texture.png;

  const exportPng = async () => {
    let dest: string | null;
    try {
      dest = await store.deps.shell.saveDialog({
        defaultPath: `${name || "texture"}.png`,
        filters: [{ name: "PNG image", extensions: ["png"] }],
      });
    } catch (err) {
      store.setState({ textureError: errorText(err) });
      return;
    }
    if (typeof dest !== "string") return;
    setWrote(null);
    const bytes = await exportTexture(dest);
    if (bytes !== null) setWrote({ of: texture, bytes, path: dest });
  };

  const zoomed = zoom !== "fit";
  const imageStyle = zoomed
    ? { width: `${w * zoom}px`, height: `${h * zoom}px`, imageRendering: zoom >= 2 ? ("pixelated" as const) : ("auto" as const) }
    : undefined;

  return (
    <div className="pane-scroll texture-pane">
      <header className="tag-header">
        <div className="tag-header-line">
          <span className="tag-group-title">
            <CutText text={name} />
          </span>
        </div>
        <div className="mono text-dim small">
          {texture.width}×{texture.height} · <CutText text={texture.format.replace(/^PF_/, "")} /> · {texture.num_mips} mips
          {texture.mip > 0 && ` · shown at mip ${texture.mip} (${w}×${h})`}
        </div>
        <div className="texture-toolbar">
          <div className="mode-buttons" role="group" aria-label="Zoom">
            {TEXTURE_ZOOMS.map((z) => (
              <button
                key={String(z)}
                type="button"
                className={`mode-button${z === zoom ? " is-pressed" : ""}`}
                aria-pressed={z === zoom}
                onClick={() => setZoom(z)}
              >
                {z === "fit" ? "fit" : `${z}×`}
              </button>
            ))}
          </div>
          <button
            type="button"
            className="button button-small"
            title="Decode at full size and save as PNG"
            onClick={() => void exportPng()}
          >
            Export PNG…
          </button>
          <TextureSwapButtons />
        </div>
        <div className="mono text-secondary small">
          <CutText text={texture.path} />
        </div>
        {wrote && wrote.of === texture && (
          <div className="text-green small mono texture-wrote">
            Wrote {wrote.bytes} bytes to <CutText text={wrote.path} />
          </div>
        )}
        {error && (
          <p className="note note-red small mono texture-action-error" role="alert">
            <CutText text={error} />
          </p>
        )}
        {texture.unsupported && (
          <p className="note note-gold small">
            <CutText text={texture.unsupported} />
          </p>
        )}
        <TextureSwapNote />
      </header>
      <div className={`texture-stage${zoomed ? " is-zoomed" : ""}`}>
        {png.startsWith("data:image/png;base64,") && (
          <img className="texture-image" src={png} alt={cutTitle(name)} style={imageStyle} data-zoom={String(zoom)} />
        )}
      </div>
    </div>
  );
}
