// The page's single store: one state object with its actions. Actions change fields by merging
// a partial object into the state.
import type { StoreApi } from "zustand";
import type { Api } from "../api/client";
import type { ShellServices } from "../api/shell";
import type {
  CompileReport,
  DirNode,
  ExportSummary,
  FieldChange,
  GroupEntry,
  HubStatus,
  LinkStart,
  LiveStatus,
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
} from "../api/types";

export type Status = "detecting" | "opening" | "idle" | "ready" | "error";
export type BrowseTab = "files" | "tags" | "textures" | "sounds" | "mod";
export type TabKind = "tag" | "texture" | "sound";
export type ViewMode = "form" | "tree" | "script";
export type ProjectBusy = "export" | "test" | "untest" | "publish";

export interface Tab {
  id: number;
  kind: TabKind;
  index: number;
  label: string;
}

export interface HubLink extends LinkStart {
  status: string;
}

export interface ShellSlice {
  status: Status;
  error: string | null;
  paks: string | null;
  oodle: string | null;
  note: string | null;
  opened: boolean;
  detect(): Promise<void>;
  open(paks: string, oodle: string): Promise<void>;
  changeInstall(): void;
  cancelChange(): void;
  /** Hides a failure shown over the main layout. */
  dismissError(): void;
}

export interface BrowseSlice {
  browse: BrowseTab;
  dir: string;
  entries: DirNode[];
  dirLoading: boolean;
  fileQuery: string;
  groups: GroupEntry[];
  selectedGroup: string | null;
  tags: TagEntry[];
  query: string;
  textures: TextureEntry[];
  textureQuery: string;
  sounds: SoundEntry[];
  soundQuery: string;
  soundsLoading: boolean;
  tabs: Tab[];
  activeTab: number | null;
  dirtyTags: Record<number, boolean>;
  setBrowse(id: BrowseTab): void;
  openDir(path: string): Promise<void>;
  searchFiles(text: string): Promise<void>;
  selectGroup(group: string): Promise<void>;
  search(text: string): Promise<void>;
  searchTextures(text: string): Promise<void>;
  searchSounds(text: string): Promise<void>;
  openTab(kind: TabKind, index: number, label: string): void;
  activateTab(id: number): void;
  closeTab(id: number): void;
}

export interface TagSlice {
  selectedTag: number | null;
  tag: TagView | null;
  tagLoading: boolean;
  tagLinks: TagLink[];
  lastEdit: FieldChange | null;
  editError: string | null;
  /** The path of the field whose edit `editError` refused; null when the error is not a field's. */
  rejectedField: string | null;
  viewMode: ViewMode;
  liveOn: boolean;
  live: LiveStatus | null;
  livePoking: boolean;
  liveNote: string | null;
  /** Whether the last poke wrote its value; colours `liveNote`. */
  liveNoteOk: boolean;
  loadTag(index: number): Promise<void>;
  reloadActiveTag(): Promise<void>;
  setViewMode(mode: ViewMode): void;
  /** Sends one edit of the shown tag; reports whether the back end took it. */
  setField(path: string, text: string): Promise<boolean>;
  revertField(path: string): Promise<void>;
  revertTag(): Promise<void>;
  /** Writes the patched tag; gives the byte count, or null after a failure. */
  exportTag(dest: string): Promise<number | null>;
  /** Opens the tag a reference names; reports whether one was found. */
  followReference(group: string, path: string): Promise<boolean>;
  setLiveOn(on: boolean): void;
  refreshLive(): Promise<void>;
  pokeLive(index: number, path: string, text: string): Promise<void>;
}

export interface MediaSlice {
  selectedTexture: number | null;
  texture: TexturePreview | null;
  textureLoading: boolean;
  textureError: string | null;
  textureSwapping: boolean;
  swapReport: TextureSwapResult | null;
  selectedSound: number | null;
  sound: SoundView | null;
  soundLoading: boolean;
  soundError: string | null;
  loadTexture(index: number): Promise<void>;
  /** Writes the selected texture's largest mip as PNG to `dest`; the byte count, or null on failure. */
  exportTexture(dest: string): Promise<number | null>;
  /** Replaces the selected texture with the PNG at `image` (saved as part of the mod). */
  swapTexture(image: string): Promise<void>;
  /** Drops the selected texture's swap. */
  revertTexture(): Promise<void>;
  loadSound(index: number): Promise<void>;
  /** Writes the selected sound's stored bytes to `dest`; the byte count, or null after a failure. */
  exportSound(dest: string): Promise<number | null>;
}

