// Shared pieces of the browser tests: a static server for dist/ on 127.0.0.1 that sends the
// desktop shell's content-security policy, Debian's Chromium driven by playwright-core, and the
// real back end started on a sample installation.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const WEB = join(dirname(fileURLToPath(import.meta.url)), "..");
export const DIST = join(WEB, "dist");
export const ROOT = join(WEB, "..");
export const RESULTS = join(WEB, "test-results");
export const CHROMIUM = process.env.BRUNDAX_CHROMIUM || "/usr/bin/chromium";

/** A program of build/bin/, or the one the environment variable `envName` names. */
export const builtProgram = (envName, name) => process.env[envName] || join(ROOT, "build", "bin", name);
export const RUNNER = builtProgram("BRUNDAX_CMD", "brundax-cmd");
export const MAKE_INSTALL = builtProgram("BRUNDAX_MAKE_INSTALL", "make_sample_install");
export const DEV_HUB = builtProgram("BRUNDAX_DEV_HUB", "brundax-dev-hub");

/**
 * A `describe`'s `skip` option: false when every program exists, else the reason naming the missing
 * ones. In CI (CI=true) every program is built, so a missing one throws instead of skipping.
 */
export function skipUnlessBuilt(...programs) {
  const missing = programs.filter((p) => !existsSync(p));
  if (!missing.length) return false;
  if (process.env.CI === "true") throw new Error(`not built: ${missing.join(", ")}`);
  return `not built: ${missing.join(", ")}`;
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

/** The policy the shell serves, with the bundle's hash among the script sources. */
export function contentSecurityPolicy() {
  const bundles = readdirSync(join(DIST, "assets")).filter((f) => f.endsWith(".js"));
  if (bundles.length !== 1) throw new Error(`expected one script bundle, found ${bundles.join(", ")}`);
  const hash = createHash("sha256").update(readFileSync(join(DIST, "assets", bundles[0]))).digest("base64");
  return [
    "default-src 'self'",
    `script-src 'self' 'sha256-${hash}'`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "media-src 'self' data: blob:",
    "connect-src 'self'",
  ].join("; ");
}

export async function serveDist() {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("dist/ is missing: run `npm run build` first");
  const csp = contentSecurityPolicy();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname).replace(/^\/+/, "");
    let file = normalize(join(DIST, path || "index.html"));
    if (!file.startsWith(DIST) || !existsSync(file) || extname(file) === "") file = join(DIST, "index.html");
    res.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": csp,
      "Cache-Control": "no-store",
    });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-dev-shm-usage",
    ],
  });
}

/**
 * Serves dist/ and launches Chromium before the tests of the file, or of the `describe` it is
 * called in, and closes both after them. The returned object holds `server` and `browser` once
 * they are up; hooks registered after this call run after its own.
 */
