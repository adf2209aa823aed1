// Layout in sample mode at a small window: the tab strip keeps the active tab and its close
// button in view, and the mod tab's notes wrap rather than widen the sidebar.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { newPage, screenshot, servedInChromium } from "./helpers.mjs";

const env = servedInChromium();

/** Whether the active tab and its close button lie inside the visible part (the client box) of the tab strip. */
const activeTabInView = (page) =>
  page.evaluate(() => {
    const strip = document.querySelector(".tab-strip");
    const active = strip.querySelector(".tab.is-active");
    const frame = strip.getBoundingClientRect();
    const left = frame.left + strip.clientLeft;
    const top = frame.top + strip.clientTop;
    return [active, active.querySelector(".tab-close")].every((element) => {
      const box = element.getBoundingClientRect();
      return box.left >= left - 0.5 && box.right <= left + strip.clientWidth + 0.5 && box.top >= top - 0.5 && box.bottom <= top + strip.clientHeight + 0.5;
    });
  });

describe("layout at 1024 × 640", () => {
  test("with five tabs open, the newest tab and its close button are in view", async () => {
    const { page, context, problems } = await newPage(env.browser, { width: 1024, height: 640 });
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor();
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByPlaceholder("Search tags…").fill("e");
    const rows = page.locator(".tag-row");
    assert.ok((await rows.count()) >= 5, "the sample has five tags matching e");
    for (let i = 0; i < 5; i++) {
      await rows.nth(i).click();
      await page.locator(".tab.is-active .tab-label", { hasText: (await rows.nth(i).locator(".tag-name").innerText()) + "." }).waitFor();
      // The newest tab, which is the active one, and its close button lie in the strip's visible part.
      assert.ok(await activeTabInView(page), `tab ${i + 1} and its close button in view`);
    }
    assert.ok(await page.evaluate(() => document.querySelector(".tab-strip").scrollWidth > document.querySelector(".tab-strip").clientWidth), "five tabs overflow the strip");
    // Going back to the first tab brings it into view again.
    await page.locator(".tab").first().click();
    assert.ok(await activeTabInView(page), "the first tab in view again");
    await screenshot(page, "70-tabs-at-1024");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
