// The command client: one method per back-end command, named in lower camel case, passing its
// arguments under the command's own keys.
import { invokeCommand, type Bridge } from "./bridge";
import type {
  CompileReport,
  DetectedInstall,
  DirNode,
  ExportSummary,
  FieldChange,
  GroupEntry,
  HubStatus,
  InstallSummary,
  LinkPoll,
  LinkStart,
  Listed,
  LiveStatus,
  PlaybackSource,
  PokeResult,
  ProjectStatus,
  PublishResult,
  ScriptFilePair,
  ScriptsView,
  SigningStatus,
  SoundEntry,
  SoundView,
  TagEntry,
  TagLink,
  TagView,
  TestDeploySummary,
  TextureEntry,
  TexturePreview,
  TextureSwapResult,
} from "./types";

export interface Api {
  // tags, files and the tag editor
  listGroups(): Promise<Listed<GroupEntry>>;
  listTags(group: string): Promise<Listed<TagEntry>>;
  searchTags(query: string): Promise<Listed<TagEntry>>;
  readTag(index: number): Promise<TagView>;
  readTagBytes(index: number, limit?: number): Promise<number[]>;
  setField(index: number, path: string, value: string): Promise<FieldChange>;
  revertField(index: number, path: string): Promise<number>;
  revertTag(index: number): Promise<null>;
  exportTag(index: number, dest: string): Promise<number>;
  tagLinks(index: number): Promise<Listed<TagLink>>;
  listDir(path: string): Promise<Listed<DirNode>>;
  searchFiles(query: string): Promise<Listed<DirNode>>;
  // scripts
  readScripts(index: number): Promise<ScriptsView>;
  decompileScript(index: number, name: string): Promise<string>;
  exportScript(index: number, name: string, dest: string): Promise<number>;
  compileScripts(index: number, files: ScriptFilePair[]): Promise<CompileReport>;
  setScripts(index: number, files: ScriptFilePair[]): Promise<CompileReport>;
  revertScripts(index: number): Promise<null>;
  // textures and sounds
  listTextures(query: string): Promise<Listed<TextureEntry>>;
  readTexture(index: number): Promise<TexturePreview>;
  exportTexture(index: number, dest: string): Promise<number>;
  swapTexture(index: number, image: string): Promise<TextureSwapResult>;
  revertTexture(index: number): Promise<null>;
  /** Reverts a saved swap by the path the mod names it under, also one the installation no longer has. */
  revertTextureSwap(path: string): Promise<null>;
  listSounds(query: string): Promise<Listed<SoundEntry>>;
  readSound(index: number): Promise<SoundView>;
  exportSound(index: number, dest: string): Promise<number>;
  playSound(index: number): Promise<PlaybackSource>;
  // installation
  detectInstall(): Promise<DetectedInstall>;
  openInstall(paks: string, oodle: string): Promise<InstallSummary>;
  // mod projects
  lastProject(): Promise<string | null>;
  projectNew(dir: string, name: string, slug: string, version: string, summary: string): Promise<ProjectStatus>;
  projectOpen(dir: string): Promise<ProjectStatus>;
  projectClose(): Promise<null>;
  projectStatus(): Promise<ProjectStatus | null>;
  projectSetMeta(name: string, slug: string, version: string, summary: string): Promise<ProjectStatus>;
  projectRevert(group: string, tag: string, field: string | null): Promise<null>;
  projectExport(): Promise<ExportSummary>;
  projectTest(): Promise<TestDeploySummary>;
  projectUntest(): Promise<number>;
  // hub and publishing
  projectPublish(changelog: string): Promise<PublishResult>;
  hubStatus(): Promise<HubStatus>;
  hubSetKey(key: string): Promise<null>;
  hubLinkStart(): Promise<LinkStart>;
  hubLinkPoll(): Promise<LinkPoll>;
  hubUnlink(): Promise<null>;
  signingStatus(): Promise<SigningStatus>;
  // live editing
  liveStatus(): Promise<LiveStatus>;
  liveForget(): Promise<null>;
  livePoke(index: number, path: string, value: string): Promise<PokeResult>;
}

