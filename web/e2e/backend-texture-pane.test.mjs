// The texture pane against the real back end: brundax-cmd on an installation written by
// make_sample_install. A texture whose mips sit inline offers no Replace, and a refused swap
// shows the back end's message beside the buttons while the preview stays.
// Skipped while either program is not built (never in CI).
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

describe("texture pane against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner();

  /** The page on the sample installation with a project open, showing the texture named `query`. */
  async function showTexture(t, query, chosen) {
    const { runner, work } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const [row] = await runner.call("list_textures", { query });
    assert.ok(row, `the sample installation has ${query}`);
    const projectDir = join(work, `mod-${query}`);
    const meta = { schema_version: 1, name: "Pane test", slug: "pane-test", version: "1.0.0", summary: "" };
    await runner.call("project_new", { dir: projectDir, ...meta });

    const { page, context, problems } = await newPage(env.browser);
    const bridge = forwardTo(runner);
    await installBridge(page, (cmd, args) => {
      if (cmd === "shell:open_dialog") return chosen;
      return bridge(cmd, args);
    });
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });
    await page.getByRole("tab", { name: "textures" }).click();
    await page.getByTitle(row.path, { exact: true }).first().click();
    await page.locator(".tag-group-title", { hasText: row.path.slice(row.path.lastIndexOf("/") + 1) }).waitFor({ timeout: 20_000 });
    return { page, context, problems, row };
  }

  test("a texture whose mips sit inline has Replace disabled with the swap's refusal", async (t) => {
    const shown = await showTexture(t, "T_Gradient_DXT5", null);
    const { page, context, problems, row } = shown;
    const refusal = "this texture keeps its mips inline in the export, which cannot be rewritten yet";
    // The swap of the texture's own export is refused with the same words.
    const own = join(fixture.work, "own.png");
    await fixture.runner.call("export_texture", { index: row.index, dest: own });
    await assert.rejects(fixture.runner.call("swap_texture", { index: row.index, image: own }), (error) => error === refusal);
    const replace = page.getByRole("button", { name: "Replace…" });
    assert.equal(await replace.isDisabled(), true);
    assert.equal(await replace.getAttribute("title"), refusal);
    await page.getByText(refusal).first().waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a refused swap shows the back end's message beside the buttons and keeps the preview", async (t) => {
    const notes = join(fixture.work, "notes.txt");
    writeFileSync(notes, "not an image\n");
    const shown = await showTexture(t, "T_Paint_DXT5", notes);
    const { page, context, problems } = shown;
    const image = page.locator(".texture-image");
    await image.waitFor();
    const before = await image.getAttribute("src");
    await page.getByRole("button", { name: "Replace…" }).click();
    const error = page.locator(".texture-action-error");
    await error.waitFor({ timeout: 60_000 });
    assert.match(await error.innerText(), /^not a PNG: /);
    assert.equal(await page.getByText("This texture could not be decoded.").count(), 0);
    assert.equal(await image.getAttribute("src"), before, "the preview stays");
    const replace = page.getByRole("button", { name: "Replace…" });
    assert.equal(await replace.isEnabled(), true, "Replace is there to try again");
    assert.equal(await page.getByRole("button", { name: "Export PNG…" }).isEnabled(), true);
    await screenshot(page, "42-backend-texture-refused-swap");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
