// The mod panel's layout in a small window (1024 × 640) against the real back end: brundax-cmd on
// an installation written by make_sample_install, with the development hub on 127.0.0.1 approving
// every key. In each state a user reaches (test install made, archive exported, hub linked,
// release published) every button of the panel lies inside the sidebar with its whole label,
// nothing in the sidebar scrolls sideways, and the "Try it" and "Share it" boxes keep their
// content off their borders. Skipped while a program is not built (outside CI).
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
    for (const label of ["Try it", "Share it"]) {
      const section = document.querySelector(`.mod-panel section[aria-label="${label}"]`);
      if (!section) continue;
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

    await page.getByRole("button", { name: "paste a key instead" }).click();
    await page.getByLabel("Hub key").fill("bdx_layout-trial");
    await page.getByLabel("Hub key").press("Enter");
    await page.getByRole("button", { name: "Publish 0.1.0" }).waitFor({ timeout: 10_000 });
    await page.getByRole("button", { name: "unlink" }).scrollIntoViewIfNeeded();
    await check("linked");

    await page.getByRole("button", { name: "Publish 0.1.0" }).click();
    await page.getByText("Published 0.1.0.").waitFor({ timeout: 60_000 });
    await page.getByRole("button", { name: "View on the hub →" }).scrollIntoViewIfNeeded();
    await check("published");

    // The same panel in a large window.
    await page.setViewportSize({ width: 1440, height: 900 });
    await check("published-1440");

    assert.deepEqual(problems, []);
    await context.close();
  });
});