export interface ScriptSlice {
  scripts: ScriptsView | null;
  scriptsLoading: boolean;
  scriptsError: string | null;
  scriptFile: string | null;
  scriptDrafts: Record<string, string>;
  scriptReport: CompileReport | null;
  scriptCompiling: boolean;
  /** The catalogue index whose script set `scripts` holds. */
  scriptsTag: number | null;
  loadScripts(): Promise<void>;
  setScriptFile(name: string): void;
  editScript(name: string, text: string): void;
  discardScriptDrafts(): void;
  /** The [name, text] pairs sent to the compiler for the loaded script set. */
  scriptFiles(): ScriptFilePair[];
  compileScripts(): Promise<void>;
  applyScripts(): Promise<boolean>;
  revertScripts(): Promise<void>;
  exportScript(dest: string, name: string): Promise<number | null>;
}

export interface ProjectSlice {
  project: ProjectStatus | null;
  projectError: string | null;
  /**
   * What opening the project left out, shown until another project opens or it closes, the user
   * dismisses it, or what it describes is mended (the texture swapped again).
   */
  projectWarnings: string[];
  /** The text of the last failed hub action (link, key, unlink, publish), shown beside its buttons. */
  hubError: string | null;
  projectBusy: ProjectBusy | null;
  exportResult: ExportSummary | null;
  testResult: TestDeploySummary | null;
  publishResult: PublishResult | null;
  hub: HubStatus | null;
  signing: SigningStatus | null;
  link: HubLink | null;
  refreshProject(): Promise<void>;
  /** Creates a project in `dir` holding the work done so far; reports whether it opened. */
  newProject(dir: string, name: string, slug: string, version: string, summary: string): Promise<boolean>;
  openProject(dir: string): Promise<boolean>;
  closeProject(): Promise<void>;
  /** Reports whether the back end took the details. */
  saveProjectMeta(name: string, slug: string, version: string, summary: string): Promise<boolean>;
  /** Reverts one saved edit of a tag, or every one when `field` is null. */
  revertProjectEdit(group: string, tag: string, field: string | null): Promise<void>;
  /** Reverts a saved texture swap by its path (the changes list's "×"). */
  revertTextureSwap(path: string): Promise<void>;
  /** Hides one of `projectWarnings`. */
  dismissProjectWarning(warning: string): void;
  loadSigning(): Promise<void>;
  loadHub(): Promise<void>;
}

/** The hub actions of the mod tab; their state lives in ProjectSlice. */
export interface HubSlice {
  /** Stores a pasted key (a blank one removes it); true when it was stored. */
  setHubKey(key: string): Promise<boolean>;
  /** Starts a device link and its polling loop; the start, or null when it failed. */
  startHubLink(): Promise<LinkStart | null>;
  cancelHubLink(): void;
  unlinkHub(): Promise<void>;
  publishMod(changelog: string): Promise<void>;
}


export interface BuildSlice {
  exportMod(): Promise<void>;
  testMod(): Promise<void>;
  untestMod(): Promise<void>;
}

export type AppState = ShellSlice & BrowseSlice & TagSlice & MediaSlice & ScriptSlice & ProjectSlice & BuildSlice & HubSlice;

/** What lives beside the store for the page's lifetime. */
export interface StoreDeps {
  api: Api;
  shell: ShellServices;
  /** Local storage, where the page keeps the tag view mode and the last seen version. */
  storage: Storage | null;
  /** Previews by catalogue index, first in, first out. */
  textureCache: Map<number, TexturePreview>;
  /** The next tab id; counts up from 1 for the page's lifetime. */
  nextTabId: { value: number };
}

export type SetState = StoreApi<AppState>["setState"];
export type GetState = StoreApi<AppState>["getState"];
export type Slice<T> = (set: SetState, get: GetState, deps: StoreDeps) => T;
