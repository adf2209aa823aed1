#include "brundax/app/export_file.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "brundax/app/install.hpp"
#include "brundax/platform/files.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

bool same_file(const struct stat& a, const fs::path& other) {
    struct stat b {};
    return ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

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
            if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
        }
    }
    for (const auto& pak : install.pak_files)
        if (same_file(target, pak.path)) return true;
    return false;
}

Expected<void, std::string> write_export_file(const Install* install, const fs::path& dest,
                                              std::span<const unsigned char> bytes) {
    if (dest.empty()) return unexpected(std::string("no destination file was given"));
    if (install && is_install_file(*install, dest))
        return unexpected(dest.string() +
                          ": this is one of the game's own files, which the editor never changes — choose "
                          "another destination");
    return platform::write_file_atomic(dest, bytes, 0644);
}

}  // namespace brundax::app
