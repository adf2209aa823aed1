// Cooked textures for tests and the sample installation. The block encoders
// pick endpoints from each block's colour range and the nearest palette entry
// per texel: plain, deterministic and good enough to show a picture.

#include "testkit/texture_builder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include <zlib.h>

namespace brundax::testkit {

namespace {

// The unnamed namespace keeps these helpers local to this file; functions of the same names in the
// tag builder have external linkage in the enclosing namespace.
void put_u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

using Texel = std::array<int, 4>;  // R, G, B, A

// The 16 texels of block (bx, by), edge texels repeated.
std::array<Texel, 16> block_texels(const Bytes& rgba, std::uint32_t w, std::uint32_t h, std::uint32_t bx,
                                   std::uint32_t by) {
    std::array<Texel, 16> t{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        // Clamping repeats the last column and row: at width 6, block 1 covers x 4 to 7 and reads
        // 4, 5, 5, 5. Both sides must be at least 1, since w - 1 would wrap at 0.
        const std::uint32_t x = std::min(bx * 4 + i % 4, w - 1), y = std::min(by * 4 + i / 4, h - 1);
        const std::uint8_t* p = rgba.data() + (std::size_t(y) * w + x) * 4;
        t[i] = {p[0], p[1], p[2], p[3]};
    }
    return t;
}

// Squared distance, enough for comparing. Passing 3 channels leaves alpha out.
int dist2(const Texel& a, const Texel& b, int channels) {
    int d = 0;
    for (int c = 0; c < channels; ++c) d += (a[c] - b[c]) * (a[c] - b[c]);
    return d;
}

// ---- BC1 colour half ----

std::uint16_t to565(const Texel& t) {
    // Adding 127 rounds to nearest: a red of 128 gives 4095 / 255 = 16, which from565 expands to
    // 132.
    const int r = (t[0] * 31 + 127) / 255, g = (t[1] * 63 + 127) / 255, b = (t[2] * 31 + 127) / 255;
    return std::uint16_t((r << 11) | (g << 5) | b);
}
Texel from565(std::uint16_t c) {
    return {((c >> 11) * 255 + 15) / 31, (((c >> 5) & 63) * 255 + 31) / 63, ((c & 31) * 255 + 15) / 31, 255};
}

void colour_block(const std::array<Texel, 16>& t, Bytes& out) {
    // Starts at the opposite extremes so that the first texel replaces both. The result is the
    // corners of the block's colour box, which need not be colours that occur in it.
    Texel lo{255, 255, 255, 0}, hi{0, 0, 0, 0};
    for (const Texel& p : t) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
        }
    }
    std::uint16_t c0 = to565(hi), c1 = to565(lo);
    // BC1 decoders use the four-colour palette only if c0 > c1; the other order means three
    // colours and a black or transparent entry. As no channel of hi is below that of lo, the order
    // already holds, and the swap guards it.
    if (c0 < c1) std::swap(c0, c1);
    put_u16(out, c0);
    put_u16(out, c1);
    std::uint32_t idx = 0;
    // With equal endpoints every index stays 0, which selects c0, so the entries of the
    // three-colour palette are never used.
    if (c0 != c1) {
        const Texel e0 = from565(c0), e1 = from565(c1);
        Texel pal[4] = {e0, e1, {}, {}};
        for (int c = 0; c < 3; ++c) {
            // Entries 2 and 3 lie a third and two thirds of the way from e0 to e1: a channel going
            // from 255 to 0 gives 170 and 85.
            pal[2][c] = (2 * e0[c] + e1[c]) / 3;
            pal[3][c] = (e0[c] + 2 * e1[c]) / 3;
        }
        for (int i = 0; i < 16; ++i) {
            int best = 0;
            for (int k = 1; k < 4; ++k)
                if (dist2(t[i], pal[k], 3) < dist2(t[i], pal[best], 3)) best = k;
            // Two bits per texel, texel 0 lowest. The strict comparison above keeps the lower
            // index on a tie.
            idx |= std::uint32_t(best) << (2 * i);
        }
    }
    put_u32(out, idx);
}

