#pragma once
// Textures as the engine cooks them: the texture description inside a package's
// export bytes, where each stored mip (or each virtual-texture tile) lies, and
// decoding one mip to 8-bit RGBA.
//
// Everything here is pure: byte strings in, records, bytes or a message out.
// Nothing keeps state, takes a lock or touches a file. Input is untrusted: every
// count and size read from the bytes is checked against the bytes that hold it
// before anything is read or allocated.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brundax/expected.hpp"
#include "ue_texture/image.hpp"  // RgbaImage, ParallelFor

namespace brundax::texture {

using Bytes = std::span<const std::uint8_t>;
using ByteList = std::vector<std::uint8_t>;

// ---- records ----

// Pixels of a mip stored in the bulk payload: [offset, offset + size).
struct BulkLocation {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Pixels of a mip stored inline in the export: a copy of them and the export
// position where they began.
struct InlineLocation {
    ByteList bytes;
    std::uint64_t position = 0;
};

struct MipRecord {
    std::variant<BulkLocation, InlineLocation> location;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One virtual-texture mip's tile table. A run of tiles with consecutive
// addresses starting at addresses[i] is stored consecutively from tile number
// offsets[i]; kTileNotStored marks a run that is not stored.
struct TileTable {
    std::uint32_t width_in_tiles = 0;
    std::uint32_t height_in_tiles = 0;
    std::vector<std::uint32_t> addresses;  // ascending
    std::vector<std::uint32_t> offsets;
};
inline constexpr std::uint32_t kTileNotStored = 0xFFFFFFFFu;

struct VirtualTextureLayout {
    std::string format;
    std::vector<std::uint32_t> chunk_index;  // per mip: the chunk that holds its tiles
    std::vector<std::uint32_t> mip_offset;   // per mip: where its tiles start inside that chunk
    std::vector<TileTable> tile_tables;      // per mip
    std::vector<std::uint32_t> chunk_sizes;  // bytes of each chunk; chunks lie back to back in the bulk payload
    std::uint32_t width = 0;                 // size at mip 0
    std::uint32_t height = 0;
    std::uint32_t tile_size = 0;  // 1..1024: edge of a tile's useful area
    std::uint32_t border = 0;     // pixels of border on each side of a stored tile
    std::uint32_t tile_bytes = 0; // bytes of one stored tile (not 0)
    std::uint32_t mip_count = 0;  // 1..16
};

using RegularLayout = std::vector<MipRecord>;  // one record per stored mip, largest first

struct TextureMetadata {
    std::string format;  // pixel format name, e.g. "PF_DXT5"
    std::variant<RegularLayout, VirtualTextureLayout> layout;
    std::uint32_t width = 0;  // regular: the first stored mip; virtual: the virtual size
    std::uint32_t height = 0;
    std::uint32_t mip_count = 0;

