// The preview path: mips decoded straight to R, G, B, A bytes (into reused
// storage when offered), and the preview PNG writer, whose files must read back
// exactly through libspng and a plain zlib inflate.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"
#include "single_mip.hpp"

namespace brundax::texture {
namespace {

ByteList random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    ByteList out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// What decode_texture_mip must give: the decoder's values as R, G, B, A bytes,
// opaque when no alpha is set anywhere.
ByteList expected_rgba(const PixelValues& values) {
    ByteList out;
    bool any_alpha = false;
    for (std::uint32_t v : values) {
        out.insert(out.end(), {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), std::uint8_t(v >> 24)});
        any_alpha = any_alpha || (v >> 24) != 0;
    }
    if (!any_alpha)
        for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

// Every decoded format, at sizes with and without edge blocks, gives the same
// bytes straight from the block decoder as through the decoder's values, with
// or without storage to reuse (larger, smaller, and full of other bytes).
TEST(PreviewDecode, BytesMatchTheDecodersValues) {
    struct Case {
        const char* format;
        std::uint32_t w, h;
    };
    const Case cases[] = {{"PF_DXT1", 9, 5}, {"PF_DXT3", 4, 4},     {"PF_DXT5", 13, 7},         {"PF_BC4", 6, 6},
                          {"PF_BC5", 8, 12}, {"PF_BC6H", 5, 9},     {"PF_BC7", 17, 3},          {"PF_BC7", 1, 1},
                          {"PF_G8", 3, 2},   {"PF_R16F", 5, 3},     {"PF_B8G8R8A8", 7, 3},      {"PF_FloatRGBA", 3, 3},
                          {"PF_A8", 2, 9},   {"PF_A32B32G32R32F", 2, 2}};
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const std::uint64_t bytes = *mip_extent(c.format, c.w, c.h);
        const ByteList pixels = random_bytes(bytes, seed++);
        auto values = decode_mip_blocks(c.format, pixels, c.w, c.h);
        ASSERT_TRUE(values) << values.error();
        const ByteList want = expected_rgba(*values);
        const TextureMetadata meta = single_mip(c.format, c.w, c.h, pixels);
        auto fresh = decode_texture_mip(meta, {}, 0);
        ASSERT_TRUE(fresh) << fresh.error();
        EXPECT_EQ(fresh->rgba, want);
        for (ByteList reuse : {ByteList(want.size() * 3, 0xA5), ByteList(want.size(), 0x5A), ByteList(3, 1)}) {
            auto again = decode_texture_mip(meta, {}, 0, std::move(reuse));
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(again->rgba, want);
        }
    }
}

// The alpha rule looks at the whole mip: alpha set only in the last row of
// blocks keeps every other pixel's 0; no alpha anywhere makes them all opaque.
TEST(PreviewDecode, AlphaRuleSpansEveryRowOfBlocks) {
    // BC2 blocks: 8 bytes of 4-bit alpha, then a BC1 colour block (white).
    auto block = [](std::uint8_t alpha_byte) {
        ByteList b(8, alpha_byte);
        b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
        return b;
    };
    for (const bool last_row_alpha : {false, true}) {
        SCOPED_TRACE(last_row_alpha);
        ByteList pixels;
        for (int i = 0; i < 6; ++i) {  // 8x12: two blocks to a row, three rows
            const ByteList b = block(last_row_alpha && i >= 4 ? 0x11 : 0x00);
            pixels.insert(pixels.end(), b.begin(), b.end());
        }
        // Storage full of 0xFF must not hide an alpha of 0.
        auto mip = decode_texture_mip(single_mip("PF_DXT3", 8, 12, pixels), {}, 0, ByteList(8 * 12 * 4, 0xFF));
        ASSERT_TRUE(mip) << mip.error();
        EXPECT_EQ(mip->rgba[3], last_row_alpha ? 0 : 255);               // first pixel
        EXPECT_EQ(mip->rgba.back(), last_row_alpha ? 0x11 : 255);        // last pixel
        EXPECT_EQ(ByteList(mip->rgba.begin(), mip->rgba.begin() + 3), (ByteList{255, 255, 255}));
    }
}

// One pixel of alpha keeps every other pixel's 0, wherever it stands among
// the pixels the decoder turns to bytes four at a time (x % 4 of 0 to 3 in a
// row of 8) and as the one left over (the last pixel of a 3 x 3 mip); in a
// regular mip and in a virtual one.
TEST(PreviewDecode, OnePixelOfAlphaKeepsTheZerosOfTheRest) {
    // BC2 blocks of white, alpha 0 but at texel `lit` (-1: nowhere).
    auto block = [](int lit) {
        ByteList b(16, 0);
        if (lit >= 0) b[std::size_t(lit) / 2] = lit % 2 ? 0xF0 : 0x0F;
        for (int i = 8; i < 12; ++i) b[std::size_t(i)] = 0xFF;
        return b;
    };
    struct Case {
        std::uint32_t w, h, x, y;  // the pixel with alpha
    };
    std::vector<Case> cases;
    for (std::uint32_t x = 4; x < 8; ++x) cases.push_back({8, 4, x, 2});
    cases.push_back({3, 3, 2, 2});
    for (const Case& c : cases) {
        for (const bool as_virtual : {false, true}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at (" + std::to_string(c.x) + "," +
                         std::to_string(c.y) + ")" + (as_virtual ? ", virtual" : ""));
            ByteList pixels;
            for (std::uint32_t bx = 0; bx * 4 < c.w; ++bx) {
                const ByteList b = block(bx == c.x / 4 ? int(c.y * 4 + c.x % 4) : -1);
                pixels.insert(pixels.end(), b.begin(), b.end());
            }
            TextureMetadata meta = single_mip("PF_DXT3", c.w, c.h, pixels);
            ByteList bulk;
            if (as_virtual) {
                // 4-pixel tiles without border, a row of them from tile 0.
                VirtualTextureLayout vt;
                vt.format = "PF_DXT3";
                vt.width = c.w, vt.height = c.h, vt.tile_size = 4, vt.border = 0, vt.tile_bytes = 16, vt.mip_count = 1;
                vt.chunk_index = {0}, vt.mip_offset = {0}, vt.chunk_sizes = {std::uint32_t(pixels.size())};
                vt.tile_tables = {TileTable{(c.w + 3) / 4, 1, {0}, {0}}};
                meta.layout = std::move(vt);
                bulk = pixels;
            }
            auto mip = decode_texture_mip(meta, bulk, 0);
            ASSERT_TRUE(mip) << mip.error();
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x)
                    EXPECT_EQ(mip->rgba[(std::size_t{y} * c.w + x) * 4 + 3], x == c.x && y == c.y ? 255 : 0)
                        << x << "," << y;
        }
    }
}

