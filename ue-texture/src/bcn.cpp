// BC1 to BC7 block decoders.
//
// BC1-BC3 colour endpoints expand a 5- or 6-bit value to round(v * 255 / max)
// and the interpolated colours round the exact thirds and halves of the
// unquantized endpoints. BC3 alpha, BC4 and BC5 interpolate with floor
// division. BC6H and BC7 follow the BPTC definitions.
//
// Each format has a kernel that writes one block's four rows of four pixels
// straight into the image (edge blocks go through a small buffer). The
// palettes are computed with SSE2 (the x86-64 baseline; bcn_lanes.hpp has
// plain stand-ins for other processors), the texels then pick
// their palette entry: by masks for the 2-bit BC1-BC3 colour indices, by a
// table lookup for the others. Every bit field of a BC6H or BC7 mode is read
// at a position fixed when the mode's kernel is compiled.

#include "bcn.hpp"
#include "bcn_lanes.hpp"
#include "bcn_tables.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace brundax::texture::bcn {

namespace {

using namespace lanes;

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

// Calls f(integral_constant<0>) ... f(integral_constant<N - 1>): loops whose
// counter must be a compile-time constant in the body.
template <class F, std::size_t... I>
[[gnu::always_inline]] inline void unrolled(F&& f, std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
}
template <std::size_t N, class F>
[[gnu::always_inline]] inline void unrolled(F&& f) {
    unrolled(f, std::make_index_sequence<N>{});
}

struct alignas(16) Lanes16 {
    std::uint16_t v[8];
};
struct alignas(16) Lanes32 {
    std::uint32_t v[4];
};
inline Vec load(const Lanes16& l) { return _mm_load_si128(reinterpret_cast<const Vec*>(l.v)); }
inline Vec load(const Lanes32& l) { return _mm_load_si128(reinterpret_cast<const Vec*>(l.v)); }
inline Vec load_row(const std::uint32_t* p) { return _mm_load_si128(reinterpret_cast<const Vec*>(p)); }
inline void store_row(std::uint8_t* dst, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(dst), v); }
inline void put(std::uint8_t* dst, std::uint32_t v) { std::memcpy(dst, &v, 4); }

// Writes the 16 texels of a block: texel t is table[index(t)], at row t / 4.
template <class Index>
[[gnu::always_inline]] inline void put_texels(const std::uint32_t* table, Index index, std::uint8_t* dst, std::size_t pitch) {
    unrolled<16>([&](auto t) { put(dst + (t / 4) * pitch + (t % 4) * 4, table[index(t)]); });
}

// `count` bits of a 128-bit block from bit `pos` up; both fixed at compile time.
template <unsigned Pos, unsigned Count>
inline std::uint32_t bits_at(std::uint64_t lo, std::uint64_t hi) {
    static_assert(Count > 0 && Count <= 32 && Pos + Count <= 128);
    constexpr std::uint64_t mask = (std::uint64_t{1} << Count) - 1;
    if constexpr (Pos + Count <= 64) {
        return static_cast<std::uint32_t>((lo >> Pos) & mask);
    } else if constexpr (Pos >= 64) {
        return static_cast<std::uint32_t>((hi >> (Pos - 64)) & mask);
    } else {
        return static_cast<std::uint32_t>(((lo >> Pos) | (hi << (64 - Pos))) & mask);
    }
}
// The bits of a 128-bit block (high half `hi`) from `pos` to its end.
template <unsigned Pos>
inline std::uint64_t tail_bits(std::uint64_t hi) {
    static_assert(Pos >= 64 && Pos < 128);
    if constexpr (Pos == 64) {
        return hi;
    } else {
        return hi >> (Pos - 64);
    }
}

// Inserts a 0 bit at `pos`, moving the bits from there up one place.
inline std::uint64_t insert_zero_bit(std::uint64_t x, unsigned pos) {
    const std::uint64_t low = (std::uint64_t{1} << pos) - 1;
    return (x & low) | ((x & ~low) << 1);
}

// floor(x / divisor) as the high half of x * magic shifted right by `shift`,
// for every x up to `max`.
constexpr bool divides_exactly(std::uint32_t magic, unsigned shift, std::uint32_t divisor, std::uint32_t max) {
    for (std::uint32_t x = 0; x <= max; ++x) {
        if (((x * magic) >> 16 >> shift) != x / divisor) return false;
    }
    return true;
}

// ---- BC1-BC3 colour ----
//
// A colour channel with endpoints a (the colour's own) and b is round(85 n /
// 62) for the 5-bit fields and round(85 n / 126) for the 6-bit one, where n
// is 6a for an endpoint, 4a + 2b for a third and 3a + 3b for the half. The
// fields sit in 16-bit lanes as 2b, g, 2r (c0 in lanes 0-2, c1 in lanes 4-6)
// and are multiplied by 85 times their weight, so a channel is floor((s + 62)
// / 124), or floor((s + 63) / 126) for green, of the lanes' sum s; both
// divisions are a high multiply and a shift. The packed lanes are the palette
// entries 0x00RRGGBB.
static_assert(divides_exactly(33826, 6, 124, 170 * 186 + 62) && divides_exactly(33289, 6, 126, 85 * 378 + 63));

struct ColourMode {
    Lanes16 weight_a, weight_b;  // colours 2 and 3 from (this lane, the other endpoint's)
    Lanes32 alpha, keep;
};
constexpr Lanes16 kColourFields = {{1u << 11, 1u << 5, 1, 0, 1u << 11, 1u << 5, 1, 0}};
constexpr Lanes16 kColourFieldMask = {{0x3E, 0x3F, 0x3E, 0, 0x3E, 0x3F, 0x3E, 0}};
constexpr Lanes16 kColourEndpoint = {{510, 510, 510, 0, 510, 510, 510, 0}};
constexpr Lanes16 kColourBias = {{62, 63, 62, 0, 62, 63, 62, 0}};
constexpr Lanes16 kColourDivide = {{33826, 33289, 33826, 0, 33826, 33289, 33826, 0}};  // then >> 6
constexpr ColourMode kFourColour = {{{340, 340, 340, 0, 340, 340, 340, 0}},
                                    {{170, 170, 170, 0, 170, 170, 170, 0}},
                                    {{0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u}},
                                    {{~0u, ~0u, ~0u, ~0u}}};
