#include "brundax/app/install.hpp"

#include "brundax/app/text.hpp"
#include "ue_iostore/error.hpp"

#include <future>
#include <system_error>

namespace brundax::app {

namespace fs = std::filesystem;

Expected<std::shared_ptr<Install>, std::string> build_install(std::string_view paks, std::string_view oodle,
                                                              bool include_test_paks) {
    auto install = std::make_shared<Install>();
    install->paks_dir = fs::path(std::string(paks));
    if (std::string_view trimmed = trim_unicode(oodle); !trimmed.empty())
        install->oodle_paths.emplace_back(std::string(trimmed));

    // The archives are read on a thread of their own while the containers open.
    std::future<Expected<std::vector<iostore::PakFile>, iostore::ContainerError>> archives_read;
    try {
        archives_read = std::async(std::launch::async, [dir = install->paks_dir] { return iostore::open_pak_dir(dir); });
    } catch (const std::system_error&) {
        // No thread to be had: the archives are read after the containers.
    }
    auto containers = iostore::open_container_dir(install->paks_dir);
    auto archives = archives_read.valid() ? archives_read.get() : iostore::open_pak_dir(install->paks_dir);
    if (!containers) return unexpected(iostore::format_container_error(containers.error()));
    install->containers = std::move(*containers);
    if (!include_test_paks)
        std::erase_if(install->containers, [](const iostore::Container& c) {
            return c.path.filename().string().find("-BRUNDAXDEV-") != std::string::npos;
        });
    // The containers' listing just worked; archives that do not read are left out like containers.
    if (archives) install->pak_files = std::move(*archives);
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
