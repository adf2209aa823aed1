// The mod tab against the real back end: brundax-cmd on an installation written by
// make_sample_install, with the shell's folder dialog answered by the test. Skipped while either
// program is not built (outside CI).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

const RIFLE = { group: "weapon", short: "objects/weapons/rifle" };

describe("mod projects against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner({ folders: ["mods"] });

  test("create a project, edit a field, see and revert it, close and reopen", async () => {
    const { runner } = fixture;
    const projectDir = join(fixture.work, "mods", "rifle-mod");
    const dialogs = [];
    const forward = forwardTo(runner);
    const { page, context, problems } = await newPage(env.browser);
    await installBridge(page, (cmd, args) => {
      if (cmd === "shell:open_dialog") {
        dialogs.push(args.title);
        return projectDir;
      }
      return forward(cmd, args);
    });
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });

    // Without a project: the offer, the form with the slug following the name.
    await page.getByRole("tab", { name: "mod" }).click();
    await page.getByRole("button", { name: "New mod…" }).click();
    await page.getByLabel("Name").fill("Rifle Rework!");
    assert.equal(await page.getByLabel("Slug (its address on the hub)").inputValue(), "rifle-rework");
    await page.getByLabel("Summary (optional)").fill("Hits harder");
    await screenshot(page, "40-backend-mod-new");
    await page.getByRole("button", { name: "Choose folder & create" }).click();
    await page.locator(".mod-header", { hasText: "Rifle Rework!" }).waitFor({ timeout: 20_000 });
    assert.deepEqual(dialogs, ["Choose an empty folder for the mod project"]);
    assert.equal(JSON.parse(readFileSync(join(projectDir, "mod.json"), "utf8")).slug, "rifle-rework");
    await page.getByText("No changes yet.", { exact: false }).waitFor();

    // Edit the rifle's damage in the tree view.
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByTitle(new RegExp(`^${RIFLE.group} \\(`)).click();
    await page.getByTitle(RIFLE.short, { exact: true }).first().click();
    await page.locator(".tab.is-active .tab-label", { hasText: "rifle.weapon" }).waitFor();
    await page.getByRole("button", { name: "Tree" }).click();
    const damage = page.locator(".tree-field-row").filter({ has: page.locator(".tree-name", { hasText: /^damage$/ }) }).first();
    const setDamage = async (value) => {
      await damage.locator(".tree-value").click();
      await page.locator(".tree-input").fill(value);
      await page.locator(".tree-input").press("Enter");
      await page.locator(".edit-last", { hasText: "damage: " }).waitFor();
    };
    await setDamage("30");

    // The change is listed with the stored value, and lies in edits.json.
    await page.getByRole("tab", { name: "mod" }).click();
    await page.getByText("Changes · 1 edit in 1 tag").waitFor();
    const row = page.locator(".mod-change", { has: page.getByRole("button", { name: "rifle.weapon" }) });
    await row.getByTitle("12.5").waitFor();
    assert.equal(await row.locator(".text-gold").innerText(), "30");
    await screenshot(page, "41-backend-mod-changes");
    const saved = () => JSON.parse(readFileSync(join(projectDir, "edits.json"), "utf8")).edits;
    assert.deepEqual(saved(), [{ group: "weapon", tag: "objects/weapons/rifle", field: "damage", value: "30" }]);

    // Revert it from the list.
    await row.getByTitle("Revert this edit").click();
    await page.getByText("No changes yet.", { exact: false }).waitFor();
    assert.deepEqual(saved(), []);

    // A second edit, then close and reopen: the project comes back with it.
    await page.getByRole("tab", { name: "groups" }).click();
    await page.locator(".tab.is-active .tab-label", { hasText: "rifle.weapon" }).waitFor();
    await setDamage("31");
    await page.getByRole("tab", { name: "mod" }).click();
    await page.getByText("Changes · 1 edit in 1 tag").waitFor();
    await page.getByRole("button", { name: "close", exact: true }).click();
    await page.getByRole("button", { name: "Open mod…" }).waitFor();
    assert.equal(await runner.call("last_project"), null);
    await page.getByRole("button", { name: "Open mod…" }).click();
    await page.locator(".mod-header", { hasText: "Rifle Rework!" }).waitFor();
    assert.equal(dialogs.at(-1), "Open a mod project folder");
    const reopened = page.locator(".mod-change", { has: page.getByRole("button", { name: "rifle.weapon" }) });
    assert.equal(await reopened.locator(".text-gold").innerText(), "31");
    assert.equal(await runner.call("last_project"), projectDir);
    await screenshot(page, "42-backend-mod-reopened");

    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a stale texture swap is reverted from the changes list by its path", async () => {
    const { runner } = fixture;
    // A project folder that saved a swap of a texture this installation does not have.
    const projectDir = join(fixture.work, "mods", "stale-swap");
    mkdirSync(join(projectDir, "textures", "Textures"), { recursive: true });
    const json = (value) => JSON.stringify(value, null, 2) + "\n";
    writeFileSync(join(projectDir, "mod.json"), json({ schema_version: 1, name: "Stale Swap", slug: "stale-swap", version: "0.1.0", summary: "" }));
    writeFileSync(join(projectDir, "edits.json"), json({ schema_version: 1, edits: [], textures: [{ path: "Textures/T_Gone" }] }));
    const png = join(projectDir, "textures", "Textures", "T_Gone.png");
    writeFileSync(png, Buffer.alloc(3 * 1024, 7));

    await runner.call("project_close");
    const forward = forwardTo(runner);
    const { page, context, problems } = await newPage(env.browser);
    await installBridge(page, (cmd, args) => (cmd === "shell:open_dialog" ? projectDir : forward(cmd, args)));
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });
    await page.getByRole("tab", { name: "mod" }).click();
    await page.getByRole("button", { name: "Open mod…" }).click();
    await page.locator(".mod-header", { hasText: "Stale Swap" }).waitFor({ timeout: 20_000 });

    await page.getByText("Changes · 0 edits in 0 tags · 1 texture").waitFor();
    const row = page.locator(".mod-change", { has: page.getByRole("button", { name: "T_Gone" }) });
    await row.getByText("missing").waitFor();
    await screenshot(page, "43-backend-mod-stale-swap");
    await row.getByTitle("Revert this swap").click();
    await page.getByText("No changes yet.", { exact: false }).waitFor();
    assert.equal(existsSync(png), false);
    assert.equal("textures" in JSON.parse(readFileSync(join(projectDir, "edits.json"), "utf8")), false);
    assert.deepEqual((await runner.call("project_status")).textures, []);

    assert.deepEqual(problems, []);
    await context.close();
  });
});
