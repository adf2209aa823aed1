import { describe, expect, test, vi } from "vitest";
import { errorText, invokeCommand, type Bridge } from "./bridge";
import { bridgeApi, leftOut, type Api } from "./client";
import { bridgeShell, isOpenableUrl, mockShell } from "./shell";

function recorder() {
  const calls: [string, object][] = [];
  const bridge: Bridge = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return null;
    },
  };
  return { calls, bridge };
}

type Case = [keyof Api, unknown[], string, object];
const files: [string, string][] = [["a.hsc", "(script startup a)"]];

const CASES: Case[] = [
  ["listGroups", [], "list_groups", {}],
  ["listTags", ["weapon"], "list_tags", { group: "weapon" }],
  ["searchTags", ["ma"], "search_tags", { query: "ma" }],
  ["readTag", [3], "read_tag", { index: 3 }],
  ["readTagBytes", [3], "read_tag_bytes", { index: 3, limit: 4096 }],
  ["readTagBytes", [3, 16], "read_tag_bytes", { index: 3, limit: 16 }],
  ["setField", [3, "a.b", "1"], "set_field", { index: 3, path: "a.b", value: "1" }],
  ["revertField", [3, "a.b"], "revert_field", { index: 3, path: "a.b" }],
  ["revertTag", [3], "revert_tag", { index: 3 }],
  ["exportTag", [3, "/tmp/t"], "export_tag", { index: 3, dest: "/tmp/t" }],
  ["tagLinks", [3], "tag_links", { index: 3 }],
  ["listDir", [""], "list_dir", { path: "" }],
  ["searchFiles", ["b30"], "search_files", { query: "b30" }],
  ["readScripts", [1], "read_scripts", { index: 1 }],
  ["decompileScript", [1, "s"], "decompile_script", { index: 1, name: "s" }],
  ["exportScript", [1, "f.hsc", "/tmp/f"], "export_script", { index: 1, name: "f.hsc", dest: "/tmp/f" }],
  ["compileScripts", [1, files], "compile_scripts", { index: 1, files }],
  ["setScripts", [1, files], "set_scripts", { index: 1, files }],
  ["revertScripts", [1], "revert_scripts", { index: 1 }],
  ["listTextures", ["rock"], "list_textures", { query: "rock" }],
  ["readTexture", [2], "read_texture", { index: 2 }],
  ["exportTexture", [2, "/tmp/t.png"], "export_texture", { index: 2, dest: "/tmp/t.png" }],
  ["swapTexture", [2, "/tmp/n.png"], "swap_texture", { index: 2, image: "/tmp/n.png" }],
  ["revertTexture", [2], "revert_texture", { index: 2 }],
  ["revertTextureSwap", ["T/rock"], "revert_texture", { path: "T/rock" }],
  ["listSounds", ["en"], "list_sounds", { query: "en" }],
  ["readSound", [4], "read_sound", { index: 4 }],
  ["exportSound", [4, "/tmp/s"], "export_sound", { index: 4, dest: "/tmp/s" }],
  ["playSound", [4], "play_sound", { index: 4 }],
  ["detectInstall", [], "detect_install", {}],
  ["openInstall", ["/p", ""], "open_install", { paks: "/p", oodle: "" }],
  ["lastProject", [], "last_project", {}],
  ["projectNew", ["/d", "N", "n", "0.1.0", "S"], "project_new", { dir: "/d", name: "N", slug: "n", version: "0.1.0", summary: "S" }],
  ["projectOpen", ["/d"], "project_open", { dir: "/d" }],
  ["projectClose", [], "project_close", {}],
  ["projectStatus", [], "project_status", {}],
  ["projectSetMeta", ["N", "n", "0.2.0", "S"], "project_set_meta", { name: "N", slug: "n", version: "0.2.0", summary: "S" }],
  ["projectRevert", ["weapon", "x/y", null], "project_revert", { group: "weapon", tag: "x/y", field: null }],
  ["projectRevert", ["weapon", "x/y", "f"], "project_revert", { group: "weapon", tag: "x/y", field: "f" }],
  ["projectExport", [], "project_export", {}],
  ["projectTest", [], "project_test", {}],
  ["projectUntest", [], "project_untest", {}],
  ["projectPublish", ["notes"], "project_publish", { changelog: "notes" }],
  ["hubStatus", [], "hub_status", {}],
  ["hubSetKey", ["k"], "hub_set_key", { key: "k" }],
  ["hubLinkStart", [], "hub_link_start", {}],
  ["hubLinkPoll", [], "hub_link_poll", {}],
  ["hubUnlink", [], "hub_unlink", {}],
  ["signingStatus", [], "signing_status", {}],
  ["liveStatus", [], "live_status", {}],
  ["liveForget", [], "live_forget", {}],
  ["livePoke", [3, "a", "2"], "live_poke", { index: 3, path: "a", value: "2" }],
];

