// The "mod" tab of the sidebar: the open project, or the offer to start one.
import { useApp } from "../../store/context";
import { ShareSection, TrySection } from "./BuildSections";
import { PublishPanel } from "./PublishPanel";

export function ModPanel() {
  const project = useApp((s) => s.project);
  const projectError = useApp((s) => s.projectError);
  return (
    <div className="mod-panel">
      {project ? (
        <header className="mod-header">
          <span className="text-gold" title={project.root}>
            {project.meta.name}
          </span>{" "}
          <span className="mono text-dim">v{project.meta.version}</span>
        </header>
      ) : (
        <p className="text-secondary small">
          A mod is a saved recipe of edits: which tags change, and what they become. It lives in a folder of yours,
          autosaves as you edit, and can be tested in game, exported, and published to the hub from here.
        </p>
      )}
      {projectError && <p className="text-red small">{projectError}</p>}
      {project && <TrySection />}
      {project && <ShareSection />}
      {project && <PublishPanel />}
    </div>
  );
}
