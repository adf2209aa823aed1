// Rewriting a texture's bulk payload with a replacement image: layouts that can
// and cannot be rewritten, the round-trip check, and the arithmetic the
// encoders are pinned to.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::texture {
namespace {

RgbaImage image_of(std::uint32_t w, std::uint32_t h,
                   const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& f) {
    RgbaImage img{w, h, ByteList(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto p = f(x, y);
            std::memcpy(&img.rgba[(std::size_t(y) * w + x) * 4], p.data(), 4);
        }
    return img;
}

RgbaImage flat(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> p) {
    return image_of(w, h, [&](std::uint32_t, std::uint32_t) { return p; });
}

// A regular texture whose mips, from w x h down to 1 x 1 (or `count` of them),
// lie back to back in a bulk payload that starts after `lead` bytes.
struct Regular {
    TextureMetadata meta;
    ByteList payload;
};
Regular regular(const std::string& format, std::uint32_t w, std::uint32_t h, std::uint32_t count = 0,
                std::uint8_t fill = 0xA5) {
    RegularLayout mips;
    std::uint64_t offset = 0;
    for (std::uint32_t level = 0;; ++level) {
        const std::uint32_t mw = std::max(1u, w >> level), mh = std::max(1u, h >> level);
        const std::uint64_t size = *mip_extent(format, mw, mh);
        mips.push_back(MipRecord{BulkLocation{offset, size}, mw, mh});
        offset += size;
        if (count ? mips.size() == count : (mw == 1 && mh == 1)) break;
    }
    Regular r;
    r.meta.format = format;
    r.meta.width = w;
    r.meta.height = h;
    r.meta.mip_count = std::uint32_t(mips.size());
    r.meta.layout = std::move(mips);
    r.payload.assign(offset, fill);
    return r;
}

TEST(SwapTexturePayload, EveryMipOfADxt5TextureTakesTheImage) {
    Regular t = regular("PF_DXT5", 512, 512);
    ASSERT_EQ(t.meta.mip_count, 10u);
    const ByteList before = t.payload;
    auto out = swap_texture_payload(t.meta, t.payload, flat(1, 1, {200, 40, 90, 255}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->mips, 10u);
    EXPECT_EQ(out->payload.size(), before.size());
    EXPECT_EQ(t.payload, before) << "the payload given is never changed";
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != out->payload[i];
    EXPECT_EQ(out->changed, changed);
    EXPECT_GT(out->changed, 0u);
    EXPECT_LT(out->mean_error, 2.0);
    // Every mip decodes to the one colour, as closely as BC3 stores it.
    for (std::uint32_t m = 0; m < 10; ++m) {
        auto mip = decode_texture_mip(t.meta, out->payload, m);
        ASSERT_TRUE(mip) << mip.error();
        EXPECT_NEAR(mip->rgba[0], 200, 4) << "mip " << m;
        EXPECT_NEAR(mip->rgba[1], 40, 4) << "mip " << m;
        EXPECT_NEAR(mip->rgba[2], 90, 4) << "mip " << m;
        EXPECT_EQ(mip->rgba[3], 255) << "mip " << m;
        EXPECT_EQ(mip->rgba.back(), 255) << "mip " << m;
    }
    EXPECT_EQ(out->preview.width, 512u);
    EXPECT_EQ(out->preview.mip, 0u);
}

TEST(SwapTexturePayload, EachMipIsScaledFromTheImageGiven) {
    // Left half black, right half white: every mip but 1 x 1 keeps the split,
    // and the 1 x 1 mip is the average of the whole image, not of the mip before.
    Regular t = regular("PF_B8G8R8A8", 8, 4);
    const RgbaImage img = image_of(6, 3, [](std::uint32_t x, std::uint32_t) {
        const std::uint8_t v = x < 3 ? 0 : 255;
        return std::array<std::uint8_t, 4>{v, v, v, 255};
    });
    auto out = swap_texture_payload(t.meta, t.payload, img);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->mips, 4u);  // 8x4, 4x2, 2x1, 1x1
    auto last = decode_texture_mip(t.meta, out->payload, 3);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->rgba[0], 127);  // (9 * 0 + 9 * 255) / 18, rounded down
    auto third = decode_texture_mip(t.meta, out->payload, 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->rgba[0], 0);
    EXPECT_EQ(third->rgba[4], 255);
}

TEST(SwapTexturePayload, LayoutsThatCannotBeRewrittenAreRefusedAndNothingChanges) {
    struct Case {
        const char* name;
        std::function<void(Regular&)> damage;
        std::string error;
    };
    const Case cases[] = {
        {"a cubemap's six slices",
         [](Regular& t) {
             auto& recs = std::get<RegularLayout>(t.meta.layout);
             for (auto& r : recs) std::get<BulkLocation>(r.location).size *= 6;
             t.payload.resize(t.payload.size() * 6);
         },
         "mip 0 holds 6 slices; cubemaps, arrays and volume textures cannot be replaced from a single image"},
        {"small mips inline in the export",
         [](Regular& t) {
             auto& recs = std::get<RegularLayout>(t.meta.layout);
             recs.back().location = InlineLocation{ByteList(16, 0), 100};
         },
         "this texture keeps its mips inline in the export, which cannot be rewritten yet"},
        {"a mip past the payload",
         [](Regular& t) { t.payload.resize(t.payload.size() - 1); },
         "mip 3 is beyond the bulk payload"},
        {"BC7", [](Regular& t) { t.meta.format = "PF_BC7"; },
         "PF_BC7 cannot be written yet \u2014 it needs a BPTC encoder. Textures in DXT1, DXT5, BC4, BC5 and the "
         "uncompressed formats can be swapped."},
        {"half floats", [](Regular& t) { t.meta.format = "PF_FloatRGBA"; }, "PF_FloatRGBA cannot be written yet"},
    };
    for (const Case& c : cases) {
        Regular t = regular("PF_DXT5", 32, 32, 4);
        c.damage(t);
        const ByteList before = t.payload;
        auto out = swap_texture_payload(t.meta, t.payload, flat(4, 4, {1, 2, 3, 4}));
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
        EXPECT_EQ(t.payload, before) << c.name;
    }
    Regular t = regular("PF_DXT3", 16, 16);
    EXPECT_TRUE(swap_texture_payload(t.meta, t.payload, flat(2, 2, {9, 9, 9, 9}))) << "DXT3 is written";
    auto empty = swap_texture_payload(t.meta, t.payload, RgbaImage{0, 5, {}});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "the replacement image is empty");
}