constexpr ColourMode kThreeColour = {{{255, 255, 255, 0, 255, 255, 255, 0}},
                                     {{255, 255, 255, 0, 255, 255, 255, 0}},
                                     {{0xFF000000u, 0xFF000000u, 0xFF000000u, 0}},
                                     {{~0u, ~0u, ~0u, 0}}};
// BC2 and BC3: four colours, alpha from the block's other half.
constexpr ColourMode kFourColourNoAlpha = {kFourColour.weight_a, kFourColour.weight_b, {{0, 0, 0, 0}},
                                           {{~0u, ~0u, ~0u, ~0u}}};

// The four colours of a colour half (c0 | c1 << 16) as one vector of pixels.
inline Vec colour_palette(std::uint32_t endpoints, const ColourMode& mode) {
    Vec c = _mm_cvtsi32_si128(static_cast<int>(endpoints));
    c = _mm_unpacklo_epi16(c, c);
    c = _mm_unpacklo_epi32(c, c);  // c0 x4, c1 x4
    const Vec a = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(c, load(kColourFields)), 10), load(kColourFieldMask));
    const Vec b = _mm_shuffle_epi32(a, order(1, 0, 3, 2));
    const Vec bias = load(kColourBias), divide = load(kColourDivide);
    Vec e = _mm_add_epi16(_mm_mullo_epi16(a, load(kColourEndpoint)), bias);
    Vec m = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, load(mode.weight_a)), _mm_mullo_epi16(b, load(mode.weight_b))),
                              bias);
    e = _mm_srli_epi16(_mm_mulhi_epu16(e, divide), 6);
    m = _mm_srli_epi16(_mm_mulhi_epu16(m, divide), 6);
    return _mm_and_si128(_mm_or_si128(_mm_packus_epi16(e, m), load(mode.alpha)), load(mode.keep));
}

// Row masks of the 2-bit indices: bit 0 and bit 1 of each texel's index.
constexpr Lanes32 kIndexBit[4][2] = {
    {{{1u << 0, 1u << 2, 1u << 4, 1u << 6}}, {{2u << 0, 2u << 2, 2u << 4, 2u << 6}}},
    {{{1u << 8, 1u << 10, 1u << 12, 1u << 14}}, {{2u << 8, 2u << 10, 2u << 12, 2u << 14}}},
    {{{1u << 16, 1u << 18, 1u << 20, 1u << 22}}, {{2u << 16, 2u << 18, 2u << 20, 2u << 22}}},
    {{{1u << 24, 1u << 26, 1u << 28, 1u << 30}}, {{2u << 24, 2u << 26, 2u << 28, 2u << 30}}},
};

// The four rows of texels of a colour half: each texel picks its palette entry
// by the two bits of its index, without leaving the vector registers.
inline void colour_rows(Vec palette, std::uint32_t indices, Vec rows[4]) {
    const Vec p0 = _mm_shuffle_epi32(palette, 0x00), p1 = _mm_shuffle_epi32(palette, 0x55);
    const Vec p2 = _mm_shuffle_epi32(palette, 0xAA), p3 = _mm_shuffle_epi32(palette, 0xFF);
    const Vec x01 = _mm_xor_si128(p0, p1), x23 = _mm_xor_si128(p2, p3);
    const Vec idx = _mm_set1_epi32(static_cast<int>(indices));
    unrolled<4>([&](auto r) {
        const Vec b0 = load(kIndexBit[r][0]), b1 = load(kIndexBit[r][1]);
        const Vec lo = _mm_cmpeq_epi32(_mm_and_si128(idx, b0), b0);
        const Vec hi = _mm_cmpeq_epi32(_mm_and_si128(idx, b1), b1);
        const Vec low_pair = _mm_xor_si128(p0, _mm_and_si128(lo, x01));
        const Vec high_pair = _mm_xor_si128(p2, _mm_and_si128(lo, x23));
        rows[r] = _mm_xor_si128(low_pair, _mm_and_si128(hi, _mm_xor_si128(low_pair, high_pair)));
    });
}

// ---- BC3 alpha, BC4, BC5 channels ----
//
// The eight values of a channel in 16-bit lanes: (w0 a0 + w1 a1 + c) / 7 or / 5,
// the divisions again a high multiply.
static_assert(divides_exactly(9363, 0, 7, 7 * 255) && divides_exactly(13108, 0, 5, 5 * 255));

struct ChannelMode {
    Lanes16 w0, w1, bias, divide;
};
constexpr ChannelMode kEightValues = {{{7, 0, 6, 5, 4, 3, 2, 1}}, {{0, 7, 1, 2, 3, 4, 5, 6}}, {{0, 0, 0, 0, 0, 0, 0, 0}},
                                      {{9363, 9363, 9363, 9363, 9363, 9363, 9363, 9363}}};
constexpr ChannelMode kSixValues = {{{5, 0, 4, 3, 2, 1, 0, 0}}, {{0, 5, 1, 2, 3, 4, 0, 0}},
                                    {{0, 0, 0, 0, 0, 0, 0, 1275}},
                                    {{13108, 13108, 13108, 13108, 13108, 13108, 13108, 13108}}};

