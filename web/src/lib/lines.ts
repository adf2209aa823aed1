// The lines of a text, for views that draw a few of them: the count is found in one pass that
// makes nothing, and where lines start only as far as a view has asked. The last text asked
// about is kept, so the editor and the viewer of one draft share it, and a draft of a million
// lines costs what is drawn of it rather than a million strings.

export interface Lines {
  /** The number of lines: one more than the line breaks. */
  readonly length: number;
  /** The text of line `i` (from 0), without its line break. */
  at(i: number): string;
  /** Where line `i` starts in the text. */
  start(i: number): number;
}

let last: { text: string; lines: Lines } | null = null;

/** The line breaks in `text`, counted up to `limit`. */
export function lineBreaks(text: string, limit = Infinity): number {
  let count = 0;
  for (let at = text.indexOf("\n"); at >= 0 && count < limit; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

/** Whether some line of `text` is longer than `limit` characters, found in one pass that makes nothing. */
export function hasLineLongerThan(text: string, limit: number): boolean {
  let start = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", start)) {
    if (at - start > limit) return true;
    start = at + 1;
  }
  return text.length - start > limit;
}

export function linesOf(text: string): Lines {
  if (last !== null && last.text === text) return last.lines;
  const length = 1 + lineBreaks(text);
  // starts[0..known) are found; the rest is found as far as it is asked for.
  let starts = new Uint32Array(Math.min(length, 1024));
  let known = 1;
  const reach = (i: number) => {
    if (i < known) return;
    if (i >= starts.length) {
      const grown = new Uint32Array(Math.min(length, Math.max(i + 1, starts.length * 2)));
      grown.set(starts);
      starts = grown;
    }
    for (let at = starts[known - 1]; known <= i; known++) {
      at = text.indexOf("\n", at) + 1;
      starts[known] = at;
    }
  };
  const start = (i: number) => {
    const line = Math.max(0, Math.min(i, length - 1));
    reach(line);
    return starts[line];
  };
  const lines: Lines = {
    length,
    at: (i) => (i + 1 < length ? text.slice(start(i), start(i + 1) - 1) : text.slice(start(i))),
    start,
  };
  last = { text, lines };
  return lines;
}
