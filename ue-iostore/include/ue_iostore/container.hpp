#pragma once
// IoStore containers: the .utoc table of contents with its directory index, and
// reading a chunk's bytes out of the .ucas partitions.

#include <brundax/expected.hpp>
#include <ue_iostore/error.hpp>
#include <ue_iostore/positional_iterator.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brundax::iostore {

inline constexpr char kTocMagic[] = "-==--==--==--==-";
inline constexpr std::size_t kTocMinHeaderSize = 0x64;

// Container flags.
inline constexpr std::uint8_t kContainerFlagCompressed = 1;
inline constexpr std::uint8_t kContainerFlagEncrypted = 2;
inline constexpr std::uint8_t kContainerFlagSigned = 4;
inline constexpr std::uint8_t kContainerFlagIndexed = 8;

// The 12 bytes of a chunk id as stored.
struct ChunkId {
    std::uint64_t id = 0;          // bytes 0-7, little-endian
    std::uint16_t index = 0;       // bytes 8-9, big-endian
    std::uint8_t pad = 0;          // byte 10
    std::uint8_t chunk_type = 0;   // byte 11

    static ChunkId from_bytes(std::span<const std::uint8_t, 12> bytes);
    void to_bytes(std::span<std::uint8_t, 12> out) const;
    friend bool operator==(const ChunkId&, const ChunkId&) = default;
};

struct TocHeader {
    std::uint8_t version = 0;
    std::uint64_t header_size = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t block_count = 0;
    std::uint64_t block_entry_size = 0;
    std::uint64_t method_count = 0;
    std::uint64_t method_length = 0;
    std::uint64_t block_size = 0;
    std::uint64_t directory_index_size = 0;
    std::uint32_t partition_count = 0;
    std::uint64_t container_id = 0;
    std::uint8_t flags = 0;
    std::uint32_t seed_count = 0;
    std::uint64_t partition_size = 0;
    std::uint32_t overflow_count = 0;
};

// Held in the widths a block record stores them in (12 bytes instead of 24: a
// container has a record per 64 KiB of its data). A value assigned beyond its
// width loses its upper bits: the writers check the limits first (kMaxStreamSize,
// kMaxBlockSize in pack.hpp).
struct __attribute__((packed, aligned(4))) CompressionBlock {
    std::uint64_t offset : 40 = 0;             // in the partitions' combined stream
    std::uint32_t compressed_size : 24 = 0;
    std::uint32_t uncompressed_size : 24 = 0;
    std::uint8_t method : 8 = 0;               // index into Container::methods
    friend bool operator==(const CompressionBlock&, const CompressionBlock&) = default;
};
static_assert(sizeof(CompressionBlock) == 12);

// One chunk of a container; a plain value that callers copy and hand back for reads.
// Held in 28 bytes (an installation has hundreds of thousands): the length in the
// 40 bits the table stores it in, the rest whole.
struct __attribute__((packed, aligned(4))) ContainerEntry {
    std::uint64_t chunk_id : 64 = 0;     // the chunk id's 64-bit id
    std::uint64_t offset : 64 = 0;       // in the container's uncompressed stream
    std::uint64_t length : 40 = 0;
    std::uint32_t toc_index : 32 = 0;    // position in the table
    std::uint16_t chunk_index : 16 = 0;
    std::uint8_t chunk_type : 8 = 0;
    friend bool operator==(const ContainerEntry&, const ContainerEntry&) = default;
};
static_assert(sizeof(ContainerEntry) == 28);

class FileIndexFill;

// The files of a directory index: path (relative to the mount point) -> TOC entry
// index. All paths live in one block of text, one after the other in the order
// they were added, with an open-addressing hash table over them, so that an index
// of many thousand files costs a few allocations and 8 bytes per file besides its
// path. The text holds at most 4 GiB - 1 bytes of paths.
// Iteration order is unspecified. Inserting may move the text: views taken from
// earlier entries stay valid only until the next insert.
class FileIndex {
public:
    using value_type = std::pair<std::string_view, std::uint32_t>;

    using const_iterator = PositionalIterator<FileIndex, value_type>;
    using iterator = const_iterator;

