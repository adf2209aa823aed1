#include "brundax/app/export_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

#include "brundax/app/build.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/state.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/platform/unique_fd.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_file(const struct stat& a, const fs::path& other) {
    struct stat b {};
    return ::stat(other.c_str(), &b) == 0 && same_file(a, b);
}

// The names a project keeps in its folder, files and folders, whether or not
// they exist yet.
constexpr const char* kKeptFiles[] = {kModFile, kEditsFile, kReadmeFile, kLockFile};
constexpr const char* kKeptFolders[] = {"scripts", "textures", kBuildFolder};

bool kept_name(const std::string& name) {
    auto is = [&](const char* k) { return name == k; };
    return std::any_of(std::begin(kKeptFiles), std::end(kKeptFiles), is) ||
           std::any_of(std::begin(kKeptFolders), std::end(kKeptFolders), is);
}

// Whether the entry `name` of the open folder `dir` is, or would lie under, a
// name the project in `project` keeps; judged on the folder itself, so that
// the write that follows goes where the judgement was made.
bool is_project_entry(const fs::path& project, int dir, const std::string& name) {
    struct stat root {};
    if (::stat(project.c_str(), &root) != 0) return false;
    std::vector<struct stat> files, folders;
    for (const char* kept : kKeptFiles) {
        struct stat st {};
        if (::stat((project / kept).c_str(), &st) == 0) files.push_back(st);
    }
    for (const char* kept : kKeptFolders) {
        struct stat st {};
        if (::stat((project / kept).c_str(), &st) == 0) folders.push_back(st);
    }
    auto among = [](const std::vector<struct stat>& list, const struct stat& st) {
        return std::any_of(list.begin(), list.end(), [&](const struct stat& s) { return same_file(s, st); });
    };
    // The existing entry, through a link too: one of the project's files under another name.
    if (struct stat st {}; ::fstatat(dir, name.c_str(), &st, 0) == 0 && (among(files, st) || among(folders, st)))
        return true;
    // Then the folder and every folder above it.
    platform::UniqueFd at(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (bool first = true; at; first = false) {
        struct stat st {};
        if (::fstat(at.get(), &st) != 0) return false;
        if (first && same_file(st, root) && kept_name(name)) return true;
        if (among(folders, st)) return true;
        platform::UniqueFd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0 || same_file(above, st)) return false;
        at = std::move(up);
    }
    return false;
}

// Whether the open folder `dir` holds a mod project: its mod.json, or the
// lock of a window that has it open or is creating it.
bool holds_project(int dir) {
    struct stat st {};
    return ::fstatat(dir, kModFile, &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           ::fstatat(dir, kLockFile, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The path of the open folder `dir` as the system resolves it; `spelt` where
// the system does not say.
std::string folder_text(int dir, const fs::path& spelt) {
    std::error_code ec;
    fs::path real = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(dir), ec);
    return ec || real.empty() ? spelt.lexically_normal().string() : real.string();
}

// The folder of a mod project, whoever has it open, that the entry `name` of
// the open folder `dir` would be part of: `dir` itself when it holds a
// project and `name` is one the project keeps, or the project above a
// scripts, textures or build folder that `dir` lies in. `spelt` is the
// folder's path as given, for the message when the system cannot say.
std::optional<std::string> project_around(int dir, const std::string& name, const fs::path& spelt) {
    if (kept_name(name) && holds_project(dir)) return folder_text(dir, spelt);
    platform::UniqueFd at(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fs::path at_spelt = spelt;
    while (at) {
        struct stat st {};
        if (::fstat(at.get(), &st) != 0) return std::nullopt;
        platform::UniqueFd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0 || same_file(above, st)) return std::nullopt;
        at_spelt /= "..";
        if (holds_project(up.get()))
            for (const char* kept : kKeptFolders) {
                struct stat k {};
                if (::fstatat(up.get(), kept, &k, 0) == 0 && same_file(k, st)) return folder_text(up.get(), at_spelt);
            }
        at = std::move(up);
    }
    return std::nullopt;
}

// The folder a destination goes into, opened once, and the name in it.
struct Destination {
    platform::UniqueFd dir;
    std::string name;
};

Expected<Destination, std::string> open_destination(const fs::path& dest) {
    const std::string name = dest.filename().string();
    if (name.empty() || name == "." || name == "..") return unexpected(platform::path_error_text(dest, EISDIR));
    const fs::path parent = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
    platform::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return unexpected(platform::path_error_text(dest, errno));
    return Destination{std::move(dir), name};
}

}  // namespace

bool is_project_file(const fs::path& project, const fs::path& file) {
    auto at = open_destination(file);
    return at && is_project_entry(project, at->dir.get(), at->name);
}

Expected<std::optional<fs::path>, std::string> open_project_folder(AppState& state) {
    auto work = state.work.read();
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

// The folder `dest` is written into, opened once and judged as itself; or why
// it may not be written to.
Expected<Destination, std::string> export_destination(const Install* install, const std::optional<fs::path>& project,
                                                      const fs::path& dest) {
    if (dest.empty()) return unexpected(std::string("no destination file was given"));
    if (install && is_install_file(*install, dest))
        return unexpected(dest.string() +
                          ": this is one of the game's own files, which the editor never changes — choose "
                          "another destination");
    auto at = open_destination(dest);
    if (!at) return unexpected(std::move(at.error()));
    if (project && is_project_entry(*project, at->dir.get(), at->name))
        return unexpected(dest.string() +
                          ": this is part of the open mod project, whose files only the editor writes — choose "
                          "another destination");
    // Any other window's project, or one that no window has open, is kept the same way.
    const fs::path parent = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
    if (auto other = project_around(at->dir.get(), at->name, parent))
        return unexpected(dest.string() + ": this is part of the mod project in " + *other +
                          ", whose files only the editor writes — choose another destination");
    return std::move(*at);
}

}  // namespace

Expected<void, std::string> write_export_file(const Install* install, const std::optional<fs::path>& project,
                                              const fs::path& dest, std::span<const unsigned char> bytes) {
    auto at = export_destination(install, project, dest);
    if (!at) return unexpected(std::move(at.error()));
    return platform::write_file_atomic_at(at->dir.get(), dest, at->name, bytes, 0644);
}

Expected<void, std::string> write_export_file_from(
    const Install* install, const std::optional<fs::path>& project, const fs::path& dest,
    const platform::Produce& produce) {
    auto at = export_destination(install, project, dest);
    if (!at) return unexpected(std::move(at.error()));
    return platform::write_file_atomic_from_at(at->dir.get(), dest, at->name, produce, 0644);
}

}  // namespace brundax::app
