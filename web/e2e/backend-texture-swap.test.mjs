// Replacing a texture against the real back end: brundax-cmd on an installation written by
// make_sample_install, a mod project made through the runner, and a PNG the test writes.
// Skipped while either program is not built (outside CI).
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { describe, test } from "node:test";
import { forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
/** An 8-bit RGB PNG of `size` x `height`: four coloured quarters with a soft diagonal band. */
function writePng(path, size, height = size) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) {
      const quarter = (x < size / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2);
      const base = [[200, 60, 40], [40, 160, 70], [50, 80, 200], [230, 200, 60]][quarter];
      const band = Math.abs(x - y) < size / 16 ? 50 : 0;
      for (let c = 0; c < 3; c++) row[1 + x * 3 + c] = Math.min(255, base[c] + band);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  writeFileSync(path, png);
  return png;
}

describe("texture replacement against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner();

  test("replace a DXT5 texture with a PNG, read the report, revert", async () => {
    const { runner, work } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    // The sample's DXT5 texture whose mips all lie in the bulk payload.
    const [row] = await runner.call("list_textures", { query: "T_Paint_DXT5" });
    assert.ok(row, "the sample installation has a DXT5 texture to replace");
    const target = { row, preview: await runner.call("read_texture", { index: row.index }) };
    assert.equal(target.preview.format, "PF_DXT5");
    const projectDir = join(work, "mod");
    const meta = { schema_version: 1, name: "Swap test", slug: "swap-test", version: "1.0.0", summary: "" };
    await runner.call("project_new", { dir: projectDir, ...meta });
    const pngPath = join(work, "replacement.png");
    const png = writePng(pngPath, 256);

    const { page, context, problems } = await newPage(env.browser);
    const bridge = forwardTo(runner);
    const dialogs = [];
    await installBridge(page, (cmd, args) => {
      if (cmd === "shell:open_dialog") {
        dialogs.push(args);
        return pngPath;
      }
      return bridge(cmd, args);
    });
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });
    const name = target.row.path.slice(target.row.path.lastIndexOf("/") + 1);
    await page.getByRole("tab", { name: "textures" }).click();
    await page.getByTitle(target.row.path, { exact: true }).first().click();
    await page.locator(".tag-group-title", { hasText: name }).waitFor({ timeout: 20_000 });

    const replace = page.getByRole("button", { name: "Replace…" });
    assert.equal(await replace.isEnabled(), true, "Replace is enabled with a project open");
    assert.equal(await replace.getAttribute("title"), "Replace these pixels with a PNG");
    await replace.click();
    const report = page.locator(".swap-report");
    await report.waitFor({ timeout: 60_000 });
    assert.deepEqual(dialogs[0].filters, [{ name: "PNG image", extensions: ["png"] }]);
    const text = await report.innerText();
    assert.match(text, /This mod replaces this texture\./);
    const figures = text.match(/Re-encoded (\d+) mips?; ([\d,.\s]+) of ([\d,.\s]+) payload bytes changed; readback error (\d+\.\d\d) \/ 255\./);
    assert.ok(figures, `report text: ${text}`);
    assert.equal(Number(figures[1]), target.preview.num_mips);
    assert.equal(Number(figures[3].replace(/\D/g, "")), target.row.size);
    assert.ok(Number(figures[2].replace(/\D/g, "")) > 0);
    assert.ok(Number(figures[4]) <= 12, "the readback error is within the check");
    await screenshot(page, "41-backend-texture-swap");

    // The swap is saved in the project: its image and the textures list of edits.json.
    const edits = JSON.parse(readFileSync(join(projectDir, "edits.json"), "utf8"));
    assert.deepEqual(edits.textures, [{ path: target.row.path }]);
    const saved = readFileSync(join(projectDir, "textures", ...target.row.path.split("/")) + ".png");
    assert.ok(saved.equals(png), "the project keeps the PNG as the user gave it");
    const replaced = await runner.call("read_texture", { index: target.row.index });
    assert.equal(replaced.replaced, true);
    assert.equal(replaced.png, `data:image/png;base64,${png.toString("base64")}`, "the preview shows the user's own PNG");

    assert.equal(await report.locator(".swap-warning").count(), 0, "an image of the texture's own shape is stretched by nothing");

    await page.getByRole("button", { name: "Revert" }).click();
    await report.waitFor({ state: "detached" });
    assert.equal((await runner.call("read_texture", { index: target.row.index })).replaced, false);
    assert.equal(JSON.parse(readFileSync(join(projectDir, "edits.json"), "utf8")).textures, undefined);

    // An image of another aspect ratio is stretched to the texture's size, and the report says so.
    writePng(pngPath, 300, 100);
    await replace.click();
    await report.waitFor({ timeout: 60_000 });
    assert.match(
      await report.locator(".swap-warning").innerText(),
      /^The image \(300 × 100\) was stretched to the texture's \d+ × \d+: their aspect ratios differ, so it looks squashed in game\.$/,
    );
    await screenshot(page, "42-backend-texture-swap-stretched");
    await page.getByRole("button", { name: "Revert" }).click();
    await report.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
