// The page in an ordinary browser: no command bridge, so it runs on its sample data.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { newPage, screenshot, servedInChromium } from "./helpers.mjs";

const env = servedInChromium();

async function openSample() {
  const session = await newPage(env.browser);
  await session.page.goto(env.server.url);
  await session.page.locator(".main-layout").waitFor();
  return session;
}

const sidebar = (page) => page.locator(".sidebar");
const tabLabels = (page) => page.locator(".tab .tab-label").allTextContents();

describe("sample mode", () => {
  test("opens the sample installation and browses the file tree", async () => {
    const { page, context, problems } = await openSample();
    assert.equal(await page.title(), "BRUNDAX Tag Editor");
    assert.equal(await page.locator("html").getAttribute("lang"), "en");
    await page.getByText("Open a tag, texture or sound from the list.").waitFor();
    const list = sidebar(page).locator(".browser-list");
    await list.getByText("tags", { exact: true }).waitFor();
    assert.deepEqual(await list.locator(".file-name").allTextContents(), ["sounds", "tags", "textures"]);
    assert.deepEqual(await list.locator(".file-size").allTextContents(), ["2 items", "5 items", "2 items"]);
    assert.equal(await page.locator(".install-name").textContent(), "(mock)");
    await screenshot(page, "01-main-files");

    await list.getByText("tags", { exact: true }).click();
    await list.getByText("levels", { exact: true }).click();
    await list.getByText("b30", { exact: true }).click();
    await page.locator(".crumb-current", { hasText: "b30" }).waitFor();
    await list.getByText("b30.scenario").dblclick();
    await page.locator(".tab .tab-label", { hasText: "b30.scenario" }).waitFor();
    await page.locator(".tag-group-title", { hasText: "scenario" }).waitFor();
    await page.getByText("Meteorite/Content/Tags/levels/b30/b30.scenario.ubulk").waitFor();
    assert.deepEqual(await tabLabels(page), ["b30.scenario"]);
    await screenshot(page, "02-tag");
    // The view modes; the chosen one is kept for the next load, except the script view.
    await page.getByRole("button", { name: "Tree" }).click();
    assert.equal(await page.getByRole("button", { name: "Tree" }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.evaluate(() => localStorage.getItem("tag-editor-view")), "tree");
    await page.getByRole("button", { name: "Script" }).click();
    await page.getByText("b30_mission", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Fields" }).click();
    await page.locator(".form-row").first().waitFor();

    await page.getByTitle("Up one level").click();
    await page.locator(".crumb-current", { hasText: "levels" }).waitFor();
    await page.getByTitle("Everything").click();
    await list.getByText("textures", { exact: true }).waitFor();

    await page.getByPlaceholder("Search all assets…").fill("b30");
    await page.getByText("2 matches").waitFor();
    await page.getByPlaceholder("Search all assets…").fill("magnum.weapon");
    await page.getByText("1 match", { exact: true }).waitFor();
    await page.getByPlaceholder("Search all assets…").fill("zzz");
    await page.getByText("Nothing matched.").waitFor();
    await page.getByPlaceholder("Search all assets…").fill("   ");
    await list.getByText("tags", { exact: true }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("groups, textures, sounds and the mod panel open their items in tabs", async () => {
    const { page, context, problems } = await openSample();
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByText("Select a group.").waitFor();
    await page.getByTitle("weapon (weap)").click();
    await page.getByText("No tags.").waitFor();
    await page.getByTitle("scenario (scnr)").click();
    await page.getByTitle("levels/b30/b30").click();
    await page.locator(".tag-group-title", { hasText: "scenario" }).waitFor();
    // The same tag opened again, from the file tree, only activates its tab.
    await page.getByPlaceholder("Search tags…").fill("a10");
    await page.getByTitle("levels/a10/a10").click();
    await page.getByTitle("levels/b30/b30").waitFor({ state: "detached" });
    await page.getByPlaceholder("Search tags…").fill("");
    await page.getByTitle("levels/b30/b30").click();
    assert.deepEqual(await tabLabels(page), ["b30.scenario", "a10.scenario"]);
    await screenshot(page, "03-groups");

    await page.getByRole("tab", { name: "textures" }).click();
    await page.getByTitle("Environments/b30/Rock/T_b30_cliff_rock_D").click();
    await page.locator(".texture-image").waitFor();
    const size = await page.locator(".texture-image").evaluate((img) => [img.naturalWidth, img.naturalHeight]);
    assert.deepEqual(size, [512, 256]);
    await page.getByText("2048×1024 · DXT1 · 12 mips · shown at mip 2 (512×256)").waitFor();
    await screenshot(page, "04-texture");

    await page.getByRole("tab", { name: "sounds" }).click();
    await page.getByText("Play_vo_b30_cortana_beach", { exact: true }).first().click();
    await page.getByText("Played by").waitFor();
    await page.getByPlaceholder("Search sounds by ID or language…").fill("shared");
    await page.locator(".sound-row").getByText("Weapons_Magnum.bnk").click();
    await page.getByText("sound bank, not a media file").waitFor();
    await screenshot(page, "05-sound");

    await page.getByRole("tab", { name: "mod" }).click();
    await page.getByText(/A mod is a saved recipe of edits/).waitFor();
    await screenshot(page, "06-mod");
    assert.deepEqual(await tabLabels(page), [
      "b30.scenario",
      "a10.scenario",
      "T_b30_cliff_rock_D",
      "Play_vo_b30_cortana_beach",
      "Weapons_Magnum.bnk",
    ]);

    // Closing: the active last tab hands over to the new last; the middle button closes too.
    await page.locator(".tab.is-active .tab-close").click({ force: true });
    assert.deepEqual((await tabLabels(page)).at(-1), "Play_vo_b30_cortana_beach");
    await page.locator(".tab.is-active .tab-label", { hasText: "Play_vo_b30_cortana_beach" }).waitFor();
    await page.locator(".tab", { hasText: "a10.scenario" }).click({ button: "middle" });
    assert.deepEqual(await tabLabels(page), ["b30.scenario", "T_b30_cliff_rock_D", "Play_vo_b30_cortana_beach"]);
    for (let i = 0; i < 3; i++) await page.locator(".tab-close").first().click({ force: true });
    await page.getByText("Open a tag, texture or sound from the list.").waitFor();
    assert.equal(await page.locator(".tab-strip").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the hub panel's buttons and links stand apart, and Enter in the key field saves the key", async () => {
    const { page, context, problems } = await openSample();
    await page.getByRole("tab", { name: "mod" }).click();
    await page.getByRole("button", { name: "New mod…" }).click();
    await page.getByLabel("Name").fill("Faster Pistol");
    await page.getByRole("button", { name: "Choose folder & create" }).click();
    await page.getByText("Publish to the hub").waitFor();

    // Each pair reads as two words apart in the text, and stands apart on screen.
    const apart = async (first, second, text) => {
      const row = page.locator(".hub-link-actions").filter({ has: page.getByRole("button", { name: first, exact: true }) });
      assert.match(await row.innerText(), new RegExp(`^${text}$`));
      const a = await row.getByRole("button", { name: first, exact: true }).boundingBox();
      const b = await row.getByRole("button", { name: second, exact: true }).boundingBox();
      assert.ok(b.x - (a.x + a.width) >= 8, `${first} and ${second} are ${b.x - (a.x + a.width)} px apart`);
    };
    await apart("Link hub account", "paste a key instead", "Link hub account\\s+paste a key instead");
    await page.getByRole("button", { name: "Link hub account" }).click();
    await page.getByText(/Approve this code on/).waitFor();
    await apart("Open the page again", "cancel", "Open the page again\\s+cancel");
    await screenshot(page, "08-hub-link-pending");
    await page.getByRole("button", { name: "cancel", exact: true }).click();

    await page.getByRole("button", { name: "paste a key instead" }).click();
    const key = page.getByLabel("Hub key");
    await key.fill("bdx_sample");
    await key.press("Enter");
    await page.getByRole("button", { name: "Publish 0.1.0" }).waitFor();
    await apart("Publish 0.1.0", "unlink", "Publish 0\\.1\\.0\\s+unlink");
    await screenshot(page, "09-hub-linked");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("change shows the install screen with the opened values; Cancel returns unchanged", async () => {
    const { page, context, problems } = await openSample();
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByTitle("scenario (scnr)").click();
    await page.getByTitle("levels/a10/a10").click();
    await page.getByTitle("Open a different installation of the game").click();
    await page.getByRole("button", { name: "Open installation" }).waitFor();
    // The detection note went when the installation opened.
    assert.equal(await page.locator(".note-gold").count(), 0);
    assert.equal(await page.getByLabel("Game folder").inputValue(), "(mock)");
    assert.equal(await page.getByLabel("Oodle shared library (optional)").inputValue(), "(mock)");
    await screenshot(page, "07-install");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.locator(".tab .tab-label", { hasText: "a10.scenario" }).waitFor();

    // Opening the same folder again keeps the tabs.
    await page.getByTitle("Open a different installation of the game").click();
    await page.getByRole("button", { name: "Open installation" }).click();
    await page.locator(".tab .tab-label", { hasText: "a10.scenario" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
