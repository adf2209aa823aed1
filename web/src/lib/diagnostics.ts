// The compiler answers at most a hundred errors and a hundred warnings; past that a list ends with one
// entry that counts the rest ("… and 1,048,476 more errors"). These read such a list back as the
// diagnostics themselves and how many there were in all.
import type { ScriptDiagnostic } from "../api/types";

const REST = /^… and ([\d,]+) more (errors|warnings)$/;

/** The diagnostics a list holds, without the entry that counts the rest, and how many there were in all. */
export function diagnostics(list: ScriptDiagnostic[]): { shown: ScriptDiagnostic[]; total: number } {
  const last = list.length > 0 ? REST.exec(list[list.length - 1].message) : null;
  if (!last) return { shown: list, total: list.length };
  const shown = list.slice(0, -1);
  return { shown, total: shown.length + Number(last[1].replace(/,/g, "")) };
}
