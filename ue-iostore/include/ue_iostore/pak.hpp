#pragma once
// Reading Unreal Engine .pak archives (footer, primary index with encoded entries,
// full directory index) and the bytes of their entries.

#include <brundax/expected.hpp>
#include <ue_iostore/error.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brundax::iostore {

inline constexpr std::uint32_t kPakMagic = 0x5A6F12E1;
inline constexpr std::uint64_t kPakFooterSize = 221;

struct PakEntry {
    std::uint64_t offset = 0;              // file offset of the entry's record
    std::uint64_t size = 0;                // stored (compressed) size
    std::uint64_t uncompressed_size = 0;
    std::uint8_t method = 0;               // index into PakFile::methods (0 = stored)
    bool encrypted = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;  // [start, end) relative to offset
    std::uint32_t block_size = 0;
    friend bool operator==(const PakEntry&, const PakEntry&) = default;
};

struct PakFile {
    std::filesystem::path path;
    std::string mount_point;
    std::vector<std::string> methods;            // "None", then the footer's non-empty names
    std::map<std::string, PakEntry> entries;     // directory name + file name
    std::uint32_t version = 0;
};

// Size of the record that precedes an entry's data in the archive.
std::uint64_t pak_record_header_size(const PakEntry& entry);

Expected<PakEntry, ContainerError> decode_pak_entry(std::span<const std::uint8_t> blob, std::uint64_t position,
                                                    std::uint32_t version);
// One archive's footer, primary index and full directory index.
Expected<PakFile, ContainerError> read_pak_index(const std::filesystem::path& path);
// The archive index parsed from an in-memory copy of the whole file.
Expected<PakFile, ContainerError> parse_pak_bytes(std::filesystem::path path, std::span<const std::uint8_t> bytes);

// The archives of a folder (extension exactly "pak") that read and have entries, in path order.
Expected<std::vector<PakFile>, ContainerError> open_pak_dir(const std::filesystem::path& dir);

// The mount point followed directly by `path`, without doubling a '/' between them.
std::string join_pak_path(const PakFile& pak, std::string_view path);

Expected<std::vector<std::uint8_t>, ContainerError> read_pak_entry(const PakFile& pak, const PakEntry& entry,
                                                                   std::optional<std::uint64_t> limit,
                                                                   std::span<const std::filesystem::path> oodle_paths);

}  // namespace brundax::iostore
