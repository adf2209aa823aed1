/*
 * Gives the block decoders one set of 128-bit operations, whichever branch the macro test picks.
 * In the plain branch, get and set reach typed lanes through memcpy, each and splat loop over
 * them, and most of the functions with SSE2 names are thin calls to these helpers. The lane type
 * passed to each decides how an operation treats signs and where its results wrap. The values
 * built by order are the immediates that the shuffles take apart again, two bits per lane.
 */
#pragma once
// The 128-bit lane operations of the block decoders: SSE2's own where the
// compiler targets it (every x86-64 compiler does), else plain stand-ins of
// the same names and meaning that work one lane at a time, for other
// processors. BRUNDAX_BCN_PLAIN forces the stand-ins, so that their test can
// run them on x86-64 as well.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(BRUNDAX_BCN_PLAIN)
#include <emmintrin.h>
#define BRUNDAX_BCN_SSE2 1
#endif

namespace brundax::texture::bcn::lanes {

// _MM_SHUFFLE: lane 3's source first.
constexpr int order(int l3, int l2, int l1, int l0) { return (l3 << 6) | (l2 << 4) | (l1 << 2) | l0; }

#ifdef BRUNDAX_BCN_SSE2

using Vec = __m128i;

#else

// Aligned to 16 bytes like __m128i. A plain "Vec r;" leaves the bytes unset, so functions that
// fill only some lanes start from "Vec r{}" or a copy.
struct alignas(16) Vec {
    std::uint8_t b[16];
};

// Lane i starts at byte i * sizeof(T), so get<std::uint16_t>(v, 3) reads bytes 6 and 7. The index
// is not checked and must be below 16 / sizeof(T).
template <class T>
inline T get(const Vec& v, int i) {
    T x;
    std::memcpy(&x, v.b + i * static_cast<int>(sizeof(T)), sizeof(T));
    return x;
}
template <class T>
inline void set(Vec& v, int i, T x) {
    std::memcpy(v.b + i * static_cast<int>(sizeof(T)), &x, sizeof(T));
}
// r[i] = f(a[i], b[i]) over lanes of type T.
template <class T, class F>
inline Vec each(const Vec& a, const Vec& b, F f) {
    Vec r;
    // The cast back to T drops the bits above the lane, which gives wrapping arithmetic: 0xFFFF +
    // 1 in a 16-bit lane stores 0.
    for (int i = 0; i < static_cast<int>(16 / sizeof(T)); ++i) set<T>(r, i, static_cast<T>(f(get<T>(a, i), get<T>(b, i))));
    return r;
}
template <class T>
inline Vec splat(T x) {
    Vec r;
    for (int i = 0; i < static_cast<int>(16 / sizeof(T)); ++i) set<T>(r, i, x);
    return r;
}

inline Vec _mm_load_si128(const Vec* p) {
    Vec r;
    std::memcpy(r.b, p, 16);
    return r;
}
inline Vec _mm_loadl_epi64(const Vec* p) {
    Vec r{};
    // Reads only 8 bytes, although the pointer type suggests 16; the upper half stays zero from
    // the initialiser.
    std::memcpy(r.b, p, 8);
    return r;
}
inline void _mm_store_si128(Vec* p, Vec v) { std::memcpy(p, v.b, 16); }
inline void _mm_storeu_si128(Vec* p, Vec v) { std::memcpy(p, v.b, 16); }

inline Vec _mm_setzero_si128() { return Vec{}; }
inline Vec _mm_set1_epi8(char x) { return splat(static_cast<std::uint8_t>(x)); }
inline Vec _mm_set1_epi16(short x) { return splat(static_cast<std::uint16_t>(x)); }
inline Vec _mm_set1_epi32(int x) { return splat(static_cast<std::uint32_t>(x)); }
inline Vec _mm_cvtsi32_si128(int x) {
    Vec r{};
    set(r, 0, static_cast<std::uint32_t>(x));
    return r;
}
// The high half comes first in the argument list but lands in lane 1.
inline Vec _mm_set_epi64x(long long high, long long low) {
    Vec r;
    set(r, 0, static_cast<std::uint64_t>(low));
    set(r, 1, static_cast<std::uint64_t>(high));
    return r;
}

inline Vec _mm_and_si128(Vec a, Vec b) {
    return each<std::uint8_t>(a, b, [](std::uint8_t x, std::uint8_t y) { return x & y; });
}
inline Vec _mm_or_si128(Vec a, Vec b) {
    return each<std::uint8_t>(a, b, [](std::uint8_t x, std::uint8_t y) { return x | y; });
}
inline Vec _mm_xor_si128(Vec a, Vec b) {
    return each<std::uint8_t>(a, b, [](std::uint8_t x, std::uint8_t y) { return x ^ y; });
}
inline Vec _mm_add_epi16(Vec a, Vec b) {
    return each<std::uint16_t>(a, b, [](std::uint32_t x, std::uint32_t y) { return x + y; });
}
inline Vec _mm_add_epi32(Vec a, Vec b) {
    return each<std::uint32_t>(a, b, [](std::uint32_t x, std::uint32_t y) { return x + y; });
}
inline Vec _mm_mullo_epi16(Vec a, Vec b) {
    // The uint32_t parameters matter: 16-bit operands would promote to int, and 0xFFFF * 0xFFFF
    // overflows that. Here the product is 0xFFFE0001, of which this keeps 0x0001 and
    // _mm_mulhi_epu16 keeps 0xFFFE.
    return each<std::uint16_t>(a, b, [](std::uint32_t x, std::uint32_t y) { return x * y; });
}
inline Vec _mm_mulhi_epu16(Vec a, Vec b) {
    return each<std::uint16_t>(a, b, [](std::uint32_t x, std::uint32_t y) { return (x * y) >> 16; });
}
inline Vec _mm_min_epi16(Vec a, Vec b) {
    // Lanes compare as signed, so 0x8000 counts as -32768 and is less than 1.
    return each<std::int16_t>(a, b, [](std::int16_t x, std::int16_t y) { return x < y ? x : y; });
}
inline Vec _mm_cmpeq_epi32(Vec a, Vec b) {
    return each<std::uint32_t>(a, b, [](std::uint32_t x, std::uint32_t y) { return x == y ? ~0u : 0u; });
}
inline Vec _mm_madd_epi16(Vec a, Vec b) {
    Vec r;
    for (int i = 0; i < 4; ++i) {
        // Neighbouring products are added into one 32-bit lane: (1, 2) with (3, 4) gives 1 * 3 + 2
        // * 4 = 11.
        const std::int32_t sum = get<std::int16_t>(a, 2 * i) * get<std::int16_t>(b, 2 * i) +
                                 get<std::int16_t>(a, 2 * i + 1) * get<std::int16_t>(b, 2 * i + 1);
        set(r, i, sum);
    }
    return r;
}

inline Vec _mm_slli_epi16(Vec a, int n) {
    // The second operand is ignored, so a is simply passed twice. The shift count must be below
    // 32, since C++ leaves larger shifts of a uint32_t undefined.
    return each<std::uint16_t>(a, a, [n](std::uint32_t x, std::uint32_t) { return x << n; });
}
inline Vec _mm_srli_epi16(Vec a, int n) {
    return each<std::uint16_t>(a, a, [n](std::uint32_t x, std::uint32_t) { return x >> n; });
}
inline Vec _mm_slli_epi32(Vec a, int n) {
    return each<std::uint32_t>(a, a, [n](std::uint32_t x, std::uint32_t) { return x << n; });
}
inline Vec _mm_srai_epi32(Vec a, int n) {
    // The signed lane type makes the shift copy the sign bit: -8 shifted by 1 gives -4.
    return each<std::int32_t>(a, a, [n](std::int32_t x, std::int32_t) { return x >> n; });
}

inline Vec _mm_unpacklo_epi8(Vec a, Vec b) {
    Vec r;
    // Bytes of a take the even places and those of b the odd ones; with b all zero, this widens
    // bytes to little-endian 16-bit lanes.
    for (int i = 0; i < 8; ++i) r.b[2 * i] = a.b[i], r.b[2 * i + 1] = b.b[i];
    return r;
}
inline Vec _mm_unpackhi_epi8(Vec a, Vec b) {
    Vec r;
    for (int i = 0; i < 8; ++i) r.b[2 * i] = a.b[8 + i], r.b[2 * i + 1] = b.b[8 + i];
    return r;
}
inline Vec _mm_unpacklo_epi16(Vec a, Vec b) {
    Vec r;
    for (int i = 0; i < 4; ++i) set(r, 2 * i, get<std::uint16_t>(a, i)), set(r, 2 * i + 1, get<std::uint16_t>(b, i));
    return r;
}
inline Vec _mm_unpackhi_epi16(Vec a, Vec b) {
    Vec r;
    for (int i = 0; i < 4; ++i) {
        set(r, 2 * i, get<std::uint16_t>(a, 4 + i)), set(r, 2 * i + 1, get<std::uint16_t>(b, 4 + i));
    }
    return r;
}
inline Vec _mm_unpacklo_epi32(Vec a, Vec b) {
    Vec r;
    for (int i = 0; i < 2; ++i) set(r, 2 * i, get<std::uint32_t>(a, i)), set(r, 2 * i + 1, get<std::uint32_t>(b, i));
    return r;
}

inline Vec _mm_shuffle_epi32(Vec a, int imm) {
    Vec r;
    // Bits 2i and 2i + 1 of imm name the source of lane i: order(0, 1, 2, 3) is 27 and reverses
    // the lanes.
    for (int i = 0; i < 4; ++i) set(r, i, get<std::uint32_t>(a, (imm >> (2 * i)) & 3));
    return r;
}
inline Vec _mm_shufflelo_epi16(Vec a, int imm) {
    // Starting from a copy of a carries the upper four lanes through unchanged.
    Vec r = a;
    for (int i = 0; i < 4; ++i) set(r, i, get<std::uint16_t>(a, (imm >> (2 * i)) & 3));
    return r;
}
inline Vec _mm_shufflehi_epi16(Vec a, int imm) {
    Vec r = a;
    for (int i = 0; i < 4; ++i) set(r, 4 + i, get<std::uint16_t>(a, 4 + ((imm >> (2 * i)) & 3)));
    return r;
}

// Signed 16-bit lanes of a, then b, to bytes with unsigned saturation.
inline Vec _mm_packus_epi16(Vec a, Vec b) {
    Vec r;
    for (int i = 0; i < 16; ++i) {
        // Read as signed, so 0xFFFF is -1 and becomes 0, while 300 becomes 255.
        const int v = get<std::int16_t>(i < 8 ? a : b, i % 8);
        r.b[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return r;
}
// Signed 32-bit lanes of a, then b, to signed 16 bits with saturation.
inline Vec _mm_packs_epi32(Vec a, Vec b) {
    Vec r;
    for (int i = 0; i < 8; ++i) {
        // Out-of-range values clamp instead of wrapping: 40000 becomes 32767.
        const std::int32_t v = get<std::int32_t>(i < 4 ? a : b, i % 4);
        set(r, i, static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v));
    }
    return r;
}

#endif

}  // namespace brundax::texture::bcn::lanes
