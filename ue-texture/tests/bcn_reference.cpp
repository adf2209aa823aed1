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

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace brundax::texture::bcn_reference {

namespace {

inline std::uint32_t argb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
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
const ColourTables& colour_tables() {
    static const ColourTables t;
    return t;
}

// Decodes the 8-byte colour half; `four_colour` forces the four-colour mode (BC2, BC3).
// Alpha is 255 except for BC1's transparent index 3.
inline void colour_block(const std::uint8_t* block, bool four_colour, std::uint32_t out[16]) {
    const ColourTables& t = colour_tables();
    const std::uint32_t c0 = le16(block), c1 = le16(block + 2);
    const std::uint32_t r0 = c0 >> 11, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
    const std::uint32_t r1 = c1 >> 11, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
    std::uint32_t pal[4];
    pal[0] = argb(t.e5[r0], t.e6[g0], t.e5[b0], 255);
    pal[1] = argb(t.e5[r1], t.e6[g1], t.e5[b1], 255);
    if (four_colour || c0 > c1) {
        pal[2] = argb(t.third5[r0 * 32 + r1], t.third6[g0 * 64 + g1], t.third5[b0 * 32 + b1], 255);
        pal[3] = argb(t.third5[r1 * 32 + r0], t.third6[g1 * 64 + g0], t.third5[b1 * 32 + b0], 255);
    } else {
        pal[2] = argb(t.half5[r0 * 32 + r1], t.half6[g0 * 64 + g1], t.half5[b0 * 32 + b1], 255);
        pal[3] = 0;
    }
    std::uint32_t idx = le32(block + 4);
    for (int i = 0; i < 16; ++i, idx >>= 2) out[i] = pal[idx & 3];
}

// The eight values of a BC3 alpha / BC4 / BC5 channel, and its 48 index bits.
inline void channel_palette(const std::uint8_t* block, std::uint32_t pal[8]) {
    const std::uint32_t a0 = block[0], a1 = block[1];
    pal[0] = a0;
    pal[1] = a1;
    if (a0 > a1) {
        for (std::uint32_t i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (std::uint32_t i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
}
inline std::uint64_t channel_indices(const std::uint8_t* block) { return le64(block) >> 16; }

// ---- BPTC ----

// A 128-bit block read from bit 0 upwards.
struct Bits {
    unsigned __int128 v;
    unsigned pos = 0;
    explicit Bits(const std::uint8_t* b)
        : v((static_cast<unsigned __int128>(le64(b + 8)) << 64) | le64(b)) {}
    std::uint32_t read(unsigned n) {
        const std::uint32_t r = static_cast<std::uint32_t>(v >> pos) & ((1u << n) - 1);
        pos += n;
        return r;
    }
};

constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
inline const std::uint8_t* weights_for(unsigned bits) {
    return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

// Subset of each texel for the 64 two-subset and 64 three-subset partitions.
constexpr const char* kPartitions2[64] = {
    "0011001100110011", "0001000100010001", "0111011101110111", "0001001100110111", "0000000100010011",
    "0011011101111111", "0001001101111111", "0000000100110111", "0000000000010011", "0011011111111111",
    "0000000101111111", "0000000000010111", "0001011111111111", "0000000011111111", "0000111111111111",
    "0000000000001111", "0000100011101111", "0111000100000000", "0000000010001110", "0111001100010000",
    "0011000100000000", "0000100011001110", "0000000010001100", "0111001100110001", "0011000100010000",
    "0000100010001100", "0110011001100110", "0011011001101100", "0001011111101000", "0000111111110000",
    "0111000110001110", "0011100110011100", "0101010101010101", "0000111100001111", "0101101001011010",
    "0011001111001100", "0011110000111100", "0101010110101010", "0110100101101001", "0101101010100101",
    "0111001111001110", "0001001111001000", "0011001001001100", "0011101111011100", "0110100110010110",
    "0011110011000011", "0110011010011001", "0000011001100000", "0100111001000000", "0010011100100000",
    "0000001001110010", "0000010011100100", "0110110010010011", "0011011011001001", "0110001110011100",
    "0011100111000110", "0110110011001001", "0110001100111001", "0111111010000001", "0001100011100111",
    "0000111100110011", "0011001111110000", "0010001011101110", "0100010001110111",
};
constexpr const char* kPartitions3[64] = {
    "0011001102212222", "0001001122112221", "0000200122112211", "0222002200110111", "0000000011221122",
    "0011001100220022", "0022002211111111", "0011001122112211", "0000000011112222", "0000111111112222",
    "0000111122222222", "0012001200120012", "0112011201120112", "0122012201220122", "0011011211221222",
    "0011200122002220", "0001001101121122", "0111001120012200", "0000112211221122", "0022002200221111",
    "0111011102220222", "0001000122212221", "0000001101220122", "0000110022102210", "0122012200110000",
    "0012001211222222", "0110122112210110", "0000011012211221", "0022110211020022", "0110011020022222",
    "0011012201220011", "0000200022112221", "0000000211221222", "0222002200120011", "0011001200220222",
    "0120012001200120", "0000111122220000", "0120120120120120", "0120201212010120", "0011220011220011",
    "0011112222000011", "0101010122222222", "0000000021212121", "0022112200221122", "0022001100220011",
    "0220122102201221", "0101222222220101", "0000212121212121", "0101010101012222", "0222011102220111",
    "0002111200021112", "0000211221122112", "0222011101110222", "0002111211120002", "0110011001102222",
    "0000000021122112", "0110011022222222", "0022001100110022", "0022112211220022", "0000000000002112",
    "0002000100020001", "0222122202221222", "0101222222222222", "0111201122012220",
};
constexpr std::uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                       15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
                                       15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
                                       6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15};
constexpr std::uint8_t kAnchor3a[64] = {3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,
                                        3,  3,  8,  15, 3,  3,  6,  10, 5,  8,  8,  6,  8,  5,  15, 15,
                                        8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,  15, 15, 15, 15,
                                        3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3};
constexpr std::uint8_t kAnchor3b[64] = {15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,
                                        15, 8,  15, 3,  15, 8,  15, 8,  3,  15, 6,  10, 15, 15, 10, 8,
                                        15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15, 3,  6,  6,  8,
                                        15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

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

struct Bc7Mode {
    std::uint8_t subsets, partition_bits, rotation_bits, selection_bits, colour_bits, alpha_bits;
    std::uint8_t endpoint_pbits, shared_pbits, index_bits, index2_bits;
};
constexpr Bc7Mode kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

inline std::uint32_t expand_bits(std::uint32_t v, unsigned bits) {
    v <<= (8 - bits);
    return v | (v >> bits);
}
inline std::uint32_t interpolate(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    return (a * (64 - w) + b * w + 32) >> 6;
}

// ---- BC6H ----

// Fields of a BC6H mode's header: w, x, y, z endpoints of R, G, B, and the partition.
enum Field : std::uint8_t { RW, GW, BW, RX, GX, BX, RY, GY, BY, RZ, GZ, BZ, D };

// A run of header bits: `count` bits read from bit 0 up land in `field` from
// bit `shift` up, or, when `reversed`, from bit shift + count - 1 down.
struct HeaderRun {
    std::uint8_t field, shift, count;
    bool reversed;
};
struct Bc6Mode {
    bool valid = false;
    std::uint8_t run_count = 0;
    HeaderRun runs[32]{};
    std::uint8_t base_bits = 0, delta_bits[3]{};
    bool transformed = true;
    bool two_regions = true;
};

// The header layouts in the notation of the format's description: "rw[9:0]"
// reads bits 0 to 9 of rw in that order, "rw[4]" one bit, and "rw[10:15]"
// bits 15 down to 10 (the fields stored with their bits reversed).
struct Bc6Layout {
    std::uint8_t code;  // the mode field's value, read from bit 0 up
    std::uint8_t base, dr, dg, db;
    const char* text;
};
constexpr Bc6Layout kBc6Layouts[14] = {
    {0x00, 10, 5, 5, 5,
     "gy[4] by[4] bz[4] rw[9:0] gw[9:0] bw[9:0] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] gz[3:0] bx[4:0] bz[1] by[3:0] "
     "ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x01, 7, 6, 6, 6,
     "gy[5] gz[4] gz[5] rw[6:0] bz[0] bz[1] by[4] gw[6:0] by[5] bz[2] gy[4] bw[6:0] bz[3] bz[5] bz[4] rx[5:0] gy[3:0] "
     "gx[5:0] gz[3:0] bx[5:0] by[3:0] ry[5:0] rz[5:0] d[4:0]"},
    {0x02, 11, 5, 4, 4,
     "rw[9:0] gw[9:0] bw[9:0] rx[4:0] rw[10] gy[3:0] gx[3:0] gw[10] bz[0] gz[3:0] bx[3:0] bw[10] bz[1] by[3:0] ry[4:0] "
     "bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x06, 11, 4, 5, 4,
     "rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10] gz[4] gy[3:0] gx[4:0] gw[10] gz[3:0] bx[3:0] bw[10] bz[1] by[3:0] ry[3:0] "
     "bz[0] bz[2] rz[3:0] gy[4] bz[3] d[4:0]"},
    {0x0A, 11, 4, 4, 5,
     "rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10] by[4] gy[3:0] gx[3:0] gw[10] bz[0] gz[3:0] bx[4:0] bw[10] by[3:0] ry[3:0] "
     "bz[1] bz[2] rz[3:0] bz[4] bz[3] d[4:0]"},
    {0x0E, 9, 5, 5, 5,
     "rw[8:0] by[4] gw[8:0] gy[4] bw[8:0] bz[4] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] gz[3:0] bx[4:0] bz[1] by[3:0] "
     "ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x12, 8, 6, 5, 5,
     "rw[7:0] gz[4] by[4] gw[7:0] bz[2] gy[4] bw[7:0] bz[3] bz[4] rx[5:0] gy[3:0] gx[4:0] bz[0] gz[3:0] bx[4:0] bz[1] "
     "by[3:0] ry[5:0] rz[5:0] d[4:0]"},
    {0x16, 8, 5, 6, 5,
     "rw[7:0] bz[0] by[4] gw[7:0] gy[5] gy[4] bw[7:0] gz[5] bz[4] rx[4:0] gz[4] gy[3:0] gx[5:0] gz[3:0] bx[4:0] bz[1] "
     "by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x1A, 8, 5, 5, 6,
     "rw[7:0] bz[1] by[4] gw[7:0] by[5] gy[4] bw[7:0] bz[5] bz[4] rx[4:0] gz[4] gy[3:0] gx[4:0] bz[0] gz[3:0] bx[5:0] "
     "by[3:0] ry[4:0] bz[2] rz[4:0] bz[3] d[4:0]"},
    {0x1E, 6, 6, 6, 6,
     "rw[5:0] gz[4] bz[0] bz[1] by[4] gw[5:0] gy[5] by[5] bz[2] gy[4] bw[5:0] gz[5] bz[3] bz[5] bz[4] rx[5:0] gy[3:0] "
     "gx[5:0] gz[3:0] bx[5:0] by[3:0] ry[5:0] rz[5:0] d[4:0]"},
    {0x03, 10, 10, 10, 10, "rw[9:0] gw[9:0] bw[9:0] rx[9:0] gx[9:0] bx[9:0]"},
    {0x07, 11, 9, 9, 9, "rw[9:0] gw[9:0] bw[9:0] rx[8:0] rw[10] gx[8:0] gw[10] bx[8:0] bw[10]"},
    {0x0B, 12, 8, 8, 8, "rw[9:0] gw[9:0] bw[9:0] rx[7:0] rw[10:11] gx[7:0] gw[10:11] bx[7:0] bw[10:11]"},
    {0x0F, 16, 4, 4, 4, "rw[9:0] gw[9:0] bw[9:0] rx[3:0] rw[10:15] gx[3:0] gw[10:15] bx[3:0] bw[10:15]"},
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
            mode.two_regions = m < 10;
            mode.transformed = m != 9 && m != 10;
            const char* s = l.text;
            while (*s) {
                while (*s == ' ') ++s;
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

inline int sign_extend(int v, int bits) { return static_cast<int>(static_cast<std::uint32_t>(v) << (32 - bits)) >> (32 - bits); }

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

std::uint16_t finish_unquantize(int v, bool is_signed) {
    if (!is_signed) return static_cast<std::uint16_t>((v * 31) >> 6);
    const int m = v < 0 ? -(((-v) * 31) >> 5) : (v * 31) >> 5;
    return m < 0 ? static_cast<std::uint16_t>(0x8000 | -m) : static_cast<std::uint16_t>(m);
}

struct HalfTable {
    std::array<std::uint8_t, 65536> unorm{};
    HalfTable() {
        for (std::uint32_t h = 0; h < 65536; ++h) {
            const std::uint32_t exp = (h >> 10) & 31, man = h & 1023;
            float f;
            if (exp == 31) {
                unorm[h] = 0;
                continue;
            }
            if (exp == 0) {
                f = std::ldexp(static_cast<float>(man), -24);
            } else {
                f = std::ldexp(static_cast<float>(man | 1024), static_cast<int>(exp) - 25);
            }
            if (h & 0x8000) f = -f;
            float c = f < 0.f ? 0.f : (f > 1.f ? 1.f : f);
            unorm[h] = static_cast<std::uint8_t>(c * 255.f + 0.5f);
        }
    }
};
const HalfTable& half_table() {
    static const HalfTable t;
    return t;
}

}  // namespace

std::uint8_t half_to_unorm8(std::uint16_t h) { return half_table().unorm[h]; }

void decode_bc1(const std::uint8_t* block, std::uint32_t out[16]) { colour_block(block, false, out); }

void decode_bc2(const std::uint8_t* block, std::uint32_t out[16]) {
    colour_block(block + 8, true, out);
    std::uint64_t alpha = le64(block);
    for (int i = 0; i < 16; ++i, alpha >>= 4) {
        out[i] = (out[i] & 0x00FFFFFFu) | (static_cast<std::uint32_t>((alpha & 15) * 17) << 24);
    }
}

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
    const unsigned mode_index = static_cast<unsigned>(__builtin_ctz(first));
    const Bc7Mode& m = kBc7Modes[mode_index];
    Bits bits(block);
    bits.pos = mode_index + 1;
    const unsigned partition = bits.read(m.partition_bits);
    const unsigned rotation = bits.read(m.rotation_bits);
    const unsigned selection = bits.read(m.selection_bits);
    const unsigned endpoints = 2u * m.subsets;
    std::uint32_t ep[6][4];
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
    for (int t = 0; t < 16; ++t) idx[t] = static_cast<std::uint8_t>(bits.read(m.index_bits - ((anchors >> t) & 1)));
    if (m.index2_bits) {
        for (int t = 0; t < 16; ++t) idx2[t] = static_cast<std::uint8_t>(bits.read(m.index2_bits - (t == 0)));
    }
    unsigned colour_index_bits = m.index_bits, alpha_index_bits = m.index2_bits ? m.index2_bits : m.index_bits;
    const std::uint8_t* colour_idx = idx;
    const std::uint8_t* alpha_idx = m.index2_bits ? idx2 : idx;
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
        if (rotation) std::swap(ch[3], ch[rotation - 1]);
        out[t] = argb(ch[0], ch[1], ch[2], ch[3]);
    }
}

namespace {

// One BC6H block read up to its palette: per region, the 8 or 16 interpolated
// colours as binary16 R, G, B; and the texels' index stream.
struct Bc6Palette {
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

void bc6h_palette(const std::uint8_t* block, bool is_signed, Bc6Palette& p) {
    const unsigned __int128 v = (static_cast<unsigned __int128>(le64(block + 8)) << 64) | le64(block);
    unsigned code = bits_at(v, 0, 2);
    unsigned pos = 2;
    if (code > 1) {
        code |= bits_at(v, 2, 3) << 2;
        pos = 5;
    }
    const Bc6Mode& m = bc6_modes().by_code[code];
    if (!m.valid) return;
    p.valid = true;
    int f[13] = {};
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
    if (m.transformed || is_signed) {
        for (int e = 1; e < count; ++e) {
            for (int c = 0; c < 3; ++c) ep[e][c] = sign_extend(ep[e][c], m.transformed ? m.delta_bits[c] : wb);
        }
    }
    if (m.transformed) {
        const int mask = (1 << wb) - 1;
        for (int e = 1; e < count; ++e) {
            for (int c = 0; c < 3; ++c) {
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
    p.indices = static_cast<std::uint64_t>(v >> pos);  // the index bits run to the block's end
    const std::uint8_t* weights = weights_for(p.index_bits);
    const int levels = 1 << p.index_bits;
    for (int r = 0; r < regions; ++r) {
        const int* a = ep[2 * r];
        const int* b = ep[2 * r + 1];
        for (int k = 0; k < levels; ++k) {
            const int w = weights[k];
            for (int c = 0; c < 3; ++c) {
                p.colour[r][k][c] = finish_unquantize((a[c] * (64 - w) + b[c] * w + 32) >> 6, is_signed);
            }
        }
    }
}

}  // namespace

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

void decode_bc6h(const std::uint8_t* block, std::uint32_t out[16]) {
    Bc6Palette p;
    bc6h_palette(block, false, p);
    if (!p.valid) {
        for (int t = 0; t < 16; ++t) out[t] = 0xFF000000u;
        return;
    }
    const auto& table = half_table().unorm;
    std::uint32_t pal[2][16];
    const int levels = 1 << p.index_bits;
    for (int r = 0; r < p.regions; ++r) {
        for (int k = 0; k < levels; ++k) {
            const std::uint16_t* c = p.colour[r][k];
            pal[r][k] = argb(table[c[0]], table[c[1]], table[c[2]], 255);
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
    for (int t = 0; t < 16; ++t) {
        const unsigned n = 3 - ((p.anchors >> t) & 1);
        out[t] = pal[p.subset[t]][idx & ((1u << n) - 1)];
        idx >>= n;
    }
}

}  // namespace brundax::texture::bcn_reference
