// The page inside a stand-in of the desktop shell: the test answers each bridge call itself.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { installBridge, newPage, screenshot, servedInChromium } from "./helpers.mjs";

const env = servedInChromium();

const PAKS = "/games/Halo Campaign Evolved/Meteorite/Content/Paks";
const OTHER = "/mnt/second/HCE/Meteorite/Content/Paks";
const NOT_FOUND = "Halo Campaign Evolved was not found. Choose its folder below.";
const HOSTILE = '<img src=x onerror="window.__owned=1">';

/** A small back end: one installation at PAKS, another at OTHER. */
function fakeBackend(overrides = {}) {
  const calls = [];
  let open = null;
  const handler = async (cmd, args) => {
    calls.push({ cmd, args });
    if (overrides[cmd]) return overrides[cmd](args);
    switch (cmd) {
      case "detect_install":
        return { paks: null, oodle: null, note: NOT_FOUND };
      case "open_install":
        if (args.paks !== PAKS && args.paks !== OTHER) throw `${args.paks}: No such file or directory (os error 2)`;
        open = args.paks;
        return { groups: 1, tags: 2, decoder: "built-in", paks: args.paks };
      case "list_groups":
        return [{ group: "weapon", four_cc: "weap", count: 2 }];
      case "list_tags":
        return [
          { index: 0, group: "weapon", path: "a.ubulk", short: "objects/weapons/magnum", size: 100 },
          { index: 1, group: "weapon", path: "b.ubulk", short: "objects/weapons/needler", size: 120 },
        ];
      case "list_dir":
        return [{ name: "tags", path: "tags", kind: "dir", index: null, size: 220, children: 2 }];
      case "read_tag":
        return {
          path: `${open}#${args.index}`,
          group: "weapon",
          four_cc: "weap",
          version: 1,
          chunk_size: 100,
          data_size: 0,
          data_exact: false,
          error: HOSTILE,
          node_count: 0,
          edited: [],
          fields: [],
        };
      case "tag_links":
        return [];
      case "last_project":
        return null;
      case "hub_status":
        return { base: "https://hub.example.test", has_key: false, username: null };
      case "signing_status":
        return { fingerprint: null, registered: null, label: "this device" };
      case "shell:app_version":
        return "0.9.0";
      case "shell:open_dialog":
      case "shell:save_dialog":
        return null;
      default:
        throw `unknown command ${cmd}`;
    }
  };
  return { calls, handler };
}

/** A fresh page on the served bundle whose bridge calls `backend` answers. */
async function openWith(backend) {
  const session = await newPage(env.browser);
  await installBridge(session.page, backend.handler);
  await session.page.goto(env.server.url);
  return session;
}

/** `openWith`, then the main layout with the weapon group chosen in the groups tab. */
async function openWeaponGroup(backend) {
  const session = await openWith(backend);
  await session.page.locator(".main-layout").waitFor();
  await session.page.getByRole("tab", { name: "groups" }).click();
  await session.page.getByTitle("weapon (weap)").click();
  return session;
}

