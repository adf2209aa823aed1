// Builds the page when dist/ is missing, then runs the browser tests with node's test runner.
// Every test or suite that skipped itself is named at the end, and counted on a last line
// "browser tests skipped: N", which scripts/test reads in CI, where nothing may skip.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { DIST, RESULTS, WEB } from "./helpers.mjs";

if (!existsSync(join(DIST, "index.html"))) {
  const built = spawnSync("npm", ["run", "--silent", "build"], { cwd: WEB, stdio: "inherit" });
  if (built.status !== 0) process.exit(built.status ?? 1);
}
const files = readdirSync(join(WEB, "e2e"))
  .filter((f) => f.endsWith(".test.mjs"))
  .map((f) => join(WEB, "e2e", f));
mkdirSync(RESULTS, { recursive: true });
// The spec report for the reader; a TAP copy whose directives name what skipped, suites included
// (the summary's count leaves out a suite skipped as a whole).
const tap = join(RESULTS, "e2e.tap");
rmSync(tap, { force: true });
const reporters = ["--test-reporter=spec", "--test-reporter-destination=stdout", "--test-reporter=tap", `--test-reporter-destination=${tap}`];
const run = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...reporters, ...files], { cwd: WEB, stdio: "inherit" });
const skipped = existsSync(tap)
  ? readFileSync(tap, "utf8")
      .split("\n")
      .map((line) => /^\s*(?:not )?ok \d+ - (.*) # (?:SKIP|TODO)\b ?(.*)$/.exec(line))
      .filter(Boolean)
  : [];
for (const [, name, reason] of skipped) console.log(`skipped: ${name}${reason ? ` (${reason})` : ""}`);
console.log(`browser tests skipped: ${skipped.length}`);
process.exit(run.status ?? 1);
