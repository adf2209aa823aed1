#pragma once
// The tag commands and the working copy of a tag they share.
//
// Lock discipline: every body takes one AppState lock at a time. A command on a
// tag's working copy takes the install lock for the tag's key, releases it,
// takes the work lock to copy the tag's saved edits, releases it, and takes the
// install lock again for the load and the rest of the command.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "brundax/app/catalog.hpp"
#include "brundax/app/commands.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

inline constexpr const char* kNoInstall = "no installation is open";
inline constexpr const char* kTagIndexOutOfRange = "tag index out of range";

// ---- the working copy ----

// The (group, tag path) key of tag `index`; takes and releases the install lock.
Expected<TagKey, std::string> tag_key(AppState& state, std::uint64_t index);
// A copy of the tag's saved edits (empty when none); takes and releases the work lock.
Expected<std::vector<FieldEdit>, std::string> tag_saved_edits(AppState& state, const TagKey& key);

// What compiling a script set into a scenario gives: the report and, when it
// is ok, the rewritten scenario bytes.
struct ScenarioCompile {
    CompileReport report;
    ByteList bytes;
};
// Compiles `files` into the scenario tag `tag` (whose chunk length is `expected_length`).
using CompileScenarioScripts = std::function<Expected<ScenarioCompile, std::string>(
    std::span<const std::uint8_t> tag, std::uint64_t expected_length, const std::vector<ScriptFile>& files)>;
// Replaces the script compiler the working copy uses (compile_script_set
// unless a test installs another).
void set_compile_scenario_scripts(CompileScenarioScripts compile);

// The tag's bytes as its chunk stores them, with `edits` replayed in order
// (edits whose path no longer resolves or whose value no longer parses are
// skipped) and, when `scripts` holds at least one file, the script set
// compiled in. The caller holds the install lock.
Expected<ByteList, std::string> load_working_tag(const Install& install, std::uint64_t index,
                                                 const std::vector<FieldEdit>& edits,
                                                 const std::vector<ScriptFile>* scripts);
// The same from the tag's chunk as the caller read it (`stored`, the tag
// at `index` as tag_chunk_bytes gives it), for a caller that reads it anyway.
Expected<ByteList, std::string> working_tag_from(const Install& install, std::uint64_t index, ByteList stored,
                                                 const std::vector<FieldEdit>& edits,
                                                 const std::vector<ScriptFile>* scripts);

// ---- the command bodies ----

// The budgets of the catalogue's list answers, the bytes written with their
// escapes: a list past one is cut and ends with the number of rows left out.
// The lists of at most 500 rows (groups, tags, file searches) and a tag's
// links (a real package names a few dozen) answer at most 1 MiB, about 2 KiB
// a row; a folder's listing, which may hold tens of thousands of files,
// 16 MiB.
inline constexpr std::uint64_t kListAnswerBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kDirAnswerBytes = std::uint64_t{16} << 20;

Expected<std::vector<GroupEntry>, std::string> list_groups(AppState& state);
Expected<std::vector<TagEntry>, std::string> list_tags(AppState& state, const std::string& group);
Expected<std::vector<TagEntry>, std::string> search_tags(AppState& state, const std::string& query);
Expected<std::vector<DirNode>, std::string> search_files(AppState& state, const std::string& query);
Expected<std::vector<DirNode>, std::string> list_dir(AppState& state, const std::string& path);
Expected<TagView, std::string> read_tag(AppState& state, std::uint64_t index);
Expected<ByteList, std::string> read_tag_bytes(AppState& state, std::uint64_t index, std::uint64_t limit);
Expected<FieldChange, std::string> set_field(AppState& state, std::uint64_t index, const std::string& path,
                                             const std::string& value);
Expected<std::uint64_t, std::string> revert_field(AppState& state, std::uint64_t index, const std::string& path);
Expected<void, std::string> revert_tag(AppState& state, std::uint64_t index);
Expected<std::uint64_t, std::string> export_tag(AppState& state, std::uint64_t index, const std::string& dest);
Expected<std::vector<TagLink>, std::string> tag_links(AppState& state, std::uint64_t index);

// Applies `change` to the saved edits of `key` (the list, empty when the tag
// has none; a list left empty removes the tag) under the work lock, and saves
// the edits into the open project's edits.json. When the save is refused
// because edits.json would grow past what the project reads back, nothing was
// written and the tag's edits stay as they were; so they do when the change or
// the save runs out of memory, and the lock stays unmarked.
Expected<void, std::string> change_tag_edits(AppState& state, const TagKey& key,
                                             const std::function<void(std::vector<FieldEdit>&)>& change);

// A tag reference written as "<group>:<path>" ("none" or blank: no tag).
struct TagReferenceText {
    std::string group;
    std::string path;
};
Expected<TagReferenceText, std::string> tag_reference_value(std::string_view text);

// The command table rows of this module.
std::vector<CommandSpec> catalog_commands();

}  // namespace brundax::app
