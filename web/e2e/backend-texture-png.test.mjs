// The preview PNGs of brundax-cmd, read back by two other decoders: Chromium (WebCodecs'
// ImageDecoder, unpremultiplied, no colour conversion) and Pillow (Debian's python3-pil).
// For every sample texture whose preview shows its first mip, both must give, byte for byte,
// the RGBA of the exported PNG of the same mip (written by libspng), which the C++ tests pin
// against the decoded pixels. Skipped while either program is not built (never in CI).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

// Debian's interpreter, which python3-pil installs into (scripts/setup).
const PYTHON = "/usr/bin/python3";

/** SHA-256 (hex) of the 8-bit RGBA of each PNG file, as Pillow decodes it; mode and size checked. */
function pillowDigests(files) {
  const script = [
    "import hashlib, json, sys",
    "from PIL import Image",
    "out = {}",
    "for path in sys.argv[1:]:",
    "    with Image.open(path) as im:",
    "        im.load()",
    "        out[path] = [im.mode, im.size[0], im.size[1], hashlib.sha256(im.tobytes()).hexdigest()]",
    "print(json.dumps(out))",
  ].join("\n");
  const run = spawnSync(PYTHON, ["-c", script, ...files], { encoding: "utf8" });
  assert.equal(run.status, 0, `Pillow failed: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

describe("preview PNGs decode exactly elsewhere", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner({ folders: ["out"] });

  test("Chromium and Pillow read the preview's RGBA as the exported PNG holds it", async () => {
    const { runner, work } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const rows = await runner.call("list_textures", { query: "" });
    const shown = [];
    for (const row of rows) {
      const preview = await runner.call("read_texture", { index: row.index });
      if (preview.mip !== 0) continue;  // the export holds the first mip only
      const name = row.path.replaceAll("/", "_");
      const previewFile = join(work, "out", `${name}.preview.png`);
      const exportFile = join(work, "out", `${name}.export.png`);
      writeFileSync(previewFile, Buffer.from(preview.png.slice("data:image/png;base64,".length), "base64"));
      await runner.call("export_texture", { index: row.index, dest: exportFile });
      shown.push({ path: row.path, url: preview.png, previewFile, exportFile, width: preview.width, height: preview.height });
    }
    assert.ok(shown.length >= 10, `most sample textures preview their first mip (${shown.length})`);
    assert.ok(shown.some((s) => s.path.endsWith("T_Paint_DXT5")), "a texture with varying alpha is among them");

    const pillow = pillowDigests(shown.flatMap((s) => [s.previewFile, s.exportFile]));

    const { page, context, problems } = await newPage(env.browser);
    await page.goto(env.server.url);  // a secure origin, where WebCodecs is offered (the policy allows no fetch of data:)
    const chromium = await page.evaluate(async (items) => {
      const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
      const out = {};
      for (const { key, base64 } of items) {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const decoder = new ImageDecoder({ data, type: "image/png", premultiplyAlpha: "none", colorSpaceConversion: "none" });
        const { image } = await decoder.decode();
        // The frame's own bytes (a copy converted to RGBA would go through premultiplied alpha),
        // row by row as its layout says, to R, G, B, A order.
        const raw = new Uint8Array(image.allocationSize());
        const [plane] = await image.copyTo(raw);
        const { width, height } = image.visibleRect;
        const bgr = image.format.startsWith("BGR");
        if (!["BGRA", "RGBA"].includes(image.format)) throw new Error(`unexpected frame format ${image.format}`);
        const rgba = new Uint8Array(width * height * 4);
        for (let y = 0; y < height; ++y) {
          const row = raw.subarray(plane.offset + y * plane.stride, plane.offset + y * plane.stride + width * 4);
          for (let x = 0; x < width * 4; x += 4) {
            const o = y * width * 4 + x;
            rgba[o] = row[x + (bgr ? 2 : 0)];
            rgba[o + 1] = row[x + 1];
            rgba[o + 2] = row[x + (bgr ? 0 : 2)];
            rgba[o + 3] = row[x + 3];
          }
        }
        out[key] = [width, height, hex(await crypto.subtle.digest("SHA-256", rgba))];
        image.close();
        decoder.close();
      }
      return out;
    }, shown.flatMap((s) => [
      { key: s.previewFile, base64: s.url.slice("data:image/png;base64,".length) },
      { key: s.exportFile, base64: readFileSync(s.exportFile).toString("base64") },
    ]));

    for (const s of shown) {
      const [mode, width, height, exported] = pillow[s.exportFile];
      assert.deepEqual([mode, width, height], ["RGBA", s.width, s.height], s.path);
      assert.deepEqual(pillow[s.previewFile], ["RGBA", s.width, s.height, exported], `${s.path}: Pillow`);
      assert.deepEqual(chromium[s.exportFile], [s.width, s.height, exported], `${s.path}: Chromium, exported PNG`);
      assert.deepEqual(chromium[s.previewFile], [s.width, s.height, exported], `${s.path}: Chromium, preview PNG`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});
