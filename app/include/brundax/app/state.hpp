#pragma once
// The shared application state: one instance for the life of the process.
// Two independent locks; no command ever holds both at once. A handler takes
// one, copies out what it needs, releases it, and only then takes the other.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brundax/app/marked_lock.hpp"

namespace brundax::app {

struct Install;  // the open installation (catalogue module)
struct Project;  // the open mod project (project module)

// A tag named by its group and path; maps order by group bytes, then path bytes.
struct TagKey {
    std::string group;
    std::string tag;
    auto operator<=>(const TagKey&) const = default;
};

// One saved field edit of a tag: the field path and the value text that set it.
struct FieldEdit {
    std::string field;
    std::string value;
};

// One saved script source file: its name and text.
struct ScriptFile {
    std::string name;
    std::string text;
};

using SavedEditMap = std::map<TagKey, std::vector<FieldEdit>>;
using SavedScriptMap = std::map<TagKey, std::vector<ScriptFile>>;
using SavedTextureMap = std::map<std::string, std::vector<unsigned char>>;  // texture path -> PNG bytes

// The value under the work lock: the optional open project and the saved work,
// which exists with or without a project.
struct SavedWork {
    std::shared_ptr<Project> project;  // null: no project open
    SavedEditMap edits;
    SavedScriptMap scripts;
    SavedTextureMap textures;
};

struct AppState {
    // The open installation; null until open_install succeeds, then replaced as a whole.
    MarkedLock<std::shared_ptr<Install>> install;
    MarkedLock<SavedWork> work;
};

}  // namespace brundax::app
