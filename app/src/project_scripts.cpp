// The script sources of a project: one folder per scenario tag under
// "scripts", one .hsc file per source.

#include <clocale>
#include <cwctype>
#include <fstream>
#include <locale.h>
#include <system_error>

#include "brundax/app/project.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

// A folder name that stays where it is put.
bool plain_folder_name(std::string_view part) {
    // An empty part passes this test, so callers deal with emptiness themselves. Separators are
    // refused because one part could otherwise add levels or, with a leading slash, replace the
    // whole path it is appended to.
    return part != "." && part != ".." && part.find_first_of("\\/:") == std::string_view::npos;
}

// Letters and digits of any script, by the C.UTF-8 character classes.
bool is_letter_or_digit(std::uint32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    // Made once, on the first non-ASCII character, and kept for the life of the process. If the
    // system lacks this locale, only ASCII letters and digits count.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 == locale_t(0)) return false;
    return iswalnum_l(wint_t(cp), utf8) != 0;
}

// The next code point of UTF-8 text and its length; an invalid byte is one
// character of its own (0xFFFFFFFF).
std::pair<std::uint32_t, std::size_t> next_code_point(std::string_view s, std::size_t p) {
    const auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) return {b, 1};
    // The lead byte gives the length: C2 to DF two bytes, E0 to EF three, F0 to F4 four. Anything
    // else from 80 up cannot start a character and gives 0. For C3 A9 the length is 2, and the
    // bits 03 and 29 join to E9.
    const std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? (b <= 0xEF ? 3 : 0) : b >= 0xC2 ? 2 : 0;
    if (len == 0 || p + len > s.size()) return {0xFFFFFFFF, 1};
    std::uint32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(s[p + i]);
        if ((c & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

}  // namespace

// Maps group "scenario" and tag "levels/test" to root/scripts/scenario/levels/test. It only builds
// the path and does not touch the disk.
Expected<fs::path, std::string> script_file_path(const fs::path& root, std::string_view group, std::string_view tag) {
    auto refused = [&] {
        return unexpected("the scripts of " + std::string(group) + " tag \"" + std::string(tag) +
                          "\" have no folder: every part of the group and tag path must be a plain folder name");
    };
    if (group.empty() || !plain_folder_name(group)) return refused();
    fs::path folder = root / "scripts" / fs::path(std::string(group));
    bool any = false;
    // For "a/b" the parts start at 0 and 2, and the next start, 4, lies past the size and ends the
    // loop. Empty parts, as in "a//b" or "a/", are skipped.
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
    // A tag without a single part would name the folder of the whole group, and the callers delete
    // the folder they get.
    if (!any) return refused();
    return folder;
}

// Replaces each other character by one underscore, however many bytes it has: "my script.v2"
// becomes "my_script_v2". No dot or separator survives, so the result stays a single file name.
std::string sanitize_script_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t p = 0; p < name.size();) {
        const auto [cp, len] = next_code_point(name, p);
        if (cp == '-' || (cp != 0xFFFFFFFF && is_letter_or_digit(cp))) out.append(name.substr(p, len));
        else out.push_back('_');
        p += len;
    }
    return out;
}

Expected<void, std::string> write_project_scripts(const fs::path& root, std::string_view group, std::string_view tag,
                                                  const std::vector<ScriptFile>& sources) {
    auto folder = script_file_path(root, group, tag);
    if (!folder) return unexpected(std::move(folder.error()));
    std::error_code ec;
    fs::remove_all(*folder, ec);  // a set's old sources go; a missing folder is no failure
    ec.clear();
    fs::create_directories(*folder, ec);
    if (ec) return unexpected(ec.message());
    for (const ScriptFile& s : sources) {
        // A source without a name would end up as a bare ".hsc".
        if (s.name.empty()) continue;
        std::ofstream out(*folder / (sanitize_script_name(s.name) + ".hsc"), std::ios::binary | std::ios::trunc);
        if (!out) return unexpected(std::error_code(errno, std::generic_category()).message());
        out.write(s.text.data(), std::streamsize(s.text.size()));
        out.flush();
        // EIO stands in when errno is zero, so that a failed write is not reported with the text
        // for success.
        if (!out) return unexpected(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    }
    return {};
}

// A folder that does not exist counts as removed, so a repeated call succeeds.
Expected<void, std::string> remove_project_scripts(const fs::path& root, std::string_view group,
                                                   std::string_view tag) {
    auto folder = script_file_path(root, group, tag);
    if (!folder) return unexpected(std::move(folder.error()));
    std::error_code ec;
    if (!fs::exists(*folder, ec)) return {};
    fs::remove_all(*folder, ec);
    if (ec) return unexpected(ec.message());
    return {};
}

}  // namespace brundax::app
