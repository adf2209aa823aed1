#pragma once
// Byte helpers shared by the fixture writers.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace brundax::testkit::detail {

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) { put_le(out, v, 4); }
inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) { put_le(out, v, 8); }

// An FString of 8-bit text: length with the terminator, the bytes, a NUL. The empty text is length 0.
inline void put_fstring(std::vector<std::uint8_t>& out, std::string_view s) {
    if (s.empty()) {
        put_u32(out, 0);
        return;
    }
    put_u32(out, static_cast<std::uint32_t>(s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

inline std::uint64_t round_up16(std::uint64_t v) { return (v + 15) & ~std::uint64_t{15}; }

// zlib stream of `data` at the default level.
std::vector<std::uint8_t> zlib_compress(const std::uint8_t* data, std::size_t size);

// Writes `bytes` to `path`, replacing it; throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace brundax::testkit::detail