// ---- BC4 channel ----

void channel_block(const std::array<Texel, 16>& t, int channel, Bytes& out) {
    int lo = 255, hi = 0;
    for (const Texel& p : t) {
        lo = std::min(lo, p[channel]);
        hi = std::max(hi, p[channel]);
    }
    // The larger value goes first, which selects the palette of eight values in BC4. If both are
    // equal the other palette applies, but all indices are then 0 and pick the first endpoint.
    out.push_back(std::uint8_t(hi));
    out.push_back(std::uint8_t(lo));
    std::uint64_t idx = 0;
    if (hi > lo) {
        int pal[8] = {hi, lo};
        // Entries 2 to 7 step evenly from hi to lo: endpoints 70 and 0 give 70, 0, 60, 50, 40, 30,
        // 20, 10.
        for (int i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * hi + i * lo) / 7;
        for (int i = 0; i < 16; ++i) {
            int best = 0;
            for (int k = 1; k < 8; ++k)
                if (std::abs(t[i][channel] - pal[k]) < std::abs(t[i][channel] - pal[best])) best = k;
            idx |= std::uint64_t(best) << (3 * i);
        }
    }
    // Sixteen 3-bit indices fill 48 bits, so only six bytes of the word are written and the block
    // is 8 bytes long.
    for (int i = 0; i < 6; ++i) out.push_back(std::uint8_t(idx >> (8 * i)));
}

// ---- BPTC ----

struct BitWriter {
    // Filled from the lowest bit of byte 0 upwards. put() only sets bits and does not check the
    // end, so the widths given for one block may add up to at most 128.
    std::uint8_t b[16] = {};
    unsigned pos = 0;
    void put(std::uint32_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i, ++pos)
            if ((v >> i) & 1) b[pos / 8] |= std::uint8_t(1u << (pos % 8));
    }
};

// Indices 0..(levels-1) of each texel's projection on the line e0 -> e1.
std::array<int, 16> project(const std::array<std::array<double, 4>, 16>& t, const std::array<double, 4>& e0,
                            const std::array<double, 4>& e1, int channels, int levels) {
    std::array<int, 16> idx{};
    double len = 0;
    for (int c = 0; c < channels; ++c) len += (e1[c] - e0[c]) * (e1[c] - e0[c]);
    for (int i = 0; i < 16; ++i) {
        double d = 0;
        for (int c = 0; c < channels; ++c) d += (t[i][c] - e0[c]) * (e1[c] - e0[c]);
        // A block of one colour can give identical endpoints; index 0 is then right for every
        // texel, and the division by zero is avoided.
        const double f = len > 0 ? d / len : 0;
        // The endpoints may have been rounded, so a texel can project slightly beyond them; the
        // clamp keeps its index valid. Halfway along with 16 levels is 7.5, which rounds to 8.
        idx[i] = std::clamp(int(std::lround(f * (levels - 1))), 0, levels - 1);
    }
    return idx;
}