inline Vec channel_values(const std::uint8_t* block) {
    const std::uint32_t a0 = block[0], a1 = block[1];
    const ChannelMode& m = a0 > a1 ? kEightValues : kSixValues;
    const Vec v0 = _mm_set1_epi16(static_cast<short>(a0)), v1 = _mm_set1_epi16(static_cast<short>(a1));
    const Vec sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(v0, load(m.w0)), _mm_mullo_epi16(v1, load(m.w1))),
                                      load(m.bias));
    return _mm_mulhi_epu16(sum, load(m.divide));
}
// The values as pixels: lanes of 16 bits go to bits 0-15 or 16-31 of the pixel.
inline void channel_table(Vec low, Vec high, std::uint32_t table[8]) {
    _mm_store_si128(reinterpret_cast<Vec*>(table), _mm_unpacklo_epi16(low, high));
    _mm_store_si128(reinterpret_cast<Vec*>(table + 4), _mm_unpackhi_epi16(low, high));
}

// 3-bit index of texel t.
struct ChannelIndex {
    std::uint64_t bits;
    template <class T>
    std::uint32_t operator()(T) const {
        return static_cast<std::uint32_t>(bits >> (3 * T::value)) & 7;
    }
};

struct Bc1 {
    static constexpr std::uint32_t kBytes = 8;
    static void decode(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
        const std::uint32_t endpoints = le32(block);
        const bool four = (endpoints & 0xFFFF) > (endpoints >> 16);
        Vec rows[4];
        colour_rows(colour_palette(endpoints, four ? kFourColour : kThreeColour), le32(block + 4), rows);
        unrolled<4>([&](auto r) { store_row(dst + r * pitch, rows[r]); });
    }
};

struct Bc2 {
    static constexpr std::uint32_t kBytes = 16;
    static void decode(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
        Vec rows[4];
        colour_rows(colour_palette(le32(block + 8), kFourColourNoAlpha), le32(block + 12), rows);
        // Sixteen 4-bit alphas, texel order, each times 17, to the top byte of its pixel.
        const Vec packed = _mm_loadl_epi64(reinterpret_cast<const Vec*>(block));
        const Vec nibble = _mm_set1_epi8(0x0F), zero = _mm_setzero_si128();
        Vec a = _mm_unpacklo_epi8(_mm_and_si128(packed, nibble), _mm_and_si128(_mm_srli_epi16(packed, 4), nibble));
        a = _mm_or_si128(a, _mm_slli_epi16(a, 4));
        const Vec first = _mm_unpacklo_epi8(zero, a), second = _mm_unpackhi_epi8(zero, a);
        store_row(dst, _mm_or_si128(rows[0], _mm_unpacklo_epi16(zero, first)));
        store_row(dst + pitch, _mm_or_si128(rows[1], _mm_unpackhi_epi16(zero, first)));
        store_row(dst + 2 * pitch, _mm_or_si128(rows[2], _mm_unpacklo_epi16(zero, second)));
        store_row(dst + 3 * pitch, _mm_or_si128(rows[3], _mm_unpackhi_epi16(zero, second)));
    }
};

struct Bc3 {
    static constexpr std::uint32_t kBytes = 16;
    static void decode(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
        Vec rows[4];
        colour_rows(colour_palette(le32(block + 8), kFourColourNoAlpha), le32(block + 12), rows);
        alignas(16) std::uint32_t table[8];
        channel_table(_mm_setzero_si128(), _mm_slli_epi16(channel_values(block), 8), table);
        alignas(16) std::uint32_t alpha[16];
        const ChannelIndex index{le64(block) >> 16};
        unrolled<16>([&](auto t) { alpha[t] = table[index(t)]; });
        unrolled<4>([&](auto r) { store_row(dst + r * pitch, _mm_or_si128(rows[r], load_row(alpha + 4 * r))); });
    }
};

struct Bc4 {
    static constexpr std::uint32_t kBytes = 8;
    static void decode(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
        alignas(16) std::uint32_t table[8];
        channel_table(_mm_setzero_si128(), _mm_or_si128(channel_values(block), _mm_set1_epi16(-256)), table);
        put_texels(table, ChannelIndex{le64(block) >> 16}, dst, pitch);
    }
};

struct Bc5 {
    static constexpr std::uint32_t kBytes = 16;
    static void decode(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
        alignas(16) std::uint32_t red[8], green[8];
        const Vec zero = _mm_setzero_si128();
        channel_table(zero, _mm_or_si128(channel_values(block), _mm_set1_epi16(-256)), red);
        channel_table(_mm_slli_epi16(channel_values(block + 8), 8), zero, green);
        const ChannelIndex r{le64(block) >> 16}, g{le64(block + 8) >> 16};
        unrolled<16>([&](auto t) { put(dst + (t / 4) * pitch + (t % 4) * 4, red[r(t)] | green[g(t)]); });
    }
};

// ---- BPTC ----

struct PartitionTables {
    std::uint8_t subset[3][64][16]{};  // [subsets - 1][partition][texel]
    std::uint8_t anchor[3][64][3]{};   // texels with one index bit less, ascending (texel 0 first)
    PartitionTables() {
        for (int p = 0; p < 64; ++p) {
            for (int t = 0; t < 16; ++t) {
                subset[1][p][t] = static_cast<std::uint8_t>(kPartitions2[p][t] - '0');
                subset[2][p][t] = static_cast<std::uint8_t>(kPartitions3[p][t] - '0');
            }
            anchor[1][p][1] = kAnchor2[p];
            anchor[2][p][1] = std::min(kAnchor3a[p], kAnchor3b[p]);
            anchor[2][p][2] = std::max(kAnchor3a[p], kAnchor3b[p]);
        }
    }
};
const PartitionTables& partitions() {
    static const PartitionTables t;
    return t;
}

