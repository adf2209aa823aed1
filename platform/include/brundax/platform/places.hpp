#pragma once
// The places of this user and this machine that the tool looks at: its own
// configuration folder, the home folder and the user's Downloads and Desktop,
// the running program's folder, the mounted volumes, and the environment.
// Everything is gathered into one plain value so that callers (and tests) can
// substitute every folder that a search walks.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brundax::platform {

struct Places {
    // The tool's configuration folder ($XDG_CONFIG_HOME/BRUNDAX, else ~/.config/BRUNDAX).
    std::optional<std::filesystem::path> config_dir;
    // The user's home folder; the base of the Steam, Heroic, Lutris and Wine folders.
    std::optional<std::filesystem::path> home;
    // The user's Downloads and Desktop folders, when the system names them.
    std::optional<std::filesystem::path> downloads;
    std::optional<std::filesystem::path> desktop;
    // The folder that holds the running program's file.
    std::optional<std::filesystem::path> program_dir;
    // Mount points of real file systems, in mount order: the places where a
    // user keeps further game libraries.
    std::vector<std::filesystem::path> volume_roots;
    // The machine's host name, when it has one.
    std::optional<std::string> host_name;
    // Environment lookup; a variable that is unset or not valid UTF-8 gives none.
    std::function<std::optional<std::string>(std::string_view)> env;

    std::optional<std::string> getenv(std::string_view name) const { return env ? env(name) : std::nullopt; }
};

// The places of the running process, read from the real environment and system.
Places system_places();

// The process environment as a Places::env function.
std::optional<std::string> process_env(std::string_view name);

// Mount points of real file systems listed in a /proc/mounts text (octal escapes
// decoded), in order, without repeats. Pseudo file systems are passed over.
std::vector<std::filesystem::path> parse_mount_points(std::string_view mounts_text);

// The Downloads and Desktop folders from a user-dirs.dirs text
// (XDG_DOWNLOAD_DIR="$HOME/Downloads"). A folder set to the home folder itself
// means "not set", as the XDG user-dirs convention has it.
struct UserDirs {
    std::optional<std::filesystem::path> downloads;
    std::optional<std::filesystem::path> desktop;
};
UserDirs parse_user_dirs(std::string_view text, const std::filesystem::path& home);

}  // namespace brundax::platform