// BC7 mode 6: one subset, RGBA endpoints of 7 bits and a p-bit, 4-bit indices.
void bc7_block(const std::array<Texel, 16>& t, Bytes& out) {
    std::array<std::array<double, 4>, 16> f{};
    std::array<int, 4> lo{255, 255, 255, 255}, hi{0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) {
            f[i][c] = t[i][c];
            lo[c] = std::min(lo[c], t[i][c]);
            hi[c] = std::max(hi[c], t[i][c]);
        }
    std::array<int, 4> e[2] = {lo, hi};
    // Each endpoint has one p-bit for all four channels, taken here from red.
    int p[2] = {lo[0] & 1, hi[0] & 1};
    std::array<double, 4> r[2];
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 4; ++c) r[k][c] = double(((e[k][c] >> 1) << 1) | p[k]);
    // Projects on the endpoints as a decoder rebuilds them, with the p-bit as lowest bit: with red
    // 101 and green 50 the p-bit is 1, and green comes back as 51.
    auto idx = project(f, r[0], r[1], 4, 16);
    // The first index is stored in 3 bits with its top bit taken as zero, so it must be below 8.
    // Swapping the endpoints and mirroring the indices keeps the colours: 12 becomes 3, measured
    // from the other end.
    if (idx[0] >= 8) {
        std::swap(e[0], e[1]);
        std::swap(p[0], p[1]);
        for (int& i : idx) i = 15 - i;
    }
    BitWriter w;
    // Mode 6 is written as six zero bits and then a one.
    w.put(1u << 6, 7);
    // BC7 groups endpoints by channel: both reds, both greens, both blues, both alphas.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 2; ++k) w.put(std::uint32_t(e[k][c] >> 1), 7);
    w.put(std::uint32_t(p[0]), 1);
    w.put(std::uint32_t(p[1]), 1);
    // 7 mode bits, 56 endpoint bits, 2 p-bits and 63 index bits fill the 128 exactly.
    for (int i = 0; i < 16; ++i) w.put(std::uint32_t(idx[i]), i == 0 ? 3 : 4);
    out.insert(out.end(), w.b, w.b + 16);
}

// A value of 0..1 as the 10-bit endpoint of BC6H mode 00011 that decodes to
// about its half-float (unquantize then finish scale v by roughly 31).
int bc6_endpoint(double v) {
    float f = float(std::clamp(v, 0.0, 1.0));
    std::uint32_t h = 0;
    if (f > 0) {
        int e = 0;
        const float m = std::frexp(f, &e);  // f = m * 2^e, m in [0.5, 1)
        // frexp gives a mantissa from 0.5, while a half-float counts from 1, hence the minus one;
        // 15 is the half-float exponent bias. For 1.0, e is 1 and exp is 15, so h is 15360 and the
        // endpoint 495.
        const int exp = e - 1 + 15;
        if (exp <= 0) {
            // Too small for a normal half-float, so it is counted in subnormal steps of 2^-24.
            h = std::uint32_t(std::lround(std::ldexp(f, 24)));
        } else {
            // The parts are added, not combined with OR, so a mantissa that rounds up to 1024
            // carries into the exponent correctly.
            h = (std::uint32_t(exp) << 10) + std::uint32_t(std::lround((m * 2 - 1) * 1024));
        }
    }
    return std::clamp(int(std::lround(h / 31.0)), 0, 1023);
}

// BC6H mode 00011: one region, 10-bit RGB endpoints without a transform, 4-bit indices.
void bc6h_block(const std::array<Texel, 16>& t, Bytes& out) {
    std::array<std::array<double, 4>, 16> f{};
    std::array<double, 4> lo{1e9, 1e9, 1e9, 0}, hi{-1, -1, -1, 0};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) {
            // Texels are converted to endpoint units first, so the box and the projection work in
            // the space in which the format interpolates.
            f[i][c] = bc6_endpoint(t[i][c] / 255.0);
            lo[c] = std::min(lo[c], f[i][c]);
            hi[c] = std::max(hi[c], f[i][c]);
        }
    std::array<double, 4> e[2] = {lo, hi};
    auto idx = project(f, e[0], e[1], 3, 16);
    // As in bc7_block, the first index has only 3 stored bits, so the endpoints are swapped when
    // it is 8 or more.
    if (idx[0] >= 8) {
        std::swap(e[0], e[1]);
        for (int& i : idx) i = 15 - i;
    }
    BitWriter w;
    // Together these two calls write the five mode bits, lowest first.
    w.put(3, 2);
    w.put(0, 3);
    // Here the whole first endpoint precedes the second, unlike the channel order of BC7. With 5
    // mode bits, 60 endpoint bits and 63 index bits the block is full.
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c) w.put(std::uint32_t(e[k][c]), 10);
    for (int i = 0; i < 16; ++i) w.put(std::uint32_t(idx[i]), i == 0 ? 3 : 4);
    out.insert(out.end(), w.b, w.b + 16);
}

}  // namespace

