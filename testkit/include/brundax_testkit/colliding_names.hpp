#pragma once
// Names that all share one std::hash<std::string> value, for tests that hold
// a table of names from outside to linear work. The standard library's hash
// of a string is a fixed function (libstdc++: a Murmur-style mix of 8-byte
// words with a constant seed), so such names can be computed in advance:
// after the first word of a 16-byte name the state is known, and the second
// word is chosen to bring every name to one state. Only names made wholly of
// printable ASCII other than `(`, `)`, `"` and `;` are kept, so they read as
// one word of script source and as JSON without escapes.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace brundax::testkit {

inline std::vector<std::string> names_sharing_one_std_hash(std::size_t count) {
    constexpr std::uint64_t kMul = (std::uint64_t(0xc6a4a793) << 32) + 0x5bd1e995;
    constexpr std::uint64_t kSeed = 0xc70f6907;
    std::uint64_t inverse = kMul;  // kMul's inverse modulo 2^64, by Newton's steps
    for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
    const auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };
    const auto usable = [](std::uint64_t word) {
        for (int i = 0; i < 8; ++i) {
            const auto c = static_cast<unsigned char>(word >> (8 * i));
            if (c < 0x21 || c > 0x7E || c == '(' || c == ')' || c == '"' || c == ';') return false;
        }
        return true;
    };
    const std::uint64_t start = kSeed ^ (16 * kMul);
    std::vector<std::string> out;
    out.reserve(count);
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::uint64_t n = 0; out.size() < count; ++n) {
        // The first word: "n" and seven digits of n, little-endian.
        std::uint64_t word = 'n';
        std::uint64_t rest = n;
        for (int i = 1; i < 8; ++i, rest /= 62) word |= std::uint64_t(kDigits[rest % 62]) << (8 * i);
        const std::uint64_t state = (start ^ (shift_mix(word * kMul) * kMul)) * kMul;
        // The second word brings the state to 0 before the last mix.
        const std::uint64_t second = shift_mix(state * inverse) * inverse;
        if (!usable(second)) continue;
        std::string name(16, '\0');
        for (int i = 0; i < 8; ++i) {
            name[std::size_t(i)] = char(word >> (8 * i));
            name[std::size_t(8 + i)] = char(second >> (8 * i));
        }
        out.push_back(std::move(name));
    }
    return out;
}

// Whether the names do share one hash here (not with another standard library).
inline bool share_one_std_hash(const std::vector<std::string>& names) {
    const std::hash<std::string> hash;
    for (const std::string& n : names)
        if (hash(n) != hash(names.front())) return false;
    return !names.empty();
}

}  // namespace brundax::testkit
