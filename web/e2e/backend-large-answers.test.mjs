// The page's views of answers as large as the back end allows, against brundax-cmd on an
// installation written by make_sample_install: a project of 186,903 saved edits (a 16 MiB
// edits.json), a script draft of 1,000,000 lines that each fail to compile, a changelog of
// 1,300,000 release notes, a sound of 71 minutes made of one-byte silent Vorbis packets, a string
// value of 16 MB, a reference path of 60 MB and a PCM sound of 64 MiB;
// and, on installations written by crafted_tags, tags whose display trees are as large as
// read_tag answers. What is held is the work the page does: the rows and characters it draws,
// the bytes it decodes in one task and the audio frames it decodes. The longest frame of each is
// reported.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  builtProgram,
  forwardTo,
  MAKE_INSTALL,
  newPage,
  RUNNER,
  sampleInstallRunner,
  screenshot,
  servedInChromium,
  skipUnlessBuilt,
  startRunner,
} from "./helpers.mjs";

const CRAFTED_TAGS = builtProgram("BRUNDAX_CRAFTED_TAGS", "crafted_tags");

/** Runs in the page before its script: records the long animation frames and the audio frames decoded. */
function watchWork() {
  window.__longFrames = [];
  window.__decodedFrames = [];
  window.__parses = [];
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longFrames.push(Math.round(entry.duration));
    }).observe({ type: "long-animation-frame", buffered: true });
  } catch {
    // No long-frame timing in this browser: only the counts are held.
  }
  // The page's own parse of a text answer (invokeCommand measures it, from start to end in slices).
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (!entry.name.startsWith("parse ")) continue;
      window.__parses.push({ cmd: entry.name.slice(6), length: entry.detail?.length ?? 0, ms: Math.round(entry.duration), sliced: true });
    }
  }).observe({ type: "measure" });
  const decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = async function (data, ...rest) {
    const audio = await decode.call(this, data, ...rest);
    window.__decodedFrames.push(audio.length);
    return audio;
  };
}

/** The part of an answer's text handed to the page in one task. */
const ANSWER_PART = 256 * 1024;

/**
 * Gives the page a `window.__BRUNDAX__` whose answers come from `handler` as JSON text, handed
 * over in parts of `ANSWER_PART` characters (one task each, as a stream would), with the shell's
 * two methods: `invoke` parses the text in one go as the shell's bridge does, `invokeText`
 * resolves with the text and the page parses it in slices. What a large answer costs the page
 * is its own parse and what it draws, not the test driver's delivery. A request's text is handed
 * over in parts the same way (the driver's copy of a two-megabyte argument takes a third of a
 * second, the shell's a few milliseconds).
 */
async function installJsonBridge(page, handler) {
  const answers = new Map();
  const requests = new Map();
  let nextId = 1;
  await page.exposeFunction("__brundaxJsonRequestPart", (id, part) => {
    requests.set(id, (requests.get(id) ?? "") + part);
  });
  await page.exposeFunction("__brundaxJsonInvoke", async (cmd, requestId) => {
    const argsText = requests.get(requestId) ?? "null";
    requests.delete(requestId);
    let answer;
    try {
      const ok = await handler(cmd, JSON.parse(argsText));
      answer = JSON.stringify({ ok: ok === undefined ? null : ok });
    } catch (error) {
      answer = JSON.stringify({ error: typeof error === "string" ? error : String(error?.message ?? error) });
    }
    const id = nextId++;
    answers.set(id, answer);
    return { id, length: answer.length };
  });
  await page.exposeFunction("__brundaxJsonPart", (id, at) => {
    const answer = answers.get(id);
    if (at + ANSWER_PART >= answer.length) answers.delete(id);
    return answer.slice(at, at + ANSWER_PART);
  });
  await page.addInitScript((part) => {
    let nextRequest = 1;
    const invokeText = async (cmd, args) => {
      const request = JSON.stringify(args);
      const requestId = nextRequest++;
      for (let at = 0; at < request.length; at += part) await window.__brundaxJsonRequestPart(requestId, request.slice(at, at + part));
      const { id, length } = await window.__brundaxJsonInvoke(cmd, requestId);
      const parts = [];
      for (let at = 0; at < length; ) {
        const piece = await window.__brundaxJsonPart(id, at);
        parts.push(piece);
        at += piece.length;
      }
      return parts.join("");
    };
    window.__BRUNDAX__ = {
      invoke: async (cmd, args) => {
        const text = await invokeText(cmd, args);
        const start = performance.now();
        const answer = JSON.parse(text);
        window.__parses.push({ cmd, length: text.length, ms: Math.round(performance.now() - start), sliced: false });
        if ("error" in answer) throw answer.error;
        return answer.ok;
      },
      invokeText,
    };
  }, ANSWER_PART);
}

