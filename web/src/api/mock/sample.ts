// Sample records for the stand-alone mode: shaped exactly like the back end's answers.
import { childPath } from "../../lib/fields";
import type {
  DirNode,
  FieldNode,
  GroupEntry,
  ScriptsView,
  SoundEntry,
  SoundView,
  TagEntry,
  TagLink,
  TagView,
  TextureEntry,
} from "../types";

export const MOCK_NOTE =
  "This page runs in a browser without the desktop shell, so it shows sample data: nothing is read from a game and nothing is written.";

export const sampleGroups: GroupEntry[] = [
  { group: "biped", four_cc: "bipd", count: 14 },
  { group: "scenario", four_cc: "scnr", count: 2 },
  { group: "vehicle", four_cc: "vehi", count: 9 },
  { group: "weapon", four_cc: "weap", count: 31 },
];

const tag = (index: number, short: string, group: string, size: number): TagEntry => ({
  index,
  group,
  path: `Meteorite/Content/Tags/${short}.${group}.ubulk`,
  short,
  size,
});

/** The two scenario tags that the groups browser lists. */
export const sampleScenarios: TagEntry[] = [
  tag(0, "levels/a10/a10", "scenario", 1_348_212),
  tag(1, "levels/b30/b30", "scenario", 2_106_880),
];

/** Every sample tag of the file list (the scenarios first, so their indexes match). */
export const sampleTags: TagEntry[] = [
  ...sampleScenarios,
  tag(2, "objects/characters/elite/elite", "biped", 48_204),
  tag(3, "objects/weapons/pistol/magnum/magnum", "weapon", 21_730),
  tag(4, "objects/vehicles/warthog/warthog", "vehicle", 63_118),
];

export const sampleTextures: TextureEntry[] = [
  { index: 0, path: "Environments/b30/Rock/T_b30_cliff_rock_D", size: 2_796_336 },
  { index: 1, path: "UI/HUD/Reticles/T_reticle_magnum_BC7", size: 87_424 },
];

export const sampleSounds: SoundEntry[] = [
  {
    index: 0,
    path: "Media/English(US)/12/100018565.wem",
    language: "English(US)",
    size: 184_320,
    event: "Play_vo_b30_cortana_beach",
  },
  { index: 1, path: "Banks/Weapons_Magnum.bnk", language: null, size: 412_880, event: null },
];

const lastPart = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** The virtual file list: five tags, two textures and two sounds. */
export const sampleFiles: DirNode[] = [
  ...sampleTags.map<DirNode>((t) => ({
    name: lastPart(`${t.short}.${t.group}`),
    path: `tags/${t.short}.${t.group}`,
    kind: "tag",
    index: t.index,
    size: t.size,
    children: null,
  })),
  ...sampleTextures.map<DirNode>((t) => ({
    name: lastPart(t.path),
    path: `textures/${t.path}`,
    kind: "texture",
    index: t.index,
    size: t.size,
    children: null,
  })),
  ...sampleSounds.map<DirNode>((s) => ({
    name: lastPart(s.path),
    path: `sounds/${s.language ?? "shared"}/${lastPart(s.path)}`,
    kind: "sound",
    index: s.index,
    size: s.size,
    children: null,
  })),
];

const byName = (a: DirNode, b: DirNode) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

/** One folder of the file tree: its sub-folders first, then its files, each part sorted by name. */
export function listSampleDir(files: DirNode[], path: string): DirNode[] {
  const prefix = path === "" ? "" : `${path}/`;
  const dirs = new Map<string, DirNode>();
  const rows: DirNode[] = [];
  for (const file of files) {
    if (!file.path.startsWith(prefix)) continue;
    const rest = file.path.slice(prefix.length);
    const slash = rest.indexOf("/");
    if (slash < 0) {
      rows.push(file);
      continue;
    }
    const name = rest.slice(0, slash);
    const dir = dirs.get(name) ?? { name, path: prefix + name, kind: "dir", index: null, size: 0, children: 0 };
    dir.size += file.size;
    dir.children = (dir.children ?? 0) + 1;
    dirs.set(name, dir);
  }
  return [...[...dirs.values()].sort(byName), ...rows.sort(byName)];
}

/** A field tree node with the empty members filled in. */
export const fieldNode = (partial: Partial<FieldNode> & Pick<FieldNode, "kind" | "name" | "type">): FieldNode => ({
  offset: 0,
  size: 0,
  value: "",
  reference: null,
  options: [],
  selected: [],
  block: null,
  max_count: null,
  count: null,
  children: [],
  ...partial,
});

