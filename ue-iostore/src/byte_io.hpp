#pragma once
// Little helpers for the fixed-width integers of the container formats.
#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <vector>

namespace brundax::iostore::bytes {

// Unsigned little-endian number of `width` bytes (at most 8).
inline std::uint64_t get_le(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

// Unsigned big-endian number of `width` bytes (at most 8).
inline std::uint64_t get_be(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

inline std::uint32_t get_u32(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return static_cast<std::uint32_t>(get_le(p, 4));
    }
}
inline std::uint64_t get_u64(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    } else {
        return get_le(p, 8);
    }
}

// Appends the low `width` bytes of v, little-endian.
inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends the low `width` bytes of v, big-endian.
inline void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) { put_le(out, v, 4); }
inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) { put_le(out, v, 8); }

}  // namespace brundax::iostore::bytes
