// The replacement half of the texture component: PNG reading, scaling and the
// block encoders.

#include <gtest/gtest.h>
#include <spng.h>
#include <squish.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "brundax_testkit/heap_peak.hpp"
#include "testkit/texture_builder.hpp"
#include "ue_texture/encode.hpp"

namespace brundax::texture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The members after pixels have defaults, so a case can stop there. For depths below 8 a byte of
// pixels holds several samples, the leftmost in the high bits.
struct PngSpec {
    std::uint32_t width, height;
    std::uint8_t colour_type;  // SPNG_COLOR_TYPE_*
    std::uint8_t depth;
    Bytes pixels;  // packed rows, unfiltered; 16-bit samples in host (little-endian) order, as libspng takes them
    std::vector<std::array<std::uint8_t, 3>> palette = {};
    Bytes palette_alpha = {};                     // tRNS for a palette
    std::optional<std::uint16_t> grey_key = {};  // tRNS for grey
};

// A PNG written with libspng's encoder.
Bytes write_png(const PngSpec& spec) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Has to be set before encoding: libspng then collects the file in a buffer of its own, which
    // spng_get_png_buffer hands over at the end.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{spec.width, spec.height, spec.depth, spec.colour_type, 0, 0, 0};
    // EXPECT and not ASSERT throughout this helper, because a fatal gtest assertion can only be
    // used in a function that returns void.
    EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
    if (!spec.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = std::uint32_t(spec.palette.size());
        for (std::size_t i = 0; i < spec.palette.size(); ++i)
            plte.entries[i] = {spec.palette[i][0], spec.palette[i][1], spec.palette[i][2], 0};
        EXPECT_EQ(spng_set_plte(ctx, &plte), 0);
    }
    // One tRNS structure serves both uses, and the colour type decides which part libspng writes:
    // the grey key or the palette's alpha list. The list may be shorter than the palette, and the
    // entries beyond it are opaque.
    if (!spec.palette_alpha.empty() || spec.grey_key) {
        spng_trns trns{};
        if (spec.grey_key) trns.gray = *spec.grey_key;
        trns.n_type3_entries = std::uint32_t(spec.palette_alpha.size());
        std::copy(spec.palette_alpha.begin(), spec.palette_alpha.end(), trns.type3_alpha);
        EXPECT_EQ(spng_set_trns(ctx, &trns), 0);
    }
    // SPNG_FMT_PNG means the pixels are already in the layout the IHDR describes, so nothing is
    // converted. Finalizing also writes the closing IEND chunk, without which the buffer would not
    // be a complete file.
    EXPECT_EQ(spng_encode_image(ctx, spec.pixels.data(), spec.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t len = 0;
    int err = 0;
    auto* buf = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
    EXPECT_EQ(err, 0);
    Bytes out(buf, buf + len);
    // The buffer belongs to the caller once fetched, and freeing the context does not release it.
    // The bytes are copied into out first.
    free(buf);
    spng_ctx_free(ctx);
    return out;
}

TEST(DecodePng, EveryColourTypeAndDepthArrivesAsEightBitRgba) {
    struct Case {
        const char* name;
        PngSpec spec;
        Bytes rgba;
    };
    // Some rows worked through: the 16-bit bytes FF 12 are the little-endian sample 0x12FF, whose
    // high byte is 0x12. In grey4, 0x3F holds the samples 3 and 15, which expand by 17 to 0x33 and
    // 0xFF; the key 3 is matched against the sample before expansion, so the first pixel becomes
    // transparent. The 2-bit palette byte 10 01 00 00 selects entries 2, 1 and 0. In the tRNS row
    // only two alphas are given, so the third colour stays at 255.
    const Case cases[] = {
        {"rgba8", {2, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {1, 2, 3, 4, 250, 251, 252, 253}}, {1, 2, 3, 4, 250, 251, 252, 253}},
        {"rgb8 gets opaque alpha", {2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {10, 20, 30, 40, 50, 60}},
         {10, 20, 30, 255, 40, 50, 60, 255}},
        {"grey8", {2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {7, 200}}, {7, 7, 7, 255, 200, 200, 200, 255}},
        {"grey+alpha8", {2, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {9, 128, 99, 0}}, {9, 9, 9, 128, 99, 99, 99, 0}},
        {"rgba16 keeps the high byte",
         {1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, {0xFF, 0x12, 0x01, 0xAB, 0x80, 0x00, 0xFF, 0xFF}},
         {0x12, 0xAB, 0x00, 0xFF}},
        {"grey16", {1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, {0xFF, 0x80}}, {0x80, 0x80, 0x80, 255}},
        {"grey1 expands", {4, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1, {0b10100000}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"grey4 with a colour key",
         {2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 4, {0x3F}, {}, {}, std::uint16_t(3)},
         {0x33, 0x33, 0x33, 0, 0xFF, 0xFF, 0xFF, 255}},
        {"palette with tRNS",
         {3, 1, SPNG_COLOR_TYPE_INDEXED, 8, {0, 1, 2}, {{{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}}, {0, 128}},
         {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255}},
        {"palette of 2 bits",
         {3, 1, SPNG_COLOR_TYPE_INDEXED, 2, {0b10010000}, {{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}}},
         {7, 8, 9, 255, 4, 5, 6, 255, 1, 2, 3, 255}},
    };
    for (const Case& c : cases) {
        auto image = decode_png_rgba(write_png(c.spec));
        // Fatal, because the lines below dereference the image.
        ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
        EXPECT_EQ(image->width, c.spec.width) << c.name;
        EXPECT_EQ(image->height, c.spec.height) << c.name;
        EXPECT_EQ(image->rgba, c.rgba) << c.name;
    }
}

// The IHDR of a PNG of the given size, with a correct CRC, and nothing after it.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    // Starts from a real 1 x 1 file and patches its size. The chunks after the IHDR stay as they
    // were, so their image data is far too short for a larger size.
    Bytes png = write_png({1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {1, 2, 3, 4}});
    auto be32 = [](std::uint8_t* p, std::uint32_t v) {
        p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
    };
    // The 8-byte signature, the chunk length and the chunk type take 4 bytes more each, which puts
    // the width at 16 and the height at 20.
    be32(&png[16], width);
    be32(&png[20], height);
    // CRC-32 of "IHDR" and its 13 bytes.
    std::uint32_t crc = 0xFFFFFFFFu;
    // Bytes 12 to 28 are the 4 type bytes and the 13 data bytes; the chunk length before them is
    // not part of the checksum. The size must already be patched here, or the stored CRC would
    // belong to the 1 x 1 header.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        // The bracket is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be32(&png[29], ~crc);
    return png;
}

TEST(DecodePng, AnImageWithinThePixelLimitIsReadHoweverItIsCompressed) {
    // 4096 x 4096 RGBA stored without compression: the file is larger than
    // its 64 MiB of pixels (a filter byte a row, the blocks' and chunks'
    // framing), and its image data is one chunk of nearly all of it.
    Bytes pixels(std::size_t{4096} * 4096 * 4);
    // The value changes about every eight bytes, so shifted or swapped parts of the image would
    // show up in the final comparison.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 31 >> 8);
    const Bytes png = testkit::stored_png(4096, 4096, pixels);
    // That is 9284 bytes more than the 67108864 of pixels: 4096 filter bytes, and 5188 for the
    // signature, the chunk framing, the zlib wrapper and the headers of the stored blocks.
    EXPECT_EQ(png.size(), 67118148u);
    // The file has to lie between the two limits for the test to mean anything: a decoder that
    // held the input to the memory limit would refuse it.
    EXPECT_GT(png.size(), kPngMemoryLimit);
    EXPECT_LE(png.size(), kPngFileLimit);
    auto image = decode_png_rgba(png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 4096u);
    EXPECT_TRUE(image->rgba == pixels);
}

TEST(DecodePng, RefusalsNameTheStageThatFailed) {
    const std::string text = "hello, this is not an image";
    // Passes the length explicitly, so the terminating zero of the string is not part of the
    // input.
    auto not_png = decode_png_rgba({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_FALSE(not_png.has_value());
    EXPECT_TRUE(not_png.error().starts_with("not a PNG: ")) << not_png.error();
    // The prefix alone is not enough; a reason has to follow it.
    EXPECT_GT(not_png.error().size(), std::strlen("not a PNG: "));

    // A header that promises 40000 x 40000 pixels (6.4 GB of RGBA) is refused by
    // the memory limit before anything is allocated for the pixels.
    auto huge = decode_png_rgba(png_header(40000, 40000));
    ASSERT_FALSE(huge.has_value());
    // 40000 x 40000 x 4 does not fit in 32 bits, so the exact figure also shows that the size is
    // worked out in a wider type.
    EXPECT_EQ(huge.error(), "PNG decode failed: a 40000x40000 image needs 6400000000 bytes, more than the limit of 67108864");
    // Just inside the limit (4096 x 4096 x 4 = 64 MiB) the size passes and the
    // missing pixel data is what fails.
    auto at_limit = decode_png_rgba(png_header(4096, 4096));
    ASSERT_FALSE(at_limit.has_value());
    EXPECT_TRUE(at_limit.error().starts_with("PNG decode failed: ")) << at_limit.error();
    // The prefix is the same for both failures, so only the absence of this phrase shows that the
    // size check was passed.
    EXPECT_EQ(at_limit.error().find("more than the limit"), std::string::npos) << at_limit.error();

    Bytes truncated = write_png({8, 8, SPNG_COLOR_TYPE_TRUECOLOR, 8, Bytes(8 * 8 * 3, 77)});
    // Takes away the 12-byte IEND chunk and the last 8 bytes of the chunk before it, so the image
    // data ends early while the header stays intact.
    truncated.resize(truncated.size() - 20);
    auto cut = decode_png_rgba(truncated);
    ASSERT_FALSE(cut.has_value());
    EXPECT_TRUE(cut.error().starts_with("PNG decode failed: ")) << cut.error();
}

TEST(RgbaImageFromBytes, CountMustMatchTheSize) {
    // 2 x 3 pixels of 4 bytes are 24; one byte less must be refused, with both counts in the
    // message.
    EXPECT_TRUE(rgba_image_from_bytes(2, 3, Bytes(24)).has_value());
    auto bad = rgba_image_from_bytes(2, 3, Bytes(23));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "2x3 RGBA needs 24 bytes, got 23");
}

// Builds a test image by calling f once per pixel, row by row from the top; f returns the bytes in
// R, G, B, A order.
RgbaImage image_of(std::uint32_t w, std::uint32_t h, const std::function<std::array<std::uint8_t, 4>(std::uint32_t, std::uint32_t)>& f) {
    RgbaImage img{w, h, Bytes(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto p = f(x, y);
            std::memcpy(&img.rgba[(std::size_t(y) * w + x) * 4], p.data(), 4);
        }
    return img;
}

// Does no range check: x and y must lie inside the image.
std::array<std::uint8_t, 4> pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    std::array<std::uint8_t, 4> p;
    std::memcpy(p.data(), &img.rgba[(std::size_t(y) * img.width + x) * 4], 4);
    return p;
}

TEST(ResizeRgbaArea, BoxesCoverTheSourceAndRoundDown) {
    // A 3 x 1 row: 0, 10, 21 in every channel.
    const RgbaImage row = image_of(3, 1, [](std::uint32_t x, std::uint32_t) {
        const std::uint8_t v = std::uint8_t(x == 0 ? 0 : x == 1 ? 10 : 21);
        return std::array<std::uint8_t, 4>{v, v, v, v};
    });
    struct Case {
        std::uint32_t w, h;
        std::vector<std::uint8_t> reds;
    };
    const Case cases[] = {
        {3, 1, {0, 10, 21}},    // same size: a copy
        {2, 1, {5, 15}},        // boxes [0,2) and [1,3): (0+10)/2, (10+21)/2 rounded down
        {1, 1, {10}},           // 31/3 rounded down
        {6, 1, {0, 0, 10, 10, 21, 21}},  // growing repeats each source pixel
        {3, 2, {0, 10, 21, 0, 10, 21}},  // rows of a 1-high source repeat
    };
    for (const Case& c : cases) {
        const RgbaImage out = resize_rgba_area(row, c.w, c.h);
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        ASSERT_EQ(out.rgba.size(), std::size_t(c.w) * c.h * 4);
        // The expected values run row by row, so one index serves both lists. Only red and alpha
        // are compared, as the source has the same value in every channel.
        for (std::uint32_t i = 0; i < c.w * c.h; ++i) {
            EXPECT_EQ(out.rgba[4 * i], c.reds[i]) << c.w << "x" << c.h << " pixel " << i;
            EXPECT_EQ(out.rgba[4 * i + 3], c.reds[i]) << "alpha is averaged like the colours";
        }
    }
    // Channels are averaged separately over 2 x 2 boxes.
    const RgbaImage quad = image_of(2, 2, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 255), std::uint8_t(y * 255), 3, std::uint8_t(x + y)};
    });
    // Red and green are 510 / 4 = 127.5, rounded down to 127. Alpha is (0 + 1 + 1 + 2) / 4 = 1. A
    // channel mixed with another would not give these values.
    EXPECT_EQ(pixel(resize_rgba_area(quad, 1, 1), 0, 0), (std::array<std::uint8_t, 4>{127, 127, 3, 1}));
}