const field = (name: string, type: string, offset: number, size: number, value: string, extra: Partial<FieldNode> = {}) =>
  fieldNode({ kind: "field", name, type, offset, size, value, ...extra });

const ref = (name: string, offset: number, group: string, path: string) =>
  field(name, "tag reference", offset, 32, path ? `${group}:${path}` : "none", { reference: { group, path } });

function countNodes(nodes: FieldNode[]): number {
  return nodes.reduce((sum, n) => sum + 1 + countNodes(n.children), 0);
}

function sampleFields(): FieldNode[] {
  const zoneSets = ["beach", "cliffs", "lighthouse"].map((name, i) =>
    fieldNode({
      kind: "element",
      name: `[${i}]`,
      type: "element",
      offset: 1024 + i * 48,
      size: 48,
      children: [
        field("name", "string id", 1024 + i * 48, 4, `"b30_${name}"`),
        field("pvs index", "short integer", 1028 + i * 48, 2, String(i)),
        field("flags", "word flags", 1030 + i * 48, 2, i === 0 ? "0x0001" : "0x0000", {
          options: ["dont loop", "force bsp"],
          selected: i === 0 ? ["dont loop"] : [],
        }),
        ref("environment", 1032 + i * 48, "sbsp", `levels\\b30\\b30_${name}`),
      ],
    }),
  );
  const skies = [0, 1].map((i) =>
    fieldNode({
      kind: "element",
      name: `[${i}]`,
      type: "element",
      offset: 512 + i * 36,
      size: 36,
      children: [
        ref("sky", 512 + i * 36, "sky ", i === 0 ? "sky\\b30\\sky_b30_day" : ""),
        field("ambient colour", "real rgb color", 544 + i * 36, 12, "#7fa3c8 (0.5, 0.64, 0.78)"),
      ],
    }),
  );
  const fields: FieldNode[] = [
    field("type", "short enum", 0, 2, "solo", {
      options: ["solo", "multiplayer", "main menu", "shared", "shared solo"],
      selected: ["solo"],
    }),
    field("flags", "word flags", 2, 2, "0x0005", {
      options: ["cortana hack", "always draw sky", "don't strip pathfinding", "use boss music"],
      selected: ["cortana hack", "don't strip pathfinding"],
    }),
    field("local north", "angle", 4, 4, "12.5°"),
    field("sandbox budget", "real", 8, 4, "1.0"),
    field("vertical fog colour", "rgb color", 12, 4, "#b4c8dc"),
    field("player spawn", "real point 3d", 16, 12, "(31.42, -108.7, 4.25)"),
    ref("custom object names", 28, "unic", "levels\\b30\\b30_object_names"),
    ref("ingame help text", 60, "unic", ""),
    fieldNode({
      kind: "struct",
      name: "editor",
      type: "struct",
      offset: 92,
      size: 24,
      children: [
        field("editor scenario data", "data", 92, 20, ""),
        field("debug colour", "argb color", 112, 4, "#ff40c0a0"),
      ],
    }),
    fieldNode({ kind: "block", name: "skies", type: "block", offset: 512, size: 12, block: "scenario_sky_reference", max_count: 32, count: 2, children: skies }),
    fieldNode({
      kind: "block",
      name: "zone sets",
      type: "block",
      offset: 1024,
      size: 12,
      block: "scenario_zone_set",
      max_count: 64,
      count: 3,
      children: zoneSets,
    }),
    fieldNode({
      kind: "block",
      name: "player starting profile",
      type: "block",
      offset: 1536,
      size: 12,
      block: "scenario_profiles",
      max_count: 256,
      count: 1,
      children: [
        fieldNode({
          kind: "element",
          name: "[0]",
          type: "element",
          offset: 1536,
          size: 68,
          children: [
            field("name", "string", 1536, 32, '"start_beach"'),
            field("starting health damage", "real fraction", 1568, 4, "0"),
            ref("primary weapon", 1572, "weap", "objects\\weapons\\pistol\\magnum\\magnum"),
            field("primary rounds loaded", "short integer", 1604, 2, "12"),
          ],
        }),
      ],
    }),
    fieldNode({ kind: "block", name: "cutscene titles", type: "block", offset: 2048, size: 12, block: "scenario_cutscene_title", max_count: 128, count: 0 }),
  ];
  return fields;
}

