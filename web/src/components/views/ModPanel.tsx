// The "mod" tab of the sidebar: the open project, or the offer to start one.
import { useEffect, useState, type ReactNode } from "react";
import type { EditView, Meta, ProjectStatus, TagChanges, TextureChange } from "../../api/types";
import { grouped, lastPart, plural } from "../../lib/format";
import { metaProblems, type MetaField } from "../../lib/meta";
import { slugify } from "../../lib/slug";
import { Capped, moreLine, useCapped } from "../Capped";
import { useApp, useAppStore } from "../../store/context";
import { ShareSection, TrySection } from "./BuildSections";
import { PublishPanel } from "./PublishPanel";
import { cutTitle } from "../../lib/cut";
import { CutText, isLongText, LongTextEditor } from "../CutText";

export const OPEN_MOD_TITLE = "Open a mod project folder";
export const NEW_MOD_TITLE = "Choose an empty folder for the mod project";
/** The version a new mod starts at. */
export const FIRST_VERSION = "0.1.0";

export function ModPanel() {
  const project = useApp((s) => s.project);
  return <div className="mod-panel">{project ? <ProjectPanel project={project} /> : <NewModPanel />}</div>;
}

/** Asks the shell for a folder; null when the user cancelled or the shell could not ask. */
function useFolderQuestion() {
  const store = useAppStore();
  return async (title: string): Promise<string | null> => {
    try {
      return await store.deps.shell.openDialog({ directory: true, title });
    } catch (error) {
      store.setState({ projectError: typeof error === "string" ? error : String(error) });
      return null;
    }
  };
}

function ProjectError({ band }: { band?: boolean }) {
  const projectError = useApp((s) => s.projectError);
  if (!projectError) return null;
  return (
    <p className={`text-red small${band ? " mod-error-band" : ""}`} role="alert">
      <CutText text={projectError} />
    </p>
  );
}

/** What opening the project left out (a swap whose image is missing), each until mended or dismissed. */
function ProjectWarnings() {
  const warnings = useApp((s) => s.projectWarnings);
  const dismiss = useApp((s) => s.dismissProjectWarning);
  if (warnings.length === 0) return null;
  return (
    <div role="status" className="mod-warnings">
      <Capped
        items={warnings}
        render={(w, i) => (
          <div key={i} className="mod-warning">
            <p className="text-gold small">
              <CutText text={w} />
            </p>
            <button type="button" className="link-button mod-edit-revert" title="Dismiss" aria-label="Dismiss" onClick={() => dismiss(w)}>
              ×
            </button>
          </div>
        )}
      />
    </div>
  );
}

