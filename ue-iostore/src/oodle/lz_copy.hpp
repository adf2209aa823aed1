#pragma once
// Copy helpers of the LZ loops: exact forms, and fast forms that may write
// up to 15 bytes past the end of a copy (and read as far past their
// sources). Callers use the fast forms only for commands that end at least
// kSlop bytes before the end of the caller's buffer.

#include "oodle_internal.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brundax::iostore::oodle {

inline constexpr std::size_t kSlop = 32;

// End of the region in which a command may use the fast copies.
inline std::uint8_t* wide_limit(std::uint8_t* win, std::uint8_t* chunk_end, std::uint8_t* buf_end) {
    if (std::size_t(buf_end - chunk_end) >= kSlop) return chunk_end;
    if (std::size_t(buf_end - win) >= kSlop) return buf_end - kSlop;
    return win;
}

inline void copy8(std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, 8); }
inline void copy16(std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, 16); }

// Bytewise sum of two groups of eight bytes.
inline std::uint64_t add_bytes8(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t lo = 0x7f7f7f7f7f7f7f7full;
    constexpr std::uint64_t hi = 0x8080808080808080ull;
    return ((a & lo) + (b & lo)) ^ ((a ^ b) & hi);
}

// Literals added to the eight bytes at `back` (at least 8 bytes before `d`).
inline void add8(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* back) {
#if defined(__SSE2__)
    __m128i v = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(back)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
#else
    std::uint64_t v = add_bytes8(le64(s), le64(back));
    std::memcpy(d, &v, 8);
#endif
}

// Literals added to the bytes `dist` (at least 8) back, eight at a time.
inline void delta8(std::uint8_t* d, const std::uint8_t* s, std::size_t dist) { add8(d, s, d - dist); }

// Match copy with overlap semantics of a bytewise copy.
inline void match_exact(std::uint8_t* d, std::size_t dist, std::size_t n) {
    const std::uint8_t* s = d - dist;
    if (dist >= n) {
        std::memcpy(d, s, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
}

// Literals added to the bytes `dist` back.
inline void delta_exact(std::uint8_t* d, const std::uint8_t* s, std::size_t dist, std::size_t n) {
    const std::uint8_t* back = d - dist;
    for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(s[i] + back[i]);
}

// Fast forms for commands well inside the buffer: they write whole groups of
// 8 or 16 bytes (at most 15 bytes past the end) and need a distance of at
// least 8, so that every group reads bytes that are already final.
inline void lits_fast(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
    copy16(d, s);
    for (std::size_t i = 16; i < n; i += 16) copy16(d + i, s + i);
}

inline void delta_fast(std::uint8_t* d, const std::uint8_t* s, std::size_t dist, std::size_t n) {
    delta8(d, s, dist);
    for (std::size_t i = 8; i < n; i += 8) delta8(d + i, s + i, dist);
}

inline void match_fast(std::uint8_t* d, std::size_t dist, std::size_t n) {
    const std::uint8_t* s = d - dist;
    copy8(d, s);
    copy8(d + 8, s + 8);
    if (n > 16) {
        if (dist >= 16) {
            for (std::size_t i = 16; i < n; i += 16) copy16(d + i, s + i);
        } else {
            for (std::size_t i = 16; i < n; i += 8) copy8(d + i, s + i);
        }
    }
}

}  // namespace brundax::iostore::oodle
