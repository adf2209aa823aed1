import type { Release } from "../api/types";

type VersionKey = [number[], string];

function splitVersion(version: string): VersionKey {
  const [numeric, suffix = ""] = version.split("-", 2);
  const numbers = numeric.split(".").map((piece) => {
    const digits = /^\d+/.exec(piece);
    return digits ? Number(digits[0]) : 0;
  });
  return [numbers, suffix];
}

function compareKeys([na, sa]: VersionKey, [nb, sb]: VersionKey): -1 | 0 | 1 {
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

/** -1 when a is older than b, 1 when newer, 0 when they are the same version. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  return compareKeys(splitVersion(a), splitVersion(b));
}

/** The releases of a product newer than `since` and not newer than `current`, newest first. */
export function selectReleases(releases: Release[], product: string, since: string, current: string): Release[] {
  if (!since) return [];
  // Each version is split once, not once per comparison of the sort: the list comes from the hub.
  const low = splitVersion(since);
  const high = splitVersion(current);
  return releases
    .filter((r) => r.product === product)
    .map((release) => ({ release, key: splitVersion(release.version) }))
    .filter(({ key }) => compareKeys(key, low) > 0 && compareKeys(key, high) <= 0)
    .sort((x, y) => compareKeys(y.key, x.key))
    .map(({ release }) => release);
}