// One table of the figures the encoders and the round-trip check are pinned to.
TEST(TextureEncodingArithmetic, PinnedCases) {
    // BC4 of a block of 16 values.
    auto bc4 = [](std::array<std::uint8_t, 16> v) {
        RgbaImage img = image_of(4, 4, [&](std::uint32_t x, std::uint32_t y) {
            return std::array<std::uint8_t, 4>{v[4 * y + x], 0, 0, 255};
        });
        ByteList out(8);
        encode_bc4_channel(img.rgba, 4, 4, 0, out);
        return out;
    };
    // All 77: the two endpoints 77 and six zero bytes.
    EXPECT_EQ(bc4({77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77}), (ByteList{77, 77, 0, 0, 0, 0, 0, 0}));
    // 0 and 255 only, and one 127: palette 255, 0, 218, 182, 145, 109, 72, 36; 255 takes
    // index 0, 0 index 1, and 127 (18 from both 145 and 109) the lower index, 4.
    {
        std::array<std::uint8_t, 16> v{};
        for (int i = 0; i < 16; ++i) v[i] = i % 2 ? 0 : 255;
        v[5] = 127;
        const ByteList b = bc4(v);
        EXPECT_EQ(b[0], 255);
        EXPECT_EQ(b[1], 0);
        std::uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= std::uint64_t(b[2 + i]) << (8 * i);
        for (int t = 0; t < 16; ++t) {
            const unsigned want = t == 5 ? 4 : (t % 2 ? 1 : 0);
            EXPECT_EQ((bits >> (3 * t)) & 7, want) << "texel " << t;
        }
    }
    // 6 x 6 gives 2 x 2 blocks; the right blocks' last two columns repeat column 5.
    {
        const RgbaImage img = image_of(6, 6, [](std::uint32_t x, std::uint32_t y) {
            return std::array<std::uint8_t, 4>{std::uint8_t(x * 40 + y), 0, 0, 255};
        });
        ByteList out(4 * 8);
        encode_bc4_channel(img.rgba, 6, 6, 0, out);
        const RgbaImage wide = image_of(8, 8, [](std::uint32_t x, std::uint32_t y) {
            return std::array<std::uint8_t, 4>{std::uint8_t(std::min(x, 5u) * 40 + std::min(y, 5u)), 0, 0, 255};
        });
        ByteList repeated(4 * 8);
        encode_bc4_channel(wide.rgba, 8, 8, 0, repeated);
        EXPECT_EQ(out, repeated);
    }
    // G8 weights: pure red is 76, white 255.
    EXPECT_EQ(*encode_texture_blocks("PF_G8", ByteList{255, 0, 0, 255, 255, 255, 255, 255}, 2, 1), (ByteList{76, 255}));

    // The round-trip check: a BC4 texture keeps red only, so green and blue come
    // back as 0 and their values are the error. Red is constant, which BC4 stores exactly.
    struct RoundTrip {
        const char* name;
        RgbaImage image;
        std::string result;  // "" passes
    };
    const RgbaImage at_limit = flat(10, 10, {50, 18, 18, 255});  // (18 + 18) / 3 = 12.0
    RgbaImage over = at_limit;                                   // 3 pixels one more: 3603 / 300 = 12.01
    for (int i : {0, 37, 99}) over.rgba[4 * i + 2] = 19;
    const RoundTrip trips[] = {
        {"12.0 passes", at_limit, ""},
        {"12.01 is refused", over,
         "the rewritten payload does not decode back to the image that went in (mean error 12.01) \u2014 the tile "
         "layout is wrong, refusing to write it"},
        {"mid-grey into BC4", flat(10, 10, {128, 128, 128, 255}),
         "the rewritten payload does not decode back to the image that went in (mean error 85.33) \u2014 the tile "
         "layout is wrong, refusing to write it"},
    };
    for (const RoundTrip& c : trips) {
        Regular t = regular("PF_BC4", 10, 10, 1);
        auto out = swap_texture_payload(t.meta, t.payload, c.image);
        if (c.result.empty()) {
            ASSERT_TRUE(out) << c.name << ": " << out.error();
            EXPECT_DOUBLE_EQ(out->mean_error, 12.0) << c.name;
        } else {
            ASSERT_FALSE(out) << c.name;
            EXPECT_EQ(out.error(), c.result) << c.name;
        }
    }
}

