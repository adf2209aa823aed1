/**
 * The slug a mod name suggests: lower case, every run of characters other than a-z and 0-9 one
 * "-", no "-" at either end, at most 64 characters.
 */
export function slugify(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 64);
}