export function NewModPanel() {
  const tagShown = useApp((s) => s.tag !== null);
  const openProject = useApp((s) => s.openProject);
  const newProject = useApp((s) => s.newProject);
  const askFolder = useFolderQuestion();
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [slug, setSlug] = useState("");
  const [slugEdited, setSlugEdited] = useState(false);
  const [summary, setSummary] = useState("");
  const [creating, setCreating] = useState(false);

  // A field is marked once something is typed in it; an empty name only holds the button back.
  const problems = metaProblems({ name, slug, version: FIRST_VERSION, summary });
  const blocked =
    name.trim() === "" ? NAME_FIRST : slug === "" ? SLUG_FIRST : creating ? "Creating the project…" : null;

  const open = async () => {
    const dir = await askFolder(OPEN_MOD_TITLE);
    if (dir !== null) await openProject(dir);
  };
  const create = async () => {
    const dir = await askFolder(NEW_MOD_TITLE);
    if (dir === null) return;
    setCreating(true);
    const made = await newProject(dir, name.trim(), slug, FIRST_VERSION, summary);
    setCreating(false);
    if (made) setFormOpen(false);
  };

  return (
    <div className="mod-new">
      <p className="text-secondary small">
        A mod is a saved recipe of edits: which tags change, and what they become. It lives in a folder of yours,
        autosaves as you edit, and can be tested in game, exported, and published to the hub from here.
      </p>
      {tagShown && !formOpen && <p className="text-dim small">Edits you have already made carry over into a new mod.</p>}
      {!formOpen ? (
        <div className="mod-buttons">
          <button type="button" className="button button-primary" onClick={() => setFormOpen(true)}>
            New mod…
          </button>
          <button type="button" className="button" onClick={() => void open()}>
            Open mod…
          </button>
        </div>
      ) : (
        <form
          className="mod-form"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <label className="mod-field">
            <span>Name</span>
            <input
              className="input"
              autoFocus
              placeholder="Faster Pistol"
              value={name}
              aria-invalid={(name !== "" && !!problems.name) || undefined}
              onChange={(e) => {
                setName(e.target.value);
                if (!slugEdited) setSlug(slugify(e.target.value));
              }}
            />
            {name !== "" && <FieldProblem text={problems.name} />}
          </label>
          <label className="mod-field">
            <span>Slug (its address on the hub)</span>
            <input
              className="input mono"
              placeholder="faster-pistol"
              value={slug}
              aria-invalid={(slug !== "" && !!problems.slug) || undefined}
              onChange={(e) => {
                setSlug(e.target.value);
                setSlugEdited(true);
              }}
            />
            {slug !== "" && <FieldProblem text={problems.slug} />}
          </label>
          <label className="mod-field">
            <span>Summary (optional)</span>
            <input
              className="input"
              placeholder="One line about what it does"
              value={summary}
              aria-invalid={!!problems.summary || undefined}
              onChange={(e) => setSummary(e.target.value)}
            />
            <FieldProblem text={problems.summary} />
          </label>
          <div className="mod-buttons">
            <button type="submit" className="button button-primary" disabled={blocked !== null} title={blocked ?? undefined}>
              Choose folder &amp; create
            </button>
            <button type="button" className="button" onClick={() => setFormOpen(false)}>
              Cancel
            </button>
          </div>
        </form>
      )}
      <ProjectError />
    </div>
  );
}

/** Why "Choose folder & create" waits. */
export const NAME_FIRST = "Give the mod a name first";
export const SLUG_FIRST = "Give the mod a slug first: its address on the hub";

/** The rule a field of the details breaks, in red below it. */
function FieldProblem({ text }: { text: string | undefined }) {
  return text ? <span className="text-red small mod-field-problem">{text}</span> : null;
}

export function ProjectPanel({ project }: { project: ProjectStatus }) {
  const closeProject = useApp((s) => s.closeProject);
  return (
    <div className="mod-project">
      <header className="mod-header">
        <span className="text-gold mod-name" title={cutTitle(project.root)}>
          <CutText text={project.meta.name} />
        </span>{" "}
        <span className="mono text-dim">
          v<CutText text={project.meta.version} />
        </span>
        <span className="spacer" />
        <button
          type="button"
          className="link-button"
          title={`Close the project. Everything is saved in ${cutTitle(project.root)}.`}
          onClick={() => void closeProject()}
        >
          close
        </button>
      </header>
      <ProjectError band />
      <ProjectWarnings />
      <MetaForm key={project.root} meta={project.meta} />
      <ChangesList project={project} />
      <TrySection />
      <ShareSection />
      <PublishPanel />
    </div>
  );
}

