// The live switch against the real back end: brundax-cmd on an installation written by
// make_sample_install, and the stand-in game (build/bin/fake_game) holding the rifle's data.
// The runner is shown only that process: BRUNDAX_PROC_DIR names a folder laid out like /proc
// whose one entry links to the stand-in's own. Skipped while any of the programs is not built
// (outside CI).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { symlinkSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, describe, test } from "node:test";
import { builtProgram, forwardTo, installBridge, MAKE_INSTALL, newPage, RUNNER, sampleInstallRunner, screenshot, servedInChromium, skipUnlessBuilt } from "./helpers.mjs";

const FAKE_GAME = builtProgram("BRUNDAX_FAKE_GAME", "fake_game");
const GAME_ARGV0 = "C:\\Program Files\\Halo Campaign Evolved\\HaloCampaignEvolved.exe";

/** Starts the stand-in game on a tag file; `ask(line)` sends a command and resolves with its answer. */
async function startFakeGame(tagFile) {
  const child = spawn(FAKE_GAME, [tagFile], { argv0: GAME_ARGV0, stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const waiter = waiters.shift();
    if (waiter) waiter(line);
    else lines.push(line);
  });
  const next = () => new Promise((resolve) => (lines.length ? resolve(lines.shift()) : waiters.push(resolve)));
  const ready = (await next()).split(" ");
  assert.equal(ready[0], "ready");
  const ask = (line) => {
    child.stdin.write(`${line}\n`);
    return next();
  };
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once("exit", resolve);
      child.stdin.end();
    });
  return { pid: child.pid, base: ready[1], blockStart: Number(ready[2]), blockLength: Number(ready[3]), ask, stop };
}

describe("live editing against brundax-cmd and a stand-in game", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL, FAKE_GAME) }, () => {
  const env = servedInChromium();
  // The stand-in game stops first, then the runner (the fixture's hooks run after this one).
  let game;
  after(async () => {
    await game?.stop();
  });
  const fixture = sampleInstallRunner({ folders: ["proc"], env: ({ work }) => ({ BRUNDAX_PROC_DIR: join(work, "proc") }) });

  test("the switch shows the game running and an edit is poked into it, green, then red once the game is gone", async () => {
    const { runner, work } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const rifle = (await runner.call("search_tags", { query: "rifle" })).find((r) => r.group === "weapon");
    assert.ok(rifle, "the sample installation has a rifle");
    const tagFile = join(work, "rifle.weapon");
    await runner.call("export_tag", { index: rifle.index, dest: tagFile });
    game = await startFakeGame(tagFile);
    symlinkSync(`/proc/${game.pid}`, join(work, "proc", String(game.pid)));
    const status = await runner.call("live_status");
    assert.deepEqual(status, { running: true, pid: game.pid, located: 0 });
    const blockBefore = (await game.ask(`read ${game.blockStart} ${game.blockLength}`)).slice(6);

    const session = await newPage(env.browser);
    const { page, context, problems } = session;
    await installBridge(page, forwardTo(runner));
    await page.goto(env.server.url);
    await page.locator(".main-layout").waitFor({ timeout: 20_000 });
    await page.evaluate(() => localStorage.setItem("tag-editor-view", "tree"));
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByTitle(/^weapon \(/).click();
    await page.getByTitle(rifle.short, { exact: true }).first().click();
    await page.locator(".tag-group-title", { hasText: "weapon" }).waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "Tree" }).click();
    await page.locator(".tree").waitFor();

    await page.locator(".live-toggle").click();
    await page.locator(".live-line").getByText(`game running · pid ${game.pid} · 0 tags located`).waitFor({ timeout: 20_000 });
    await screenshot(page, "40-backend-live-on");

    const editRoot = async (name, value) => {
      const row = page.locator(".tree-field-row").filter({ has: page.locator(".tree-name", { hasText: new RegExp(`^${name}$`) }) }).first();
      await row.locator(".tree-value").click();
      await page.locator(".tree-input").fill(value);
      await page.locator(".tree-input").press("Enter");
    };
    // 601 = 0x259, little-endian 59 02 00 00.
    await editRoot("ammo", "601");
    const note = page.locator(".live-line .text-green", { hasText: `live: found the tag at ${game.base.toUpperCase().replace("0X", "0x")} and set ammo` });
    await note.waitFor({ timeout: 60_000 });
    await page.locator(".live-line").getByText(`game running · pid ${game.pid} · 1 tag located`).waitFor({ timeout: 20_000 });
    await screenshot(page, "41-backend-live-poked");
    const blockAfter = (await game.ask(`read ${game.blockStart} ${game.blockLength}`)).slice(6);
    assert.notEqual(blockAfter, blockBefore);
    assert.ok(blockAfter.includes("59020000"), "the game's memory holds the new value");
    let changed = 0;
    for (let i = 0; i < blockAfter.length; i += 2) if (blockAfter.slice(i, i + 2) !== blockBefore.slice(i, i + 2)) changed++;
    assert.ok(changed >= 1 && changed <= 4, `only the field's bytes change (${changed} did)`);

    // A second edit goes through the remembered base.
    await editRoot("ammo", "602");
    await page.locator(".live-line .text-green", { hasText: /^live: set ammo$/ }).waitFor({ timeout: 20_000 });
    assert.ok((await game.ask(`read ${game.blockStart} ${game.blockLength}`)).includes("5a020000"));

    // The game is gone: the edit is still saved, and the note turns red.
    await game.stop();
    await editRoot("ammo", "603");
    await page.locator(".live-line .text-red", { hasText: "live: the game does not appear to be running (no HaloCampaignEvolved.exe)" }).waitFor({ timeout: 20_000 });
    await screenshot(page, "42-backend-live-failed");
    assert.deepEqual((await runner.call("read_tag", { index: rifle.index })).edited, ["ammo"]);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
