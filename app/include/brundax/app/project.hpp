#pragma once
// The open mod project and the storage of its saved edits in edits.json.
// This is the part the tag commands need: the project's folder and metadata,
// flattening the saved-edit map and rewriting the edits list of edits.json
// while keeping its other lists.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

struct Project {
    std::filesystem::path root;  // the project folder as given
    Meta meta;
};

// One entry of the "edits" list of edits.json.
struct SavedEdit {
    std::string group;
    std::string tag;
    std::string field;
    std::string value;
};

// The saved edits as records: keys in map order, each key's edits in list order.
std::vector<SavedEdit> collect_saved_keys(const SavedEditMap& edits);

// Rewrites edits.json with `edits`, keeping the "scripts" and "textures" lists the
// current file holds (none when it is missing). A file that exists but does not
// read is left unchanged and its error returned.
Expected<void, std::string> save_project_edit_list(const std::filesystem::path& root,
                                                   const std::vector<SavedEdit>& edits);

// One entry of the "scripts" list of edits.json: a tag whose script sources
// lie in its script folder.
struct SavedScript {
    std::string group;
    std::string tag;
};

// Rewrites edits.json with `edits` and `scripts`, keeping the "textures" list
// the current file holds; fails like save_project_edit_list.
Expected<void, std::string> save_project_script_list(const std::filesystem::path& root,
                                                     const std::vector<SavedEdit>& edits,
                                                     const std::vector<SavedScript>& scripts);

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
// Removes the tag's script folder when it exists.
Expected<void, std::string> remove_project_scripts(const std::filesystem::path& root, std::string_view group,
                                                   std::string_view tag);

}  // namespace brundax::app
