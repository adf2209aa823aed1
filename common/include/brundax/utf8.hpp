#pragma once
// UTF-8 well-formedness (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF), shared by every reader of outside text.

#include <cstddef>
#include <string>
#include <string_view>

namespace brundax::utf8 {

namespace detail {
// The expected length of a sequence led by `c` and the allowed range of its
// second byte; length 0 for a byte that cannot lead one.
struct Lead {
    std::size_t len;
    unsigned char lo, hi;
};
constexpr Lead lead(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}
}  // namespace detail

// Decodes the well-formed sequence at the start of non-empty `s`: its length and
// code point, or 0 when the bytes there are ill-formed.
constexpr std::size_t decode(std::string_view s, char32_t& cp) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const detail::Lead l = detail::lead(b(0));
    if (l.len == 1) {
        cp = b(0);
        return 1;
    }
    if (l.len == 0 || s.size() < l.len || b(1) < l.lo || b(1) > l.hi) return 0;
    for (std::size_t i = 2; i < l.len; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    cp = char32_t(b(0) & (l.len == 2 ? 0x1F : l.len == 3 ? 0x0F : 0x07));
    for (std::size_t i = 1; i < l.len; ++i) cp = (cp << 6) | char32_t(b(i) & 0x3F);
    return l.len;
}

// For ill-formed bytes at the start of non-empty `s`: the length of the maximal
// subpart (the lead byte and the continuation bytes that could still have
// completed it), at least 1; this is the unit that one U+FFFD replaces.
constexpr std::size_t invalid_length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const detail::Lead l = detail::lead(b(0));
    if (l.len < 2) return 1;
    std::size_t i = 1;
    if (i < s.size() && b(i) >= l.lo && b(i) <= l.hi) {
        ++i;
        while (i < l.len && i < s.size() && b(i) >= 0x80 && b(i) <= 0xBF) ++i;
    }
    return i;
}

// Appends the sequence at the start of non-empty `s` to `out`: its bytes when
// well-formed, else U+FFFD for its maximal ill-formed subpart. Gives how many
// bytes of `s` were consumed.
inline std::size_t append_lossy_one(std::string& out, std::string_view s) {
    char32_t cp = 0;
    if (const std::size_t n = decode(s, cp); n > 0) {
        out.append(s.data(), n);
        return n;
    }
    out.append("\xEF\xBF\xBD");
    return invalid_length(s);
}

constexpr bool is_valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = decode(s.substr(i), cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Where `s` may be cut to keep at most its first `n` bytes without splitting a
// character: `n` when that is its end or a character starts there, else the
// start of the character that holds byte `n`.
constexpr std::size_t cut_point(std::string_view s, std::size_t n) {
    if (n >= s.size()) return s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace brundax::utf8