TEST(ResizeRgbaArea, SpreadOverThreadsGivesTheSameImage) {
    const RgbaImage img = image_of(97, 61, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 7 + y), std::uint8_t(x ^ y), std::uint8_t(y * 3), 255};
    });
    ParallelFor threads = [](std::size_t n, const std::function<void(std::size_t)>& body) {
        std::vector<std::thread> pool;
        // t is captured by value because the loop moves on while the threads run. The rest is
        // captured by reference, which holds only because the threads are joined before the
        // function returns.
        for (std::size_t t = 0; t < 4; ++t)
            pool.emplace_back([&, t] {
                for (std::size_t i = t; i < n; i += 4) body(i);
            });
        for (auto& th : pool) th.join();
    };
    EXPECT_EQ(resize_rgba_area(img, 13, 40).rgba, resize_rgba_area(img, 13, 40, threads).rgba);
}

// The box average of every output pixel, summed box by box.
RgbaImage box_average(const RgbaImage& img, std::uint32_t w, std::uint32_t h) {
    // A slow and direct reference for resize_rgba_area: it visits the whole box for each output
    // pixel, so its cost grows with the box areas, but it shares no code with the function under
    // test.
    RgbaImage out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    auto span = [](std::uint64_t source, std::uint64_t n, std::uint64_t i) {
        // The start is rounded down and the end up, so neighbouring boxes may overlap. For 3
        // pixels onto 2, i = 0 gives [0, 2) and i = 1 gives [1, 3). For 1 pixel onto 3, every i
        // gives [0, 1), which repeats the pixel. The max and min keep a box at least one pixel
        // long and inside the source.
        const std::uint64_t b = source * i / n, c = (source * (i + 1) + n - 1) / n;
        return std::pair{b, std::min(source, std::max(c, b + 1))};
    };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto [y0, y1] = span(img.height, h, y);
            const auto [x0, x1] = span(img.width, w, x);
            for (int k = 0; k < 4; ++k) {
                std::uint64_t sum = 0;
                for (std::uint64_t sy = y0; sy < y1; ++sy)
                    for (std::uint64_t sx = x0; sx < x1; ++sx) sum += img.rgba[(sy * img.width + sx) * 4 + k];
                // Divides once, by the area of the whole box. Averaging by rows first would round
                // twice: rows 1, 0 and 1, 2 sum to 4 and give 1, but their rounded row averages 0
                // and 1 give 0.
                out.rgba[(std::size_t(y) * w + x) * 4 + k] = std::uint8_t(sum / ((y1 - y0) * (x1 - x0)));
            }
        }
    return out;
}

