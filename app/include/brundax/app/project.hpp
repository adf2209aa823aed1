#pragma once
// The open mod project and the storage of its saved edits in edits.json.
// This is the part the tag commands need: the project's folder and metadata,
// flattening the saved-edit map and rewriting the edits list of edits.json
// while keeping its other lists.

#include <filesystem>
#include <string>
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

}  // namespace brundax::app