// ---- the preview PNG ----

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Walks the chunks, checking each CRC, and inflates the joined IDAT data as
// one zlib stream (which checks its Adler-32); the filtered rows, or a message.
Expected<ByteList, std::string> inflate_image_data(const ByteList& png, std::size_t filtered_size) {
    if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return unexpected(std::string("no signature"));
    ByteList zlib_stream;
    std::size_t at = 8;
    bool ended = false;
    while (at + 12 <= png.size() && !ended) {
        const std::uint32_t length = be32(&png[at]);
        if (at + 12 + length > png.size()) return unexpected(std::string("chunk past the end"));
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (libdeflate_crc32(0, &png[at + 4], 4 + length) != be32(&png[at + 8 + length]))
            return unexpected("bad CRC in " + type);
        if (type == "IDAT") zlib_stream.insert(zlib_stream.end(), &png[at + 8], &png[at + 8 + length]);
        ended = type == "IEND";
        at += 12 + length;
    }
    if (!ended || at != png.size()) return unexpected(std::string("no IEND at the end"));
    ByteList filtered(filtered_size);
    std::size_t got = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const auto rc = libdeflate_zlib_decompress(d, zlib_stream.data(), zlib_stream.size(), filtered.data(),
                                               filtered.size(), &got);
    libdeflate_free_decompressor(d);
    if (rc != LIBDEFLATE_SUCCESS) return unexpected("inflate failed: " + std::to_string(int(rc)));
    if (got != filtered_size) return unexpected(std::string("wrong filtered size"));
    return filtered;
}

