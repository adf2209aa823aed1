#pragma once
// Builders of small IoStore containers and .pak archives for tests and benchmarks.
// They write the engine's layouts from scratch (no reader code is shared), so a
// reader tested against them is tested against an independent writer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brundax::testkit {

using Bytes = std::vector<std::uint8_t>;

// ---- IoStore ---------------------------------------------------------------------------

struct TocChunk {
    std::uint64_t id = 0;
    std::uint16_t index = 0;
    std::uint8_t chunk_type = 1;
    Bytes data;
    std::string path;        // directory-index path relative to the mount point; empty: none
    bool compress = true;    // false: its blocks are stored even in a compressed container
};

struct TocOptions {
    std::uint8_t version = 8;
    std::uint32_t block_size = 65536;
    // Compression method of compressed blocks; empty: all stored. "Oodle" (any case)
    // writes Kraken streams whose 256 KiB blocks are fills of one byte or stored;
    // any other name, zlib.
    std::string method = "Zlib";
    std::uint64_t partition_size = UINT64_MAX;  // partitions of this size (UINT64_MAX: one partition)
    std::string mount_point = "../../../Game/Content/";
    bool indexed = true;                   // write a directory index
    bool encrypted_flag = false;           // set the encrypted flag (nothing is encrypted)
    bool signed_flag = false;              // write a signature section
    std::uint32_t signature_hash_size = 20;
    std::uint64_t container_id = 0x1122334455667788ull;
    std::uint32_t block_entry_size = 12;
};

struct BuiltContainer {
    Bytes utoc;
    std::vector<Bytes> partitions;  // partition 0, 1, ...
    std::vector<std::int32_t> seeds;
    std::vector<std::uint32_t> overflow;
    std::uint64_t directory_index_offset = 0;  // where the directory index starts in `utoc`
    std::uint64_t directory_index_size = 0;
};

// Lays out the chunks in order, each starting on a block boundary of the
// container's uncompressed stream (as the engine does).
BuiltContainer build_container(const std::vector<TocChunk>& chunks, const TocOptions& options = {});

// Just a directory index (mount point, directories, files, strings) for the given
// (path, TOC index) pairs.
Bytes build_directory_index(const std::string& mount_point,
                            const std::vector<std::pair<std::string, std::uint32_t>>& files);

// Writes <dir>/<name>.utoc and its partitions <name>.ucas, <name>_s1.ucas, ...
std::filesystem::path write_container(const std::filesystem::path& dir, const std::string& name,
                                      const BuiltContainer& container);

// ---- .pak --------------------------------------------------------------------------

struct PakFileSpec {
    std::string directory;       // directory record name: "/" for the root, "Sub/" below it
    std::string name;            // file name
    Bytes data;
    bool zlib = false;           // compress with zlib blocks
    std::uint32_t block_size = 65536;
    bool encrypted_flag = false; // set the entry's encrypted bit (data is left as it is)
};

// A file record that names a place in the encoded entries instead of an entry of its own.
struct PakRecordSpec {
    std::string directory;
    std::string name;
    std::int32_t location = 0;  // 0: the first encoded entry
};

struct PakOptions {
    std::string mount_point = "../../../Game/";
    std::uint32_t version = 11;
    bool index_encrypted_flag = false;
    // Encoded entries as given, ahead of those of the files (whose locations move past them).
    Bytes raw_entries;
    // Records written after the files' own, in their directories.
    std::vector<PakRecordSpec> records;
};

Bytes build_pak(const std::vector<PakFileSpec>& files, const PakOptions& options = {});

void write_file(const std::filesystem::path& path, const Bytes& bytes);

// Deterministic pseudo-random bytes (mixed with runs so that they compress somewhat).
Bytes pattern_bytes(std::size_t n, std::uint32_t seed);

}  // namespace brundax::testkit
