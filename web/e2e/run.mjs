// Builds the page when dist/ is missing, then runs the browser tests with node's test runner.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { DIST, WEB } from "./helpers.mjs";

if (!existsSync(join(DIST, "index.html"))) {
  const built = spawnSync("npm", ["run", "--silent", "build"], { cwd: WEB, stdio: "inherit" });
  if (built.status !== 0) process.exit(built.status ?? 1);
}
const files = readdirSync(join(WEB, "e2e"))
  .filter((f) => f.endsWith(".test.mjs"))
  .map((f) => join(WEB, "e2e", f));
const run = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { cwd: WEB, stdio: "inherit" });
process.exit(run.status ?? 1);
