// Source text with syntax colouring: the first lines at once, more on request.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { grouped } from "../../../lib/format";
import { linesOf } from "../../../lib/lines";
import { scriptTokens } from "../../../lib/scriptTokens";
import { cutCount, cutNote, headOf } from "../../../lib/cut";

export const FIRST_LINES = 400;
export const MORE_LINES = 1600;

export interface JumpTarget {
  line: number;
  /** Counts up with every jump, so that a second jump to the same line scrolls again. */
  seq: number;
}

/** A line coloured by its tokens: at most `TEXT_CUT` characters of it, and a note of the rest. */
export const ScriptLine = memo(function ScriptLine({ text }: { text: string }) {
  const rest = cutCount(text);
  return (
    <>
      {scriptTokens(headOf(text)).map((token, i) =>
        token.kind === "space" || token.kind === "plain" ? (
          <span key={i} className={token.kind === "plain" ? "tok-plain" : undefined}>
            {token.text}
          </span>
        ) : (
          <span key={i} className={`tok-${token.kind}`}>
            {token.text}
          </span>
        ),
      )}
      {rest > 0 && <span className="text-cut"> … {cutNote(rest)}</span>}
    </>
  );
});

export function ScriptViewer({ text, jump }: { text: string; jump: JumpTarget | null }) {
  const lines = useMemo(() => linesOf(text), [text]);
  const [limit, setLimit] = useState(FIRST_LINES);
  const [tinted, setTinted] = useState<number | null>(null);
  const scroller = useRef<HTMLDivElement>(null);

  // Another file starts again at the first lines.
  useEffect(() => {
    setLimit(FIRST_LINES);
    setTinted(null);
  }, [text]);

  // Only a new jump moves the view; showing more lines by hand does not.
  useEffect(() => {
    if (!jump) return;
    if (jump.line > limit) setLimit(Math.min(lines.length, jump.line + FIRST_LINES));
    setTinted(jump.line);
  }, [jump, lines.length]);

  useLayoutEffect(() => {
    if (tinted === null || !jump) return;
    const row = scroller.current?.querySelector<HTMLElement>(`[data-line="${tinted}"]`);
    row?.scrollIntoView?.({ block: "center" });
  }, [tinted, jump, limit]);

  const shown = Math.min(limit, lines.length);
  const remaining = lines.length - shown;
  return (
    <div className="script-viewer mono" ref={scroller}>
      <div className="script-lines">
        {Array.from({ length: shown }, (_, i) => (
          <div key={i} className={`script-line${tinted === i + 1 ? " is-target" : ""}`} data-line={i + 1}>
            <span className="line-number">{i + 1}</span>
            <span className="line-text">
              <ScriptLine text={lines.at(i)} />
            </span>
          </div>
        ))}
      </div>
      {remaining > 0 && (
        <button type="button" className="button show-more" onClick={() => setLimit(Math.min(lines.length, limit + MORE_LINES))}>
          Show more — {grouped(remaining)} of {grouped(lines.length)} lines remaining
        </button>
      )}
    </div>
  );
}