    FileIndex() = default;
    FileIndex(std::initializer_list<value_type> items);
    FileIndex(const FileIndex& other);
    FileIndex& operator=(const FileIndex& other);
    FileIndex(FileIndex&&) noexcept = default;
    FileIndex& operator=(FileIndex&&) noexcept = default;
    ~FileIndex() = default;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_.size()}; }

    const_iterator find(std::string_view path) const;
    std::size_t count(std::string_view path) const { return find(path) != end() ? 1 : 0; }
    bool contains(std::string_view path) const { return find(path) != end(); }
    // The index of `path`; throws std::out_of_range when there is none.
    std::uint32_t at(std::string_view path) const;

    // Room for `files` paths of `text_bytes` bytes in all.
    void reserve(std::size_t files, std::size_t text_bytes);
    // Adds the path, or gives an existing one the new index. Throws std::length_error
    // when a new path would take the text to 4 GiB.
    void insert_or_assign(std::string_view path, std::uint32_t index) { insert_or_assign(path, {}, index); }
    // The same for the path `head` followed directly by `tail`.
    void insert_or_assign(std::string_view head, std::string_view tail, std::uint32_t index);

    // The same paths with the same indexes, in any order.
    friend bool operator==(const FileIndex& a, const FileIndex& b);

    // The most path text an index holds, in bytes.
    static constexpr std::size_t kMaxText = 0xFFFFFFFFu;

private:
    friend const_iterator;
    friend class FileIndexFill;

    // A path's place in the text (it ends where the next one starts) and its index.
    struct Entry {
        std::uint32_t start;
        std::uint32_t index;
    };

    std::string_view path_at(std::size_t pos) const {
        const std::size_t from = entries_[pos].start;
        const std::size_t to = pos + 1 < entries_.size() ? entries_[pos + 1].start : text_size_;
        return {text_.get() + from, to - from};
    }
    value_type item(std::size_t pos) const { return {path_at(pos), entries_[pos].index}; }

    void grow_text(std::size_t at_least);
    void grow_slots(std::size_t files);
    // The position of `path`, or size() when it is not there.
    std::size_t position(std::string_view path, std::uint64_t hash) const;
    // insert_or_assign with the hash of the joined path already known.
    void insert_hashed(std::string_view head, std::string_view tail, std::optional<std::uint64_t> hash,
                       std::uint32_t index);

    std::unique_ptr<char[]> text_;
    std::size_t text_size_ = 0;
    std::size_t text_capacity_ = 0;
    std::vector<Entry> entries_;
    // Power-of-two table; a slot holds the entry's position + 1 under the hash's
    // upper bits, or 0 when free. An index of up to kNarrowFiles files uses 32-bit
    // slots (8 bits of hash over 24 of position), a larger one 64-bit slots (32
    // over 32); the other table is empty.
    static constexpr std::size_t kNarrowFiles = 0xFFFFFF;
    std::vector<std::uint32_t> slots_;
    std::vector<std::uint64_t> wide_slots_;
    // The folder part of the last insert and its hash.
    std::string last_folder_;
    std::uint64_t last_folder_hash_ = 0;
    bool has_last_folder_ = false;
};

// An opened container. It keeps no file open and no copy of the .utoc bytes.
struct Container {
    std::filesystem::path path;   // the .utoc path as given to the open
    std::uint8_t version = 0;
    std::uint8_t flags = 0;
    std::uint64_t container_id = 0;
    std::uint64_t block_size = 0;
    std::uint64_t partition_size = 0;
    std::uint32_t partition_count = 0;
    std::vector<std::string> methods;            // "None" first, then the stored names
    std::vector<ContainerEntry> entries;         // table order
    std::vector<CompressionBlock> blocks;        // table order
    std::string mount_point;
    // File path (relative to the mount point) -> TOC entry index. The index is
    // not checked against `entries` at open: check it before indexing.
    FileIndex files;
};

using Bytes = std::vector<std::uint8_t>;
using OodlePaths = std::span<const std::filesystem::path>;

// --- table of contents ---------------------------------------------------------------

// The header of a table of contents; BadMagic when shorter than 100 bytes or
// without the magic. Checks nothing else.
Expected<TocHeader, ContainerError> parse_toc_header(std::span<const std::uint8_t> bytes);