// Runs the bands on real threads, each taking indices from the end down.
void on_threads(std::size_t count, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> left{count};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = left.fetch_sub(1)) > 0 && i <= count;) body(i - 1);
        });
    }
    for (auto& t : threads) t.join();
}

// The preview PNG of images of many shapes (one pixel, a single column, rows
// wider than a band, many bands with a short last one) and contents (noise with
// alpha, flat colour, a gradient) reads back exactly: through libspng, and as
// a zlib stream inflated whole. Spreading the bands over threads changes no byte.
TEST(PreviewPng, ReadsBackExactly) {
    struct Case {
        std::uint32_t w, h;
        int content;  // 0 noise, 1 flat, 2 gradient
    };
    const Case cases[] = {{1, 1, 0},     {3, 2, 0},      {1, 3000, 0}, {140000, 2, 0}, {257, 1100, 0},
                          {512, 700, 1}, {1024, 531, 2}, {4096, 70, 2}};
    std::uint32_t seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " content " + std::to_string(c.content));
        DecodedMip mip{"PF_B8G8R8A8", random_bytes(std::size_t{c.w} * c.h * 4, seed++), c.w, c.h, 0};
        if (c.content == 1) std::fill(mip.rgba.begin(), mip.rgba.end(), 0x7C);
        if (c.content == 2) {
            for (std::size_t i = 0; i < mip.rgba.size(); ++i) {
                const std::size_t px = i / 4, x = px % c.w, y = px / c.w;
                mip.rgba[i] = static_cast<std::uint8_t>(i % 4 == 0 ? x : i % 4 == 1 ? y : i % 4 == 2 ? x + y : 255);
            }
        }
        auto png = encode_png_rgba_fast(mip);
        ASSERT_TRUE(png) << png.error();
        auto spread = encode_png_rgba_fast(mip, on_threads);
        ASSERT_TRUE(spread) << spread.error();
        EXPECT_EQ(*spread, *png);

        auto filtered = inflate_image_data(*png, (std::size_t{c.w} * 4 + 1) * c.h);
        ASSERT_TRUE(filtered) << filtered.error();
        auto read = decode_png_rgba(*png);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->width, c.w);
        EXPECT_EQ(read->height, c.h);
        EXPECT_TRUE(read->rgba == mip.rgba) << "pixels differ";
    }
    EXPECT_EQ(encode_png_rgba_fast(DecodedMip{"PF_G8", ByteList(5), 3, 2, 0}).error(),
              "image size does not match its pixel data");
    EXPECT_EQ(encode_png_rgba_fast(DecodedMip{"PF_G8", ByteList(), 0, 2, 0}).error(),
              "an image needs at least one pixel");
}

// libspng, told to fail on any CRC error, reads a preview PNG of many bands
// (4096 wide, as the largest previews are) made on threads.
TEST(PreviewPng, ManyBandsPassStrictChecks) {
    DecodedMip mip{"PF_BC7", ByteList(std::size_t{4096} * 600 * 4), 4096, 600, 0};
    for (std::size_t i = 0; i < mip.rgba.size(); ++i) {
        const std::size_t px = i / 4;
        mip.rgba[i] = static_cast<std::uint8_t>(px % 4096 / 16 + (px / 4096) * (i % 4) + (px % 7 == 0 ? i : 0));
    }
    auto png = encode_png_rgba_fast(mip, on_threads);
    ASSERT_TRUE(png) << png.error();
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_png_buffer(ctx, png->data(), png->size());
    ByteList out(mip.rgba.size());
    const int rc = spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGBA8, 0);
    spng_ctx_free(ctx);
    ASSERT_EQ(rc, 0) << spng_strerror(rc);
    EXPECT_TRUE(out == mip.rgba);
}

