// bench_texture_swap [--threads 1]: swaps a generated 2048x2048 image into
// generated textures of five pixel formats with a full mip chain (2048 down to
// 1x1, every mip in the bulk payload), the rows of blocks spread over the pool
// for blocking work as the swap command does (or on one thread with
// --threads 1). BC4 gets a red-only image and BC5 a red-and-green one, as the
// round-trip check wants. Prints FORMAT<TAB>seconds<TAB>Mpix/s<TAB>mean_error per format;
// Mpix/s counts the pixels of every mip written.
//
// Then three swaps of one 16 MiB PF_DXT1 payload, each on a line of
// LABEL<TAB>seconds<TAB>times the regular one<TAB>outcome: a regular texture of
// one 8192 x 4096 mip; a 4096 x 4096 virtual texture of 1-pixel tiles with a
// 2-pixel border whose one table names its 524,288 stored tiles from 4,096
// runs; and the same payload under 12 mips whose tables all name those tiles
// (a one-colour image, which such a texture would otherwise take).
//
// Last, two lines of the same form for an image of 4096 x 4096 and one of
// 1 x 16777216 pixels swapped into an 8192 x 512 PF_DXT1 texture with its full
// mip chain, the second against the first.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "brundax/app/runtime.hpp"
#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

using namespace brundax;
using namespace brundax::texture;

namespace {

constexpr std::uint32_t kSide = 2048;

// channels: how many of red, green and blue the image uses (the rest are 0), so
// that BC4 and BC5 get images they can give back.
RgbaImage test_image(int channels) {
    RgbaImage img{kSide, kSide, std::vector<std::uint8_t>(std::size_t(kSide) * kSide * 4)};
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t* p = &img.rgba[(std::size_t(y) * kSide + x) * 4];
            // Smooth gradients with soft noise and some hard-edged shapes, like a painted texture.
            const bool stripe = ((x / 64) + (y / 96)) % 5 == 0;
            p[0] = std::uint8_t((x * 255 / kSide + (noise >> 28)) & 0xFF);
            p[1] = std::uint8_t(stripe ? 220 : (y * 255 / kSide + (noise >> 29)) & 0xFF);
            p[2] = std::uint8_t(((x + y) * 127 / kSide + ((noise >> 24) & 7)) & 0xFF);
            p[3] = std::uint8_t(255 - ((x ^ y) & 0x3F));
            if (channels < 3) p[2] = 0;
            if (channels < 2) p[1] = 0;
        }
    return img;
}

// 4096 runs over the 4096 x 4096 tile positions of a virtual mip of `side`
// tiles a side (fewer runs when it has fewer positions), run i at address
// i x (positions / runs) naming tiles from the same number modulo `tiles`.
TileTable runs_over(std::uint32_t side, std::uint32_t tiles) {
    TileTable t{4096, 4096, {}, {}};
    const std::uint64_t positions = std::uint64_t(side) * side;
    const std::uint64_t runs = std::min<std::uint64_t>(4096, positions), length = positions / runs;
    for (std::uint64_t i = 0; i < runs; ++i) {
        t.addresses.push_back(std::uint32_t(i * length));
        t.offsets.push_back(std::uint32_t(i * length % tiles));
    }
    return t;
}

// A 4096 x 4096 PF_DXT1 virtual texture of 1-pixel tiles with a 2-pixel border
// (32 bytes each), `mips` mips, all over the tiles of one payload.
TextureMetadata one_pixel_tiles(std::uint32_t mips, std::uint32_t tiles) {
    VirtualTextureLayout vt;
    vt.format = "PF_DXT1";
    vt.width = vt.height = 4096;
    vt.tile_size = 1;
    vt.border = 2;
    vt.tile_bytes = 32;
    vt.mip_count = mips;
    for (std::uint32_t k = 0; k < mips; ++k) {
        vt.chunk_index.push_back(0);
        vt.mip_offset.push_back(0);
        vt.tile_tables.push_back(runs_over(4096 >> k, tiles));
    }
    vt.chunk_sizes = {tiles * 32};
    TextureMetadata meta;
    meta.format = vt.format;
    meta.width = meta.height = 4096;
    meta.mip_count = mips;
    meta.layout = std::move(vt);
    return meta;
}

}  // namespace