TEST(SwapTexturePayload, ABc4TexturesOwnExportSwapsBackWhereMidGreyIsRefused) {
    Regular t = regular("PF_BC4", 64, 64);
    auto grey = swap_texture_payload(t.meta, t.payload, flat(64, 64, {128, 128, 128, 255}));
    ASSERT_FALSE(grey);
    // What the texture exports (red only) goes back in.
    const RgbaImage red = image_of(64, 64, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t((x * 4) ^ y), 0, 0, 255};
    });
    auto first = swap_texture_payload(t.meta, t.payload, red);
    ASSERT_TRUE(first) << first.error();
    RgbaImage exported{64, 64, first->preview.rgba};
    auto again = swap_texture_payload(t.meta, first->payload, exported);
    ASSERT_TRUE(again) << again.error();
    EXPECT_LT(again->mean_error, 2.0);
}

TEST(SwapTexturePayload, SoftAlphaInDxt1BecomesOneBitAlpha) {
    // DXT1 keeps one bit of alpha: pixels at alpha 128 and above come back opaque
    // with their colour, pixels below come back transparent black.
    Regular t = regular("PF_DXT1", 16, 16, 1);
    auto ramp = [](std::uint8_t r, std::uint8_t g, std::uint8_t b, bool premultiplied) {
        return image_of(16, 16, [=](std::uint32_t x, std::uint32_t) {
            const std::uint8_t a = std::uint8_t(x * 16 + 8);  // 8 .. 248
            const bool faint = a < 128;
            return std::array<std::uint8_t, 4>{std::uint8_t(premultiplied && faint ? 0 : r),
                                               std::uint8_t(premultiplied && faint ? 0 : g),
                                               std::uint8_t(premultiplied && faint ? 0 : b), a};
        });
    };
    // Faint pixels that are already black (what most editors store under zero
    // alpha): the swap passes and the cut-out is kept.
    auto cut = swap_texture_payload(t.meta, t.payload, ramp(200, 120, 40, true));
    ASSERT_TRUE(cut) << cut.error();
    for (std::uint32_t x = 0; x < 16; ++x) {
        const std::uint8_t* p = &cut->preview.rgba[4 * x];
        if (x < 8) {
            EXPECT_EQ(p[3], 0) << x;
            EXPECT_EQ(p[0] + p[1] + p[2], 0) << x;
        } else {
            EXPECT_EQ(p[3], 255) << x;
            EXPECT_NEAR(p[0], 200, 8) << x;
            EXPECT_NEAR(p[1], 120, 8) << x;
        }
    }
    // Faint pixels that keep their colour lose it: half the image turns black,
    // which the round-trip check refuses rather than write it.
    auto soft = swap_texture_payload(t.meta, t.payload, ramp(200, 120, 40, false));
    ASSERT_FALSE(soft);
    EXPECT_NE(soft.error().find("mean error 60."), std::string::npos) << soft.error();
}

