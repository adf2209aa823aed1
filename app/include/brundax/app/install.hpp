#pragma once
// The open installation: what opening a Paks folder produced. It is built as a
// whole by build_install, held under the install lock of AppState and replaced
// as a whole when another installation is opened; handlers copy out what they
// need and release the lock.
//
// The catalogue lists (tags by group, textures, sounds, the file tree) are
// filled in by the catalogue module from the opened containers and archives.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/app/catalog.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/sound_index.hpp"
#include "brundax/expected.hpp"
#include "ue_iostore/container.hpp"
#include "ue_iostore/pak.hpp"

namespace brundax::app {

struct Install;

// The installation as shipped, for an Install that holds test paks: made on
// first need by shipped_install and kept while that Install lives.
struct ShippedCopySlot {
    std::mutex mutex;
    std::shared_ptr<Install> install;
};

struct Install {
    std::filesystem::path paks_dir;                  // the Paks folder
    std::vector<std::filesystem::path> oodle_paths;  // the Oodle library candidates: none or one
    std::vector<iostore::Container> containers;      // the folder's containers that opened, in path order
    std::vector<iostore::PakFile> pak_files;         // the folder's .pak archives that read, in path order
    // The catalogue (build_catalog); nothing in it changes after the build.
    std::vector<AudioPackage> audio_packages;  // container order, then directory-index order
    std::vector<CatalogTag> tags;              // by group, then path (byte-wise)
    std::vector<CatalogTexture> textures;      // by path
    std::vector<CatalogSound> sounds;          // media (.wem) first, then banks (.bnk), each by path
    std::vector<CatalogFile> files;            // the virtual file list, by path
    SearchText tag_search;                     // the tags' paths, in tag order
    SearchText file_search;                    // the files' paths, in file order
    std::shared_ptr<const CatalogTextStore> catalog_text;  // what the records above borrow
    // The tables of package names, made on first use (find_tag_by_package) and kept while the Install lives.
    std::shared_ptr<PackageNameSlot> package_names = std::make_shared<PackageNameSlot>();
    // The group rows, made on first use (group_summary) and kept while the Install lives.
    std::shared_ptr<GroupSummarySlot> groups = std::make_shared<GroupSummarySlot>();
    // The sound event index, filled on first use (sound_index) and kept while the Install lives.
    std::shared_ptr<SoundIndexSlot> sound_events = std::make_shared<SoundIndexSlot>();
    // The same folder without its test paks, when it holds any (shipped_install).
    std::shared_ptr<ShippedCopySlot> shipped_copy = std::make_shared<ShippedCopySlot>();
};

// Builds the installation of the Paks folder `paks`: opens its containers and
// .pak archives (those that fail to open are left out) and builds the
// catalogue from them. The Oodle text, trimmed,
// is the one library candidate when it is not blank. Fails only when the
// folder's containers cannot be listed, with the container error's text.
// With `include_test_paks` false, containers whose names carry the test marker
// "-BRUNDAXDEV-" are left out: the installation as shipped, which a build reads.
Expected<std::shared_ptr<Install>, std::string> build_install(std::string_view paks, std::string_view oodle,
                                                              bool include_test_paks = true);

// Where the game's own stored tags are read, for the values "before" an edit:
// the installation as shipped (shipped_install, made once and kept beside
// `open`) when `open` holds test paks, else `open` itself, also when the
// shipped one cannot be opened or does not list the same tags. Called under
// the install lock; the result lives as long as `open`.
const Install& stored_tags_install(const std::shared_ptr<Install>& open);

// One GroupEntry per tag group, in byte order of the group name.
Expected<std::vector<GroupEntry>, std::string> tag_group_summary(const Install& install);

}  // namespace brundax::app
