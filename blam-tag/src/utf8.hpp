#pragma once
// UTF-8 validation and lossy decoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brundax/utf8.hpp"

namespace brundax::tag::detail {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the bytes
// there do not start one. `n` is the number of bytes available (at least 1).
inline std::size_t utf8_sequence(const std::uint8_t* p, std::size_t n) noexcept {
    char32_t cp = 0;
    return brundax::utf8::decode(std::string_view(reinterpret_cast<const char*>(p), n), cp);
}

inline bool utf8_valid(const std::uint8_t* p, std::size_t n) noexcept {
    return brundax::utf8::is_valid(std::string_view(reinterpret_cast<const char*>(p), n));
}

// Replaces each maximal invalid subpart with U+FFFD (as the usual lossy
// decoders do: a truncated but well-started sequence counts once).
inline std::string utf8_lossy(const std::uint8_t* p, std::size_t n) {
    const std::string_view s(reinterpret_cast<const char*>(p), n);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) i += brundax::utf8::append_lossy_one(out, s.substr(i));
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
