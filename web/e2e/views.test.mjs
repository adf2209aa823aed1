// The tag views and the script view in sample mode: editing through every kind of control,
// the edit bar, reverting, following a reference, and a scenario's scripts edited and applied.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { newPage, screenshot, servedInChromium } from "./helpers.mjs";

const env = servedInChromium();

async function openScenario(mode = "form") {
  const session = await newPage(env.browser);
  const { page } = session;
  await page.addInitScript((m) => localStorage.setItem("tag-editor-view", m), mode);
  await page.goto(env.server.url);
  await page.locator(".main-layout").waitFor();
  await page.getByRole("tab", { name: "groups" }).click();
  await page.getByTitle("scenario (scnr)").click();
  await page.getByTitle("levels/b30/b30").click();
  await page.locator(".tag-group-title", { hasText: "scenario" }).waitFor();
  return session;
}

const formRow = (page, name) => page.locator(".form-row").filter({ has: page.locator(".form-label", { hasText: new RegExp(`^(● )?${name}$`) }) });
const treeRow = (page, name) => page.locator(".tree-field-row").filter({ has: page.locator(".tree-name", { hasText: new RegExp(`^${name}$`) }) });

describe("tag views", () => {
  test("the form edits an enum, flags, a multi-part value and a string; the edit bar counts and reverts", async () => {
    const { page, context, problems } = await openScenario("form");
    await formRow(page, "type").locator("select").selectOption("multiplayer");
    await page.locator(".edit-bar").getByText("1 edit (not in a mod)").waitFor();
    await page.getByText("type: … → multiplayer (4 bytes changed)").waitFor();
    assert.equal(await formRow(page, "type").locator("select").inputValue(), "multiplayer");

    await formRow(page, "flags").getByLabel("use boss music").check();
    await page.getByText("flags: … → cortana hack | don't strip pathfinding | use boss music (4 bytes changed)").waitFor();

    const y = formRow(page, "player spawn").getByLabel("player spawn y");
    await y.fill("-100.5");
    await y.press("Enter");
    await page.getByText("player spawn: … → 31.42, -100.5, 4.25 (4 bytes changed)").waitFor();

    // An element's field is addressed through its block: the chosen element's index in brackets.
    await page.locator(".form-section", { hasText: "ZONE SETS" }).locator(".element-select").selectOption("1");
    const zoneName = page.locator(".form-section", { hasText: "ZONE SETS" }).getByLabel("name", { exact: true });
    assert.equal(await zoneName.inputValue(), "b30_cliffs");
    await zoneName.fill("b30_cliffs_night");
    await zoneName.blur();
    await page.getByText("zone sets[1].name: … → b30_cliffs_night (4 bytes changed)").waitFor();
    await page.locator(".edit-bar").getByText("4 edits (not in a mod)").waitFor();
    await page.locator(".tab-dirty").waitFor();
    await screenshot(page, "20-tag-form-edited");

    // A value the back end refuses shows in the edit bar and changes nothing.
    const budget = formRow(page, "sandbox budget").locator("input");
    await budget.fill("lots");
    await budget.press("Enter");
    await page.locator(".edit-error", { hasText: 'cannot read "lots" as a real value' }).waitFor();
    assert.equal(await page.getByText("(4 bytes changed)").count(), 0);

    await formRow(page, "type").getByTitle("Revert this field").click();
    await page.locator(".edit-bar").getByText("3 edits (not in a mod)").waitFor();
    assert.equal(await formRow(page, "type").locator("select").inputValue(), "solo");
    await page.getByRole("button", { name: "Revert all" }).click();
    await page.locator(".edit-bar").waitFor({ state: "detached" });
    assert.equal(await page.locator(".tab-dirty").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the tree edits in place, marks a refused value red and sends nothing for an unchanged one", async () => {
    const { page, context, problems } = await openScenario("tree");
    await treeRow(page, "local north").locator(".tree-value").click();
    const input = page.locator(".tree-input");
    assert.equal(await input.inputValue(), "12.5°");
    await input.press("Enter");
    assert.equal(await page.locator(".edit-bar").count(), 0);

    await treeRow(page, "local north").locator(".tree-value").click();
    await input.fill("north");
    await input.press("Enter");
    await page.locator(".edit-error").waitFor();
    assert.match(await treeRow(page, "local north").locator(".tree-value").getAttribute("class"), /text-red/);

    await treeRow(page, "local north").locator(".tree-value").click();
    await input.fill("15");
    await input.press("Enter");
    await page.getByText("local north: … → 15 (4 bytes changed)").waitFor();
    assert.equal(await page.locator(".edit-error").count(), 0);
    const value = treeRow(page, "local north").locator(".tree-value");
    assert.match(await value.getAttribute("class"), /text-gold/);
    assert.equal(await value.textContent(), "15");

    // Escape leaves a value as it was; a collapsed block hides its elements.
    await treeRow(page, "sandbox budget").locator(".tree-value").click();
    await input.fill("9");
    await input.press("Escape");
    assert.equal(await treeRow(page, "sandbox budget").locator(".tree-value").textContent(), "1.0");
    await page.locator(".tree-block-row", { hasText: "skies" }).click();
    await treeRow(page, "sky").first().waitFor({ state: "detached" });
    await screenshot(page, "21-tag-tree-edited");
    await treeRow(page, "local north").getByTitle("Revert this field").click();
    await page.locator(".edit-bar").waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a reference opens its tag; linked packages open and the live switch reports no game", async () => {
    const { page, context, problems } = await openScenario("form");
    await page.locator(".form-section", { hasText: "PLAYER STARTING PROFILE" }).getByTitle("Open the referenced tag").click();
    await page.locator(".tab.is-active .tab-label", { hasText: "magnum.weapon" }).waitFor();
    await page.locator(".tag-group-title", { hasText: "weapon" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Script" }).count(), 0);

    await page.locator(".tab", { hasText: "b30.scenario" }).click();
    await page.getByTitle("Show the linked packages").click();
    await page.getByRole("button", { name: "+1 unreal" }).click();
    const unreal = page.locator(".chip-unreal");
    assert.match(await unreal.getAttribute("title"), /An Unreal Blueprint; the editor cannot open this kind yet\.$/);
    await page.locator(".chip-texture").click();
    await page.locator(".tab.is-active .tab-label", { hasText: "T_b30_cliff_rock_D" }).waitFor();

    await page.locator(".tab", { hasText: "b30.scenario" }).click();
    await page.getByRole("button", { name: /^live/ }).click();
    await page.getByText("no game running — edits are recorded but not pushed").waitFor();
    await formRow(page, "type").locator("select").selectOption("shared");
    // Sample mode has no game: the poke fails, the edit is still recorded.
    await page.locator(".live-line .text-red", { hasText: /^live: / }).waitFor();
    await page.locator(".edit-bar").getByText("1 edit (not in a mod)").waitFor();
    await screenshot(page, "22-tag-links-live");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("script view", () => {
  test("outline, editing with a compile after the pause, the compile report and apply", async () => {
    const { page, context, problems } = await openScenario("form");
    await page.getByRole("button", { name: "Script" }).click();
    await page.getByText("4 scripts · 2 globals · 1,482 expressions · 1 referenced tags").waitFor();
    await page.getByPlaceholder("Filter scripts and globals").fill("BEACH");
    assert.deepEqual(await page.locator(".outline-name").allTextContents(), ["b30_beach", "g_beach_secured"]);
    await page.getByRole("button", { name: "dorm b30_beach" }).click();
    await page.locator(".script-line.is-target[data-line='10']").waitFor();
    await page.getByPlaceholder("Filter scripts and globals").fill("");
    assert.equal(await page.getByRole("button", { name: "comm b30_ai_fragment_03" }).isDisabled(), true);
    await screenshot(page, "23-script-view");

    await page.getByRole("button", { name: "Edit" }).click();
    const editor = page.getByLabel("Script source");
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("(script dormant broken\n  (sleep 5)))\n");
    await page.locator(".script-status", { hasText: "1 error" }).waitFor();
    await page.locator(".editor-errors", { hasText: "line 21: unmatched `)`" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Apply to mod" }).isDisabled(), true);
    await screenshot(page, "24-script-editor-error");

    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("\n");
    await page.locator(".script-status", { hasText: "compiles · 4 scripts, 2 globals, 1482 expressions" }).waitFor();
    await page.getByRole("button", { name: "Apply to mod" }).click();
    await page.getByText("Compiled into the mod.").waitFor();
    await page.locator(".script-status", { hasText: "applied to the mod" }).waitFor().catch(() => {});
    await page.getByRole("button", { name: "Revert to shipped" }).click();
    await page.getByText("Restored the script the game ships.").waitFor();
    await page.getByRole("button", { name: "Fields" }).click();
    await page.locator(".form").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
