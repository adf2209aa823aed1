#pragma once
// Writing a new IoStore container: the payloads laid out as stored blocks in one
// .ucas partition, and a table of contents whose chunk table is indexed by a
// perfect hash of the chunk ids, so that the game finds every chunk by its id.

#include <cstdint>
#include <span>
#include <vector>

#include "brundax/expected.hpp"
#include "ue_iostore/toc_file.hpp"

namespace brundax::iostore {

// One chunk to write. The bytes are views: the caller keeps them alive for the call.
struct ContainerChunk {
    ChunkId id;
    std::span<const std::uint8_t> payload;
    // Its chunk meta record; cut or zero-filled to the template version's meta size
    // (24 bytes from version 8 on, 33 before).
    std::span<const std::uint8_t> meta;
};

struct WrittenContainer {
    std::vector<std::uint8_t> toc;   // the complete .utoc
    std::vector<std::uint8_t> ucas;  // the single .ucas partition
};

// Largest block size the 3-byte size fields of a block record hold.
inline constexpr std::uint64_t kMaxBlockSize = 0xFFFFFF;
// The 5-byte offsets limit the .ucas and the uncompressed stream to below 2^40 bytes.
inline constexpr std::uint64_t kMaxStreamSize = std::uint64_t{1} << 40;
// Partition size the engine writes for a container of one partition.
inline constexpr std::uint64_t kSinglePartitionSize = ~std::uint64_t{0};
// Tables older than this have no seed section, so their readers cannot find chunks by hash.
inline constexpr std::uint8_t kMinWritableTocVersion = 4;
// How far above n/2 the table size grows while looking for a table without overflow.
inline constexpr unsigned kTableSizeAttempts = 64;
// The highest seed tried for one bucket.
inline constexpr std::int32_t kMaxBucketSeed = 0x100000;

// Builds a container from `chunks`, laid out in the given order, with the template's
// version, header size and tail, block size and record sizes. Refuses a template
// older than version 4 or whose block size is 0 or above 16,777,215, and output
// whose .ucas or stream offsets would reach 2^40 bytes.
Expected<WrittenContainer, ContainerError> write_container(const TocFile& tmpl, std::uint64_t container_id,
                                                           std::span<const ContainerChunk> chunks);

// The seeds, the slot of every id (in input order) and the overflow list of a
// perfect-hash chunk table, built as write_container builds it.
struct PerfectHashTable {
    std::vector<std::int32_t> seeds;
    std::vector<std::uint32_t> slots;
    std::vector<std::uint32_t> overflow;
};
PerfectHashTable build_perfect_hash(std::span<const ChunkId> ids);

// The directory index of a container without files: mount point "/" and an empty root.
std::vector<std::uint8_t> empty_directory_index();

}  // namespace brundax::iostore
