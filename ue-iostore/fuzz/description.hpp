#pragma once
// Helpers of the fuzz targets' compact descriptions: a few bytes that a target
// expands into a table that a few bytes cannot spell out directly (thousands of
// records naming one block, one entry or one name), so that the fuzzer reaches
// the inputs whose cost is out of proportion to their size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/fuzz_fields.hpp"
#include "testkit/install.hpp"

namespace brundax::iostore::fuzz {

using Fields = testkit::FuzzFields;

// Whether the input starts with the description's four-letter mark; the fields follow it.
inline bool described(const std::uint8_t* data, std::size_t size, std::string_view mark, Fields& fields) {
    if (size < mark.size() || std::string_view(reinterpret_cast<const char*>(data), mark.size()) != mark) return false;
    fields = Fields{data + mark.size(), size - mark.size()};
    return true;
}

struct Writer {
    std::vector<std::uint8_t> out;
    // `bytes` bytes of v, least significant first (0 beyond its eighth).
    void le(std::uint64_t v, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
    }
    void be(std::uint64_t v, std::size_t bytes) {
        for (std::size_t i = bytes; i-- > 0;) out.push_back(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
    }
    void fstring(std::string_view s) {
        le(s.size() + 1, 4);
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    void bytes(const std::vector<std::uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
};

// A table of contents described compactly (after "TOCX"), and the .ucas that the
// rest of the input is. The description: u8 version (2 to 8), u8 method name
// (0: none, 1: Zlib, 2: Oodle, else LZ4), u32 compression block size; u16 chunks,
// u32 first chunk offset, u32 offset step, u32 first chunk length, u32 length step;
// u16 blocks, u32 first block offset, u32 offset step (0: every block names one
// stored block), u24 compressed size, u24 uncompressed size, u8 method index;
// u16 files, u8 file names (even: one name for all; odd: a name each), u32 first
// TOC index, u32 step between files' TOC indexes. Chunk i has the id i.
struct DescribedToc {
    std::vector<std::uint8_t> utoc, ucas;
};

inline DescribedToc expand_toc(Fields& f) {
    const auto version = static_cast<std::uint8_t>(2 + f.take(1) % 7);
    const auto method = f.take(1) % 4;
    const auto block_size = static_cast<std::uint32_t>(f.take(4));
    const auto chunks = static_cast<std::uint32_t>(f.take(2));
    const std::uint64_t offset = f.take(4), offset_step = f.take(4), length = f.take(4), length_step = f.take(4);
    const auto blocks = static_cast<std::uint32_t>(f.take(2));
    const std::uint64_t block_at = f.take(4), block_step = f.take(4);
    const std::uint64_t compressed = f.take(3), uncompressed = f.take(3), method_index = f.take(1);
    const auto files = static_cast<std::uint32_t>(f.take(2));
    const bool own_names = f.take(1) % 2 == 1;
    const auto toc_first = static_cast<std::uint32_t>(f.take(4)), toc_step = static_cast<std::uint32_t>(f.take(4));

    Writer dir;
    dir.fstring("../../../");
    dir.le(1, 4);  // the root alone, holding every file
    dir.le(0xFFFFFFFFu, 4);
    dir.le(0xFFFFFFFFu, 4);
    dir.le(0xFFFFFFFFu, 4);
    dir.le(files > 0 ? 0 : 0xFFFFFFFFu, 4);
    dir.le(files, 4);
    for (std::uint32_t i = 0; i < files; ++i) {
        dir.le(own_names ? i : 0, 4);
        dir.le(i + 1 < files ? i + 1 : 0xFFFFFFFFu, 4);
        dir.le(toc_first + i * toc_step, 4);
    }
    const std::uint32_t names = own_names ? files : 1;
    dir.le(names, 4);
    for (std::uint32_t i = 0; i < names; ++i) dir.fstring("Tags/c" + std::to_string(i) + "-weap.ubulk");

    static constexpr std::string_view kMethods[] = {"", "Zlib", "Oodle", "LZ4"};
    const std::string_view name = kMethods[method];
    Writer w;
    w.out.insert(w.out.end(), {'-', '=', '=', '-', '-', '=', '=', '-', '-', '=', '=', '-', '-', '=', '=', '-'});
    w.le(version, 1);
    w.le(0, 3);
    w.le(144, 4);
    w.le(chunks, 4);
    w.le(blocks, 4);
    w.le(12, 4);
    w.le(name.empty() ? 0 : 1, 4);
    w.le(32, 4);
    w.le(block_size, 4);
    w.le(dir.out.size(), 4);
    w.le(1, 4);
    w.le(0x1122334455667788ull, 8);
    w.le(0, 16);
    w.le(9, 1);  // compressed, indexed
    w.le(0, 3);
    w.le(0, 4);  // no perfect-hash seeds
    w.le(~std::uint64_t{0}, 8);
    w.le(0, 4);
    w.out.resize(144, 0);
    for (std::uint32_t i = 0; i < chunks; ++i) {
        w.le(i, 8);
        w.be(0, 2);
        w.le(0, 1);
        w.le(2, 1);
    }
    for (std::uint32_t i = 0; i < chunks; ++i) {
        w.be(offset + i * offset_step, 5);
        w.be(length + i * length_step, 5);
    }
    for (std::uint32_t i = 0; i < blocks; ++i) {
        w.le(block_at + i * block_step, 5);
        w.le(compressed, 3);
        w.le(uncompressed, 3);
        w.le(method_index, 1);
    }
    if (!name.empty()) {
        const std::size_t at = w.out.size();
        w.out.insert(w.out.end(), name.begin(), name.end());
        w.out.resize(at + 32, 0);
    }
    w.bytes(dir.out);
    w.le(0, 24 * std::size_t{chunks});  // chunk metas
    return {std::move(w.out), f.rest()};
}

// A folder of this process's own for the files a target writes (removed at exit).
inline const std::filesystem::path& scratch_dir() {
    static const testkit::TempDir dir;
    return dir.path();
}

}  // namespace brundax::iostore::fuzz