Bytes picture_rgba(Picture picture, std::uint32_t width, std::uint32_t height) {
    Bytes out(std::size_t(width) * height * 4);
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double radius = std::min(width, height) / 2.0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out.data() + (std::size_t(y) * width + x) * 4;
            // Both run from 0 to 1 with the last texel included; a side of one texel would divide
            // by zero and uses 0.
            const double u = width > 1 ? double(x) / (width - 1) : 0, v = height > 1 ? double(y) / (height - 1) : 0;
            const double d = std::hypot(x - cx, y - cy) / std::max(radius, 1.0);
            switch (picture) {
                case Picture::Gradient: {
                    const bool disc = d < 0.45;
                    p[0] = std::uint8_t(u * 255);
                    p[1] = std::uint8_t(v * 255);
                    p[2] = disc ? 230 : 40;
                    p[3] = 255;
                    break;
                }
                case Picture::Checker: {
                    // The squares are an eighth of the shorter side, the frame a quarter of a
                    // square: 64 x 64 gives squares of 8 and a frame of 2. Below 32 the frame
                    // width comes to 0 and the frame disappears.
                    const std::uint32_t sq = std::max<std::uint32_t>(1, std::min(width, height) / 8);
                    const bool frame = x < sq / 4 || y < sq / 4 || x >= width - sq / 4 || y >= height - sq / 4;
                    const bool dark = ((x / sq) + (y / sq)) % 2 == 0;
                    const bool stripe = std::abs(double(x) / width - double(y) / height) < 0.04;
                    if (frame) {
                        p[0] = 212, p[1] = 168, p[2] = 67;
                    } else if (stripe) {
                        p[0] = 220, p[1] = 40, p[2] = 40;
                    } else if (dark) {
                        p[0] = 30, p[1] = 40, p[2] = 70;
                    } else {
                        p[0] = 200, p[1] = 210, p[2] = 230;
                    }
                    // Alpha follows the squares even beneath the frame and the stripe, so those
                    // areas vary in alpha though their colour is constant.
                    p[3] = std::uint8_t(dark ? 200 : 255);
                    break;
                }
                case Picture::Rings: {
                    // The cosine makes three full turns between the centre and the radius, with
                    // peaks at d = 0, 1/3, 2/3 and 1. Texels beyond the radius become transparent
                    // below.
                    const double ring = 0.5 + 0.5 * std::cos(d * 6 * 3.14159265358979);
                    p[0] = std::uint8_t(40 + 200 * ring);
                    p[1] = std::uint8_t(60 + 120 * (1 - ring));
                    p[2] = std::uint8_t(160 + 80 * u);
                    p[3] = d > 1.0 ? 0 : 255;
                    break;
                }
            }
        }
    }
    return out;
}

