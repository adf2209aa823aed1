// The saved work that lives as files: the script sources of a project (one
// folder per scenario tag under "scripts", one .hsc file per source) and the
// replacement images of textures (one PNG per texture under "textures").

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <iterator>
#include <utility>
#include <locale.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/utf8.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

// A folder name that stays where it is put.
bool plain_folder_name(std::string_view part) {
    // An empty part passes here, so both users of this check rule emptiness out themselves. The
    // backslash and colon are refused along with the slash because on Windows they separate
    // folders or name a drive.
    return part != "." && part != ".." && part.find_first_of("\\/:") == std::string_view::npos;
}

// The characters of the Unicode general category No (other numbers: "\u00B2",
// "\u00BD", "\u2460", ...), which the C library's classes leave out; ranges of
// Unicode 14.0.0, in ascending order.
constexpr std::pair<char32_t, char32_t> kOtherNumbers[] = {
    {0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}, {0x9F4, 0x9F9}, {0xB72, 0xB77}, {0xBF0, 0xBF2}, {0xC78, 0xC7E},
    {0xD58, 0xD5E}, {0xD70, 0xD78}, {0xF2A, 0xF33}, {0x1369, 0x137C}, {0x17F0, 0x17F9}, {0x19DA, 0x19DA},
    {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x215F}, {0x2189, 0x2189}, {0x2460, 0x249B},
    {0x24EA, 0x24FF}, {0x2776, 0x2793}, {0x2CFD, 0x2CFD}, {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F},
    {0x3251, 0x325F}, {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0xA830, 0xA835}, {0x10107, 0x10133}, {0x10175, 0x10178},
    {0x1018A, 0x1018B}, {0x102E1, 0x102FB}, {0x10320, 0x10323}, {0x10858, 0x1085F}, {0x10879, 0x1087F},
    {0x108A7, 0x108AF}, {0x108FB, 0x108FF}, {0x10916, 0x1091B}, {0x109BC, 0x109BD}, {0x109C0, 0x109CF},
    {0x109D2, 0x109FF}, {0x10A40, 0x10A48}, {0x10A7D, 0x10A7E}, {0x10A9D, 0x10A9F}, {0x10AEB, 0x10AEF},
    {0x10B58, 0x10B5F}, {0x10B78, 0x10B7F}, {0x10BA9, 0x10BAF}, {0x10CFA, 0x10CFF}, {0x10E60, 0x10E7E},
    {0x10F1D, 0x10F26}, {0x10F51, 0x10F54}, {0x10FC5, 0x10FCB}, {0x11052, 0x11065}, {0x111E1, 0x111F4},
    {0x1173A, 0x1173B}, {0x118EA, 0x118F2}, {0x11C5A, 0x11C6C}, {0x11FC0, 0x11FD4}, {0x16B5B, 0x16B61},
    {0x16E80, 0x16E96}, {0x1D2E0, 0x1D2F3}, {0x1D360, 0x1D378}, {0x1E8C7, 0x1E8CF}, {0x1EC71, 0x1ECAB},
    {0x1ECAD, 0x1ECAF}, {0x1ECB1, 0x1ECB4}, {0x1ED01, 0x1ED2D}, {0x1ED2F, 0x1ED3D}, {0x1F100, 0x1F10C}};

bool is_other_number(char32_t cp) {
    // The ranges are sorted and do not overlap, so only the last one that starts at or before the
    // character can hold it. For U+00BD the search stops at 0x9F4, and the range before it, 0xBC
    // to 0xBE, holds it; for U+00BA it stops at 0xBC, and the range before it ends at 0xB9, so the
    // answer is no. A character below 0xB2 has no range before it, which the test against the
    // beginning catches. A new range must keep the order.
    auto it = std::upper_bound(std::begin(kOtherNumbers), std::end(kOtherNumbers), cp,
                               [](char32_t c, const std::pair<char32_t, char32_t>& r) { return c < r.first; });
    return it != std::begin(kOtherNumbers) && cp <= std::prev(it)->second;
}

