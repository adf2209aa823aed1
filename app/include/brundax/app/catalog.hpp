#pragma once
// The catalogue of an open installation: the records that index its tags,
// textures, sounds, audio packages and virtual files, the build that fills
// them from the opened containers and archives, and everything that reads
// them afterwards (lookups by index and by name, row lists, searches, the
// virtual directory listing and name batches).
//
// Every function that takes an Install expects its caller to hold the install
// lock of AppState for as long as it uses the record or anything borrowed from it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/app/catalog_text.hpp"
#include "brundax/app/records.hpp"
#include "brundax/expected.hpp"
#include "ue_iostore/container.hpp"
#include "ue_iostore/pak.hpp"

namespace brundax::app {

struct Install;

// The place of one chunk: a container (index into Install::containers) and its entry.
struct ChunkRef {
    std::uint64_t container = 0;
    iostore::ContainerEntry entry;
};

// One tag, from one .ubulk file under a "/Tags/" folder.
struct CatalogTag {
    CatalogText group;                // after the file stem's last "-"; never empty
    CatalogText path;                 // relative to the Tags folder, without group and extension
    CatalogText file;                 // the .ubulk file's full path (mount point + directory-index path)
    ChunkRef data;                    // the tag file itself
    std::optional<ChunkRef> package;  // the .uasset of the same full path less extension
};

struct CatalogTexture {
    CatalogText path;  // full path less extension, leading "../../../Meteorite/Content/" removed
    ChunkRef package;
    std::optional<ChunkRef> bulk;
};

// One Wwise media (.wem) or bank (.bnk) file of a .pak archive.
struct CatalogSound {
    CatalogText path;  // the full entry path after its first "WwiseAudio/"
    CatalogText name;
    std::optional<CatalogText> language;
    std::uint64_t pak = 0;  // index into Install::pak_files
    iostore::PakEntry entry;
};

// One Unreal package under an "/Audio/" folder.
struct AudioPackage {
    CatalogText path;  // full path, extension included
    ChunkRef chunk;
};

// One row of the virtual file list.
struct CatalogFile {
    CatalogText path;         // "tags/{path}.{group}", "textures/{path}" or "sounds/{language|shared}/{name}"
    CatalogText kind;         // "tag", "texture" or "sound"
    std::uint64_t index = 0;  // into tags, textures or sounds, by kind
    std::uint64_t size = 0;
};

// The texts that the records of a catalogue borrow: a few blocks, written once
// by the build and never moved or changed after it.
class CatalogTextStore {
public:
    // A new block of `size` bytes; several threads may ask at once.
    char* allocate(std::size_t size);

    // The texts of an earlier build into the same installation, whose records may still be held.
    std::shared_ptr<const CatalogTextStore> earlier;

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> blocks_;
};

// The texts of one catalogue list, in row order, so that a search runs one
// scan over them all. Row i is text[starts[i], ends[i]); without `ends`, the
// rows follow each other with one NUL between them, and row i ends where the
// next one's NUL is. Offsets are 32-bit: the build refuses a longer text.
struct SearchText {
    std::string_view text;              // in the catalogue's text store
    std::vector<std::uint32_t> starts;  // where row i begins in `text`; one more entry for the end
    std::vector<std::uint32_t> ends;    // where row i ends, when other text lies between the rows; else empty

