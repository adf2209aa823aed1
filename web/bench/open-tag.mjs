// How long the page takes to show a tag of 200,000 nodes in Chromium. Not a test: it reports
// medians of a few runs. The back end is a stand-in inside the page that answers read_tag by
// parsing a prepared JSON text, as the shell's bridge does, so the times are the page's own.
//
//   npm run bench:tag            (builds dist/ first when it is missing)
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { DIST, WEB, launchChromium, serveDist } from "../e2e/helpers.mjs";

const RUNS = Number(process.env.BENCH_RUNS || 5);

/** Runs in the page before its script: a 200,000-node tag and the commands that reach it. */
export function standInBackend() {
  let nodes = 0;
  const leaf = (name, type, offset, value, extra) => {
    nodes++;
    return { kind: "field", name, type, offset, size: 4, value, reference: null, options: [], selected: [], block: null, max_count: null, count: null, children: [], ...extra };
  };
  const group = (kind, name, type, offset, children, extra) => {
    nodes++;
    return { kind, name, type, offset, size: 12, value: "", reference: null, options: [], selected: [], block: null, max_count: null, count: null, children, ...extra };
  };
  const plain = (i, offset) => {
    switch (i % 6) {
      case 0:
        return leaf(`speed ${i}`, "real", offset, String(i * 0.25));
      case 1:
        return leaf(`mode ${i}`, "short enum", offset, "normal", { options: ["normal", "fast", "slow"], selected: ["normal"] });
      case 2:
        return leaf(`flags ${i}`, "long flags", offset, "0x3", { options: ["a", "b", "c", "d"], selected: ["a", "b"] });
      case 3:
        return leaf(`target ${i}`, "tag reference", offset, `bipd:objects\\characters\\elite\\elite_${i}`, {
          reference: { group: "bipd", path: `objects\\characters\\elite\\elite_${i}` },
        });
      case 4:
        return leaf(`position ${i}`, "real point 3d", offset, `(${i}, ${i + 1}, ${i + 2})`);
      default:
        return leaf("name", "string id", offset, `"item_${i}"`);
    }
  };
  const fields = [];
  for (let i = 0; i < 12; i++) fields.push(plain(i, i * 4));
  const deepChain = () => {
    // A chain of structs 64 levels deep, at the end.
    let deep = [leaf("deepest", "real", 0, "1")];
    for (let d = 63; d >= 0; d--) deep = [group("struct", `level ${d}`, "struct", d, [leaf(`value ${d}`, "long integer", d, String(d)), ...deep])];
    return deep;
  };
  // Long blocks: 64 elements read of 2,000, each with a nested block of 8 elements.
  let b = 0;
  while (nodes < 200_000 - 130) {
    const elements = [];
    for (let e = 0; e < 64; e++) {
      const inner = [];
      for (let k = 0; k < 8; k++) {
        const parts = [];
        for (let f = 0; f < 6; f++) parts.push(plain(f + k, f * 4));
        inner.push(group("element", `[${k}]`, "element", k * 24, parts));
      }
      const own = [];
      for (let f = 0; f < 8; f++) own.push(plain(f + e, f * 4));
      own.push(group("block", "parts", "block", 64, inner, { block: "part_block", max_count: 32, count: 8 }));
      elements.push(group("element", `[${e}]`, "element", e * 76, own));
    }
    fields.push(group("block", `items ${b}`, "block", 4096 + b * 12, elements, { block: "item_block", max_count: 65535, count: 2000 }));
    b++;
  }
  fields.push(...deepChain());
  const text = JSON.stringify({
    path: "Meteorite/Content/Tags/bench/huge.scenario.ubulk",
    group: "scenario",
    four_cc: "scnr",
    version: 1,
    chunk_size: 52_428_800,
    data_size: 41_943_040,
    data_exact: true,
    error: null,
    node_count: nodes,
    edited: [],
    fields,
  });
  window.__bench = { nodes, bytes: text.length, readAt: 0, parseMs: 0 };
  const answers = {
    detect_install: () => ({ paks: "/bench/Meteorite/Content/Paks", oodle: null, note: null }),
    open_install: (a) => ({ groups: 1, tags: 1, decoder: "built-in", paks: a.paks }),
    list_groups: () => [{ group: "scenario", four_cc: "scnr", count: 1 }],
    list_dir: () => [{ name: "huge.scenario", path: "tags/bench/huge.scenario", kind: "tag", index: 0, size: 52_428_800, children: null }],
    read_tag: () => {
      window.__bench.readAt = performance.now();
      const tag = JSON.parse(text);
      window.__bench.parseMs = performance.now() - window.__bench.readAt;
      return tag;
    },
    tag_links: () => [],
    last_project: () => null,
    hub_status: () => ({ base: "https://hub.example.test", has_key: false, username: null }),
    signing_status: () => ({ fingerprint: null, registered: null, label: "this device" }),
    "shell:app_version": () => "0.9.0",
  };
  window.__BRUNDAX__ = {
    invoke: async (cmd, args) => {
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(args);
    },
  };
}

