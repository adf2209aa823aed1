/*
 * Locates the game's container folder and a decoder library from remembered settings, environment
 * variables and well-known folders. detect_install drives the search: it tries the sources in
 * order of preference, turns user-given texts into paths with the two resolve functions, and
 * searches the Steam and Epic folders when those give nothing. The Steam library folders are
 * gathered from fixed places and from the lists Steam keeps there, and serve both searches. File
 * system errors are mostly taken as absence, so one unreadable folder does not end the detection.
 */
#include "brundax/app/discovery.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include "brundax/app/settings.hpp"
#include "brundax/app/text.hpp"
#include "brundax/platform/files.hpp"
#include "brundax/lines.hpp"
#include "brundax/utf8.hpp"
#include "ue_iostore/oodle.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

// Counted over all roots of one find_oodle_dll call. On reaching it the search stops and returns
// the best library found so far.
constexpr std::size_t kMaxFoldersListed = 20'000;

// libraryfolders.vdf: Steam writes a few lines per library and one per game
// installed in it (a library of a thousand games: some 40 KB). A list of more
// than 1 MiB is not read, and of one list at most 64 library folders are taken.
constexpr std::uint64_t kMaxLibraryListBytes = std::uint64_t(1) << 20;
constexpr std::size_t kMaxListedLibraries = 64;
// Depths count the root itself: 1 looks only at the root's own entries, 2 also at those of its
// direct subfolders.
constexpr int kDepthNamed = 1;
constexpr int kDepthEpic = 8;
constexpr int kDepthSteam = 7;
constexpr int kDepthDownloads = 2;

// Entries must be written in lower case, since a folder's name is lower-cased before it is looked
// up here.
constexpr std::array<std::string_view, 10> kNeverEntered = {
    ".git",        "saved",        "movies",        "content",
    "windowsapps", "intermediate", "node_modules",  "$recycle.bin",
    "system volume information",   "deriveddatacache"};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The extension: the text after the last dot, none when the only dot leads the name.
std::string_view extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Strips blanks and surrounding double quotes, as paths are often pasted.
std::string_view unquote(std::string_view text) {
    std::string_view s = trim_unicode(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    // Trimmed again because blanks may lie inside the quotes: `" /games "` loses its quotes first
    // and then the blanks around /games.
    return trim_unicode(s);
}

// What a cleaned text names when it exists (links followed), and whether it is a folder.
struct Existing {
    fs::path path;
    bool folder;
};
std::optional<Existing> existing_path(std::string_view text) {
    if (text.empty()) return std::nullopt;
    fs::path p{std::string(text)};
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return std::nullopt;
    return Existing{std::move(p), fs::is_directory(st)};
}

std::vector<fs::path> existing_dirs(std::vector<fs::path> dirs) {
    std::erase_if(dirs, [](const fs::path& p) { return !is_dir(p); });
    return dirs;
}

}  // namespace

std::string downloaded_library_note(const fs::path& library) {
    return "Found an Oodle library at " + path_text(library) +
           ", among downloaded files. Downloaded code is never loaded unless you choose it, so the built-in "
           "decoder will be used; to use this library, choose it below if you trust where it came from.";
}

// One entry ending in .pak or .utoc, in any ASCII case, is enough. The folder is listed without
// descending, and a folder that cannot be opened counts as having none.
bool dir_has_containers(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().native();
        if (!utf8::is_valid(name)) continue;
        const std::string ext = ascii_lower(extension_of(name));
        if (ext == "pak" || ext == "utoc") return true;
    }
    return false;
}

