// The stand-alone sample mode: answers the page's commands with sample data and keeps a little
// state in memory, so that every view can be shown without the desktop program.
import { HUB_SITE } from "../../config";
import type { Api } from "../client";
import type { ProjectStatus, TextureSwapResult } from "../types";
import { drawChequer, toneWav } from "./media";
import {
  listSampleDir,
  MOCK_NOTE,
  sampleFieldType,
  sampleFiles,
  sampleGroups,
  sampleLinks,
  sampleScenarios,
  sampleScriptsView,
  sampleSounds,
  sampleSoundView,
  sampleTags,
  sampleTagView,
  sampleTextures,
  sampleValueError,
} from "./sample";

const NOT_IN_SAMPLE_MODE = "not available in sample mode: this needs the desktop program";
const SWAP_DELAY_MS = 900;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Lines that close at least two more parentheses than they open. */
function unmatchedParens(files: [string, string][]) {
  const errors: { line: number; message: string }[] = [];
  for (const [, text] of files) {
    text.split("\n").forEach((line, i) => {
      let depth = 0;
      for (const ch of line) {
        if (ch === "(") depth++;
        else if (ch === ")") depth--;
      }
      if (depth <= -2) errors.push({ line: i + 1, message: "unmatched `)`" });
    });
  }
  return errors;
}

