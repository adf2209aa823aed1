// The head of a tag pane: the tag's identity and sizes, the view modes, its linked packages
// and the live-editing switch.
import { useEffect, useState } from "react";
import { leftOut } from "../../../api/client";
import type { TagLink, TagView } from "../../../api/types";
import { grouped } from "../../../lib/format";
import { useApp } from "../../../store/context";
import { LIVE_REFRESH_MS } from "../../../store/tag";
import type { ViewMode } from "../../../store/types";
import { Capped } from "../../Capped";
import { cutTitle } from "../../../lib/cut";
import { CutText } from "../../CutText";

export const VIEW_MODES: { mode: ViewMode; label: string; hint: string }[] = [
  { mode: "form", label: "Form", hint: "Typed form: section bars, element drop-downs and a typed control per field" },
  { mode: "tree", label: "Tree", hint: "Flat tree of every field with offsets and types" },
  { mode: "script", label: "Script", hint: "The mission's Blam script, as the scenario shipped it" },
];

/** Up to this many links the list starts open. */
const LINKS_OPEN_LIMIT = 24;

export function TagViewHeader({ tag }: { tag: TagView }) {
  const viewMode = useApp((s) => s.viewMode);
  const setViewMode = useApp((s) => s.setViewMode);
  return (
    <header className="tag-header">
      <div className="tag-header-line">
        <span className="tag-group-title">
          <CutText text={tag.group} />
        </span>
        <span className="mono text-secondary">
          <CutText text={tag.four_cc} />
        </span>
        <span className="mono text-dim">v{tag.version}</span>
        <span className="spacer" />
        <div className="mode-buttons">
          {VIEW_MODES.filter((m) => m.mode !== "script" || tag.group === "scenario").map((m) => (
            <button
              type="button"
              key={m.mode}
              className={`mode-button${viewMode === m.mode ? " is-pressed" : ""}`}
              aria-pressed={viewMode === m.mode}
              title={m.hint}
              onClick={() => setViewMode(m.mode)}
            >
              {m.label}
            </button>
          ))}
        </div>
        {tag.data_exact ? (
          <span className="text-green small" title="The value walk consumed the data payload exactly.">
            values exact
          </span>
        ) : (
          <span className="text-dim small" title="The values shown may be incomplete.">
            values partial
          </span>
        )}
      </div>
      <div className="mono text-secondary small tag-path">
        <CutText text={tag.path} />
      </div>
      <div className="mono text-dim small">
        {grouped(tag.chunk_size)} bytes · {grouped(tag.data_size)} bytes of data · {grouped(tag.node_count)} fields
      </div>
      <LinkedPackages key={tag.path} />
      <LiveToggle />
    </header>
  );
}

function unrealHint(link: TagLink): string {
  const kind = link.label.startsWith("BP_") ? "Blueprint" : "asset";
  return `${cutTitle(link.package)}\n\nAn Unreal ${kind}; the editor cannot open this kind yet.`;
}

export function LinkedPackages() {
  const links = useApp((s) => s.tagLinks);
  const openTab = useApp((s) => s.openTab);
  const [open, setOpen] = useState<boolean | null>(null);
  const [showUnreal, setShowUnreal] = useState(false);
  if (links.length === 0) return null;
  const openable = links.filter((l) => l.index !== null);
  const unreal = links.length - openable.length;
  const expanded = open ?? links.length <= LINKS_OPEN_LIMIT;
  const chips = showUnreal ? links : openable;
  return (
    <div className="linked">
      <button
        type="button"
        className="linked-toggle"
        title={expanded ? "Collapse the linked packages" : "Show the linked packages"}
        aria-expanded={expanded}
        onClick={() => setOpen(!expanded)}
      >
        {expanded ? "▾" : "▸"} linked · {openable.length} openable
        {unreal > 0 && ` · ${unreal} unreal`}
      </button>
      {expanded && (
        <div className="linked-chips">
          <Capped
            items={chips}
            total={chips.length + leftOut(links)}
            render={(link, i) =>
              link.index === null ? (
                <button type="button" key={`${i}:${link.package}`} className="chip chip-unreal" disabled title={unrealHint(link)}>
                  <CutText text={link.label} />
                </button>
              ) : (
                <button
                  type="button"
                  key={`${i}:${link.package}`}
                  className={`chip ${link.kind === "texture" ? "chip-texture" : "chip-tag"}`}
                  title={cutTitle(link.package)}
                  onClick={() => openTab(link.kind === "texture" ? "texture" : "tag", link.index!, link.label)}
                >
                  <CutText text={link.label} />
                </button>
              )
              }
          />
          {unreal > 0 && (
            <button type="button" className="chip chip-more" onClick={() => setShowUnreal(!showUnreal)}>
              {showUnreal ? "hide unreal" : `+${unreal} unreal`}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

const LIVE_HINT = [
  "Push each edit into the running game as well as the project.",
  "The first edit to a tag has to find it in memory, which takes a few minutes; after that it is instant. Fixed-width fields only — anything that resizes the tag still needs a rebuild.",
  "Nothing is written to disk, so a live change is gone at the next launch.",
].join("\n\n");

export function LiveToggle() {
  const liveOn = useApp((s) => s.liveOn);
  const live = useApp((s) => s.live);
  const poking = useApp((s) => s.livePoking);
  const note = useApp((s) => s.liveNote);
  const noteOk = useApp((s) => s.liveNoteOk);
  const setLiveOn = useApp((s) => s.setLiveOn);
  const refreshLive = useApp((s) => s.refreshLive);

  useEffect(() => {
    if (!liveOn) return;
    void refreshLive();
    const timer = setInterval(() => void refreshLive(), LIVE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [liveOn, refreshLive]);

  let status: string | null = null;
  if (liveOn) {
    if (poking) status = "writing… (first edit to a tag scans for it, this takes minutes)";
    else if (live?.running)
      status = `game running · pid ${live.pid ?? ""} · ${live.located} ${live.located === 1 ? "tag" : "tags"} located`;
    else status = "no game running — edits are recorded but not pushed";
  }
  return (
    <div className="live-line small">
      <button type="button" className={`live-toggle${liveOn ? " is-on" : ""}`} title={LIVE_HINT} aria-pressed={liveOn} onClick={() => setLiveOn(!liveOn)}>
        live <span className={liveOn ? "text-green" : "text-dim"}>{liveOn ? "on" : "off"}</span>
      </button>
      {status && <span className={poking ? "text-gold" : "text-dim"}>{status}</span>}
      {note && (
        <span className={noteOk ? "text-green" : "text-red"}>
          <CutText text={note} />
        </span>
      )}
    </div>
  );
}
