#pragma once
// Synthetic game installations for tests and benchmarks: IoStore containers of
// package and bulk chunks with a directory index, and .pak archives of Wwise
// media, written from a short description into a folder in milliseconds.
//
//   TempDir tmp;
//   InstallSpec spec;
//   spec.containers.push_back({.name = "pakchunk0-Windows",
//                              .files = {tag_file("objects/warthog", "vehi", tag_bytes),
//                                        tag_package("objects/warthog", "vehi", package_bytes),
//                                        texture_package("Textures/T_Rock", pkg),
//                                        texture_bulk("Textures/T_Rock", mips)}});
//   spec.paks.push_back({.name = "pakchunk0-Windows", .entries = {wwise_media("English(US)", "123.wem", wem)}});
//   WrittenInstall install = write_install(tmp.path(), spec);   // <root>/Meteorite/Content/Paks/...
//
// Everything is deterministic: the same description gives the same bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/iostore_builder.hpp"
#include "ue_iostore/container.hpp"

namespace brundax::testkit {

namespace fs = std::filesystem;

// Chunk types of the engine's IoStore containers.
inline constexpr std::uint8_t kChunkTypePackage = 1;           // .uasset / .umap
inline constexpr std::uint8_t kChunkTypeBulk = 2;              // .ubulk
inline constexpr std::uint8_t kChunkTypeOptionalBulk = 3;      // .uptnl
inline constexpr std::uint8_t kChunkTypeMemoryMappedBulk = 4;  // .m.ubulk
inline constexpr std::uint8_t kChunkTypeContainerHeader = 6;

// The folder, relative to an installation's root, that holds its containers and paks.
inline constexpr std::string_view kPaksFolder = "Meteorite/Content/Paks";
// The default mount point of the game's containers and paks.
inline constexpr std::string_view kGameMountPoint = "../../../";

// One chunk of a container.
struct ContainerFile {
    // Path relative to the mount point ("Meteorite/Content/Tags/a/b-weap.ubulk"); it names
    // the chunk in the directory index. Empty: a chunk without a path.
    std::string path;
    Bytes bytes;
    // Default: the 64-bit id is package_id of the path less its extension, the type
    // comes from the extension (chunk_type_for_path). The pad byte is written as 0.
    std::optional<iostore::ChunkId> id;
    // Chunk meta record (24 bytes from version 8, else 33); default all zero.
    Bytes meta;
    // More directory-index paths that name this same chunk, as a crafted container's can
    // (a container is opened with the first path of a chunk only).
    std::vector<std::string> aliases;
};

// Oodle: Kraken streams whose 256 KiB blocks are fills of one byte or stored.
enum class BlockCompression { Stored, Zlib, Oodle };

struct ContainerSpec {
    std::string name;  // file stem: <name>.utoc, <name>.ucas, <name>_s1.ucas ...
    std::vector<ContainerFile> files;
    std::string mount_point = std::string(kGameMountPoint);
    BlockCompression compression = BlockCompression::Stored;
    std::uint32_t block_size = 65536;
    // 0: one .ucas partition. Otherwise the partitions' size; blocks never cross one.
    std::uint64_t partition_size = 0;
    std::uint8_t version = 8;
    bool indexed = true;  // write the directory index
};

struct PakEntrySpec {
    std::string path;  // relative to the mount point ("Meteorite/Content/WwiseAudio/Media/1.wem")
    Bytes bytes;
    bool zlib = false;  // compress in blocks of 65,536 bytes
};

struct PakSpec {
    std::string name;  // file stem: <name>.pak
    std::vector<PakEntrySpec> entries;
    std::string mount_point = std::string(kGameMountPoint);
};

struct InstallSpec {
    std::vector<ContainerSpec> containers;
    std::vector<PakSpec> paks;
};

struct WrittenInstall {
    fs::path root;                // the installation folder
    fs::path paks_dir;            // <root>/Meteorite/Content/Paks
    std::vector<fs::path> utocs;  // in the order of the description
    std::vector<fs::path> paks;
};

// Writes the installation under `root` (created when missing) and returns its paths.
// Throws std::runtime_error when a file cannot be written.
WrittenInstall write_install(const fs::path& root, const InstallSpec& spec);

// One container into `dir`: <name>.utoc and its partitions. Returns the .utoc path.
fs::path write_container_files(const fs::path& dir, const ContainerSpec& spec);

// The container's .utoc and partitions in memory.
BuiltContainer build_install_container(const ContainerSpec& spec);

// An event package of `size` bytes that is zeros but for its name batch's count
// and headers: 64 wide names of zeros, each as long as a header allows, the
// last reaching byte `end` (at least 708, at most `size`; 0: the last byte).
Bytes name_batch_to_the_end(std::size_t size, std::size_t end = 0);

// A container of one chunk per path, each the first `length` bytes of `bytes`
// at the start of a compression block of its own whose stored bytes are a copy
// of what `bytes` compress to as one block (`compression`): thousands of chunks
// of several MiB cost the memory of one. `bytes` holds at most 16 MiB - 1.
BuiltContainer build_repeated_container(const std::string& name, const std::vector<std::string>& paths,
                                        const Bytes& bytes, BlockCompression compression, std::uint64_t length);

// One .pak archive into `dir`: <name>.pak. Returns its path.
fs::path write_pak(const fs::path& dir, const PakSpec& spec);
Bytes build_install_pak(const PakSpec& spec);

// --- ids and paths as the game lays them out -----------------------------------------------

// A stable 64-bit package id of a path less its extension (case-insensitive).
std::uint64_t package_id(std::string_view path_without_extension);
// 1 for .uasset/.umap, 2 for .ubulk, 3 for .uptnl, 4 for .m.ubulk, else 2.
std::uint8_t chunk_type_for_path(std::string_view path);
// The chunk id a ContainerFile gets when it names none.
iostore::ChunkId default_chunk_id(std::string_view path);

// The tag file "Meteorite/Content/Tags/<tag_path>-<group>.ubulk" (a bulk chunk) holding the tag's bytes.
ContainerFile tag_file(std::string_view tag_path, std::string_view group, Bytes tag_bytes);
// Its package "Meteorite/Content/Tags/<tag_path>-<group>.uasset": same 64-bit id, chunk type 1.
ContainerFile tag_package(std::string_view tag_path, std::string_view group, Bytes package_bytes);
// Both files of a tag: the tag file and its package, whose header holds the tag's
// length once (package_with_bulk_size), as mod packing expects of a real one.
std::vector<ContainerFile> tag_files(std::string_view tag_path, std::string_view group, Bytes tag_bytes);
// A texture's package and bulk data: "Meteorite/Content/<path>.uasset" / ".ubulk" (path such as "Textures/T_Rock").
ContainerFile texture_package(std::string_view path, Bytes package_bytes);
ContainerFile texture_bulk(std::string_view path, Bytes bulk_bytes);
// An audio package "Meteorite/Content/Audio/<path>.uasset".
ContainerFile audio_package(std::string_view path, Bytes package_bytes);
// A Wwise file "Meteorite/Content/WwiseAudio/Media/<language>/<name>" (language empty: shared,
// "Meteorite/Content/WwiseAudio/Media/<name>"), and a bank "Meteorite/Content/WwiseAudio/<name>".
PakEntrySpec wwise_media(std::string_view language, std::string_view name, Bytes bytes, bool zlib = false);
PakEntrySpec wwise_bank(std::string_view name, Bytes bytes, bool zlib = false);

// Package bytes of `size` (at least 32) that hold `bulk_size` as a 32-bit little-endian
// number exactly once, at offset 16, as the package header of a bulk chunk does.
Bytes package_with_bulk_size(std::uint32_t bulk_size, std::size_t size = 256);
// The whole file's bytes; throws std::runtime_error when it cannot be read.
Bytes read_file(const fs::path& path);
// `n` deterministic pseudo-random bytes.
Bytes noise(std::size_t n, std::uint64_t seed);

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace brundax::testkit
