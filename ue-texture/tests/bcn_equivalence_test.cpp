// The block decoders against the plain reference decoders of
// bcn_reference.cpp, bit for bit, on many random blocks: every format, blocks
// steered into every mode and into the endpoint orders that random bytes
// rarely give, and image sizes that leave partial edge blocks or are smaller
// than one block (every pixel must be written: the output is not zero-filled).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bcn.hpp"
#include "bcn_reference.hpp"
#include "ue_texture/texture.hpp"

namespace {

using brundax::texture::ByteList;
namespace bcn = brundax::texture::bcn;
namespace reference = brundax::texture::bcn_reference;

struct Format {
    const char* name;
    std::uint32_t block_bytes;
    void (*decode)(const std::uint8_t*, std::uint32_t*);
};
constexpr Format kFormats[] = {
    {"PF_DXT1", 8, reference::decode_bc1},  {"PF_DXT3", 16, reference::decode_bc2}, {"PF_DXT5", 16, reference::decode_bc3},
    {"PF_BC4", 8, reference::decode_bc4},   {"PF_BC5", 16, reference::decode_bc5},  {"PF_BC6H", 16, reference::decode_bc6h},
    {"PF_BC7", 16, reference::decode_bc7},
};

std::uint64_t next(std::uint64_t& state) {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Random blocks, one in two reshaped: colour and channel endpoints made equal,
// swapped into the other order or pushed to the extremes; BC6H mode fields
// and BC7 modes spread evenly over all of them (reserved and mode-less included).
ByteList random_blocks(const Format& f, std::size_t count, std::uint64_t seed) {
    ByteList out(count * f.block_bytes);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < out.size(); i += 8) {
        const std::uint64_t v = next(state);
        for (int k = 0; k < 8; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    const std::string name = f.name;
    for (std::size_t b = 0; b < count; ++b) {
        std::uint8_t* block = out.data() + b * f.block_bytes;
        const std::uint64_t r = next(state);
        if (name == "PF_BC6H") {
            block[0] = static_cast<std::uint8_t>((block[0] & 0xE0) | (r % 32));
            continue;
        }
        if (name == "PF_BC7") {
            const unsigned mode = r % 9;
            block[0] = mode == 8 ? 0 : static_cast<std::uint8_t>((block[0] & ~((2u << mode) - 1)) | (1u << mode));
            continue;
        }
        if (r & 1) continue;
        // Endpoint pairs: the colour half's c0, c1 (BC1-BC3) and the channels' a0, a1 (BC3-BC5).
        std::vector<std::uint8_t*> pairs;
        if (name == "PF_DXT1") pairs = {block};
        if (name == "PF_DXT3") pairs = {block + 8};
        if (name == "PF_DXT5") pairs = {block + 8, block};
        if (name == "PF_BC4") pairs = {block};
        if (name == "PF_BC5") pairs = {block, block + 8};
        for (std::uint8_t* p : pairs) {
            const bool colour = name != "PF_BC4" && name != "PF_BC5" && p != block;
            const bool bc1 = name == "PF_DXT1";
            const std::size_t width = colour || bc1 ? 2 : 1;  // bytes per endpoint
            switch ((r >> 1) % 4) {
                case 0: std::memcpy(p + width, p, width); break;  // equal
                case 1: std::swap_ranges(p, p + width, p + width); break;
                case 2: std::memset(p, 0xFF, width), std::memset(p + width, 0, width); break;
                default: std::memset(p, 0, width), std::memset(p + width, 0xFF, width); break;
            }
        }
    }
    return out;
}

// The reference image: each block decoded alone, the texels outside dropped.
std::vector<std::uint32_t> reference_image(const Format& f, const ByteList& blocks, std::uint32_t width,
                                           std::uint32_t height) {
    std::vector<std::uint32_t> image(std::size_t{width} * height);
    const std::uint32_t bw = std::max<std::uint32_t>(1, (width + 3) / 4);
    const std::uint32_t bh = std::max<std::uint32_t>(1, (height + 3) / 4);
    for (std::uint32_t by = 0; by < bh; ++by) {
        for (std::uint32_t bx = 0; bx < bw; ++bx) {
            std::uint32_t texels[16];
            f.decode(blocks.data() + (std::size_t{by} * bw + bx) * f.block_bytes, texels);
            for (std::uint32_t t = 0; t < 16; ++t) {
                const std::uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
                if (x < width && y < height) image[std::size_t{y} * width + x] = texels[t];
            }
        }
    }
    return image;
}

// "" when the decoder matches the reference, else the first difference.
std::string compare(const Format& f, const ByteList& blocks, std::uint32_t width, std::uint32_t height) {
    const auto got = brundax::texture::decode_mip_blocks(f.name, blocks, width, height);
    if (!got) return got.error();
    const auto want = reference_image(f, blocks, width, height);
    if (got->size() != want.size()) return "size " + std::to_string(got->size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        if ((*got)[i] != want[i]) {
            const std::size_t x = i % width, y = i / width;
            const std::size_t block = (y / 4) * std::max<std::uint32_t>(1, (width + 3) / 4) + x / 4;
            char line[160];
            std::snprintf(line, sizeof line, "%ux%u pixel (%zu,%zu) of block %zu: got %08X want %08X", width, height, x,
                          y, block, (*got)[i], want[i]);
            return line;
        }
    }
    return "";
}

TEST(BcnEquivalence, LargeImagesOfRandomBlocksMatchTheReference) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const ByteList blocks = random_blocks(f, 256 * 256, 0x5EED0001);
        EXPECT_EQ(compare(f, blocks, 1024, 1024), "");
    }
}

TEST(BcnEquivalence, EveryEdgeShapeMatchesTheReference) {
    // Every width and height from 1 to 13 (partial blocks on the right and at
    // the bottom, images smaller than one block), and one width above a row
    // of whole blocks.
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        std::uint64_t seed = 0x5EED0002;
        for (std::uint32_t height = 1; height <= 13; ++height) {
            for (std::uint32_t width = 1; width <= 13; ++width) {
                const std::size_t count = std::size_t{(width + 3) / 4} * ((height + 3) / 4);
                EXPECT_EQ(compare(f, random_blocks(f, count, ++seed), width, height), "");
            }
        }
        EXPECT_EQ(compare(f, random_blocks(f, 17 * 3, ++seed), 65, 9), "");
    }
}