// Letters and digits of any script: the C.UTF-8 letters and digits (alphabetic
// characters, decimal and letter numbers) and the other numbers.
bool is_letter_or_digit(char32_t cp) {
    // ASCII is settled without the C library, so these answers hold even when the locale below
    // cannot be had.
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    if (is_other_number(cp)) return true;
    // Made once, at the first character that gets this far, and kept for the life of the process.
    // The classes come from this locale object and not from the process's current locale, so the
    // user's settings do not change which file names come out.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    // Without the locale, letters beyond ASCII count as neither letter nor digit and become "_" in
    // names; the other numbers were already accepted above.
    if (utf8 == locale_t(0)) return false;
    return iswalnum_l(wint_t(cp), utf8) != 0;
}

// Each character of `s` kept when `keep` says so, else "_"; an ill-formed
// byte is one character of its own.
template <class Keep>
std::string map_chars(std::string_view s, Keep keep) {
    std::string out;
    // The result is never longer than the input: a kept character keeps its bytes and a replaced
    // one shrinks to a single "_", so a refused three-byte character gives one underscore, not
    // three.
    out.reserve(s.size());
    for (std::size_t p = 0; p < s.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode(s.substr(p), cp);
        if (len != 0 && keep(cp)) out.append(s.substr(p, len));
        else out.push_back('_');
        // A length of zero marks an ill-formed byte; stepping over one byte keeps the loop moving.
        p += len ? len : 1;
    }
    return out;
}

}  // namespace

// Refuses what it cannot place instead of altering it, unlike texture_file_path. Group "g" with
// tag "a//b" gives scripts/g/a/b under the root, as empty parts are dropped. The functions below
// pass an empty root to get the path relative to the project, and hand the real root on
// separately.
Expected<fs::path, std::string> script_file_path(const fs::path& root, std::string_view group, std::string_view tag) {
    auto refused = [&] {
        return unexpected("the scripts of " + std::string(group) + " tag \"" + std::string(tag) +
                          "\" have no folder: every part of the group and tag path must be a plain folder name");
    };
    if (group.empty() || !plain_folder_name(group)) return refused();
    fs::path folder = root / "scripts" / fs::path(std::string(group));
    bool any = false;
    // The bound includes the size so that an empty tag or one ending in a slash still gets a last,
    // empty part; the step past it then ends the loop.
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
    // A tag such as "" or "/" would otherwise name the group's own folder, which the folders of
    // all its tags share.
    if (!any) return refused();
    return folder;
}

// A dot is replaced too, so the only dot in a written file name is that of ".hsc": "my file.v2"
// becomes "my_file_v2".
std::string sanitize_script_name(std::string_view name) {
    return map_chars(name, [](char32_t cp) { return cp == '-' || is_letter_or_digit(cp); });
}

Expected<void, std::string> write_project_scripts(const fs::path& root, std::string_view group, std::string_view tag,
                                                  const std::vector<ScriptFile>& sources) {
    auto folder = script_file_path(fs::path(), group, tag);
    if (!folder) return unexpected(std::move(folder.error()));
    std::vector<ProjectFolderFile> files;
    files.reserve(sources.size());
    // A source without a name gets no file.
    for (const ScriptFile& s : sources)
        if (!s.name.empty()) files.emplace_back(sanitize_script_name(s.name) + ".hsc", s.text);
    // The set is written whole into a new folder and swapped in: a failure
    // leaves the old set or the new one, never a mixture.
    return replace_project_folder(root, *folder, files, kProjectTextLimit);
}

