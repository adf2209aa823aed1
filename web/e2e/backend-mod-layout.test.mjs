// The mod panel's layout in a small window (1024 × 640) against the real back end: brundax-cmd on
// an installation written by make_sample_install, with the development hub on 127.0.0.1 approving
// every key. In each state a user reaches (test install made, archive exported, hub linked,
// release published, a publish refused, the version changed and published again) every button of
// the panel lies inside the sidebar with its whole label, nothing in the sidebar scrolls sideways,
// and the "Try it", "Share it" and "Publish to the hub" boxes keep their content off their borders.
// A publish's result or error shows right below its button, in view without the user scrolling,
// and a note about an archive of the old version goes when the version changes. Skipped while a
// program is not built (outside CI).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DEV_HUB, forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt, startDevHub } from "./helpers.mjs";

/** What is wrong with the sidebar's layout, as readable lines; empty when nothing is. */
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const name = (el) => (el.getAttribute("aria-label") || el.textContent || el.className || el.tagName).trim().slice(0, 40);
    const sidebar = document.querySelector(".sidebar");
    const bounds = sidebar.getBoundingClientRect();
    for (const el of [sidebar, ...sidebar.querySelectorAll("*")]) {
      const overflowX = getComputedStyle(el).overflowX;
      if (el === sidebar || overflowX === "auto" || overflowX === "scroll") {
        if (el.scrollWidth > el.clientWidth) faults.push(`scrolls sideways by ${el.scrollWidth - el.clientWidth}px: ${name(el)}`);
      }
    }
    for (const button of document.querySelectorAll(".mod-panel button")) {
      const box = button.getBoundingClientRect();
      if (box.left < bounds.left || box.right > bounds.right) {
        faults.push(`button outside the sidebar (${Math.round(box.left)}–${Math.round(box.right)} of ${Math.round(bounds.left)}–${Math.round(bounds.right)}): ${name(button)}`);
      }
      if (button.scrollWidth > button.clientWidth) faults.push(`button label cut off: ${name(button)}`);
    }
    // The boxes' content keeps clear of their borders on both sides.
    for (const label of ["Try it", "Share it", "Publish to the hub"]) {
      const section = document.querySelector(`.mod-panel section[aria-label="${label}"]`);
      if (!section) {
        faults.push(`${label}: no such box`);
        continue;
      }
      const outer = section.getBoundingClientRect();
      for (const child of section.children) {
        const box = child.getBoundingClientRect();
        const inset = Math.min(box.left - outer.left, outer.right - box.right);
        if (inset < 6) faults.push(`${label}: ${name(child)} sits ${Math.round(inset)}px from the box's border`);
      }
    }
    return faults;
  });
}

/**
 * Where an element of the mod panel stands against the part of the panel the user sees: its
 * faults as readable lines (empty when it is wholly in view), and its box.
 */
function placeOf(locator) {
  return locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const panel = document.querySelector(".mod-panel").getBoundingClientRect();
    const top = Math.max(0, panel.top);
    const bottom = Math.min(window.innerHeight, panel.bottom);
    const faults = [];
    if (box.top < top) faults.push(`${Math.round(top - box.top)}px above the visible part of the panel`);
    if (box.bottom > bottom) faults.push(`${Math.round(box.bottom - bottom)}px below the visible part of the panel`);
    return { faults, top: box.top, bottom: box.bottom, left: box.left, right: box.right };
  });
}

/** That `outcome` is in view and stands right below `button`, which is in view too. */
async function expectBelowInView(button, outcome, what) {
  const b = await placeOf(button);
  const o = await placeOf(outcome);
  assert.deepEqual(b.faults, [], `${what}: the button`);
  assert.deepEqual(o.faults, [], `${what}: the text`);
  const gap = o.top - b.bottom;
  assert.ok(gap >= 0 && gap <= 24, `${what}: the text stands ${Math.round(gap)}px below the button`);
}

