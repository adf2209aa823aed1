#pragma once
// The Oodle decoder: a vendor library (loaded once per process when one is
// named or found) or the built-in decoder.

#include <brundax/expected.hpp>
#include <ue_iostore/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace brundax::iostore {

// Decodes one Oodle block into exactly expected_size bytes. Makes the process's
// decoder choice first when it has not been made (with these candidates).
Expected<std::vector<std::uint8_t>, ContainerError> oodle_decompress(std::span<const std::uint8_t> data,
                                                                     std::uint64_t expected_size,
                                                                     std::span<const std::filesystem::path> oodle_paths);

// The first `wanted` bytes of the same (or more, up to the whole block): the
// built-in decoder stops at the end of the stream's 256 KiB block that
// completes them, without looking at the input after it.
Expected<std::vector<std::uint8_t>, ContainerError> oodle_decompress_prefix(
    std::span<const std::uint8_t> data, std::uint64_t expected_size, std::uint64_t wanted,
    std::span<const std::filesystem::path> oodle_paths);

// Makes the decoder choice when needed; the loaded library's path, or nothing for the built-in decoder.
std::optional<std::filesystem::path> oodle_dll_path(std::span<const std::filesystem::path> oodle_paths);

// The once-per-process choice (run by the first of the two calls above).
void load_oodle_once(std::span<const std::filesystem::path> oodle_paths);

// N of "oo2core_<N>_win64.dll" (ASCII case ignored), or nothing.
std::optional<std::uint32_t> parse_oodle_dll_version(std::string_view name);
// N of the Linux library name "liboo2corelinux64.so.<N>" (same number rules), or nothing.
std::optional<std::uint32_t> parse_oodle_so_version(std::string_view name);

// The best library of one folder (either name form; highest version wins, the
// later-listed among equals), as (version, path).
std::optional<std::pair<std::uint32_t, std::filesystem::path>> scan_oodle_dir(const std::filesystem::path& folder);

}  // namespace brundax::iostore