Expected<std::vector<ScriptFile>, std::string> read_project_scripts(const fs::path& root, std::string_view group,
                                                                    std::string_view tag) {
    auto folder = script_file_path(fs::path(), group, tag);
    if (!folder) return unexpected(std::move(folder.error()));
    auto files = read_project_folder(root, *folder, "hsc", kProjectTextLimit);
    if (!files) return unexpected(std::move(files.error()));
    std::vector<ScriptFile> out;
    if (!*files) return out;  // no folder, no sources
    out.reserve((*files)->size());
    for (auto& [file_name, text] : **files) {
        // One file that is not UTF-8 fails the whole reading, so the caller never gets a partial
        // set.
        if (!utf8::is_valid(text)) return unexpected((root / *folder / file_name).string() + ": the file is not UTF-8 text");
        // Only the last extension goes: "a.b.hsc" gives the name "a.b".
        std::string name = file_name.substr(0, file_name.rfind('.'));
        // The source is still returned, with its text, under an empty name.
        if (!utf8::is_valid(name)) name.clear();
        out.push_back(ScriptFile{std::move(name), std::move(text)});
    }
    // Names are compared byte by byte, whatever the locale; sources with equal names, such as
    // several emptied ones, stay in the order they were read.
    std::stable_sort(out.begin(), out.end(), [](const ScriptFile& a, const ScriptFile& b) { return a.name < b.name; });
    return out;
}

Expected<void, std::string> remove_project_scripts(const fs::path& root, std::string_view group,
                                                   std::string_view tag) {
    auto folder = script_file_path(fs::path(), group, tag);
    if (!folder) return unexpected(std::move(folder.error()));
    auto removed = remove_project_folder(root, *folder);
    if (!removed) return unexpected(std::move(removed.error()));
    return {};
}

// Dots survive here, unlike in script names, so a ".." is left for texture_file_path to deal with.
std::string sanitize_path_component(std::string_view piece) {
    return map_chars(piece, [](char32_t cp) { return cp == '-' || cp == '.' || cp == '_' || is_letter_or_digit(cp); });
}

Expected<fs::path, std::string> texture_file_path(const fs::path& root, std::string_view path) {
    fs::path file = root / "textures";
    std::string last;
    // Each piece waits in "last" until the next one turns up, so that ".png" goes on the final
    // piece alone: "ui/am mo" gives textures/ui/am_mo.png.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::string name = sanitize_path_component(piece);
        // No piece can climb out of the textures folder: "../a" becomes textures/__/a.png. The
        // search resumes after the two underscores, so "..." becomes "__.".
        for (std::size_t p = name.find(".."); p != std::string::npos; p = name.find("..", p + 2)) name.replace(p, 2, "__");
        if (!last.empty()) file /= last;
        last = std::move(name);
    }
    // A non-empty piece never maps to an empty name, so this is reached only when the path is
    // empty or all slashes.
    if (last.empty()) return unexpected("the texture \"" + std::string(path) + "\" has no file name to store its image under");
    // The extension is appended, not substituted, so "a.v2" is stored as "a.v2.png" and keeps its
    // own ending.
    return file / (last + ".png");
}

Expected<void, std::string> write_project_texture(const fs::path& root, std::string_view path,
                                                  const std::vector<unsigned char>& bytes) {
    auto file = texture_file_path(fs::path(), path);
    if (!file) return unexpected(std::move(file.error()));
    return write_project_file(root, *file, bytes, kProjectImageLimit);
}

Expected<std::vector<unsigned char>, std::string> read_project_texture(const fs::path& root, std::string_view path) {
    auto file = texture_file_path(fs::path(), path);
    if (!file) return unexpected(std::move(file.error()));
    auto bytes = read_project_file(root, *file, kProjectImageLimit);
    if (!bytes) return unexpected(std::move(bytes.error()));
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

// The path goes through the same mapping as in writing and reading, so all three reach the same
// file for one texture.
Expected<void, std::string> remove_project_texture(const fs::path& root, std::string_view path) {
    auto file = texture_file_path(fs::path(), path);
    if (!file) return unexpected(std::move(file.error()));
    auto removed = remove_project_file(root, *file);
    if (!removed) return unexpected(std::move(removed.error()));
    return {};
}

}  // namespace brundax::app