// The index stream with a 0 bit put above the shorter index of each anchor
// texel, so that texel t's index is the `Bits` bits from Bits * t.
template <unsigned Bits, unsigned Subsets>
inline std::uint64_t widen_indices(std::uint64_t x, const std::uint8_t anchor[3]) {
    x = insert_zero_bit(x, Bits - 1);
    for (unsigned s = 1; s < Subsets; ++s) x = insert_zero_bit(x, Bits * (anchor[s] + 1u) - 1);
    return x;
}

// ---- BC7 ----

// Interpolation weights for two palette levels at a time: lanes 0-3 level 2k,
// lanes 4-7 level 2k + 1 (one lane per channel).
struct PairWeights {
    Lanes16 weight[8], inverse[8];
};
constexpr PairWeights make_pair_weights(unsigned bits) {
    PairWeights r{};
    const std::uint8_t* w = weights_for(bits);
    for (unsigned k = 0; k < (1u << bits); ++k) {
        for (unsigned c = 0; c < 4; ++c) {
            r.weight[k / 2].v[(k % 2) * 4 + c] = w[k];
            r.inverse[k / 2].v[(k % 2) * 4 + c] = static_cast<std::uint16_t>(64 - w[k]);
        }
    }
    return r;
}
constexpr PairWeights kPairWeights[3] = {make_pair_weights(2), make_pair_weights(3), make_pair_weights(4)};

// The 2^Bits palette entries of one subset: e0, e1 are the endpoints' 8-bit
// channels B, G, R, A in lanes 0-3 and again in 4-7; `keep` masks the entries.
template <unsigned Bits>
inline void bc7_palette(Vec e0, Vec e1, Vec keep, std::uint32_t* out) {
    const PairWeights& w = kPairWeights[Bits - 2];
    const Vec round = _mm_set1_epi16(32);
    constexpr unsigned pairs = (1u << Bits) / 2;
    Vec level[pairs];
    unrolled<pairs>([&](auto k) {
        const Vec sum = _mm_add_epi16(_mm_mullo_epi16(e0, load(w.inverse[k])), _mm_mullo_epi16(e1, load(w.weight[k])));
        level[k] = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
    });
    unrolled<pairs / 2>([&](auto k) {
        _mm_store_si128(reinterpret_cast<Vec*>(out + 4 * k),
                        _mm_and_si128(_mm_packus_epi16(level[2 * k], level[2 * k + 1]), keep));
    });
}

// Per-lane multipliers that expand a field of b bits (b >= 5) to 8 by
// repeating its top bits: (v << (8 - b)) | (v >> (2b - 8)), the right shift a
// high multiply. A lane of 0 bits becomes 255 (no alpha).
struct Expansion {
    Lanes16 low, high, fill;
};
constexpr Expansion make_expansion(unsigned colour, unsigned alpha) {
    Expansion x{};
    for (unsigned lane = 0; lane < 8; ++lane) {
        const unsigned b = lane % 4 == 3 ? alpha : colour;
        if (b == 0) {
            x.fill.v[lane] = 255;
            continue;
        }
        x.low.v[lane] = static_cast<std::uint16_t>(1u << (8 - b));
        x.high.v[lane] = static_cast<std::uint16_t>(1u << (24 - 2 * b));
    }
    return x;
}

constexpr Expansion bc7_expansion(unsigned mode) {
    const Bc7Mode& m = kBc7Modes[mode];
    const unsigned p = m.endpoint_pbits || m.shared_pbits ? 1 : 0;
    return make_expansion(m.colour_bits + p, m.alpha_bits ? m.alpha_bits + p : 0);
}
constexpr Expansion kBc7Expansions[8] = {bc7_expansion(0), bc7_expansion(1), bc7_expansion(2), bc7_expansion(3),
                                         bc7_expansion(4), bc7_expansion(5), bc7_expansion(6), bc7_expansion(7)};

// Pixel bits that the alpha indices drive under rotation r: alpha itself, or
// the colour channel the rotation swaps with alpha.
constexpr std::uint32_t kRotationChannel[4] = {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu};