// Four threads taking every fourth index.
const ParallelFor kFourThreads = [](std::size_t n, const std::function<void(std::size_t)>& body) {
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < 4; ++t)
        pool.emplace_back([&, t] {
            // With n = 10, thread 1 runs 1, 5 and 9. No index is run twice, but different indexes
            // run at the same time, so body must not write to anything they share. With n below 4
            // some threads do nothing.
            for (std::size_t i = t; i < n; i += 4) body(i);
        });
    // Returning before all threads end would let the caller use an unfinished result.
    for (auto& th : pool) th.join();
};

TEST(ResizeRgbaArea, EveryShapeGivesTheAverageOfEachBox) {
    struct Case {
        std::uint32_t sw, sh, w, h;
    };
    // The shapes shrink both sides, grow one while shrinking the other, divide evenly and
    // unevenly, and have sides of a single pixel, so that summing along either side first has to
    // give the same bytes.
    const Case cases[] = {
        {97, 61, 13, 40},  {97, 61, 40, 13}, {61, 97, 200, 7}, {7, 200, 61, 97}, {1, 300, 37, 5},
        {300, 1, 5, 37},   {64, 64, 32, 32}, {64, 64, 33, 31}, {5, 5, 1, 1},     {3, 900, 900, 3},
        {900, 3, 2, 900}, {1, 1, 9, 9},
    };
    for (const Case& c : cases) {
        const RgbaImage img = image_of(c.sw, c.sh, [](std::uint32_t x, std::uint32_t y) {
            return std::array<std::uint8_t, 4>{std::uint8_t(x * 7 + y), std::uint8_t(x ^ (y * 3)),
                                               std::uint8_t(y * 5 + 1), std::uint8_t(255 - x)};
        });
        // The serial and the threaded result are both held to this one reference, byte for byte.
        const RgbaImage want = box_average(img, c.w, c.h);
        EXPECT_EQ(resize_rgba_area(img, c.w, c.h).rgba, want.rgba) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
        EXPECT_EQ(resize_rgba_area(img, c.w, c.h, kFourThreads).rgba, want.rgba)
            << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h << " on four threads";
    }
}

