// The page against the real back end: build/bin/brundax-cmd answers one JSON request per line,
// and the page's bridge forwards every call to it. Skipped until the runner is built.
import assert from "node:assert/strict";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { forwardTo, installBridge, newPage, RUNNER, screenshot, servedInChromium, skipUnlessBuilt, startRunner } from "./helpers.mjs";

describe("against brundax-cmd", { skip: skipUnlessBuilt(RUNNER) }, () => {
  const env = servedInChromium();
  let runner;
  before(() => {
    runner = startRunner(RUNNER);
  });
  after(async () => {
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
    const { page, context, problems } = await newPage(env.browser);
    await installBridge(page, forwardTo(runner));
    await page.goto(env.server.url);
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
