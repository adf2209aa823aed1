/*
 * Builds a pak archive in memory from a list of entries, and write_pak saves it. One pass over the
 * entries appends each record and its data, while the compact entries and the names by directory
 * are collected on the side. The primary index, the full directory index and the footer follow,
 * each pointing to what is already placed. Written carries an entry's numbers to both of its
 * encodings, so these agree.
 */
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "testkit/install.hpp"
#include "ue_iostore/pak.hpp"
#include "writer_util.hpp"

namespace brundax::testkit {
namespace {

using detail::put_fstring;
using detail::put_u32;
using detail::put_u64;

constexpr std::uint32_t kPakVersion = 11;
constexpr std::uint32_t kPakBlockSize = 65536;

// size is the length in the archive after compression. block_lengths is empty for a stored entry,
// and method 1 is the first name in the footer.
struct Written {
    std::uint64_t offset = 0, size = 0, uncompressed_size = 0;
    std::uint32_t method = 0;
    std::vector<std::uint64_t> block_lengths;
};

// The entry's record as it precedes its data in the archive: 53 bytes stored,
// 57 + 16 per block compressed (block ranges relative to the record's start).
Bytes record_header(const Written& w, std::uint64_t header_size) {
    Bytes r;
    put_u64(r, w.offset);
    put_u64(r, w.size);
    put_u64(r, w.uncompressed_size);
    put_u32(r, w.method);
    r.insert(r.end(), 20, 0);  // hash, not checked by readers
    if (w.method != 0) {
        put_u32(r, static_cast<std::uint32_t>(w.block_lengths.size()));
        // The first block starts where the header ends. One block of 100 bytes has a header of 73
        // and so the range 73 to 173.
        std::uint64_t start = header_size;
        for (std::uint64_t len : w.block_lengths) {
            put_u64(r, start);
            put_u64(r, start + len);
            start += len;
        }
    }
    r.push_back(0);  // flags
    put_u32(r, w.method != 0 ? kPakBlockSize : 0);
    return r;
}

// The compact form the primary index keeps of each entry.
Bytes encode_entry(const Written& w) {
    const bool compressed = w.method != 0;
    const std::uint32_t block_count = static_cast<std::uint32_t>(w.block_lengths.size());
    const std::uint32_t block_size = compressed ? kPakBlockSize : 0;
    // Six bits hold the block size in units of 2048: 65536 gives 32. If shifting back does not
    // restore the size, 0x3f announces that it follows in full.
    std::uint32_t size_bits = (block_size >> 11) & 0x3f;
    if ((size_bits << 11) != block_size) size_bits = 0x3f;
    const bool offset32 = w.offset <= 0xFFFFFFFFu, usize32 = w.uncompressed_size <= 0xFFFFFFFFu,
               size32 = w.size <= 0xFFFFFFFFu;
    // A small entry with one compressed block gets 0xE0800060: three bits for 32-bit numbers,
    // method 1 at bit 23, block count 1 at bit 6, and 32 for the block size. The fields below must
    // be written by the same conditions.
    const std::uint32_t flags = (offset32 ? 1u << 31 : 0) | (usize32 ? 1u << 30 : 0) | (size32 ? 1u << 29 : 0) |
                                (w.method << 23) | (block_count << 6) | size_bits;
    Bytes e;
    put_u32(e, flags);
    if (size_bits == 0x3f) put_u32(e, block_size);
    detail::put_le(e, w.offset, offset32 ? 4 : 8);
    detail::put_le(e, w.uncompressed_size, usize32 ? 4 : 8);
    if (compressed) detail::put_le(e, w.size, size32 ? 4 : 8);
    // With one block, its length equals the size just written.
    if (block_count > 1)
        for (std::uint64_t len : w.block_lengths) put_u32(e, static_cast<std::uint32_t>(len));
    return e;
}

}  // namespace

Bytes build_pak(const PakSpec& spec) {
    Bytes out;
    // Directory name ("Meteorite/Content/WwiseAudio/", "/" for the root) -> (file name, encoded position).
    std::map<std::string, std::vector<std::pair<std::string, std::int32_t>>> directories;
    Bytes encoded;
    bool any_zlib = false;
    for (const PakEntrySpec& e : spec.entries) {
        Written w;
        w.offset = out.size();
        w.uncompressed_size = e.bytes.size();
        Bytes data;
        // An empty entry is stored even when zlib is asked for, so a compressed entry has at least
        // one block.
        if (e.zlib && !e.bytes.empty()) {
            w.method = 1;
            any_zlib = true;
            // Each block is compressed on its own: 70000 bytes become blocks of 65536 and 4464
            // bytes before compression.
            for (std::size_t at = 0; at < e.bytes.size(); at += kPakBlockSize) {
                const Bytes z = detail::zlib_compress(e.bytes.data() + at,
                                                      std::min<std::size_t>(kPakBlockSize, e.bytes.size() - at));
                w.block_lengths.push_back(z.size());
                data.insert(data.end(), z.begin(), z.end());
            }
        } else {
            data = e.bytes;
        }
        w.size = data.size();
        // Must equal the length that record_header produces, because the block ranges are counted
        // from it.
        const std::uint64_t header_size = w.method ? 57 + 16 * w.block_lengths.size() : 53;
        const Bytes header = record_header(w, header_size);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), data.begin(), data.end());