TEST(ResizeRgbaArea, TheWorkIsTheSourceAndOutputPixelsWhateverTheShape) {
    // A one-pixel-wide image made wide (as into an 8192 x 512 texture), its
    // transpose, a square halved and doubled, and a strip stood on end: each
    // adds up at most a few times the pixels of the source and of the output
    // (summing each output pixel's box cost output width x source height,
    // 512 x 65536 for the first).
    struct Case {
        std::uint32_t sw, sh, w, h;
    };
    const Case cases[] = {
        {1, 65536, 512, 32}, {65536, 1, 32, 512}, {256, 256, 128, 128}, {256, 256, 512, 512},
        {4096, 4, 4, 4096},  {4, 4096, 4096, 4},  {1, 65536, 1, 1},     {1, 1, 300, 300},
    };
    for (const Case& c : cases) {
        const RgbaImage img = image_of(c.sw, c.sh, [](std::uint32_t x, std::uint32_t y) {
            return std::array<std::uint8_t, 4>{std::uint8_t(x + y), std::uint8_t(y), std::uint8_t(x), 255};
        });
        // The first case has 65536 source and 16384 output pixels, 81920 together, so the bound
        // below is 327680 samples. Summing box by box would take 33554432.
        const std::uint64_t pixels = std::uint64_t(c.sw) * c.sh + std::uint64_t(c.w) * c.h;
        for (const ParallelFor& parallel : {ParallelFor{}, kFourThreads}) {
            ResizeWork work;
            const RgbaImage out = resize_rgba_area(img, c.w, c.h, parallel, &work);
            ASSERT_EQ(out.rgba.size(), std::size_t(c.w) * c.h * 4);
            EXPECT_LE(work.sampled, 4 * pixels) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
            // The lower bound matters too: a counter that was never filled in would stay at zero
            // and pass the check above.
            EXPECT_GE(work.sampled, std::uint64_t(c.sw) * c.sh) << "every source pixel is read";
        }
    }
}