/** Forgets the long frames so far (the page's start), so that those of what follows are counted. */
const startCounting = (page) =>
  page.evaluate(() => {
    window.__longFrames = [];
    window.__parses = [];
  });

/** The longest frame since `startCounting`, and the longest parse of an answer's text among them (the shell's cost, not the page's). */
const longestFrame = (page) =>
  page.evaluate(async () => {
    // The frames drawn so far are reported to the observer after the next one.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100)));
    const parse = window.__parses.reduce((top, p) => (p.ms > top.ms ? p : top), { cmd: "none", length: 0, ms: 0 });
    const how = parse.sliced ? " in slices" : "";
    return `${Math.max(0, ...window.__longFrames)} ms (the longest parse of an answer: ${parse.cmd}, ${parse.length} characters, ${parse.ms} ms${how})`;
  });

/** The characters the page holds for the reader under `selector`: text, input values, tooltips and labels. */
const drawnCharacters = (page, selector) =>
  page.evaluate((s) => {
    const root = document.querySelector(s);
    let count = root.textContent.length;
    for (const element of root.querySelectorAll("*")) {
      if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) count += element.value.length;
      for (const name of ["title", "aria-label", "alt", "placeholder"]) count += element.getAttribute(name)?.length ?? 0;
    }
    return count;
  }, selector);

/** Whatever a view draws besides its cut texts, with up to 2,000 characters of each of them. */
const DRAWN_BOUND = 60_000;

/** A WAVE file of `bytes` bytes of 16-bit stereo PCM at 48,000 Hz: the header, then a quiet saw. */
function pcmWave(bytes) {
  const wav = Buffer.alloc(bytes);
  wav.write("RIFF", 0, "latin1");
  wav.writeUInt32LE(bytes - 8, 4);
  wav.write("WAVEfmt ", 8, "latin1");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(2, 22);
  wav.writeUInt32LE(48000, 24);
  wav.writeUInt32LE(192000, 28);
  wav.writeUInt16LE(4, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36, "latin1");
  wav.writeUInt32LE(bytes - 44, 40);
  for (let at = 44; at + 1 < bytes; at += 2) wav.writeInt16LE(((at >> 2) % 200) * 40 - 4000, at);
  return wav;
}

/** Ogg's CRC-32 (polynomial 0x04c11db7, not reflected, starting at 0). */
const CRC_TABLE = Array.from({ length: 256 }, (_, i) => {
  let r = i << 24;
  for (let k = 0; k < 8; k++) r = r & 0x80000000 ? (r << 1) ^ 0x04c11db7 : r << 1;
  return r >>> 0;
});
function oggCrc(bytes) {
  let crc = 0;
  for (const b of bytes) crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ b) & 0xff]) >>> 0;
  return crc;
}

/** The pages of an Ogg stream, each with its granule position and its bytes. */
function oggPages(bytes) {
  const pages = [];
  for (let at = 0; at + 27 <= bytes.length; ) {
    const segments = bytes[at + 26];
    let body = 0;
    for (let i = 0; i < segments; i++) body += bytes[at + 27 + i];
    const end = at + 27 + segments + body;
    pages.push({ granule: bytes.readBigInt64LE(at + 6), bytes: bytes.subarray(at, end) });
    at = end;
  }
  return pages;
}

/**
 * The header pages of a real Vorbis stream followed by `seconds` of silence in one-byte packets
 * (an audio packet of mode 0, the short block of a libvorbis stream, whose floor is unused).
 */
function silentVorbis(ogg, seconds) {
  const pages = oggPages(ogg);
  const headers = pages.filter((p) => p.granule === 0n).map((p) => p.bytes);
  const id = headers[0].subarray(27 + headers[0][26]);
  const rate = id.readUInt32LE(12);
  const half = (1 << (id[28] & 0x0f)) / 2;
  const serial = headers[0].readUInt32LE(14);
  const packets = Math.ceil((seconds * rate) / half) + 1;
  const out = [...headers];
  let sequence = headers.length;
  for (let done = 0; done < packets; ) {
    const count = Math.min(255, packets - done);
    done += count;
    const page = Buffer.alloc(27 + 2 * count);
    page.write("OggS", 0, "latin1");
    page[5] = done === packets ? 4 : 0;
    page.writeBigInt64LE(BigInt((done - 1) * half), 6);
    page.writeUInt32LE(serial, 14);
    page.writeUInt32LE(sequence++, 18);
    page[26] = count;
    page.fill(1, 27, 27 + count);
    page.writeUInt32LE(oggCrc(page), 22);
    out.push(page);
  }
  return Buffer.concat(out);
}

