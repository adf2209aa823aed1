// Encoding RGBA pixels into the pixel formats a replacement can be written in:
// the one-byte and four-byte formats, BC4/BC5 by hand (a fixed eight-value
// palette), and BC1-BC3 through libsquish.

#include <squish.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::texture {

namespace {

// Calls body once for each index below count, through parallel when one is supplied and there is
// more than one item, otherwise in rising order on the calling thread. The bodies passed in below
// capture their caller's locals by reference, so parallel has to finish every call before it
// returns. Each body writes only its own row of blocks, so rows can run in any order without
// locking.
void for_each(std::size_t count, const ParallelFor& parallel, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    if (parallel && count > 1) {
        parallel(count, body);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) body(i);
}

// Rounds up to whole 4-pixel blocks: 4 gives 1, 5 gives 2. Zero still gives 1, so the encoders
// below test for an empty image themselves.
std::uint32_t blocks_across(std::uint32_t n) { return std::max<std::uint32_t>(1, (n + 3) / 4); }

// One BC4 block of 16 values read row by row.
void bc4_block(const std::array<std::uint8_t, 16>& v, std::uint8_t* out) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const unsigned mn = *lo, mx = *hi;
    // A flat block is stored exactly: both endpoints hold the value and every index is 0, which
    // names the first endpoint. Past this point mx > mn holds, as the eight-value palette
    // requires.
    if (mn == mx) {
        out[0] = std::uint8_t(mn);
        out[1] = std::uint8_t(mn);
        std::memset(out + 2, 0, 6);
        return;
    }
    // red_0 > red_1 selects the eight-value palette.
    std::array<unsigned, 8> palette{mx, mn};
    // The weights (8 - i) and (i - 1) add up to 7, so entries 2 to 7 step down from mx towards mn.
    // With mx = 70 and mn = 0 they are 60, 50, 40, 30, 20, 10.
    for (unsigned i = 2; i < 8; ++i) palette[i] = ((8 - i) * mx + (i - 1) * mn) / 7;
    std::uint64_t bits = 0;
    for (unsigned t = 0; t < 16; ++t) {
        // 256 is above the largest possible difference, 255, so entry 0 is accepted first.
        unsigned best = 0, best_d = 256;
        for (unsigned k = 0; k < 8; ++k) {
            unsigned d = v[t] > palette[k] ? v[t] - palette[k] : palette[k] - v[t];
            if (d < best_d) best = k, best_d = d;  // ties keep the lower index
        }
        // Three bits per value, the first value lowest; value 15 ends at bit 47, which fills the
        // six index bytes.
        bits |= std::uint64_t(best) << (3 * t);
    }
    out[0] = std::uint8_t(mx);
    out[1] = std::uint8_t(mn);
    // Shifting the bytes out lowest first gives the same block whatever the host's byte order.
    for (unsigned i = 0; i < 6; ++i) out[2 + i] = std::uint8_t(bits >> (8 * i));
}

// The 16 values of channel c of block (bx, by), edges repeating the last column and row.
std::array<std::uint8_t, 16> block_values(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t bx, std::uint32_t by, unsigned c) {
    std::array<std::uint8_t, 16> v{};
    for (std::uint32_t j = 0; j < 4; ++j) {
        // Needs a height of at least 1, since height - 1 would wrap at 0; bc4_blocks returns early
        // for empty images. The column clamp below works alike: at width 5, block 1 reads column 4
        // four times.
        const std::uint32_t y = std::min(4 * by + j, height - 1);
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t x = std::min(4 * bx + i, width - 1);
            v[4 * j + i] = rgba[(std::size_t(y) * width + x) * 4 + c];
        }
    }
    return v;
}

// BC4 blocks of channel c into out, `stride` bytes apart starting at `first`
// (BC5 interleaves two channels' blocks).
void bc4_blocks(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, unsigned c,
                std::uint8_t* out, std::size_t stride, const ParallelFor& parallel) {
    const std::uint32_t across = blocks_across(width), down = blocks_across(height);
    // blocks_across reports one block even for a zero dimension, so without this return a pixel
    // would be read from an empty image.
    if (width == 0 || height == 0) return;
    for_each(down, parallel, [&](std::size_t by) {
        for (std::uint32_t bx = 0; bx < across; ++bx)
            bc4_block(block_values(rgba.data(), width, height, bx, std::uint32_t(by), c),
                      out + (by * across + bx) * stride);
    });
}

// BC1-BC3 through libsquish: cluster fit (one iteration), the perceptual
// channel weights, colour not weighted by alpha. Pixels of edge blocks that lie
// outside the image are masked out, as squish::CompressImage does.
void squish_blocks(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, int kind,
                   std::size_t block_bytes, std::uint8_t* out, const ParallelFor& parallel) {
    if (width == 0 || height == 0) return;
    const std::uint32_t across = blocks_across(width), down = blocks_across(height);
    const int flags = kind | squish::kColourClusterFit;
    for_each(down, parallel, [&](std::size_t by) {
        float metric[3] = {0.2126f, 0.7152f, 0.0722f};
        for (std::uint32_t bx = 0; bx < across; ++bx) {
            // Pixels skipped below stay zero here and have their mask bit clear, so they do not
            // influence the fit.
            std::uint8_t block[64] = {};
            int mask = 0;
            for (std::uint32_t py = 0; py < 4; ++py) {
                for (std::uint32_t px = 0; px < 4; ++px) {
                    const std::uint32_t x = 4 * bx + px, y = 4 * std::uint32_t(by) + py;
                    if (x >= width || y >= height) continue;
                    std::memcpy(block + 4 * (4 * py + px), rgba.data() + (std::size_t(y) * width + x) * 4, 4);
                    // The bit number is the pixel's row-by-row position in the block. For width 5,
                    // block 1 of a full-height row has only its first column inside, giving bits
                    // 0, 4, 8 and 12, or 0x1111.
                    mask |= 1 << (4 * py + px);
                }
            }
            squish::CompressMasked(block, mask, out + (by * across + bx) * block_bytes, flags, metric);
        }
    });
}

}  // namespace