TEST(ResizeRgbaArea, AVeryWideImageIsSummedAGroupOfColumnsAtATime) {
    // A row of 1,048,576 pixels over two rows halved: summed rows first, and
    // all its columns at once the running sums would take 32 MiB, four times
    // the source; a group of columns at a time they take 128 KiB.
    const RgbaImage img = image_of(1u << 20, 2, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(y), 255};
    });
    testkit::HeapPeak peak;
    const RgbaImage out = resize_rgba_area(img, 1u << 19, 1, ParallelFor{});
    // Read directly after the call, before the checks below can allocate. The output takes 2 MiB
    // and the column spans 4 MiB, which fits the bound of 8 MiB, while running sums for all
    // columns at once would exceed it by far.
    const std::size_t held = peak.bytes();
    ASSERT_EQ(out.rgba.size(), std::size_t{4} << 19);
    // Columns 2000 and 2001 of both rows.
    EXPECT_EQ(pixel(out, 1000, 0), (std::array<std::uint8_t, 4>{208, 7, 0, 255}));
    // The output and the spans of its columns, 6 MiB, and little more.
    if (peak.counted()) EXPECT_LE(held, std::size_t{8} << 20);
}

TEST(EncodeTextureBlocks, RefusesUnknownAndUnwritableFormatsAndWrongSizes) {
    struct Case {
        std::string_view format;
        std::size_t bytes;
        std::string error;
    };
    // The first three rows have the right 64 bytes for 4 x 4, so only the format can be at fault.
    // The last two name writable formats and miss the size by one byte, below and above. PF_BC7
    // gets the short message here; check_texture_writable gives a longer one.
    const Case cases[] = {
        {"PF_Nope", 64, "PF_Nope has no known block size"},
        {"PF_FloatRGBA", 64, "PF_FloatRGBA cannot be written yet"},
        {"PF_BC7", 64, "PF_BC7 cannot be written yet"},
        {"PF_DXT5", 63, "4x4 RGBA needs 64 bytes, got 63"},
        {"PF_G8", 65, "4x4 RGBA needs 64 bytes, got 65"},
    };
    for (const Case& c : cases) {
        const Bytes px(c.bytes, 0);
        auto r = encode_texture_blocks(c.format, px, 4, 4);
        ASSERT_FALSE(r.has_value()) << c.format;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(EncodeTextureBlocks, OutputSizesFollowTheBlockGeometry) {
    struct Case {
        std::string_view format;
        std::uint32_t w, h;
        std::size_t bytes;
    };
    // Block formats round each side up to whole blocks: 5 x 3 is 2 x 1 blocks, 9 x 9 is 3 x 3, and
    // even 1 x 1 takes a full block. A block is 8 bytes in BC4 and DXT1 and 16 in the others here.
    // The uncompressed formats are not padded: 5 x 3 is 15 pixels.
    const Case cases[] = {
        {"PF_G8", 5, 3, 15},       {"PF_A8", 5, 3, 15},       {"PF_B8G8R8A8", 5, 3, 60},
        {"PF_BC4", 5, 3, 2 * 1 * 8}, {"PF_BC5", 5, 3, 2 * 16}, {"PF_DXT1", 1, 1, 8},
        {"PF_DXT3", 9, 9, 9 * 16}, {"PF_DXT5", 2, 2, 16},
    };
    for (const Case& c : cases) {
        auto r = encode_texture_blocks(c.format, Bytes(std::size_t(c.w) * c.h * 4, 90), c.w, c.h);
        ASSERT_TRUE(r.has_value()) << c.format << ": " << r.error();
        EXPECT_EQ(r->size(), c.bytes) << c.format;
    }
}

TEST(EncodeTextureBlocks, UncompressedFormatsStoreTheirChannels) {
    const Bytes px = {255, 0, 0, 9, 255, 255, 255, 200, 10, 20, 30, 40};
    // Grey is the weighted sum cut to a whole number, without rounding up: pure red gives 255 *
    // 299 / 1000 = 76. The alpha of the pixels plays no part.
    EXPECT_EQ(*encode_texture_blocks("PF_G8", px, 3, 1), (Bytes{76, 255, 18}));  // (10*299+20*587+30*114)/1000 = 18
    // The pixels have alphas below 255, so the alpha channel itself is stored and the colours are
    // dropped.
    EXPECT_EQ(*encode_texture_blocks("PF_A8", px, 3, 1), (Bytes{9, 200, 40}));
    // A8 of an image without transparency: its grey, as an A8 texture reads back.
    const Bytes opaque = {255, 0, 0, 255, 90, 90, 90, 255, 10, 20, 30, 255};
    EXPECT_EQ(*encode_texture_blocks("PF_A8", opaque, 3, 1), (Bytes{76, 90, 18}));
    EXPECT_EQ(*encode_texture_blocks("PF_B8G8R8A8", px, 3, 1), (Bytes{0, 0, 255, 9, 255, 255, 255, 200, 30, 20, 10, 40}));
}

// Decodes BC1-BC3 blocks with libsquish's own decoder.
Bytes squish_decode(const Bytes& blocks, std::uint32_t w, std::uint32_t h, int kind) {
    Bytes out(std::size_t(w) * h * 4);
    // kind is one of libsquish's format flags and must match the format the blocks were encoded
    // in, as the blocks carry no mark of it. The output is RGBA.
    squish::DecompressImage(out.data(), int(w), int(h), blocks.data(), kind);
    return out;
}

// The mean difference per colour channel, on the 0 to 255 scale, with alpha left out. a must not
// be empty, or the division is 0 / 0, and b must be at least as long as a.
double mean_rgb_error(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        for (int k = 0; k < 3; ++k) sum += std::abs(int(a[i + k]) - int(b[i + k]));
    return sum / (3.0 * double(a.size() / 4));
}

TEST(EncodeTextureBlocks, DxtFormatsRoundTripCloselyAndKeepTheirAlpha) {
    // Neither 37 nor 23 is a multiple of 4, so the right and bottom blocks are partial. No channel
    // wraps, which keeps the gradients smooth enough for a small colour error. Alpha runs from 0
    // to 252, on both sides of DXT1's threshold.
    const RgbaImage img = image_of(37, 23, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * 6), std::uint8_t(y * 10), std::uint8_t(128 + x - y),
                                           std::uint8_t(x * 7)};
    });
    struct Case {
        std::string_view format;
        int kind;
        int alpha_tolerance;
    };
    // DXT3 stores alpha in 4 bits, in steps of 17, so the nearest step is at most 8 away. DXT1
    // gets no tolerance, because its alpha can only be 0 or 255.
    for (const Case& c : {Case{"PF_DXT1", squish::kDxt1, 0}, Case{"PF_DXT3", squish::kDxt3, 8},
                          Case{"PF_DXT5", squish::kDxt5, 4}}) {
        auto blocks = encode_texture_blocks(c.format, img.rgba, img.width, img.height);
        ASSERT_TRUE(blocks.has_value()) << blocks.error();
        const Bytes back = squish_decode(*blocks, img.width, img.height, c.kind);
        // DXT1 keeps one bit of alpha: a pixel below half opacity becomes
        // transparent black, the others opaque with their colour.
        const bool one_bit = c.kind == squish::kDxt1;
        Bytes kept, kept_back;
        std::size_t transparent = 0;
        for (std::size_t i = 0; i < back.size(); i += 4) {
            const int alpha = img.rgba[i + 3];
            const int want = !one_bit ? alpha : alpha >= 128 ? 255 : 0;
            ASSERT_LE(std::abs(int(back[i + 3]) - want), c.alpha_tolerance) << c.format << " byte " << i + 3;
            if (want == 0 && one_bit) {
                ++transparent;
                // The OR of the three channels is zero only if each of them is.
                ASSERT_EQ(back[i] | back[i + 1] | back[i + 2], 0) << c.format << " pixel " << i / 4;
                continue;
            }
            // Collects source and decoded pixels in step, so the two lists stay aligned.
            // Transparent DXT1 pixels were skipped above: their colour is lost by design and would
            // swamp the mean error.
            kept.insert(kept.end(), img.rgba.begin() + std::ptrdiff_t(i), img.rgba.begin() + std::ptrdiff_t(i + 4));
            kept_back.insert(kept_back.end(), back.begin() + std::ptrdiff_t(i), back.begin() + std::ptrdiff_t(i + 4));
        }
        if (one_bit) EXPECT_GT(transparent, 0u);
        // Compares bytes kept with the number of pixels, so more than a quarter of the pixels must
        // remain. For DXT1 columns 19 to 36 do, 414 of 851 pixels. This also keeps the mean below
        // from dividing by zero.
        ASSERT_GT(kept.size(), back.size() / 4) << c.format;
        EXPECT_LT(mean_rgb_error(kept_back, kept), 4.0) << c.format;
    }
}