/** The fields of a sample tag that is not a scenario. */
function sampleObjectFields(entry: TagEntry): FieldNode[] {
  const name = entry.short.slice(entry.short.lastIndexOf("/") + 1);
  return [
    field("flags", "long flags", 0, 4, "0x00000002", {
      options: ["does not cast shadow", "search cardinal direction lightmaps", "not a pathfinding obstacle"],
      selected: ["search cardinal direction lightmaps"],
    }),
    field("bounding radius", "real", 4, 4, "0.35"),
    field("bounding offset", "real point 3d", 8, 12, "(0, 0, 0.12)"),
    field("acceleration scale", "real bounds", 20, 8, "(1, 1.25)"),
    field("default variant", "string id", 28, 4, `"${name}"`),
    ref("model", 32, "hlmt", entry.short.replace(/\//g, "\\")),
    ref("scenario", 64, "scnr", "levels\\b30\\b30"),
  ];
}

/** Lays the saved edits over the sample values, so that an edit shows as it would in a tag. */
function applySampleEdits(nodes: FieldNode[], edits: ReadonlyMap<string, string>, prefix = "") {
  for (const n of nodes) {
    const path = childPath(prefix, n);
    const text = edits.get(path);
    if (text !== undefined && n.kind === "field") {
      if (n.type.endsWith("enum")) {
        n.value = text;
        n.selected = n.options.includes(text) ? [text] : [];
      } else if (n.type.endsWith("flags")) {
        n.selected = text === "none" ? [] : text.split("|").map((t) => t.trim());
        n.value = `0x${n.options.reduce((bits, o, i) => (n.selected.includes(o) ? bits | (1 << i) : bits), 0).toString(16).padStart(n.size * 2, "0")}`;
      } else if (n.type === "tag reference") {
        const colon = text.indexOf(":");
        n.reference = text === "none" || colon < 0 ? { group: n.reference?.group ?? "", path: "" } : { group: text.slice(0, colon), path: text.slice(colon + 1) };
        n.value = n.reference.path ? `${n.reference.group}:${n.reference.path}` : "none";
      } else if (n.type === "string id" || n.type.endsWith("string")) {
        n.value = `"${text}"`;
      } else if (n.type in COMPONENT_TYPES) {
        n.value = `(${text})`;
      } else {
        n.value = text;
      }
    }
    applySampleEdits(n.children, edits, path);
  }
}

const COMPONENT_TYPES: Record<string, true> = { "real point 3d": true, "real bounds": true };

function sampleFieldsOf(entry: TagEntry): FieldNode[] {
  return entry.group === "scenario" ? sampleFields() : sampleObjectFields(entry);
}

export function sampleTagView(entry: TagEntry, edits: ReadonlyMap<string, string> = new Map()): TagView {
  const fields = sampleFieldsOf(entry);
  applySampleEdits(fields, edits);
  const group = sampleGroups.find((g) => g.group === entry.group);
  return {
    path: entry.path,
    group: entry.group,
    four_cc: group?.four_cc ?? "",
    version: entry.group === "scenario" ? 34 : 7,
    chunk_size: entry.size,
    data_size: entry.group === "scenario" ? 24_576 : 96,
    data_exact: true,
    error: null,
    node_count: countNodes(fields),
    edited: [...edits.keys()],
    fields,
  };
}

/** The field's type in a sample tag, looked up by its path. */
export function sampleFieldType(entry: TagEntry, path: string): string {
  const walk = (nodes: FieldNode[], prefix: string): string | null => {
    for (const n of nodes) {
      const p = childPath(prefix, n);
      if (p === path) return n.type;
      const found = walk(n.children, p);
      if (found) return found;
    }
    return null;
  };
  return walk(sampleFieldsOf(entry), "") ?? "real";
}

const NUMERIC_TYPES = new Set(["real", "angle", "short integer", "long integer", "char integer", "real fraction"]);
const NUMBER_TEXT = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?°?$/i;

/** The sample's stand-in for the back end's value check: numbers must read as numbers. */
export function sampleValueError(type: string, text: string): string | null {
  if (NUMERIC_TYPES.has(type) && !NUMBER_TEXT.test(text.trim())) return `cannot read "${text}" as a ${type} value`;
  return null;
}

/** 63 links: 61 tags, one texture and one asset that the editor cannot open. */
export function sampleLinks(): TagLink[] {
  const names = ["elite", "grunt", "jackal", "hunter", "marine", "warthog", "ghost", "banshee", "magnum", "plasma_pistol", "needler"];
  const groups = ["hlmt", "bipd", "vehi", "weap", "effe", "snd!", "jpt!"];
  const links: TagLink[] = [];
  for (let i = 0; i < 61; i++) {
    const name = `${names[i % names.length]}${i >= names.length ? `_${Math.floor(i / names.length)}` : ""}`;
    const group = groups[i % groups.length];
    links.push({ package: `/Game/Tags/objects/${name}/${name}_${group}`, kind: "tag", index: i % sampleTags.length, label: `${name} (${group})` });
  }
  links.push({ package: "/Game/Environments/b30/Rock/T_b30_cliff_rock_D", kind: "texture", index: 0, label: "T_b30_cliff_rock_D" });
  links.push({ package: "/Game/Blueprints/Levels/BP_b30_LevelScript", kind: "asset", index: null, label: "BP_b30_LevelScript" });
  return links;
}

export const SAMPLE_SCRIPT_FILE = "b30_mission";

export const SAMPLE_SCRIPT = `; The Silent Cartographer: beach landing
(global boolean g_beach_secured false)
(global short g_wave 0)

(script startup b30_start
  (ai_place beach_marines)
  (wake b30_beach)
)

(script dormant b30_beach
  (sleep_until (volume_test_players beach_trigger) 15)
  (set g_wave (+ g_wave 1))
  (if (> g_wave 2)
    (set g_beach_secured true))
)

(script static void b30_cortana_line
  (sound_impulse_start "sound\\\\dialog\\\\b30\\\\cortana_beach" none 1)
)
`;

export function sampleScriptsView(path: string, edited: boolean): ScriptsView {
  const text = SAMPLE_SCRIPT;
  return {
    path,
    source_files: [
      {
        name: SAMPLE_SCRIPT_FILE,
        text,
        lines: text.split("\n").length,
        bytes: new TextEncoder().encode(text).length,
        flags: [],
      },
    ],
    scripts: [
      { name: "b30_start", kind: "startup", return_type: "void", parameters: [], file: SAMPLE_SCRIPT_FILE, line: 5 },
      { name: "b30_beach", kind: "dormant", return_type: "void", parameters: [], file: SAMPLE_SCRIPT_FILE, line: 10 },
      { name: "b30_cortana_line", kind: "static", return_type: "void", parameters: [], file: SAMPLE_SCRIPT_FILE, line: 17 },
      { name: "b30_ai_fragment_03", kind: "command_script", return_type: "void", parameters: [], file: null, line: null },
    ],
    globals: [
      { name: "g_beach_secured", value_type: "boolean", initializer: "false", file: SAMPLE_SCRIPT_FILE, line: 2 },
      { name: "g_wave", value_type: "short", initializer: "0", file: SAMPLE_SCRIPT_FILE, line: 3 },
    ],
    references: ["sound\\dialog\\b30\\cortana_beach"],
    expressions: 1_482,
    datum_slots: 2_048,
    string_bytes: 9_216,
    has_source: true,
    edited,
  };
}

export function sampleSoundView(entry: SoundEntry): SoundView {
  const isBank = entry.path.endsWith(".bnk");
  return {
    path: entry.path,
    language: entry.language,
    size: entry.size,
    info: isBank
      ? null
      : {
          codec: "Wwise Vorbis",
          format_tag: 0xffff,
          channels: 1,
          sample_rate: 48_000,
          avg_bytes_per_sec: 12_000,
          sample_count: 734_400,
          duration_secs: 15.3,
          data_size: 183_604,
          chunks: ["fmt ", "smpl", "vorb", "data"],
        },
    error: isBank ? "sound bank, not a media file" : null,
    events: [
      {
        name: entry.event ?? "Play_wpn_magnum_fire",
        package: isBank ? "/Game/WwiseAudio/Events/Weapons/Play_wpn_magnum_fire" : "/Game/WwiseAudio/Events/VO/b30/Play_vo_b30_cortana_beach",
        sources: isBank ? ["Weapons\\Magnum\\magnum_fire_01.wav", "Weapons\\Magnum\\magnum_fire_02.wav"] : ["VO\\b30\\cortana_beach_01.wav"],
      },
    ],
  };
}