// The D bytes of a directory index: (mount point, file path -> TOC entry index).
Expected<std::pair<std::string, FileIndex>, ContainerError>
parse_directory_index(std::span<const std::uint8_t> bytes);

// A container from the bytes of its .utoc (what open_container does after reading the file).
Expected<Container, ContainerError> parse_container(std::filesystem::path path, std::span<const std::uint8_t> bytes);

Expected<Container, ContainerError> open_container(const std::filesystem::path& path);
std::optional<Container> try_open_container(const std::filesystem::path& path);
// Whether every partition file that a block of `c` lies in is there as a file
// (each looked at once, however many blocks lie in it); the error names the
// first that is not.
Expected<void, ContainerError> check_partition_files(const Container& c);

// The .utoc files of a folder (extension exactly "utoc"), in path order.
Expected<std::vector<std::filesystem::path>, ContainerError> collect_utoc_paths(const std::filesystem::path& dir);
// Opens each path in order, keeping the containers that open.
std::vector<Container> collect_containers(std::span<const std::filesystem::path> paths);
// Every container of a folder; fails only when the folder cannot be listed.
Expected<std::vector<Container>, ContainerError> open_container_dir(const std::filesystem::path& dir);

// The table's perfect-hash chunk lookup.
std::uint64_t chunk_id_hash(const ChunkId& id, std::uint64_t seed);
std::optional<std::size_t> resolve_chunk_index(std::span<const ChunkId> ids, std::span<const std::int32_t> seeds,
                                               std::uint8_t version, const ChunkId& id);

// --- chunk reading ---------------------------------------------------------------------

// Partition file k of a container: "<stem>.ucas" for 0, "<stem>_s<k>.ucas" after.
std::filesystem::path partition_path(const std::filesystem::path& utoc_path, std::uint64_t partition);

// The last two compression blocks a run of chunk reads decoded (as far as the
// reads wanted them), kept for the next reads of the run. A container may declare blocks of many MiB and put
// many small chunks in one, or across the border of two: read one after
// another in the order they lie in, such chunks cost one decode of each block
// between them. It holds two blocks, and serves one thread's reads of
// containers that stay open, where they are, while it lives.
// What a block decoded in part needs for its decode to carry on.
class BlockRest;

struct BlockCache {
    struct Block {
        const Container* container = nullptr;  // none when null
        std::uint64_t index = 0;
        Bytes bytes;  // the block's output, or its first bytes
        // Set while `bytes` is not all of it: a later read that wants more
        // decodes on from where the decode stopped.
        std::shared_ptr<BlockRest> rest;
    };
    std::array<Block, 2> blocks;
    std::size_t last = 0;  // the one used last
};

// The bytes of one chunk: all of them, or the first `limit` bytes when a smaller
// limit is given. With a cache, a block it holds is not decoded again, and a
// compressed block this read decodes takes the place of the one used longer ago.
Expected<Bytes, ContainerError> read_container_chunk(const Container& container, const ContainerEntry& entry,
                                                     std::optional<std::uint64_t> limit, OodlePaths oodle_paths,
                                                     BlockCache* cache = nullptr);

// The stored bytes of the compression blocks that hold bytes [from, to) of a
// chunk, of those the table lists: what a read of them takes from the
// partitions, whatever they decode to. One look at each block's record.
std::uint64_t chunk_stored_bytes(const Container& container, const ContainerEntry& entry, std::uint64_t from,
                                 std::uint64_t to);

// One compression block by its method name (any case): stored, zlib or Oodle.
Expected<Bytes, ContainerError> decompress_block(std::string_view method, std::span<const std::uint8_t> data,
                                                 std::uint64_t uncompressed_size, OodlePaths oodle_paths);
// The block's first `wanted` bytes (fewer when its stream ends before them), or
// more of it, up to the whole: zlib stops once they are out, Oodle at the end
// of the 256 KiB stream block that holds the last of them. The rest of the
// stream is not looked at.
Expected<Bytes, ContainerError> decompress_block_prefix(std::string_view method, std::span<const std::uint8_t> data,
                                                        std::uint64_t uncompressed_size, std::uint64_t wanted,
                                                        OodlePaths oodle_paths);

// The mount point followed directly by `path`, without doubling a '/' between them.
std::string join_container_path(const Container& container, std::string_view path);

}  // namespace brundax::iostore