TEST(BcnEquivalence, Bc6hHalfOutputMatchesTheReference) {
    const Format bc6h = kFormats[5];
    const ByteList blocks = random_blocks(bc6h, 65536, 0x5EED0003);
    for (const bool is_signed : {false, true}) {
        for (std::size_t b = 0; b < 65536; ++b) {
            std::uint16_t got[48], want[48];
            bcn::decode_bc6h_half(blocks.data() + 16 * b, is_signed, got);
            reference::decode_bc6h_half(blocks.data() + 16 * b, is_signed, want);
            ASSERT_TRUE(std::equal(got, got + 48, want)) << "block " << b << (is_signed ? " signed" : " unsigned");
        }
    }
}

// Sets `count` bits of a block from bit `pos` up to the low bits of `value`.
void set_bits(std::uint8_t* block, unsigned pos, unsigned count, std::uint32_t value) {
    for (unsigned i = 0; i < count; ++i, ++pos) {
        const auto bit = static_cast<std::uint8_t>(1u << (pos % 8));
        block[pos / 8] = static_cast<std::uint8_t>(((value >> i) & 1) ? block[pos / 8] | bit : block[pos / 8] & ~bit);
    }
}

TEST(BcnEquivalence, Bc6hReducesEveryUnsignedHalfLikeTheReference) {
    // Mode 01111 keeps 16-bit base endpoints as they are: with delta 0 and
    // every index 0, each texel is the half (base * 31) >> 6, so bases 0 to
    // 65535 reach every half the unsigned format can give.
    ByteList blocks(65536 * 16, 0);
    for (std::uint32_t v = 0; v < 65536; ++v) {
        std::uint8_t* block = blocks.data() + 16 * v;
        const std::uint32_t base[3] = {v, v ^ 0x5A5A, 65535 - v};
        set_bits(block, 0, 5, 0x0F);
        for (unsigned c = 0; c < 3; ++c) {
            set_bits(block, 5 + 10 * c, 10, base[c]);  // bits 9..0
            for (unsigned k = 0; k < 6; ++k) {            // bits 15..10, highest first
                set_bits(block, 39 + 10 * c + k, 1, base[c] >> (15 - k));
            }
        }
    }
    EXPECT_EQ(compare(kFormats[5], blocks, 1024, 256), "");
}

}  // namespace
