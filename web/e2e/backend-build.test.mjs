// "Try it" and "Share it" against the real back end: brundax-cmd on an installation written by
// make_sample_install. A project with one edit is made through the runner; the page installs it
// as test paks, removes them, and exports the signed archive. Skipped while either program is
// not built, or while the runner does not answer the project commands yet.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { forwardTo, installBridge, newPage, ROOT, screenshot, servedInChromium, startRunner } from "./helpers.mjs";

const RUNNER = process.env.BRUNDAX_CMD || join(ROOT, "build", "bin", "brundax-cmd");
const MAKE_INSTALL = process.env.BRUNDAX_MAKE_INSTALL || join(ROOT, "build", "bin", "make_sample_install");
const missing = [RUNNER, MAKE_INSTALL].filter((p) => !existsSync(p));

describe("building mods against brundax-cmd", { skip: missing.length ? `not built: ${missing.join(", ")}` : false }, () => {
  const env = servedInChromium();
  let gameDir;
  let workDir;
  let runner;
  before(() => {
    gameDir = mkdtempSync(join(tmpdir(), "brundax-e2e-game-"));
    workDir = mkdtempSync(join(tmpdir(), "brundax-e2e-mods-"));
    const made = spawnSync(MAKE_INSTALL, [gameDir], { stdio: "inherit" });
    assert.equal(made.status, 0, "make_sample_install failed");
    runner = startRunner(RUNNER, { BRUNDAX_GAME_DIR: gameDir });
  });
  after(async () => {
    await runner?.stop();
    for (const dir of [gameDir, workDir]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("test install, its removal, and the signed export", async (t) => {
    const paks = join(gameDir, "Meteorite", "Content", "Paks");
    await runner.call("open_install", { paks, oodle: "" });
    const projectDir = join(workDir, "louder-rifle");
    mkdirSync(projectDir);
    try {
      await runner.call("project_new", { dir: projectDir, name: "Louder Rifle", slug: "louder-rifle", version: "0.2.0", summary: "" });
    } catch (error) {
      if (/^Command \S* not found$/.test(String(error))) return t.skip("the runner does not answer the project commands yet");
      throw error;
    }
    const [rifle] = await runner.call("search_tags", { query: "objects/weapons/rifle" });
    await runner.call("set_field", { index: rifle.index, path: "damage", value: "77" });

    const { page, context, problems } = await newPage(env.browser);
    await installBridge(page, forwardTo(runner));
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });
    await page.getByRole("tab", { name: "mod" }).click();
    await page.locator(".mod-header", { hasText: "Louder Rifle" }).waitFor({ timeout: 20_000 });

    // Try it: install, see the files counted, remove.
    await page.getByRole("button", { name: "Test in game" }).click();
    await page.getByText("Installed for testing (3 files). The game loads it on next launch.").waitFor({ timeout: 20_000 });
    const testPaks = () => readdirSync(paks).filter((n) => n.includes("-BRUNDAXDEV-")).sort();
    assert.deepEqual(testPaks(), [
      "pakchunk999-BRUNDAXDEV-louder-rifle_P.pak",
      "pakchunk999-BRUNDAXDEV-louder-rifle_P.ucas",
      "pakchunk999-BRUNDAXDEV-louder-rifle_P.utoc",
    ]);
    await page.getByRole("button", { name: "Update test install" }).waitFor();
    await screenshot(page, "50-backend-build-test-install");
    await page.getByRole("button", { name: "Remove test install" }).click();
    await page.getByRole("button", { name: "Test in game" }).waitFor({ timeout: 20_000 });
    assert.deepEqual(testPaks(), []);

    // Share it: the archive, its size and "signed".
    await page.getByRole("button", { name: "Export .brundax archive" }).click();
    const archive = join(projectDir, "build", "louder-rifle-0.2.0.brundax");
    const line = page.getByText(new RegExp(`^Wrote ${archive.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} \\(\\d+ KiB, 1 chunk, signed\\)$`));
    await line.waitFor({ timeout: 30_000 });
    const kib = Math.max(1, Math.round(statSync(archive).size / 1024));
    assert.match(await line.innerText(), new RegExp(`\\(${kib} KiB, 1 chunk, signed\\)$`));
    assert.equal(await line.getAttribute("title"), archive);
    await screenshot(page, "51-backend-build-exported");

    assert.deepEqual(problems, []);
    await context.close();
  });
});
