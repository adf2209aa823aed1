import { lastPart } from "../../lib/format";
import { useApp } from "../../store/context";
import { ErrorBox, PaneMessage } from "./common";

export function TexturePane() {
  const texture = useApp((s) => s.texture);
  const loading = useApp((s) => s.textureLoading);
  const error = useApp((s) => s.textureError);
  const selected = useApp((s) => s.selectedTexture);
  if (loading) return <PaneMessage>Decoding texture…</PaneMessage>;
  if (error)
    return (
      <div className="pane-body">
        <ErrorBox title="This texture could not be decoded." error={error} />
      </div>
    );
  if (!texture) return <PaneMessage>{selected === null ? "Select a texture to view." : "Nothing to show."}</PaneMessage>;
  const w = texture.width >> texture.mip;
  const h = texture.height >> texture.mip;
  return (
    <div className="pane-scroll">
      <header className="tag-header">
        <div className="tag-header-line">
          <span className="tag-group-title">{lastPart(texture.path)}</span>
        </div>
        <div className="mono text-dim small">
          {texture.width}×{texture.height} · {texture.format.replace(/^PF_/, "")} · {texture.num_mips} mips
          {texture.mip > 0 && ` · shown at mip ${texture.mip} (${w}×${h})`}
        </div>
        <div className="mono text-secondary small">{texture.path}</div>
        {texture.unsupported && <p className="note note-gold small">{texture.unsupported}</p>}
      </header>
      <div className="texture-stage">
        {texture.png.startsWith("data:image/png;base64,") && <img className="texture-image" src={texture.png} alt={lastPart(texture.path)} />}
      </div>
    </div>
  );
}
