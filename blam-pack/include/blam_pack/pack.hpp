#pragma once
// Packing the edited chunks of one source container into a new, self-contained
// mod container, and checking a written mod container by reading it back.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brundax/expected.hpp"
#include "ue_iostore/container.hpp"

namespace brundax::pack {

using Bytes = std::vector<std::uint8_t>;

// The id of every mod container: "BRUNDAX" and a zero byte, read big-endian.
inline constexpr std::uint64_t kModContainerId = 0x4252554e44415800ULL;

// The most of a package chunk read to patch the payload size it holds: the
// catalogue's limit for whole package reads. A larger one is refused before
// any of it is read.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{256} << 20;

// One edited chunk (owned by the caller; read only here).
struct EditedChunk {
    std::string name;               // display name, put in front of messages
    Bytes payload;                  // the new uncompressed content
    iostore::ContainerEntry entry;  // its entry in the source container (only the id fields are used)
    std::uint64_t old_len = 0;      // the payload's length before the edit
};

struct PackedChunk {
    std::string name;
    iostore::ChunkId id;   // as found in the source table of contents
    bool resized = false;  // old_len differs from the new payload's length
};

struct PackedContainer {
    Bytes toc;
    Bytes ucas;
    std::vector<PackedChunk> chunks;  // one per edited chunk, in input order
    // Every chunk placed in the container (edited chunks and patched package
    // chunks) with the exact bytes written, in the writer's order.
    std::vector<std::pair<iostore::ChunkId, Bytes>> payloads;
};

// Builds the mod container of one source container's edited chunks. A resized chunk
// also brings a copy of its package chunk whose stored payload size is patched;
// a package chunk over kMaxPackageBytes is refused: "{name}: package of {} bytes
// is more than the {} bytes the editor reads".
Expected<PackedContainer, std::string> pack_edited_chunks(const iostore::Container& container,
                                                          iostore::OodlePaths oodle_paths,
                                                          std::span<const EditedChunk> chunks);
// The same, taking the payloads over instead of copying them (for large builds).
Expected<PackedContainer, std::string> pack_edited_chunks(const iostore::Container& container,
                                                          iostore::OodlePaths oodle_paths,
                                                          std::vector<EditedChunk>&& chunks);

// Reads a written mod container back (the .ucas beside `toc_path`): every payload must
// resolve through the perfect hash and read back whole and identical.
Expected<void, std::string> verify_packed_container(const std::filesystem::path& toc_path,
                                                    iostore::OodlePaths oodle_paths,
                                                    std::span<const std::pair<iostore::ChunkId, Bytes>> payloads);

// Replaces the one 32-bit little-endian copy of old_len's low 32 bits in a package
// chunk with new_len. Fails when the package holds no copy or several (overlapping
// ones count), and when new_len does not fit in 32 bits.
Expected<void, std::string> patch_blob_size(Bytes& package, std::uint64_t old_len, std::uint64_t new_len);

// Whether any chunk of `packed` changed length.
bool pack_has_resized_entry(const PackedContainer& packed);

// The work of packing, counted per thread, for tests and benchmarks that hold
// it to the size of the tables read; a caller resets it with `pack_work() = {}`.
struct PackWork {
    std::uint64_t id_comparisons = 0;  // chunk ids compared while matching edits to table entries
};
PackWork& pack_work() noexcept;

}  // namespace brundax::pack