        const std::size_t slash = e.path.rfind('/');
        // The directory keeps its trailing slash: "a/b.txt" splits into "a/" and "b.txt". A path
        // without a slash belongs to "/".
        const std::string dir = slash == std::string::npos ? "/" : e.path.substr(0, slash + 1);
        const std::string file = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
        // The location is the size of encoded before this entry is appended, that is, the entry's
        // own start.
        directories[dir].emplace_back(file, static_cast<std::int32_t>(encoded.size()));
        const Bytes enc = encode_entry(w);
        encoded.insert(encoded.end(), enc.begin(), enc.end());
    }

    Bytes full_index;
    put_u32(full_index, static_cast<std::uint32_t>(directories.size()));
    for (const auto& [dir, files] : directories) {
        put_fstring(full_index, dir);
        put_u32(full_index, static_cast<std::uint32_t>(files.size()));
        for (const auto& [name, location] : files) {
            put_fstring(full_index, name);
            put_u32(full_index, static_cast<std::uint32_t>(location));
        }
    }

    const std::uint64_t index_offset = out.size();
    Bytes primary;
    put_fstring(primary, spec.mount_point);
    put_u32(primary, static_cast<std::uint32_t>(spec.entries.size()));
    put_u64(primary, 0);  // path-hash seed
    put_u32(primary, 0);  // no path-hash index
    put_u32(primary, 1);  // a full directory index follows the primary index
    // The primary index's own size is needed for the full index's offset: its tail is fixed.
    const std::uint64_t primary_size = primary.size() + 8 + 8 + 20 + 4 + encoded.size() + 4;
    put_u64(primary, index_offset + primary_size);
    put_u64(primary, full_index.size());
    primary.insert(primary.end(), 20, 0);
    put_u32(primary, static_cast<std::uint32_t>(encoded.size()));
    primary.insert(primary.end(), encoded.begin(), encoded.end());
    put_u32(primary, 0);  // no entries outside the encoded form
    out.insert(out.end(), primary.begin(), primary.end());
    out.insert(out.end(), full_index.begin(), full_index.end());

    const std::size_t footer_at = out.size();
    out.insert(out.end(), 16, 0);  // encryption key id
    out.push_back(0);              // index not encrypted
    put_u32(out, iostore::kPakMagic);
    put_u32(out, kPakVersion);
    put_u64(out, index_offset);
    put_u64(out, primary.size());
    out.insert(out.end(), 20, 0);  // index hash
    for (int slot = 0; slot < 5; ++slot) {
        Bytes name(32, 0);
        // The first name is filled only if some entry was compressed; otherwise all five stay
        // zero.
        if (slot == 0 && any_zlib) std::copy_n("Zlib", 4, name.begin());
        out.insert(out.end(), name.begin(), name.end());
    }
    // The footer is 16 + 1 + 4 + 4 + 8 + 8 + 20 + 160 = 221 bytes. The check stops a change here
    // that no longer agrees with the size the library expects.
    if (out.size() - footer_at != iostore::kPakFooterSize) throw std::logic_error("pak footer size");
    return out;
}

fs::path write_pak(const fs::path& dir, const PakSpec& spec) {
    const fs::path path = dir / (spec.name + ".pak");
    detail::write_file(path, build_pak(spec));
    return path;
}

}  // namespace brundax::testkit
