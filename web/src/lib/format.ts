// Small text helpers shared by the views.

/** The last "/"-separated part of a path. */
export function lastPart(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The part of a path before its last "/" (empty text when there is none). */
export function parentPart(path: string): string {
  const at = path.lastIndexOf("/");
  return at < 0 ? "" : path.slice(0, at);
}

/** "1 item", "2 items": the count, a blank and the word, with the plural unless the count is one. */
export function plural(count: number, word: string, pluralWord = `${word}s`): string {
  return `${count} ${count === 1 ? word : pluralWord}`;
}

/** Digit grouping of the user's locale. */
export function grouped(value: number): string {
  return value.toLocaleString();
}

/** The text cut after `limit` characters and ended with "…", or the text itself when it is no longer. */
export function clipped(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}

const SIZE_UNITS = ["B", "KB", "MB", "GB"];

/** A file size: empty for 0; one decimal below 10 (except bytes), else whole numbers. */
export function formatSize(bytes: number): string {
  if (bytes === 0) return "";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const text = value < 10 && unit > 0 ? value.toFixed(1) : String(Math.round(value));
  return `${text} ${SIZE_UNITS[unit]}`;
}

/** The short name of an installation: the game's folder above "Meteorite", else the last folder. */
export function installName(paks: string | null): string {
  const parts = (paks ?? "").split(/[\\/]/).filter((p) => p !== "");
  if (parts.length === 0) return "none";
  const meteorite = parts.lastIndexOf("Meteorite");
  if (meteorite > 0) return parts[meteorite - 1];
  return parts[parts.length - 1];
}

/** A tag's tab label: its name, ".", its group, as in "b30.scenario". */
export function tagTabLabel(entry: { short: string; group: string }): string {
  return `${lastPart(entry.short)}.${entry.group}`;
}

/** Whether the page runs on Windows, judged by the web view's own platform text. */
export function onWindows(platform: string = typeof navigator === "undefined" ? "" : navigator.platform || navigator.userAgent): boolean {
  return /^win|windows/i.test(platform);
}

/** The Paks folder below the game folder, written as the user's system writes paths. */
export function paksFolderForm(windows: boolean = onWindows()): string {
  return windows ? "Meteorite\\Content\\Paks" : "Meteorite/Content/Paks";
}

/** The install screen's label of the Oodle field, naming the library as the user's system calls it. */
export function oodleFieldLabel(windows: boolean = onWindows()): string {
  return windows ? "Oodle DLL (optional)" : "Oodle shared library (optional)";
}

/** The file picker's filter for an Oodle library: the Windows DLL and the Linux shared object. */
export const OODLE_FILTER = { name: "Oodle", extensions: ["dll", "so", "so.*"] };

/** An archive size: from 1 MiB in MiB with one decimal ("1.5 MiB"), below in whole KiB, at least 1 ("900 KiB"). */
export function formatMiB(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MiB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KiB`;
}

/** A playing time: "1:05.3" from a minute on, else "3.25s". */
export function formatDuration(seconds: number): string {
  if (seconds < 60 && Math.round(seconds * 100) < 6000) return `${seconds.toFixed(2)}s`;
  // Rounded to tenths before the minutes are taken, so 119.96 reads 2:00.0.
  const tenths = Math.round(seconds * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths - minutes * 600) / 10;
  return `${minutes}:${rest.toFixed(1).padStart(4, "0")}`;
}

/** A byte count: "1.5 MB", "2.0 KB" or "512 B". */
export function formatBytes(n: number): string {
  if (n >= 1048576) return `${(n / 1048576).toFixed(1)} MB`;
  if (n >= 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${n} B`;
}