export function createMockApi(options: { swapDelayMs?: number } = {}): Api {
  const swapDelay = options.swapDelayMs ?? SWAP_DELAY_MS;
  // Saved edits by tag index, then by field path, in the order they were made.
  const edits = new Map<number, Map<string, string>>();
  const editsOf = (index: number) => {
    let map = edits.get(index);
    if (!map) edits.set(index, (map = new Map()));
    return map;
  };
  const replacements = new Map<number, string>();
  let scriptsEdited = false;
  let project: ProjectStatus | null = null;
  let hasKey = false;
  let linkPolls = 0;

  const tagAt = (index: number) => {
    const entry = sampleTags[index];
    if (!entry) throw "tag index out of range";
    return entry;
  };
  const textureAt = (index: number) => {
    const entry = sampleTextures[index];
    if (!entry) throw "texture index out of range";
    return entry;
  };
  const soundAt = (index: number) => {
    const entry = sampleSounds[index];
    if (!entry) throw "sound index out of range";
    return entry;
  };
  const compileReport = (files: [string, string][]) => {
    const errors = unmatchedParens(files);
    return {
      ok: errors.length === 0,
      errors,
      warnings: [],
      scripts: 4,
      globals: 2,
      expressions: 1_482,
      tag_bytes: 2_106_880,
      original_bytes: 2_106_880,
      dropped: [],
    };
  };
  const projectWith = (root: string, name: string, slug: string, version: string, summary: string): ProjectStatus => ({
    root,
    meta: { schema_version: 1, name, slug, version, summary },
    changes: [],
    textures: [],
    test_files: [],
    tag_count: 0,
    edit_count: 0,
    texture_count: 0,
    test_file_count: 0,
  });
  const currentProject = (): ProjectStatus | null => {
    if (!project) return null;
    const changes = [...edits]
      .filter(([, map]) => map.size > 0)
      .map(([index, map]) => ({
        group: sampleTags[index].group,
        tag: sampleTags[index].short,
        index,
        edits: [...map].map(([field, value]) => ({ field, value, before: "…", stale: false })),
        edit_count: map.size,
      }));
    return {
      ...project,
      changes,
      textures: [...replacements.keys()].map((index) => ({
        path: sampleTextures[index].path,
        index,
        bytes: 196_608,
      })),
      tag_count: changes.length,
      edit_count: changes.reduce((sum, c) => sum + c.edit_count, 0),
      texture_count: replacements.size,
      test_file_count: project.test_files.length,
    };
  };
  const needProject = () => {
    if (!project) throw "no project is open";
    return project;
  };
  const preview = (index: number) => {
    const entry = textureAt(index);
    const replaced = replacements.get(index);
    return {
      path: entry.path,
      width: index === 0 ? 2048 : 512,
      height: index === 0 ? 1024 : 256,
      format: index === 0 ? "PF_DXT1" : "PF_BC7",
      mip: index === 0 ? 2 : 0,
      num_mips: index === 0 ? 12 : 10,
      png: replaced ?? drawChequer("mock texture", "#2a3a50", "#1a2332"),
      unsupported:
        index === 0
          ? null
          : "PF_BC7 cannot be written yet — it needs a BPTC encoder. Textures in DXT1, DXT5, BC4, BC5 and the uncompressed formats can be swapped.",
      replaced: replaced !== undefined,
    };
  };
  const fail = async (): Promise<never> => {
    throw NOT_IN_SAMPLE_MODE;
  };

  return {
    listGroups: async () => sampleGroups.map((g) => ({ ...g })),
    listTags: async (group) => (group === "scenario" ? sampleScenarios.map((t) => ({ ...t })) : []),
    searchTags: async (query) => {
      const q = query.toLowerCase();
      return sampleTags.filter((t) => t.short.includes(q)).map((t) => ({ ...t }));
    },
    readTag: async (index) => sampleTagView(tagAt(index), editsOf(index)),
    readTagBytes: async (index, limit = 4096) => {
      tagAt(index);
      return Array.from({ length: Math.min(limit, 76) }, (_, i) => (i * 37) & 0xff);
    },
    setField: async (index, path, value) => {
      const type = sampleFieldType(tagAt(index), path);
      const refused = sampleValueError(type, value);
      if (refused) throw refused;
      editsOf(index).set(path, value);
      return { path, type, before: "…", after: value, changed_bytes: 4 };
    },
    revertField: async (index, path) => {
      tagAt(index);
      editsOf(index).delete(path);
      return editsOf(index).size;
    },
    revertTag: async (index) => {
      tagAt(index);
      edits.delete(index);
      return null;
    },
    exportTag: async (index) => tagAt(index).size,
    tagLinks: async (index) => {
      tagAt(index);
      return sampleLinks();
    },
    listDir: async (path) => listSampleDir(sampleFiles, path),
    searchFiles: async (query) => {
      const q = query.trim().toLowerCase();
      if (!q) return [];
      return sampleFiles.filter((f) => f.path.toLowerCase().includes(q)).slice(0, 500);
    },

    readScripts: async (index) => {
      const entry = tagAt(index);
      if (entry.group !== "scenario") throw `${entry.group} tags carry no script`;
      return sampleScriptsView(entry.path, scriptsEdited);
    },
    decompileScript: async (index, name) => {
      tagAt(index);
      return `(script startup ${name}\n  (sleep 30)\n)\n`;
    },
    exportScript: async (index, name) => {
      const view = sampleScriptsView(tagAt(index).path, scriptsEdited);
      const file = view.source_files.find((f) => f.name === name);
      if (!file) throw `no source file named ${name}`;
      return file.bytes;
    },
    compileScripts: async (index, files) => {
      tagAt(index);
      return compileReport(files);
    },
    setScripts: async (index, files) => {
      tagAt(index);
      scriptsEdited = true;
      return { ...compileReport(files), ok: true, errors: [] };
    },
    revertScripts: async (index) => {
      tagAt(index);
      scriptsEdited = false;
      return null;
    },

    listTextures: async (query) => {
      const q = query.toLowerCase();
      return sampleTextures.filter((t) => t.path.toLowerCase().includes(q)).map((t) => ({ ...t }));
    },
    readTexture: async (index) => preview(index),
    exportTexture: async (index) => textureAt(index).size + 1_024,
    swapTexture: async (index, _image): Promise<TextureSwapResult> => {
      textureAt(index);
      const png = drawChequer("replacement", "#a67c2e", "#243044");
      replacements.set(index, png);
      await sleep(swapDelay);
      return { mips: 12, changed: 1_398_101, payload: 2_796_336, error: 2.41, png, warning: null };
    },
    revertTexture: async (index) => {
      textureAt(index);
      replacements.delete(index);
      return null;
    },
    revertTextureSwap: async (path) => {
      for (const index of replacements.keys()) if (sampleTextures[index].path === path) replacements.delete(index);
      return null;
    },
    listSounds: async (query) => {
      const q = query.toLowerCase();
      return sampleSounds
        .filter((s) => [s.path, s.event ?? "", s.language ?? "shared"].some((t) => t.toLowerCase().includes(q)))
        .map((s) => ({ ...s }));
    },
    readSound: async (index) => sampleSoundView(soundAt(index)),
    exportSound: async (index) => soundAt(index).size,
    playSound: async (index) => {
      soundAt(index);
      const { src, bytes } = toneWav();
      return { src, via: "mock tone", bytes, cut: null };
    },

    detectInstall: async () => ({ paks: "(mock)", oodle: "(mock)", note: MOCK_NOTE }),
    openInstall: async (paks) => ({
      groups: sampleGroups.length,
      tags: sampleGroups.reduce((sum, g) => sum + g.count, 0),
      decoder: "built-in",
      paks,
    }),

    lastProject: async () => null,
    projectNew: async (dir, name, slug, version, summary) => {
      project = projectWith(dir, name, slug, version, summary);
      return currentProject()!;
    },
    projectOpen: async (dir) => {
      project = projectWith(dir, "Sample Mod", "sample-mod", "0.1.0", "A mod made of sample data");
      return currentProject()!;
    },
    projectClose: async () => {
      project = null;
      edits.clear();
      replacements.clear();
      scriptsEdited = false;
      return null;
    },
    projectStatus: async () => currentProject(),
    projectSetMeta: async (name, slug, version, summary) => {
      const open = needProject();
      project = { ...open, meta: { schema_version: 1, name, slug, version, summary } };
      return currentProject()!;
    },
    projectRevert: async (group, tag, field) => {
      const entry = sampleTags.find((t) => t.group === group && t.short === tag);
      if (!entry) return null;
      if (field === null) edits.delete(entry.index);
      else editsOf(entry.index).delete(field);
      return null;
    },
    projectExport: async () => {
      const open = needProject();
      return {
        archive: `${open.root}/build/${open.meta.slug}-${open.meta.version}.brundax`,
        size: 1_572_864,
        containers: ["pakchunk0-Windows"],
        chunk_count: 3,
        resized: false,
        signed: true,
        signer_fingerprint: "3f9a7c2e5b1d4e8f0a6c9b2d7e4f1a3c5b8d0e2f4a6c8e1b3d5f7a9c0e2b4d6f",
        warnings: [],
      };
    },
    projectTest: async () => {
      const open = needProject();
      const files = ["pakchunk999-BRUNDAXDEV-sample.pak", "pakchunk999-BRUNDAXDEV-sample.ucas", "pakchunk999-BRUNDAXDEV-sample.utoc"];
      project = { ...open, test_files: files, test_file_count: files.length };
      return { files, resized: false, warnings: [] };
    },
    projectUntest: async () => {
      if (project) project = { ...project, test_files: [], test_file_count: 0 };
      return 3;
    },

    projectPublish: async () => {
      const open = needProject();
      return {
        slug: open.meta.slug,
        version: open.meta.version,
        status: "published",
        findings: [{ level: "info", code: "sample", message: "Published from sample data; nothing was uploaded." }],
        url: `${HUB_SITE}/mods/${open.meta.slug}`,
      };
    },
    hubStatus: async () => ({ base: HUB_SITE, has_key: hasKey, username: hasKey ? "sample-modder" : null }),
    hubSetKey: async (key) => {
      hasKey = key.trim() !== "";
      return null;
    },
    hubLinkStart: async () => {
      linkPolls = 2;
      return {
        user_code: "WXYZ-2345",
        verification_url: `${HUB_SITE}/link?code=WXYZ-2345`,
        interval: 1,
        expires_in: 600,
      };
    },
    hubLinkPoll: async () => {
      if (linkPolls > 0) {
        linkPolls--;
        return { status: "pending", username: null };
      }
      hasKey = true;
      return { status: "approved", username: "sample-modder" };
    },
    hubUnlink: async () => {
      hasKey = false;
      return null;
    },
    signingStatus: async () => ({
      fingerprint: "3f9a7c2e5b1d4e8f0a6c9b2d7e4f1a3c5b8d0e2f4a6c8e1b3d5f7a9c0e2b4d6f",
      registered: hasKey ? true : null,
      label: "this device",
    }),

    liveStatus: fail,
    liveForget: fail,
    livePoke: fail,
  };
}

export const mockApi: Api = createMockApi();
