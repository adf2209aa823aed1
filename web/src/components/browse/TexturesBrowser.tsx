import { leftOut } from "../../api/client";
import { lastPart, parentPart } from "../../lib/format";
import { useApp } from "../../store/context";
import { Capped } from "../Capped";
import { ListRow } from "./ListRow";
import { CutStart, SearchBox } from "./SearchBox";
import { CutText } from "../CutText";

export function TexturesBrowser() {
  const textureQuery = useApp((s) => s.textureQuery);
  const searchTextures = useApp((s) => s.searchTextures);
  const textures = useApp((s) => s.textures);
  const selectedTexture = useApp((s) => s.selectedTexture);
  const openTab = useApp((s) => s.openTab);
  return (
    <div className="browser">
      <div className="browser-head">
        <SearchBox placeholder="Search textures…" value={textureQuery} onChange={(t) => void searchTextures(t)} />
      </div>
      <div className="browser-list" role="list">
        <Capped
          items={textures}
          total={textures.length + leftOut(textures)}
          render={(t) => (
            <ListRow
              key={t.index}
              className="item-row"
              selected={t.index === selectedTexture}
              title={t.path}
              onClick={() => openTab("texture", t.index, lastPart(t.path))}
            >
              <span className="item-name">
                <CutText text={lastPart(t.path)} />
              </span>
              <CutStart text={parentPart(t.path)} className="item-folder" />
            </ListRow>
          )}
        />
        {textures.length === 0 && <div className="empty-line">No textures found.</div>}
      </div>
    </div>
  );
}
