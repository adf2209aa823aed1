#include "brundax/app/install.hpp"

#include "brundax/app/text.hpp"
#include "ue_iostore/error.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

Expected<std::shared_ptr<Install>, std::string> build_install(std::string_view paks, std::string_view oodle,
                                                              bool include_test_paks) {
    auto install = std::make_shared<Install>();
    install->paks_dir = fs::path(std::string(paks));
    if (std::string_view trimmed = trim_unicode(oodle); !trimmed.empty())
        install->oodle_paths.emplace_back(std::string(trimmed));

    auto containers = iostore::open_container_dir(install->paks_dir);
    if (!containers) return unexpected(iostore::format_container_error(containers.error()));
    install->containers = std::move(*containers);
    // A test container whose partition is missing (its install or removal cut
    // short between the files) is left out as a damaged one would be: every
    // read that reached it would fail.
    std::erase_if(install->containers, [&](const iostore::Container& c) {
        if (c.path.filename().string().find("-BRUNDAXDEV-") == std::string::npos) return false;
        return !include_test_paks || !iostore::check_partition_files(c);
    });
    // The containers' listing just worked; archives that do not read are left out like containers.
    if (auto archives = iostore::open_pak_dir(install->paks_dir)) install->pak_files = std::move(*archives);
    // A test pak's .pak is a copy of a shipped one, there only so the game mounts
    // the test container beside it: its entries would list every sound twice.
    std::erase_if(install->pak_files, [](const iostore::PakFile& p) {
        return p.path.filename().string().find("-BRUNDAXDEV-") != std::string::npos;
    });
    build_catalog(*install);
    overlay_patch_chunks(*install);
    return install;
}

Expected<std::vector<GroupEntry>, std::string> tag_group_summary(const Install& install) {
    return group_summary(install);
}

}  // namespace brundax::app
