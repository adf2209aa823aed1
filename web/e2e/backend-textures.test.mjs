// The texture pane against the real back end: brundax-cmd on an installation written by
// make_sample_install. Skipped while either program is not built (outside CI).
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

/** Width and height from a PNG file's header. */
const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

describe("texture pane against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner({ folders: ["out"] });

  test("open a texture, switch zooms, export a PNG", async () => {
    const { runner, work } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const rows = await runner.call("list_textures", { query: "Panorama" });
    assert.equal(rows.length, 1);
    const preview = await runner.call("read_texture", { index: rows[0].index });
    assert.equal(preview.mip, 1, "an 8192-wide texture previews a smaller mip");

    const dest = join(work, "out", "T_Panorama_DXT1.png");
    const saves = [];
    const forward = forwardTo(runner);
    const { page, context, problems } = await newPage(env.browser);
    await installBridge(page, (cmd, args) => {
      if (cmd === "shell:save_dialog") {
        saves.push(args);
        return dest;
      }
      return forward(cmd, args);
    });
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });

    await page.getByRole("tab", { name: "textures" }).click();
    await page.getByTitle("World/Textures/T_Panorama_DXT1", { exact: true }).click();
    await page.locator(".tag-group-title", { hasText: "T_Panorama_DXT1" }).waitFor({ timeout: 20_000 });
    await page.getByText("8192×512 · DXT1 · 3 mips · shown at mip 1 (4096×256)").waitFor();
    const img = page.locator(".texture-image");
    await img.waitFor();
    await page.waitForFunction(() => document.querySelector(".texture-image")?.complete);
    assert.equal(await img.evaluate((el) => el.naturalWidth), 4096);
    await screenshot(page, "40-backend-texture-fit");

    // 0.25x shows the shown mip at a quarter of its size, smoothly; 2x pixelated.
    await page.getByRole("button", { name: "0.25×" }).click();
    assert.deepEqual(await img.evaluate((el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height]), [1024, 64]);
    assert.notEqual(await img.evaluate((el) => getComputedStyle(el).imageRendering), "pixelated");
    await page.getByRole("button", { name: "2×" }).click();
    assert.equal(await img.evaluate((el) => getComputedStyle(el).imageRendering), "pixelated");
    assert.equal(await img.evaluate((el) => el.getBoundingClientRect().width), 8192);
    await page.getByRole("button", { name: "fit" }).click();

    await page.getByRole("button", { name: "Export PNG…" }).click();
    const wrote = page.locator(".texture-wrote");
    await wrote.waitFor({ timeout: 20_000 });
    const size = statSync(dest).size;
    assert.equal(await wrote.textContent(), `Wrote ${size} bytes to ${dest}`);
    assert.deepEqual(pngSize(readFileSync(dest)), [8192, 512]);
    assert.equal(saves[0].defaultPath, "T_Panorama_DXT1.png");

    // A texture kept in BC7 says why it cannot be replaced.
    await page.getByTitle("Textures/T_Rifle", { exact: true }).click();
    await page.locator(".tag-group-title", { hasText: "T_Rifle" }).waitFor();
    await page.getByText(/^PF_BC7 cannot be written yet/).waitFor();
    await page.getByRole("button", { name: "4×" }).click();
    await screenshot(page, "41-backend-texture-bc7-4x");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