Bytes encode_mip(std::string_view format, const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
    Bytes out;
    const std::size_t n = std::size_t(w) * h;
    if (format == "PF_G8" || format == "PF_A8") {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = rgba.data() + i * 4;
            // Grey weighs red, green and blue 3 : 6 : 1, so (200, 100, 50) gives 1250 / 10 = 125.
            out.push_back(format == "PF_A8" ? p[3] : std::uint8_t((p[0] * 3 + p[1] * 6 + p[2]) / 10));
        }
        return out;
    }
    if (format == "PF_B8G8R8A8") {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = rgba.data() + i * 4;
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
        return out;
    }
    // A partly covered block is stored whole: a 6 x 5 level takes 2 x 2 blocks, 32 bytes in
    // PF_DXT1.
    const std::uint32_t bw = std::max<std::uint32_t>(1, (w + 3) / 4), bh = std::max<std::uint32_t>(1, (h + 3) / 4);
    for (std::uint32_t by = 0; by < bh; ++by) {
        for (std::uint32_t bx = 0; bx < bw; ++bx) {
            const auto t = block_texels(rgba, w, h, bx, by);
            if (format == "PF_DXT1") {
                colour_block(t, out);
            } else if (format == "PF_DXT3") {
                std::uint64_t a = 0;
                // Alpha is rounded to 4 bits per texel, texel 0 lowest: 128 gives 2047 / 255 = 8.
                for (int i = 0; i < 16; ++i) a |= std::uint64_t((t[i][3] * 15 + 127) / 255) << (4 * i);
                for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(a >> (8 * i)));
                colour_block(t, out);
            } else if (format == "PF_DXT5") {
                // The 8 alpha bytes come before the 8 colour bytes, as in PF_DXT3.
                channel_block(t, 3, out);
                colour_block(t, out);
            } else if (format == "PF_BC4") {
                channel_block(t, 0, out);
            } else if (format == "PF_BC5") {
                channel_block(t, 0, out);
                channel_block(t, 1, out);
            } else if (format == "PF_BC6H") {
                bc6h_block(t, out);
            } else if (format == "PF_BC7") {
                bc7_block(t, out);
            } else {
                // An unknown format is reported only by this empty result; nothing is thrown.
                return {};
            }
        }
    }
    return out;
}

namespace {

Bytes zen_package(const Bytes& export_bytes, std::size_t pad_to) {
    Bytes out(64, 0);
    out[4] = 64;  // header size
    out.insert(out.end(), export_bytes.begin(), export_bytes.end());
    // Padding only lengthens the package; a pad_to of 0 or one below the current size changes
    // nothing.
    if (out.size() < pad_to) out.resize(pad_to, 0);
    return out;
}

void put_format(Bytes& e, std::uint32_t w, std::uint32_t h, std::string_view format) {
    put_u32(e, w);
    put_u32(e, h);
    put_u32(e, 1);  // one slice
    // The stored length includes the closing NUL: "PF_DXT1" has 7 letters and is written as 8.
    put_u32(e, std::uint32_t(format.size() + 1));
    e.insert(e.end(), format.begin(), format.end());
    e.push_back(0);
}

}  // namespace

BuiltTexture build_texture(const TextureSpec& spec) {
    BuiltTexture out;
    Bytes e(16, 0);
    put_format(e, spec.width, spec.height, spec.format);
    put_u32(e, 0);  // first stored level
    put_u32(e, spec.mips);
    for (std::uint32_t k = 0; k < spec.mips; ++k) {
        // Sides halve and stop at 1: 8 x 2 is followed by 4 x 1, then 2 x 1. The shift needs k
        // below 32.
        const std::uint32_t w = std::max(1u, spec.width >> k), h = std::max(1u, spec.height >> k);
        // Each level is drawn anew at its own size rather than scaled down from the level above.
        const Bytes pixels = encode_mip(spec.format, picture_rgba(spec.picture, w, h), w, h);
        put_u32(e, 0);  // data flags
        // Levels before inline_from go to the bulk data, largest first; the others sit in the
        // export between their flags and their dimensions. With inline_from 0 the bulk stays
        // empty.
        if (k >= spec.inline_from) {
            e.insert(e.end(), pixels.begin(), pixels.end());
        } else {
            out.bulk.insert(out.bulk.end(), pixels.begin(), pixels.end());
        }
        put_u32(e, w);
        put_u32(e, h);
        put_u32(e, 1);
    }
    e.resize(e.size() + 16, 0);
    out.package = zen_package(e, spec.package_size);
    return out;
}

