#pragma once
// Text helpers of the command layer: Unicode white-space trimming and the
// lossy UTF-8 form in which names from game data and file paths reach the page.

#include <filesystem>
#include <string>
#include <string_view>

namespace brundax::app {

// `s` without Unicode white space (the White_Space property) at either end.
// Bytes that are not valid UTF-8 are never taken for white space.
std::string_view trim_unicode(std::string_view s);

// Appends `s` to `out`, each ill-formed part (a maximal invalid subsequence)
// replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view s);
std::string utf8_lossy(std::string_view s);

// A path's text for the page; bytes that are not UTF-8 become U+FFFD.
inline std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

}  // namespace brundax::app
