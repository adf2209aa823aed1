// The block decoders as first written: one block at a time, every field read
// through the general bit reader and the BC6H header tables built from the
// format's own notation. Slow, but plain enough to check by reading; the
// equivalence test holds the optimised decoders to them bit for bit.
//
// BC1-BC3 colour endpoints expand a 5- or 6-bit value to round(v * 255 / max)
// and the interpolated colours round the exact thirds and halves of the
// unquantized endpoints. BC3 alpha, BC4 and BC5 interpolate with floor
// division. BC6H and BC7 follow the BPTC definitions.

#include "bcn_reference.hpp"
#include "bcn.hpp"  // half_to_unorm8: the float rule's table, also used by PF_R16F
#include "bcn_tables.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace brundax::texture::bcn_reference {

namespace {

// The tables are the decoders' own (the independent vectors check them).
using bcn::Bc6Layout;
using bcn::Bc7Mode;
using bcn::D;
using bcn::kAnchor2;
using bcn::kAnchor3a;
using bcn::kAnchor3b;
using bcn::kBc6Layouts;
using bcn::kBc7Modes;
using bcn::kPartitions2;
using bcn::kPartitions3;
using bcn::weights_for;

// Channels are packed without masking, so each argument must already be 0 to 255; a larger value
// would spill into the channel above. Opaque red, argb(255, 0, 0, 255), gives 0xFFFF0000.
inline std::uint32_t argb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// memcpy allows a block at any alignment. The bytes keep the host's order, so the value is the
// little-endian one the formats store only on a little-endian host; le64 works the same way, while
// le16 builds its value by shifts.
inline std::uint32_t le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// ---- BC1-BC3 colour ----

// round(n * 255 / d) for the integer n, rounding halves up.
constexpr std::uint32_t round_div(std::uint32_t n, std::uint32_t d) { return (2 * n * 255 + d) / (2 * d); }

// Every entry is rounded once, from the raw 5- or 6-bit endpoints, so the divisors carry the
// channel maximum: 93 = 3 * 31, 189 = 3 * 63, 62 = 2 * 31, 126 = 2 * 63. For a = 1, b = 2 third5
// holds round(4 * 255 / 93) = 11, where flooring the thirds of the expanded values 8 and 16 would
// give 10.
struct ColourTables {
    std::array<std::uint8_t, 32> e5{};          // endpoint expansion
    std::array<std::uint8_t, 64> e6{};
    std::array<std::uint8_t, 32 * 32> third5{};  // (2a + b) / 3, indexed [a * 32 + b]
    std::array<std::uint8_t, 64 * 64> third6{};
    std::array<std::uint8_t, 32 * 32> half5{};   // (a + b) / 2
    std::array<std::uint8_t, 64 * 64> half6{};
    ColourTables() {
        for (std::uint32_t v = 0; v < 32; ++v) e5[v] = static_cast<std::uint8_t>(round_div(v, 31));
        for (std::uint32_t v = 0; v < 64; ++v) e6[v] = static_cast<std::uint8_t>(round_div(v, 63));
        for (std::uint32_t a = 0; a < 32; ++a) {
            for (std::uint32_t b = 0; b < 32; ++b) {
                third5[a * 32 + b] = static_cast<std::uint8_t>(round_div(2 * a + b, 93));
                half5[a * 32 + b] = static_cast<std::uint8_t>(round_div(a + b, 62));
            }
        }
        for (std::uint32_t a = 0; a < 64; ++a) {
            for (std::uint32_t b = 0; b < 64; ++b) {
                third6[a * 64 + b] = static_cast<std::uint8_t>(round_div(2 * a + b, 189));
                half6[a * 64 + b] = static_cast<std::uint8_t>(round_div(a + b, 126));
            }
        }
    }
};
// Built on the first call and shared afterwards; the language makes the initialisation of a local
// static thread-safe. partitions() and bc6_modes() follow the same pattern.
const ColourTables& colour_tables() {
    static const ColourTables t;
    return t;
}

// Decodes the 8-byte colour half; `four_colour` forces the four-colour mode (BC2, BC3).
// Alpha is 255 except for BC1's transparent index 3.
inline void colour_block(const std::uint8_t* block, bool four_colour, std::uint32_t out[16]) {
    const ColourTables& t = colour_tables();
    const std::uint32_t c0 = le16(block), c1 = le16(block + 2);
    // Endpoints are 5:6:5 with red on top: 0xF800 splits into r = 31, g = 0, b = 0.
    const std::uint32_t r0 = c0 >> 11, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
    const std::uint32_t r1 = c1 >> 11, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
    std::uint32_t pal[4];
    pal[0] = argb(t.e5[r0], t.e6[g0], t.e5[b0], 255);
    pal[1] = argb(t.e5[r1], t.e6[g1], t.e5[b1], 255);
    // The order of the raw 16-bit endpoints selects the mode, so equal endpoints in BC1 take the
    // three-colour branch, where index 3 is transparent black. The tables weight their first index
    // double, so pal[3] gets its (a + 2b) / 3 by swapping the endpoints.
    if (four_colour || c0 > c1) {
        pal[2] = argb(t.third5[r0 * 32 + r1], t.third6[g0 * 64 + g1], t.third5[b0 * 32 + b1], 255);
        pal[3] = argb(t.third5[r1 * 32 + r0], t.third6[g1 * 64 + g0], t.third5[b1 * 32 + b0], 255);
    } else {
        pal[2] = argb(t.half5[r0 * 32 + r1], t.half6[g0 * 64 + g1], t.half5[b0 * 32 + b1], 255);
        pal[3] = 0;
    }
    // Two bits per texel, texel 0 in the lowest bits.
    std::uint32_t idx = le32(block + 4);
    for (int i = 0; i < 16; ++i, idx >>= 2) out[i] = pal[idx & 3];
}

// The eight values of a BC3 alpha / BC4 / BC5 channel, and its 48 index bits.
inline void channel_palette(const std::uint8_t* block, std::uint32_t pal[8]) {
    const std::uint32_t a0 = block[0], a1 = block[1];
    pal[0] = a0;
    pal[1] = a1;
    // With a0 > a1 there are six steps between the endpoints: 255 and 0 give pal[2] = 6 * 255 / 7
    // = 218. Otherwise, equal endpoints included, there are four steps and the last two entries
    // are fixed at 0 and 255: endpoints 0 and 255 give pal[2] = 255 / 5 = 51.
    if (a0 > a1) {
        for (std::uint32_t i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (std::uint32_t i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
}
// Shifting out the two endpoint bytes leaves 16 indices of 3 bits, texel 0 lowest.
inline std::uint64_t channel_indices(const std::uint8_t* block) { return le64(block) >> 16; }

// ---- BPTC ----

// A 128-bit block read from bit 0 upwards.
struct Bits {
    unsigned __int128 v;
    unsigned pos = 0;
    explicit Bits(const std::uint8_t* b)
        : v((static_cast<unsigned __int128>(le64(b + 8)) << 64) | le64(b)) {}
    // A width of 0 returns 0 and leaves pos alone, which lets decode_bc7 read fields that a mode
    // does not have without testing for them. n must stay below 32 and pos below 128, since the
    // shifts are undefined beyond that.
    std::uint32_t read(unsigned n) {
        const std::uint32_t r = static_cast<std::uint32_t>(v >> pos) & ((1u << n) - 1);
        pos += n;
        return r;
    }
};

// subset[0] is left all zero, so a one-subset block can use the same lookup as the others. Bit 0
// is set in every anchor mask because texel 0 is always an anchor; a second anchor at texel 15
// gives the mask 0x8001.
struct PartitionTables {
    std::uint8_t subset[3][64][16]{};  // [subsets - 1][partition][texel]
    std::uint16_t anchors[3][64]{};    // bit t set: texel t stores one index bit less
    PartitionTables() {
        for (int p = 0; p < 64; ++p) {
            for (int t = 0; t < 16; ++t) {
                subset[1][p][t] = static_cast<std::uint8_t>(kPartitions2[p][t] - '0');
                subset[2][p][t] = static_cast<std::uint8_t>(kPartitions3[p][t] - '0');
            }
            anchors[0][p] = 1;
            anchors[1][p] = static_cast<std::uint16_t>(1u | (1u << kAnchor2[p]));
            anchors[2][p] = static_cast<std::uint16_t>(1u | (1u << kAnchor3a[p]) | (1u << kAnchor3b[p]));
        }
    }
};
const PartitionTables& partitions() {
    static const PartitionTables t;
    return t;
}

// ---- BC7 ----

inline std::uint32_t expand_bits(std::uint32_t v, unsigned bits) {
    // The value moves to the top of the byte and its own high bits fill the gap, so 0 stays 0 and
    // the maximum becomes 255. The 5-bit value 22 becomes 0xB0 | 0x05 = 0xB5. One copy fills the
    // byte only from 4 bits up.
    v <<= (8 - bits);
    return v | (v >> bits);
}
// Weights run from 0 to 64 and the 32 rounds to nearest, so weight 0 returns a and weight 64
// returns b exactly. Between 0 and 255, weight 21 gives (5355 + 32) >> 6 = 84.
inline std::uint32_t interpolate(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    return (a * (64 - w) + b * w + 32) >> 6;
}

// ---- BC6H ----

// A run of header bits: `count` bits read from bit 0 up land in `field` from
// bit `shift` up, or, when `reversed`, from bit shift + count - 1 down.
struct HeaderRun {
    std::uint8_t field, shift, count;
    bool reversed;
};
// One header layout in decoded form. The runs must stay in stream order, because bc6h_palette
// finds each run's position by adding up the counts before it. Codes that no layout claims keep
// valid = false.
struct Bc6Mode {
    bool valid = false;
    std::uint8_t run_count = 0;
    HeaderRun runs[32]{};
    std::uint8_t base_bits = 0, delta_bits[3]{};
    bool transformed = true;
    bool two_regions = true;
};

struct Bc6Modes {
    Bc6Mode by_code[32];  // indexed by the mode field (2 bits when below 2, else 5)
    Bc6Modes() {
        for (std::size_t m = 0; m < 14; ++m) {
            const Bc6Layout& l = kBc6Layouts[m];
            Bc6Mode mode;
            mode.valid = true;
            mode.base_bits = l.base;
            mode.delta_bits[0] = l.dr;
            mode.delta_bits[1] = l.dg;
            mode.delta_bits[2] = l.db;
            // Region count and delta coding are derived from the position in kBc6Layouts, so
            // reordering that table would change how blocks decode.
            mode.two_regions = m < 10;
            mode.transformed = m != 9 && m != 10;
            const char* s = l.text;
            // Each token is a field name and a bit range. "rw[9:0]" becomes field 0, shift 0,
            // count 10; "gy[4]" becomes field 2 * 3 + 1 = 7, shift 4, count 1; "rw[10:15]" becomes
            // field 0, shift 10, count 6, reversed. The text is not validated: any other letter
            // falls through to blue or to slot z, and a layout may have at most 32 runs.
            while (*s) {
                while (*s == ' ') ++s;
                // Trailing spaces end at the terminator, which must not be parsed as a token.
                if (!*s) break;
                std::uint8_t field = D;
                if (s[0] == 'd') {
                    ++s;
                } else {
                    const int channel = s[0] == 'r' ? 0 : s[0] == 'g' ? 1 : 2;
                    const int slot = s[1] == 'w' ? 0 : s[1] == 'x' ? 1 : s[1] == 'y' ? 2 : 3;
                    field = static_cast<std::uint8_t>(slot * 3 + channel);
                    s += 2;
                }
                ++s;  // '['
                // b stays -1 when there is no colon, which marks a single bit.
                int a = 0, b = -1;
                while (*s >= '0' && *s <= '9') a = a * 10 + (*s++ - '0');
                if (*s == ':') {
                    ++s;
                    b = 0;
                    while (*s >= '0' && *s <= '9') b = b * 10 + (*s++ - '0');
                }
                ++s;  // ']'
                HeaderRun run{field, static_cast<std::uint8_t>(a), 1, false};
                if (b >= 0 && a >= b) {  // [hi:lo], lowest bit first
                    run = {field, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(a - b + 1), false};
                } else if (b >= 0) {  // [lo:hi], highest bit first
                    run = {field, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b - a + 1), true};
                }
                mode.runs[mode.run_count++] = run;
            }
            by_code[l.code] = mode;
        }
    }
};
const Bc6Modes& bc6_modes() {
    static const Bc6Modes t;
    return t;
}

// Moves the field's top bit into the sign bit and shifts back arithmetically, which also discards
// anything above the field. With 10 bits 0x3FF becomes -1 and 0x1FF stays 511. The left shift is
// done unsigned to avoid signed overflow.
inline int sign_extend(int v, int bits) { return static_cast<int>(static_cast<std::uint32_t>(v) << (32 - bits)) >> (32 - bits); }

// Widens an endpoint to the 16-bit working range, hitting both ends exactly: unsigned 0 and the
// maximum map to 0 and 0xFFFF, and a 10-bit 512 becomes (512 * 65536 + 32768) >> 10 = 32800.
// Signed values are widened by magnitude and the sign put back, so 10-bit -511 and -512 both give
// -0x7FFF.
int unquantize(int v, int bits, bool is_signed) {
    if (!is_signed) {
        if (bits >= 15) return v;
        if (v == 0) return 0;
        if (v == (1 << bits) - 1) return 0xFFFF;
        return ((v << 16) + 0x8000) >> bits;
    }
    if (bits >= 16) return v;
    bool negative = false;
    if (v < 0) {
        negative = true;
        v = -v;
    }
    int u;
    if (v == 0) {
        u = 0;
    } else if (v >= (1 << (bits - 1)) - 1) {
        u = 0x7FFF;
    } else {
        u = ((v << 15) + 0x4000) >> (bits - 1);
    }
    return negative ? -u : u;
}

// Scales so that the extremes land on the largest finite half: unsigned 0xFFFF * 31 >> 6 and
// signed 0x7FFF * 31 >> 5 both give 0x7BFF. Halves are sign and magnitude, so a negative result is
// its magnitude with bit 15 set: -0x7FFF becomes 0xFBFF. A magnitude that scales to 0 yields plain
// zero.
std::uint16_t finish_unquantize(int v, bool is_signed) {
    if (!is_signed) return static_cast<std::uint16_t>((v * 31) >> 6);
    const int m = v < 0 ? -(((-v) * 31) >> 5) : (v * 31) >> 5;
    return m < 0 ? static_cast<std::uint16_t>(0x8000 | -m) : static_cast<std::uint16_t>(m);
}

}  // namespace

void decode_bc1(const std::uint8_t* block, std::uint32_t out[16]) { colour_block(block, false, out); }

// Alpha comes first in the block, colour second. Each 4-bit alpha is multiplied by 17 to span the
// byte: 8 becomes 136 and 15 becomes 255.
void decode_bc2(const std::uint8_t* block, std::uint32_t out[16]) {
    colour_block(block + 8, true, out);
    std::uint64_t alpha = le64(block);
    for (int i = 0; i < 16; ++i, alpha >>= 4) {
        out[i] = (out[i] & 0x00FFFFFFu) | (static_cast<std::uint32_t>((alpha & 15) * 17) << 24);
    }
}

// colour_block writes whole pixels with alpha 255, so it must run before the loop that replaces
// the top byte with the interpolated alpha.
void decode_bc3(const std::uint8_t* block, std::uint32_t out[16]) {
    colour_block(block + 8, true, out);
    std::uint32_t pal[8];
    channel_palette(block, pal);
    std::uint64_t idx = channel_indices(block);
    for (int i = 0; i < 16; ++i, idx >>= 3) out[i] = (out[i] & 0x00FFFFFFu) | (pal[idx & 7] << 24);
}

void decode_bc4(const std::uint8_t* block, std::uint32_t out[16]) {
    std::uint32_t pal[8];
    channel_palette(block, pal);
    // Palette entries become finished pixels before the lookup, with the value in red, green and
    // blue 0, and alpha 255: 128 turns into 0xFF800000.
    for (auto& v : pal) v = 0xFF000000u | (v << 16);
    std::uint64_t idx = channel_indices(block);
    for (int i = 0; i < 16; ++i, idx >>= 3) out[i] = pal[idx & 7];
}

void decode_bc5(const std::uint8_t* block, std::uint32_t out[16]) {
    std::uint32_t red[8], green[8];
    channel_palette(block, red);
    channel_palette(block + 8, green);
    std::uint64_t ri = channel_indices(block), gi = channel_indices(block + 8);
    for (int i = 0; i < 16; ++i, ri >>= 3, gi >>= 3) out[i] = 0xFF000000u | (red[ri & 7] << 16) | (green[gi & 7] << 8);
}

void decode_bc7(const std::uint8_t* block, std::uint32_t out[16]) {
    const std::uint8_t first = block[0];
    if (first == 0) {  // no mode bit: the block decodes to all zeros
        for (int i = 0; i < 16; ++i) out[i] = 0;
        return;
    }
    // The mode is the position of the lowest set bit, so a first byte of 0x20 means mode 5. The
    // test for zero above must come first, as __builtin_ctz is undefined for 0.
    const unsigned mode_index = static_cast<unsigned>(__builtin_ctz(first));
    const Bc7Mode& m = kBc7Modes[mode_index];
    Bits bits(block);
    bits.pos = mode_index + 1;
    // From here on, the order of the read calls is the bit layout of the block; moving one shifts
    // every field after it.
    const unsigned partition = bits.read(m.partition_bits);
    const unsigned rotation = bits.read(m.rotation_bits);
    const unsigned selection = bits.read(m.selection_bits);
    const unsigned endpoints = 2u * m.subsets;
    std::uint32_t ep[6][4];
    // Endpoints are stored by channel: every endpoint's red, then every green, then every blue,
    // and alpha last.
    for (unsigned c = 0; c < 3; ++c) {
        for (unsigned e = 0; e < endpoints; ++e) ep[e][c] = bits.read(m.colour_bits);
    }
    for (unsigned e = 0; e < endpoints; ++e) ep[e][3] = m.alpha_bits ? bits.read(m.alpha_bits) : 0;
    unsigned colour_bits = m.colour_bits, alpha_bits = m.alpha_bits;
    if (m.endpoint_pbits || m.shared_pbits) {
        std::uint32_t p[6];
        if (m.endpoint_pbits) {
            for (unsigned e = 0; e < endpoints; ++e) p[e] = bits.read(1);
        } else {
            for (unsigned s = 0; s < m.subsets; ++s) p[2 * s] = p[2 * s + 1] = bits.read(1);
        }
        // The p-bit becomes the new lowest bit of every channel, so the precision grows by one
        // before expansion: 6-bit 101010 with p = 1 becomes 7-bit 1010101. Modes without alpha get
        // a stray bit in ep[e][3], which the 255 below overwrites.
        for (unsigned e = 0; e < endpoints; ++e) {
            for (unsigned c = 0; c < 4; ++c) ep[e][c] = (ep[e][c] << 1) | p[e];
        }
        ++colour_bits;
        if (alpha_bits) ++alpha_bits;
    }
    for (unsigned e = 0; e < endpoints; ++e) {
        for (unsigned c = 0; c < 3; ++c) ep[e][c] = expand_bits(ep[e][c], colour_bits);
        ep[e][3] = alpha_bits ? expand_bits(ep[e][3], alpha_bits) : 255;
    }
    const PartitionTables& pt = partitions();
    const std::uint8_t* subset = pt.subset[m.subsets - 1][partition];
    const std::uint16_t anchors = pt.anchors[m.subsets - 1][partition];
    std::uint8_t idx[16], idx2[16];
    // An anchor texel's top index bit is implied to be 0 and not stored, so it reads one bit less.
    for (int t = 0; t < 16; ++t) idx[t] = static_cast<std::uint8_t>(bits.read(m.index_bits - ((anchors >> t) & 1)));
    if (m.index2_bits) {
        // The second index set has a single anchor, texel 0.
        for (int t = 0; t < 16; ++t) idx2[t] = static_cast<std::uint8_t>(bits.read(m.index2_bits - (t == 0)));
    }
    unsigned colour_index_bits = m.index_bits, alpha_index_bits = m.index2_bits ? m.index2_bits : m.index_bits;
    const std::uint8_t* colour_idx = idx;
    const std::uint8_t* alpha_idx = m.index2_bits ? idx2 : idx;
    // Widths and index arrays must be swapped together, since the width picks the weight table
    // that the indices point into.
    if (selection) {
        std::swap(colour_index_bits, alpha_index_bits);
        std::swap(colour_idx, alpha_idx);
    }
    const std::uint8_t* cw = weights_for(colour_index_bits);
    const std::uint8_t* aw = weights_for(alpha_index_bits);
    for (int t = 0; t < 16; ++t) {
        const std::uint32_t* e0 = ep[2 * subset[t]];
        const std::uint32_t* e1 = ep[2 * subset[t] + 1];
        const std::uint32_t w = cw[colour_idx[t]], wa = aw[alpha_idx[t]];
        std::uint32_t ch[4] = {interpolate(e0[0], e1[0], w), interpolate(e0[1], e1[1], w),
                               interpolate(e0[2], e1[2], w), interpolate(e0[3], e1[3], wa)};
        // Rotation 1, 2 or 3 exchanges alpha with red, green or blue. It applies to the
        // interpolated result, after each channel has used its own weight.
        if (rotation) std::swap(ch[3], ch[rotation - 1]);
        out[t] = argb(ch[0], ch[1], ch[2], ch[3]);
    }
}

namespace {

// One BC6H block read up to its palette: per region, the 8 or 16 interpolated
// colours as binary16 R, G, B; and the texels' index stream.
struct Bc6Palette {
    // colour has no initial value: it may be read only when valid is set, and only for the regions
    // and levels in use. subset points into the static partition tables and is not owned.
    bool valid = false;
    int regions = 1;
    unsigned index_bits = 4;
    const std::uint8_t* subset = nullptr;
    std::uint16_t anchors = 1;
    std::uint64_t indices = 0;  // the index bits, texel 0 first
    std::uint16_t colour[2][16][3];
};

inline std::uint32_t bits_at(unsigned __int128 v, unsigned pos, unsigned count) {
    return static_cast<std::uint32_t>(v >> pos) & ((1u << count) - 1);
}

inline std::uint32_t reverse_bits(std::uint32_t v, unsigned count) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < count; ++i) r |= ((v >> i) & 1u) << (count - 1 - i);
    return r;
}

// Fills p from one block. On a reserved mode it returns without touching p, so the caller must
// pass a fresh Bc6Palette for valid to read false.
void bc6h_palette(const std::uint8_t* block, bool is_signed, Bc6Palette& p) {
    const unsigned __int128 v = (static_cast<unsigned __int128>(le64(block + 8)) << 64) | le64(block);
    unsigned code = bits_at(v, 0, 2);
    unsigned pos = 2;
    // Low bits 0 and 1 are complete 2-bit codes; 2 and 3 are extended by three more bits. Low bits
    // 11 followed by the value 3 give 3 | (3 << 2) = 15.
    if (code > 1) {
        code |= bits_at(v, 2, 3) << 2;
        pos = 5;
    }
    const Bc6Mode& m = bc6_modes().by_code[code];
    if (!m.valid) return;
    p.valid = true;
    int f[13] = {};
    // A field may be spread over several runs, so the pieces are ORed in at their shifts. After
    // the loop pos stands on the first index bit.
    for (unsigned i = 0; i < m.run_count; ++i) {
        const HeaderRun& r = m.runs[i];
        std::uint32_t bits = bits_at(v, pos, r.count);
        if (r.reversed) bits = reverse_bits(bits, r.count);
        f[r.field] |= static_cast<int>(bits << r.shift);
        pos += r.count;
    }
    const int regions = m.two_regions ? 2 : 1;
    const int count = 2 * regions;  // endpoints w, x[, y, z]
    int ep[4][3];
    for (int e = 0; e < count; ++e) {
        for (int c = 0; c < 3; ++c) ep[e][c] = f[e * 3 + c];
    }
    const int wb = m.base_bits;
    if (is_signed) {
        for (int c = 0; c < 3; ++c) ep[0][c] = sign_extend(ep[0][c], wb);
    }
    // Deltas are signed even in the unsigned format, and use their own width per channel. Without
    // deltas, only signed endpoints need extending, from the base width.
    if (m.transformed || is_signed) {
        for (int e = 1; e < count; ++e) {
            for (int c = 0; c < 3; ++c) ep[e][c] = sign_extend(ep[e][c], m.transformed ? m.delta_bits[c] : wb);
        }
    }
    if (m.transformed) {
        const int mask = (1 << wb) - 1;
        for (int e = 1; e < count; ++e) {
            for (int c = 0; c < 3; ++c) {
                // The sum wraps within the base width: with 10 bits, base 1020 plus delta 10 gives
                // 1030 & 1023 = 6. In the signed format 510 + 5 = 515 wraps to -509.
                const int sum = (ep[e][c] + ep[0][c]) & mask;
                ep[e][c] = is_signed ? sign_extend(sum, wb) : sum;
            }
        }
    }
    for (int e = 0; e < count; ++e) {
        for (int c = 0; c < 3; ++c) ep[e][c] = unquantize(ep[e][c], wb, is_signed);
    }
    const unsigned partition = regions == 2 ? static_cast<unsigned>(f[D]) : 0;
    const PartitionTables& pt = partitions();
    p.regions = regions;
    p.subset = pt.subset[regions - 1][partition];
    p.anchors = pt.anchors[regions - 1][partition];
    p.index_bits = regions == 2 ? 3 : 4;
    // Two regions leave 16 * 3 - 2 = 46 index bits and one region 16 * 4 - 1 = 63, so 64 bits hold
    // either.
    p.indices = static_cast<std::uint64_t>(v >> pos);  // the index bits run to the block's end
    const std::uint8_t* weights = weights_for(p.index_bits);
    const int levels = 1 << p.index_bits;
    for (int r = 0; r < regions; ++r) {
        const int* a = ep[2 * r];
        const int* b = ep[2 * r + 1];
        for (int k = 0; k < levels; ++k) {
            const int w = weights[k];
            for (int c = 0; c < 3; ++c) {
                // Interpolation works on the widened endpoints, and the scaling to a half comes
                // last, once per palette entry.
                p.colour[r][k][c] = finish_unquantize((a[c] * (64 - w) + b[c] * w + 32) >> 6, is_signed);
            }
        }
    }
}

}  // namespace