    bool is_virtual() const { return std::holds_alternative<VirtualTextureLayout>(layout); }
};

// One decoded mip: rows top to bottom, each pixel R, G, B, A.
struct DecodedMip {
    std::string format;
    ByteList rgba;  // width * height * 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t mip = 0;  // index of the decoded mip, counted from the first stored mip
};


// ---- package and pixel-format helpers ----

// The header size of a zen package (the u32 at offset 4), or nothing when the
// package is shorter than 64 bytes or the size is 0 or not below its length.
// The export bytes are the package from there to its end.
std::optional<std::uint32_t> zen_header_size(Bytes package);

struct BlockSize {
    std::uint32_t side = 1;   // pixels per block edge
    std::uint32_t bytes = 0;  // bytes per block
};
// The block geometry of the thirteen known pixel formats (exact names).
std::optional<BlockSize> pixel_format_block(std::string_view name);
// bytes per block x ceil(width / side) x ceil(height / side) (saturating at the
// largest u64); nothing for an unknown name.
std::optional<std::uint64_t> mip_extent(std::string_view name, std::uint32_t width, std::uint32_t height);

// The pixel-format name stored as a length-prefixed string in the export: its
// position j (of the length word), its length L (NUL included) and the name.
struct PixelFormatString {
    std::size_t position = 0;
    std::uint32_t length = 0;
    std::string name;
};
std::optional<PixelFormatString> find_pixel_format_string(Bytes bytes);

// ---- metadata ----

// Reads the texture description of a texture's export bytes (the package
// after its zen header).
Expected<TextureMetadata, std::string> parse_texture_metadata(Bytes export_bytes);

// (width, height) of mip i: regular, the record's size, or the metadata's size
// when i is past the records; virtual, the layout's size shifted by i (at least 1).
std::pair<std::uint32_t, std::uint32_t> mip_dimensions(const TextureMetadata& meta, std::uint32_t i);

// Bit i of tx to bit 2i, bit i of ty to bit 2i + 1, for i in 0..11.
std::uint32_t morton_tile_address(std::uint32_t tx, std::uint32_t ty);
// The stored tile number of `address` in `table`, or nothing when the tile is not stored.
std::optional<std::uint64_t> lookup_tile_offset(const TileTable& table, std::uint32_t address);

// ---- decoding ----

// Whether a virtual-texture mip of width x height may be assembled in memory
// from a bulk payload of `payload_bytes`: the decoder and the rewrite hold the
// mip's RGBA to what the payload could fill, and never past 16384 x 16384.
bool virtual_mip_fits(std::uint64_t width, std::uint64_t height, std::uint64_t payload_bytes);

// Decodes mip `requested` (clamped to the last) of a texture; the bulk payload
// may be empty (inline-only textures). Pixels whose alpha is 0 everywhere come
// back opaque.
Expected<DecodedMip, std::string> decode_texture_mip(const TextureMetadata& meta, Bytes bulk, std::uint32_t requested);
// The same, decoding a regular mip into the storage of `reuse` when it is large
// enough: a caller that decodes again and again hands back the pixels of the
// mip before, and the next one costs no fresh pages.
Expected<DecodedMip, std::string> decode_texture_mip(const TextureMetadata& meta, Bytes bulk, std::uint32_t requested,
                                                     ByteList reuse);

// ---- virtual-texture tiles ----

// The most tiles a virtual-texture mip may have in a row or a column: all that
// a tile address (12 bits of each coordinate) can name. Past it, addresses of
// different positions coincide and one stored tile would be named again and again.
inline constexpr std::uint32_t kMaxVirtualTilesAcross = 4096;

// The tile positions of one virtual-texture mip that are walked: the table's
// grid cut at the mip's edge (tiles wholly past it hold no pixel of it).
struct TileGrid {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
};
// Nothing when the layout has no table for `mip`, its tile size is 0, or the
// grid is wider or taller than kMaxVirtualTilesAcross: an implausible header.
std::optional<TileGrid> virtual_tile_grid(const VirtualTextureLayout& vt, std::uint32_t mip);

// The tile work of virtual-texture mips, for callers that watch it. However
// many positions of a table name one stored tile, it is decoded at most once
// per mip and, in a rewrite, encoded at most once (a rewrite refuses a stored
// tile that two mips name), in batches of many tiles at a time.
struct VirtualTileWork {
    std::uint64_t decoded = 0;  // stored tiles decoded
    std::uint64_t encoded = 0;  // stored tiles encoded by a rewrite
    std::uint64_t batches = 0;  // groups of stored tiles a rewrite encoded side by side
};

// decode_texture_mip, adding the stored tiles a virtual texture's mip decodes
// to `work` when it is given.
Expected<DecodedMip, std::string> decode_texture_mip(const TextureMetadata& meta, Bytes bulk, std::uint32_t requested,
                                                     VirtualTileWork* work);

// An allocator whose value-less construct leaves the element uninitialised, so
// that sizing a vector of pixel values does not first fill it with zeros:
// for buffers that are written in full before anything reads them.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() noexcept = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// One decoded value per pixel, laid out as 0xAARRGGBB, rows top to bottom.
using PixelValues = std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>>;

// Decodes `width` x `height` pixels of format `name` from `bytes`.
Expected<PixelValues, std::string> decode_mip_blocks(std::string_view name, Bytes bytes, std::uint32_t width,
                                                     std::uint32_t height);

// A float channel to 8 bits: NaN or infinity 0; otherwise clamp to 0..1,
// x255, +0.5, truncate.
std::uint8_t float_to_unorm8(float v);
// IEEE 754 binary16 (subnormals included) to float.
float half_to_float(std::uint16_t h);

// ---- PNG ----

// A regular mip's stored pixels, found and checked to hold its size, for a
// caller that decodes it a band of rows at a time.
struct MipPixels {
    std::string format;
    Bytes bytes;  // the mip's pixel bytes, in the bulk payload or inline
    std::uint32_t width = 0, height = 0;
    std::uint32_t side = 1;         // rows of a block: a band starts on a multiple of it
    std::uint32_t block_bytes = 0;  // bytes of a block
    std::uint32_t mip = 0;          // the mip's index
};
// The pixels of mip `requested` (the last when past it) of a regular texture,
// with decode_texture_mip's failures; nothing for a virtual texture's.
Expected<std::optional<MipPixels>, std::string> find_mip_pixels(const TextureMetadata& meta, Bytes bulk,
                                                                std::uint32_t requested);
// Decodes rows [first, first + count) of the mip to R, G, B, A bytes at `out`
// (width x count x 4 of them); `first` is a multiple of the block side. True
// when any pixel's alpha is not 0 (a mip none of whose pixels has any is shown
// opaque: make_opaque_rgba).
Expected<bool, std::string> decode_mip_rows(const MipPixels& mip, std::uint32_t first, std::uint32_t count,
                                            std::uint8_t* out);
// Sets the alpha of `pixels` RGBA pixels to 255.
void make_opaque_rgba(std::uint8_t* rgba, std::size_t pixels);

// Where a PNG written piece by piece goes, in order: false stops the writing.
using PngSink = std::function<bool(std::span<const std::uint8_t>)>;

// The work of write_texture_mip_png, for callers that watch it.
struct PngExportWork {
    std::uint64_t rows_decoded = 0;   // pixel rows decoded (looking for alpha included)
    std::uint64_t rows_encoded = 0;   // pixel rows filtered and deflated
    std::uint64_t pixel_bytes = 0;    // the most decoded pixel bytes held at once
};

// The failure of write_texture_mip_png when the sink stops it.
inline constexpr std::string_view kPngSinkStopped = "the PNG could not be written";

// Writes mip `requested` of a texture (the last when past it) as an 8-bit RGBA
// PNG to `sink`, and returns its length: a regular mip is decoded a band of
// rows at a time and each band filtered and deflated as the previews are (level
// 1, bands side by side on `parallel`), so the pixels held stay within about
// 8 MiB (or one row of blocks) however large the mip; a virtual mip is assembled whole first, as
// decode_texture_mip holds it. The pixels and the failures are
// decode_texture_mip's; a mip whose row of blocks alone would pass 16 MiB of
// pixels is refused ("a mip {w} pixels wide is wider than an export writes
// (at most {} pixels)").
Expected<std::uint64_t, std::string> write_texture_mip_png(const TextureMetadata& meta, Bytes bulk,
                                                           std::uint32_t requested, const PngSink& sink,
                                                           const ParallelFor& parallel = {},
                                                           PngExportWork* work = nullptr);

// An 8-bit RGBA, non-interlaced PNG of the image, compressed and filtered at
// libspng's defaults.
Expected<ByteList, std::string> encode_png_rgba(const DecodedMip& mip);
Expected<ByteList, std::string> encode_png_rgba(const RgbaImage& image);
// The same kind of PNG made for speed (previews): every row filtered with Up
// and deflated at level 1 in bands of rows that `parallel` may spread over
// threads. The bytes do not depend on how the bands are spread.
Expected<ByteList, std::string> encode_png_rgba_fast(const DecodedMip& mip, const ParallelFor& parallel = {});

}  // namespace brundax::texture
