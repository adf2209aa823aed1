import { leftOut } from "../../api/client";
import { lastPart } from "../../lib/format";
import { useApp } from "../../store/context";
import { Spinner } from "../Spinner";
import { Capped } from "../Capped";
import { ListRow } from "./ListRow";
import { SearchBox } from "./SearchBox";
import { CutText } from "../CutText";

export function SoundsBrowser() {
  const soundQuery = useApp((s) => s.soundQuery);
  const searchSounds = useApp((s) => s.searchSounds);
  const sounds = useApp((s) => s.sounds);
  const soundsLoading = useApp((s) => s.soundsLoading);
  const selectedSound = useApp((s) => s.selectedSound);
  const openTab = useApp((s) => s.openTab);
  return (
    <div className="browser">
      <div className="browser-head">
        <SearchBox placeholder="Search sounds by ID or language…" value={soundQuery} onChange={(t) => void searchSounds(t)} />
      </div>
      <div className="browser-list" role="list">
        <Capped
          items={sounds}
          total={sounds.length + leftOut(sounds)}
          render={(s) => {
            const file = lastPart(s.path);
            return (
              <ListRow
                key={s.index}
                className="item-row sound-row"
                selected={s.index === selectedSound}
                title={s.event ? `${s.event}\n${s.path}` : s.path}
                onClick={() => openTab("sound", s.index, s.event ?? file)}
              >
                <span className="sound-text">
                  <span className="item-name">
                    <CutText text={s.event ?? file} />
                  </span>
                  {s.event && (
                    <span className="item-folder">
                      <CutText text={file} />
                    </span>
                  )}
                </span>
                <span className="sound-language mono">
                  <CutText text={s.language ?? "shared"} />
                </span>
              </ListRow>
            );
          }}
        />
        {sounds.length === 0 &&
          (soundsLoading ? (
            <div className="empty-line">
              <Spinner small /> Reading the sound banks…
            </div>
          ) : (
            <div className="empty-line">No sounds found.</div>
          ))}
      </div>
    </div>
  );
}