BuiltTexture build_virtual_texture(std::string_view format, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t tile, std::uint32_t border, std::uint32_t mips, Picture picture,
                                   const VirtualShape& shape) {
    BuiltTexture out;
    const std::uint32_t chunks = std::max(1u, shape.chunks);
    std::vector<std::uint32_t> chunk_of, chunk_sizes;
    std::size_t chunk_start = 0;
    // The stored tile side includes the border on both sides: a tile of 128 with a border of 4 is
    // encoded at 136 x 136.
    const std::uint32_t P = tile + 2 * border;
    std::vector<std::uint32_t> offsets;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> grids;
    std::uint32_t tile_bytes = 0;
    for (std::uint32_t m = 0; m < mips; ++m) {
        const std::uint32_t mw = std::max(1u, width >> m), mh = std::max(1u, height >> m);
        const Bytes image = shape.repeated_runs ? Bytes{} : picture_rgba(picture, mw, mh);
        const std::uint32_t tw = std::max(1u, (mw + tile - 1) / tile), th = std::max(1u, (mh + tile - 1) / tile);
        grids.emplace_back(tw, th);
        // Spreads the levels over the chunks in order: five levels in two chunks give 0, 0, 0, 1,
        // 1. With no more chunks than levels the number rises by at most one at a time, so one new
        // size entry keeps both lists in step.
        const std::uint32_t chunk = m * chunks / mips;
        if (chunk_sizes.size() <= chunk) {
            // A new chunk: close the one before; several chunks lead with bytes that are not tiles.
            if (!chunk_sizes.empty()) chunk_sizes.back() = std::uint32_t(out.bulk.size() - chunk_start);
            chunk_start = out.bulk.size();
            chunk_sizes.push_back(0);
            if (chunks > 1) out.bulk.resize(out.bulk.size() + 32, 0xEE);
        }
        chunk_of.push_back(chunk);
        // Counted from the start of the level's own chunk, not of the whole bulk. With several
        // chunks, the first level in each has offset 32, after the leading bytes.
        offsets.push_back(std::uint32_t(out.bulk.size() - chunk_start));
        // Tiles in address order: the grid is square and a power of two, so its
        // Morton addresses run 0 .. tw * th - 1.
        const std::uint32_t count = shape.repeated_runs ? 1 : tw * th;
        for (std::uint32_t a = 0; a < count; ++a) {
            if (shape.repeated_runs) {
                // One tile per level is stored, and the run table written below points every run
                // at it.
                const Bytes enc = encode_mip(format, picture_rgba(picture, P, P), P, P);
                tile_bytes = std::uint32_t(enc.size());
                out.bulk.insert(out.bulk.end(), enc.begin(), enc.end());
                continue;
            }
            // Undoes the Morton order: even bits of the address form tx, odd bits ty. Address 6,
            // binary 110, is tile (2, 1). Twelve bits each cover grids up to 4096 tiles wide.
            std::uint32_t tx = 0, ty = 0;
            for (unsigned i = 0; i < 12; ++i) {
                tx |= ((a >> (2 * i)) & 1u) << i;
                ty |= ((a >> (2 * i + 1)) & 1u) << i;
            }
            Bytes crop(std::size_t(P) * P * 4);
            for (std::uint32_t y = 0; y < P; ++y) {
                for (std::uint32_t x = 0; x < P; ++x) {
                    // The crop begins border texels before the tile, so the position can be
                    // negative; the 64-bit signed type holds that, where unsigned arithmetic would
                    // wrap. Clamping then repeats the edge texels of the image.
                    const std::int64_t sx = std::clamp<std::int64_t>(std::int64_t(tx) * tile + x - border, 0, mw - 1);
                    const std::int64_t sy = std::clamp<std::int64_t>(std::int64_t(ty) * tile + y - border, 0, mh - 1);
                    std::memcpy(crop.data() + (std::size_t(y) * P + x) * 4, image.data() + (sy * mw + sx) * 4, 4);
                }
            }
            const Bytes enc = encode_mip(format, crop, P, P);
            // Every tile is encoded at P x P, so all have the same size and the last one stored
            // can stand for them all in the header.
            tile_bytes = std::uint32_t(enc.size());
            out.bulk.insert(out.bulk.end(), enc.begin(), enc.end());
        }
    }
    // The loop closes a chunk only when the next one opens, so the last is closed here. This needs
    // at least one mip, as the list would otherwise be empty.
    chunk_sizes.back() = std::uint32_t(out.bulk.size() - chunk_start);
    // A claimed size changes only the dimensions written into the package; the tiles above were
    // built from the real ones.
    const std::uint32_t claimed = shape.claimed_size ? shape.claimed_size : 0;
    Bytes e(16, 0);
    put_format(e, claimed ? claimed : width, claimed ? claimed : height, format);
    put_u32(e, 0);
    put_u32(e, 0);  // no stored mips: a virtual texture
    for (int i = 0; i < 5; ++i) put_u32(e, 0);
    put_u32(e, tile);
    put_u32(e, border);
    put_u32(e, 0);
    put_u32(e, tile_bytes);
    put_u32(e, mips);
    put_u32(e, claimed ? claimed : width);
    put_u32(e, claimed ? claimed : height);
    // Three lists with one entry per level follow, each behind its own count: chunk numbers,
    // offsets within the chunk and tile layouts.
    put_u32(e, mips);
    for (std::uint32_t m = 0; m < mips; ++m) put_u32(e, chunk_of[m]);
    put_u32(e, mips);
    for (std::uint32_t m = 0; m < mips; ++m) put_u32(e, offsets[m]);
    put_u32(e, mips);
    for (std::uint32_t m = 0; m < mips; ++m) {
        // States a square grid of any size while the run table keeps two entries: addresses 0 and
        // 1, then their tile numbers.
        if (shape.claimed_tiles) {
            put_u32(e, shape.claimed_tiles);
            put_u32(e, shape.claimed_tiles);
            put_u32(e, 0);
            put_u32(e, 2);  // address 0 stored as tile 0, every later address not stored
            put_u32(e, 0);
            put_u32(e, 1);
            put_u32(e, 2);
            put_u32(e, 0);
            put_u32(e, 0xFFFFFFFF);
            continue;
        }
        if (shape.repeated_runs) {
            put_u32(e, grids[m].first);
            put_u32(e, grids[m].second);
            put_u32(e, 0);
            put_u32(e, shape.repeated_runs);
            for (std::uint32_t x = 0; x < shape.repeated_runs; ++x) {
                std::uint32_t address = 0;  // the tile address of (x, 0): bit i of x to bit 2i
                // Spreads the bits of x to the even positions: 5, binary 101, becomes 17, binary
                // 10001. The addresses rise with x, so the runs are in ascending order.
                for (unsigned i = 0; i < 12; ++i) address |= ((x >> i) & 1u) << (2 * i);
                put_u32(e, address);
            }
            put_u32(e, shape.repeated_runs);
            // Every run begins at tile 0, the only tile stored for the level.
            for (std::uint32_t x = 0; x < shape.repeated_runs; ++x) put_u32(e, 0);
            continue;
        }
        put_u32(e, grids[m].first);
        put_u32(e, grids[m].second);
        put_u32(e, 0);
        put_u32(e, 1);  // one run of tiles from address 0, stored from tile 0
        put_u32(e, 0);
        put_u32(e, 1);
        put_u32(e, 0);
    }
    // The chunk records, after a second copy of the format name.
    e.resize(e.size() + 12, 0);
    put_u32(e, std::uint32_t(format.size() + 1));
    e.insert(e.end(), format.begin(), format.end());
    e.push_back(0);
    e.resize(e.size() + 16, 0);
    put_u32(e, std::uint32_t(chunk_sizes.size()));
    for (std::uint32_t size : chunk_sizes) {
        // An index is kept rather than a pointer, because resize may move the buffer. Each record
        // takes 37 bytes and has the chunk size at bytes 20 to 23, low byte first.
        const std::size_t record = e.size();
        e.resize(record + 37, 0);
        for (int i = 0; i < 4; ++i) e[record + 20 + i] = std::uint8_t(size >> (8 * i));
    }
    out.package = zen_package(e, 0);
    return out;
}

