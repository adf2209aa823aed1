// Test deployment: the mod's containers written straight into the game's Paks
// folder as "pakchunk999-BRUNDAXDEV-{container}" files, and removed again.
// Test paks are known by the marker in their names alone.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "brundax/app/build.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/utf8.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

// The names in `folder` that carry the test marker, in byte order; nothing when
// the folder cannot be listed.
std::vector<std::string> test_pak_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (!utf8::is_valid(name)) continue;
        if (name.find(kTestMarker) != std::string::npos) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::span<const unsigned char> bytes_of(const std::vector<std::uint8_t>& b) { return {b.data(), b.size()}; }
std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// An installation opened while test paks were in place reads chunks from them:
// once they are removed or replaced it is opened again, so that its records
// point at files that exist. Catalogue indexes stay the same, since test paks
// add no records, only newer copies of chunks. None when it needs no
// reopening, or the reopening failed (the old one is kept then).
std::shared_ptr<Install> reopened_without_removed_paks(const std::shared_ptr<Install>& install) {
    if (!install || !holds_test_paks(*install)) return nullptr;
    const std::string oodle = install->oodle_paths.empty() ? std::string() : install->oodle_paths.front().string();
    if (auto reopened = build_install(install->paks_dir.string(), oodle)) return std::move(*reopened);
    return nullptr;
}

}  // namespace

Expected<std::uint64_t, std::string> remove_test_paks(const fs::path& folder) {
    std::uint64_t removed = 0;
    // Each container's table goes first: a removal cut short leaves at worst
    // partitions and a stub that no table names, never a table without its
    // partition. (The install writes them the other way round.)
    std::vector<std::string> names = test_pak_names(folder);
    std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".utoc"); });
    for (const std::string& name : names) {
        const fs::path path = folder / name;
        // Only regular files are ours to remove: a folder or a link that carries
        // the marker is left alone, and the link itself is never followed.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return unexpected(platform::path_error_text(path, errno) +
                              " — if the game is running, close it and try again");
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) != 0) {
            if (errno == ENOENT) continue;
            return unexpected(platform::path_error_text(path, errno) +
                              " — if the game is running, close it and try again");
        }
        ++removed;
    }
    return removed;
}

Expected<std::vector<std::string>, std::string> deploy_test_paks(const fs::path& folder,
                                                                 std::span<const BuiltContainer> containers,
                                                                 iostore::OodlePaths oodle_paths) {
    if (auto removed = remove_test_paks(folder); !removed) return unexpected(std::move(removed.error()));

    // The stub: the smallest shipped .pak (neither marker), the first listed of equal sizes.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return unexpected(platform::path_error_text(folder, ec.value()));
    std::optional<fs::path> stub;
    std::uintmax_t stub_size = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!utf8::is_valid(name) || name.size() < 4 || !name.ends_with(".pak")) continue;
        if (name.find(kTestMarker) != std::string::npos || name.find(kHubMarker) != std::string::npos) continue;
        std::error_code size_ec;
        const std::uintmax_t size = it->file_size(size_ec);
        if (size_ec) continue;
        if (!stub || size < stub_size) {
            stub = it->path();
            stub_size = size;
        }
    }
    if (!stub) return unexpected(std::string("no shipped .pak to copy a stub from"));
    auto stub_bytes = platform::read_file(*stub);
    if (!stub_bytes) return unexpected(std::move(stub_bytes.error()));

    // A test install that fails takes back what it wrote, so the game finds
    // the mod whole or not at all. Every name is made and listed before its
    // file is written, so that nothing written is missing from the list, also
    // when memory runs out.
    std::vector<std::string> written;
    written.reserve(containers.size() * 3);
    try {
        for (const BuiltContainer& c : containers) {
            const std::string base = std::string(kTestPakPrefix) + std::string(kTestMarker) + c.name;
            const std::pair<const char*, std::span<const unsigned char>> files[] = {
                {"utoc", bytes_of(c.packed.toc)}, {"ucas", bytes_of(c.packed.ucas)}, {"pak", bytes_of(*stub_bytes)}};
            for (const auto& [ext, bytes] : files) {
                const std::string name = base + "." + ext;
                // A temporary name in the same folder (it carries the marker, so a
                // leftover is removed with the test paks), then a rename.
                if (auto w = platform::write_file_atomic(folder / name, bytes, 0644); !w)
                    return unexpected(take_back_test_paks(folder, written, std::move(w.error())));
                written.push_back(name);
            }
            if (auto v = pack::verify_packed_container(folder / (base + ".utoc"), oodle_paths, c.packed.payloads); !v)
                return unexpected(take_back_test_paks(folder, written, std::move(v.error())));
        }
    } catch (...) {
        remove_written_test_paks(folder, written);
        throw;
    }
    return written;
}

