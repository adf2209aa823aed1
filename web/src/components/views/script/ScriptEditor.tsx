// The script editor: a plain text area over a coloured copy of the lines in view, so that the
// text stays easy to edit and a long file costs no more than the lines that show.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ScriptDiagnostic } from "../../../api/types";
import { diagnostics } from "../../../lib/diagnostics";
import { grouped } from "../../../lib/format";
import { hasLineLongerThan, lineBreaks, linesOf } from "../../../lib/lines";
import { TEXT_CUT } from "../../../lib/cut";
import { ScriptLine, ScriptViewer, type JumpTarget } from "./ScriptViewer";
import { CutText } from "../../CutText";

/** The errors listed under the editor; the rest are counted in a last line. */
export const LISTED_ERRORS = 100;
/** The errors whose lines the gutter marks. */
export const MARKED_ERRORS = 10_000;

/**
 * The longest text the editor puts in its text area: the browser lays a text area out whole, a
 * million lines in most of a minute, so a longer draft (a paste, say) is shown as the viewer
 * shows a file, a step of lines at a time, and compiled as it stands.
 */
export const EDITOR_LINES = 50_000;

/** Must match the editor's line height in the style sheet. */
export const EDITOR_LINE_HEIGHT = 18;
const PADDING = 8;

export function ScriptEditor({
  text,
  onChange,
  errors,
  jump,
}: {
  text: string;
  onChange: (text: string) => void;
  errors: ScriptDiagnostic[];
  jump?: JumpTarget | null;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  const [view, setView] = useState({ top: 0, left: 0, height: 600 });
  const lines = useMemo(() => linesOf(text), [text]);
  const errorLines = useMemo(() => new Set(errors.slice(0, MARKED_ERRORS).map((e) => e.line)), [errors]);
  // The caret to restore after a Tab inserted by hand.
  const caret = useRef<number | null>(null);

  useLayoutEffect(() => {
    if (caret.current !== null && area.current) {
      area.current.selectionStart = area.current.selectionEnd = caret.current;
      caret.current = null;
    }
  });

  const measure = () => {
    const el = area.current;
    if (!el) return;
    setView({ top: el.scrollTop, left: el.scrollLeft, height: el.clientHeight || 600 });
  };
  useLayoutEffect(measure, []);

  // A jump from the outline puts the caret at the start of that line, in the middle of the view.
  useLayoutEffect(() => {
    const el = area.current;
    if (!jump || !el) return;
    const lineStart = linesOf(el.value).start(jump.line - 1);
    el.focus();
    el.setSelectionRange(lineStart, lineStart);
    el.scrollTop = Math.max(0, (jump.line - 1) * EDITOR_LINE_HEIGHT - el.clientHeight / 2);
    measure();
  }, [jump]);

  // A line the page would draw only in part is kept out of the text area too, which lays it out whole.
  const longLine = lines.length <= EDITOR_LINES && hasLineLongerThan(text, TEXT_CUT);
  if (lines.length > EDITOR_LINES || longLine) {
    return (
      <div className="script-editor">
        <p className="note small">
          {longLine
            ? `This draft has a line longer than the editor holds (${grouped(TEXT_CUT)} characters).`
            : `This draft has ${grouped(lines.length)} lines, more than the editor holds (${grouped(EDITOR_LINES)}).`}{" "}
          It is shown and compiled as it stands; discard the changes to edit the file again.
        </p>
        <ScriptViewer text={text} jump={jump ?? null} />
        <ErrorList errors={errors} />
      </div>
    );
  }

  const first = Math.max(0, Math.floor((view.top - PADDING) / EDITOR_LINE_HEIGHT) - 5);
  const last = Math.min(lines.length, Math.ceil((view.top + view.height) / EDITOR_LINE_HEIGHT) + 5);
  const shown = [];
  const numbers = [];
  for (let i = first; i < last; i++) {
    const top = PADDING + i * EDITOR_LINE_HEIGHT - view.top;
    shown.push(
      <div key={i} className="editor-line" style={{ top }}>
        <ScriptLine text={lines.at(i)} />
      </div>,
    );
    numbers.push(
      <div key={i} className={`editor-number${errorLines.has(i + 1) ? " text-red" : ""}`} style={{ top }}>
        {i + 1}
      </div>,
    );
  }

  return (
    <div className="script-editor">
      <div className="editor-stack">
        <div className="editor-gutter mono" aria-hidden="true">
          {numbers}
        </div>
        <div className="editor-colours mono" aria-hidden="true">
          <div className="editor-colours-inner" style={{ transform: `translateX(${-view.left}px)` }}>
            {shown}
          </div>
        </div>
        <textarea
          ref={area}
          className="editor-area mono"
          spellCheck={false}
          wrap="off"
          value={text}
          aria-label="Script source"
          onScroll={measure}
          onChange={(e) => onChange(e.target.value)}
          onPaste={(e) => {
            // A paste that makes the draft longer than the editor holds goes straight to the draft,
            // which is then shown out of the text area: the browser never lays the text area out
            // with it.
            const pasted = e.clipboardData.getData("text/plain");
            if (pasted === "" || lines.length + lineBreaks(pasted, EDITOR_LINES) <= EDITOR_LINES) return;
            e.preventDefault();
            const el = e.currentTarget;
            onChange(`${el.value.slice(0, el.selectionStart)}${pasted}${el.value.slice(el.selectionEnd)}`);
          }}
          onKeyDown={(e) => {
            if (e.key !== "Tab" || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
            e.preventDefault();
            const el = e.currentTarget;
            const start = el.selectionStart;
            const end = el.selectionEnd;
            caret.current = start + 1;
            onChange(`${el.value.slice(0, start)}\t${el.value.slice(end)}`);
          }}
        />
      </div>
      <ErrorList errors={errors} />
    </div>
  );
}

/** The first `LISTED_ERRORS` errors, one red line each, and a count of the rest. */
function ErrorList({ errors }: { errors: ScriptDiagnostic[] }) {
  const { shown, total } = diagnostics(errors);
  if (total === 0) return null;
  return (
    <div className="editor-errors mono">
      {shown.slice(0, LISTED_ERRORS).map((e, i) => (
        <div key={i} className="text-red">
          line {e.line}: <CutText text={e.message} />
        </div>
      ))}
      {total > LISTED_ERRORS && <div className="text-red">… and {grouped(total - LISTED_ERRORS)} more</div>}
    </div>
  );
}