template <unsigned M>
void bc7_block(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
    constexpr Bc7Mode m = kBc7Modes[M];
    constexpr unsigned S = m.subsets, E = 2 * S, cb = m.colour_bits, ab = m.alpha_bits;
    constexpr unsigned p_partition = M + 1;
    constexpr unsigned p_rotation = p_partition + m.partition_bits;
    constexpr unsigned p_selection = p_rotation + m.rotation_bits;
    constexpr unsigned p_colour = p_selection + m.selection_bits;
    constexpr unsigned p_alpha = p_colour + 3 * E * cb;
    constexpr unsigned p_pbits = p_alpha + E * ab;
    constexpr bool per_endpoint = m.endpoint_pbits != 0;
    constexpr unsigned pbits = per_endpoint ? E : m.shared_pbits ? S : 0;
    constexpr unsigned p_index = p_pbits + pbits;
    const std::uint64_t lo = le64(block), hi = le64(block + 8);

    // Endpoint e as four 16-bit lanes B, G, R, A, its p-bit appended.
    std::uint64_t ep[E];
    unrolled<E>([&](auto e) {
        std::uint64_t v = std::uint64_t{bits_at<p_colour + (0 * E + e) * cb, cb>(lo, hi)} << 32 |
                          std::uint64_t{bits_at<p_colour + (1 * E + e) * cb, cb>(lo, hi)} << 16 |
                          bits_at<p_colour + (2 * E + e) * cb, cb>(lo, hi);
        if constexpr (ab != 0) v |= std::uint64_t{bits_at<p_alpha + e * ab, ab>(lo, hi)} << 48;
        if constexpr (pbits != 0) {
            constexpr unsigned p = per_endpoint ? e : e / 2;
            v = (v << 1) | (bits_at<p_pbits + p, 1>(lo, hi) * 0x0001000100010001ull);
        }
        ep[e] = v;
    });
    const Expansion& expand = kBc7Expansions[M];
    Vec pair[S];  // endpoints 2s and 2s + 1, expanded to 8 bits
    unrolled<S>([&](auto s) {
        const Vec v = _mm_set_epi64x(static_cast<long long>(ep[2 * s + 1]), static_cast<long long>(ep[2 * s]));
        pair[s] = _mm_or_si128(_mm_or_si128(_mm_mullo_epi16(v, load(expand.low)), _mm_mulhi_epu16(v, load(expand.high))),
                               load(expand.fill));
    });

    if constexpr (m.index2_bits == 0) {
        constexpr unsigned IB = m.index_bits, L = 1u << IB;
        static_assert(p_index >= 64);
        unsigned partition = 0;
        if constexpr (m.partition_bits != 0) partition = bits_at<p_partition, m.partition_bits>(lo, hi);
        alignas(16) std::uint32_t palette[S * L];
        const Vec all = _mm_set1_epi32(-1);
        unrolled<S>([&](auto s) {
            bc7_palette<IB>(_mm_shuffle_epi32(pair[s], 0x44), _mm_shuffle_epi32(pair[s], 0xEE), all, palette + s * L);
        });
        const PartitionTables& pt = partitions();
        const std::uint8_t* subset = pt.subset[S - 1][partition];
        const std::uint64_t x = widen_indices<IB, S>(tail_bits<p_index>(hi), pt.anchor[S - 1][partition]);
        put_texels(
            palette, [&](auto t) { return static_cast<std::uint32_t>((x >> (IB * t)) & (L - 1)) + subset[t] * L; }, dst,
            pitch);
    } else {
        // Modes 4 and 5: one index set for colour and one for alpha, which the
        // selection bit may swap; the rotation swaps alpha with a colour channel.
        constexpr unsigned IA = m.index_bits, IB = m.index2_bits;
        const unsigned rotation = bits_at<p_rotation, 2>(lo, hi);
        unsigned selection = 0;
        if constexpr (m.selection_bits != 0) selection = bits_at<p_selection, 1>(lo, hi);
        Vec e = pair[0];
        switch (rotation) {
            case 1: e = _mm_shufflehi_epi16(_mm_shufflelo_epi16(e, order(2, 3, 1, 0)), order(2, 3, 1, 0)); break;
            case 2: e = _mm_shufflehi_epi16(_mm_shufflelo_epi16(e, order(1, 2, 3, 0)), order(1, 2, 3, 0)); break;
            case 3: e = _mm_shufflehi_epi16(_mm_shufflelo_epi16(e, order(0, 2, 1, 3)), order(0, 2, 1, 3)); break;
            default: break;
        }
        const Vec e0 = _mm_shuffle_epi32(e, 0x44), e1 = _mm_shuffle_epi32(e, 0xEE);
        const std::uint32_t alpha_channel = kRotationChannel[rotation];
        const std::uint32_t keep_a = selection ? alpha_channel : ~alpha_channel;
        alignas(16) std::uint32_t pa[1u << IA], pb[1u << IB];
        bc7_palette<IA>(e0, e1, _mm_set1_epi32(static_cast<int>(keep_a)), pa);
        bc7_palette<IB>(e0, e1, _mm_set1_epi32(static_cast<int>(~keep_a)), pb);
        const std::uint64_t xa = insert_zero_bit(bits_at<p_index, 16 * IA - 1>(lo, hi), IA - 1);
        const std::uint64_t xb = insert_zero_bit(tail_bits<p_index + 16 * IA - 1>(hi), IB - 1);
        unrolled<16>([&](auto t) {
            put(dst + (t / 4) * pitch + (t % 4) * 4,
                pa[(xa >> (IA * t)) & ((1u << IA) - 1)] | pb[(xb >> (IB * t)) & ((1u << IB) - 1)]);
        });
    }
}

void bc7_no_mode(const std::uint8_t*, std::uint8_t* dst, std::size_t pitch) {
    for (int r = 0; r < 4; ++r) store_row(dst + r * pitch, _mm_setzero_si128());
}

using Kernel = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);
constexpr Kernel kBc7Kernels[9] = {bc7_block<0>, bc7_block<1>, bc7_block<2>, bc7_block<3>, bc7_block<4>,
                                   bc7_block<5>, bc7_block<6>, bc7_block<7>, bc7_no_mode};

struct Bc7 {
    static constexpr std::uint32_t kBytes = 16;
    static void decode(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
        // The mode is the number of 0 bits before the first 1; a first byte of 0 has none.
        const unsigned mode = static_cast<unsigned>(__builtin_ctz(block[0] | 0x100u));
        kBc7Kernels[mode](block, dst, pitch);
    }
};

// ---- BC6H ----

// A mode's header as runs of bits: `count` bits from block bit `pos` up land
// in `field` from bit `shift` up. A reversed field becomes one run a bit.
struct Bc6Run {
    std::uint8_t field, shift, count, pos;
};
struct Bc6Header {
    std::uint8_t base = 0, delta[3]{};
    bool two_regions = true, transformed = true;
    std::uint8_t run_count = 0, index_pos = 0;
    Bc6Run runs[40]{};
};

