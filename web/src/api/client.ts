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
  listGroups(): Promise<GroupEntry[]>;
  listTags(group: string): Promise<TagEntry[]>;
  searchTags(query: string): Promise<TagEntry[]>;
  readTag(index: number): Promise<TagView>;
  readTagBytes(index: number, limit?: number): Promise<number[]>;
  setField(index: number, path: string, value: string): Promise<FieldChange>;
  revertField(index: number, path: string): Promise<number>;
  revertTag(index: number): Promise<null>;
  exportTag(index: number, dest: string): Promise<number>;
  tagLinks(index: number): Promise<TagLink[]>;
  listDir(path: string): Promise<DirNode[]>;
  searchFiles(query: string): Promise<DirNode[]>;
  // scripts
  readScripts(index: number): Promise<ScriptsView>;
  decompileScript(index: number, name: string): Promise<string>;
  exportScript(index: number, name: string, dest: string): Promise<number>;
  compileScripts(index: number, files: ScriptFilePair[]): Promise<CompileReport>;
  setScripts(index: number, files: ScriptFilePair[]): Promise<CompileReport>;
  revertScripts(index: number): Promise<null>;
  // textures and sounds
  listTextures(query: string): Promise<TextureEntry[]>;
  readTexture(index: number): Promise<TexturePreview>;
  exportTexture(index: number, dest: string): Promise<number>;
  swapTexture(index: number, image: string): Promise<TextureSwapResult>;
  revertTexture(index: number): Promise<null>;
  /** Reverts a saved swap by the path the mod names it under, also one the installation no longer has. */
  revertTextureSwap(path: string): Promise<null>;
  listSounds(query: string): Promise<SoundEntry[]>;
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

/** The client that sends every call over the shell's command bridge. */
export function bridgeApi(bridge: Bridge): Api {
  const call = <T>(name: string, args: Record<string, unknown> = {}) => invokeCommand<T>(name, args, bridge);
  return {
    listGroups: () => call("list_groups"),
    listTags: (group) => call("list_tags", { group }),
    searchTags: (query) => call("search_tags", { query }),
    readTag: (index) => call("read_tag", { index }),
    readTagBytes: (index, limit = 4096) => call("read_tag_bytes", { index, limit }),
    setField: (index, path, value) => call("set_field", { index, path, value }),
    revertField: (index, path) => call("revert_field", { index, path }),
    revertTag: (index) => call("revert_tag", { index }),
    exportTag: (index, dest) => call("export_tag", { index, dest }),
    tagLinks: (index) => call("tag_links", { index }),
    listDir: (path) => call("list_dir", { path }),
    searchFiles: (query) => call("search_files", { query }),
    readScripts: (index) => call("read_scripts", { index }),
    decompileScript: (index, name) => call("decompile_script", { index, name }),
    exportScript: (index, name, dest) => call("export_script", { index, name, dest }),
    compileScripts: (index, files) => call("compile_scripts", { index, files }),
    setScripts: (index, files) => call("set_scripts", { index, files }),
    revertScripts: (index) => call("revert_scripts", { index }),
    listTextures: (query) => call("list_textures", { query }),
    readTexture: (index) => call("read_texture", { index }),
    exportTexture: (index, dest) => call("export_texture", { index, dest }),
    swapTexture: (index, image) => call("swap_texture", { index, image }),
    revertTexture: (index) => call("revert_texture", { index }),
    revertTextureSwap: (path) => call("revert_texture", { path }),
    listSounds: (query) => call("list_sounds", { query }),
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
