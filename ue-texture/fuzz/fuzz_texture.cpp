// Texture descriptions, their decoding and the rewrite of their payload by a
// replacement image, under arbitrary bytes: the input is split into export
// bytes and a bulk payload at a position its first two bytes give.
//
// An input that starts with "VTAB" instead describes a one-chunk virtual
// texture compactly, and the target writes its export bytes: tile tables of
// up to 4097 runs (the most a table may hold, and one more) from a few bytes
// each, with addresses along a line, a row or a column of tiles, so that
// large tables and tables that name few stored tiles from many positions are
// reached. The rest of the input is the bulk payload.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"
#include "testkit/fuzz_fields.hpp"

namespace {

namespace tx = brundax::texture;

using Fields = brundax::testkit::FuzzFields;

constexpr std::array<std::string_view, 13> kFormats = {
    "PF_G8",   "PF_A8",  "PF_R16F", "PF_B8G8R8A8", "PF_FloatRGBA", "PF_A32B32G32R32F", "PF_DXT1",
    "PF_BC4",  "PF_DXT3", "PF_DXT5", "PF_BC5",     "PF_BC6H",      "PF_BC7"};

// The most runs a written table has: past the 4096 a table may hold, which
// the reader refuses, more runs only cost time.
constexpr std::uint32_t kMaxRuns = 4097;

void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_name(std::vector<std::uint8_t>& out, std::string_view name) {
    put(out, static_cast<std::uint32_t>(name.size() + 1));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
}

// The description after "VTAB":
//   u8 format (one of the 13 names), u32 width, u32 height, u16 tile size,
//   u16 border, u32 tile bytes (0: what the format needs for a tile), u8 mips;
//   then per mip (at most 16): u32 table width, u32 table height, u16 runs
//   (taken modulo 4098),
//   u8 address form (0: first + i x step; 1: the tile (first + i x step, 0);
//   2: the tile (0, first + i x step)), u32 first, u32 step, u32 first tile,
//   u32 tile step, u8 gap (not 0: every gap-th run is not stored), u32 mip
//   offset. Writes the export bytes into `e`; the payload follows the
//   description. `e` and `body` keep their storage from input to input: a
//   table of half a MiB mapped and unmapped on every input would cost more
//   than reading it.
void expand(Fields& f, std::vector<std::uint8_t>& e, std::vector<std::uint32_t>& body) {
    const std::string_view format = kFormats[f.take(1) % kFormats.size()];
    const std::uint32_t width = f.take(4), height = f.take(4), tile = f.take(2), border = f.take(2);
    std::uint32_t tile_bytes = f.take(4);
    const std::uint32_t mips = f.take(1);
    if (tile_bytes == 0) {
        const std::uint32_t edge = tile + 2 * border;
        tile_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(*tx::mip_extent(format, edge, edge), 0xFFFFFFFFu));
    }
    e.assign(16, 0);
    put(e, width);
    put(e, height);
    put(e, 1);
    put_name(e, format);
    put(e, 0);
    put(e, 0);  // no stored mips: a virtual texture
    for (int i = 0; i < 5; ++i) put(e, 0);
    for (std::uint32_t v : {tile, border, 0u, tile_bytes, mips, width, height}) put(e, v);
    const std::uint32_t tables = std::min<std::uint32_t>(mips, 16);
    // The tables as u32 words, written in place.
    body.clear();
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t m = 0; m < tables; ++m) {
        const std::uint32_t table_width = f.take(4), table_height = f.take(4);
        const std::uint32_t runs = f.take(2) % (kMaxRuns + 1), form = f.take(1), first = f.take(4), step = f.take(4);
        const std::uint32_t first_tile = f.take(4), tile_step = f.take(4), gap = f.take(1);
        offsets.push_back(f.take(4));
        const std::size_t at = body.size();
        body.resize(at + 5 + 2 * std::size_t{runs});
        std::uint32_t* w = body.data() + at;
        *w++ = table_width, *w++ = table_height, *w++ = 0, *w++ = runs;
        for (std::uint32_t i = 0; i < runs; ++i) {
            const std::uint32_t v = first + i * step;
            *w++ = form % 3 == 0 ? v : form % 3 == 1 ? tx::morton_tile_address(v, 0) : tx::morton_tile_address(0, v);
        }
        *w++ = runs;
        for (std::uint32_t i = 0; i < runs; ++i)
            *w++ = gap != 0 && i % gap == gap - 1 ? tx::kTileNotStored : first_tile + i * tile_step;
    }
    put(e, tables);
    for (std::uint32_t m = 0; m < tables; ++m) put(e, 0);  // every mip in chunk 0
    put(e, tables);
    for (std::uint32_t o : offsets) put(e, o);
    put(e, tables);
    const std::size_t at = e.size();
    e.resize(at + 4 * body.size());
    if (!body.empty()) std::memcpy(e.data() + at, body.data(), 4 * body.size());  // little-endian, as the reader reads
    // One chunk record after a second copy of the name; its size is filled in by the caller.
    e.insert(e.end(), 12, 0);
    put_name(e, format);
    e.insert(e.end(), 16, 0);
    put(e, 1);
    e.insert(e.end(), 37, 0);
}

// The most pixels a mip may have for the target to decode it, and mip 0 for
// it to rewrite the texture: a few bytes of header may name a mip of up to
// 16 MiB (the decoder's own bound, which unit tests hold), and scaling,
// encoding and decoding that much on every input under the sanitisers would
// leave no time for the tables. Tables of thousands of runs still fit: 4096
// tiles of one pixel in a row are a mip of 4096 x 1.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 12;

bool small(std::pair<std::uint32_t, std::uint32_t> size) {
    return std::uint64_t{size.first} * size.second <= kMaxPixels;
}

void run(tx::Bytes exp, tx::Bytes bulk) {
    auto meta = tx::parse_texture_metadata(exp);
    if (!meta) return;
    for (std::uint32_t mip = 0; mip < meta->mip_count && mip < 3; ++mip) {
        if (!small(tx::mip_dimensions(*meta, mip))) continue;
        auto decoded = tx::decode_texture_mip(*meta, bulk, mip);
        if (decoded) {
            (void)tx::encode_png_rgba(*decoded);
            (void)tx::encode_png_rgba_fast(*decoded);
        }
    }
    // The rewrite must be bounded by the payload as the decoder is, whatever
    // tiles the header claims. It scales the image to every mip (the first
    // the largest) and decodes mip 0 again.
    if (!small(tx::mip_dimensions(*meta, 0))) return;
    tx::RgbaImage image{4, 4, std::vector<std::uint8_t>(64, 0x80)};
    (void)tx::swap_texture_payload(*meta, bulk, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 4 && std::string_view(reinterpret_cast<const char*>(data), 4) == "VTAB") {
        Fields f{data + 4, size - 4};
        static std::vector<std::uint8_t> e;
        static std::vector<std::uint32_t> body;
        expand(f, e, body);
        const std::size_t at = std::min(f.pos, f.n);
        tx::Bytes bulk(data + 4 + at, f.n - at);
        const std::uint32_t chunk = static_cast<std::uint32_t>(bulk.size());
        for (int i = 0; i < 4; ++i) e[e.size() - 17 + i] = static_cast<std::uint8_t>(chunk >> (8 * i));
        run(e, bulk);
        return 0;
    }
    if (size < 2) return 0;
    const std::size_t split = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    tx::Bytes all(data + 2, size - 2);
    run(all.first(split), all.subspan(split));
    return 0;
}