/** A list answer as the page keeps it: a number at its end, the count of entries left out, taken off into `left_out`. */
export function listed<T>(answer: (T | number)[]): Listed<T> {
  if (!Array.isArray(answer)) return answer; // not a list: passed on as it came
  const last = answer.length > 0 ? answer[answer.length - 1] : undefined;
  if (typeof last !== "number") return answer as Listed<T>;
  answer.pop();
  const rows = answer as Listed<T>;
  rows.left_out = last;
  return rows;
}

/** How many entries a list answer left out past its budget (0 when it came whole). */
export function leftOut(list: readonly unknown[]): number {
  return (list as Listed<unknown>).left_out ?? 0;
}

/** The client that sends every call over the shell's command bridge. */
export function bridgeApi(bridge: Bridge): Api {
  const call = <T>(name: string, args: Record<string, unknown> = {}) => invokeCommand<T>(name, args, bridge);
  const list = async <T>(name: string, args: Record<string, unknown> = {}) => listed(await call<(T | number)[]>(name, args));
  return {
    listGroups: () => list("list_groups"),
    listTags: (group) => list("list_tags", { group }),
    searchTags: (query) => list("search_tags", { query }),
    readTag: (index) => call("read_tag", { index }),
    readTagBytes: (index, limit = 4096) => call("read_tag_bytes", { index, limit }),
    setField: (index, path, value) => call("set_field", { index, path, value }),
    revertField: (index, path) => call("revert_field", { index, path }),
    revertTag: (index) => call("revert_tag", { index }),
    exportTag: (index, dest) => call("export_tag", { index, dest }),
    tagLinks: (index) => list("tag_links", { index }),
    listDir: (path) => list("list_dir", { path }),
    searchFiles: (query) => list("search_files", { query }),
    readScripts: (index) => call("read_scripts", { index }),
    decompileScript: (index, name) => call("decompile_script", { index, name }),
    exportScript: (index, name, dest) => call("export_script", { index, name, dest }),
    compileScripts: (index, files) => call("compile_scripts", { index, files }),
    setScripts: (index, files) => call("set_scripts", { index, files }),
    revertScripts: (index) => call("revert_scripts", { index }),
    listTextures: (query) => list("list_textures", { query }),
    readTexture: (index) => call("read_texture", { index }),
    exportTexture: (index, dest) => call("export_texture", { index, dest }),
    swapTexture: (index, image) => call("swap_texture", { index, image }),
    revertTexture: (index) => call("revert_texture", { index }),
    revertTextureSwap: (path) => call("revert_texture", { path }),
    listSounds: (query) => list("list_sounds", { query }),
    readSound: (index) => call("read_sound", { index }),
    exportSound: (index, dest) => call("export_sound", { index, dest }),
    playSound: (index) => call("play_sound", { index }),
    detectInstall: () => call("detect_install"),
    openInstall: (paks, oodle) => call("open_install", { paks, oodle }),
    lastProject: () => call("last_project"),
    projectNew: (dir, name, slug, version, summary) => call("project_new", { dir, name, slug, version, summary }),
    projectOpen: (dir) => call("project_open", { dir }),
    projectClose: () => call("project_close"),
    projectStatus: () => call("project_status"),
    projectSetMeta: (name, slug, version, summary) => call("project_set_meta", { name, slug, version, summary }),
    projectRevert: (group, tag, field) => call("project_revert", { group, tag, field }),
    projectExport: () => call("project_export"),
    projectTest: () => call("project_test"),
    projectUntest: () => call("project_untest"),
    projectPublish: (changelog) => call("project_publish", { changelog }),
    hubStatus: () => call("hub_status"),
    hubSetKey: (key) => call("hub_set_key", { key }),
    hubLinkStart: () => call("hub_link_start"),
    hubLinkPoll: () => call("hub_link_poll"),
    hubUnlink: () => call("hub_unlink"),
    signingStatus: () => call("signing_status"),
    liveStatus: () => call("live_status"),
    liveForget: () => call("live_forget"),
    livePoke: (index, path, value) => call("live_poke", { index, path, value }),
  };
}