describe("large answers against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, MAKE_INSTALL) }, () => {
  const env = servedInChromium();
  const fixture = sampleInstallRunner({ folders: ["mods"] });

  async function openPage(handler, viewport) {
    const session = await newPage(env.browser, viewport);
    const forward = forwardTo(fixture.runner);
    await installJsonBridge(session.page, (cmd, args) => handler?.(cmd, args) ?? forward(cmd, args));
    await session.page.addInitScript(watchWork);
    await session.page.goto(env.server.url);
    await session.page.locator(".main-layout").waitFor({ timeout: 20_000 });
    return session;
  }

  test("a project of 186,903 edits (16 MiB of edits.json) shows a step of them", { timeout: 120_000 }, async (t) => {
    const projectDir = join(fixture.work, "mods", "huge");
    mkdirSync(projectDir, { recursive: true });
    writeFileSync(join(projectDir, "mod.json"), JSON.stringify({ schema_version: 1, name: "Huge", slug: "huge", version: "0.1.0", summary: "" }));
    const edits = [];
    for (let i = 0; edits.length < 186_903; i++) {
      edits.push({ group: "weapon", tag: `gen/rifle_no_${Math.floor(i / 1000)}`, field: `barrels[${i % 1000}].rates`, value: String(i % 1000) });
    }
    // One edit a line, as near the 16 MiB a project's edits.json may hold as these edits come.
    const text = `{"schema_version":1,"edits":[\n${edits.map((e) => JSON.stringify(e)).join(",\n")}\n]}\n`;
    assert.ok(text.length > 15 << 20 && text.length <= 16 << 20, `edits.json holds ${text.length} bytes`);
    writeFileSync(join(projectDir, "edits.json"), text);

    const { page, context, problems } = await openPage((cmd) => (cmd === "shell:open_dialog" ? projectDir : undefined));
    await page.getByRole("tab", { name: "mod" }).click();
    await startCounting(page);
    await page.getByRole("button", { name: "Open mod…" }).click();
    await page.locator(".mod-header", { hasText: "Huge" }).waitFor({ timeout: 60_000 }).catch(async (e) => {
      await screenshot(page, "60-backend-huge-project-failed");
      throw e;
    });
    await page.getByText("Changes · 186903 edits in 187 tags").waitFor({ timeout: 60_000 });
    const drawn = await page.evaluate(() => ({
      edits: document.querySelectorAll(".mod-edit").length,
      nodes: document.querySelector(".mod-panel").getElementsByTagName("*").length,
    }));
    // Whole tags of the 100 edits listed of each, while they fit 300 rows: two tags.
    assert.equal(drawn.edits, 200, `${drawn.edits} edit lines drawn`);
    assert.ok(drawn.nodes < 2_000, `${drawn.nodes} elements in the mod tab`);
    await page.getByRole("button", { name: "185 more" }).click();
    assert.equal(await page.locator(".mod-edit").count(), 400);
    // Every answer about the project lists about a megabyte of it, whatever the project holds.
    const parsed = await page.evaluate(() => window.__parses.filter((p) => p.cmd.startsWith("project_")).map((p) => p.length));
    assert.ok(parsed.length > 0 && Math.max(...parsed) < 1.5 * 2 ** 20, `project answers of ${parsed.join(", ")} characters`);
    await screenshot(page, "60-backend-huge-project");
    t.diagnostic(`longest frame ${await longestFrame(page)}; ${drawn.edits} edit lines, ${drawn.nodes} elements`);
    assert.deepEqual(problems, []);
    await context.close();
    await fixture.runner.call("project_close");
  });

  test("a draft of 1,000,000 lines that fail to compile lists the first errors", { timeout: 300_000 }, async (t) => {
    const { runner } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const scenario = (await runner.call("list_tags", { group: "scenario" }))[0];
    assert.ok(scenario, "the sample installation has a scenario");
    let errors = 0;
    const { page, context, problems } = await openPage((cmd, args) =>
      cmd === "compile_scripts"
        ? runner.call(cmd, args).then((report) => {
            errors = report.errors.length;
            return report;
          })
        : undefined,
    );
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByTitle(/^scenario \(/).click();
    await page.getByTitle(scenario.short, { exact: true }).first().click();
    await page.getByRole("button", { name: "Script" }).click();
    await page.getByRole("button", { name: "Edit" }).click();
    // Pasted (typing a million lines through the keyboard takes hours): the paste event first,
    // and where the page lets it through, the text inserted as the browser would.
    const text = await page.evaluate(() => (window.__pasted = ")\n".repeat(1_000_000)).length);
    assert.equal(text, 2_000_000);
    await startCounting(page);
    const handled = await page.getByLabel("Script source").evaluate((area) => {
      area.select();
      const data = new DataTransfer();
      data.setData("text/plain", window.__pasted);
      const paste = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
      area.dispatchEvent(paste);
      if (paste.defaultPrevented) return true;
      const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      setValue.call(area, window.__pasted);
      area.dispatchEvent(new Event("input", { bubbles: true }));
      return false;
    });
    assert.ok(handled, "the page takes a paste longer than the editor holds itself");
    await page.locator(".script-status").getByText(/^\d+ errors?$/).waitFor({ timeout: 240_000 });
    const listed = await page.locator(".editor-errors > div").count();
    assert.ok(listed <= 101, `${listed} error lines drawn of ${errors}`);
    await page.getByText(/^This draft has 1,000,001 lines, more than the editor holds/).waitFor();
    assert.equal(await page.getByLabel("Script source").count(), 0, "the draft is out of the text area");
    const shown = await page.locator(".script-line").count();
    assert.ok(shown <= 400, `${shown} lines of the draft drawn`);
    t.diagnostic(`longest frame ${await longestFrame(page)}; ${listed} error lines drawn of ${errors} answered`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a tag whose layout gives an enum and a flags field 300,000 options each draws a bounded form", { timeout: 120_000 }, async (t) => {
    const { runner } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const editable = (n) => n.kind === "field" && n.size > 0 && n.options.length > 1;
    let chosen;
    for (const g of await runner.call("list_groups")) {
      for (const row of await runner.call("list_tags", { group: g.group })) {
        const view = await runner.call("read_tag", { index: row.index });
        const enumField = view.fields.find((n) => editable(n) && n.type.endsWith("enum"));
        const flagsField = view.fields.find((n) => editable(n) && n.type.endsWith("flags"));
        if (enumField && flagsField) chosen = { row, enumField, flagsField };
        if (chosen) break;
      }
      if (chosen) break;
    }
    assert.ok(chosen, "the sample installation has a tag with an enum and a flags field at its root");
    const { row, enumField, flagsField } = chosen;
    // The layout's own options first, then 300,000 more: what a layout of 1.2 MB of list entries names.
    const longer = (options) => [...options, ...Array.from({ length: 300_000 }, (_, i) => `extra_option_${i}`)];
    const { page, context, problems } = await openPage((cmd, args) =>
      cmd === "read_tag" && args.index === row.index
        ? runner.call(cmd, args).then((view) => ({
            ...view,
            fields: view.fields.map((n) =>
              n.name === enumField.name || n.name === flagsField.name ? { ...n, options: longer(n.options) } : n,
            ),
          }))
        : undefined,
    );
    await page.evaluate(() => localStorage.setItem("tag-editor-view", "form"));
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByTitle(new RegExp(`^${row.group} \\(`)).click();
    await startCounting(page);
    await page.getByTitle(row.short, { exact: true }).first().click();
    await page.locator(".tag-group-title", { hasText: row.group }).waitFor({ timeout: 60_000 });
    await page.getByLabel(enumField.name, { exact: true }).first().waitFor({ timeout: 60_000 });
    const drawn = await page.evaluate(() => ({
      options: document.querySelectorAll("option").length,
      checkboxes: document.querySelectorAll(".flags-box input[type=checkbox]").length,
      nodes: document.getElementsByTagName("*").length,
    }));
    const enumControl = page.getByLabel(enumField.name, { exact: true }).first();
    assert.equal(await enumControl.evaluate((e) => e.tagName), "INPUT", "the enum is edited as text");
    assert.ok(drawn.options <= 2_000, `${drawn.options} options drawn`);
    assert.ok(drawn.checkboxes <= 400, `${drawn.checkboxes} checkboxes drawn`);
    assert.ok(drawn.nodes < 10_000, `${drawn.nodes} elements in the page`);
    // Any of the layout's options is still set by name.
    const other = enumField.options.find((o) => o !== (enumField.selected[0] ?? enumField.value));
    await enumControl.fill(other);
    await enumControl.press("Enter");
    await page.locator(".form-input.is-edited").first().waitFor({ timeout: 20_000 });
    await screenshot(page, "64-backend-many-options");
    t.diagnostic(`longest frame ${await longestFrame(page)}; ${drawn.options} options and ${drawn.checkboxes} checkboxes drawn, ${drawn.nodes} elements`);
    assert.deepEqual(problems, []);
    await context.close();
    await runner.call("revert_field", { index: row.index, path: enumField.name }).catch(() => {});
  });

  test("a changelog of 15 MiB shows a step of its releases, sections and items", { timeout: 120_000 }, async (t) => {
    // 130 releases between the version last seen and the running one (0.9.0), each of 100
    // sections of 100 items: as near the 16 MiB the back end reads of the hub's answer.
    const releases = Array.from({ length: 130 }, (_, r) => ({
      product: "tag-editor",
      version: `0.5.${r}`,
      title: `Release ${r}`,
      date: "2026-01-01",
      summary: "",
      sections: Array.from({ length: 100 }, (_, s) => ({ heading: "Fixed", items: Array.from({ length: 100 }, (_, i) => `fix ${s}.${i}`) })),
      tag: `tag-editor-0.5.${r}`,
      productName: "BRUNDAX Tag Editor",
      path: "",
    }));
    const length = JSON.stringify({ releases }).length;
    assert.ok(length > 15 << 20 && length <= 16 << 20, `the changelog holds ${length} bytes`);
    const session = await newPage(env.browser);
    const forward = forwardTo(fixture.runner);
    await installJsonBridge(session.page, (cmd, args) => (cmd === "fetch_changelog" ? { releases } : forward(cmd, args)));
    await session.page.addInitScript(watchWork);
    await session.page.addInitScript(() => localStorage.setItem("brundax:tag-editor-whatsnew-seen", "0.1.0"));
    const { page, context, problems } = session;
    await page.goto(env.server.url);
    await page.getByRole("dialog", { name: "What's new in BRUNDAX Tag Editor 0.5.129" }).waitFor({ timeout: 60_000 });
    const drawn = await page.evaluate(() => ({
      releases: document.querySelectorAll(".release").length,
      items: document.querySelectorAll(".release-section li").length,
      nodes: document.querySelector(".whatsnew-dialog").getElementsByTagName("*").length,
    }));
    assert.equal(drawn.releases, 5);
    assert.equal(drawn.items, 5 * 6 * 20);
    assert.ok(drawn.nodes < 1_500, `${drawn.nodes} elements in the dialog`);
    await page.getByRole("button", { name: "125 more" }).click();
    assert.equal(await page.locator(".release").count(), 10);
    await screenshot(page, "63-backend-huge-changelog");
    t.diagnostic(`longest frame ${await longestFrame(page)}; ${drawn.items} items drawn of 1,300,000, ${drawn.nodes} elements`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  // A value the mod tab lists beside the edit, and one as long as edits.json may hold, which it counts.
  for (const [name, size, listed] of [
    ["512 KiB", 512 << 10, 1],
    ["16 MB", 16 << 20, 0],
  ]) {
    test(`a project whose edits.json sets a string id to ${name} draws 2,000 characters of it`, { timeout: 300_000 }, async (t) => {
      const { runner } = fixture;
      const detected = await runner.call("detect_install");
      await runner.call("open_install", { paks: detected.paks, oodle: "" });
      const row = (await runner.call("list_tags", { group: "weapon" })).find((r) => r.short === "objects/weapons/pistol");
      assert.ok(row, "the sample installation has the pistol");
      const projectDir = join(fixture.work, "mods", `long-value-${size}`);
      mkdirSync(projectDir, { recursive: true });
      writeFileSync(join(projectDir, "mod.json"), JSON.stringify({ schema_version: 1, name: "Long", slug: "long", version: "0.1.0", summary: "" }));
      const head = `{"schema_version":1,"edits":[{"group":"weapon","tag":"objects/weapons/pistol","field":"label","value":"`;
      const tail = `"}]}\n`;
      const length = size - head.length - tail.length;
      writeFileSync(join(projectDir, "edits.json"), head + "pistol_".repeat(length / 7 + 1).slice(0, length) + tail);

      const { page, context, problems } = await openPage((cmd) => (cmd === "shell:open_dialog" ? projectDir : undefined));
      await page.evaluate(() => localStorage.setItem("tag-editor-view", "form"));
      await page.getByRole("tab", { name: "mod" }).click();
      await startCounting(page);
      await page.getByRole("button", { name: "Open mod…" }).click();
      await page.getByText("Changes · 1 edit in 1 tag").waitFor({ timeout: 120_000 });
      assert.equal(await page.locator(".mod-edit").count(), listed);
      const modDrawn = await drawnCharacters(page, ".mod-panel");
      assert.ok(modDrawn < DRAWN_BOUND, `${modDrawn} characters in the mod tab`);
      const modFrame = await longestFrame(page);

      await startCounting(page);
      await page.locator(".mod-change-name").first().click();
      const label = page.getByLabel("label", { exact: true });
      await label.waitFor({ timeout: 120_000 });
      const formDrawn = await drawnCharacters(page, ".tag-pane");
      assert.ok(formDrawn < DRAWN_BOUND, `${formDrawn} characters in the form`);
      // The value is edited a window of 2,000 characters at a time.
      await page.getByText(`1–2,000 of ${length.toLocaleString("en-US")} characters`).waitFor();
      assert.equal((await label.inputValue()).length, 2000);
      const formFrame = await longestFrame(page);
      await screenshot(page, `65-backend-long-value-${size}-form`);

      await startCounting(page);
      await page.getByRole("button", { name: "Tree" }).click();
      await page.locator(".tree-field-row").first().waitFor();
      const treeDrawn = await drawnCharacters(page, ".tag-pane");
      assert.ok(treeDrawn < DRAWN_BOUND, `${treeDrawn} characters in the tree`);
      const treeFrame = await longestFrame(page);
      // A click on the value opens the same window editor in the row.
      await page.locator(".tree-field-row", { hasText: "label" }).locator(".tree-value").click();
      await page.locator(".tree-row .long-text input").waitFor();
      assert.ok((await drawnCharacters(page, ".tag-pane")) < DRAWN_BOUND);
      await screenshot(page, `65-backend-long-value-${size}-tree`);
      t.diagnostic(`mod tab: longest frame ${modFrame}; ${modDrawn} characters drawn`);
      t.diagnostic(`form: longest frame ${formFrame}; ${formDrawn} characters drawn of a ${length}-character value`);
      t.diagnostic(`tree: longest frame ${treeFrame}; ${treeDrawn} characters drawn`);
      assert.deepEqual(problems, []);
      await context.close();
      await runner.call("project_close");
      await runner.call("revert_tag", { index: row.index }).catch(() => {});
    });
  }

  test("a tag reference of a 60 MB path draws 2,000 characters of it", { timeout: 300_000 }, async (t) => {
    const { runner } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const row = (await runner.call("list_tags", { group: "weapon" })).find((r) => r.short === "objects/weapons/pistol");
    const path = "objects\\weapons\\pistol\\".repeat(3_000_000).slice(0, 60_000_000);
    const { page, context, problems } = await openPage((cmd, args) =>
      cmd === "read_tag" && args.index === row.index
        ? runner.call(cmd, args).then((view) => ({
            ...view,
            fields: view.fields.map((n) => (n.type === "tag reference" ? { ...n, reference: { ...n.reference, path } } : n)),
          }))
        : undefined,
    );
    await page.evaluate(() => localStorage.setItem("tag-editor-view", "form"));
    await page.getByRole("tab", { name: "groups" }).click();
    await page.getByTitle(/^weapon \(/).click();
    await startCounting(page);
    await page.getByTitle(row.short, { exact: true }).first().click();
    await page.getByLabel("model", { exact: true }).waitFor({ timeout: 120_000 });
    const formDrawn = await drawnCharacters(page, ".tag-pane");
    assert.ok(formDrawn < DRAWN_BOUND, `${formDrawn} characters in the form`);
    await page.getByText(`1–2,000 of ${(path.length + 5).toLocaleString("en-US")} characters`).waitFor();
    const formFrame = await longestFrame(page);
    await startCounting(page);
    await page.getByRole("button", { name: "Tree" }).click();
    await page.locator(".tree-field-row").first().waitFor();
    const treeDrawn = await drawnCharacters(page, ".tag-pane");
    assert.ok(treeDrawn < DRAWN_BOUND, `${treeDrawn} characters in the tree`);
    const treeFrame = await longestFrame(page);
    t.diagnostic(`form: longest frame ${formFrame}; ${formDrawn} characters drawn of a ${path.length}-character path`);
    t.diagnostic(`tree: longest frame ${treeFrame}; ${treeDrawn} characters drawn`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a PCM sound of 64 MiB is decoded a slice per task", { timeout: 300_000 }, async (t) => {
    const { runner } = fixture;
    const detected = await runner.call("detect_install");
    await runner.call("open_install", { paks: detected.paks, oodle: "" });
    const row = (await runner.call("list_sounds", { query: "french" }))[0];
    assert.ok(row, "the sample has a PCM sound");
    const wav = pcmWave(64 << 20);
    const src = `data:audio/wav;base64,${wav.toString("base64")}`;
    const { page, context, problems } = await openPage((cmd) =>
      cmd === "play_sound" ? { src, via: "PCM, played as-is", bytes: wav.length } : undefined,
    );
    // The bytes each call of atob gives back: the page's decode of the data address.
    await page.evaluate(() => {
      const atob = window.atob.bind(window);
      window.__atob = [];
      window.atob = (text) => {
        const out = atob(text);
        window.__atob.push(out.length);
        return out;
      };
    });
    await page.getByRole("tab", { name: "sounds" }).click();
    await startCounting(page);
    await page.locator(`.sound-row[title*="${row.path}"]`).click();
    await page.getByText(/rebuilt via PCM, played as-is/).waitFor({ timeout: 240_000 });
    await page.getByTestId("sound-time").getByText(/^0:00 \/ 5:49$/).waitFor({ timeout: 60_000 });
    await page.locator(".waveform-bar").first().waitFor({ timeout: 60_000 });
    const calls = await page.evaluate(() => window.__atob);
    assert.equal(calls.reduce((a, b) => a + b, 0), wav.length);
    assert.ok(Math.max(...calls) <= 786_432, `at most ${Math.max(...calls)} bytes decoded in one task`);
    await screenshot(page, "66-backend-large-pcm");
    t.diagnostic(`longest frame ${await longestFrame(page)}; ${calls.length} slices of at most ${Math.max(...calls)} bytes`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a sound of 71 minutes decodes and draws only the start", { timeout: 180_000 }, async (t) => {
    const { runner } = fixture;
    const row = (await runner.call("list_sounds", { query: "english" })).find((r) => r.event);
    assert.ok(row, "the sample's English media is named by an event");
    const played = await runner.call("play_sound", { index: row.index });
    const ogg = silentVorbis(Buffer.from(played.src.slice(played.src.indexOf(",") + 1), "base64"), 71 * 60);
    const { page, context, problems } = await openPage((cmd) =>
      cmd === "play_sound" ? { src: `data:audio/ogg;base64,${ogg.toString("base64")}`, via: played.via, bytes: ogg.length } : undefined,
    );
    await page.getByRole("tab", { name: "sounds" }).click();
    await startCounting(page);
    await page.locator(`.sound-row[title*="${row.path}"]`).click();
    await page.getByTestId("sound-time").getByText(/^0:00 \/ 71:0\d$/).waitFor({ timeout: 60_000 });
    await page.locator(".waveform-bar").first().waitFor({ timeout: 120_000 });
    await page.getByText("The waveform shows the first 10 minutes.").waitFor();
    const decoded = await page.evaluate(() => window.__decodedFrames);
    assert.equal(decoded.length, 1);
    // Ten minutes, at the rate that keeps them to a minute's frames at 44,100 Hz.
    assert.ok(decoded[0] > 55 * 44100 && decoded[0] <= 60 * 44100, `${decoded[0]} frames decoded`);
    assert.equal(await page.locator(".waveform-bar").count(), 220);
    await screenshot(page, "62-backend-long-sound");
    t.diagnostic(`longest frame ${await longestFrame(page)}; ${decoded[0]} frames decoded of a ${ogg.length}-byte stream`);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("the largest tag views against brundax-cmd", { skip: skipUnlessBuilt(RUNNER, CRAFTED_TAGS) }, () => {
  const env = servedInChromium();
  let work;
  before(() => {
    work = mkdtempSync(join(tmpdir(), "brundax-e2e-tags-"));
    const made = spawnSync(CRAFTED_TAGS, [work], { stdio: ["ignore", "ignore", "inherit"] });
    assert.equal(made.status, 0, "crafted_tags failed");
  });
  after(() => {
    if (work) rmSync(work, { recursive: true, force: true });
  });

  // Each tag's root is one block of 64 elements. `nodes`: the fields the header counts;
  // `answer`: the bounds of the answer's characters; `options`: the options of each field.
  const cases = [
    // 3,200 long integers an element: element listing stops at the node budget.
    { name: "wide-structs", nodes: [201_664, 201_664], answer: [35e6, 45e6], options: 0 },
    // The same with names of 330 characters: the tree ends at the 64 MiB text ceiling.
    { name: "long-names", nodes: [190_000, 200_000], answer: [64 << 20, 110e6], options: 0 },
    // 3,200 char enums an element, each of 300 one-character options, which the answer writes
    // in four characters each and the text ceiling counts as written: it stops the tree at some
    // 56,000 fields.
    { name: "option-lists", nodes: [40_000, 70_000], answer: [64 << 20, 90e6], options: 300 },
  ];
  for (const c of cases) {
    test(`a tag of ${c.name} opens in the form and the tree view`, { timeout: 600_000 }, async (t) => {
      const runner = startRunner(RUNNER, { BRUNDAX_GAME_DIR: join(work, c.name) });
      try {
        const detected = await runner.call("detect_install");
        await runner.call("open_install", { paks: detected.paks, oodle: "" });
        const session = await newPage(env.browser);
        const { page, context, problems } = session;
        await installJsonBridge(page, forwardTo(runner));
        await page.addInitScript(watchWork);
        await page.goto(env.server.url);
        await page.locator(".main-layout").waitFor({ timeout: 20_000 });
        await page.evaluate(() => localStorage.setItem("tag-editor-view", "form"));
        await page.getByRole("tab", { name: "groups" }).click();
        await page.getByTitle(/^crafted \(/).click();
        await startCounting(page);
        await page.getByTitle(`crafted/${c.name}`, { exact: true }).first().click();
        await page.locator(".form .form-row").first().waitFor({ timeout: 300_000 });
        const parses = await page.evaluate(() => window.__parses.filter((p) => p.cmd === "read_tag"));
        assert.equal(parses.length, 1);
        const [read] = parses;
        assert.ok(read.length >= c.answer[0] && read.length <= c.answer[1], `read_tag answered ${read.length} characters`);
        const header = await page.locator(".tag-header").innerText();
        const nodes = Number(/([\d,]+) fields/.exec(header)[1].replaceAll(",", ""));
        assert.ok(nodes >= c.nodes[0] && nodes <= c.nodes[1], `${nodes} fields`);
        await page.getByLabel(/^f00000_/).first().waitFor();
        const drawn = (selector) => page.evaluate((s) => document.querySelectorAll(s).length, selector);
        const elements = () => page.evaluate(() => document.querySelector(".tag-pane").getElementsByTagName("*").length);
        // Counted in one task: the form draws further steps as its end nears the view.
        const [formRows, formElements] = await page.evaluate(() => [
          document.querySelectorAll(".form-row").length,
          document.querySelector(".tag-pane").getElementsByTagName("*").length,
        ]);
        // The first steps of the first element's fields, whatever the element holds: a row of at
        // most 20 elements each, and an enum's options.
        assert.ok(formRows <= 100, `${formRows} form rows drawn`);
        assert.ok(formElements <= 1_000 + formRows * (c.options + 20), `${formElements} elements in the form (${formRows} rows)`);
        const formFrame = await longestFrame(page);

        await startCounting(page);
        await page.getByRole("button", { name: "Tree" }).click();
        await page.locator(".tree-row").first().waitFor();
        await page.locator(".tree-block-row", { hasText: "elements" }).click();
        await page.locator(".tree-field-row").first().waitFor({ timeout: 60_000 });
        const treeRows = await drawn(".tree-row");
        const treeElements = await elements();
        assert.ok(treeRows <= 100, `${treeRows} tree rows drawn`);
        assert.ok(treeElements <= 1_000, `${treeElements} elements in the tree`);
        // The tree's height holds a row for every node once the block is open.
        const height = await page.locator(".tree").evaluate((e) => e.getBoundingClientRect().height);
        assert.equal(height / 24, nodes);
        const treeFrame = await longestFrame(page);
        await screenshot(page, `63-backend-tag-${c.name}`);
        t.diagnostic(`read_tag: ${read.length} characters parsed in ${read.ms} ms; ${nodes} fields`);
        t.diagnostic(`form: longest frame ${formFrame}; ${formRows} rows, ${formElements} elements`);
        t.diagnostic(`tree: longest frame ${treeFrame}; ${treeRows} rows, ${treeElements} elements`);
        assert.deepEqual(problems, []);
        await context.close();
      } finally {
        await runner.stop();
      }
    });
  }
});
