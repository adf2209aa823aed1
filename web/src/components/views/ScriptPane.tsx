// The script view of a scenario: shows the tag's header until the script reader fills this pane.
import { useApp } from "../../store/context";
import { PaneMessage } from "./common";
import { TagViewHeader } from "./TagPanes";

export function ScriptPane() {
  const tag = useApp((s) => s.tag);
  if (!tag) return <PaneMessage>Nothing to show.</PaneMessage>;
  return (
    <div className="pane-scroll">
      <TagViewHeader tag={tag} />
      <PaneMessage>The script view is not available yet.</PaneMessage>
    </div>
  );
}
