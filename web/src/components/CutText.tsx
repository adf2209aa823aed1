// A text drawn to at most a fixed number of characters, with a note of what was left out; and
// the editor of a value longer than that, which shows and edits one window of it at a time.
import { useEffect, useState } from "react";
import { cutCount, cutNote, TEXT_CUT } from "../lib/cut";

/**
 * The first `limit` characters of `text`, or with `end` its last ones (a path's end says more
 * than its start), and a dim note of how many more there are.
 */
export function CutText({ text, limit = TEXT_CUT, end = false }: { text: string; limit?: number; end?: boolean }) {
  const rest = cutCount(text, limit);
  if (rest === 0) return <>{text}</>;
  const note = (
    <span className="text-cut" title="This text is longer than the page draws; the rest is kept.">
      {end ? `${cutNote(rest)} … ` : ` … ${cutNote(rest)}`}
    </span>
  );
  return end ? (
    <>
      {note}
      {text.slice(text.length - limit)}
    </>
  ) : (
    <>
      {text.slice(0, limit)}
      {note}
    </>
  );
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/** Whether a value is edited a window at a time rather than in one input. */
export const isLongText = (text: string) => text.length > TEXT_CUT;

/**
 * The editor of a text longer than `TEXT_CUT` characters: one window of `TEXT_CUT` characters
 * in an input, with buttons that move to the previous or next window. Leaving the input or
 * pressing Enter commits the whole text with the window changed; Escape puts the window back
 * (and calls `onCancel`). Nothing but the window is ever laid out.
 */
export function LongTextEditor({
  value,
  onCommit,
  onCancel,
  disabled,
  edited,
  rejected,
  readAgain,
  label,
  autoFocus,
}: {
  value: string;
  onCommit: (text: string) => void;
  onCancel?: () => void;
  disabled?: boolean;
  edited?: boolean;
  /** Marks a window whose text was refused; it stays until the value is read again. */
  rejected?: boolean;
  /** Changes at each read of the value, which puts the window's text back to the value's. */
  readAgain?: unknown;
  label?: string;
  autoFocus?: boolean;
}) {
  const [start, setStart] = useState(0);
  const last = value.length === 0 ? 0 : Math.floor((value.length - 1) / TEXT_CUT) * TEXT_CUT;
  const first = Math.min(start, last);
  // A window's edges never split a character written as two code units.
  const edge = (i: number) => (i > 0 && i < value.length && isHighSurrogate(value.charCodeAt(i - 1)) ? i + 1 : i);
  const at = edge(first);
  const end = edge(Math.min(value.length, first + TEXT_CUT));
  const shown = value.slice(at, end);
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown, readAgain]);
  const commit = () => {
    if (text !== shown) onCommit(value.slice(0, at) + text + value.slice(end));
  };
  // The buttons take the focus from the input, whose leaving has committed its window.
  const move = (by: number) => setStart(Math.max(0, first + by * TEXT_CUT));
  return (
    <span className="long-text">
      <input
        className={`input form-input mono is-wide${edited ? " is-edited" : ""}${rejected ? " is-rejected" : ""}`}
        value={text}
        disabled={disabled}
        aria-label={label}
        aria-invalid={rejected || undefined}
        autoFocus={autoFocus}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === "Return") commit();
          else if (e.key === "Escape") {
            setText(shown);
            onCancel?.();
          }
        }}
      />
      <span className="long-text-bar small text-dim">
        <button type="button" className="link-button" disabled={first === 0} title="The characters before these" onClick={() => move(-1)}>
          ‹
        </button>
        <span className="mono">
          {(at + 1).toLocaleString()}–{end.toLocaleString()} of {value.length.toLocaleString()} characters
        </span>
        <button type="button" className="link-button" disabled={end >= value.length} title="The characters after these" onClick={() => move(1)}>
          ›
        </button>
      </span>
    </span>
  );
}