export function servedInChromium() {
  const env = { server: undefined, browser: undefined };
  before(async () => {
    env.server = await serveDist();
    env.browser = await launchChromium();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

/** A fresh page (1280 × 800 unless `viewport` says otherwise) whose console errors, page errors and refused policies are collected. */
export async function newPage(browser, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  return { context, page, problems };
}

export async function screenshot(page, name) {
  mkdirSync(RESULTS, { recursive: true });
  await page.screenshot({ path: join(RESULTS, `${name}.png`) });
}

/**
 * Gives the page a `window.__BRUNDAX__` whose calls the test answers: `handler(cmd, args)`
 * returns the result or throws the error text. Installed before the page's script runs.
 */
export async function installBridge(page, handler) {
  await page.exposeFunction("__brundaxTestInvoke", async (cmd, args) => {
    try {
      const ok = await handler(cmd, args);
      return { ok: ok === undefined ? null : ok };
    } catch (error) {
      return { error: typeof error === "string" ? error : String(error?.message ?? error) };
    }
  });
  await page.addInitScript(() => {
    window.__BRUNDAX__ = {
      invoke: async (cmd, args) => {
        const answer = await window.__brundaxTestInvoke(cmd, args);
        if ("error" in answer) throw answer.error;
        return answer.ok;
      },
    };
  });
}

/**
 * One brundax-cmd process with a fresh home, so that no remembered settings or games are found;
 * `env` adds to its environment (a game folder, say). Requests carry ids, so answers pair up
 * whatever order they come in. `call` resolves with the result or rejects with the error text.
 */
export function startRunner(runner, env = {}) {
  const home = mkdtempSync(join(tmpdir(), "brundax-e2e-home-"));
  const fullEnv = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share") };
  delete fullEnv.BRUNDAX_GAME_DIR;
  delete fullEnv.BRUNDAX_OODLE;
  Object.assign(fullEnv, env);
  const child = spawn(runner, [], { env: fullEnv, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    let answer;
    try {
      answer = JSON.parse(line);
    } catch {
      return;
    }
    const done = waiting.get(answer?.id);
    if (!done) return;
    waiting.delete(answer.id);
    done(answer);
  });
  const call = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, (answer) => ("error" in answer ? reject(answer.error) : resolve(answer.ok ?? null)));
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  const stop = async () => {
    child.stdin.end();
    await new Promise((resolve) => {
      if (child.exitCode !== null) resolve();
      else child.once("exit", resolve);
      setTimeout(() => child.kill(), 5000).unref();
    });
    rmSync(home, { recursive: true, force: true });
  };
  return { call, stop };
}

/** A bridge handler for `installBridge`: the shell's own services stay with the test, commands go to the runner. */
export const forwardTo = (runner) => (cmd, args) => {
  if (cmd === "shell:app_version") return "0.9.0";
  if (cmd.startsWith("shell:")) return null;
  return runner.call(cmd, args);
};

/**
 * Before the tests of the enclosing `describe`: writes a sample installation with
 * make_sample_install into a fresh temporary folder and starts brundax-cmd on it; after them,
 * stops the runner and removes the folder. The returned object holds, once the tests run:
 * `work`, the temporary folder, for the test's own files; `gameDir`, the installation in it
 * (`work`/game); and `runner` (see `startRunner`), whose BRUNDAX_GAME_DIR is `gameDir`.
 * `folders` are made in `work` before the runner starts; `env` adds to the runner's environment:
 * an object, or a function of the fixture called when the runner starts. Hooks registered after
 * this call run after its own.
 */
export function sampleInstallRunner({ folders = [], env = {} } = {}) {
  const fixture = { work: undefined, gameDir: undefined, runner: undefined };
  before(() => {
    fixture.work = mkdtempSync(join(tmpdir(), "brundax-e2e-"));
    fixture.gameDir = join(fixture.work, "game");
    const made = spawnSync(MAKE_INSTALL, [fixture.gameDir], { stdio: "inherit" });
    assert.equal(made.status, 0, "make_sample_install failed");
    for (const folder of folders) mkdirSync(join(fixture.work, folder));
    const extra = typeof env === "function" ? env(fixture) : env;
    fixture.runner = startRunner(RUNNER, { BRUNDAX_GAME_DIR: fixture.gameDir, ...extra });
  });
  after(async () => {
    await fixture.runner?.stop();
    if (fixture.work) rmSync(fixture.work, { recursive: true, force: true });
  });
  return fixture;
}

/**
 * Starts the development hub on a free port of 127.0.0.1 with the extra `args` (such as
 * "--approve-all"); resolves with its base address and a stop function.
 */
export function startDevHub(args = []) {
  const child = spawn(DEV_HUB, ["--port", "0", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (!match) return reject(new Error(`unexpected first line: ${line}`));
      const stop = () =>
        new Promise((done) => {
          if (child.exitCode !== null) return done();
          child.once("exit", done);
          child.kill("SIGTERM");
        });
      resolve({ base: match[1], stop });
    });
    child.once("error", reject);
  });
}
