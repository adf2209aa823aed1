#pragma once
// The open installation: what opening a Paks folder produced. It is built as a
// whole by build_install, held under the install lock of AppState and replaced
// as a whole when another installation is opened; handlers copy out what they
// need and release the lock.
//
// The catalogue (tags by group, textures, sounds, the file tree) is filled in
// by the catalogue module; until then an installation lists the folder's
// container and archive files and an empty tag list.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/app/records.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

// One tag of the catalogue, by its group name and container path.
struct CatalogTag {
    std::string group;
    std::string path;
};

struct Install {
    std::string paks;                      // the Paks folder, as text
    std::vector<std::string> oodle_paths;  // the Oodle library candidates: none or one
    std::vector<std::string> containers;   // the folder's .utoc files, in path order
    std::vector<std::string> archives;     // the folder's .pak files, in path order
    std::vector<CatalogTag> tags;          // the catalogue's tags, in catalogue order
};

// Builds the installation of the Paks folder `paks`. The Oodle text, trimmed,
// is the one library candidate when it is not blank. Fails only when the
// folder cannot be listed ("io error: ...").
Expected<std::shared_ptr<Install>, std::string> build_install(std::string_view paks, std::string_view oodle);

// One GroupEntry per tag group, in byte order of the group name.
Expected<std::vector<GroupEntry>, std::string> tag_group_summary(const Install& install);

// Which Oodle library the containers decode with: its path, or none for the
// built-in decoder. The decoder module installs its once-per-process choice
// here; until it does, the built-in decoder is reported, since no library is
// loaded by anything.
using OodleQuery = std::optional<std::string> (*)(const std::vector<std::string>& oodle_paths);
void set_oodle_query(OodleQuery query);
std::optional<std::string> oodle_library_in_use(const std::vector<std::string>& oodle_paths);

}  // namespace brundax::app