std::optional<fs::path> resolve_paks_dir(std::string_view text) {
    auto named = existing_path(unquote(text));
    if (!named) return std::nullopt;
    fs::path p = std::move(named->path);
    // A file stands for the folder that holds it. A bare file name has an empty parent, which is
    // refused instead of being read as the current folder.
    if (!named->folder) {
        p = p.parent_path();
        if (p.empty()) return std::nullopt;
    }
    if (!is_dir(p)) return std::nullopt;
    // Tried in this order, from the named folder itself down through the levels of the game's
    // folder tree, so the text may name the container folder or one of several folders above it.
    static const std::array<fs::path, 5> kCandidates = {
        fs::path(), fs::path("Halo Campaign Evolved") / "Meteorite" / "Content" / "Paks",
        fs::path("Meteorite") / "Content" / "Paks", fs::path("Content") / "Paks", fs::path("Paks")};
    for (const fs::path& rel : kCandidates) {
        // Joining an empty path would add a trailing separator, so the named folder is used as it
        // stands.
        fs::path candidate = rel.empty() ? p : p / rel;
        if (is_dir(candidate) && dir_has_containers(candidate)) return candidate;
    }
    return std::nullopt;
}

// Splits the line at its double quotes and drops blank pieces. A line `"path"  "/mnt/games"`
// leaves the pieces path and /mnt/games, and the second is the answer. Lines with another key, or
// with no value after it, give nothing.
std::optional<std::string> parse_library_folder_line(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t q = line.find('"', start);
        std::string_view piece = line.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start);
        bool blank = std::all_of(piece.begin(), piece.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
        });
        if (!blank) pieces.push_back(piece);
        if (q == std::string_view::npos) break;
        start = q + 1;
    }
    if (pieces.size() < 2 || pieces[0] != "path") return std::nullopt;
    std::string folder;
    std::string_view v = pieces[1];
    for (std::size_t i = 0; i < v.size(); ++i) {
        folder.push_back(v[i]);
        // An escaped backslash is written as two, so the second of each pair is skipped: four in a
        // row become two.
        if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '\\') ++i;
    }
    return folder;
}

// Each thread has its own counters, so they need no lock, and a caller sees only the work done on
// its own thread.
DiscoveryWork& discovery_work() noexcept {
    thread_local DiscoveryWork work;
    return work;
}