InstallSpec one_texture_install(std::string_view path, const TextureSpec& spec) {
    ContainerSpec media;
    media.name = "pakchunk1-Windows";
    BuiltTexture t = build_texture(spec);
    media.files.push_back(texture_package(path, std::move(t.package)));
    // Only the package member was moved from above, so the bulk is still intact here. It gets a
    // file only if some level was stored outside the package.
    if (!t.bulk.empty()) media.files.push_back(texture_bulk(path, std::move(t.bulk)));
    InstallSpec install;
    install.containers.push_back(std::move(media));
    return install;
}

Bytes stored_png(std::uint32_t width, std::uint32_t height, const Bytes& rgba, std::uint8_t bit_depth) {
    const std::size_t sample = bit_depth == 16 ? 2 : 1;
    const std::size_t row_bytes = std::size_t{width} * 4 * sample;
    Bytes raw((row_bytes + 1) * height, 0);  // each row: filter type 0, then the row
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = raw.data() + y * (row_bytes + 1) + 1;
        const std::uint8_t* from = rgba.data() + y * std::size_t{width} * 4;
        // For 16-bit samples both bytes repeat the 8-bit value: 0x80 becomes 0x8080 and 255
        // becomes 65535, so the full range is covered and byte order makes no difference.
        if (sample == 1) std::memcpy(row, from, row_bytes);
        else
            for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) row[2 * i] = row[2 * i + 1] = from[i];
    }
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.reserve(raw.size() + raw.size() / 65535 * 5 + 64);
    auto be32 = [&](std::uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    // A chunk's length, type and data, then the CRC of its type and data.
    auto chunk = [&](const char* type, std::size_t length, const std::function<void()>& data) {
        // The length is written before the data exists, so callers must pass exactly the number of
        // bytes that data() appends.
        be32(std::uint32_t(length));
        // An index, since data() can make the buffer reallocate.
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        data();
        be32(std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    chunk("IHDR", 13, [&] {
        be32(width);
        be32(height);
        // Colour type 6 is RGBA; the zeros select deflate, the standard filter method and no
        // interlacing.
        out.insert(out.end(), {bit_depth, 6, 0, 0, 0});
    });
    // A stored deflate block holds at most 65535 bytes, so the count rounds up: 65536 bytes need
    // two blocks.
    const std::size_t blocks = (raw.size() + 65534) / 65535;
    // Two bytes of zlib header, the rows, five bytes in front of each block and a 4-byte checksum.
    chunk("IDAT", 2 + raw.size() + 5 * blocks + 4, [&] {
        out.insert(out.end(), {0x78, 0x01});
        for (std::size_t at = 0; at < raw.size();) {
            const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
            // The first byte is 1 only for the last block, and its zero type bits mean stored. The
            // length and its complement follow, low byte first: 65535 gives FF FF 00 00.
            out.insert(out.end(), {std::uint8_t(at + n == raw.size()), std::uint8_t(n), std::uint8_t(n >> 8),
                                   std::uint8_t(~n), std::uint8_t(~n >> 8)});
            out.insert(out.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
            at += n;
        }
        // The Adler-32 covers the uncompressed rows, without the block headers, and is written
        // high byte first.
        be32(std::uint32_t(adler32(adler32(0, nullptr, 0), raw.data(), uInt(raw.size()))));
    });
    chunk("IEND", 0, [] {});
    return out;
}

}  // namespace brundax::testkit
