// Reading texture descriptions: the pixel-format scan, mip chains (bulk and
// inline), slices, virtual-texture layouts and their limits and messages.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ue_texture/texture.hpp"
#include "single_mip.hpp"

namespace {

using namespace brundax::texture;

// Builds export bytes the way a cooked texture lays them out.
struct ExportBuilder {
    ByteList b = ByteList(16, 0xEE);  // whatever precedes the description
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void bytes(std::size_t n, std::uint8_t fill) { b.insert(b.end(), n, fill); }
    void head(std::uint32_t w, std::uint32_t h, std::uint32_t packed, const std::string& format) {
        u32(w);
        u32(h);
        u32(packed);
        u32(static_cast<std::uint32_t>(format.size() + 1));
        b.insert(b.end(), format.begin(), format.end());
        b.push_back(0);
    }
    void chain(std::uint32_t first, std::uint32_t count) {
        u32(first);
        u32(count);
    }
    void bulk_mip(std::uint32_t w, std::uint32_t h, std::uint32_t depth = 1) {
        u32(0);  // data flags
        trailer(w, h, depth);
    }
    void inline_mip(std::size_t n, std::uint8_t fill, std::uint32_t w, std::uint32_t h) {
        u32(0);
        bytes(n, fill);
        trailer(w, h, 1);
    }
    void trailer(std::uint32_t w, std::uint32_t h, std::uint32_t depth) {
        u32(w);
        u32(h);
        u32(depth);
    }
};

TEST(ZenHeader, Rules) {
    ByteList p(64, 0);
    EXPECT_FALSE(zen_header_size(ByteList(63, 0)));
    EXPECT_FALSE(zen_header_size(p));  // size 0
    p[4] = 64;
    EXPECT_FALSE(zen_header_size(p));  // not below the length
    p[4] = 40;
    EXPECT_EQ(zen_header_size(p), 40u);
}

TEST(Metadata, BulkChainFromLevelTwo) {
    ExportBuilder e;
    e.head(1024, 512, 0, "PF_DXT1");
    e.chain(2, 3);
    e.bulk_mip(256, 128);
    e.bulk_mip(128, 64);
    e.bulk_mip(64, 32);
    auto m = parse_texture_metadata(e.b);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->format, "PF_DXT1");
    EXPECT_EQ(m->width, 256u);
    EXPECT_EQ(m->height, 128u);
    EXPECT_EQ(m->mip_count, 3u);
    const auto& recs = std::get<RegularLayout>(m->layout);
    ASSERT_EQ(recs.size(), 3u);
    const std::uint64_t sizes[3] = {8 * 64 * 32, 8 * 32 * 16, 8 * 16 * 8};
    std::uint64_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        const auto& loc = std::get<BulkLocation>(recs[i].location);
        EXPECT_EQ(loc.offset, offset);
        EXPECT_EQ(loc.size, sizes[i]);
        offset += sizes[i];
    }
    EXPECT_EQ(recs[2].width, 64u);
    EXPECT_EQ(recs[2].height, 32u);
    EXPECT_EQ(mip_dimensions(*m, 1), std::make_pair(128u, 64u));
    EXPECT_EQ(mip_dimensions(*m, 7), std::make_pair(256u, 128u));
}

TEST(Metadata, SlicesAndDepth) {
    struct Case {
        std::uint32_t packed, depth;
        std::uint64_t size;
    };
    const std::uint64_t slice = 16 * 16 * 4;  // 16x16 B8G8R8A8
    for (const Case& c : {Case{6, 1, slice * 6}, Case{0xF0000006u, 1, slice * 6}, Case{6, 4, slice * 4},
                          Case{0xF0000000u, 1, slice}}) {
        ExportBuilder e;
        e.head(16, 16, c.packed, "PF_B8G8R8A8");
        e.chain(0, 1);
        e.bulk_mip(16, 16, c.depth);
        auto m = parse_texture_metadata(e.b);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(std::get<BulkLocation>(std::get<RegularLayout>(m->layout)[0].location).size, c.size) << c.packed;
    }
}

