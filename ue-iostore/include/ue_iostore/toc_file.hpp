#pragma once
// The complete, editable model of one IoStore table of contents (.utoc): every
// section is kept, raw where it is not interpreted, so that a table read with
// parse_toc_file is written back byte for byte by serialize_toc_file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brundax/expected.hpp"
#include "ue_iostore/container.hpp"

namespace brundax::iostore {

// Fixed part of the header that the model reads (kTocMinHeaderSize); header_tail holds the rest.
inline constexpr std::size_t kTocFixedHeaderSize = kTocMinHeaderSize;
// parse_toc_file refuses buffers shorter than this (the engine's header is 144 bytes).
inline constexpr std::size_t kTocMinimumFileSize = 144;
// The version from which chunk metas are a 20-byte hash, a flags byte and 3 padding bytes;
// older tables store a 32-byte hash and a flags byte.
inline constexpr std::uint8_t kTocVersionShortChunkMetas = 8;

// Size of one chunk meta record in a table of the given version (24 or 33 bytes).
constexpr std::size_t chunk_meta_size(std::uint8_t version) { return version >= kTocVersionShortChunkMetas ? 24 : 33; }

// A chunk's place in the container's uncompressed stream.
struct TocOffset {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const TocOffset&, const TocOffset&) = default;
};

struct TocFile {
    std::uint8_t version = 0;
    std::array<std::uint8_t, 3> reserved_after_version{};
    std::uint32_t header_size = 0;
    std::uint32_t block_entry_size = 0;
    std::uint32_t method_length = 0;
    std::uint32_t block_size = 0;
    std::uint32_t partition_count = 0;
    std::uint64_t container_id = 0;
    std::array<std::uint8_t, 16> key_id{};
    std::uint8_t flags = 0;
    std::array<std::uint8_t, 3> reserved_after_flags{};
    std::uint32_t seed_count = 0;
    std::uint64_t partition_size = 0;
    std::uint32_t overflow_count = 0;
    // Header bytes from offset 100 up to header_size, raw.
    std::vector<std::uint8_t> header_tail;

    std::vector<ChunkId> chunk_ids;
    std::vector<TocOffset> offsets;
    // Perfect-hash seeds (signed 32-bit) followed by the overflow list (unsigned 32-bit), raw.
    std::vector<std::uint8_t> hash_tables;
    std::vector<CompressionBlock> blocks;
    // Stored method names, without the implied "None" of method index 0.
    std::vector<std::string> method_names;
    // The whole signature section (with its leading hash size) of a signed table; else empty.
    std::vector<std::uint8_t> signatures;
    std::vector<std::uint8_t> directory_index;
    // chunk_meta_size(version) bytes per entry, raw.
    std::vector<std::uint8_t> chunk_metas;
    // Everything after the chunk metas, raw.
    std::vector<std::uint8_t> trailing;

    friend bool operator==(const TocFile&, const TocFile&) = default;
};

// Reads a whole .utoc. Fails with BadMagic for a buffer shorter than 144 bytes or
// without the magic, and refuses a header size below 100 or past the end, a block
// record size of 0 (or below 12 with blocks present) and a signature section whose
// hash size is missing or negative. Sections that run past the end are cut there.
Expected<TocFile, ContainerError> parse_toc_file(std::span<const std::uint8_t> bytes);

// The bytes of the table the model describes. The header counts of chunk ids,
// blocks, method names and directory index bytes come from the sections.
std::vector<std::uint8_t> serialize_toc_file(const TocFile& toc);

// The perfect-hash seeds: the first seed_count signed 32-bit values of hash_tables,
// or nothing when hash_tables is shorter than that.
std::vector<std::int32_t> toc_seeds(const TocFile& toc);

// The overflow list: the overflow_count unsigned 32-bit TOC indexes after the seeds,
// or nothing when hash_tables is shorter than seeds and overflow list together.
std::vector<std::uint32_t> toc_overflow(const TocFile& toc);

// The chunk meta record of entry i, or an empty span when it lies outside chunk_metas.
std::span<const std::uint8_t> toc_chunk_meta(const TocFile& toc, std::size_t i);

}  // namespace brundax::iostore
