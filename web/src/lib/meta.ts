// The rules a mod's details must meet, as the back end checks them before it writes mod.json. The
// back end answers with the first rule broken; the page marks every field that breaks its own.
import type { Meta } from "../api/types";

export type MetaField = "name" | "slug" | "version" | "summary";

export const NAME_RULE = "a mod needs a name of at most 120 characters";
export const SUMMARY_RULE = "a summary is at most 300 characters";
export const SLUG_RULE = "a slug is 2-64 lowercase letters, digits and hyphens, e.g. faster-pistol";
export const VERSION_RULE = "a version is semver, e.g. 1.2.0";

/** Lengths are counted in characters (code points), as the back end counts them. */
const characters = (text: string) => [...text].length;

/** Three dot-separated runs of digits, then optionally "-" and a suffix of letters, digits, "." and "-". */
export function isSemver(version: string): boolean {
  const dash = version.indexOf("-");
  const core = dash < 0 ? version : version.slice(0, dash);
  const parts = core.split(".");
  if (parts.length !== 3 || !parts.every((p) => /^[0-9]+$/.test(p))) return false;
  return dash < 0 || /^[A-Za-z0-9.-]+$/.test(version.slice(dash + 1));
}

export const isSlug = (slug: string) => /^[a-z0-9][a-z0-9-]{1,63}$/.test(slug);

/**
 * The rule each field breaks, for details as the page sends them (name, version and summary
 * trimmed, the slug as typed); a field that breaks none is absent.
 */
export function metaProblems(meta: Pick<Meta, MetaField>): Partial<Record<MetaField, string>> {
  const problems: Partial<Record<MetaField, string>> = {};
  const name = meta.name.trim();
  if (name === "" || characters(name) > 120) problems.name = NAME_RULE;
  if (characters(meta.summary.trim()) > 300) problems.summary = SUMMARY_RULE;
  if (!isSlug(meta.slug)) problems.slug = SLUG_RULE;
  if (!isSemver(meta.version.trim())) problems.version = VERSION_RULE;
  return problems;
}
