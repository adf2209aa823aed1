// The virtual directory tree: one level of the sorted file list at a time.

#include <algorithm>
#include <map>

#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "catalog/text_ops.hpp"

namespace brundax::app {

// Slashes at either end of path are dropped, so "/a/b/" and "a/b" list the same folder, and "" or
// "/" lists the root. An unknown folder gives an empty list, not an error.
std::vector<DirNode> dir_listing(const Install& install, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::string prefix(path);
    // The closing slash keeps "ab/x" out of the listing of "a".
    if (!prefix.empty()) prefix.push_back('/');

    const auto& files = install.files;
    // Relies on install.files being sorted by path: the search finds the first candidate, and the
    // loop stops at the first path without the prefix.
    auto it = std::lower_bound(files.begin(), files.end(), prefix,
                               [](const CatalogFile& f, const std::string& p) { return f.path < p; });
    struct Folder {
        std::uint64_t count = 0;
        std::uint64_t size = 0;
    };
    std::map<std::string_view, Folder> folders;  // names are views into the file paths
    std::vector<DirNode> file_rows;
    for (; it != files.end() && std::string_view(it->path).starts_with(prefix); ++it) {
        const std::string_view rest = std::string_view(it->path).substr(prefix.size());
        // With prefix "a/", the path "a/b/c/d" leaves "b/c/d" and counts towards folder "b", so
        // totals cover files at every depth. "a/e" has no further slash and becomes a file row.
        if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
            Folder& folder = folders[rest.substr(0, slash)];
            folder.count += 1;
            folder.size += it->size;
        } else {
            file_rows.push_back(DirNode{std::string(rest), it->path.str(), it->kind.str(), it->index, it->size, std::nullopt});
        }
    }

    std::vector<DirNode> out;
    out.reserve(folders.size() + file_rows.size());
    for (const auto& [name, folder] : folders) {
        std::string folder_path = prefix;
        folder_path.append(name);
        out.push_back(
            DirNode{std::string(name), std::move(folder_path), "dir", std::nullopt, folder.size, folder.count});
    }
    auto by_name = [](const DirNode& a, const DirNode& b) { return less_ignoring_case(a.name, b.name); };
    // Folders and files are sorted separately so that folders come first. Stability keeps names
    // that compare equal without case in their earlier order.
    std::stable_sort(out.begin(), out.end(), by_name);
    std::stable_sort(file_rows.begin(), file_rows.end(), by_name);
    std::move(file_rows.begin(), file_rows.end(), std::back_inserter(out));
    return out;
}

}  // namespace brundax::app
