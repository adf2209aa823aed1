#pragma once
// The records that commands return, as plain values. Members are declared in
// the order in which their JSON encoders write them (see encode.hpp); an
// optional member that is empty is written as null, an empty list as [].

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brundax::app {

// ---- Catalogue and tag records ----

struct GroupEntry {
    std::string group;
    std::string four_cc;  // empty when the group's first tag header does not read
    std::uint64_t count = 0;
};

struct TagEntry {
    std::uint64_t index = 0;
    std::string group;
    std::string path;
    std::string short_name;  // JSON member "short"
    std::uint64_t size = 0;
};

struct TagRefValue {
    std::string group;  // four-character code text, may end in blanks
    std::string path;   // empty for a reference to no tag
};

enum class NodeKind { Field, Struct, Block, Element, Array };
const char* node_kind_name(NodeKind k);

struct FieldNode {
    NodeKind kind = NodeKind::Field;
    std::string name;
    std::string type;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string value;
    std::optional<TagRefValue> reference;
    // Shared by every node of one field (none: null, written as []).
    std::shared_ptr<const std::vector<std::string>> options;
    std::vector<std::string> selected;
    std::optional<std::string> block;
    std::optional<std::uint32_t> max_count;
    std::optional<std::uint32_t> count;
    std::vector<FieldNode> children;
};

struct TagView {
    std::string path;
    std::string group;
    std::string four_cc;
    std::uint32_t version = 0;
    std::uint64_t chunk_size = 0;
    std::uint32_t data_size = 0;
    bool data_exact = false;
    std::optional<std::string> error;
    std::uint64_t node_count = 0;
    std::vector<std::string> edited;
    std::vector<FieldNode> fields;
};

struct FieldChange {
    std::string path;
    std::string type;
    std::string before;
    std::string after;
    std::uint64_t changed_bytes = 0;
};

struct TagLink {
    std::string package;
    std::string kind;  // "tag", "texture" or "asset"
    std::optional<std::uint64_t> index;
    std::string label;
};

struct DirNode {
    std::string name;
    std::string path;
    std::string kind;  // "dir", "tag", "texture" or "sound"
    std::optional<std::uint64_t> index;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> children;
};

struct TextureEntry {
    std::uint64_t index = 0;
    std::string path;
    std::uint64_t size = 0;
};

struct SoundEntry {
    std::uint64_t index = 0;
    std::string path;
    std::optional<std::string> language;
    std::uint64_t size = 0;
    std::optional<std::string> event;
};

// ---- View, media, project, hub and install records ----

struct TexturePreview {
    std::string path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string format;
    std::uint32_t mip = 0;
    std::uint32_t num_mips = 0;
    std::string png;
    std::optional<std::string> unsupported;
    bool replaced = false;
};

struct TextureSwapResult {
    std::uint32_t mips = 0;
    std::uint64_t changed = 0;
    std::uint64_t payload = 0;
    double error = 0.0;  // null in JSON when not finite
    std::string png;
    // Said when the image was stretched to a texture of another aspect ratio.
    std::optional<std::string> warning;
};

struct SoundInfo {
    std::string codec;
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t avg_bytes_per_sec = 0;
    std::optional<std::uint32_t> sample_count;
    std::optional<double> duration_secs;  // null also when not finite
    std::uint32_t data_size = 0;
    std::vector<std::string> chunks;
};

struct SoundEvent {
    std::string name;
    std::string package;
    std::vector<std::string> sources;
};

struct SoundView {
    std::string path;
    std::optional<std::string> language;
    std::uint64_t size = 0;
    std::optional<SoundInfo> info;
    std::optional<std::string> error;
    std::vector<SoundEvent> events;
};

// A sound handed over only in part: the seconds the answer holds, and those
// of the whole sound when its header says (null when it does not).
struct PlaybackCut {
    double played_secs = 0;
    std::optional<double> full_secs;
};

struct PlaybackSource {
    std::string src;
    std::string via;
    std::uint64_t bytes = 0;
    std::optional<PlaybackCut> cut;  // null: the whole sound
};

struct Meta {
    std::uint32_t schema_version = 1;
    std::string name;
    std::string slug;
    std::string version;
    std::string summary;
};

struct EditView {
    std::string field;
    std::string value;
    std::optional<std::string> before;
    bool stale = false;
};

struct TagChanges {
    std::string group;
    std::string tag;
    std::optional<std::uint64_t> index;
    // The first of the tag's saved edits, as many as the answer has room for;
    // `edit_count` counts them all.
    std::vector<EditView> edits;
    std::uint64_t edit_count = 0;
};

struct TextureChange {
    std::string path;
    std::optional<std::uint64_t> index;
    std::uint64_t bytes = 0;
};

struct ProjectStatus {
    std::string root;
    Meta meta;
    // The lists hold the first entries of the saved work, as many as one
    // answer has room for; the counts below count every entry.
    std::vector<TagChanges> changes;
    std::vector<TextureChange> textures;
    std::vector<std::string> test_files;
    // What the user should know about the project just opened (saved work
    // left out of it); empty in every other answer.
    std::vector<std::string> warnings;
    std::uint64_t tag_count = 0;       // tags with saved edits
    std::uint64_t edit_count = 0;      // saved edits of all of them
    std::uint64_t texture_count = 0;   // saved texture swaps
    std::uint64_t test_file_count = 0; // test paks in the Paks folder
};

struct ExportSummary {
    std::string archive;
    std::uint64_t size = 0;
    std::vector<std::string> containers;
    std::uint64_t chunk_count = 0;
    bool resized = false;
    bool signed_ = false;  // JSON member "signed"
    std::optional<std::string> signer_fingerprint;
    std::vector<std::string> warnings;
};

struct TestDeploySummary {
    std::vector<std::string> files;
    bool resized = false;
    std::vector<std::string> warnings;
};

struct SigningStatus {
    std::optional<std::string> fingerprint;
    std::optional<bool> registered;
    std::string label;
};

struct InstallSummary {
    std::uint64_t groups = 0;
    std::uint64_t tags = 0;
    std::string decoder;  // "dll" or "built-in"
    std::string paks;
};

struct DetectedInstall {
    std::optional<std::string> paks;
    std::optional<std::string> oodle;
    std::optional<std::string> note;
};

// ---- Script records ----

struct SourceFileView {
    std::string name;
    std::string text;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> flags;
};

struct ScriptDecl {
    std::string name;
    std::string kind;
    std::string return_type;
    std::vector<std::string> parameters;
    std::optional<std::string> file;
    std::optional<std::uint64_t> line;
};

struct GlobalDecl {
    std::string name;
    std::string value_type;
    std::string initializer;
    std::optional<std::string> file;
    std::optional<std::uint64_t> line;
};

struct ScriptsView {
    std::string path;
    std::vector<SourceFileView> source_files;
    std::vector<ScriptDecl> scripts;
    std::vector<GlobalDecl> globals;
    std::vector<std::string> references;
    std::uint64_t expressions = 0;
    std::uint64_t datum_slots = 0;
    std::uint64_t string_bytes = 0;
    bool has_source = false;
    bool edited = false;
};

struct ScriptDiagnostic {
    std::uint32_t line = 0;
    std::string message;
};

struct CompileReport {
    bool ok = false;
    std::vector<ScriptDiagnostic> errors;
    std::vector<ScriptDiagnostic> warnings;
    std::uint64_t scripts = 0;
    std::uint64_t globals = 0;
    std::uint64_t expressions = 0;
    std::uint64_t tag_bytes = 0;
    std::uint64_t original_bytes = 0;
    std::vector<std::string> dropped;
    // Every error found (not answered: `errors` keeps the first hundred and
    // ends with "… and N more errors" when there were more).
    std::uint64_t error_count = 0;
};

// ---- Live and hub records ----

struct LiveStatus {
    bool running = false;
    std::optional<std::uint32_t> pid;
    std::uint64_t located = 0;
};

struct PokeResult {
    std::string was;
    std::string now;
    bool scanned = false;
    std::string base;
};

struct HubStatus {
    std::string base;
    bool has_key = false;
    std::optional<std::string> username;
};

struct LinkStart {
    std::string user_code;
    std::string verification_url;
    std::uint64_t interval = 0;
    std::uint64_t expires_in = 0;
};

struct LinkPoll {
    std::string status;
    std::optional<std::string> username;
};

struct Finding {
    std::string level;
    std::string code;
    std::string message;
};

struct PublishResult {
    std::string slug;
    std::string version;
    std::string status;
    std::vector<Finding> findings;
    std::string url;
};

}  // namespace brundax::app