describe("the mod panel's layout in a small window against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL, DEV_HUB) }, () => {
  const env = servedInChromium();
  let hub;
  before(async () => {
    hub = await startDevHub(["--approve-all"]);
  });
  const fixture = sampleInstallRunner({ folders: ["mods"], env: () => ({ BRUNDAX_HUB: hub.base }) });
  after(async () => {
    await hub?.stop();
  });

  test("every button stays inside the sidebar, which never scrolls sideways", async () => {
    const { gameDir, runner } = fixture;
    await runner.call("open_install", { paks: join(gameDir, "Meteorite", "Content", "Paks"), oodle: "" });
    const projectDir = join(fixture.work, "mods", "faster-pistol-with-a-rather-long-folder-name");
    mkdirSync(projectDir);
    await runner.call("project_new", { dir: projectDir, name: "Faster Pistol", slug: "faster-pistol", version: "0.1.0", summary: "" });
    const [pistol] = await runner.call("search_tags", { query: "objects/weapons/pistol" });
    await runner.call("set_field", { index: pistol.index, path: "damage", value: "20" });

    const { page, context, problems } = await newPage(env.browser, { width: 1024, height: 640 });
    await installBridge(page, forwardTo(runner));
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });
    await page.getByRole("tab", { name: "mod" }).click();
    await page.locator(".mod-header", { hasText: "Faster Pistol" }).waitFor({ timeout: 20_000 });
    const panel = page.locator(".mod-panel");
    const check = async (state) => {
      await screenshot(page, `60-mod-layout-${state}`);
      assert.deepEqual(await layoutFaults(page), [], `after ${state}`);
    };

    await page.getByRole("button", { name: "Test in game" }).click();
    await page.getByRole("button", { name: "Remove test install" }).waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "Update test install" }).waitFor();
    await page.locator('section[aria-label="Try it"]').scrollIntoViewIfNeeded();
    await check("test-install");

    await page.getByRole("button", { name: "Export .brundax archive" }).click();
    await panel.getByText(/^Wrote /).waitFor({ timeout: 30_000 });
    await page.locator('section[aria-label="Share it"]').scrollIntoViewIfNeeded();
    await check("exported");

    // Linking: the key entry's toggle stands on the link button's line, after it.
    await page.getByRole("button", { name: "Link hub account" }).scrollIntoViewIfNeeded();
    const linkButton = await placeOf(page.getByRole("button", { name: "Link hub account" }));
    const pasteToggle = await placeOf(page.getByRole("button", { name: "paste a key instead" }));
    assert.ok(
      pasteToggle.left > linkButton.right && pasteToggle.top < linkButton.bottom && pasteToggle.bottom > linkButton.top,
      `"paste a key instead" stands on a line of its own: ${JSON.stringify({ linkButton, pasteToggle })}`,
    );
    await check("not-linked");

    await page.getByRole("button", { name: "paste a key instead" }).click();
    await page.getByLabel("Hub key").fill("bdx_layout-trial");
    await page.getByLabel("Hub key").press("Enter");
    await page.getByRole("button", { name: "Publish 0.1.0" }).waitFor({ timeout: 10_000 });
    await page.getByRole("button", { name: "unlink" }).scrollIntoViewIfNeeded();
    await check("linked");

    // The result of a publish shows below the button, in view, with nothing scrolled by the test.
    const publish = (version) => page.getByRole("button", { name: `Publish ${version}` });
    await publish("0.1.0").click();
    await page.getByText("Published 0.1.0.").waitFor({ timeout: 60_000 });
    await expectBelowInView(publish("0.1.0"), panel.locator(".publish-result"), "published");
    assert.deepEqual((await placeOf(page.getByRole("button", { name: "View on the hub →" }))).faults, [], "View on the hub");
    await check("published");

    // The same version again: the hub refuses it, and the error takes the result's place, not a
    // band at the top of the panel that pushes the button out of view.
    await publish("0.1.0").click();
    const refusal = panel.getByText(/^creating the release \(already published this version\? bump it and retry\): 409 Conflict/);
    await refusal.waitFor({ timeout: 60_000 });
    await expectBelowInView(publish("0.1.0"), refusal, "refused");
    assert.equal(await panel.locator(".mod-error-band").count(), 0, "the refusal shows in the band at the top");
    assert.equal(await page.getByText("Published 0.1.0.").count(), 0);
    await check("refused");

    // A new version: the note of the archive exported as 0.1.0 goes; 0.1.1 publishes.
    await page.getByLabel("Version").fill("0.1.1");
    await page.getByRole("button", { name: "Save details" }).click();
    await publish("0.1.1").waitFor({ timeout: 10_000 });
    assert.equal(await panel.getByText(/^Wrote /).count(), 0, "the note of the 0.1.0 archive stays");
    await publish("0.1.1").scrollIntoViewIfNeeded();
    await publish("0.1.1").click();
    await page.getByText("Published 0.1.1.").waitFor({ timeout: 60_000 });
    await expectBelowInView(publish("0.1.1"), panel.locator(".publish-result"), "published again");
    assert.equal(await refusal.count(), 0, "the refusal stays after a publish that went through");
    await check("published-again");

    // The same panel in a large window.
    await page.setViewportSize({ width: 1440, height: 900 });
    await check("published-1440");

    assert.deepEqual(problems, []);
    await context.close();
  });
});