std::size_t remove_written_test_paks(const fs::path& folder, std::span<const std::string> written) noexcept {
    // Tables first, as remove_test_paks does: stopped part way, it leaves no
    // table without its partition. Unlinked through the folder's descriptor,
    // by names already made, so that it needs no memory.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    std::size_t removed = 0;
    for (const bool tables : {true, false}) {
        for (const std::string& name : written) {
            if (name.ends_with(".utoc") != tables) continue;
            if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
                ::close(dir);
                return removed;
            }
            ++removed;
        }
    }
    ::close(dir);
    return removed;
}

std::string take_back_test_paks(const fs::path& folder, std::span<const std::string> written, std::string error) {
    const std::size_t removed = remove_written_test_paks(folder, written);
    if (removed == written.size()) return error;
    // What is left is named (tables come first in the removal, so those are
    // the rest of its order), at most a few names and a count of the others.
    std::vector<std::string> left;
    for (const bool tables : {true, false})
        for (const std::string& name : written)
            if (name.ends_with(".utoc") == tables) left.push_back(name);
    left.erase(left.begin(), left.begin() + std::ptrdiff_t(removed));
    constexpr std::size_t kNamed = 6;
    std::string names;
    for (std::size_t i = 0; i < left.size() && i < kNamed; ++i) names += (i ? ", " : "") + left[i];
    if (left.size() > kNamed) names += " and " + std::to_string(left.size() - kNamed) + " more";
    return error + "; the test install could not be taken back: " + names + " " +
           (left.size() == 1 ? "is" : "are") + " left in " + folder.string() +
           " — \"Remove test install\" takes them away";
}

Expected<TestDeploySummary, std::string> project_test(AppState& state,
                                                      const std::function<void(const TestDeploySummary&)>& ready) {
    auto project = copy_open_project(state);
    if (!project) return unexpected(std::move(project.error()));
    const Meta& meta = project->meta;
    const SavedWorkCopy& work = project->work;
    // The build and the files only read the installation: a failure on the
    // way, running out of memory included, leaves its lock as it was. The
    // lock turns into a writer's for the one step that changes the value,
    // the reopened installation put in place.
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const std::shared_ptr<Install> open = **guard;
    if (!open) return unexpected(std::string(kNoInstall));
    auto shipped = shipped_install(open);
    if (!shipped) return unexpected(std::move(shipped.error()));
    const std::shared_ptr<Install> install = std::move(*shipped);

    auto applied = apply_saved_edits(*install, work);
    if (!applied) return unexpected(std::move(applied.error()));
    auto containers = pack_edited_containers(*install, meta.slug, std::move(applied->chunks));
    if (!containers) return unexpected(std::move(containers.error()));

    TestDeploySummary summary;
    for (const BuiltContainer& c : *containers)
        if (pack::pack_has_resized_entry(c.packed)) summary.resized = true;
    auto files = deploy_test_paks(install->paks_dir, *containers, install->oodle_paths);
    std::exception_ptr late;
    if (files) {
        summary.files = std::move(*files);
        summary.warnings = std::move(applied->warnings);
        try {
            if (ready) ready(summary);
        } catch (...) {
            remove_written_test_paks(install->paks_dir, summary.files);
            late = std::current_exception();
        }
    }
    if (std::shared_ptr<Install> reopened = reopened_without_removed_paks(open)) {
        auto writer = std::move(*guard).write();
        *writer = std::move(reopened);
    }
    if (late) std::rethrow_exception(late);
    if (!files) return unexpected(std::move(files.error()));
    return summary;
}

Expected<std::uint64_t, std::string> project_untest(AppState& state) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const std::shared_ptr<Install> open = **guard;
    if (!open) return unexpected(std::string(kNoInstall));
    auto removed = remove_test_paks(open->paks_dir);
    if (std::shared_ptr<Install> reopened = reopened_without_removed_paks(open)) {
        auto writer = std::move(*guard).write();
        *writer = std::move(reopened);
    }
    return removed;
}

}  // namespace brundax::app
