#include "brundax/app/install.hpp"

#include <map>

#include "brundax/app/text.hpp"
#include "ue_iostore/error.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

Expected<std::shared_ptr<Install>, std::string> build_install(std::string_view paks, std::string_view oodle) {
    auto install = std::make_shared<Install>();
    install->paks_dir = fs::path(std::string(paks));
    if (std::string_view trimmed = trim_unicode(oodle); !trimmed.empty())
        install->oodle_paths.emplace_back(std::string(trimmed));

    auto containers = iostore::open_container_dir(install->paks_dir);
    if (!containers) return unexpected(iostore::format_container_error(containers.error()));
    install->containers = std::move(*containers);
    // The containers' listing just worked; archives that do not read are left out like containers.
    if (auto archives = iostore::open_pak_dir(install->paks_dir)) install->pak_files = std::move(*archives);
    return install;
}

Expected<std::vector<GroupEntry>, std::string> tag_group_summary(const Install& install) {
    std::map<std::string, std::uint64_t> counts;  // byte order of the name
    for (const CatalogTag& t : install.tags) ++counts[t.group];
    std::vector<GroupEntry> out;
    out.reserve(counts.size());
    for (auto& [group, count] : counts) out.push_back(GroupEntry{group, "", count});
    return out;
}

}  // namespace brundax::app
