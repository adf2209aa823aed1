#include "ue_iostore/toc_file.hpp"

#include <algorithm>
#include <cstring>

#include "byte_io.hpp"
#include "refusal.hpp"
#include "ue_iostore/reader.hpp"

namespace brundax::iostore {
namespace {

using bytes::get_be;
using bytes::get_le;
using bytes::get_u32;
using bytes::get_u64;

// Cuts the sections one after another; each one clamped to the end of the buffer.
class SectionCursor {
public:
    explicit SectionCursor(std::span<const std::uint8_t> buf, std::size_t start) : buf_(buf), pos_(start) {}

    // The next `nominal` bytes, cut at the end of the buffer.
    std::span<const std::uint8_t> take(std::uint64_t nominal) {
        const std::size_t avail = buf_.size() - pos_;
        const std::size_t n = nominal < avail ? static_cast<std::size_t>(nominal) : avail;
        auto s = buf_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    std::size_t remaining() const { return buf_.size() - pos_; }
    const std::uint8_t* here() const { return buf_.data() + pos_; }

private:
    std::span<const std::uint8_t> buf_;
    std::size_t pos_;
};

std::vector<std::uint8_t> copy(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

}  // namespace

Expected<TocFile, ContainerError> parse_toc_file(std::span<const std::uint8_t> b) {
    if (b.size() < kTocMinimumFileSize || std::memcmp(b.data(), kTocMagic, 16) != 0)
        return unexpected(ContainerError::bad_magic());

    TocFile t;
    const std::uint8_t* p = b.data();
    t.version = p[16];
    std::memcpy(t.reserved_after_version.data(), p + 17, 3);
    t.header_size = get_u32(p + 20);
    const std::uint64_t entry_count = get_u32(p + 24);
    const std::uint64_t block_count = get_u32(p + 28);
    t.block_entry_size = get_u32(p + 32);
    const std::uint64_t method_count = get_u32(p + 36);
    t.method_length = get_u32(p + 40);
    t.block_size = get_u32(p + 44);
    const std::uint64_t directory_size = get_u32(p + 48);
    t.partition_count = get_u32(p + 52);
    t.container_id = get_u64(p + 56);
    std::memcpy(t.key_id.data(), p + 64, 16);
    t.flags = p[80];
    std::memcpy(t.reserved_after_flags.data(), p + 81, 3);
    t.seed_count = get_u32(p + 84);
    t.partition_size = get_u64(p + 88);
    t.overflow_count = get_u32(p + 96);

    if (t.header_size > b.size()) return unexpected(ContainerError::unexpected_end(t.header_size, b.size()));
    if (t.header_size < kTocFixedHeaderSize)
        return unexpected(refused_table("TOC header size " + std::to_string(t.header_size) + " is below " +
                                        std::to_string(kTocFixedHeaderSize) + " bytes"));
    if (t.block_entry_size == 0 || (t.block_entry_size < 12 && block_count > 0))
        return unexpected(
            refused_table("TOC compression block record size " + std::to_string(t.block_entry_size) + " is too small"));
    t.header_tail = copy(b.subspan(kTocFixedHeaderSize, t.header_size - kTocFixedHeaderSize));

    SectionCursor cur(b, t.header_size);

    auto ids = cur.take(entry_count * 12);
    t.chunk_ids.reserve(ids.size() / 12);
    for (std::size_t i = 0; i + 12 <= ids.size(); i += 12) {
        const std::uint8_t* r = ids.data() + i;
        t.chunk_ids.push_back(ChunkId{get_le(r, 8), static_cast<std::uint16_t>(get_be(r + 8, 2)), r[10], r[11]});
    }

    auto offs = cur.take(entry_count * 10);
    t.offsets.reserve(offs.size() / 10);
    for (std::size_t i = 0; i + 10 <= offs.size(); i += 10)
        t.offsets.push_back(TocOffset{get_be(offs.data() + i, 5), get_be(offs.data() + i + 5, 5)});

    std::uint64_t hash_bytes = 0;
    if (t.version >= 4) hash_bytes += std::uint64_t{t.seed_count} * 4;
    if (t.version >= 5) hash_bytes += std::uint64_t{t.overflow_count} * 4;
    t.hash_tables = copy(cur.take(hash_bytes));

    auto blocks = cur.take(block_count * t.block_entry_size);
    t.blocks.reserve(blocks.size() / t.block_entry_size);
    for (std::size_t i = 0; i + t.block_entry_size <= blocks.size(); i += t.block_entry_size) {
        const std::uint8_t* r = blocks.data() + i;
        t.blocks.push_back(CompressionBlock{get_le(r, 5), static_cast<std::uint32_t>(get_le(r + 5, 3)),
                                            static_cast<std::uint32_t>(get_le(r + 8, 3)), r[11]});
    }

    if (t.method_length > 0) {
        auto names = cur.take(method_count * t.method_length);
        t.method_names.reserve(names.size() / t.method_length);
        for (std::size_t i = 0; i + t.method_length <= names.size(); i += t.method_length) {
            auto slot = names.subspan(i, t.method_length);
            auto nul = std::find(slot.begin(), slot.end(), std::uint8_t{0});
            t.method_names.push_back(utf8_lossy(slot.first(static_cast<std::size_t>(nul - slot.begin()))));
        }
    }

    if (t.flags & 4) {
        // The engine's signature section: hash size h, the table's and the blocks'
        // signatures of h bytes each, then one 20-byte SHA-1 per compression block.
        if (cur.remaining() < 4) return unexpected(ContainerError::unexpected_end(4, cur.remaining()));
        const std::int32_t h = static_cast<std::int32_t>(get_u32(cur.here()));
        if (h < 0)
            return unexpected(refused_table("signed TOC has a negative signature hash size " + std::to_string(h)));
        t.signatures = copy(cur.take(4 + 2 * std::uint64_t(h) + 20 * block_count));
    }

    t.directory_index = copy(cur.take(directory_size));
    t.chunk_metas = copy(cur.take(entry_count * chunk_meta_size(t.version)));
    t.trailing = copy(cur.take(cur.remaining()));
    return t;
}

std::vector<std::uint8_t> serialize_toc_file(const TocFile& t) {
    using bytes::put_be;
    using bytes::put_le;

    std::vector<std::uint8_t> out;
    const std::size_t block_record = std::max<std::size_t>(12, t.block_entry_size);
    out.reserve(kTocFixedHeaderSize + t.header_tail.size() + t.chunk_ids.size() * 22 + t.hash_tables.size() +
                t.blocks.size() * block_record + t.method_names.size() * t.method_length + t.signatures.size() +
                t.directory_index.size() + t.chunk_metas.size() + t.trailing.size());

    // The fixed header, at the offsets parse_toc_file reads.
    std::array<std::uint8_t, kTocFixedHeaderSize> h{};
    auto store = [&h](std::size_t at, std::uint64_t v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::memcpy(h.data(), kTocMagic, 16);
    h[16] = t.version;
    std::memcpy(h.data() + 17, t.reserved_after_version.data(), 3);
    store(20, t.header_size, 4);
    store(24, t.chunk_ids.size(), 4);
    store(28, t.blocks.size(), 4);
    store(32, t.block_entry_size, 4);
    store(36, t.method_names.size(), 4);
    store(40, t.method_length, 4);
    store(44, t.block_size, 4);
    store(48, t.directory_index.size(), 4);
    store(52, t.partition_count, 4);
    store(56, t.container_id, 8);
    std::memcpy(h.data() + 64, t.key_id.data(), 16);
    h[80] = t.flags;
    std::memcpy(h.data() + 81, t.reserved_after_flags.data(), 3);
    store(84, t.seed_count, 4);
    store(88, t.partition_size, 8);
    store(96, t.overflow_count, 4);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), t.header_tail.begin(), t.header_tail.end());