TEST(Metadata, InlineMipsAndCandidates) {
    ExportBuilder e;
    e.head(8, 8, 6, "PF_G8");  // six slices
    e.chain(0, 2);
    e.bulk_mip(8, 8);
    e.inline_mip(16 * 6, 0x42, 4, 4);  // level 1: 4x4 x 6 slices inline
    auto m = parse_texture_metadata(e.b);
    ASSERT_TRUE(m) << m.error();
    const auto& recs = std::get<RegularLayout>(m->layout);
    const auto& in = std::get<InlineLocation>(recs[1].location);
    EXPECT_EQ(in.bytes, ByteList(96, 0x42));
    EXPECT_EQ(in.position, e.b.size() - 12 - 96);
}

TEST(Metadata, Failures) {
    struct Case {
        const char* what;
        ExportBuilder e;
        std::string message;
    };
    std::vector<Case> cases;
    {
        ExportBuilder e;
        e.bytes(64, 0);
        cases.push_back({"no format string", e, "no cooked pixel data; a render target or runtime-generated texture"});
    }
    {
        ExportBuilder e;
        e.head(4, 4, 0, "PF_DXT1");
        e.chain(0, 1);
        e.u32(0);
        e.bytes(40, 0xAB);  // no trailer anywhere
        cases.push_back({"no trailer", e, "mip 0 (4x4) does not close where the chain predicts"});
    }
    {
        ExportBuilder e;
        e.head(4, 4, 0, "PF_DXT1");
        e.chain(21, 1);
        e.bulk_mip(1, 1);
        cases.push_back({"first level 21", e, "implausible mip chain (first 21, count 1)"});
    }
    {
        ExportBuilder e;
        e.head(4, 4, 0, "PF_G16");
        e.chain(0, 1);
        e.bulk_mip(4, 4);
        cases.push_back({"unknown format", e, "PF_G16 is not supported yet"});
    }
    {
        ExportBuilder e;
        e.head(4, 4, 0, "PF_DXT1");
        e.u32(0);  // first, then the bytes end
        cases.push_back({"ends after first", e, "texture metadata ends early"});
    }
    {
        ExportBuilder e;
        e.head(4, 4, 0, "PF_DXT1");
        e.chain(0, 2);
        e.bulk_mip(4, 4);
        cases.push_back({"ends inside the chain", e, "texture metadata ends early"});
    }
    for (auto& c : cases) {
        auto m = parse_texture_metadata(c.e.b);
        ASSERT_FALSE(m) << c.what;
        EXPECT_EQ(m.error(), c.message) << c.what;
    }
}

TEST(Metadata, FormatStringWithoutNulIsPassedOver) {
    ExportBuilder e;
    // A "PF" string whose last byte is not NUL, then the real one.
    e.u32(6);
    for (char ch : std::string("PF_BADX")) e.b.push_back(static_cast<std::uint8_t>(ch));
    e.head(4, 4, 0, "PF_G8");
    e.chain(0, 1);
    e.bulk_mip(4, 4);
    auto m = parse_texture_metadata(e.b);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->format, "PF_G8");
}

// A virtual texture: header, per-mip arrays, tile tables and chunk records.
ByteList virtual_export(std::uint32_t w, std::uint32_t h, std::uint32_t X, std::uint32_t Y, std::uint32_t mips = 1) {
    ExportBuilder e;
    e.head(w, h, 0, "PF_B8G8R8A8");
    e.chain(0, 0);
    for (int i = 0; i < 5; ++i) e.u32(0);
    e.u32(2);   // tile_size
    e.u32(1);   // border
    e.u32(0);
    e.u32(64);  // tile_bytes: 4x4 pixels of 4 bytes
    e.u32(mips);
    e.u32(X);
    e.u32(Y);
    e.u32(mips);
    for (std::uint32_t i = 0; i < mips; ++i) e.u32(0);  // chunk_index
    e.u32(mips);
    for (std::uint32_t i = 0; i < mips; ++i) e.u32(0);  // mip_offset
    e.u32(mips);
    for (std::uint32_t i = 0; i < mips; ++i) {
        e.u32(2);  // 2x2 tiles
        e.u32(2);
        e.u32(0);
        e.u32(2);  // two runs
        e.u32(0);
        e.u32(2);
        e.u32(2);
        e.u32(0);           // tiles 0, 1 stored from tile 0
        e.u32(0xFFFFFFFFu); // tiles 2, 3 not stored
    }
    e.head(0, 0, 0, "PF_B8G8R8A8");
    e.bytes(16, 0);
    e.u32(1);  // one chunk record
    e.bytes(20, 0);
    e.u32(128);  // chunk size
    e.bytes(13, 0);
    return e.b;
}

