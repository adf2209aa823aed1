// Virtual-texture tile tables as outside input: the grid a mip walks, and the
// work of a table that names one stored tile from many positions, held to the
// bytes there; and how large a mip a payload may ask to be assembled.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::texture {
namespace {

// Runs of a tile table: (first address, first tile number or kTileNotStored).
using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TileTable table_of(std::uint32_t columns, std::uint32_t rows, const Runs& runs) {
    TileTable t{columns, rows, {}, {}};
    for (const auto& [address, offset] : runs) {
        t.addresses.push_back(address);
        t.offsets.push_back(offset);
    }
    return t;
}

// The runs of a table that names one stored tile from a whole row: one per
// tile (x, 0) for x below `count`, all from tile 0.
Runs every_run_names_tile_zero(std::uint32_t count) {
    Runs runs;
    for (std::uint32_t x = 0; x < count; ++x) runs.emplace_back(morton_tile_address(x, 0), 0);
    return runs;
}

// The export bytes of a one-mip virtual texture in `format` with one table.
ByteList virtual_export(const std::string& format, std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                        std::uint32_t border, std::uint32_t tile_bytes, const TileTable& table) {
    ByteList b(16, 0xEE);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto name = [&] {
        u32(static_cast<std::uint32_t>(format.size() + 1));
        b.insert(b.end(), format.begin(), format.end());
        b.push_back(0);
    };
    u32(width);
    u32(height);
    u32(1);
    name();
    u32(0);
    u32(0);  // no stored mips: virtual
    for (int i = 0; i < 5; ++i) u32(0);
    for (std::uint32_t v : {tile, border, 0u, tile_bytes, 1u, width, height}) u32(v);
    for (std::uint32_t v : {1u, 0u, 1u, 0u, 1u}) u32(v);  // chunk index 0, mip offset 0, one table
    u32(table.width_in_tiles);
    u32(table.height_in_tiles);
    u32(0);
    u32(static_cast<std::uint32_t>(table.addresses.size()));
    for (std::uint32_t a : table.addresses) u32(a);
    u32(static_cast<std::uint32_t>(table.offsets.size()));
    for (std::uint32_t o : table.offsets) u32(o);
    b.insert(b.end(), 12, 0);
    name();
    b.insert(b.end(), 16, 0);
    u32(1);  // one chunk record
    b.insert(b.end(), 20, 0);
    u32(1 << 20);
    b.insert(b.end(), 13, 0);
    return b;
}

TEST(VirtualTiles, AGridWiderOrTallerThanAnAddressCanNameIsAnImplausibleHeader) {
    struct Case {
        const char* what;
        std::uint32_t width, height, tile;
        TileTable table;
        bool accepted;
    };
    const Case cases[] = {
        // 4,194,304 x 1 in 1-pixel tiles with a 31-pixel border: 4096 runs name
        // the one stored tile, and past x = 4095 the addresses start over.
        {"4194304 tiles across", 4194304, 1, 1, table_of(4194304, 1, every_run_names_tile_zero(4096)), false},
        {"4097 tiles across", 4097, 1, 1, table_of(4097, 1, {{0, 0}}), false},
        {"4097 tiles down", 1, 4097, 1, table_of(1, 4097, {{0, 0}}), false},
        {"4096 tiles across", 4096, 1, 1, table_of(4096, 1, every_run_names_tile_zero(4096)), true},
        {"4096 x 4096 tiles of 2", 8192, 8192, 2, table_of(4096, 4096, {{0, 0}}), true},
        // A table that claims more tiles than the mip holds walks only the mip's.
        {"a claim past the mip's edge", 8, 8, 4, table_of(0xFFFFFFFF, 0xFFFFFFFF, {{0, 0}}), true},
        {"a small table over a wide mip", 65536, 1, 1, table_of(16, 1, {{0, 0}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t edge = c.tile + 62;
        auto meta = parse_texture_metadata(virtual_export("PF_G8", c.width, c.height, c.tile, 31, edge * edge, c.table));
        if (c.accepted) {
            ASSERT_TRUE(meta) << meta.error();
            EXPECT_TRUE(virtual_tile_grid(std::get<VirtualTextureLayout>(meta->layout), 0));
        } else {
            ASSERT_FALSE(meta);
            EXPECT_EQ(meta.error(), "implausible virtual-texture header");
        }
    }
}

// A one-mip layout over the given tables and payload, as a damaged or hostile
// file may have them (not read through the parser, which refuses some).
TextureMetadata layout_of(const std::string& format, std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                          std::uint32_t border, std::uint32_t tile_bytes, TileTable table, std::size_t payload) {
    VirtualTextureLayout vt;
    vt.format = format;
    vt.width = width;
    vt.height = height;
    vt.tile_size = tile;
    vt.border = border;
    vt.tile_bytes = tile_bytes;
    vt.mip_count = 1;
    vt.chunk_index = {0};
    vt.mip_offset = {0};
    vt.tile_tables = {std::move(table)};
    vt.chunk_sizes = {static_cast<std::uint32_t>(payload)};
    TextureMetadata meta;
    meta.format = format;
    meta.width = width;
    meta.height = height;
    meta.mip_count = 1;
    meta.layout = std::move(vt);
    return meta;
}

TEST(VirtualTiles, GridsPastTheLimitAreRefusedWhereverTheLayoutComesFrom) {
    const TextureMetadata meta = layout_of("PF_G8", 4194304, 1, 1, 31, 63 * 63,
                                           table_of(4194304, 1, every_run_names_tile_zero(4096)), 63 * 63);
    const ByteList payload(63 * 63, 0x40);
    VirtualTileWork work;
    auto decoded = decode_texture_mip(meta, payload, 0, &work);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "implausible virtual-texture header");
    auto rewritten = rewrite_texture_mips(meta, payload, RgbaImage{1, 1, {9, 9, 9, 255}}, {}, &work);
    ASSERT_FALSE(rewritten);
    EXPECT_EQ(rewritten.error(), "implausible virtual-texture header");
    EXPECT_EQ(work.decoded + work.encoded, 0u);
}

// A table that names one tile from a whole row, within the limit: 4096 x 1
// in 1-pixel tiles with a 31-pixel border (63 x 63 bytes a tile), every
// position naming the one stored tile. It is decoded once and its inner pixel fills the mip.
TEST(VirtualTiles, ATileNamedFromEveryPositionIsDecodedOnce) {
    ByteList payload(63 * 63, 200);
    payload[31 * 63 + 31] = 77;  // the inner pixel
    const TextureMetadata meta =
        layout_of("PF_G8", 4096, 1, 1, 31, 63 * 63, table_of(4096, 1, every_run_names_tile_zero(4096)), payload.size());
    VirtualTileWork work;
    auto mip = decode_texture_mip(meta, payload, 0, &work);
    ASSERT_TRUE(mip) << mip.error();
    EXPECT_EQ(work.decoded, 1u);
    ASSERT_EQ(mip->rgba.size(), 4096u * 4);
    for (std::size_t i = 0; i < mip->rgba.size(); i += 4)
        ASSERT_EQ(ByteList(mip->rgba.begin() + i, mip->rgba.begin() + i + 4), (ByteList{77, 77, 77, 255})) << i / 4;
}

// A 10 x 10 mip in 4-pixel tiles (a grid of 3 x 3 whose last column and row
// show 2 pixels) with a one-run-per-address table that names tile 2 from the
// right edge first, then from whole positions, the bottom edge and the corner.
// (1, 2) is not stored.
std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> shared_tiles() {
    return {{{0, 0}, 0}, {{1, 0}, 1}, {{2, 0}, 2}, {{0, 1}, 2}, {{1, 1}, 3},
            {{2, 1}, 2}, {{0, 2}, 2}, {{2, 2}, 2}};
}
TileTable per_address(const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& named) {
    std::map<std::uint32_t, std::uint32_t> by_address;
    for (std::uint32_t a = 0; a < 16; ++a) by_address[a] = kTileNotStored;
    for (const auto& [at, tile] : named) by_address[morton_tile_address(at.first, at.second)] = tile;
    Runs runs(by_address.begin(), by_address.end());
    return table_of(3, 3, runs);
}

TEST(VirtualTiles, ATileNamedFromSeveralPositionsIsDecodedOnceAndShownWholeOrCut) {
    // Four stored 8 x 8 PF_G8 tiles (a 2-pixel border), inner pixels 40 x (t + 1), border 250.
    ByteList payload(4 * 64, 250);
    for (std::uint32_t t = 0; t < 4; ++t)
        for (std::uint32_t r = 2; r < 6; ++r)
            for (std::uint32_t c = 2; c < 6; ++c) payload[t * 64 + r * 8 + c] = static_cast<std::uint8_t>(40 * (t + 1));
    const auto named = shared_tiles();
    const TextureMetadata meta = layout_of("PF_G8", 10, 10, 4, 2, 64, per_address(named), payload.size());
    VirtualTileWork work;
    auto mip = decode_texture_mip(meta, payload, 0, &work);
    ASSERT_TRUE(mip) << mip.error();
    EXPECT_EQ(work.decoded, 4u);
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) {
            const auto it = named.find({x / 4, y / 4});
            const std::uint8_t g = it == named.end() ? 0 : static_cast<std::uint8_t>(40 * (it->second + 1));
            const ByteList want = it == named.end() ? ByteList{0, 0, 0, 0} : ByteList{g, g, g, 255};
            const std::size_t i = (std::size_t{y} * 10 + x) * 4;
            EXPECT_EQ(ByteList(mip->rgba.begin() + i, mip->rgba.begin() + i + 4), want) << x << "," << y;
        }
}

// The rewrite encodes each stored tile once, from the last position that
// names it in row order: the payload is what a table naming each tile from
// that position alone gives.
TEST(VirtualTiles, ATileNamedFromSeveralPositionsIsEncodedOnceFromTheLastOfThem) {
    RgbaImage image{10, 10, ByteList(400)};
    for (std::size_t i = 0; i < 100; ++i) {
        image.rgba[4 * i] = static_cast<std::uint8_t>(i * 2);
        image.rgba[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
        image.rgba[4 * i + 2] = static_cast<std::uint8_t>(i * 7);
        image.rgba[4 * i + 3] = 255;
    }
    const ByteList payload(4 * 144, 0x5A);  // 6 x 6 PF_B8G8R8A8 tiles
    const TextureMetadata shared = layout_of("PF_B8G8R8A8", 10, 10, 4, 1, 144, per_address(shared_tiles()), payload.size());
    const TextureMetadata last =
        layout_of("PF_B8G8R8A8", 10, 10, 4, 1, 144, per_address({{{0, 0}, 0}, {{1, 0}, 1}, {{1, 1}, 3}, {{2, 2}, 2}}),
                  payload.size());
    VirtualTileWork work, once;
    auto a = rewrite_texture_mips(shared, payload, image, {}, &work);
    auto b = rewrite_texture_mips(last, payload, image, {}, &once);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(work.encoded, 4u);
    EXPECT_EQ(once.encoded, 4u);
    EXPECT_EQ(a->first, b->first);
    // A stored tile past the payload is still refused before anything is encoded.
    VirtualTileWork none;
    auto past = rewrite_texture_mips(shared, ByteList(3 * 144, 0), image, {}, &none);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "mip 0 tile (1,1) would land beyond the 432 byte payload");
    EXPECT_EQ(none.encoded, 0u);
}

// A layout of several mips over one payload (chunk 0): mip k at `bases[k]`
// with table `tables[k]`, as a damaged or hostile file may have them.
TextureMetadata mips_of(const std::string& format, std::uint32_t size, std::uint32_t tile, std::uint32_t border,
                        std::uint32_t tile_bytes, std::vector<TileTable> tables, std::vector<std::uint32_t> bases,
                        std::size_t payload) {
    TextureMetadata meta = layout_of(format, size, size, tile, border, tile_bytes, {}, payload);
    auto& vt = std::get<VirtualTextureLayout>(meta.layout);
    vt.mip_count = meta.mip_count = static_cast<std::uint32_t>(tables.size());
    vt.chunk_index.assign(tables.size(), 0);
    vt.mip_offset = std::move(bases);
    vt.tile_tables = std::move(tables);
    return meta;
}

RgbaImage gradient(std::uint32_t side) {
    RgbaImage image{side, side, ByteList(std::size_t{side} * side * 4)};
    for (std::size_t i = 0; i < image.rgba.size() / 4; ++i) {
        image.rgba[4 * i] = static_cast<std::uint8_t>(i * 3);
        image.rgba[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
        image.rgba[4 * i + 2] = static_cast<std::uint8_t>(i * 7);
        image.rgba[4 * i + 3] = 255;
    }
    return image;
}

// One stored tile holds one image: a rewrite refuses a table whose mips name
// tiles that lie on one another (the same tile, or bytes of it) before it
// encodes anything, and writes the engine's own layout, every mip's tiles
// after the last's, each tile once.
TEST(VirtualTiles, TilesThatTwoMipsNameAreRefusedBeforeAnyIsEncoded) {
    // 8 x 8 in 4-pixel tiles, PF_B8G8R8A8 without border: 64 bytes a tile.
    // Mip 0 has 2 x 2 tiles, mip 1 one; tables name tiles from 0.
    const TileTable four = table_of(2, 2, {{0, 0}}), one = table_of(1, 1, {{0, 0}});
    struct Case {
        const char* what;
        std::vector<std::uint32_t> bases;
        std::size_t payload;
        std::string refusal;  // empty: written
    };
    const Case cases[] = {
        {"mip 1 on tile 0 of mip 0", {0, 0}, 4 * 64, "mip 1 tile (0,0) lies on a stored tile of another mip, which cannot hold two images"},
        {"mip 1 on the last tile of mip 0", {0, 192}, 4 * 64, "mip 1 tile (0,0) lies on a stored tile of another mip, which cannot hold two images"},
        {"mip 1 across two tiles of mip 0", {0, 96}, 4 * 64, "mip 1 tile (0,0) lies on a stored tile of another mip, which cannot hold two images"},
        {"mip 1 on the last byte of mip 0", {0, 255}, 5 * 64, "mip 1 tile (0,0) lies on a stored tile of another mip, which cannot hold two images"},
        // As the engine lays them out: a few bytes in, each mip after the one before.
        {"mip 1 after mip 0", {4, 260}, 4 + 5 * 64, ""},
        {"mip 1 before mip 0", {68, 4}, 4 + 5 * 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TextureMetadata meta = mips_of("PF_B8G8R8A8", 8, 4, 0, 64, {four, one}, c.bases, c.payload);
        const ByteList payload(c.payload, 0x5A);
        VirtualTileWork work;
        auto rewritten = rewrite_texture_mips(meta, payload, gradient(8), {}, &work);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(rewritten);
            EXPECT_EQ(rewritten.error(), c.refusal);
            EXPECT_EQ(work.encoded, 0u);
            continue;
        }
        ASSERT_TRUE(rewritten) << rewritten.error();
        EXPECT_EQ(work.encoded, 5u);
        // Every byte of every tile written, nothing outside them.
        const ByteList& out = rewritten->first;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const bool in_tile = (i >= c.bases[0] && i < c.bases[0] + 256) || (i >= c.bases[1] && i < c.bases[1] + 64);
            if (!in_tile) EXPECT_EQ(out[i], 0x5A) << i;
        }
        auto mip1 = decode_texture_mip(meta, out, 1);
        ASSERT_TRUE(mip1) << mip1.error();
        EXPECT_EQ(mip1->rgba, resize_rgba_area(gradient(8), 4, 4).rgba);
    }
}

// A 1-pixel tile with a 2-pixel border is 2 x 2 BC1 blocks: a table of 64
// runs over a 64 x 64 mip names each of 512 stored tiles from 8 positions.
// Each is encoded once, and the 512 are encoded side by side in one batch,
// not each in a pass of its own; the bytes are those of one thread.
TEST(VirtualTiles, SmallTilesAreEncodedOnceEachInOneParallelPass) {
    Runs runs;
    for (std::uint32_t i = 0; i < 64; ++i) runs.emplace_back(i * 64, i * 64 % 512);
    const TextureMetadata meta = layout_of("PF_DXT1", 64, 64, 1, 2, 32, table_of(64, 64, runs), 512 * 32);
    const ByteList payload(512 * 32, 0);
    std::vector<std::size_t> passes;  // the count of each pass handed to the parallel loop
    const ParallelFor counted = [&](std::size_t count, const std::function<void(std::size_t)>& body) {
        passes.push_back(count);
        for (std::size_t i = count; i-- > 0;) body(i);  // from the end, as another thread may
    };
    VirtualTileWork work, alone;
    auto spread = rewrite_texture_mips(meta, payload, gradient(64), counted, &work);
    auto serial = rewrite_texture_mips(meta, payload, gradient(64), {}, &alone);
    ASSERT_TRUE(spread) << spread.error();
    ASSERT_TRUE(serial) << serial.error();
    EXPECT_EQ(spread->first, serial->first);
    EXPECT_EQ(work.encoded, 512u);
    EXPECT_EQ(work.batches, 1u);
    EXPECT_EQ(passes, std::vector<std::size_t>{512});
}

// Two stored tiles, 3 and 70, in different words of the decoder's bit sets,
// each named from two positions of a 16 x 16 grid over 256 stored tiles:
// every position shows its own tile's pixels, each tile decoded once.
TEST(VirtualTiles, SharedTilesInDifferentWordsShowTheirOwnPixels) {
    // Addresses 0-99 name tiles 0-99, 100 names 3, 101-199 name 101-199,
    // 200 names 70, 201-255 name 201-255.
    const Runs runs = {{0, 0}, {100, 3}, {101, 101}, {200, 70}, {201, 201}};
    auto tile_of = [](std::uint32_t address) -> std::uint32_t { return address == 100 ? 3 : address == 200 ? 70 : address; };
    // 4 x 4 PF_B8G8R8A8 tiles without border, tile t all of one colour.
    ByteList payload(256 * 64);
    for (std::uint32_t t = 0; t < 256; ++t)
        for (std::uint32_t i = 0; i < 16; ++i) {
            std::uint8_t* px = &payload[t * 64 + i * 4];  // B, G, R, A
            px[0] = static_cast<std::uint8_t>(t * 7), px[1] = static_cast<std::uint8_t>(255 - t);
            px[2] = static_cast<std::uint8_t>(t), px[3] = 255;
        }
    const TextureMetadata meta = layout_of("PF_B8G8R8A8", 64, 64, 4, 0, 64, table_of(16, 16, runs), payload.size());
    VirtualTileWork work;
    auto mip = decode_texture_mip(meta, payload, 0, &work);
    ASSERT_TRUE(mip) << mip.error();
    EXPECT_EQ(work.decoded, 254u);  // tiles 100 and 200 are not named
    for (std::uint32_t ty = 0; ty < 16; ++ty)
        for (std::uint32_t tx = 0; tx < 16; ++tx) {
            const std::uint32_t t = tile_of(morton_tile_address(tx, ty));
            const ByteList want = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(255 - t),
                                   static_cast<std::uint8_t>(t * 7), 255};
            for (std::uint32_t y = 0; y < 4; ++y)
                for (std::uint32_t x = 0; x < 4; ++x) {
                    const std::size_t i = ((std::size_t{ty} * 4 + y) * 64 + tx * 4 + x) * 4;
                    ASSERT_EQ(ByteList(mip->rgba.begin() + i, mip->rgba.begin() + i + 4), want)
                        << "tile (" << tx << "," << ty << ") names " << t;
                }
        }
}

// The output a header may ask for is held to the payload's length (64 output
// bytes per payload byte, at least 16 MiB) and never passes 2^28 pixels
// (16384 x 16384), which payloads of 16 MiB and more would otherwise allow.
TEST(VirtualTiles, AMipIsHeldToItsPayloadAndToSixteenThousandSquared) {
    constexpr std::uint64_t MiB = 1 << 20;
    struct Case {
        std::uint64_t width, height, payload;
        bool fits;
    };
    const Case cases[] = {
        {2048, 2048, 1, true},  // the 16 MiB floor
        {2048, 2049, 1, false},
        {4096, 4096, 1 * MiB, true},
        {4096, 4097, 1 * MiB, false},
        {16384, 16384, 16 * MiB, true},
        {16384, 16385, 16 * MiB, false},
        // Past 16 MiB of payload the pixel cap decides.
        {16384, 16385, 32 * MiB, false},
        {32768, 16384, 32 * MiB, false},
        {32768, 32768, 64 * MiB, false},
        {65536, 65536, 256 * MiB, false},
        {65536, 65536, 1024 * MiB, false},
        {std::uint64_t{1} << 28, 1, 16 * MiB, true},
        {(std::uint64_t{1} << 28) + 1, 1, 32 * MiB, false},
        {1, (std::uint64_t{1} << 28) + 1, 32 * MiB, false},
        {std::uint64_t{1} << 29, std::uint64_t{1} << 29, 256 * MiB, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(virtual_mip_fits(c.width, c.height, c.payload), c.fits)
            << c.width << "x" << c.height << " over " << c.payload << " bytes";
    }
}

}  // namespace
}  // namespace brundax::texture
