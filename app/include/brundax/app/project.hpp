#pragma once
// The mod project folder and its files.
//
//   mod.json      the project's Meta
//   edits.json    the saved work: field edits, the tags whose script sources
//                 are saved, the textures whose replacement images are saved
//   README.md     written once, at creation
//   scripts/      <group>/<tag path pieces>/<source>.hsc
//   textures/     <texture path pieces>.png
//   build/        the build's output
//   .brundax-lock the advisory lock of the process that has the project open
//                 (empty; never read, never packaged)
//
// Every operation is a plain function of the project folder; nothing is cached.
// The JSON files are read strictly (no byte-order mark, nothing after the
// object, no key twice, every known key of the right type; unknown keys are
// ignored and so dropped by the next write) and written pretty-printed with a
// two-space indent and a final line feed. Every file write goes through a
// temporary file in the same folder that is renamed into place, so a crash or
// a full disk never leaves half a file behind.
//
// Paths built from a project file or from the page never leave the project
// folder: group and tag-path pieces must be plain folder names, texture path
// pieces are sanitised, and a recursive removal refuses a folder reached
// through a symbolic link.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brundax/app/project_io.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"
#include "brundax/platform/file_lock.hpp"

namespace brundax::app {

// The open mod project: its folder exactly as the user gave it, its Meta, and
// the folder's lock, which this process holds while the project is open here
// (none where the folder cannot hold one, e.g. on a read-only file system).
// Writes through `root` go to the folder that was opened, or are refused once
// the path names another (`hold`).
struct Project {
    std::filesystem::path root;
    Meta meta;
    platform::FileLockHandle lock = nullptr;
    ProjectFolderHandle hold = nullptr;
};

// The data behind the project lock (AppState::work): the optional open project
// and the maps of saved work, which exist with or without a project.
using ProjectState = SavedWork;

// One entry of the "edits" list of edits.json.
struct SavedEdit {
    std::string group;
    std::string tag;
    std::string field;
    std::string value;
    bool operator==(const SavedEdit&) const = default;
};

// One entry of the "scripts" list of edits.json: a tag whose script sources
// lie in its script folder.
struct SavedScript {
    std::string group;
    std::string tag;
    bool operator==(const SavedScript&) const = default;
};

// One entry of the "textures" list of edits.json: a texture whose replacement
// image lies under textures/.
struct SavedTexture {
    std::string path;
    bool operator==(const SavedTexture&) const = default;
};

// The content of edits.json.
struct EditsFile {
    std::uint32_t schema_version = 1;
    std::vector<SavedEdit> edits;
    std::vector<SavedScript> scripts;
    std::vector<SavedTexture> textures;
    bool operator==(const EditsFile&) const = default;
};

inline constexpr const char* kModFile = "mod.json";
inline constexpr const char* kEditsFile = "edits.json";
inline constexpr const char* kReadmeFile = "README.md";
inline constexpr const char* kLockFile = ".brundax-lock";

// After the folder and ": ", when another process has the project open.
inline constexpr const char* kOpenElsewhere = "the project is open in another window \u2014 close it there first";

inline constexpr const char* kNoProject = "no project is open";

// ---- metadata rules ----

inline constexpr const char* kNameRule = "a mod needs a name of at most 120 characters";
inline constexpr const char* kSummaryRule = "a summary is at most 300 characters";
inline constexpr const char* kSlugRule = "a slug is 2-64 lowercase letters, digits and hyphens, e.g. faster-pistol";
inline constexpr const char* kVersionRule = "a version is semver, e.g. 1.2.0";

// The message of the first rule the Meta breaks (name, summary, slug, version),
// or nothing. The name and summary limits count characters (code points).
std::optional<std::string> validate_meta(const Meta& meta);
std::optional<std::string> check_slug(std::string_view slug);
std::optional<std::string> check_semver(std::string_view version);

// ---- the JSON files ----

// The strict readers; the error is the reader's description (the offending
// key or token, and the line and column for a syntax error).
Expected<Meta, std::string> parse_meta(std::string_view text);
Expected<EditsFile, std::string> parse_edits_file(std::string_view text);
// The files' exact text, final line feed included. edits.json leaves out
// "scripts" and "textures" when they are empty.
std::string render_meta(const Meta& meta);
std::string render_edits_file(const EditsFile& file);

// ---- creating and opening ----

// Checks the Meta, refuses a folder that another process holds or that holds
// mod.json, creates the folder, takes its lock, writes edits.json (keeping
// every list of an edits.json that reads), README.md when absent, and last
// mod.json, which makes the folder a project: cut short at any step, the
// folder is one that this opens or creates again.
Expected<Project, std::string> create_project(const std::filesystem::path& folder, const Meta& meta);

// create_project in two halves, for a caller that writes work of its own
// into the folder between them. The first checks the Meta, refuses as
// create_project does, creates the folder, takes its lock, removes the
// leftovers of writes cut short there (remove_write_leftovers) and reads
// what an edits.json there lists (nothing when there is none or it does not
// read: it is replaced). It writes no file of the project.
struct NewProjectFolder {
    Project project;
    EditsFile listed;
};
Expected<NewProjectFolder, std::string> prepare_project(const std::filesystem::path& folder, const Meta& meta);
// The second writes edits.json with the lists given, README.md when absent,
// and last mod.json. A failure leaves the folder without mod.json: no
// project yet, and one that prepare_project takes again.
Expected<void, std::string> finish_project(const Project& project, const std::vector<SavedEdit>& edits,
                                           const std::vector<SavedScript>& scripts,
                                           const std::vector<SavedTexture>& textures);

struct OpenedProject {
    Project project;
    // edits.json's lists, in file order.
    std::vector<SavedEdit> edits;
    std::vector<SavedScript> scripts;
    std::vector<SavedTexture> textures;
};
// Reads and checks mod.json, takes the folder's lock (refused with
// "<folder>: " kOpenElsewhere while another process holds it), removes the
// leftovers of writes cut short there (remove_write_leftovers), then reads and
// checks edits.json.
Expected<OpenedProject, std::string> open_project(const std::filesystem::path& folder);

// edits.json, or an empty EditsFile when the file does not exist. Errors are
// the system's text or the reader's description, without the path.
Expected<EditsFile, std::string> load_edits_file(const std::filesystem::path& root);

// ---- writing ----

// Rewrites edits.json whole. Failure: "<path>: <system text> (os error N)".
Expected<void, std::string> save_edits(const std::filesystem::path& root, const std::vector<SavedEdit>& edits,
                                       const std::vector<SavedScript>& scripts,
                                       const std::vector<SavedTexture>& textures);
// Rewrite edits.json with the lists given, keeping the others from the current
// file (none when it is missing). A file that exists but does not read is left
// unchanged and its error returned.
Expected<void, std::string> save_project_edit_list(const std::filesystem::path& root,
                                                   const std::vector<SavedEdit>& edits);
Expected<void, std::string> save_project_script_list(const std::filesystem::path& root,
                                                     const std::vector<SavedEdit>& edits,
                                                     const std::vector<SavedScript>& scripts);
Expected<void, std::string> save_project_texture_list(const std::filesystem::path& root,
                                                      const std::vector<SavedEdit>& edits,
                                                      const std::vector<SavedTexture>& textures);
// Checks the project's Meta and rewrites mod.json.
Expected<void, std::string> save_meta(const Project& project);

// The saved maps as the lists of edits.json, in key order.
std::vector<SavedEdit> collect_saved_keys(const SavedEditMap& edits);
// The same with the edits of `changed` as `list` (none when it is empty).
std::vector<SavedEdit> collect_saved_keys(const SavedEditMap& edits, const TagKey& changed,
                                          const std::vector<FieldEdit>& list);
std::vector<SavedScript> collect_saved_script_keys(const SavedScriptMap& scripts);
std::vector<SavedTexture> collect_saved_texture_paths(const SavedTextureMap& textures);

// ---- script sources ----

// The script folder of a tag: root/scripts/<group>/<each non-empty piece of
// the tag path split at "/">. A group or piece that is "." or "..", or holds
// "\", "/" or ":", and an empty group or tag path, are refused with an error
// naming the group and the tag, so no folder outside the project is named.
Expected<std::filesystem::path, std::string> script_file_path(const std::filesystem::path& root,
                                                              std::string_view group, std::string_view tag);
// A source file's name as a file name: letters, digits and "-" stay, every
// other character becomes "_".
std::string sanitize_script_name(std::string_view name);
// Replaces the tag's script folder with one "<name>.hsc" file per source
// (empty names skipped). Errors are the system's text alone.
Expected<void, std::string> write_project_scripts(const std::filesystem::path& root, std::string_view group,
                                                  std::string_view tag, const std::vector<ScriptFile>& sources);
// The tag's "*.hsc" sources sorted by name (bytes); none when the folder is missing.
Expected<std::vector<ScriptFile>, std::string> read_project_scripts(const std::filesystem::path& root,
                                                                    std::string_view group, std::string_view tag);
// Removes the tag's script folder when it exists.
Expected<void, std::string> remove_project_scripts(const std::filesystem::path& root, std::string_view group,
                                                   std::string_view tag);

// ---- texture images ----

// Letters, digits, "-", "." and "_" stay; every other character becomes "_".
std::string sanitize_path_component(std::string_view piece);
// root/textures/<each non-empty piece, sanitised, ".." -> "__">, ".png" after
// the last. A path with no non-empty piece is refused.
Expected<std::filesystem::path, std::string> texture_file_path(const std::filesystem::path& root,
                                                               std::string_view path);
Expected<void, std::string> write_project_texture(const std::filesystem::path& root, std::string_view path,
                                                  const std::vector<unsigned char>& bytes);
Expected<std::vector<unsigned char>, std::string> read_project_texture(const std::filesystem::path& root,
                                                                       std::string_view path);
Expected<void, std::string> remove_project_texture(const std::filesystem::path& root, std::string_view path);

}  // namespace brundax::app