    // The first row at or after `row` whose text contains `needle` (normalised)
    // with ASCII letters compared without regard to case, or size().
    std::size_t next_match(std::size_t row, std::string_view needle) const { return next_match(row, needle, size()); }
    // The same among the rows before `end` (at most size()), or `end`.
    std::size_t next_match(std::size_t row, std::string_view needle, std::size_t end) const;
    std::size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
    std::size_t end(std::size_t row) const { return ends.empty() ? std::size_t(starts[row + 1]) - 1 : ends[row]; }
};

// Where `needle` (normalised) first occurs in `text` with ASCII letters of the
// text compared lower-cased, or npos.
std::size_t find_folded(std::string_view text, std::string_view needle);

// The catalogue lists of an installation, filled from its containers and pak
// files (which the caller has opened into `install`). Reads no chunk data.
void build_catalog(Install& install);

// Whether a container is a patch (its file name ends in "_P"): its chunks replace
// the same chunks of the other containers, as they do in the game.
bool is_patch_container(const iostore::Container& container);
// Points the catalogue's tag and texture records at the patch containers' copies
// of their chunks, the last patch in container order winning.
void overlay_patch_chunks(Install& install);

// The work the catalogue's readers have done so far in this process, for tests
// and benchmarks that watch it: each reader adds what it did as it returns.
struct CatalogWork {
    std::uint64_t key_compares = 0;  // names compared in full to find (or choose) a file, a record or an event
    std::uint64_t chunk_reads = 0;   // chunks read, whole or a part from their start
    std::uint64_t chunk_bytes = 0;   // the bytes those reads gave
};
CatalogWork catalog_work();

// ---- lookups by index ----

using ByteList = std::vector<std::uint8_t>;

// The most bytes a whole read of each kind may produce, far above anything the
// game stores: a larger chunk or entry is refused, naming its file, before any
// of it is read or room is made for it.
inline constexpr std::uint64_t kMaxTagBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kMaxTextureBulkBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxSoundBytes = std::uint64_t{512} << 20;

// The tag's data chunk: its first 76 bytes when `header_only`, else whole.
// Fails with "{file}: {container error}", or "{file}: {why}" for a chunk over kMaxTagBytes.
// With a cache, the blocks it keeps are not decoded again (iostore::BlockCache):
// a command that reads many tags reads them in the order they lie in
// (tags_in_stream_order) through one cache, so that each block is decoded once.
Expected<ByteList, std::string> tag_chunk_bytes(const Install& install, const CatalogTag& tag, bool header_only,
                                                iostore::BlockCache* cache = nullptr);
// The positions 0 .. n - 1 of `tags` (catalogue indices below tags.size())
// ordered by where the tags' data chunks lie: their container, then their
// offset in its stream.
std::vector<std::size_t> tags_in_stream_order(const Install& install, std::span<const std::uint64_t> tags);
// The tag's data chunk, at most its first `limit` bytes.
Expected<ByteList, std::string> tag_chunk_prefix(const Install& install, const CatalogTag& tag, std::uint64_t limit);
// Whether the tag's stored header reads, for a caller about to read the whole
// chunk: "{file}: {tag error}" when it does not, or the refusal of a chunk over
// kMaxTagBytes. Reads only the header, and only when the chunk reaches past the
// compression block that holds it.
Expected<void, std::string> check_tag_header(const Install& install, const CatalogTag& tag);
// The tag's package chunk: whole, or at most its first `limit` bytes; with a
// cache, as tag_chunk_bytes.
Expected<ByteList, std::string> tag_package_bytes(const Install& install, std::uint64_t index,
                                                  std::optional<std::uint64_t> limit = std::nullopt,
                                                  iostore::BlockCache* cache = nullptr);
// The texture's package chunk, whole; or only its first 64 bytes when they show
// that it is no zen package (its header size is 0 or not below its length).
// With a cache, both as tag_chunk_bytes.
Expected<ByteList, std::string> texture_package_bytes(const Install& install, std::uint64_t index,
                                                      iostore::BlockCache* cache = nullptr);
Expected<ByteList, std::string> texture_bulk_bytes(const Install& install, std::uint64_t index,
                                                   iostore::BlockCache* cache = nullptr);
// At most the first `limit` bytes of an audio package's chunk. Fails with "{path}: {container error}".
// With a cache, the blocks it keeps are not decoded again (iostore::BlockCache).
Expected<ByteList, std::string> audio_package_prefix(const Install& install, const AudioPackage& package,
                                                     std::uint64_t limit, iostore::BlockCache* cache = nullptr);
Expected<ByteList, std::string> sound_file_bytes(const Install& install, std::uint64_t index,
                                                 std::optional<std::uint64_t> limit);

// ---- lookups by name ----

std::optional<std::uint64_t> find_tag(const Install& install, std::string_view group, std::string_view path);
// The first texture in catalogue order whose path is `path`, ASCII letters of
// both lower-cased, looked up in the table behind find_texture_by_package.
std::optional<std::uint64_t> find_texture(const Install& install, std::string_view path);
// The first tag, and the first texture, in catalogue order that a package name
// denotes. Both look the name up in a table of the catalogue's tags and
// textures by their paths with ASCII letters lower-cased, made on first use
// and kept with the installation.
std::optional<std::uint64_t> find_tag_by_package(const Install& install, std::string_view name);
std::optional<std::uint64_t> find_texture_by_package(const Install& install, std::string_view name);

// The tables behind find_tag_by_package and find_texture_by_package.
struct PackageNameIndex;
struct PackageNameSlot {
    std::once_flag once;
    std::shared_ptr<const PackageNameIndex> index;
};

// ---- row lists ----

inline constexpr std::size_t kRowLimit = 500;

// Query normalisation: Unicode white space trimmed, ASCII letters lower-cased.
std::string normalise_query(std::string_view query);
// Whether `text`, ASCII-lower-cased, contains `needle` (already normalised).
bool contains_folded(std::string_view text, std::string_view needle);

std::vector<TagEntry> list_group_rows(const Install& install, std::string_view group, std::size_t limit);
std::vector<TagEntry> search_tag_rows(const Install& install, std::string_view query, std::size_t limit);
std::vector<DirNode> search_file_rows(const Install& install, std::string_view query, std::size_t limit);
std::vector<std::pair<std::uint64_t, const CatalogSound*>> sound_rows(const Install& install, std::string_view query,
                                                                      std::size_t limit);
std::vector<std::pair<std::uint64_t, const CatalogTexture*>> texture_rows(const Install& install,
                                                                          std::string_view query, std::size_t limit);

// Four bytes as text, each byte outside 0x20..0x7E shown as ".".
std::string four_cc_text(std::span<const std::uint8_t, 4> bytes);

// One row per tag group, in byte order of the group; never fails. Made on
// first use and kept with the installation, so that every later call costs
// nothing: the groups' first tags' headers are read in the order they lie in
// their containers, through one cache of blocks (headers that share a
// compression block cost one decode of it, and of each block only the part
// up to the header is decoded).
const std::vector<GroupEntry>& group_summary(const Install& install);

// The slot behind group_summary.
struct GroupSummarySlot {
    std::once_flag once;
    std::vector<GroupEntry> groups;
};

// ---- virtual directory tree ----

// The folders, then the files, directly under `path` ("/" separated; leading
// and trailing "/" ignored).
std::vector<DirNode> dir_listing(const Install& install, std::string_view path);

// ---- name batches ----

// The names of the name batch at `offset` of `bytes`, or nothing when the batch is malformed.
std::optional<std::vector<std::string>> read_name_batch(std::span<const std::uint8_t> bytes, std::uint64_t offset);

// The first read of a package before read_chunk_name_batch: a package's
// summary and name batch lie in its first few KiB.
inline constexpr std::uint64_t kFirstPackageRead = 64 * 1024;

// What a name batch's bytes past a package's first read may decode to for each
// byte stored of the blocks that hold them. Names compress about 3 to 10 : 1; a
// batch that claims far more than its blocks store (names of zeros or of one
// letter, 1,000 : 1 in zlib, far more in an Oodle fill) is no real one. Every
// reader of a package's names (the sound event index, tag links) holds its
// reads past the first to this.
inline constexpr std::uint64_t kBatchBytesPerStoredByte = 32;

// Whether `added` bytes of a name batch read on past a package's first read
// claim more than the `stored` bytes of the blocks that hold them pay for.
inline bool batch_outruns_stored_bytes(std::uint64_t added, std::uint64_t stored) {
    return added / kBatchBytesPerStoredByte >= stored;
}
// The stored bytes of the compression blocks that hold bytes [from, to) of
// `chunk`, counted without reading (iostore::chunk_stored_bytes); 0 for a
// chunk of no container.
std::uint64_t chunk_stored_bytes(const Install& install, const ChunkRef& chunk, std::uint64_t from, std::uint64_t to);

// The first bytes of a chunk: at most `limit` of them, all when it is shorter.
using ChunkPrefixRead = std::function<Expected<ByteList, std::string>(std::uint64_t limit)>;

// The name batch at `offset` of a chunk of `length` bytes, of which `bytes` are
// the first bytes read so far: as read_name_batch on the whole chunk, but
// reading no further into it than the batch ends. Each further read (three at
// most: for the count, the headers, the names) ends where what is known of the
// batch says it needs bytes to. A failed read gives its error.
Expected<std::optional<std::vector<std::string>>, std::string> read_chunk_name_batch(ByteList bytes,
                                                                                     std::uint64_t length,
                                                                                     std::uint64_t offset,
                                                                                     const ChunkPrefixRead& read);

// The links of tag `index`: the package names of its package, resolved. The
// batch is read past kFirstPackageRead only where the bytes read are fewer than
// kBatchBytesPerStoredByte times the stored bytes of the blocks that hold
// them; a batch that claims more reads as none (no links).
Expected<std::vector<TagLink>, std::string> tag_link_rows(const Install& install, std::uint64_t index);

}  // namespace brundax::app