int main(int argc, char** argv) {
    bool single = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc && std::strcmp(argv[i + 1], "1") == 0) {
            single = true;
            ++i;
        } else {
            std::fprintf(stderr, "usage: bench_texture_swap [--threads 1]\n");
            return 2;
        }
    }
    const RgbaImage colour = test_image(3), red_green = test_image(2), red = test_image(1);
    const ParallelFor parallel = single ? ParallelFor{} : app::blocking_pool_loop();

    for (const char* format : {"PF_DXT1", "PF_DXT5", "PF_BC4", "PF_BC5", "PF_B8G8R8A8"}) {
        TextureMetadata meta;
        meta.format = format;
        RegularLayout mips;
        std::uint64_t offset = 0, pixels = 0;
        for (std::uint32_t s = kSide;; s /= 2) {
            const std::uint64_t size = *mip_extent(format, s, s);
            mips.push_back(MipRecord{BulkLocation{offset, size}, s, s});
            offset += size;
            pixels += std::uint64_t(s) * s;
            if (s == 1) break;
        }
        meta.width = meta.height = kSide;
        meta.mip_count = std::uint32_t(mips.size());
        meta.layout = std::move(mips);
        const std::vector<std::uint8_t> payload(offset, 0);

        const std::string_view f = format;
        const RgbaImage& image = f == "PF_BC4" ? red : f == "PF_BC5" ? red_green : colour;
        const auto start = std::chrono::steady_clock::now();
        auto outcome = swap_texture_payload(meta, payload, image, parallel);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!outcome) {
            std::fprintf(stderr, "%s: %s\n", format, outcome.error().c_str());
            return 1;
        }
        std::printf("%s\t%.3f\t%.2f\t%.2f\n", format, seconds, double(pixels) / 1e6 / seconds, outcome->mean_error);
        std::fflush(stdout);
    }

    constexpr std::uint32_t kTiles = 524288;  // 16 MiB of 32-byte tiles
    const std::vector<std::uint8_t> payload(std::size_t{kTiles} * 32, 0);
    TextureMetadata regular;
    regular.format = "PF_DXT1";
    regular.width = 8192;
    regular.height = 4096;
    regular.mip_count = 1;
    regular.layout = RegularLayout{MipRecord{BulkLocation{0, payload.size()}, 8192, 4096}};
    RgbaImage flat{kSide, kSide, std::vector<std::uint8_t>(std::size_t(kSide) * kSide * 4)};
    for (std::size_t i = 0; i < flat.rgba.size(); i += 4) {
        flat.rgba[i] = 90, flat.rgba[i + 1] = 140, flat.rgba[i + 2] = 200, flat.rgba[i + 3] = 255;
    }
    struct Case {
        const char* label;
        TextureMetadata meta;
        const RgbaImage& image;
    };
    const Case cases[] = {
        {"16 MiB PF_DXT1 regular, one 8192x4096 mip", regular, colour},
        {"16 MiB PF_DXT1 virtual, 524288 1-pixel tiles from 4096 runs", one_pixel_tiles(1, kTiles), colour},
        {"16 MiB PF_DXT1 virtual, 12 mips over the same tiles", one_pixel_tiles(12, kTiles), flat},
    };
    double regular_seconds = 0;
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto outcome = swap_texture_payload(c.meta, payload, c.image, parallel);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (regular_seconds == 0) regular_seconds = seconds;
        char result[96];
        if (outcome) std::snprintf(result, sizeof result, "mean error %.2f", outcome->mean_error);
        else std::snprintf(result, sizeof result, "refused: %.80s", outcome.error().c_str());
        std::printf("%s\t%.3f\t%.2f\t%s\n", c.label, seconds, seconds / regular_seconds, result);
        std::fflush(stdout);
    }

    // Images of 16 Mi pixels in two shapes swapped into an 8192 x 512 PF_DXT1
    // texture with its full mip chain: the scaling of each axis once makes the
    // one-pixel-wide image cost what the square one does.
    TextureMetadata wide;
    wide.format = "PF_DXT1";
    wide.width = 8192;
    wide.height = 512;
    RegularLayout chain;
    std::uint64_t end = 0;
    for (std::uint32_t w = 8192, h = 512;; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
        const std::uint64_t size = *mip_extent("PF_DXT1", w, h);
        chain.push_back(MipRecord{BulkLocation{end, size}, w, h});
        end += size;
        if (w == 1 && h == 1) break;
    }
    wide.mip_count = std::uint32_t(chain.size());
    wide.layout = std::move(chain);
    const std::vector<std::uint8_t> wide_payload(end, 0);
    auto shaped = [](std::uint32_t w, std::uint32_t h) {
        RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
        for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
            const std::size_t at = i / 4;
            img.rgba[i] = std::uint8_t(at * 255 / (std::size_t(w) * h)), img.rgba[i + 1] = 120;
            img.rgba[i + 2] = 60, img.rgba[i + 3] = 255;
        }
        return img;
    };
    double square_seconds = 0;
    for (const auto& [w, h] : {std::pair{4096u, 4096u}, std::pair{1u, 16777216u}}) {
        const RgbaImage image = shaped(w, h);
        const auto start = std::chrono::steady_clock::now();
        auto outcome = swap_texture_payload(wide, wide_payload, image, parallel);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (square_seconds == 0) square_seconds = seconds;
        char result[96];
        if (outcome) std::snprintf(result, sizeof result, "mean error %.2f", outcome->mean_error);
        else std::snprintf(result, sizeof result, "refused: %.80s", outcome.error().c_str());
        std::printf("%ux%u image into 8192x512 PF_DXT1, %u mips\t%.3f\t%.2f\t%s\n", w, h, wide.mip_count, seconds,
                    seconds / square_seconds, result);
        std::fflush(stdout);
    }
    return 0;
}