TEST(EncodeTextureBlocks, BlockOutputDoesNotDependOnTheThreads) {
    const RgbaImage img = image_of(70, 45, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 4>{std::uint8_t(x * x + y), std::uint8_t(x * 3 ^ y * 5), std::uint8_t(y * y),
                                           std::uint8_t(x * 11 + y)};
    });
    ParallelFor reversed_threads = [](std::size_t n, const std::function<void(std::size_t)>& body) {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < 3; ++t)
            pool.emplace_back([&, t] {
                // Each thread walks down from the last index: with n = 10, thread 0 runs 9, 6, 3
                // and 0. Changing the order as well as the threads would expose state carried from
                // one block to the next.
                for (std::size_t i = n; i-- > 0;)
                    if (i % 3 == t) body(i);
            });
        for (auto& th : pool) th.join();
    };
    for (std::string_view f : {"PF_DXT1", "PF_DXT3", "PF_DXT5", "PF_BC4", "PF_BC5"}) {
        auto serial = encode_texture_blocks(f, img.rgba, img.width, img.height);
        auto spread = encode_texture_blocks(f, img.rgba, img.width, img.height, reversed_threads);
        // Both results must hold a value before they are dereferenced.
        ASSERT_TRUE(serial && spread) << f;
        EXPECT_EQ(*serial, *spread) << f;
    }
}

