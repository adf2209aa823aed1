// Linking and publishing against the real back end: brundax-cmd on an installation written by
// make_sample_install, talking to build/bin/brundax-dev-hub on 127.0.0.1. The test approves the
// device code on the hub's side, publishes, and reads the hub's verdict and findings on the page.
// Skipped while a program is not built (outside CI).
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DEV_HUB, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt, startDevHub } from "./helpers.mjs";

describe("linking and publishing against brundax-cmd and the development hub", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL, DEV_HUB) }, () => {
  const env = servedInChromium();
  let hub;
  const opened = [];

  before(async () => {
    hub = await startDevHub();
  });
  const fixture = sampleInstallRunner({ env: () => ({ BRUNDAX_HUB: hub.base, COMPUTERNAME: "E2E-DESK" }) });
  after(async () => {
    await hub?.stop();
  });

  /** Opens the installation, edits one numeric field of a weapon and makes a project of it. */
  async function projectWithAnEdit() {
    const { runner, work } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    for (const row of await runner.call("list_tags", { group: "weapon" })) {
      const view = await runner.call("read_tag", { index: row.index });
      const field = view.fields.find((f) => f.kind === "field" && /integer|real/.test(f.type) && /^-?\d/.test(f.value));
      if (!field) continue;
      await runner.call("set_field", { index: row.index, path: field.name, value: "7" });
      return runner.call("project_new", { dir: join(work, "mod"), name: "Hub Trial", slug: "hub-trial", version: "0.4.0", summary: "" });
    }
    throw new Error("no weapon with a numeric root field");
  }

  test("link by code, approve on the hub, publish and read the findings", async () => {
    const { runner } = fixture;
    await projectWithAnEdit();

    const { page, problems, context } = await newPage(env.browser);
    await installBridge(page, (cmd, args) => {
      if (cmd === "shell:app_version") return "0.9.0";
      if (cmd === "shell:open_url") {
        opened.push(args.url);
        return null;
      }
      if (cmd.startsWith("shell:")) return null;
      return runner.call(cmd, args);
    });
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });
    await page.getByRole("tab", { name: /^mod/ }).click();
    await page.getByText("Publish to the hub").waitFor({ timeout: 10_000 });

    // Linking by code: the page shows the code the hub handed out and opens its approval page.
    await page.getByRole("button", { name: "Link hub account" }).click();
    const code = page.locator(".hub-user-code");
    await code.waitFor();
    const userCode = (await code.textContent()).trim();
    const pending = await (await fetch(`${hub.base}/_dev/pending`)).json();
    assert.deepEqual(pending, [userCode]);
    assert.deepEqual(opened, [`${hub.base}/link?code=${encodeURIComponent(userCode)}`]);
    await page.getByText(`Approve this code on ${new URL(hub.base).host}, signed in. Waiting…`).waitFor();
    await screenshot(page, "hub-link-pending");

    const approved = await fetch(`${hub.base}/_dev/approve?code=${encodeURIComponent(userCode)}`, { method: "POST" });
    assert.equal(approved.status, 200);
    await page.getByText("linked as").waitFor({ timeout: 10_000 });
    await page.getByText("dev-modder").waitFor();

    // Publishing: the hub's verdict and its findings, as text.
    await page.getByLabel("Changelog").fill("  Faster reload.\n");
    await page.getByRole("button", { name: "Publish 0.4.0" }).click();
    await page.getByText("Published 0.4.0.").waitFor({ timeout: 60_000 });
    await page.getByText(/^info · archive\.size: Received \d+ bytes\.$/).waitFor();
    await page.getByText("info · signature.present: Signed by a key registered to dev-modder.").waitFor();
    await page.locator(".signing-line", { hasText: "(E2E-DESK) · registered" }).waitFor({ timeout: 10_000 });
    await screenshot(page, "hub-published");

    await page.getByRole("button", { name: "View on the hub →" }).click();
    assert.equal(opened.at(-1), `${hub.base}/mods/hub-trial`);

    // The hub saw the whole sequence, in order.
    // (The page refreshes the signing line after publishing, so later requests may follow.)
    const routes = (await (await fetch(`${hub.base}/_dev/requests`)).json()).map((r) => r.route);
    const completed = routes.lastIndexOf("POST /api/v1/releases/{id}/complete");
    assert.deepEqual(routes.slice(completed - 6, completed + 1), [
      "GET /api/v1/account/me",
      "POST /api/v1/account/signing-keys",
      "GET /api/v1/mods/{slug}",
      "POST /api/v1/mods",
      "POST /api/v1/mods/{slug}/releases",
      "PUT /api/v1/releases/{id}/archive",
      "POST /api/v1/releases/{id}/complete",
    ]);

    // Publishing the same version again shows the hub's refusal with the hint.
    await page.getByRole("button", { name: "Publish 0.4.0" }).click();
    await page.getByText(/already published this version\? bump it and retry/).waitFor({ timeout: 60_000 });

    // Unlinking brings the link panel back.
    await page.getByRole("button", { name: "unlink" }).click();
    await page.getByRole("button", { name: "Link hub account" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
