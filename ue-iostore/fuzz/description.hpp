#pragma once
// Helpers of the described fuzz targets (fuzz_*_described), whose inputs are
// compact descriptions: a few bytes that a target expands into a table that a few
// bytes cannot spell out directly (thousands of records naming one block, one
// entry or one name; names that collide; blocks that decode to 16 MiB), so that
// the fuzzer reaches the inputs whose cost is out of proportion to their size.
// Expanding takes time, so each such target is apart from the plain target of the
// same reader, which keeps its speed for the plain bytes.

#include <zlib.h>

#include <algorithm>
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

// Blocks of a few bytes that decode to kFillSize bytes of one value, the largest
// block a table of contents can name (its sizes are 24-bit): what the method
// spends on them is out of all proportion to what is stored.
inline constexpr std::uint32_t kFillSize = 0xFFFFFF;

// Zlib (about 16 KiB: the most a deflate stream packs) or Oodle (64 memset
// blocks of six bytes: 384 bytes, about 40,000 : 1). Made once per process.
inline const std::vector<std::uint8_t>& fill_block(bool oodle) {
    static const std::vector<std::uint8_t> zlib = [] {
        const std::vector<std::uint8_t> zeros(kFillSize, 0);
        uLongf n = compressBound(kFillSize);
        std::vector<std::uint8_t> out(n);
        if (compress2(out.data(), &n, zeros.data(), kFillSize, 9) != Z_OK) __builtin_trap();
        out.resize(n);
        return out;
    }();
    static const std::vector<std::uint8_t> memset = [] {
        std::vector<std::uint8_t> out;
        for (std::uint32_t at = 0; at < kFillSize; at += 0x40000)
            out.insert(out.end(), {0x8c, 0x0a, 0x07, 0xff, 0xff, 0x41});  // Mermaid, one 256 KiB memset of 'A'
        return out;
    }();
    return oodle ? memset : zlib;
}

// A table of contents described compactly, and the .ucas that the rest of the
// input is. The description: u8 version (2 to 8), u8 method name (0: none,
// 1: Zlib, 2: Oodle, else LZ4), u32 compression block size; u16 chunks, u16 chunk
// id step (chunk i has the id i times the step: 0, every chunk has one id), u32
// first chunk offset, u32 offset step, u32 first chunk length, u32 length step;
// u16 blocks, u32 first block offset, u32 offset step (0: every block names one
// stored block), u24 compressed size, u24 uncompressed size, u8 method index;
// u8 fill (1: Zlib, 2: Oodle: the .ucas starts with up to 16 copies of a block of
// a few bytes that decodes to kFillSize bytes, and block i names copy i in turn,
// with the fill's method, sizes and block size in place of the fields above);
// u16 files, u8 file names (0: one name for all, colliding; 1: a name each; 2:
// one path spelled two ways, the even files' from the root and the odd files' from
// the folder "Tags/"), u32 first TOC index, u32 step between files' TOC indexes
// (0: every file names one chunk, its aliases).
struct DescribedToc {
    std::vector<std::uint8_t> utoc, ucas;
    std::uint32_t fill_copies = 0;  // copies of the fill block at the .ucas's start
};