TEST(VirtualTexture, SizesAndTiles) {
    auto m = parse_texture_metadata(virtual_export(16, 16, 4, 4));
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->is_virtual());
    EXPECT_EQ(m->width, 4u);
    EXPECT_EQ(m->mip_count, 1u);
    const auto& vt = std::get<VirtualTextureLayout>(m->layout);
    EXPECT_EQ(vt.chunk_sizes, std::vector<std::uint32_t>{128});

    // Two stored tiles (addresses 0 and 1: the top row), each a 4x4 tile with a
    // one-pixel border: the inner 2x2 of tile 0 is red, of tile 1 green.
    ByteList bulk(128, 0);
    for (int t = 0; t < 2; ++t) {
        for (int p = 0; p < 16; ++p) {
            bulk[t * 64 + p * 4 + (t == 0 ? 2 : 1)] = 200;  // B, G, R, A order: red at +2, green at +1
            bulk[t * 64 + p * 4 + 3] = 255;
        }
    }
    auto d = decode_texture_mip(*m, bulk, 0);
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->width, 4u);
    auto px = [&](int x, int y) { return std::vector<int>(d->rgba.begin() + (y * 4 + x) * 4, d->rgba.begin() + (y * 4 + x) * 4 + 4); };
    EXPECT_EQ(px(0, 0), (std::vector<int>{200, 0, 0, 255}));
    EXPECT_EQ(px(3, 1), (std::vector<int>{0, 200, 0, 255}));
    EXPECT_EQ(px(2, 3), (std::vector<int>{0, 0, 0, 0}));  // not stored: black, alpha 0

    auto missing = decode_texture_mip(*m, ByteList(100, 0), 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "tile at (1,0) is beyond the payload");
    auto empty = decode_texture_mip(*m, ByteList{}, 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "virtual texture has no bulk payload");
}

TEST(VirtualTexture, HeaderChecks) {
    EXPECT_TRUE(parse_texture_metadata(virtual_export(8192, 8192, 2048, 2048)));
    auto bad = parse_texture_metadata(virtual_export(8192, 8192, 2048, 1024));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "size fields disagree (8192x8192 vs 2048x1024)");
    auto zero_mips = parse_texture_metadata(virtual_export(4, 4, 4, 4, 0));
    ASSERT_FALSE(zero_mips);
    EXPECT_EQ(zero_mips.error(), "implausible virtual-texture header");
    // Cut anywhere before the chunk record's size ends, the layout fails
    // without reading past the end (a record needs only its first 24 bytes).
    const ByteList full = virtual_export(16, 16, 4, 4);
    for (std::size_t n = 0; n < full.size() - 13; ++n) {
        auto m = parse_texture_metadata(std::span(full.data(), n));
        if (m) ADD_FAILURE() << "a cut at " << n << " parsed";
    }
}

TEST(VirtualTexture, OutputIsHeldToWhatThePayloadCanFill) {
    // A header that claims 16384 x 16384 over a payload of a few bytes is
    // refused before the output is allocated.
    auto m = parse_texture_metadata(virtual_export(16384, 16384, 16384, 16384));
    ASSERT_TRUE(m) << m.error();
    auto d = decode_texture_mip(*m, ByteList(128, 0), 0);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "virtual-texture mip 0 (16384x16384) is too large to decode");
}

TEST(Tiles, MortonAndLookup) {
    EXPECT_EQ(morton_tile_address(3, 5), 39u);
    EXPECT_EQ(morton_tile_address(0, 1), 2u);
    TileTable t;
    t.addresses = {4, 10};
    t.offsets = {100, kTileNotStored};
    EXPECT_FALSE(lookup_tile_offset(t, 3));  // before the first run
    EXPECT_EQ(lookup_tile_offset(t, 4), 100u);
    EXPECT_EQ(lookup_tile_offset(t, 9), 105u);
    EXPECT_FALSE(lookup_tile_offset(t, 12));  // a run that is not stored
    t.offsets = {100};
    EXPECT_FALSE(lookup_tile_offset(t, 12));  // no offset for the run
}

