#pragma once
// UTF-8 validation and lossy decoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brundax::tag::detail {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes
// there do not start one. `n` is the number of bytes available.
inline std::size_t utf8_sequence(const std::uint8_t* p, std::size_t n) noexcept {
    const std::uint8_t b = p[0];
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return (n >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
    if (b < 0xF0) {
        if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        if (b == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (b == 0xED && p[1] >= 0xA0) return 0; // surrogate
        return 3;
    }
    if (b < 0xF5) {
        if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
        if (b == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (b == 0xF4 && p[1] >= 0x90) return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

inline bool utf8_valid(const std::uint8_t* p, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) { ++i; continue; }
        const std::size_t k = utf8_sequence(p + i, n - i);
        if (!k) return false;
        i += k;
    }
    return true;
}

// Replaces each maximal invalid subpart with U+FFFD (as the usual lossy
// decoders do: a truncated but well-started sequence counts once).
inline std::string utf8_lossy(const std::uint8_t* p, std::size_t n) {
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t k = utf8_sequence(p + i, n - i);
        if (k) {
            out.append(reinterpret_cast<const char*>(p + i), k);
            i += k;
            continue;
        }
        out += "\xEF\xBF\xBD";
        // Skip the longest prefix of a valid sequence (at least one byte).
        const std::uint8_t b = p[i];
        std::size_t need = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b < 0xE0) need = 1;
        else if (b >= 0xE0 && b < 0xF0) { need = 2; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
        else if (b >= 0xF0 && b < 0xF5) { need = 3; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
        std::size_t j = 1;
        if (need && j < n - i && p[i + j] >= lo && p[i + j] <= hi) {
            ++j;
            while (j <= need && j < n - i && (p[i + j] & 0xC0) == 0x80) ++j;
        }
        i += j;
    }
    return out;
}

// Unicode White_Space trimming of UTF-8 text.
// Decodes one code point at s[i]; sets len. Invalid bytes decode as themselves (len 1).
inline char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + i;
    const std::size_t k = utf8_sequence(p, s.size() - i);
    if (k <= 1) {
        len = 1;
        return p[0];
    }
    len = k;
    if (k == 2) return char32_t(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
    if (k == 3) return char32_t(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    return char32_t(((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
}

inline bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

inline std::string_view trim_ws(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t len;
        const char32_t c = decode_at(s, b, len);
        if (!is_white_space(c)) break;
        b += len;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Step back to the start of the last code point.
        std::size_t start = e - 1;
        while (start > b && (std::uint8_t(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
        std::size_t len;
        const char32_t c = decode_at(s, start, len);
        if (start + len != e || !is_white_space(c)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

}  // namespace brundax::tag::detail