// Writes R, G, B halves for each texel in turn; a reserved mode gives 48 zeros.
void decode_bc6h_half(const std::uint8_t* block, bool is_signed, std::uint16_t out[48]) {
    Bc6Palette p;
    bc6h_palette(block, is_signed, p);
    if (!p.valid) {
        for (int i = 0; i < 48; ++i) out[i] = 0;
        return;
    }
    std::uint64_t idx = p.indices;
    for (int t = 0; t < 16; ++t) {
        const unsigned n = p.index_bits - ((p.anchors >> t) & 1);
        const unsigned k = static_cast<unsigned>(idx & ((1u << n) - 1));
        idx >>= n;
        const std::uint16_t* c = p.colour[p.subset[t]][k];
        out[t * 3] = c[0];
        out[t * 3 + 1] = c[1];
        out[t * 3 + 2] = c[2];
    }
}

// Uses the unsigned reading of the block. A reserved mode gives opaque black, unlike the all-zero
// pixels of a BC7 block without a mode.
void decode_bc6h(const std::uint8_t* block, std::uint32_t out[16]) {
    Bc6Palette p;
    bc6h_palette(block, false, p);
    if (!p.valid) {
        for (int t = 0; t < 16; ++t) out[t] = 0xFF000000u;
        return;
    }
    // Palette entries are converted to 8 bits up front, so the texel loops below only look up
    // finished pixels.
    std::uint32_t pal[2][16];
    const int levels = 1 << p.index_bits;
    for (int r = 0; r < p.regions; ++r) {
        for (int k = 0; k < levels; ++k) {
            const std::uint16_t* c = p.colour[r][k];
            pal[r][k] = argb(bcn::half_to_unorm8(c[0]), bcn::half_to_unorm8(c[1]), bcn::half_to_unorm8(c[2]), 255);
        }
    }
    std::uint64_t idx = p.indices;
    if (p.regions == 1) {
        // Texel 0 has 3 index bits, every other 4.
        out[0] = pal[0][idx & 7];
        idx >>= 3;
        for (int t = 1; t < 16; ++t, idx >>= 4) out[t] = pal[0][idx & 15];
        return;
    }
    // The shift must match each texel's own width, 2 bits at an anchor and 3 elsewhere, or every
    // later index would be misaligned.
    for (int t = 0; t < 16; ++t) {
        const unsigned n = 3 - ((p.anchors >> t) & 1);
        out[t] = pal[p.subset[t]][idx & ((1u << n) - 1)];
        idx >>= n;
    }
}

}  // namespace brundax::texture::bcn_reference
