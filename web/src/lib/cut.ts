// Any one text the page is given (a value, a path, a name, a line, a message) can be as long as
// the answer that holds it: laid out whole, a text of megabytes freezes the page. The page draws
// at most `TEXT_CUT` characters of it and says how many more there are.

/** The most characters of any one text the page draws: a field, a list row, a line, a label. */
export const TEXT_CUT = 2000;

/** The characters of `text` past `limit`, counted without copying them. */
export function cutCount(text: string, limit = TEXT_CUT): number {
  return Math.max(0, text.length - limit);
}

/** The first `limit` characters of `text` (the text itself when it is no longer). */
export function headOf(text: string, limit = TEXT_CUT): string {
  return text.length > limit ? text.slice(0, limit) : text;
}

/** The last `limit` characters of `text` (the text itself when it is no longer). */
export function tailOf(text: string, limit = TEXT_CUT): string {
  return text.length > limit ? text.slice(text.length - limit) : text;
}

/** "N more characters": the words that say how much of a text was left out. */
export function cutNote(rest: number): string {
  return `${rest.toLocaleString()} more ${rest === 1 ? "character" : "characters"}`;
}

/** A tooltip or label of `text`: at most `limit` characters, then "… N more characters" when it was cut. */
export function cutTitle(text: string, limit = TEXT_CUT): string {
  const rest = cutCount(text, limit);
  return rest === 0 ? text : `${text.slice(0, limit)}… ${cutNote(rest)}`;
}