TEST(CheckTextureWritable, NamesWhyAFormatCannotBeWritten) {
    for (std::string_view f : {"PF_G8", "PF_A8", "PF_BC4", "PF_BC5", "PF_DXT1", "PF_DXT3", "PF_DXT5", "PF_B8G8R8A8"})
        EXPECT_TRUE(check_texture_writable(f).has_value()) << f;
    struct Case {
        std::string_view format;
        std::string error;
    };
    // Only the two BPTC formats get the long text with the alternatives. Other refused names share
    // the short one, an unknown name included, although encode_texture_blocks reports an unknown
    // name as having no known block size.
    const Case cases[] = {
        {"PF_BC7",
         "PF_BC7 cannot be written yet \u2014 it needs a BPTC encoder. Textures in DXT1, DXT5, BC4, BC5 and the "
         "uncompressed formats can be swapped."},
        {"PF_BC6H",
         "PF_BC6H cannot be written yet \u2014 it needs a BPTC encoder. Textures in DXT1, DXT5, BC4, BC5 and the "
         "uncompressed formats can be swapped."},
        {"PF_FloatRGBA", "PF_FloatRGBA cannot be written yet"},
        {"PF_R16F", "PF_R16F cannot be written yet"},
        {"PF_Whatever", "PF_Whatever cannot be written yet"},
    };
    for (const Case& c : cases) {
        auto r = check_texture_writable(c.format);
        ASSERT_FALSE(r.has_value()) << c.format;
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace brundax::texture
