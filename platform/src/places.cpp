/*
 * Finds the folders and names the program needs from its surroundings: home, configuration,
 * downloads, desktop, its own folder, mounted disks and the host name. system_places gathers them
 * in order, since the configuration folder may depend on home, and the user folders on both. The
 * two parse functions work on text alone, while system_places reads the files for them. What
 * cannot be found is left unset rather than reported as an error.
 */
#include "brundax/platform/places.hpp"

#include "brundax/lines.hpp"
#include "brundax/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace brundax::platform {

namespace fs = std::filesystem;

// A value that is not valid UTF-8 counts as unset, so callers receive only valid text.
std::optional<std::string> process_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    std::string s(v);
    if (!utf8::is_valid(s)) return std::nullopt;
    return s;
}

namespace {

std::string decode_mount_field(std::string_view f) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // The mount table writes a space, tab, line break or backslash as a backslash and three
        // octal digits: "\040" is 0*64 + 4*8 + 0 = 32, a space. Other text passes through
        // unchanged.
        if (f[i] == '\\' && i + 3 < f.size() && oct(f[i + 1]) && oct(f[i + 2]) && oct(f[i + 3])) {
            out.push_back(static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(f[i]);
    }
    return out;
}

// A list of what to keep, so proc, tmpfs, network mounts and any type not named here are left out.
// "fuseblk" is how FUSE file systems on a block device appear.
bool is_disk_fs(std::string_view type) {
    static constexpr std::array<std::string_view, 18> kTypes = {
        "ext2", "ext3",   "ext4",  "btrfs",   "xfs",   "zfs",    "f2fs",    "jfs",      "reiserfs",
        "ntfs", "ntfs3",  "fuseblk", "vfat",  "exfat", "msdos",  "hfsplus", "bcachefs", "nilfs2"};
    for (auto t : kTypes)
        if (t == type) return true;
    return false;
}

// An empty HOME counts as unset; the user database is then asked for the effective user's folder.
std::optional<fs::path> home_dir(const Places& p) {
    if (auto h = p.getenv("HOME"); h && !h->empty()) return fs::path(*h);
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::string> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    // Read to the end rather than by size, because files under /proc report a size of 0.
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::vector<fs::path> parse_mount_points(std::string_view text) {
    std::vector<fs::path> out;
    for_each_line(text, [&](std::string_view line) {
        std::array<std::string_view, 3> f{};
        std::size_t k = 0, i = 0;
        while (k < 3 && i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > start) f[k++] = line.substr(start, i - start);
        }
        if (k < 3 || !is_disk_fs(f[2])) return;
        // Unescaped only after the line is split, or a space in a folder's name would start a new
        // field.
        fs::path mp(decode_mount_field(f[1]));
        if (std::find(out.begin(), out.end(), mp) == out.end()) out.push_back(std::move(mp));
    });
    return out;
}

UserDirs parse_user_dirs(std::string_view text, const fs::path& home) {
    UserDirs dirs;
    for_each_line(text, [&](std::string_view line) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') return;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return;
        value = value.substr(1, value.size() - 2);
        fs::path dir;
        // "$HOME" must end there or be followed by a slash, so "$HOMEWORK/x" is refused.
        if (value.starts_with("$HOME")) {
            std::string_view rest = value.substr(5);
            if (!rest.empty() && rest.front() != '/') return;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            if (rest.empty()) return;  // the home folder itself: not set
            // The leading slashes had to go first: joining "/Downloads" to home would drop home
            // and give "/Downloads", where "Downloads" gives the folder inside it.
            dir = home / std::string(rest);
        } else if (value.starts_with("/")) {
            dir = fs::path(std::string(value));
            if (dir.lexically_normal() == home.lexically_normal()) return;
        } else {
            return;
        }
        if (key == "XDG_DOWNLOAD_DIR") dirs.downloads = dir;
        else if (key == "XDG_DESKTOP_DIR") dirs.desktop = dir;
    });
    return dirs;
}

Places system_places() {
    Places p;
    p.env = process_env;
    p.home = home_dir(p);
    std::optional<fs::path> config_home;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and ".config" under home is
    // used instead.
    if (auto x = p.getenv("XDG_CONFIG_HOME"); x && !x->empty() && fs::path(*x).is_absolute()) config_home = fs::path(*x);
    else if (p.home) config_home = *p.home / ".config";
    if (config_home) p.config_dir = *config_home / "BRUNDAX";

    if (p.home) {
        UserDirs dirs;
        if (config_home)
            if (auto text = slurp(*config_home / "user-dirs.dirs")) dirs = parse_user_dirs(*text, *p.home);
        std::error_code ec;
        // The usual English names serve only where the user's file gave nothing and the folder
        // exists; folders named in that file are taken without a check.
        if (!dirs.downloads && fs::is_directory(*p.home / "Downloads", ec)) dirs.downloads = *p.home / "Downloads";
        if (!dirs.desktop && fs::is_directory(*p.home / "Desktop", ec)) dirs.desktop = *p.home / "Desktop";
        p.downloads = dirs.downloads;
        p.desktop = dirs.desktop;
    }

    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) p.program_dir = exe.parent_path();

    if (auto mounts = slurp("/proc/self/mounts")) p.volume_roots = parse_mount_points(*mounts);

    // Zeroed and one byte longer than the length passed on, so the name ends in a NUL even if
    // gethostname cuts it short.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && utf8::is_valid(host)) p.host_name = std::string(host);
    return p;
}

}  // namespace brundax::platform