constexpr Bc6Header parse_bc6_header(std::size_t m) {
    const Bc6Layout& l = kBc6Layouts[m];
    Bc6Header h;
    h.base = l.base;
    h.delta[0] = l.dr;
    h.delta[1] = l.dg;
    h.delta[2] = l.db;
    h.two_regions = m < 10;
    h.transformed = m != 9 && m != 10;
    unsigned pos = l.code < 2 ? 2 : 5;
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
        unsigned a = 0;
        int b = -1;
        while (*s >= '0' && *s <= '9') a = a * 10 + static_cast<unsigned>(*s++ - '0');
        if (*s == ':') {
            ++s;
            b = 0;
            while (*s >= '0' && *s <= '9') b = b * 10 + (*s++ - '0');
        }
        ++s;  // ']'
        if (b < 0) {  // one bit
            h.runs[h.run_count++] = {field, static_cast<std::uint8_t>(a), 1, static_cast<std::uint8_t>(pos++)};
        } else if (a >= static_cast<unsigned>(b)) {  // [hi:lo], lowest bit first
            const unsigned count = a - static_cast<unsigned>(b) + 1;
            h.runs[h.run_count++] = {field, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(count),
                                     static_cast<std::uint8_t>(pos)};
            pos += count;
        } else {  // [lo:hi], highest bit first
            for (unsigned bit = static_cast<unsigned>(b) + 1; bit-- > a;) {
                h.runs[h.run_count++] = {field, static_cast<std::uint8_t>(bit), 1, static_cast<std::uint8_t>(pos++)};
            }
        }
    }
    h.index_pos = static_cast<std::uint8_t>(pos);
    return h;
}
constexpr std::array<Bc6Header, 14> kBc6Headers = [] {
    std::array<Bc6Header, 14> headers{};
    for (std::size_t m = 0; m < 14; ++m) headers[m] = parse_bc6_header(m);
    return headers;
}();
static_assert(kBc6Headers[0].index_pos == 82 && kBc6Headers[9].index_pos == 82 && kBc6Headers[10].index_pos == 65 &&
              kBc6Headers[13].index_pos == 65);

inline int sign_extend(int v, int bits) {
    return static_cast<int>(static_cast<std::uint32_t>(v) << (32 - bits)) >> (32 - bits);
}

inline int unquantize(int v, int bits, bool is_signed) {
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

inline std::uint16_t finish_unquantize(int v, bool is_signed) {
    if (!is_signed) return static_cast<std::uint16_t>((v * 31) >> 6);
    const int m = v < 0 ? -(((-v) * 31) >> 5) : (v * 31) >> 5;
    return m < 0 ? static_cast<std::uint16_t>(0x8000 | -m) : static_cast<std::uint16_t>(m);
}

// The unquantized endpoints of layout M (w, x, and for two regions y, z; R,
// G, B each); returns the partition.
template <std::size_t M, bool Signed>
inline unsigned bc6_endpoints(std::uint64_t lo, std::uint64_t hi, int ep[4][3]) {
    constexpr const Bc6Header& h = kBc6Headers[M];
    int f[13] = {};
    unrolled<h.run_count>([&](auto i) {
        constexpr Bc6Run r = kBc6Headers[M].runs[i];
        f[r.field] |= static_cast<int>(bits_at<r.pos, r.count>(lo, hi) << r.shift);
    });
    constexpr int count = h.two_regions ? 4 : 2;  // endpoints
    constexpr int wb = h.base;
    unrolled<count * 3>([&](auto i) {
        constexpr int e = i / 3, c = i % 3;
        int v = f[e * 3 + c];
        if constexpr (e == 0) {
            if constexpr (Signed) v = sign_extend(v, wb);
        } else if constexpr (kBc6Headers[M].transformed) {
            v = sign_extend(v, kBc6Headers[M].delta[c]);
            v = (v + f[c]) & ((1 << wb) - 1);
            if constexpr (Signed) v = sign_extend(v, wb);
        } else if constexpr (Signed) {
            v = sign_extend(v, wb);
        }
        ep[e][c] = unquantize(v, wb, Signed);
    });
    return static_cast<unsigned>(f[D]);
}

// The index stream of layout M widened to 3 (two regions) or 4 bits a texel.
template <std::size_t M>
inline std::uint64_t bc6_indices(std::uint64_t hi, unsigned partition) {
    constexpr const Bc6Header& h = kBc6Headers[M];
    if constexpr (h.two_regions) {
        return widen_indices<3, 2>(tail_bits<h.index_pos>(hi), partitions().anchor[1][partition]);
    } else {
        return widen_indices<4, 1>(tail_bits<h.index_pos>(hi), nullptr);
    }
}

// Half-float output, signed or unsigned, one texel at a time.
template <std::size_t M>
void bc6_half_block(std::uint64_t lo, std::uint64_t hi, bool is_signed, std::uint16_t out[48]) {
    constexpr const Bc6Header& h = kBc6Headers[M];
    int ep[4][3];
    const unsigned partition =
        is_signed ? bc6_endpoints<M, true>(lo, hi, ep) : bc6_endpoints<M, false>(lo, hi, ep);
    const std::uint64_t x = bc6_indices<M>(hi, partition);
    constexpr unsigned bits = h.two_regions ? 3 : 4;
    const std::uint8_t* subset = partitions().subset[h.two_regions ? 1 : 0][h.two_regions ? partition : 0];
    for (unsigned t = 0; t < 16; ++t) {
        const int w = weights_for(bits)[(x >> (bits * t)) & ((1u << bits) - 1)];
        const int* a = ep[2 * subset[t]];
        const int* b = ep[2 * subset[t] + 1];
        for (int c = 0; c < 3; ++c) out[t * 3 + c] = finish_unquantize((a[c] * (64 - w) + b[c] * w + 32) >> 6, is_signed);
    }
}

// Interpolation weights for four palette levels at a time as pairs
// (64 - w, w) of 16-bit lanes, for a multiply-add against (a, b) pairs.
struct QuadWeights {
    Lanes16 pair[4];
};
constexpr QuadWeights make_quad_weights(unsigned bits) {
    QuadWeights q{};
    const std::uint8_t* w = weights_for(bits);
    for (unsigned k = 0; k < (1u << bits); ++k) {
        q.pair[k / 4].v[(k % 4) * 2] = static_cast<std::uint16_t>(64 - w[k]);
        q.pair[k / 4].v[(k % 4) * 2 + 1] = w[k];
    }
    return q;
}
constexpr QuadWeights kQuadWeights3 = make_quad_weights(3), kQuadWeights4 = make_quad_weights(4);

// The 8-bit values of binary16 values from 0 to 0x3C00 (1.0) in 32-bit lanes,
// by the float rule (the caller clamps larger ones to 1.0). Subnormals, read
// here as normal numbers below 2^-14, still give 0.
inline Vec half_lanes_to_unorm8(Vec h) {
#ifdef BRUNDAX_BCN_SSE2
    const __m128 f = _mm_castsi128_ps(_mm_add_epi32(_mm_slli_epi32(h, 13), _mm_set1_epi32(112 << 23)));
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
#else
    Vec r;
    for (int i = 0; i < 4; ++i) set(r, i, std::uint32_t{half_to_unorm8(static_cast<std::uint16_t>(get<std::uint32_t>(h, i)))});
    return r;
#endif
}

// The 8-bit palette of one region: levels interpolated between the endpoints
// a and b, finished to binary16 and reduced to 8 bits, as pixels.
template <unsigned Levels>
inline void bc6_palette(const int a[3], const int b[3], std::uint32_t* out) {
    const QuadWeights& w = Levels == 16 ? kQuadWeights4 : kQuadWeights3;
    const Vec round = _mm_set1_epi32(32), flip = _mm_set1_epi16(-32768);
    const Vec finish = _mm_set1_epi16(31 << 10), one = _mm_set1_epi16(0x3C00), zero = _mm_setzero_si128();
    Vec channel[3][Levels / 4];
    unrolled<3>([&](auto c) {
        // (a, b) as signed 16-bit values less 32768; the multiply-add then
        // gives the interpolation less 32768 * 64, which the shift keeps in range.
        const Vec ends = _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(a[c]) ^ 0x8000u) |
                                                             ((static_cast<std::uint32_t>(b[c]) ^ 0x8000u) << 16)));
        unrolled<Levels / 8>([&](auto g) {
            const Vec v0 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ends, load(w.pair[2 * g])), round), 6);
            const Vec v1 = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ends, load(w.pair[2 * g + 1])), round), 6);
            const Vec v = _mm_xor_si128(_mm_packs_epi32(v0, v1), flip);  // the interpolated values, 16 bits
            const Vec h = _mm_min_epi16(_mm_mulhi_epu16(v, finish), one);  // (v * 31) >> 6, at most 1.0
            channel[c][2 * g] = half_lanes_to_unorm8(_mm_unpacklo_epi16(h, zero));
            channel[c][2 * g + 1] = half_lanes_to_unorm8(_mm_unpackhi_epi16(h, zero));
        });
    });
    const Vec opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    unrolled<Levels / 4>([&](auto q) {
        const Vec rg = _mm_or_si128(_mm_slli_epi32(channel[0][q], 16), _mm_slli_epi32(channel[1][q], 8));
        _mm_store_si128(reinterpret_cast<Vec*>(out + 4 * q), _mm_or_si128(_mm_or_si128(rg, channel[2][q]), opaque));
    });
}

