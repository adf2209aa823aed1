// The built assets as the desktop program embeds them.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { DIST } from "./helpers.mjs";

test("dist holds one document, one script bundle and one style sheet, with no inline script", () => {
  const assets = readdirSync(join(DIST, "assets")).sort();
  assert.equal(assets.length, 2, assets.join(", "));
  assert.match(assets.find((a) => a.endsWith(".css")) ?? "", /^index-[\w-]+\.css$/);
  assert.match(assets.find((a) => a.endsWith(".js")) ?? "", /^index-[\w-]+\.js$/);
  assert.deepEqual(readdirSync(DIST).sort(), ["assets", "index.html"]);

  const html = readFileSync(join(DIST, "index.html"), "utf8");
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][1], /type="module"/);
  assert.match(scripts[0][1], /src="\/assets\/index-[\w-]+\.js"/);
  assert.equal(scripts[0][2].trim(), "");
  assert.equal([...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*href="\/assets\/index-[\w-]+\.css"/g)].length, 1);
  assert.match(html, /<html lang="en">/);
  assert.match(html, /<meta charset="UTF-8"/);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1"/);
  assert.match(html, /<title>BRUNDAX Tag Editor<\/title>/);
  assert.match(html, /<div id="root"><\/div>/);
  assert.doesNotMatch(html, /\son\w+=/);
});