std::vector<fs::path> steam_candidates(const platform::Places& places) {
    std::vector<fs::path> out;
    if (places.home) {
        const fs::path& h = *places.home;
        out.push_back(h / ".local/share/Steam");
        out.push_back(h / ".steam/steam");
        out.push_back(h / ".steam/root");
        out.push_back(h / ".steam/debian-installation");
        out.push_back(h / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
        out.push_back(h / "snap/steam/common/.local/share/Steam");
    }
    for (const fs::path& v : places.volume_roots) {
        out.push_back(v / "Steam");
        out.push_back(v / "SteamLibrary");
        out.push_back(v / "Games" / "Steam");
    }
    return out;
}

// Keeps the candidates that really hold steamapps/common, in canonical form, so that one folder
// reached through different links gives equal paths.
std::vector<fs::path> steam_common_dirs(const std::vector<fs::path>& candidates) {
    std::vector<fs::path> out;
    for (const fs::path& c : candidates) {
        fs::path common = c / "steamapps" / "common";
        if (!is_dir(common)) continue;
        std::error_code ec;
        fs::path canon = fs::canonical(common, ec);
        if (!ec) out.push_back(std::move(canon));
    }
    return out;
}

std::vector<fs::path> steam_library_dirs(const platform::Places& places) {
    std::vector<fs::path> candidates = steam_candidates(places);
    const std::size_t own = candidates.size();
    // ~/.steam/steam, ~/.steam/root and the installation itself are often one
    // folder under three names: each list is read once, by where it lies.
    std::vector<fs::path> lists_read;
    std::vector<std::string> listed;
    // Runs by index up to `own` because the body appends to `candidates`. An iterator could be
    // invalidated by that, and without the bound the lists of the added libraries would be read as
    // well.
    for (std::size_t i = 0; i < own; ++i) {
        for (const char* vdf : {"steamapps/libraryfolders.vdf", "config/libraryfolders.vdf"}) {
            std::error_code ec;
            fs::path list = fs::canonical(candidates[i] / vdf, ec);
            if (ec || std::find(lists_read.begin(), lists_read.end(), list) != lists_read.end()) continue;
            // Recorded before the read, so a list that is too large or unreadable is not tried
            // again under another name.
            lists_read.push_back(list);
            auto text = platform::read_file(list, kMaxLibraryListBytes);
            if (!text) continue;
            discovery_work().library_list_bytes += text->size();
            if (!utf8::is_valid(*text)) continue;
            std::size_t taken = 0;
            for_each_line(*text, [&](std::string_view line) {
                // The remaining lines are still visited but ignored. Only folders not yet listed
                // count towards the limit, so repeats do not use it up.
                if (taken == kMaxListedLibraries) return;
                auto folder = parse_library_folder_line(line);
                if (!folder || std::find(listed.begin(), listed.end(), *folder) != listed.end()) return;
                ++taken;
                listed.push_back(*folder);
                candidates.emplace_back(std::move(*folder));
            });
        }
    }
    std::vector<fs::path> dirs = steam_common_dirs(candidates);
    // Sorting brings equal paths together for std::unique. It also means that the result follows
    // path order, not the order of the candidates, and game_paks_dir takes its first match in that
    // order.
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    return dirs;
}

// Asks only that the folder exists. Unlike resolve_paks_dir, it does not look for container files
// in it.
std::optional<fs::path> game_paks_dir(const std::vector<fs::path>& common_dirs) {
    for (const fs::path& d : common_dirs) {
        fs::path paks = d / "Halo Campaign Evolved" / "Meteorite" / "Content" / "Paks";
        if (is_dir(paks)) return paks;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parse_oodle_library_version(std::string_view name) {
    if (auto v = iostore::parse_oodle_dll_version(name)) return v;
    return iostore::parse_oodle_so_version(name);
}

// Searches breadth-first from all roots together and returns the library with the highest version.
// The comparison is strict, so among equal versions the first one met stays, which is one at the
// shallowest level. A library is recognised by its file name alone; its contents are not read
// here.
std::optional<fs::path> find_oodle_dll(const std::vector<fs::path>& roots, int depth) {
    std::deque<std::pair<fs::path, int>> queue;
    for (const fs::path& r : roots) queue.emplace_back(r, 0);
    std::optional<std::pair<std::uint32_t, fs::path>> best;
    std::size_t taken = 0;
    while (!queue.empty() && taken < kMaxFoldersListed) {
        auto [dir, level] = std::move(queue.front());
        queue.pop_front();
        // Counted before the folder is opened, so missing and unreadable folders use up the limit
        // too.
        ++taken;
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().native();
            if (!utf8::is_valid(name)) continue;
            std::error_code sec;
            // The entry's own status, with links not followed: a link to a folder is not entered,
            // which keeps the walk out of cycles, while a link to a file is still judged by its
            // name.
            const fs::file_status lst = it->symlink_status(sec);
            if (sec) continue;
            if (fs::is_directory(lst)) {
                if (level + 1 < depth &&
                    std::find(kNeverEntered.begin(), kNeverEntered.end(), ascii_lower(name)) == kNeverEntered.end())
                    queue.emplace_back(it->path(), level + 1);
                continue;
            }
            auto version = parse_oodle_library_version(name);
            if (version && (!best || *version > best->first)) best.emplace(*version, it->path());
        }
    }
    if (!best) return std::nullopt;
    return best->second;
}

// A text naming a file is taken as it is, whatever the file is called. A text naming a folder
// gives the newest library lying directly in it.
std::optional<fs::path> resolve_oodle_path(std::string_view text) {
    auto named = existing_path(trim_unicode(text));
    if (!named) return std::nullopt;
    if (named->folder) return find_oodle_dll({named->path}, kDepthNamed);
    return std::move(named->path);
}

std::vector<fs::path> epic_roots(const platform::Places& places) {
    std::vector<fs::path> out;
    if (places.home) {
        const fs::path& h = *places.home;
        out.push_back(h / "Games" / "Heroic");
        for (const fs::path& prefix : {h / ".wine", h / "Games" / "epic-games-store"}) {
            out.push_back(prefix / "drive_c" / "Program Files" / "Epic Games");
            out.push_back(prefix / "drive_c" / "Program Files (x86)" / "Epic Games");
        }
    }
    for (const fs::path& v : places.volume_roots) {
        out.push_back(v / "Epic Games");
        out.push_back(v / "Program Files" / "Epic Games");
    }
    // Missing folders are dropped here; otherwise each would count towards the folder limit of
    // find_oodle_dll.
    return existing_dirs(std::move(out));
}

// Fills in what was found and puts into the note what was not. A source that is set but no longer
// resolves does not end the search: the next source is tried as if it had been unset.
DetectedInstall detect_install(const platform::Places& places) {
    // The settings file and the Steam libraries are read once, when first wanted.
    std::optional<Settings> remembered_settings;
    // Without a configuration folder the defaults are used. The result is kept, so both searches
    // see the same settings even if the file changes in between.
    auto settings = [&]() -> const Settings& {
        if (!remembered_settings)
            remembered_settings = places.config_dir ? load_settings_file(*places.config_dir / kSettingsFile) : Settings{};
        return *remembered_settings;
    };
    std::optional<std::vector<fs::path>> steam_dirs;
    auto steam = [&]() -> const std::vector<fs::path>& {
        if (!steam_dirs) steam_dirs = steam_library_dirs(places);
        return *steam_dirs;
    };

    // The game: remembered folder, then the environment, then the Steam libraries.
    std::optional<fs::path> paks;
    if (const auto& remembered = settings().paks) paks = resolve_paks_dir(*remembered);
    if (!paks)
        if (auto env = places.getenv("BRUNDAX_GAME_DIR")) paks = resolve_paks_dir(*env);
    if (!paks) paks = game_paks_dir(steam());

    // The library: each source in turn; the first that names one ends the search.
    std::optional<fs::path> oodle;
    std::optional<fs::path> downloaded;
    // Here the environment comes before the remembered choice, the reverse of the order used for
    // the game folder above.
    if (auto env = places.getenv("BRUNDAX_OODLE")) oodle = resolve_oodle_path(*env);
    if (!oodle)
        if (const auto& remembered = settings().oodle) oodle = resolve_oodle_path(*remembered);
    if (!oodle && places.program_dir) oodle = find_oodle_dll({*places.program_dir}, kDepthNamed);
    if (!oodle) oodle = find_oodle_dll(epic_roots(places), kDepthEpic);
    if (!oodle) oodle = find_oodle_dll(steam(), kDepthSteam);
    if (!oodle) {
        std::vector<fs::path> user_dirs;
        for (const auto& d : {places.downloads, places.desktop})
            if (d) user_dirs.push_back(*d);
        // Only named for the user: a library there is downloaded code.
        downloaded = find_oodle_dll(user_dirs, kDepthDownloads);
    }

    std::vector<std::string> notes;
    if (!paks) notes.emplace_back(kGameNote);
    // A library among the downloads changes only this note. `oodle` stays empty, so the result
    // does not name the library as one to use.
    if (!oodle) notes.push_back(downloaded ? downloaded_library_note(*downloaded) : std::string(kLibraryNote));

    DetectedInstall out;
    if (paks) out.paks = path_text(*paks);
    if (oodle) out.oodle = path_text(*oodle);
    if (!notes.empty()) {
        // With both the game and the library missing, the two notes become one text separated by a
        // space.
        std::string joined = notes[0];
        for (std::size_t i = 1; i < notes.size(); ++i) joined += " " + notes[i];
        out.note = std::move(joined);
    }
    return out;
}

// A name that is set but empty is passed over like a missing one, so the result is empty in no
// case.
std::string computer_name(const platform::Places& places) {
    if (auto name = places.getenv("COMPUTERNAME"); name && !name->empty()) return *name;
    if (places.host_name && !places.host_name->empty()) return *places.host_name;
    return "this device";
}

}  // namespace brundax::app