// An export writes a mip larger than the pixels it may hold (2048 x 2048, 16
// MiB) a band of rows at a time: every row decoded and deflated once (and the
// first band once more, looking for alpha), at most 8 MiB of pixels held,
// and the file reads back as the mip's decode. A mip without any alpha is
// opaque, as in the preview, after one pass over every band to find none.
TEST(ExportPng, AMipIsWrittenBandByBandWithinAFixedHold) {
    struct Case {
        const char* format;
        std::uint32_t w, h;
        bool any_alpha;
        std::uint32_t first_band = 1024;  // rows of the band looked at for alpha, at most
    };
    // Widths of 96 and 1,000 make bands of 1,365 and 131 rows of pixels, not
    // whole rows of blocks, unless cut to 1,364 and 128.
    const Case cases[] = {{"PF_DXT5", 2048, 2048, true}, {"PF_B8G8R8A8", 333, 517, false}, {"PF_DXT1", 13, 7, true},
                          {"PF_DXT1", 96, 4096, true, 1364}, {"PF_BC7", 1000, 600, true}};
    std::uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        ByteList pixels = random_bytes(*mip_extent(c.format, c.w, c.h), seed++);
        if (!c.any_alpha)
            for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
        const TextureMetadata meta = single_mip(c.format, c.w, c.h, pixels);
        auto mip = decode_texture_mip(meta, {}, 0);
        ASSERT_TRUE(mip) << mip.error();
        // The large mip on threads only, the small ones both ways.
        for (const ParallelFor& parallel : {ParallelFor(on_threads), ParallelFor{}}) {
            if (!parallel && c.h > 1000) continue;
            ByteList file;
            PngExportWork work;
            auto written = write_texture_mip_png(
                meta, {}, 0,
                [&](std::span<const std::uint8_t> piece) {
                    file.insert(file.end(), piece.begin(), piece.end());
                    return true;
                },
                parallel, &work);
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(*written, file.size());
            auto read = decode_png_rgba(file);
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->width, c.w);
            EXPECT_TRUE(read->rgba == mip->rgba) << "pixels differ";
            EXPECT_EQ(work.rows_encoded, c.h);
            if (c.any_alpha)
                EXPECT_LE(work.rows_decoded, c.h + c.first_band) << "one band looked at for alpha";
            else
                EXPECT_EQ(work.rows_decoded, 2 * c.h);
            EXPECT_LE(work.pixel_bytes, std::min<std::uint64_t>(std::uint64_t{8} << 20, mip->rgba.size()));
        }
    }
}

// A row of blocks wider than an export decodes is refused before anything is
// written, and a sink that stops the writing stops it.
TEST(ExportPng, RefusesAWideRowOfBlocksAndStopsWhenTheSinkDoes) {
    const TextureMetadata wide = single_mip("PF_DXT1", 1u << 21, 4, ByteList(std::size_t{1} << 22));
    std::size_t pieces = 0;
    const PngSink count = [&](std::span<const std::uint8_t>) { return ++pieces, true; };
    EXPECT_EQ(write_texture_mip_png(wide, {}, 0, count).error(),
              "a mip 2097152 pixels wide is wider than an export writes (at most 1048576 pixels)");
    EXPECT_EQ(pieces, 0u);
    const TextureMetadata small = single_mip("PF_G8", 64, 64, ByteList(64 * 64, 9));
    EXPECT_EQ(write_texture_mip_png(small, {}, 0, [](std::span<const std::uint8_t>) { return false; }).error(),
              kPngSinkStopped);
    const TextureMetadata short_of_bytes = single_mip("PF_G8", 64, 64, ByteList(64 * 63, 9));
    EXPECT_EQ(write_texture_mip_png(short_of_bytes, {}, 0, count).error(), "PF_G8 64x64 needs 4096 bytes, 4032 available");
}

}  // namespace
}  // namespace brundax::texture
