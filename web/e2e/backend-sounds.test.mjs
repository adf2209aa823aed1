// The sound pane against the real back end: brundax-cmd on an installation written by
// make_sample_install, whose Wwise media are a real Vorbis file in the Wwise layout, a Wwise
// PCM file and a bank. Open a sound, see its header and events, play it, export it.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

describe("sound pane against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner({ folders: ["out"] });

  async function openPage(dest) {
    const session = await newPage(env.browser);
    const forward = forwardTo(fixture.runner);
    await installBridge(session.page, (cmd, args) => (cmd === "shell:save_dialog" ? dest : forward(cmd, args)));
    await session.page.goto(env.server.url);
    await session.page.locator(".main-layout").waitFor({ timeout: 20_000 });
    await session.page.getByRole("tab", { name: "sounds" }).click();
    return session;
  }

  test("open a Vorbis sound, see its header and event, play it, export it", async () => {
    const { runner, work } = fixture;
    const dest = join(work, "out", "rifle.wem");
    const { page, context, problems } = await openPage(dest);
    const rows = await runner.call("list_sounds", { query: "english" });
    const row = rows.find((r) => r.event);
    assert.ok(row, "the sample's English media is named by an event");
    await page.locator(`.sound-row[title*="${row.path}"]`).click();
    await page.locator(".tag-group-title", { hasText: row.event }).waitFor({ timeout: 20_000 });
    await page.getByText("Wwise Vorbis (tag 0xffff)").waitFor();
    await page.getByText(/rebuilt via aoTuV 6\.03/).waitFor({ timeout: 20_000 });
    const play = page.getByRole("button", { name: "Play", exact: true });
    await play.waitFor();
    assert.equal(await play.isEnabled(), true);
    await page.locator(".waveform-bar").first().waitFor({ timeout: 20_000 });
    await play.click();
    // The elapsed time moves past zero while it plays.
    await page.getByTestId("sound-time").getByText(/^0:0[1-9] \/ 0:0\d$/).waitFor({ timeout: 20_000 });
    await screenshot(page, "40-backend-sound-playing");
    await page.getByRole("button", { name: "Export .wem…" }).click();
    await page.getByText(/^Wrote [\d,]+ bytes to /).waitFor({ timeout: 20_000 });
    const written = readFileSync(dest);
    assert.equal(written.subarray(0, 4).toString(), "RIFF");
    assert.equal(written.length, row.size);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a Wwise PCM sound plays; a bank has nothing to play", async () => {
    const { runner, work } = fixture;
    const { page, context, problems } = await openPage(join(work, "out", "unused.wem"));
    const rows = await runner.call("list_sounds", { query: "french" });
    assert.equal(rows.length, 1);
    await page.locator(`.sound-row[title*="${rows[0].path}"]`).click();
    await page.getByText("PCM (extensible) (tag 0xfffe)").waitFor({ timeout: 20_000 });
    await page.getByText(/rebuilt via PCM, played as-is/).waitFor({ timeout: 20_000 });
    await page.getByTestId("sound-time").getByText(/^0:00 \/ 0:00$/).waitFor({ timeout: 20_000 });
    await page.locator('.sound-row[title="Init.bnk"]').click();
    await page.getByText("Nothing to play").waitFor({ timeout: 20_000 });
    await page.getByText("sound bank, not a media file").waitFor();
    await screenshot(page, "41-backend-sound-bank");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