describe("inside the desktop shell", () => {
  test("no game found: note, empty field, a failed open, then the catalogue", async () => {
    let release;
    const detecting = new Promise((resolve) => (release = resolve));
    const backend = fakeBackend({
      detect_install: async () => {
        await detecting;
        return { paks: null, oodle: null, note: NOT_FOUND };
      },
    });
    const { page, context, problems } = await openWith(backend);
    await page.getByText("Looking for your installation…").waitFor();
    await page.getByRole("status", { name: "Loading" }).waitFor();
    await screenshot(page, "00-loading");
    release();

    await page.getByText(NOT_FOUND).waitFor();
    assert.equal(await page.getByLabel("Game folder").inputValue(), "");
    assert.ok(await page.getByRole("button", { name: "Open installation" }).isDisabled());
    assert.equal(await page.getByRole("button", { name: "Cancel" }).count(), 0);
    await screenshot(page, "08-install-not-found");

    await page.getByLabel("Game folder").fill("/nowhere");
    await page.getByRole("button", { name: "Open installation" }).click();
    await page.getByText("/nowhere: No such file or directory (os error 2)").waitFor();
    assert.equal(await page.getByLabel("Game folder").inputValue(), "");
    await screenshot(page, "09-install-error");

    await page.getByLabel("Game folder").fill(PAKS);
    await page.getByRole("button", { name: "Open installation" }).click();
    await page.locator(".main-layout").waitFor();
    assert.equal(await page.locator(".install-name").textContent(), "Halo Campaign Evolved");
    assert.equal(await page.locator(".install-name").getAttribute("title"), PAKS);
    const opens = backend.calls.filter((c) => c.cmd === "open_install").map((c) => c.args);
    // No Oodle library known: the page sends empty text, never null.
    assert.deepEqual(opens, [
      { paks: "/nowhere", oodle: "" },
      { paks: PAKS, oodle: "" },
    ]);
    assert.deepEqual(
      backend.calls.filter((c) => c.cmd === "list_dir").map((c) => c.args),
      [{ path: "" }],
    );
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a failure over the main layout shows in a banner as plain text", async () => {
    const backend = fakeBackend({
      detect_install: async () => ({ paks: PAKS, oodle: null, note: null }),
      list_tags: async () => {
        throw HOSTILE;
      },
    });
    const { page, context, problems } = await openWeaponGroup(backend);
    const banner = page.locator(".error-banner");
    await banner.waitFor();
    assert.equal(await banner.locator(".error-banner-text").textContent(), HOSTILE);
    assert.equal(await page.locator("img[src=x]").count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    await screenshot(page, "10-error-banner");
    await page.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("opening a different installation closes the tabs of the old catalogue", async () => {
    const backend = fakeBackend({ detect_install: async () => ({ paks: PAKS, oodle: "/opt/oo2core_9_win64.dll", note: null }) });
    const { page, context, problems } = await openWeaponGroup(backend);
    await page.getByTitle("objects/weapons/needler").click();
    await page.locator(".tab .tab-label", { hasText: "needler.weapon" }).waitFor();
    // The tag's read error is shown as text in its pane.
    await page.getByText("This tag’s values could not be read.").waitFor();
    await page.getByText(HOSTILE).waitFor();

    // The same folder again keeps the tab.
    await page.getByText("change", { exact: true }).click();
    assert.equal(await page.getByLabel("Oodle shared library (optional)").inputValue(), "/opt/oo2core_9_win64.dll");
    await page.getByRole("button", { name: "Open installation" }).click();
    await page.locator(".tab .tab-label", { hasText: "needler.weapon" }).waitFor();

    await page.getByText("change", { exact: true }).click();
    await page.getByLabel("Game folder").fill(OTHER);
    await page.getByRole("button", { name: "Open installation" }).click();
    await page.getByText("Open a tag, texture or sound from the list.").waitFor();
    assert.equal(await page.locator(".tab").count(), 0);
    assert.equal(await page.locator(".install-name").textContent(), "HCE");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("What's new shows the releases since the last seen version and remembers dismissal", async () => {
    const opened = [];
    const releases = [
      ["0.8.0", "tag-editor"],
      ["0.8.1", "tag-editor"],
      ["0.9.0", "tag-editor"],
      ["0.9.1", "tag-editor"],
      ["0.9.0", "launcher"],
    ].map(([version, product]) => ({
      product,
      version,
      title: `Release ${version}`,
      date: "2026-11-02",
      summary: version === "0.9.0" ? `Scripts compile back into scenarios. ${HOSTILE}` : "Fixes.",
      sections: [
        { heading: "Added", items: ["Script editor with live compile"] },
        { heading: "Fixed", items: ["Footer name for Paks folders"] },
        { heading: "Known issues", items: ["BC7 textures cannot be replaced yet"] },
      ],
      tag: `${product}-${version}`,
      productName: "BRUNDAX Tag Editor",
      path: `/changelog/${product}/${version}`,
    }));
    const backend = fakeBackend({
      detect_install: async () => ({ paks: PAKS, oodle: null, note: null }),
      fetch_changelog: async (args) => {
        assert.deepEqual(args, { product: "tag-editor", since: "0.8.0" });
        return { releases };
      },
      "shell:open_url": async (args) => {
        opened.push(args.url);
        return null;
      },
    });
    const { page, context, problems } = await newPage(env.browser);
    await page.addInitScript(() => {
      if (!sessionStorage.getItem("seeded")) {
        localStorage.setItem("brundax:tag-editor-whatsnew-seen", "0.8.0");
        sessionStorage.setItem("seeded", "1");
      }
    });
    await installBridge(page, backend.handler);
    await page.goto(env.server.url);
    const dialog = page.getByRole("dialog", { name: "What's new in BRUNDAX Tag Editor 0.9.0" });
    await dialog.waitFor();
    await page.getByText("BRUNDAX Tag Editor 0.9.0 — 2 releases").waitFor();
    assert.deepEqual(await dialog.locator(".release-version").allTextContents(), ["v0.9.0", "v0.8.1"]);
    assert.equal(await page.locator("img[src=x]").count(), 0);
    await screenshot(page, "11-whats-new");

    await page.getByText("Full changelog on hub.brundax.net →").click();
    for (let i = 0; i < 100 && opened.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(opened, ["https://hub.brundax.net/changelog/tag-editor/0.9.0"]);
    await page.getByRole("button", { name: "Got it" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("brundax:tag-editor-whatsnew-seen")), "0.9.0");

    await page.reload();
    await page.locator(".main-layout").waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
