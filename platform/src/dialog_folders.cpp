/*
 * Remembers, for each kind of dialog, the folder of the last choice, and turns typed text into a
 * folder. dialog_kind makes a key, chose stores a folder under it and start reads it back, so both
 * must be given the same key. Paths are worked out from their text alone; the disk is asked only
 * through the caller's is_folder check or is_existing_folder.
 */
#include "brundax/platform/dialog_folders.hpp"

#include <system_error>

namespace brundax::platform {

namespace fs = std::filesystem;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// The extension of a file name: what follows its last ".", unless the name
// starts with that dot or ends with it.
std::string_view extension_of(std::string_view name) {
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

}  // namespace

std::string dialog_kind(bool folder, std::string_view title, std::span<const std::string> filter_extensions,
                        std::string_view suggested_name) {
    if (folder) return "folder:" + std::string(title);
    // The first usable filter decides; empty ones and "*" tell nothing of the type. "PNG" and
    // "png" share the kind "file:png"; with no usable filter and no extension the kind is plain
    // "file:".
    for (const std::string& ext : filter_extensions)
        if (!ext.empty() && ext != "*") return "file:" + lowered(ext);
    return "file:" + lowered(extension_of(suggested_name));
}

fs::path DialogFolders::start(std::string_view kind, const std::optional<fs::path>& home,
                              const IsFolder& is_folder) const {
    // A remembered folder may be gone by now, so it is checked at each use; it stays stored even
    // when home is given instead.
    if (auto it = last_.find(kind); it != last_.end() && is_folder(it->second)) return it->second;
    if (home && home->is_absolute() && is_folder(*home)) return *home;
    return "/";
}

void DialogFolders::chose(std::string_view kind, const fs::path& chosen) {
    if (!chosen.is_absolute()) return;
    fs::path normal = chosen.lexically_normal();
    // "/a/b/" names the folder b, as "/a/b" does.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    // The holder is stored for a chosen folder too: "/a/b" stores "/a". The root has no holder and
    // stands for itself.
    fs::path holder = normal == normal.root_path() ? normal : normal.parent_path();
    auto it = last_.find(kind);
    if (it == last_.end()) last_.emplace(std::string(kind), holder);
    else it->second = holder;
}

std::optional<fs::path> typed_folder(std::string_view text, const fs::path& shown, const std::optional<fs::path>& home,
                                     const IsFolder& is_folder) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    fs::path path;
    if (text == "~" || text.starts_with("~/")) {
        if (!home) return std::nullopt;
        path = *home / std::string(text.substr(text.size() > 1 ? 2 : 1));
    } else if (text.front() == '/') {
        path = std::string(text);
    } else {
        if (!shown.is_absolute()) return std::nullopt;
        path = shown / std::string(text);
    }
    // With "/a/b" shown, ".." becomes "/a/b/..", which normalizes to "/a/"; the slash is then
    // dropped, giving "/a".
    path = path.lexically_normal();
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    if (!is_folder(path)) return std::nullopt;
    return path;
}

bool is_existing_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace brundax::platform
