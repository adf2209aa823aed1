// The saved work that lives as files: the script sources of a project (one
// folder per scenario tag under "scripts", one .hsc file per source) and the
// replacement images of textures (one PNG per texture under "textures").

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "brundax/app/project.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/utf8.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

// A folder name that stays where it is put.
bool plain_folder_name(std::string_view part) {
    return part != "." && part != ".." && part.find_first_of("\\/:") == std::string_view::npos;
}

// Letters and digits of any script, by the C.UTF-8 character classes.
bool is_letter_or_digit(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 == locale_t(0)) return false;
    return iswalnum_l(wint_t(cp), utf8) != 0;
}

// Each character of `s` kept when `keep` says so, else "_"; an ill-formed
// byte is one character of its own.
template <class Keep>
std::string map_chars(std::string_view s, Keep keep) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t p = 0; p < s.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode(s.substr(p), cp);
        if (len != 0 && keep(cp)) out.append(s.substr(p, len));
        else out.push_back('_');
        p += len ? len : 1;
    }
    return out;
}

std::string os_text(int error_number) { return platform::os_error_text(error_number); }

// Refuses `target` when a folder between `root` and it (or it itself) is a
// symbolic link: what is removed there must lie inside the project.
Expected<void, std::string> no_links_below(const fs::path& root, const fs::path& target) {
    fs::path at = root;
    for (const fs::path& piece : target.lexically_relative(root)) {
        at /= piece;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return {};  // nothing there yet, nothing to follow
        if (S_ISLNK(st.st_mode))
            return unexpected(at.string() + " is a symbolic link; the project's files are not removed through it");
    }
    return {};
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Expected<fs::path, std::string> script_file_path(const fs::path& root, std::string_view group, std::string_view tag) {
    auto refused = [&] {
        return unexpected("the scripts of " + std::string(group) + " tag \"" + std::string(tag) +
                          "\" have no folder: every part of the group and tag path must be a plain folder name");
    };
    if (group.empty() || !plain_folder_name(group)) return refused();
    fs::path folder = root / "scripts" / fs::path(std::string(group));
    bool any = false;
    for (std::size_t start = 0; start <= tag.size();) {
        std::size_t end = tag.find('/', start);
        if (end == std::string_view::npos) end = tag.size();
        const std::string_view part = tag.substr(start, end - start);
        if (!part.empty()) {
            if (!plain_folder_name(part)) return refused();
            folder /= fs::path(std::string(part));
            any = true;
        }
        start = end + 1;
    }
    if (!any) return refused();
    return folder;
}

std::string sanitize_script_name(std::string_view name) {
    return map_chars(name, [](char32_t cp) { return cp == '-' || is_letter_or_digit(cp); });
}

Expected<void, std::string> write_project_scripts(const fs::path& root, std::string_view group, std::string_view tag,
                                                  const std::vector<ScriptFile>& sources) {
    auto folder = script_file_path(root, group, tag);
    if (!folder) return unexpected(std::move(folder.error()));
    if (auto linked = no_links_below(root, *folder); !linked) return unexpected(std::move(linked.error()));
    std::error_code ec;
    fs::remove_all(*folder, ec);  // a set's old sources go; a missing folder is no failure
    ec.clear();
    fs::create_directories(*folder, ec);
    if (ec) return unexpected(os_text(ec.value()));
    for (const ScriptFile& s : sources) {
        if (s.name.empty()) continue;
        auto written = platform::write_file_atomic(
            *folder / (sanitize_script_name(s.name) + ".hsc"),
            std::span(reinterpret_cast<const unsigned char*>(s.text.data()), s.text.size()), 0644);
        if (!written) return unexpected(std::move(written.error()));
    }
    return {};
}

Expected<std::vector<ScriptFile>, std::string> read_project_scripts(const fs::path& root, std::string_view group,
                                                                    std::string_view tag) {
    auto folder = script_file_path(root, group, tag);
    if (!folder) return unexpected(std::move(folder.error()));
    std::vector<ScriptFile> out;
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return out;  // no folder, no sources
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        const std::string file_name = p.filename().native();
        const std::size_t dot = file_name.rfind('.');
        if (dot == std::string::npos || file_name.compare(dot + 1, std::string::npos, "hsc") != 0) continue;
        std::string name = file_name.substr(0, dot);
        if (!utf8::is_valid(name)) name.clear();
        auto text = platform::read_file(p);
        if (!text) return unexpected(std::move(text.error()));
        if (!utf8::is_valid(*text)) return unexpected(p.string() + ": the file is not UTF-8 text");
        out.push_back(ScriptFile{std::move(name), std::move(*text)});
    }
    std::stable_sort(out.begin(), out.end(), [](const ScriptFile& a, const ScriptFile& b) { return a.name < b.name; });
    return out;
}

Expected<void, std::string> remove_project_scripts(const fs::path& root, std::string_view group,
                                                   std::string_view tag) {
    auto folder = script_file_path(root, group, tag);
    if (!folder) return unexpected(std::move(folder.error()));
    if (!entry_exists(*folder)) return {};
    if (auto linked = no_links_below(root, *folder); !linked) return unexpected(std::move(linked.error()));
    std::error_code ec;
    fs::remove_all(*folder, ec);
    if (ec) return unexpected(os_text(ec.value()));
    return {};
}

std::string sanitize_path_component(std::string_view piece) {
    return map_chars(piece, [](char32_t cp) { return cp == '-' || cp == '.' || cp == '_' || is_letter_or_digit(cp); });
}

Expected<fs::path, std::string> texture_file_path(const fs::path& root, std::string_view path) {
    fs::path file = root / "textures";
    std::string last;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::string name = sanitize_path_component(piece);
        for (std::size_t p = name.find(".."); p != std::string::npos; p = name.find("..", p + 2)) name.replace(p, 2, "__");
        if (!last.empty()) file /= last;
        last = std::move(name);
    }
    if (last.empty()) return unexpected("the texture \"" + std::string(path) + "\" has no file name to store its image under");
    return file / (last + ".png");
}

Expected<void, std::string> write_project_texture(const fs::path& root, std::string_view path,
                                                  const std::vector<unsigned char>& bytes) {
    auto file = texture_file_path(root, path);
    if (!file) return unexpected(std::move(file.error()));
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec) return unexpected(platform::path_error_text(file->parent_path(), ec.value()));
    return platform::write_file_atomic(*file, bytes, 0644);
}

Expected<std::vector<unsigned char>, std::string> read_project_texture(const fs::path& root, std::string_view path) {
    auto file = texture_file_path(root, path);
    if (!file) return unexpected(std::move(file.error()));
    auto bytes = platform::read_file(*file);
    if (!bytes) return unexpected(std::move(bytes.error()));
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

Expected<void, std::string> remove_project_texture(const fs::path& root, std::string_view path) {
    auto file = texture_file_path(root, path);
    if (!file) return unexpected(std::move(file.error()));
    if (!entry_exists(*file)) return {};
    if (auto linked = no_links_below(root, file->parent_path()); !linked) return unexpected(std::move(linked.error()));
    if (::unlink(file->c_str()) != 0) return unexpected(platform::path_error_text(*file, errno));
    return {};
}

}  // namespace brundax::app
