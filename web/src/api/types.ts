// The JSON records that the back end's commands return. Member names and order follow the
// command contract; an absent optional value arrives as null and an empty list as [].

/**
 * A list answer. A list whose entries would pass the answer's budget is cut there, and the back
 * end ends it with the number of entries left out, which the client takes off into `left_out`.
 */
export type Listed<T> = T[] & { left_out?: number };

export interface GroupEntry {
  group: string;
  four_cc: string;
  count: number;
}

export interface TagEntry {
  index: number;
  group: string;
  path: string;
  short: string;
  size: number;
}

export interface TagRefValue {
  group: string;
  path: string;
}

export type FieldNodeKind = "field" | "struct" | "block" | "element" | "array";

export interface FieldNode {
  kind: FieldNodeKind;
  name: string;
  type: string;
  offset: number;
  size: number;
  value: string;
  reference: TagRefValue | null;
  options: string[];
  selected: string[];
  block: string | null;
  max_count: number | null;
  count: number | null;
  children: FieldNode[];
}

export interface TagView {
  path: string;
  group: string;
  four_cc: string;
  version: number;
  chunk_size: number;
  data_size: number;
  data_exact: boolean;
  error: string | null;
  node_count: number;
  edited: string[];
  fields: FieldNode[];
}

export interface FieldChange {
  path: string;
  type: string;
  before: string;
  after: string;
  changed_bytes: number;
}

export interface TagLink {
  package: string;
  kind: "tag" | "texture" | "asset";
  index: number | null;
  label: string;
}

export type DirKind = "dir" | "tag" | "texture" | "sound";

export interface DirNode {
  name: string;
  path: string;
  kind: DirKind;
  index: number | null;
  size: number;
  children: number | null;
}

export interface TextureEntry {
  index: number;
  path: string;
  size: number;
}

export interface SoundEntry {
  index: number;
  path: string;
  language: string | null;
  size: number;
  event: string | null;
}

export interface TexturePreview {
  path: string;
  width: number;
  height: number;
  format: string;
  mip: number;
  num_mips: number;
  png: string;
  unsupported: string | null;
  replaced: boolean;
}

export interface TextureSwapResult {
  mips: number;
  changed: number;
  payload: number;
  error: number | null;
  png: string;
  /** Set when the image was stretched to a texture of another aspect ratio. */
  warning: string | null;
}

export interface SoundInfo {
  codec: string;
  format_tag: number;
  channels: number;
  sample_rate: number;
  avg_bytes_per_sec: number;
  sample_count: number | null;
  duration_secs: number | null;
  data_size: number;
  chunks: string[];
}

export interface SoundEvent {
  name: string;
  package: string;
  sources: string[];
}

export interface SoundView {
  path: string;
  language: string | null;
  size: number;
  info: SoundInfo | null;
  error: string | null;
  events: SoundEvent[];
}

/** A sound handed over only in part: the seconds in the answer, and those of the whole sound when known. */
export interface PlaybackCut {
  played_secs: number;
  full_secs: number | null;
}

export interface PlaybackSource {
  src: string;
  via: string;
  bytes: number;
  /** Null (the back end always sends it) when the whole sound is in `src`. */
  cut?: PlaybackCut | null;
}

export interface SourceFile {
  name: string;
  text: string;
  lines: number;
  bytes: number;
  flags: string[];
}

export interface ScriptEntry {
  name: string;
  kind: string;
  return_type: string;
  parameters: string[];
  file: string | null;
  line: number | null;
}

export interface GlobalEntry {
  name: string;
  value_type: string;
  initializer: string;
  file: string | null;
  line: number | null;
}

export interface ScriptsView {
  path: string;
  source_files: SourceFile[];
  scripts: ScriptEntry[];
  globals: GlobalEntry[];
  references: string[];
  expressions: number;
  datum_slots: number;
  string_bytes: number;
  has_source: boolean;
  edited: boolean;
}

export interface ScriptDiagnostic {
  line: number;
  message: string;
}

export interface CompileReport {
  ok: boolean;
  errors: ScriptDiagnostic[];
  warnings: ScriptDiagnostic[];
  scripts: number;
  globals: number;
  expressions: number;
  tag_bytes: number;
  original_bytes: number;
  dropped: string[];
}

/** A source file sent to the script compiler: [name, text]. */
export type ScriptFilePair = [string, string];

export interface Meta {
  schema_version: number;
  name: string;
  slug: string;
  version: string;
  summary: string;
}

export interface EditView {
  field: string;
  value: string;
  before: string | null;
  stale: boolean;
}

export interface TagChanges {
  group: string;
  tag: string;
  index: number | null;
  /** The first of the tag's saved edits, as many as the answer has room for. */
  edits: EditView[];
  /** Every saved edit of the tag, listed or not. */
  edit_count: number;
}

export interface TextureChange {
  path: string;
  index: number | null;
  bytes: number;
}

/**
 * The open project. Its lists hold the first entries of the saved work, as many as one answer has
 * room for (about a megabyte); the counts count every entry.
 */
export interface ProjectStatus {
  root: string;
  meta: Meta;
  changes: TagChanges[];
  textures: TextureChange[];
  test_files: string[];
  /** What was left out of the project just opened; empty in every other answer. */
  warnings?: string[];
  tag_count: number;
  edit_count: number;
  texture_count: number;
  test_file_count: number;
}

export interface ExportSummary {
  archive: string;
  size: number;
  containers: string[];
  chunk_count: number;
  resized: boolean;
  signed: boolean;
  signer_fingerprint: string | null;
  warnings: string[];
}

export interface TestDeploySummary {
  files: string[];
  resized: boolean;
  warnings: string[];
}

export interface SigningStatus {
  fingerprint: string | null;
  registered: boolean | null;
  label: string;
}

export interface InstallSummary {
  groups: number;
  tags: number;
  decoder: string;
  paks: string;
}

export interface DetectedInstall {
  paks: string | null;
  oodle: string | null;
  note: string | null;
}

export interface LiveStatus {
  running: boolean;
  pid: number | null;
  located: number;
}

export interface PokeResult {
  was: string;
  now: string;
  scanned: boolean;
  base: string;
}

export interface HubStatus {
  base: string;
  has_key: boolean;
  username: string | null;
}

export interface LinkStart {
  user_code: string;
  verification_url: string;
  interval: number;
  expires_in: number;
}

export interface LinkPoll {
  status: string;
  username: string | null;
}

export interface Finding {
  level: string;
  code: string;
  message: string;
}

export interface PublishResult {
  slug: string;
  version: string;
  status: string;
  findings: Finding[];
  url: string;
}

export interface ReleaseSection {
  heading: string;
  items: string[];
}

export interface Release {
  product: string;
  version: string;
  title: string;
  date: string;
  summary: string;
  sections: ReleaseSection[];
  tag: string;
  productName: string;
  path: string;
}

export interface Changelog {
  releases: Release[];
}
