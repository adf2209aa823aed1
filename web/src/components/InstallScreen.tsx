import { useState } from "react";
import type { OpenDialogOptions } from "../api/shell";
import { OODLE_FILTER, oodleFieldLabel, paksFolderForm } from "../lib/format";
import { useApp, useAppStore } from "../store/context";
import { CutText } from "./CutText";

function PathField(props: {
  id: string;
  label: string;
  hint: string;
  value: string;
  onChange(value: string): void;
  dialog: OpenDialogOptions;
}) {
  const store = useAppStore();
  const browse = async () => {
    try {
      const chosen = await store.deps.shell.openDialog(props.dialog);
      if (typeof chosen === "string") props.onChange(chosen);
    } catch {
      // No dialog (the page runs without the desktop shell): the field stays as typed.
    }
  };
  return (
    <div className="path-field">
      <label className="field-label" htmlFor={props.id}>
        {props.label}
      </label>
      <div className="path-field-row">
        <input
          id={props.id}
          className="input mono"
          value={props.value}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => props.onChange(e.target.value)}
        />
        <button type="button" className="button" onClick={browse}>
          Browse
        </button>
      </div>
      <p className="hint">{props.hint}</p>
    </div>
  );
}

export function InstallScreen() {
  const status = useApp((s) => s.status);
  const paks = useApp((s) => s.paks);
  const oodle = useApp((s) => s.oodle);
  const note = useApp((s) => s.note);
  const error = useApp((s) => s.error);
  const opened = useApp((s) => s.opened);
  const open = useApp((s) => s.open);
  const cancelChange = useApp((s) => s.cancelChange);
  // The fields start from the known values each time the screen is shown.
  const [game, setGame] = useState(paks ?? "");
  const [dll, setDll] = useState(oodle ?? "");
  const busy = status === "detecting" || status === "opening";

  return (
    <div className="install-screen">
      <div className="install-column">
        <h1 className="app-title">BRUNDAX Tag Editor</h1>
        <p className="lead">
          Reads Blam tag definitions from your own installation of Halo Campaign Evolved. Nothing is modified and no
          tag content is written to disk.
        </p>
        {note && (
          <p className="note note-gold">
            <CutText text={note} />
          </p>
        )}
        {error && (
          <p className="note note-red" role="alert">
            <CutText text={error} />
          </p>
        )}
        <PathField
          id="game-folder"
          label="Game folder"
          hint={`The Halo Campaign Evolved folder, or its ${paksFolderForm()} folder`}
          value={game}
          onChange={setGame}
          dialog={{ directory: true, multiple: false }}
        />
        <PathField
          id="oodle-dll"
          label={oodleFieldLabel()}
          hint="Only makes decoding faster; leave empty to use the built-in decoder"
          value={dll}
          onChange={setDll}
          dialog={{ directory: false, multiple: false, filters: [OODLE_FILTER] }}
        />
        <div className="install-actions">
          <button
            type="button"
            className="button button-primary"
            disabled={busy || game.trim() === ""}
            onClick={() => void open(game, dll)}
          >
            {status === "opening" ? "Opening…" : "Open installation"}
          </button>
          {opened && (
            <button type="button" className="button" onClick={cancelChange}>
              Cancel
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