export function MetaForm({ meta }: { meta: Meta }) {
  const saveProjectMeta = useApp((s) => s.saveProjectMeta);
  const [name, setName] = useState(meta.name);
  const [version, setVersion] = useState(meta.version);
  const [slug, setSlug] = useState(meta.slug);
  const [summary, setSummary] = useState(meta.summary);
  const [saving, setSaving] = useState(false);

  // The form follows the project's details whenever they change.
  useEffect(() => {
    setName(meta.name);
    setVersion(meta.version);
    setSlug(meta.slug);
    setSummary(meta.summary);
  }, [meta.name, meta.version, meta.slug, meta.summary]);

  const changed = name !== meta.name || version !== meta.version || slug !== meta.slug || summary !== meta.summary;
  // Every field that breaks its rule is marked, not only the first the back end names.
  const problems = metaProblems({ name, slug, version, summary });
  const invalid = (field: MetaField) => !!problems[field] || undefined;
  const save = async () => {
    setSaving(true);
    await saveProjectMeta(name.trim(), slug, version.trim(), summary);
    setSaving(false);
  };

  return (
    <form
      className="mod-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (changed) void save();
      }}
    >
      <div className="mod-field-row">
        <label className="mod-field is-wide">
          <span>Name</span>
          <MetaInput className="input" value={name} invalid={invalid("name")} onChange={setName} />
        </label>
        <label className="mod-field">
          <span>Version</span>
          <MetaInput className="input mono mod-version" value={version} invalid={invalid("version")} onChange={setVersion} />
        </label>
      </div>
      <FieldProblem text={problems.name} />
      <FieldProblem text={problems.version} />
      <label className="mod-field">
        <span>Slug</span>
        <MetaInput className="input mono" value={slug} invalid={invalid("slug")} onChange={setSlug} />
        <FieldProblem text={problems.slug} />
      </label>
      <label className="mod-field">
        <span>Summary</span>
        <MetaInput className="input" value={summary} invalid={invalid("summary")} onChange={setSummary} />
        <FieldProblem text={problems.summary} />
      </label>
      {changed && (
        <div className="mod-buttons">
          <button type="submit" className="button button-primary button-small" disabled={saving}>
            Save details
          </button>
        </div>
      )}
    </form>
  );
}

/** A changed tag's rows: its head line and the edit lines it draws at first. */
const tagRowCount = (change: TagChanges) => 1 + Math.min(change.edits.length, EDITS_STEP);

/**
 * The changed tags drawn: whole tags, in order, while their rows fit `rows` (at least one tag),
 * `rows` growing by a step at each press of "N more"; past the listed tags the rest is counted.
 */
function useChangedTags(changes: readonly TagChanges[], total: number): { shown: readonly TagChanges[]; more: ReactNode } {
  const [rows, setRows] = useState(CHANGE_ROWS_STEP);
  let used = 0;
  let count = 0;
  for (const change of changes) {
    const cost = tagRowCount(change);
    if (count > 0 && used + cost > rows) break;
    used += cost;
    count++;
  }
  const shown = count < changes.length ? changes.slice(0, count) : changes;
  const rest = Math.max(total, changes.length) - shown.length;
  const more = moreLine(rest, shown.length < changes.length ? () => setRows(used + CHANGE_ROWS_STEP) : null);
  return { shown, more };
}

/** An input of the details; a text longer than the page draws (a project from elsewhere) is edited a window at a time. */
function MetaInput({
  className,
  value,
  invalid,
  onChange,
}: {
  className: string;
  value: string;
  invalid: boolean | undefined;
  onChange: (text: string) => void;
}) {
  if (isLongText(value)) return <LongTextEditor value={value} rejected={invalid} onCommit={onChange} />;
  return <input className={className} value={value} aria-invalid={invalid} onChange={(e) => onChange(e.target.value)} />;
}

function ChangesList({ project }: { project: ProjectStatus }) {
  const edits = project.edit_count;
  const tags = project.tag_count;
  const textures = project.texture_count;
  const tagRows = useChangedTags(project.changes, tags);
  const textureRows = useCapped(project.textures, TEXTURES_STEP, textures);
  return (
    <section className="mod-section" aria-label="Changes">
      <h3 className="mod-heading">
        Changes · {plural(edits, "edit")} in {plural(tags, "tag")}
        {textures > 0 && ` · ${plural(textures, "texture")}`}
      </h3>
      {tags === 0 && textures === 0 ? (
        <p className="text-dim small">
          No changes yet. Open a tag and edit a field, or replace a texture — it lands here automatically.
        </p>
      ) : (
        <ul className="mod-changes">
          {tagRows.shown.map((c) => (
            <TagChangeRow key={`${c.group}\u0000${c.tag}`} change={c} />
          ))}
          {tagRows.more && <li>{tagRows.more}</li>}
          {textureRows.shown.map((t) => (
            <TextureChangeRow key={t.path} change={t} />
          ))}
          {textureRows.more && <li>{textureRows.more}</li>}
        </ul>
      )}
    </section>
  );
}