template <std::size_t M>
void bc6_block(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
    constexpr const Bc6Header& h = kBc6Headers[M];
    const std::uint64_t lo = le64(block), hi = le64(block + 8);
    int ep[4][3];
    const unsigned partition = bc6_endpoints<M, false>(lo, hi, ep);
    const std::uint64_t x = bc6_indices<M>(hi, partition);
    alignas(16) std::uint32_t palette[16];
    if constexpr (h.two_regions) {
        bc6_palette<8>(ep[0], ep[1], palette);
        bc6_palette<8>(ep[2], ep[3], palette + 8);
        const std::uint8_t* subset = partitions().subset[1][partition];
        put_texels(
            palette, [&](auto t) { return static_cast<std::uint32_t>((x >> (3 * t)) & 7) + subset[t] * 8u; }, dst,
            pitch);
    } else {
        bc6_palette<16>(ep[0], ep[1], palette);
        put_texels(palette, [&](auto t) { return static_cast<std::uint32_t>((x >> (4 * t)) & 15); }, dst, pitch);
    }
}

// Reserved mode fields: RGB 0.
void bc6_reserved(const std::uint8_t*, std::uint8_t* dst, std::size_t pitch) {
    for (int r = 0; r < 4; ++r) store_row(dst + r * pitch, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

// The layout of each value of the block's low five bits: the mode field is
// those bits, or only the low two when they are 00 or 01. -1: reserved.
constexpr std::array<int, 32> kBc6LayoutByBits = [] {
    std::array<int, 32> by{};
    for (unsigned bits = 0; bits < 32; ++bits) {
        const unsigned code = (bits & 3) < 2 ? bits & 3 : bits;
        by[bits] = -1;
        for (int m = 0; m < 14; ++m) {
            if (kBc6Layouts[m].code == code) by[bits] = m;
        }
    }
    return by;
}();

template <std::size_t... M>
constexpr std::array<Kernel, 32> bc6_kernels(std::index_sequence<M...>) {
    constexpr Kernel by_layout[14] = {bc6_block<M>...};
    std::array<Kernel, 32> k{};
    for (unsigned bits = 0; bits < 32; ++bits) {
        k[bits] = kBc6LayoutByBits[bits] < 0 ? bc6_reserved : by_layout[kBc6LayoutByBits[bits]];
    }
    return k;
}
constexpr std::array<Kernel, 32> kBc6Kernels = bc6_kernels(std::make_index_sequence<14>{});

struct Bc6h {
    static constexpr std::uint32_t kBytes = 16;
    static void decode(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) {
        kBc6Kernels[block[0] & 31](block, dst, pitch);
    }
};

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

// ---- the image ----

// `n` pixel values 0xAARRGGBB (native byte order) to the bytes R, G, B, A, in
// place; returns the OR of the values it read.
std::uint32_t to_rgba_order(std::uint8_t* px, std::size_t n) {
    std::size_t i = 0;
    std::uint32_t seen = 0;
#ifdef BRUNDAX_BCN_SSE2
    const Vec green_alpha = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    Vec all = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        Vec* p = reinterpret_cast<Vec*>(px + 4 * i);
        const Vec v = _mm_loadu_si128(p);
        const Vec red_blue = _mm_andnot_si128(green_alpha, v);
        all = _mm_or_si128(all, v);
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(v, green_alpha),
                                         _mm_or_si128(_mm_srli_epi32(red_blue, 16), _mm_slli_epi32(red_blue, 16))));
    }
    all = _mm_or_si128(all, _mm_shuffle_epi32(all, order(1, 0, 3, 2)));
    all = _mm_or_si128(all, _mm_shuffle_epi32(all, order(2, 3, 0, 1)));
    seen = static_cast<std::uint32_t>(_mm_cvtsi128_si32(all));