TEST(Decode, ChannelsAndAlphaRule) {
    // BC4: red only. A8: grey, opaque.
    ByteList bc4 = {200, 200, 0, 0, 0, 0, 0, 0};
    auto r = decode_texture_mip(single_mip("PF_BC4", 4, 4, bc4), {}, 0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ByteList(r->rgba.begin(), r->rgba.begin() + 4), (ByteList{200, 0, 0, 255}));
    auto a = decode_texture_mip(single_mip("PF_A8", 2, 1, {7, 9}), {}, 5);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->rgba, (ByteList{7, 7, 7, 255, 9, 9, 9, 255}));
    EXPECT_EQ(a->mip, 0u);  // clamped to the last mip

    // Alpha 0 everywhere comes back opaque; one pixel of alpha 1 keeps the zeros.
    auto clear = decode_texture_mip(single_mip("PF_B8G8R8A8", 2, 1, {1, 2, 3, 0, 4, 5, 6, 0}), {}, 0);
    EXPECT_EQ(clear->rgba, (ByteList{3, 2, 1, 255, 6, 5, 4, 255}));
    auto kept = decode_texture_mip(single_mip("PF_B8G8R8A8", 2, 1, {1, 2, 3, 1, 4, 5, 6, 0}), {}, 0);
    EXPECT_EQ(kept->rgba, (ByteList{3, 2, 1, 1, 6, 5, 4, 0}));
}

TEST(Decode, FloatRule) {
    EXPECT_EQ(float_to_unorm8(0.5f), 128);
    EXPECT_EQ(float_to_unorm8(-1.0f), 0);
    EXPECT_EQ(float_to_unorm8(7.0f), 255);
    EXPECT_EQ(float_to_unorm8(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(float_to_unorm8(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(half_to_float(0x3C00), 1.0f);
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));  // subnormal
    // Half floats: 1.0, 0.5, +infinity, NaN as R, G, B, A.
    ByteList px = {0x00, 0x3C, 0x00, 0x38, 0x00, 0x7C, 0x01, 0x7E};
    auto d = decode_texture_mip(single_mip("PF_FloatRGBA", 1, 1, px), {}, 0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rgba, (ByteList{255, 128, 0, 255}));  // alpha 0 everywhere: opaque
    float f[4] = {0.25f, 2.0f, -3.0f, 1.0f};
    ByteList fb(16);
    std::memcpy(fb.data(), f, 16);
    auto d32 = decode_texture_mip(single_mip("PF_A32B32G32R32F", 1, 1, fb), {}, 0);
    EXPECT_EQ(d32->rgba, (ByteList{64, 255, 0, 255}));
}

TEST(Decode, SizeChecks) {
    auto short_mip = decode_mip_blocks("PF_DXT1", ByteList(7, 0), 2, 2);
    ASSERT_FALSE(short_mip);
    EXPECT_EQ(short_mip.error(), "PF_DXT1 2x2 needs 8 bytes, 7 available");
    TextureMetadata m = single_mip("PF_DXT1", 4, 4, {});
    RegularLayout recs;
    recs.push_back(MipRecord{BulkLocation{8, 8}, 4, 4});
    m.layout = recs;
    auto beyond = decode_texture_mip(m, ByteList(15, 0), 0);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "mip 0 is beyond the bulk payload");
    EXPECT_TRUE(decode_texture_mip(m, ByteList(16, 0), 0));
    recs[0].location = BulkLocation{~std::uint64_t{0}, 2};
    m.layout = recs;
    EXPECT_FALSE(decode_texture_mip(m, ByteList(16, 0), 0));  // offset + size overflows
    EXPECT_EQ(decode_mip_blocks("PF_G16", ByteList(8, 0), 2, 2).error(), "PF_G16 is not supported yet");
}

TEST(Png, EncodesRgba) {
    DecodedMip mip{"PF_G8", ByteList(3 * 2 * 4, 0x80), 3, 2, 0};
    auto png = encode_png_rgba(mip);
    ASSERT_TRUE(png) << png.error();
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(ByteList(png->begin(), png->begin() + 8), (ByteList{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // IHDR: width 3, height 2, depth 8, colour type 6 (RGBA), not interlaced.
    EXPECT_EQ(ByteList(png->begin() + 16, png->begin() + 29), (ByteList{0, 0, 0, 3, 0, 0, 0, 2, 8, 6, 0, 0, 0}));
    EXPECT_FALSE(encode_png_rgba(DecodedMip{"PF_G8", ByteList(5), 3, 2, 0}));
}

}  // namespace