    for (const ChunkId& id : t.chunk_ids) {
        put_le(out, id.id, 8);
        put_be(out, id.index, 2);
        out.push_back(id.pad);
        out.push_back(id.chunk_type);
    }
    for (const TocOffset& o : t.offsets) {
        put_be(out, o.offset, 5);
        put_be(out, o.length, 5);
    }
    out.insert(out.end(), t.hash_tables.begin(), t.hash_tables.end());
    for (const CompressionBlock& blk : t.blocks) {
        put_le(out, blk.offset, 5);
        put_le(out, blk.compressed_size, 3);
        put_le(out, blk.uncompressed_size, 3);
        out.push_back(blk.method);
        if (t.block_entry_size > 12) out.insert(out.end(), t.block_entry_size - 12, std::uint8_t{0});
    }
    for (const std::string& name : t.method_names) {
        const std::size_t n = std::min<std::size_t>(name.size(), t.method_length);
        out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
        out.insert(out.end(), t.method_length - n, std::uint8_t{0});
    }
    out.insert(out.end(), t.signatures.begin(), t.signatures.end());
    out.insert(out.end(), t.directory_index.begin(), t.directory_index.end());
    out.insert(out.end(), t.chunk_metas.begin(), t.chunk_metas.end());
    out.insert(out.end(), t.trailing.begin(), t.trailing.end());
    return out;
}

std::vector<std::int32_t> toc_seeds(const TocFile& t) {
    std::vector<std::int32_t> seeds;
    if (t.hash_tables.size() / 4 < t.seed_count) return seeds;
    seeds.reserve(t.seed_count);
    for (std::size_t i = 0; i < t.seed_count; ++i)
        seeds.push_back(static_cast<std::int32_t>(get_u32(t.hash_tables.data() + 4 * i)));
    return seeds;
}

std::vector<std::uint32_t> toc_overflow(const TocFile& t) {
    std::vector<std::uint32_t> overflow;
    const std::uint64_t total = std::uint64_t{t.seed_count} + t.overflow_count;
    if (t.hash_tables.size() / 4 < total) return overflow;
    overflow.reserve(t.overflow_count);
    for (std::uint64_t i = t.seed_count; i < total; ++i) overflow.push_back(get_u32(t.hash_tables.data() + 4 * i));
    return overflow;
}

std::span<const std::uint8_t> toc_chunk_meta(const TocFile& t, std::size_t i) {
    const std::size_t size = chunk_meta_size(t.version);
    if (i >= t.chunk_metas.size() / size) return {};
    return std::span<const std::uint8_t>(t.chunk_metas).subspan(i * size, size);
}

}  // namespace brundax::iostore
