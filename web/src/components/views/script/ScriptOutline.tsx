// The outline of a script set: its scripts and globals, filtered by name.
import { useState } from "react";
import type { GlobalEntry, ScriptEntry } from "../../../api/types";
import { Capped } from "../../Capped";
import { cutTitle } from "../../../lib/cut";
import { CutText } from "../../CutText";

export function scriptHint(s: ScriptEntry): string {
  if (s.line === null) return `${s.name} — no source declares this; it is compiler-generated`;
  const kind = s.kind === "static" || s.kind === "stub" ? `${s.kind} ${s.return_type}` : s.kind;
  const params = s.parameters.length > 0 ? ` — ${s.parameters.join(", ")}` : "";
  return `(script ${kind} ${s.name}${params})`;
}

export function ScriptOutline({
  scripts,
  globals,
  onPick,
}: {
  scripts: ScriptEntry[];
  globals: GlobalEntry[];
  onPick: (file: string | null, line: number) => void;
}) {
  const [filter, setFilter] = useState("");
  const wanted = filter.trim().toLowerCase();
  const keep = <T extends { name: string }>(list: T[]) => (wanted === "" ? list : list.filter((e) => e.name.toLowerCase().includes(wanted)));
  const shownScripts = keep(scripts);
  const shownGlobals = keep(globals);
  return (
    <nav className="script-outline">
      <input
        className="input search-box"
        placeholder="Filter scripts and globals"
        value={filter}
        spellCheck={false}
        onChange={(e) => setFilter(e.target.value)}
      />
      <div className="outline-list">
        <div className="outline-heading">scripts · {shownScripts.length}</div>
        <Capped
          items={shownScripts}
          render={(s, i) => (
            <button
              type="button"
              key={`s${i}:${s.name}`}
              className="outline-item"
              disabled={s.line === null}
              title={cutTitle(scriptHint(s))}
              onClick={() => s.line !== null && onPick(s.file, s.line)}
            >
              <span className="text-gold mono">{s.kind.slice(0, 4)}</span>{" "}
              <span className="outline-name">
                <CutText text={s.name} />
              </span>
            </button>
          )}
        />
        <div className="outline-heading">globals · {shownGlobals.length}</div>
        <Capped
          items={shownGlobals}
          render={(g, i) => (
            <button
              type="button"
              key={`g${i}:${g.name}`}
              className="outline-item"
              disabled={g.line === null}
              title={cutTitle(g.initializer)}
              onClick={() => g.line !== null && onPick(g.file, g.line)}
            >
              <span className="text-blue mono">
                <CutText text={g.value_type} />
              </span>{" "}
              <span className="outline-name">
                <CutText text={g.name} />
              </span>
            </button>
          )}
        />
      </div>
    </nav>
  );
}
