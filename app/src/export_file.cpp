#include "brundax/app/export_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#include "brundax/app/build.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/state.hpp"
#include "brundax/platform/files.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_file(const struct stat& a, const fs::path& other) {
    struct stat b {};
    return ::stat(other.c_str(), &b) == 0 && same_file(a, b);
}

// The path with every link and ".." resolved, when it exists.
std::optional<fs::path> resolved(const fs::path& p) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return std::nullopt;
    fs::path out(real);
    std::free(real);
    return out;
}

}  // namespace

bool is_project_file(const fs::path& project, const fs::path& file) {
    std::vector<struct stat> files, folders;
    for (const char* name : {kModFile, kEditsFile, kReadmeFile, kLockFile}) {
        struct stat st {};
        if (::stat((project / name).c_str(), &st) == 0) files.push_back(st);
    }
    for (const char* name : {"scripts", "textures", kBuildFolder}) {
        struct stat st {};
        if (::stat((project / name).c_str(), &st) == 0) folders.push_back(st);
    }
    auto among = [](const std::vector<struct stat>& list, const struct stat& st) {
        return std::any_of(list.begin(), list.end(), [&](const struct stat& s) { return same_file(s, st); });
    };
    // The file itself when it exists, else the folder it would go into; then
    // every folder above, each compared by device and inode.
    std::optional<fs::path> at = resolved(file);
    if (at) {
        struct stat st {};
        if (::stat(at->c_str(), &st) == 0 && among(files, st)) return true;
    } else {
        fs::path parent = file.parent_path();
        at = resolved(parent.empty() ? fs::path(".") : parent);
        if (!at) return false;  // nowhere to write to
        *at /= "-";             // the folder itself is looked at first below
    }
    for (fs::path folder = at->parent_path();; folder = folder.parent_path()) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && among(folders, st)) return true;
        if (folder == folder.parent_path()) return false;
    }
}

Expected<std::optional<fs::path>, std::string> open_project_folder(AppState& state) {
    auto work = state.work.lock();
    if (!work) return unexpected(std::move(work.error()));
    if (!(*work)->project) return std::optional<fs::path>();
    return std::optional<fs::path>((*work)->project->root);
}

bool is_install_file(const Install& install, const fs::path& file) {
    struct stat target {};
    if (::stat(file.c_str(), &target) != 0) return false;  // not there: nothing of the game's to replace
    for (const auto& container : install.containers) {
        if (same_file(target, container.path)) return true;
        // Partitions are numbered without gaps; the count in the table is not trusted.
        const std::uint64_t partitions = std::max<std::uint64_t>(container.partition_count, 1);
        for (std::uint64_t k = 0; k < partitions; ++k) {
            const fs::path partition = iostore::partition_path(container.path, k);
            struct stat st {};
            if (::stat(partition.c_str(), &st) != 0) break;
            if (same_file(target, st)) return true;
        }
    }
    for (const auto& pak : install.pak_files)
        if (same_file(target, pak.path)) return true;
    return false;
}

namespace {

// Why `dest` may not be written to, or nothing.
std::optional<std::string> export_refusal(const Install* install, const std::optional<fs::path>& project,
                                          const fs::path& dest) {
    if (dest.empty()) return std::string("no destination file was given");
    if (install && is_install_file(*install, dest))
        return dest.string() +
               ": this is one of the game's own files, which the editor never changes — choose another destination";
    if (project && is_project_file(*project, dest))
        return dest.string() +
               ": this is part of the open mod project, whose files only the editor writes — choose another "
               "destination";
    return std::nullopt;
}

}  // namespace

Expected<void, std::string> write_export_file(const Install* install, const std::optional<fs::path>& project,
                                              const fs::path& dest, std::span<const unsigned char> bytes) {
    if (auto refusal = export_refusal(install, project, dest)) return unexpected(std::move(*refusal));
    return platform::write_file_atomic(dest, bytes, 0644);
}

Expected<void, std::string> write_export_file_from(
    const Install* install, const std::optional<fs::path>& project, const fs::path& dest,
    const std::function<Expected<void, std::string>(const std::function<bool(std::span<const unsigned char>)>&)>& produce) {
    if (auto refusal = export_refusal(install, project, dest)) return unexpected(std::move(*refusal));
    return platform::write_file_atomic_from(dest, produce, 0644);
}

}  // namespace brundax::app
