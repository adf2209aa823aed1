// The tag and script views against the real back end: brundax-cmd on an installation written
// by make_sample_install. Skipped while either program is not built (outside CI).
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

function* walk(nodes, parent = "") {
  for (const node of nodes) {
    const path = node.kind === "element" ? parent + node.name : parent ? `${parent}.${node.name}` : node.name;
    yield { node, path };
    yield* walk(node.children, path);
  }
}

const NOT_EDITABLE = new Set(["data", "block", "struct", "array", "pageable resource", "api interop"]);
const editable = (n) => n.kind === "field" && !NOT_EDITABLE.has(n.type) && n.size > 0;
const isNumber = (n) => editable(n) && /^(real|angle|(char|short|long) integer)$/.test(n.type) && /^-?\d/.test(n.value);
const isEnum = (n) => editable(n) && n.type.endsWith("enum") && n.options.length > 1;
const isFlags = (n) => editable(n) && n.type.endsWith("flags") && n.options.length > 0;
const isReference = (n) => n.kind === "field" && n.type === "tag reference" && n.reference && n.reference.path !== "";
const tabLabel = (row) => `${row.short.slice(row.short.lastIndexOf("/") + 1)}.${row.group}`;

describe("tag and script views against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner();

  /** Every tag of the catalogue with its view, read through the runner. */
  async function catalogue() {
    const { runner } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const groups = await runner.call("list_groups");
    const tags = [];
    for (const g of groups) for (const row of await runner.call("list_tags", { group: g.group })) tags.push(row);
    const views = [];
    for (const row of tags.slice(0, 200)) views.push({ row, view: await runner.call("read_tag", { index: row.index }) });
    return { groups, tags, views };
  }

  async function openPage() {
    const session = await newPage(env.browser);
    await installBridge(session.page, forwardTo(fixture.runner));
    await session.page.goto(env.server.url);
    await session.page.locator(".main-layout").waitFor({ timeout: 20_000 });
    return session;
  }

  async function openTag(page, row) {
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByTitle(new RegExp(`^${row.group} \\(`)).click();
    await page.getByTitle(row.short, { exact: true }).first().click();
    await page.locator(".tab.is-active .tab-label", { hasText: tabLabel(row) }).waitFor();
    await page.locator(".tag-group-title", { hasText: row.group }).waitFor({ timeout: 20_000 });
  }

  test("open a tag, switch views, edit fields of several kinds, revert, follow a reference", async () => {
    const { runner } = fixture;
    const { groups, views } = await catalogue();
    assert.deepEqual(views.filter((v) => v.view.error).map((v) => `${v.row.short}: ${v.view.error}`), [], "every tag of the sample reads");
    const score = ({ view }) => [isNumber, isEnum, isFlags, isReference].filter((f) => [...walk(view.fields)].some(({ node }) => f(node))).length;
    const chosen = views.filter((v) => !v.view.error).sort((a, b) => score(b) - score(a))[0];
    assert.ok(chosen, "the sample installation has a readable tag");
    const fields = [...walk(chosen.view.fields)];

    const { page, context, problems } = await openPage();
    await page.evaluate(() => localStorage.setItem("tag-editor-view", "tree"));
    await openTag(page, chosen.row);
    await page.getByRole("button", { name: "Tree" }).click();
    await page.locator(".tree").waitFor();
    await screenshot(page, "30-backend-tag-tree");

    let edits = 0;
    // A root field near the top, so that its row is drawn.
    const number = chosen.view.fields.slice(0, 15).map((node) => ({ node, path: node.name })).find(({ node }) => isNumber(node));
    if (number) {
      // The tree edits in place: the row of a root field is in view at the top.
      const row = page.locator(".tree-field-row").filter({ has: page.locator(".tree-name", { hasText: new RegExp(`^${number.node.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) }).first();
      await row.locator(".tree-value").click();
      await page.locator(".tree-input").fill(number.node.value.startsWith("7") ? "8" : "7");
      await page.locator(".tree-input").press("Enter");
      edits++;
      await page.locator(".edit-last", { hasText: `${number.path}: ` }).waitFor();
    }
    await page.getByRole("button", { name: "Form" }).click();
    await page.locator(".form").waitFor();
    const rootEnum = fields.find(({ node, path }) => isEnum(node) && !path.includes("[") && !path.includes("."));
    if (rootEnum) {
      const current = rootEnum.node.selected[0] ?? rootEnum.node.value;
      const other = rootEnum.node.options.find((o) => o !== current);
      await page.getByLabel(rootEnum.node.name, { exact: true }).first().selectOption(other);
      edits++;
      await page.locator(".edit-last", { hasText: `${rootEnum.path}: ` }).waitFor();
    }
    const rootFlags = fields.find(({ node, path }) => isFlags(node) && !path.includes("[") && !path.includes("."));
    if (rootFlags) {
      await page.locator(".form-row", { has: page.locator(".form-label", { hasText: rootFlags.node.name }) }).first().locator("input[type=checkbox]").first().click();
      edits++;
      await page.locator(".edit-last", { hasText: `${rootFlags.path}: ` }).waitFor();
    }
    assert.ok(edits > 0, "the chosen tag has a root field of an editable kind");
    await page.locator(".edit-bar").getByText(new RegExp(`^${edits} edits? \\(not in a mod\\)$`)).waitFor();
    await page.locator(".tab-dirty").waitFor();
    await screenshot(page, "31-backend-tag-form-edited");
    const read = await runner.call("read_tag", { index: chosen.row.index });
    assert.equal(read.edited.length, edits);

    await page.getByTitle("Revert this field").first().click();
    if (edits > 1) {
      await page.locator(".edit-bar").getByText(new RegExp(`^${edits - 1} edits? `)).waitFor();
      await page.getByRole("button", { name: "Revert all" }).click();
    }
    await page.locator(".edit-bar").waitFor({ state: "detached" });
    assert.deepEqual((await runner.call("read_tag", { index: chosen.row.index })).edited, []);

    // Follow a root reference whose target the catalogue holds, from the first tag that has one.
    const allTags = views.map((v) => v.row);
    const targetOf = (node) => {
      const group = groups.find((g) => g.four_cc.trim() === node.reference.group.trim())?.group;
      const wanted = node.reference.path.replace(/\\/g, "/").toLowerCase();
      return allTags.find((r) => r.group === group && (r.short.toLowerCase() === wanted || r.short.toLowerCase().endsWith(`/${wanted}`)));
    };
    const followed = views
      .flatMap(({ row, view }) => view.fields.filter(isReference).map((node) => ({ row, node, target: targetOf(node) })))
      .find(({ target }) => target);
    assert.ok(followed, "a tag of the sample refers to another tag of the sample");
    if (followed.row.index !== chosen.row.index) await openTag(page, followed.row);
    await page.locator(".form-row", { has: page.locator(".form-label", { hasText: followed.node.name }) }).getByTitle("Open the referenced tag").first().click();
    await page.locator(".tab.is-active .tab-label", { hasText: tabLabel(followed.target) }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("open a scenario's scripts, edit, see the compile report, apply", async () => {
    const { runner } = fixture;
    const { tags } = await catalogue();
    const scenario = tags.find((r) => r.group === "scenario");
    assert.ok(scenario, "the sample installation has a scenario");
    const scripts = await runner.call("read_scripts", { index: scenario.index });
    const editableFile = scripts.source_files.find((f) => !f.name.startsWith("<"));
    assert.ok(editableFile, "the sample's scenario carries its source, not only a rendered listing");

    const { page, context, problems } = await openPage();
    await openTag(page, scenario);
    await page.getByRole("button", { name: "Script" }).click();
    await page.getByText(`${scripts.scripts.length} scripts · ${scripts.globals.length} globals ·`, { exact: false }).waitFor({ timeout: 20_000 });
    await screenshot(page, "32-backend-script");
    await page.getByRole("button", { name: editableFile.name, exact: true }).click();
    await page.getByRole("button", { name: "Edit" }).click();
    const editor = page.getByLabel("Script source");
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\n; touched by the browser test\n");
    await page.locator(".script-status").getByText(/^(compiles · |\d+ errors?$)/).waitFor({ timeout: 20_000 });
    await screenshot(page, "33-backend-script-compiled");
    const status = await page.locator(".script-status > span").first().textContent();
    if (status.startsWith("compiles")) {
      await page.getByRole("button", { name: "Apply to mod" }).click();
      await page.getByText("Compiled into the mod.").waitFor({ timeout: 20_000 });
      assert.equal((await runner.call("read_scripts", { index: scenario.index })).edited, true);
      await page.getByRole("button", { name: "Revert to shipped" }).click();
      await page.getByText("Restored the script the game ships.").waitFor();
    } else {
      assert.equal(await page.getByRole("button", { name: "Apply to mod" }).isDisabled(), true);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});
