import type { Release } from "../api/types";

function splitVersion(version: string): [number[], string] {
  const [numeric, suffix = ""] = version.split("-", 2);
  const numbers = numeric.split(".").map((piece) => {
    const digits = /^\d+/.exec(piece);
    return digits ? Number(digits[0]) : 0;
  });
  return [numbers, suffix];
}

/** -1 when a is older than b, 1 when newer, 0 when they are the same version. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const [na, sa] = splitVersion(a);
  const [nb, sb] = splitVersion(b);
  for (let i = 0; i < Math.max(na.length, nb.length); i++) {
    const x = na[i] ?? 0;
    const y = nb[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  if (sa === sb) return 0;
  if (sa === "") return 1;
  if (sb === "") return -1;
  return sa < sb ? -1 : 1;
}

/** The releases of a product newer than `since` and not newer than `current`, newest first. */
export function selectReleases(releases: Release[], product: string, since: string, current: string): Release[] {
  if (!since) return [];
  return releases
    .filter(
      (r) =>
        r.product === product && compareVersions(r.version, since) > 0 && compareVersions(r.version, current) <= 0,
    )
    .sort((x, y) => compareVersions(y.version, x.version));
}