#endif
    for (; i < n; ++i) {
        std::uint32_t v;
        std::memcpy(&v, px + 4 * i, 4);
        seen |= v;
        const std::uint32_t rgba = rgba_order(v);
        std::memcpy(px + 4 * i, &rgba, 4);
    }
    return seen;
}

// Blocks row-major, ceil(width / 4) to a row. Whole blocks are decoded in
// place; edge blocks into a buffer, of which the part inside the image is copied.
// With `seen`, each row of blocks is turned to R, G, B, A bytes as soon as it
// is decoded, while it is still in the cache, and *seen collects the OR of
// its values.
template <class Format>
void decode_blocks(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint8_t* out,
                   std::uint32_t* seen) {
    const std::uint32_t bw = std::max<std::uint32_t>(1, (width + 3) / 4);
    const std::uint32_t bh = std::max<std::uint32_t>(1, (height + 3) / 4);
    const std::size_t pitch = std::size_t{width} * 4;
    const std::uint32_t whole = width / 4;
    alignas(16) std::uint8_t edge[64];
    for (std::uint32_t by = 0; by < bh && by * 4 < height; ++by) {
        const std::uint32_t rows = std::min<std::uint32_t>(4, height - by * 4);
        std::uint8_t* row = out + std::size_t{by} * 4 * pitch;
        const std::uint8_t* block = src + std::size_t{by} * bw * Format::kBytes;
        std::uint32_t bx = 0;
        if (rows == 4) {
            for (; bx < whole; ++bx, block += Format::kBytes) Format::decode(block, row + std::size_t{bx} * 16, pitch);
        }
        for (; bx < bw && bx * 4 < width; ++bx, block += Format::kBytes) {
            const std::uint32_t cols = std::min<std::uint32_t>(4, width - bx * 4);
            Format::decode(block, edge, 16);
            for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(row + r * pitch + std::size_t{bx} * 16, edge + 16 * r, cols * 4);
        }
        if (seen) *seen |= to_rgba_order(row, std::size_t{rows} * width);
    }
}

template <class Format>
void decode_blocks(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
    decode_blocks<Format>(src, width, height, out, nullptr);
}

}  // namespace

std::uint8_t half_to_unorm8(std::uint16_t h) { return half_table().unorm[h]; }

void decode_bc6h_half(const std::uint8_t* block, bool is_signed, std::uint16_t out[48]) {
    const int layout = kBc6LayoutByBits[block[0] & 31];
    if (layout < 0) {
        std::fill(out, out + 48, std::uint16_t{0});
        return;
    }
    const std::uint64_t lo = le64(block), hi = le64(block + 8);
    unrolled<14>([&](auto m) {
        if (layout == static_cast<int>(m)) bc6_half_block<m>(lo, hi, is_signed, out);
    });
}

void decode_image(BlockFormat format, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* out) {
    switch (format) {
        case BlockFormat::Bc1: return decode_blocks<Bc1>(src, width, height, out);
        case BlockFormat::Bc2: return decode_blocks<Bc2>(src, width, height, out);
        case BlockFormat::Bc3: return decode_blocks<Bc3>(src, width, height, out);
        case BlockFormat::Bc4: return decode_blocks<Bc4>(src, width, height, out);
        case BlockFormat::Bc5: return decode_blocks<Bc5>(src, width, height, out);
        case BlockFormat::Bc6h: return decode_blocks<Bc6h>(src, width, height, out);
        case BlockFormat::Bc7: return decode_blocks<Bc7>(src, width, height, out);
    }
}

bool decode_image_rgba(BlockFormat format, const std::uint8_t* src, std::uint32_t width, std::uint32_t height,
                       std::uint8_t* out) {
    std::uint32_t seen = 0;
    switch (format) {
        case BlockFormat::Bc1: decode_blocks<Bc1>(src, width, height, out, &seen); break;
        case BlockFormat::Bc2: decode_blocks<Bc2>(src, width, height, out, &seen); break;
        case BlockFormat::Bc3: decode_blocks<Bc3>(src, width, height, out, &seen); break;
        case BlockFormat::Bc4: decode_blocks<Bc4>(src, width, height, out, &seen); break;
        case BlockFormat::Bc5: decode_blocks<Bc5>(src, width, height, out, &seen); break;
        case BlockFormat::Bc6h: decode_blocks<Bc6h>(src, width, height, out, &seen); break;
        case BlockFormat::Bc7: decode_blocks<Bc7>(src, width, height, out, &seen); break;
    }
    return (seen >> 24) != 0;
}

std::uint32_t pixel_values_to_rgba(std::uint8_t* pixels, std::size_t n) { return to_rgba_order(pixels, n); }

}  // namespace brundax::texture::bcn
