// The page against the real back end: build/bin/brundax-cmd answers one JSON request per line,
// and the page's bridge forwards every call to it. Skipped until the runner is built.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { installBridge, launchChromium, newPage, ROOT, screenshot, serveDist } from "./helpers.mjs";

const RUNNER = process.env.BRUNDAX_CMD || join(ROOT, "build", "bin", "brundax-cmd");
const present = existsSync(RUNNER);

/** One brundax-cmd process with a fresh home, so that no remembered settings or games are found. */
function startRunner() {
  const home = mkdtempSync(join(tmpdir(), "brundax-e2e-home-"));
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share") };
  delete env.BRUNDAX_GAME_DIR;
  delete env.BRUNDAX_OODLE;
  const child = spawn(RUNNER, [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const next = waiting.shift();
    if (next) next(line);
  });
  // Requests are answered in order, one line each.
  const call = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      waiting.push((line) => {
        let answer;
        try {
          answer = JSON.parse(line);
        } catch {
          reject(new Error(`not a JSON answer: ${line}`));
          return;
        }
        if (answer && "error" in answer) reject(answer.error);
        else resolve(answer?.ok ?? null);
      });
      child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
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

/** The shell's own services stay with the test; every command goes to the runner. */
const forward = (runner) => (cmd, args) => {
  if (cmd === "shell:app_version") return "0.9.0";
  if (cmd.startsWith("shell:")) return null;
  return runner.call(cmd, args);
};

describe("against brundax-cmd", { skip: present ? false : `${RUNNER} is not built` }, () => {
  let runner;
  let server;
  let browser;
  before(async () => {
    runner = startRunner();
    server = await serveDist();
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await runner?.stop();
  });

  test("speaks the command protocol", async () => {
    const detected = await runner.call("detect_install");
    assert.deepEqual(Object.keys(detected), ["paks", "oodle", "note"]);
    const missing = join(tmpdir(), "brundax-no-such-game", "Meteorite", "Content", "Paks");
    await assert.rejects(runner.call("open_install", { paks: missing, oodle: "" }), (error) => {
      assert.equal(typeof error, "string");
      assert.ok(error.length > 0);
      return true;
    });
    await assert.rejects(runner.call("no_such_command"), (error) => {
      assert.match(String(error), /no_such_command/);
      return true;
    });
  });

  test("the page detects, fails to open a missing folder and shows the error", async () => {
    const { page, context, problems } = await newPage(browser);
    await installBridge(page, forward(runner));
    await page.goto(server.url);
    await page.getByRole("button", { name: "Open installation" }).waitFor();
    const missing = join(tmpdir(), "brundax-no-such-game");
    await page.getByLabel("Game folder").fill(missing);
    await page.getByRole("button", { name: "Open installation" }).click();
    await page.locator(".note-red").waitFor();
    assert.ok((await page.locator(".note-red").textContent()).length > 0);
    await screenshot(page, "12-backend-install-error");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
