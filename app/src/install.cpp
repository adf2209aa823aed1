#include "brundax/app/install.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>

#include "brundax/app/text.hpp"
#include "brundax/platform/files.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {
std::atomic<OodleQuery> g_oodle_query{nullptr};
}  // namespace

Expected<std::shared_ptr<Install>, std::string> build_install(std::string_view paks, std::string_view oodle) {
    auto install = std::make_shared<Install>();
    install->paks = std::string(paks);
    if (std::string_view trimmed = trim_unicode(oodle); !trimmed.empty()) install->oodle_paths.emplace_back(trimmed);

    const fs::path dir{std::string(paks)};
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return unexpected("io error: " + platform::os_error_text(ec.value()));
    std::vector<fs::path> utocs, pak_files;
    for (; it != end; it.increment(ec)) {
        if (ec) return unexpected("io error: " + platform::os_error_text(ec.value()));
        const fs::path& p = it->path();
        if (p.extension() == ".utoc") utocs.push_back(p);
        else if (p.extension() == ".pak") pak_files.push_back(p);
    }
    std::sort(utocs.begin(), utocs.end());
    std::sort(pak_files.begin(), pak_files.end());
    for (const auto& p : utocs) install->containers.push_back(path_text(p));
    for (const auto& p : pak_files) install->archives.push_back(path_text(p));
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

void set_oodle_query(OodleQuery query) { g_oodle_query.store(query); }

std::optional<std::string> oodle_library_in_use(const std::vector<std::string>& oodle_paths) {
    OodleQuery q = g_oodle_query.load();
    return q ? q(oodle_paths) : std::nullopt;
}

}  // namespace brundax::app