// A virtual texture of 8 x 8 in 4 x 4 tiles with a 1-pixel border, uncompressed,
// two mips: four tiles, then one.
struct Virtual {
    TextureMetadata meta;
    ByteList payload;
};
Virtual virtual_texture() {
    VirtualTextureLayout vt;
    vt.format = "PF_B8G8R8A8";
    vt.width = vt.height = 8;
    vt.tile_size = 4;
    vt.border = 1;
    vt.tile_bytes = 6 * 6 * 4;
    vt.mip_count = 2;
    vt.chunk_index = {0, 0};
    vt.mip_offset = {0, 4 * vt.tile_bytes};
    vt.tile_tables = {TileTable{2, 2, {0}, {0}}, TileTable{1, 1, {0}, {0}}};
    vt.chunk_sizes = {5 * vt.tile_bytes};
    Virtual v;
    v.meta.format = vt.format;
    v.meta.width = v.meta.height = 8;
    v.meta.mip_count = 2;
    v.meta.layout = vt;
    v.payload.assign(5 * vt.tile_bytes, 0);
    return v;
}

TEST(SwapTexturePayload, VirtualTilesCarryTheirNeighboursAsBorder) {
    Virtual v = virtual_texture();
    const RgbaImage img = image_of(8, 8, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 30), std::uint8_t(y * 30), 7, 255};
    });
    auto out = swap_texture_payload(v.meta, v.payload, img);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->mips, 2u);
    EXPECT_EQ(out->mean_error, 0.0);
    EXPECT_EQ(out->preview.rgba, img.rgba);
    // Tile (1, 0) is stored second; its top-left border pixel is image pixel (3, 0)
    // (the row above the image repeats row 0), stored B, G, R, A.
    const std::uint8_t* tile1 = out->payload.data() + 144;
    EXPECT_EQ(tile1[0], 7);
    EXPECT_EQ(tile1[1], 0);
    EXPECT_EQ(tile1[2], 90);
    // Its right border repeats the image's last column (x = 7).
    EXPECT_EQ(tile1[(0 * 6 + 5) * 4 + 2], 210);
    // Mip 1 (4 x 4) is scaled from mip 0: pixel (0, 0) averages x 0..1, y 0..1.
    const std::uint8_t* mip1 = out->payload.data() + 4 * 144;
    EXPECT_EQ(mip1[(1 * 6 + 1) * 4 + 2], 15);

    Virtual bad = virtual_texture();
    std::get<VirtualTextureLayout>(bad.meta.layout).tile_bytes = 100;
    auto size = swap_texture_payload(bad.meta, bad.payload, img);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error(), "PF_B8G8R8A8 tiles of 6x6 are 144 bytes, but the header says 100");
    Virtual cut = virtual_texture();
    cut.payload.resize(4 * 144 + 10);
    auto past = swap_texture_payload(cut.meta, cut.payload, img);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "mip 1 tile (0,0) would land beyond the 586 byte payload");
    Virtual none = virtual_texture();
    none.payload.clear();
    auto empty = swap_texture_payload(none.meta, none.payload, img);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "virtual texture has no bulk payload to rewrite");
}

