// "Try it" and "Share it" against the real back end: brundax-cmd on an installation written by
// make_sample_install. A project with one edit is made through the runner; the page installs it
// as test paks, removes them, and exports the signed archive. Skipped while either program is
// not built (outside CI).
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

describe("building mods against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner({ folders: ["mods"] });

  test("test install, its removal, and the signed export", async () => {
    const { gameDir, runner } = fixture;
    const paks = join(gameDir, "Meteorite", "Content", "Paks");
    await runner.call("open_install", { paks, oodle: "" });
    const projectDir = join(fixture.work, "mods", "louder-rifle");
    mkdirSync(projectDir);
    await runner.call("project_new", { dir: projectDir, name: "Louder Rifle", slug: "louder-rifle", version: "0.2.0", summary: "" });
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