/**
 * The rows of changed tags drawn at first and added per press of "N more": a tag's head line and
 * each of its edit lines are a row. A few hundred rows lay out in one frame.
 */
export const CHANGE_ROWS_STEP = 300;
/** The edits of one tag drawn at first: all that the status lists of a tag (its first 100). */
export const EDITS_STEP = 100;
/** The swapped textures drawn at first and added per press. */
export const TEXTURES_STEP = 100;

const MISSING_TAG =
  "This tag is not in the open installation — the game may have updated. Revert the edit, or fix the recipe by hand.";
const MISSING_TEXTURE =
  "This texture is not in the open installation — the game may have updated. Revert the swap, or fix the recipe by hand.";

/**
 * The head line of a changed tag or texture: its name, which opens it while the installation
 * has it, "missing" with `missing` as the explanation when it does not, and `children` at the end.
 */
function ChangeHead({
  label,
  title,
  missing,
  onOpen,
  children,
}: {
  label: string;
  title: string;
  missing: string | null;
  onOpen: () => void;
  children: ReactNode;
}) {
  return (
    <div className="mod-change-head">
      <button
        type="button"
        className={`link-button mod-change-name${missing !== null ? " text-dim" : ""}`}
        title={cutTitle(title)}
        disabled={missing !== null}
        onClick={onOpen}
      >
        <CutText text={label} />
      </button>
      {missing !== null && (
        <span className="text-red small" title={missing}>
          missing
        </span>
      )}
      <span className="spacer" />
      {children}
    </div>
  );
}

export function TagChangeRow({ change }: { change: TagChanges }) {
  const openTab = useApp((s) => s.openTab);
  const revert = useApp((s) => s.revertProjectEdit);
  const label = `${lastPart(change.tag)}.${change.group}`;
  const index = change.index;
  return (
    <li className="mod-change">
      <ChangeHead
        label={label}
        title={`${change.tag}.${change.group}`}
        missing={index === null ? MISSING_TAG : null}
        onOpen={() => index !== null && openTab("tag", index, label)}
      >
        <button
          type="button"
          className="link-button"
          title="Revert every edit to this tag"
          onClick={() => void revert(change.group, change.tag, null)}
        >
          revert all
        </button>
      </ChangeHead>
      <Capped
        items={change.edits}
        step={EDITS_STEP}
        total={change.edit_count}
        render={(e, i) => (
          <EditLine key={`${e.field}\u0000${i}`} edit={e} onRevert={() => void revert(change.group, change.tag, e.field)} />
        )}
      />
    </li>
  );
}

function EditLine({ edit, onRevert }: { edit: EditView; onRevert: () => void }) {
  return (
    <div className="mod-edit small">
      <span className="mono mod-edit-field" title={cutTitle(edit.field)}>
        <CutText text={edit.field} />
      </span>
      <span className="mod-edit-values mono">
        {edit.before !== null && (
          <span className="text-dim" title={cutTitle(edit.before)}>
            <CutText text={edit.before} /> →{" "}
          </span>
        )}
        <span className={edit.stale ? "text-red" : "text-gold"}>
          <CutText text={edit.value} />
        </span>
      </span>
      <button type="button" className="link-button mod-edit-revert" title="Revert this edit" onClick={onRevert}>
        ×
      </button>
    </div>
  );
}

export function TextureChangeRow({ change }: { change: TextureChange }) {
  const openTab = useApp((s) => s.openTab);
  const revert = useApp((s) => s.revertTextureSwap);
  const name = lastPart(change.path);
  const index = change.index;
  return (
    <li className="mod-change">
      <ChangeHead
        label={name}
        title={change.path}
        missing={index === null ? MISSING_TEXTURE : null}
        onOpen={() => index !== null && openTab("texture", index, name)}
      >
        <span className="text-dim small mono">{grouped(Math.round(change.bytes / 1024))} KB</span>
        <button
          type="button"
          className="link-button mod-edit-revert"
          title="Revert this swap"
          onClick={() => void revert(change.path)}
        >
          ×
        </button>
      </ChangeHead>
    </li>
  );
}
