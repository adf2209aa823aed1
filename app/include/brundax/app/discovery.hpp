#pragma once
// Finding the game's Paks folder and an Oodle decoder library on this computer:
// the remembered settings, the environment (BRUNDAX_GAME_DIR, BRUNDAX_OODLE),
// and the usual homes of Steam libraries (native, Flatpak, Snap, other volumes),
// of Epic games on Linux (Heroic, Lutris and Wine prefixes) and of the user's
// downloads. Discovery only reads; nothing it meets is an error. Every folder it
// walks comes from a Places value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/app/records.hpp"
#include "brundax/platform/places.hpp"

namespace brundax::app {

// The notes name paths and library files in the forms of the system the tool runs on.
#ifdef _WIN32
inline constexpr const char* kPaksFolderForm = "Meteorite\\Content\\Paks";
inline constexpr const char* kGameNote =
    "Could not find Halo Campaign Evolved. Choose it below \u2014 the game folder itself, or its "
    "Meteorite\\Content\\Paks folder.";
inline constexpr const char* kLibraryNote =
    "No oo2core_*_win64.dll found, so the built-in decoder will be used. It reads everything correctly and "
    "needs no setup; the DLL is simply about four times faster. To use one, point at a copy \u2014 any Unreal "
    "Engine 5 install has one under Engine\\Binaries\\DotNET\\AutomationTool, and most UE4-era games ship one "
    "under Engine\\Binaries\\ThirdParty\\Oodle\\Win64.";
#else
inline constexpr const char* kPaksFolderForm = "Meteorite/Content/Paks";
inline constexpr const char* kGameNote =
    "Could not find Halo Campaign Evolved. Choose it below \u2014 the game folder itself, or its "
    "Meteorite/Content/Paks folder.";
// A Windows library is recognised when found but cannot be loaded here.
inline constexpr const char* kLibraryNote =
    "No liboo2corelinux64.so.N or oo2core_*_win64.dll found, so the built-in decoder will be used. It reads "
    "everything correctly and needs no setup; the library is simply about four times faster. To use one, point "
    "at a copy of liboo2corelinux64.so.N, the library's native Linux build (the game's oo2core_*_win64.dll is "
    "a Windows library and does not load on Linux).";
#endif

// The note for a library met only among downloaded files: named, never used.
std::string downloaded_library_note(const std::filesystem::path& library);

// Whether `dir` directly holds an entry whose extension is pak or utoc (any case).
bool dir_has_containers(const std::filesystem::path& dir);

// The Paks folder that a typed, chosen or remembered text points at: the folder
// itself, or its Halo Campaign Evolved/Meteorite/Content/Paks, Meteorite/Content/Paks,
// Content/Paks or Paks, the first that holds containers. A file stands for its folder.
std::optional<std::filesystem::path> resolve_paks_dir(std::string_view text);

// The library folder named by one line of libraryfolders.vdf ("path" "<folder>").
std::optional<std::string> parse_library_folder_line(std::string_view line);

// What the search read, per thread; a caller resets it with `discovery_work() = {}`.
struct DiscoveryWork {
    std::uint64_t library_list_bytes = 0;  // of libraryfolders.vdf files
};
DiscoveryWork& discovery_work() noexcept;

// Candidate Steam folders in search order: the per-user installations (native,
// Debian package, Flatpak, Snap), then Steam, SteamLibrary and Games/Steam on
// every volume.
std::vector<std::filesystem::path> steam_candidates(const platform::Places& places);

// The existing steamapps/common folders of the candidates, canonical, in order.
std::vector<std::filesystem::path> steam_common_dirs(const std::vector<std::filesystem::path>& candidates);

// Every Steam library's steamapps/common folder: the candidates and the libraries
// their libraryfolders.vdf files list; canonical, sorted, without repeats. Each
// list is read once however many candidates lead to it, and only when it holds
// at most 1 MiB; at most 64 distinct library folders are taken from one list.
// The bytes of the lists read are counted in discovery_work().
std::vector<std::filesystem::path> steam_library_dirs(const platform::Places& places);

// The first Halo Campaign Evolved/Meteorite/Content/Paks folder below the given folders.
std::optional<std::filesystem::path> game_paks_dir(const std::vector<std::filesystem::path>& common_dirs);

// The version N of an Oodle library file name: oo2core_<N>_win64.dll (the
// library the game ships) or liboo2corelinux64.so.<N> (the native build),
// compared without regard to ASCII case; N is decimal, optionally after one
// "+", and fits 32 bits.
std::optional<std::uint32_t> parse_oodle_library_version(std::string_view name);

// Breadth-first search of the roots for the highest-versioned Oodle library,
// `depth` levels deep (1: the roots alone), at most 20,000 folders, never
// entering linked folders or build output, version-control, dependency,
// recycle-bin and system folders. Among equal versions the first met wins.
std::optional<std::filesystem::path> find_oodle_dll(const std::vector<std::filesystem::path>& roots, int depth);

// A library file (any name) or a folder holding one, from a trimmed text.
std::optional<std::filesystem::path> resolve_oodle_path(std::string_view text);

// Folders where Epic games live on Linux: Heroic's games folder, Epic launcher
// installations inside Wine and Lutris prefixes, and the Epic Games folders of
// every volume; only those that exist.
std::vector<std::filesystem::path> epic_roots(const platform::Places& places);

// The whole search; never fails.
DetectedInstall detect_install(const platform::Places& places);

// The label of this computer: COMPUTERNAME, else the host name, else "this device".
std::string computer_name(const platform::Places& places);

}  // namespace brundax::app
