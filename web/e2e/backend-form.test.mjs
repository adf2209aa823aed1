// The tag form, the tab strip and the mod tab against the real back end: brundax-cmd on an
// installation written by make_sample_install. What the form shows after a refused entry and
// after each kind of revert, numbers that do not fit their field, the tabs' close buttons and
// edit marks, how many rows the mod tab draws of a project, and the marks of the mod's details.
// Skipped while either program is not built (outside CI).
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

const PISTOL = "objects/weapons/pistol";

describe("the tag form, tabs and mod tab against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner({ folders: ["mods"] });

  async function openPage(handler) {
    const session = await newPage(env.browser);
    const forward = forwardTo(fixture.runner);
    await installBridge(session.page, (cmd, args) => handler?.(cmd, args) ?? forward(cmd, args));
    await session.page.goto(env.server.url);
    await session.page.locator(".main-layout").waitFor({ timeout: 20_000 });
    return session;
  }

  async function openTag(page, short) {
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByTitle(/^weapon \(/).click();
    await page.getByTitle(short, { exact: true }).first().click();
    await page.locator(".tag-group-title", { hasText: "weapon" }).waitFor({ timeout: 20_000 });
  }

  /** The root fields' values of the tag as the back end reads it, by name. */
  async function values(index) {
    const view = await fixture.runner.call("read_tag", { index });
    return Object.fromEntries(view.fields.map((f) => [f.name, f.value]));
  }

  test("a refused entry stays in its field, marked, until the tag is read again; every revert shows the tag's values", async () => {
    const { runner, gameDir } = fixture;
    await runner.call("open_install", { paks: join(gameDir, "Meteorite", "Content", "Paks"), oodle: "" });
    const [pistol] = await runner.call("search_tags", { query: PISTOL });
    const stored = await values(pistol.index);

    const { page, context, problems } = await openPage();
    await page.evaluate(() => localStorage.setItem("tag-editor-view", "form"));
    await openTag(page, PISTOL);
    const ammo = page.getByLabel("ammo", { exact: true });
    const damage = page.getByLabel("damage", { exact: true });
    const error = page.locator(".edit-error");
    const enter = async (input, text) => {
      await input.fill(text);
      await input.press("Enter");
    };
    const invalid = (input) => input.getAttribute("aria-invalid");

    // Refused: the text stays for the user to mend, the field is marked and the error names it.
    await enter(ammo, "3.7");
    await error.filter({ hasText: 'ammo: "3.7" is not a valid long integer' }).waitFor();
    assert.equal(await ammo.inputValue(), "3.7");
    assert.equal(await invalid(ammo), "true");

    // An empty entry has its own message, which names its field; the other field's mark goes.
    await enter(damage, "");
    await error.filter({ hasText: "damage: a real needs a value: the entry is empty" }).waitFor();
    assert.equal(await invalid(damage), "true");
    assert.equal(await invalid(ammo), null, "the mark stays on a field whose error is no longer shown");

    // Reals that are not finite as a float are refused as an integer beyond its width is.
    for (const [input, text, message] of [
      [damage, "1e400", "damage: 1e400 does not fit a real"],
      [damage, "-inf", "damage: -inf does not fit a real"],
      [damage, "NaN", "damage: NaN does not fit a real"],
      [page.getByLabel("rounds", { exact: true }).first(), "99999999999", "rounds: 99999999999 does not fit a short integer"],
      [page.getByLabel("aim y", { exact: true }), "1e39", "aim: 1e39 does not fit a real point 3d"],
    ]) {
      await enter(input, text);
      await error.filter({ hasText: message }).waitFor();
    }
    assert.deepEqual((await runner.call("read_tag", { index: pistol.index })).edited, [], "nothing refused was saved");

    // Another field's edit reads the tag again: every field shows the tag's value.
    await enter(ammo, "3.7");
    await error.filter({ hasText: "ammo:" }).waitFor();
    await enter(damage, "20");
    await page.locator(".edit-last", { hasText: "damage: 12.5 → 20" }).waitFor();
    assert.equal(await error.count(), 0);
    assert.equal(await ammo.inputValue(), stored.ammo);
    assert.equal(await invalid(ammo), null);

    // Revert all: the bar goes, the tag reads clean, and the refused text goes with it.
    await enter(ammo, "3.7");
    await error.filter({ hasText: "ammo:" }).waitFor();
    await page.getByRole("button", { name: "Revert all" }).click();
    await page.locator(".edit-bar").waitFor({ state: "detached" });
    assert.equal(await ammo.inputValue(), stored.ammo);
    assert.equal(await damage.inputValue(), stored.damage);
    assert.deepEqual((await runner.call("read_tag", { index: pistol.index })).edited, []);

    // A field's undo.
    await enter(damage, "21");
    await page.locator(".edit-last", { hasText: "damage: 12.5 → 21" }).waitFor();
    await enter(ammo, "3.7");
    await error.filter({ hasText: "ammo:" }).waitFor();
    await page.locator(".form-row", { has: damage }).getByTitle("Revert this field").click();
    await page.locator(".edit-bar").waitFor({ state: "detached" });
    assert.equal(await ammo.inputValue(), stored.ammo);
    assert.equal(await damage.inputValue(), stored.damage);

    // The mod tab's revert of the tag's edit, which reads the tag again.
    const projectDir = join(fixture.work, "mods", "form");
    mkdirSync(projectDir);
    await runner.call("project_new", { dir: projectDir, name: "Form", slug: "form", version: "0.1.0", summary: "" });
    await page.getByRole("tab", { name: "files" }).click();
    await page.reload();
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });
    await openTag(page, PISTOL);
    await enter(damage, "22");
    await page.locator(".edit-last", { hasText: "damage: 12.5 → 22" }).waitFor();
    await enter(ammo, "3.7");
    await error.filter({ hasText: "ammo:" }).waitFor();
    await page.getByRole("tab", { name: "mod" }).click();
    await page.locator(".mod-change").getByTitle("Revert every edit to this tag").click();
    await page.locator(".edit-bar").waitFor({ state: "detached" });
    assert.equal(await ammo.inputValue(), stored.ammo);
    assert.equal(await damage.inputValue(), stored.damage);
    await screenshot(page, "35-backend-form-reverted");
    await runner.call("project_close");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the active tab's close button shows without the pointer; a tab's dot says the tag holds edits", async () => {
    const { runner } = fixture;
    const { page, context, problems } = await openPage();
    await openTag(page, "objects/weapons/rifle");
    await openTag(page, PISTOL);
    const tabs = page.locator(".tab");
    assert.equal(await tabs.count(), 2);
    await page.getByLabel("ammo", { exact: true }).fill("31");
    await page.getByLabel("ammo", { exact: true }).press("Enter");
    await page.locator(".edit-last", { hasText: "ammo:" }).waitFor();
    // The pointer away from the strip (the focus is in the form).
    await page.mouse.move(640, 780);
    const closeShown = () =>
      page.evaluate(() => [...document.querySelectorAll(".tab")].map((t) => [t.classList.contains("is-active"), getComputedStyle(t.querySelector(".tab-close")).visibility]));
    assert.deepEqual(await closeShown(), [
      [false, "hidden"],
      [true, "visible"],
    ]);
    await tabs.first().hover();
    assert.equal(await tabs.first().locator(".tab-close").evaluate((b) => getComputedStyle(b).visibility), "visible", "another tab's under the pointer");
    assert.equal(await page.locator(".tab.is-active .tab-dirty").getAttribute("title"), "This tag holds edits");
    await screenshot(page, "36-backend-tabs");
    await page.getByRole("button", { name: "Revert all" }).click();
    await page.locator(".tab-dirty").waitFor({ state: "detached" });
    const [pistol] = await runner.call("search_tags", { query: PISTOL });
    assert.deepEqual((await runner.call("read_tag", { index: pistol.index })).edited, []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the mod tab draws every edit of an ordinary mod at once, a step of rows of a large one, and marks stale values", async (t) => {
    const projectDir = join(fixture.work, "mods", "ordinary");
    mkdirSync(projectDir);
    writeFileSync(join(projectDir, "mod.json"), JSON.stringify({ schema_version: 1, name: "Ordinary", slug: "ordinary", version: "0.1.0", summary: "" }));
    // Eleven edits of the pistol, two of them values that no longer set their field, then forty
    // tags the installation lacks with one edit each.
    const pistolEdits = [
      ["damage", "1e400"],
      ["ammo", "99999999999"],
      ["rounds", "7"],
      ["tick", "4"],
      ["spread", "0.5, 2"],
      ["aim", "0, 0, 1"],
      ["tint", "1, 1, 1"],
      ["glow", "#ff000000"],
      ["range", "1, 9"],
      ["code", "weap"],
      ["name", "pistol two"],
    ];
    const edits = pistolEdits.map(([field, value]) => ({ group: "weapon", tag: PISTOL, field, value }));
    for (let i = 0; i < 40; i++) edits.push({ group: "weapon", tag: `gone/w${String(i).padStart(2, "0")}`, field: "damage", value: "1" });
    writeFileSync(join(projectDir, "edits.json"), JSON.stringify({ schema_version: 1, edits }));

    const { page, context, problems } = await openPage((cmd) => (cmd === "shell:open_dialog" ? projectDir : undefined));
    await page.getByRole("tab", { name: "mod" }).click();
    await page.getByRole("button", { name: "Open mod…" }).click();
    await page.getByText("Changes · 51 edits in 41 tags").waitFor({ timeout: 20_000 });
    const drawn = await page.evaluate(() => ({
      tags: document.querySelectorAll('.mod-change [title="Revert every edit to this tag"]').length,
      edits: document.querySelectorAll(".mod-edit").length,
      more: [...document.querySelectorAll(".mod-panel .list-more")].map((b) => b.textContent),
    }));
    assert.deepEqual(drawn, { tags: 41, edits: 51, more: [] });
    // The values that no longer set their field are stale: red, with no value before them.
    const line = (field) => page.locator(".mod-edit", { has: page.locator(".mod-edit-field", { hasText: new RegExp(`^${field}$`) }) }).first();
    for (const field of ["damage", "ammo"]) {
      assert.equal(await line(field).locator(".text-red").count(), 1, `${field} is marked stale`);
      assert.doesNotMatch(await line(field).innerText(), /→/);
    }
    assert.equal(await line("rounds").locator(".text-gold").count(), 1);
    assert.match(await line("rounds").innerText(), /→/);
    await screenshot(page, "62-backend-mod-ordinary");
    await fixture.runner.call("project_close");
    assert.deepEqual(problems, []);
    await context.close();

    // A project of one tag of 250 edits and 3,002 tags of one edit each: the first step draws a
    // few hundred rows, and each press draws as many more.
    const largeDir = join(fixture.work, "mods", "large");
    mkdirSync(largeDir);
    writeFileSync(join(largeDir, "mod.json"), JSON.stringify({ schema_version: 1, name: "Large", slug: "large", version: "0.1.0", summary: "" }));
    const large = [];
    for (let i = 0; i < 250; i++) large.push({ group: "weapon", tag: "gen/aaa", field: `f${i}`, value: "1" });
    for (let i = 0; i < 3002; i++) large.push({ group: "weapon", tag: `gen/t${String(i).padStart(4, "0")}`, field: "damage", value: "1" });
    writeFileSync(join(largeDir, "edits.json"), JSON.stringify({ schema_version: 1, edits: large }));
    const second = await openPage((cmd) => (cmd === "shell:open_dialog" ? largeDir : undefined));
    await second.page.getByRole("tab", { name: "mod" }).click();
    await second.page.getByRole("button", { name: "Open mod…" }).click();
    await second.page.getByText("Changes · 3252 edits in 3003 tags").waitFor({ timeout: 20_000 });
    const count = () =>
      second.page.evaluate(() => ({
        tags: document.querySelectorAll('.mod-change [title="Revert every edit to this tag"]').length,
        edits: document.querySelectorAll(".mod-edit").length,
        nodes: document.querySelector(".mod-panel").getElementsByTagName("*").length,
      }));
    const step = await count();
    // The tag of 250 edits shows the 100 that the status lists, then tags of 2 rows each up to 300 rows.
    assert.equal(step.edits, 100 + (step.tags - 1));
    assert.ok(step.tags + step.edits <= 300 && step.tags + step.edits > 290, `${step.tags + step.edits} rows drawn`);
    await second.page.getByText("150 more not listed").waitFor();
    await second.page.getByRole("button", { name: `${(3003 - step.tags).toLocaleString("en-US")} more` }).click();
    const next = await count();
    const [before, after] = [step.tags + step.edits, next.tags + next.edits];
    assert.ok(after > before + 290 && after <= before + 300, `${after} rows after a press, ${before} before`);
    t.diagnostic(`${step.tags} tags and ${step.edits} edit lines drawn first (${step.nodes} elements); ${next.tags} and ${next.edits} after a press (${next.nodes} elements)`);
    await screenshot(second.page, "63-backend-mod-large");
    await fixture.runner.call("project_close");
    assert.deepEqual(second.problems, []);
    await second.context.close();
  });

  test("the create button says why it waits; the mod's details mark every field that breaks its rule", async () => {
    const projectDir = join(fixture.work, "mods", "details");
    mkdirSync(projectDir);
    const { page, context, problems } = await openPage((cmd) => (cmd === "shell:open_dialog" ? projectDir : undefined));
    await page.getByRole("tab", { name: "mod" }).click();
    await page.getByRole("button", { name: "New mod…" }).click();
    const create = page.getByRole("button", { name: "Choose folder & create" });
    assert.equal(await create.isDisabled(), true);
    assert.equal(await create.getAttribute("title"), "Give the mod a name first");
    await page.getByLabel("Slug (its address on the hub)").fill("Bad Slug");
    await page.getByText("a slug is 2-64 lowercase letters, digits and hyphens, e.g. faster-pistol").waitFor();
    await page.getByLabel("Name").fill("Details");
    await page.getByLabel("Slug (its address on the hub)").fill("");
    assert.equal(await create.getAttribute("title"), "Give the mod a slug first: its address on the hub");
    await page.getByLabel("Slug (its address on the hub)").fill("details");
    assert.equal(await create.isEnabled(), true);
    await create.click();
    await page.locator(".mod-header", { hasText: "Details" }).waitFor({ timeout: 20_000 });

    // A blank name and a version of "banana": both are marked, each with its rule.
    await page.getByLabel("Name").fill("  ");
    await page.getByLabel("Version").fill("banana");
    await page.getByText("a mod needs a name of at most 120 characters").waitFor();
    await page.getByText("a version is semver, e.g. 1.2.0").waitFor();
    assert.equal(await page.getByLabel("Name").getAttribute("aria-invalid"), "true");
    assert.equal(await page.getByLabel("Version").getAttribute("aria-invalid"), "true");
    assert.equal(await page.getByLabel("Slug", { exact: true }).getAttribute("aria-invalid"), null);
    await screenshot(page, "64-backend-mod-details-marked");
    // The back end still names the first rule broken when the details are saved anyway.
    await page.getByRole("button", { name: "Save details" }).click();
    await page.locator(".mod-error-band", { hasText: "a mod needs a name of at most 120 characters" }).waitFor();
    await page.getByLabel("Name").fill("Details");
    await page.getByLabel("Version").fill("0.2.0");
    assert.equal(await page.locator(".mod-field-problem").count(), 0);
    await fixture.runner.call("project_close");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