const painted = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0))));

async function once(browser, url, mode) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.setDefaultTimeout(60_000);
  await page.addInitScript((m) => localStorage.setItem("tag-editor-view", m), mode);
  await page.addInitScript(standInBackend);
  await page.goto(url);
  await page.getByText("huge.scenario").waitFor();
  await page.getByText("huge.scenario").click();
  await page.locator(mode === "tree" ? ".tree" : ".form").waitFor();
  const end = await painted(page);
  const { readAt, parseMs, nodes, bytes } = await page.evaluate(() => window.__bench);
  const result = { nodes, bytes, parseMs, openMs: end - readAt };

  if (mode === "tree") {
    // Open one long block (4,000 rows more), then jump to the end of the pane.
    let start = await page.evaluate(() => performance.now());
    await page.locator(".tree-block-row", { hasText: "items 0" }).click();
    await page.locator(".tree-block-row", { hasText: "parts" }).first().waitFor();
    result.expandMs = (await painted(page)) - start;
    start = await page.evaluate(() => performance.now());
    await page.locator(".tag-pane").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.locator(".tree-field-row", { hasText: "deepest" }).waitFor();
    result.scrollMs = (await painted(page)) - start;
    result.rowsInDom = await page.locator(".tree-row").count();
  } else {
    let start = await page.evaluate(() => performance.now());
    await page.getByRole("button", { name: "Tree" }).click();
    await page.locator(".tree").waitFor();
    result.switchMs = (await painted(page)) - start;
  }
  await context.close();
  return result;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const isMain = import.meta.url === pathToFileURL(process.argv[1] ?? "").href;
if (isMain && !existsSync(join(DIST, "index.html"))) {
  const built = spawnSync("npm", ["run", "--silent", "build"], { cwd: WEB, stdio: "inherit" });
  if (built.status !== 0) process.exit(built.status ?? 1);
}
if (isMain) await main();

async function main() {
  const server = await serveDist();
  const browser = await launchChromium();
  try {
    for (const mode of ["form", "tree"]) {
      const runs = [];
      for (let i = 0; i < RUNS; i++) runs.push(await once(browser, server.url, mode));
      const first = runs[0];
      const keys = Object.keys(first).filter((k) => k.endsWith("Ms"));
      const parts = keys.map((k) => `${k.replace(/Ms$/, "")} ${median(runs.map((r) => r[k])).toFixed(0)} ms`);
      console.log(
        `open a tag of ${first.nodes.toLocaleString("en")} nodes (${(first.bytes / 1048576).toFixed(1)} MiB of JSON) in the ${mode} view, median of ${RUNS}: ${parts.join(", ")}` +
          (first.rowsInDom !== undefined ? `; ${first.rowsInDom} tree rows in the document` : ""),
      );
    }
  } finally {
    await browser.close();
    await server.close();
  }
}