// The mask keeps the channel within 0 to 3, so 4 wraps to 0. The caller must supply width x height
// x 4 bytes of pixels and an output of 8 bytes for each block, counting partial blocks as whole.
void encode_bc4_channel(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        unsigned channel, std::span<std::uint8_t> out, const ParallelFor& parallel) {
    bc4_blocks(rgba, width, height, channel & 3, out.data(), 8, parallel);
}

// A single pixel whose alpha is not 255 selects Alpha; a fully opaque or empty image gives Grey.
A8Source a8_source(std::span<const std::uint8_t> rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return A8Source::Alpha;
    return A8Source::Grey;
}

// Chooses the A8 source from the pixels themselves. The scan runs before the size check, but it is
// bounded by the span's own length.
Expected<std::vector<std::uint8_t>, std::string> encode_texture_blocks(std::string_view format,
                                                                       std::span<const std::uint8_t> rgba,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       const ParallelFor& parallel) {
    return encode_texture_blocks(format, rgba, width, height, a8_source(rgba), parallel);
}

Expected<std::vector<std::uint8_t>, std::string> encode_texture_blocks(std::string_view format,
                                                                       std::span<const std::uint8_t> rgba,
                                                                       std::uint32_t width, std::uint32_t height,
                                                                       A8Source a8, const ParallelFor& parallel) {
    const std::optional<BlockSize> geometry = pixel_format_block(format);
    if (!geometry) return unexpected(std::string(format) + " has no known block size");
    // Widened before multiplying: 65536 x 65536 x 4 would wrap to 0 in 32 bits and match an empty
    // buffer.
    const std::uint64_t needed = std::uint64_t(width) * height * 4;
    if (rgba.size() != needed)
        return unexpected(std::to_string(width) + "x" + std::to_string(height) + " RGBA needs " +
                          std::to_string(needed) + " bytes, got " + std::to_string(rgba.size()));
    const std::uint64_t side = geometry->side;
    // Partial blocks count as whole and each axis has at least one: 5x3 with 4-pixel blocks of 16
    // bytes takes 2 x 1 x 16 = 32 bytes.
    const std::uint64_t size = std::uint64_t(geometry->bytes) * std::max<std::uint64_t>(1, (width + side - 1) / side) *
                               std::max<std::uint64_t>(1, (height + side - 1) / side);
    std::vector<std::uint8_t> out(size, 0);
    const std::size_t pixels = std::size_t(width) * height;

    auto grey = [&](std::size_t i) {
        const std::uint8_t* p = rgba.data() + 4 * i;
        // The weights sum to 1000, so white stays 255; pure red gives 76 after truncation.
        return std::uint8_t((p[0] * 299u + p[1] * 587u + p[2] * 114u) / 1000u);
    };
    if (format == "PF_G8") {
        for (std::size_t i = 0; i < pixels; ++i) out[i] = grey(i);
    } else if (format == "PF_A8") {
        // The alpha channel, or the grey of an image without any transparency
        // (see A8Source): taking such an image's alpha would write 255 everywhere.
        const bool from_grey = a8 == A8Source::Grey;
        for (std::size_t i = 0; i < pixels; ++i) out[i] = from_grey ? grey(i) : rgba[4 * i + 3];
    } else if (format == "PF_B8G8R8A8") {
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* p = rgba.data() + 4 * i;
            std::uint8_t* q = out.data() + 4 * i;
            // Swaps red and blue, leaving green and alpha in place.
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
        }
    } else if (format == "PF_BC4") {
        bc4_blocks(rgba, width, height, 0, out.data(), 8, parallel);
    } else if (format == "PF_BC5") {
        bc4_blocks(rgba, width, height, 0, out.data(), 16, parallel);
        // Green blocks start 8 bytes in, with the same 16-byte stride, so each lands right behind
        // the red block of the same position.
        bc4_blocks(rgba, width, height, 1, out.data() + 8, 16, parallel);
    } else if (format == "PF_DXT1") {
        squish_blocks(rgba, width, height, squish::kDxt1, 8, out.data(), parallel);
    } else if (format == "PF_DXT3") {
        squish_blocks(rgba, width, height, squish::kDxt3, 16, out.data(), parallel);
    } else if (format == "PF_DXT5") {
        squish_blocks(rgba, width, height, squish::kDxt5, 16, out.data(), parallel);
    } else {
        // Reached by formats whose block size is known but which have no encoder branch above.
        return unexpected(std::string(format) + " cannot be written yet");
    }
    return out;
}

Expected<void, std::string> check_texture_writable(std::string_view format) {
    // Has to name the same formats as the branches of encode_texture_blocks, or this check and the
    // encoder would disagree. The match is exact, including case.
    static constexpr std::string_view writable[] = {"PF_G8",   "PF_A8",   "PF_BC4",  "PF_BC5",
                                                    "PF_DXT1", "PF_DXT3", "PF_DXT5", "PF_B8G8R8A8"};
    if (std::find(std::begin(writable), std::end(writable), format) != std::end(writable)) return {};
    if (format == "PF_BC6H" || format == "PF_BC7")
        return unexpected(std::string(format) +
                          " cannot be written yet \u2014 it needs a BPTC encoder. Textures in DXT1, DXT5, BC4, BC5 and "
                          "the uncompressed formats can be swapped.");
    return unexpected(std::string(format) + " cannot be written yet");
}

}  // namespace brundax::texture