// A virtual texture of one mip in tiles of `tile` pixels without a border, over
// a payload of `payload` bytes of 0x5A. The header's size, tile table and tile
// byte count are whatever a test sets: damaged or hostile files set them so.
Virtual bare_virtual(const std::string& format, std::uint32_t size, std::uint32_t tile, std::size_t payload) {
    VirtualTextureLayout vt;
    vt.format = format;
    vt.width = vt.height = size;
    vt.tile_size = tile;
    vt.border = 0;
    vt.tile_bytes = std::uint32_t(*mip_extent(format, tile, tile));
    vt.mip_count = 1;
    vt.chunk_index = {0};
    vt.mip_offset = {0};
    vt.tile_tables = {TileTable{(size + tile - 1) / tile, (size + tile - 1) / tile, {0}, {0}}};
    vt.chunk_sizes = {std::uint32_t(payload)};
    Virtual v;
    v.meta.format = format;
    v.meta.width = v.meta.height = size;
    v.meta.mip_count = 1;
    v.meta.layout = vt;
    v.payload.assign(payload, 0x5A);
    return v;
}

// The rewrite is held to what the payload can hold, as the decoder is: it
// loops to the mip's edge only, and refuses a level or a tile the payload
// cannot hold before making it.
TEST(SwapTexturePayload, AVirtualHeaderCannotMakeTheRewriteOutgrowItsPayload) {
    const RgbaImage black = flat(16, 16, {0, 0, 0, 255});

    // 128 x 128 in 64-pixel tiles whose table claims 2^32 - 1 tiles each way,
    // only address 0 stored: four tiles lie inside the mip.
    Virtual wide = bare_virtual("PF_DXT1", 128, 64, 8192);
    auto& table = std::get<VirtualTextureLayout>(wide.meta.layout).tile_tables[0];
    table.width_in_tiles = table.height_in_tiles = 0xFFFFFFFF;
    table.addresses = {0, 1};
    table.offsets = {0, 0xFFFFFFFF};
    ASSERT_TRUE(decode_texture_mip(wide.meta, wide.payload, 0));
    auto out = swap_texture_payload(wide.meta, wide.payload, black);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->mips, 1u);
    EXPECT_EQ(out->preview.width, 128u);
    // Only tile 0 was written; the rest of the payload is as it was.
    EXPECT_EQ(std::count(out->payload.begin() + 2048, out->payload.end(), 0x5A), 8192 - 2048);

    struct Case {
        const char* what;
        std::function<void(Virtual&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"a 65536 x 65536 header over 8 KiB",
         [](Virtual& v) {
             auto& vt = std::get<VirtualTextureLayout>(v.meta.layout);
             vt.width = vt.height = v.meta.width = v.meta.height = 65536;
         },
         "virtual-texture mip 0 (65536x65536) is too large to rewrite"},
        {"a tile of 46340 x 46340 over 8 KiB",
         [](Virtual& v) {
             auto& vt = std::get<VirtualTextureLayout>(v.meta.layout);
             vt.format = v.meta.format = "PF_G8";
             vt.tile_size = 1024;
             vt.border = 22658;
             vt.tile_bytes = 46340u * 46340u;
         },
         "mip 0 tile (0,0) would land beyond the 8192 byte payload"},
        {"a tile edge past 32 bits",
         [](Virtual& v) { std::get<VirtualTextureLayout>(v.meta.layout).border = 0x80000000u; },
         "implausible virtual-texture header"},
        {"a stored tile past the payload",
         [](Virtual& v) { std::get<VirtualTextureLayout>(v.meta.layout).tile_tables[0].offsets = {0xFFFFFFFE}; },
         "mip 0 tile (0,0) would land beyond the 8192 byte payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Virtual v = bare_virtual("PF_DXT1", 128, 64, 8192);
        c.damage(v);
        auto refused = swap_texture_payload(v.meta, v.payload, black);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.message);
    }
}

