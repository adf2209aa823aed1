import type { BrowseTab } from "../store/types";
import { installName } from "../lib/format";
import { useApp } from "../store/context";
import { FilesBrowser } from "./browse/FilesBrowser";
import { GroupsBrowser } from "./browse/GroupsBrowser";
import { SoundsBrowser } from "./browse/SoundsBrowser";
import { TexturesBrowser } from "./browse/TexturesBrowser";
import { ModPanel } from "./views/ModPanel";
import { cutTitle } from "../lib/cut";

export const BROWSE_TABS: { id: BrowseTab; label: string; hint: string }[] = [
  { id: "files", label: "files", hint: "Browse every asset by path, like a file dialog" },
  { id: "tags", label: "groups", hint: "Browse tags by their Blam group" },
  { id: "textures", label: "textures", hint: "Browse texture assets only" },
  { id: "sounds", label: "sounds", hint: "Browse the Wwise audio banks" },
  { id: "mod", label: "mod", hint: "Your mod: its changes, test install, export and publish" },
];

function InstallFooter() {
  const paks = useApp((s) => s.paks);
  const changeInstall = useApp((s) => s.changeInstall);
  return (
    <footer className="install-footer">
      <span className="install-name mono" title={paks ?? "No installation open"}>
        {installName(paks)}
      </span>
      <button type="button" className="link-button" title="Open a different installation of the game" onClick={changeInstall}>
        change
      </button>
    </footer>
  );
}

export function Sidebar() {
  const browse = useApp((s) => s.browse);
  const setBrowse = useApp((s) => s.setBrowse);
  const project = useApp((s) => s.project);
  return (
    <aside className="sidebar">
      <div className="browse-tabs" role="tablist">
        {BROWSE_TABS.map((tab) => (
          <button
            type="button"
            role="tab"
            key={tab.id}
            aria-selected={browse === tab.id}
            className={`browse-tab${browse === tab.id ? " is-active" : ""}`}
            title={tab.hint}
            onClick={() => setBrowse(tab.id)}
          >
            {tab.label}
            {tab.id === "mod" && project && (
              <span className="mod-dot" title={`${cutTitle(project.meta.name)} is open`} aria-label={`${cutTitle(project.meta.name)} is open`} />
            )}
          </button>
        ))}
      </div>
      <div className="sidebar-body">
        {browse === "files" && <FilesBrowser />}
        {browse === "tags" && <GroupsBrowser />}
        {browse === "textures" && <TexturesBrowser />}
        {browse === "sounds" && <SoundsBrowser />}
        {browse === "mod" && <ModPanel />}
      </div>
      <InstallFooter />
    </aside>
  );
}
