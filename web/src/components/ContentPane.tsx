import { useApp } from "../store/context";
import { ScriptPane } from "./views/ScriptPane";
import { SoundPane } from "./views/SoundPane";
import { TagFormPane, TagTreePane } from "./views/TagPanes";
import { TexturePane } from "./views/TexturePane";
import { PaneMessage } from "./views/common";

/** The pane below the tab strip: what the active tab shows. */
export function ContentPane() {
  const tab = useApp((s) => s.tabs.find((t) => t.id === s.activeTab) ?? null);
  const viewMode = useApp((s) => s.viewMode);
  const group = useApp((s) => s.tag?.group ?? null);
  if (!tab) return <PaneMessage>Open a tag, texture or sound from the list.</PaneMessage>;
  if (tab.kind === "texture") return <TexturePane />;
  if (tab.kind === "sound") return <SoundPane />;
  if (viewMode === "script" && group === "scenario") return <ScriptPane />;
  if (viewMode === "tree") return <TagTreePane />;
  return <TagFormPane />;
}