// PF_A8 holds grey or alpha; which one is decided once for the image, so a
// virtual texture's tiles all hold the same kind of value and the swap answers
// as a regular texture's does.
TEST(SwapTexturePayload, APfA8ImageMeansOneThingInEveryTile) {
    // Opaque grey 200 on the left, grey 100 at alpha 100 on the right.
    const RgbaImage half = image_of(8, 8, [](std::uint32_t x, std::uint32_t) {
        return x < 4 ? std::array<std::uint8_t, 4>{200, 200, 200, 255} : std::array<std::uint8_t, 4>{100, 100, 100, 100};
    });
    Virtual v = bare_virtual("PF_A8", 8, 4, 64);
    auto rewritten = rewrite_texture_mips(v.meta, v.payload, half);
    ASSERT_TRUE(rewritten) << rewritten.error();
    // Tiles in address order: (0,0), (1,0), (0,1), (1,1); all hold alpha.
    for (std::size_t t = 0; t < 4; ++t)
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_EQ(rewritten->first[t * 16 + i], t % 2 == 0 ? 255 : 100) << "tile " << t << " byte " << i;

    Regular r = regular("PF_A8", 8, 8, 1);
    auto plain = swap_texture_payload(r.meta, r.payload, half);
    auto tiled = swap_texture_payload(v.meta, v.payload, half);
    ASSERT_FALSE(plain);
    ASSERT_FALSE(tiled);
    EXPECT_EQ(tiled.error(), plain.error());
    EXPECT_NE(plain.error().find("(mean error 27.50)"), std::string::npos) << plain.error();

    // An opaque image stores its grey in every tile.
    const RgbaImage grey = image_of(8, 8, [](std::uint32_t x, std::uint32_t) {
        const std::uint8_t g = x < 4 ? 200 : 100;
        return std::array<std::uint8_t, 4>{g, g, g, 255};
    });
    auto opaque = swap_texture_payload(v.meta, v.payload, grey);
    ASSERT_TRUE(opaque) << opaque.error();
    EXPECT_EQ(opaque->mean_error, 0.0);
}

// Every mip of a rewritten virtual texture decodes back to the level it was
// written from, each level scaled from the one before.
void expect_every_mip_decodes_back(const TextureMetadata& meta, const ByteList& payload, const RgbaImage& image) {
    const auto& vt = std::get<VirtualTextureLayout>(meta.layout);
    RgbaImage level = resize_rgba_area(image, vt.width, vt.height);
    for (std::uint32_t k = 0; k < vt.mip_count; ++k) {
        SCOPED_TRACE("mip " + std::to_string(k));
        if (k > 0) level = resize_rgba_area(level, std::max(1u, vt.width >> k), std::max(1u, vt.height >> k));
        auto mip = decode_texture_mip(meta, payload, k);
        ASSERT_TRUE(mip) << mip.error();
        EXPECT_EQ(mip->mip, k);
        EXPECT_EQ(mip->rgba, level.rgba);
    }
}

// A virtual texture whose three mips lie in two chunks, each chunk led by bytes
// that are not tiles: mip 0 in chunk 0, mips 1 and 2 in chunk 1. A tile's
// position counts the sizes of the chunks before its mip's chunk and the mip's
// offset inside its own.
TEST(SwapTexturePayload, AVirtualTextureOverTwoChunksIsReadAndWrittenWhereItsTilesLie) {
    constexpr std::uint32_t kTile = 144;  // 6 x 6 B8G8R8A8: 4-pixel tiles with a 1-pixel border
    VirtualTextureLayout vt;
    vt.format = "PF_B8G8R8A8";
    vt.width = vt.height = 16;
    vt.tile_size = 4;
    vt.border = 1;
    vt.tile_bytes = kTile;
    vt.mip_count = 3;
    vt.chunk_index = {0, 1, 1};
    vt.mip_offset = {32, 48, 48 + 4 * kTile};
    vt.tile_tables = {TileTable{4, 4, {0}, {0}}, TileTable{2, 2, {0}, {0}}, TileTable{1, 1, {0}, {0}}};
    // Chunk 0 ends 16 bytes after its last tile.
    vt.chunk_sizes = {32 + 16 * kTile + 16, 48 + 5 * kTile};
    TextureMetadata meta;
    meta.format = vt.format;
    meta.width = meta.height = 16;
    meta.mip_count = 3;
    meta.layout = vt;
    const ByteList old(vt.chunk_sizes[0] + vt.chunk_sizes[1], 0xEE);

    const RgbaImage img = image_of(16, 16, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 16), std::uint8_t(y * 16), std::uint8_t((x ^ y) * 16), 255};
    });
    auto out = swap_texture_payload(meta, old, img);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->mips, 3u);
    expect_every_mip_decodes_back(meta, out->payload, img);
    // The bytes between the tiles are left as they were.
    const std::size_t chunk1 = vt.chunk_sizes[0];
    for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 32}, {32 + 16 * kTile, chunk1}, {chunk1, chunk1 + 48}}) {
        EXPECT_EQ(std::count(out->payload.begin() + from, out->payload.begin() + to, 0xEE), std::ptrdiff_t(to - from))
            << from << ".." << to;
    }
}

}  // namespace
}  // namespace brundax::texture