describe("bridge client", () => {
  test("every command but fetch_changelog has its method (revert_texture two: by index and by path)", () => {
    const commands = new Set(CASES.map((c) => c[2]));
    expect(commands.size).toBe(49);
    expect(new Set(CASES.map((c) => c[0])).size).toBe(50);
    expect(Object.keys(bridgeApi(recorder().bridge)).length).toBe(50);
  });

  test.each(CASES)("%s sends its arguments under the command's keys", async (method, args, cmd, sent) => {
    const { calls, bridge } = recorder();
    const api = bridgeApi(bridge) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
    await api[method](...args);
    expect(calls).toEqual([[cmd, sent]]);
    expect(JSON.stringify(calls[0][1])).toBe(JSON.stringify(sent));
  });

  test("a list answer cut at its budget ends with the count left out, which the client takes off", async () => {
    const row = { index: 1, group: "weapon", path: "p", short: "s", size: 4 };
    const link = { package: "/Game/x", kind: "asset", index: null, label: "x" };
    const replies: Record<string, unknown> = {
      search_tags: [row, 4095],
      list_tags: [row],
      tag_links: [link, link, 12],
      read_tag_bytes: [1, 2, 3],
    };
    const api = bridgeApi({ invoke: async (cmd) => replies[cmd] });
    const cut = await api.searchTags("s");
    expect([...cut]).toEqual([row]);
    expect(leftOut(cut)).toBe(4095);
    const whole = await api.listTags("weapon");
    expect([...whole]).toEqual([row]);
    expect(leftOut(whole)).toBe(0);
    const links = await api.tagLinks(3);
    expect(links).toHaveLength(2);
    expect(leftOut(links)).toBe(12);
    // Bytes are numbers all through: nothing is taken off them.
    expect(await api.readTagBytes(1)).toEqual([1, 2, 3]);
  });

  test("a failure rejects with the error text", async () => {
    const bridge: Bridge = { invoke: () => Promise.reject("tag index out of range") };
    await expect(bridgeApi(bridge).readTag(9)).rejects.toBe("tag index out of range");
    const thrown: Bridge = { invoke: () => Promise.reject(new Error("bridge gone")) };
    await expect(invokeCommand("read_tag", { index: 1 }, thrown)).rejects.toBe("bridge gone");
    await expect(invokeCommand("read_tag", {}, null)).rejects.toMatch(/desktop shell is not available/);
    expect(errorText({ message: "m" })).toBe("m");
    expect(errorText(42)).toBe("42");
  });

  test("a bridge that answers text is used for it, the text parsed in slices", async () => {
    const big = { nodes: Array.from({ length: 40_000 }, (_, i) => ({ name: `n${i}`, value: i })) };
    const replies: Record<string, string> = {
      read_tag: JSON.stringify({ ok: big }),
      list_groups: '{"ok":["weapon"]}',
      revert_tag: JSON.stringify({ error: "tag index out of range", pad: "x".repeat(2 << 20) }),
      broken: '{"ok":',
    };
    const invoke = vi.fn(async () => "not used");
    const bridge: Bridge = { invoke, invokeText: async (cmd) => replies[cmd] };
    expect(replies.read_tag.length).toBeGreaterThan(1 << 20);
    expect(await invokeCommand("read_tag", { index: 1 }, bridge)).toEqual(big);
    expect(await invokeCommand("list_groups", {}, bridge)).toEqual(["weapon"]);
    await expect(invokeCommand("revert_tag", { index: 9 }, bridge)).rejects.toBe("tag index out of range");
    await expect(invokeCommand("broken", {}, bridge)).rejects.toMatch(/^the answer to broken is not JSON: /);
    const gone: Bridge = { invoke, invokeText: () => Promise.reject(new Error("bridge gone")) };
    await expect(invokeCommand("read_tag", {}, gone)).rejects.toBe("bridge gone");
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe("shell services", () => {
  test("dialogs give the chosen path, and anything but a text is a cancel", async () => {
    const answers: unknown[] = ["/games/hce", null, 7, { path: "/x" }];
    const invoke = vi.fn(async () => answers.shift());
    const shell = bridgeShell({ invoke });
    expect(await shell.openDialog({ directory: true })).toBe("/games/hce");
    expect(await shell.openDialog({ directory: true })).toBeNull();
    expect(await shell.saveDialog({ defaultPath: "a.png" })).toBeNull();
    expect(await shell.saveDialog({})).toBeNull();
    expect(invoke).toHaveBeenNthCalledWith(1, "shell:open_dialog", { directory: true, multiple: false });
    expect(invoke).toHaveBeenNthCalledWith(3, "shell:save_dialog", { defaultPath: "a.png" });
  });

  test("only absolute http and https addresses open", async () => {
    const invoke = vi.fn(async () => null);
    const shell = bridgeShell({ invoke });
    await shell.openUrl("https://hub.example/mods/a");
    await shell.openUrl("http://hub.example/");
    for (const bad of ["javascript:alert(1)", "file:///etc/passwd", "/mods/a", "//evil.example/", "data:text/html,x", ""]) {
      expect(isOpenableUrl(bad)).toBe(false);
      await expect(shell.openUrl(bad)).rejects.toMatch(/only http and https/);
    }
    expect(invoke.mock.calls).toEqual([
      ["shell:open_url", { url: "https://hub.example/mods/a" }],
      ["shell:open_url", { url: "http://hub.example/" }],
    ]);
  });

  test("sample mode answers only the mod folders and the PNG picker", async () => {
    expect(await mockShell.openDialog({ directory: true, title: "Open a mod project folder" })).toBe("(mock)");
    expect(await mockShell.openDialog({ directory: true, title: "Choose an empty folder for the mod project" })).toBe("(mock)");
    expect(await mockShell.openDialog({ filters: [{ name: "PNG image", extensions: ["png"] }] })).toMatch(/\.png$/);
    await expect(mockShell.openDialog({ directory: true })).rejects.toBeTypeOf("string");
    await expect(mockShell.saveDialog({})).rejects.toBeTypeOf("string");
    await expect(mockShell.appVersion()).rejects.toBeTypeOf("string");
    await expect(mockShell.openUrl("https://x.example")).rejects.toBeTypeOf("string");
  });
});
