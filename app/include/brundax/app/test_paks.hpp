#pragma once
// Test paks: the files that a test install puts into the game's Paks folder.
// The tool keeps no record of them; a file is one when its name carries the
// test marker, whatever else the name holds and whoever wrote it.

#include <filesystem>
#include <string>
#include <vector>

namespace brundax::app {

inline constexpr const char* kTestPakMarker = "-BRUNDAXDEV-";
// Written as kTestPakPrefix + kTestPakMarker + the container's name (.utoc, .ucas, .pak).
inline constexpr const char* kTestPakPrefix = "pakchunk999";

// The names (not paths) in `folder` that carry the marker (case-sensitive,
// anywhere in the name), in listing order. Plain files only, as a removal of
// the test paks removes them: folders and links are left out, also when they
// carry the marker; entries that cannot be read or whose names are not UTF-8
// are skipped; a folder that cannot be listed gives none.
std::vector<std::string> find_test_paks(const std::filesystem::path& folder);
// find_test_paks sorted in ascending byte order. Never fails.
std::vector<std::string> list_test_paks(const std::filesystem::path& folder);

}  // namespace brundax::app