inline DescribedToc expand_toc(Fields& f) {
    const auto version = static_cast<std::uint8_t>(2 + f.take(1) % 7);
    auto method = f.take(1) % 4;
    auto block_size = static_cast<std::uint32_t>(f.take(4));
    const auto chunks = static_cast<std::uint32_t>(f.take(2));
    const std::uint64_t id_step = f.take(2);
    const std::uint64_t offset = f.take(4), offset_step = f.take(4), length = f.take(4), length_step = f.take(4);
    const auto blocks = static_cast<std::uint32_t>(f.take(2));
    std::uint64_t block_at = f.take(4), block_step = f.take(4);
    std::uint64_t compressed = f.take(3), uncompressed = f.take(3), method_index = f.take(1);
    const auto fill = f.take(1) % 3;
    const auto files = static_cast<std::uint32_t>(f.take(2));
    const auto names_mode = f.take(1) % 3;
    const auto toc_first = static_cast<std::uint32_t>(f.take(4)), toc_step = static_cast<std::uint32_t>(f.take(4));

    DescribedToc out;
    std::vector<std::uint8_t> ucas;
    std::uint32_t copies = 0;
    if (fill != 0) {
        const std::vector<std::uint8_t>& block = fill_block(fill == 2);
        method = fill;
        block_size = kFillSize;
        compressed = block.size();
        uncompressed = kFillSize;
        method_index = 1;
        copies = std::min<std::uint32_t>(blocks, 16);
        block_at = 0;
        block_step = (block.size() + 15) & ~std::size_t{15};  // a container stores blocks 16 bytes apart
        for (std::uint32_t i = 0; i < copies; ++i) {
            ucas.insert(ucas.end(), block.begin(), block.end());
            ucas.resize((i + 1) * block_step, 0);
        }
    }
    out.fill_copies = copies;
    const std::vector<std::uint8_t> rest = f.rest();
    ucas.insert(ucas.end(), rest.begin(), rest.end());

    // The root, and (names_mode 2) its one folder "Tags"; each file is in the root
    // unless names_mode 2 puts the odd ones in the folder.
    const bool two_ways = names_mode == 2;
    auto in_folder = [&](std::uint32_t i) { return two_ways && i % 2 == 1; };
    auto next_file = [&](std::uint32_t i) {
        const std::uint32_t next = i + (two_ways ? 2 : 1);
        return next < files ? next : 0xFFFFFFFFu;
    };
    Writer dir;
    dir.fstring("../../../");
    dir.le(two_ways ? 2 : 1, 4);
    dir.le(0xFFFFFFFFu, 4);
    dir.le(two_ways ? 1 : 0xFFFFFFFFu, 4);
    dir.le(0xFFFFFFFFu, 4);
    dir.le(files > 0 ? 0 : 0xFFFFFFFFu, 4);
    const std::uint32_t names = names_mode == 1 ? files : names_mode == 2 ? 3 : 1;
    if (two_ways) {
        dir.le(2, 4);  // "Tags"
        dir.le(0xFFFFFFFFu, 4);
        dir.le(0xFFFFFFFFu, 4);
        dir.le(files > 1 ? 1 : 0xFFFFFFFFu, 4);
    }
    dir.le(files, 4);
    for (std::uint32_t i = 0; i < files; ++i) {
        dir.le(names_mode == 1 ? i : in_folder(i) ? 1 : 0, 4);
        dir.le(next_file(i), 4);
        dir.le(toc_first + i * toc_step, 4);
    }
    dir.le(names, 4);
    if (names_mode == 1) {
        for (std::uint32_t i = 0; i < names; ++i) dir.fstring("Tags/c" + std::to_string(i) + "-weap.ubulk");
    } else {
        dir.fstring("Tags/c0-weap.ubulk");
        if (two_ways) {
            dir.fstring("c0-weap.ubulk");
            dir.fstring("Tags");
        }
    }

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
        w.le(i * id_step, 8);
        w.be(0, 2);
        w.le(0, 1);
        w.le(2, 1);
    }
    for (std::uint32_t i = 0; i < chunks; ++i) {
        w.be(offset + i * offset_step, 5);
        w.be(length + i * length_step, 5);
    }
    for (std::uint32_t i = 0; i < blocks; ++i) {
        w.le(block_at + (copies > 0 ? i % copies : i) * block_step, 5);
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
    out.utoc = std::move(w.out);
    out.ucas = std::move(ucas);
    return out;
}

// A folder of this process's own for the files a target writes (removed at exit).
inline const std::filesystem::path& scratch_dir() {
    static const testkit::TempDir dir;
    return dir.path();
}

}  // namespace brundax::iostore::fuzz
