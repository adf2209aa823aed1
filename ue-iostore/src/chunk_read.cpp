// Reading a chunk's bytes: the compression blocks that cover its range, read from
// the right .ucas partition and decompressed.
#include "util.hpp"

#include <ue_iostore/container.hpp>
#include <ue_iostore/oodle.hpp>
#include <ue_iostore/oodle_builtin.hpp>
#include <ue_iostore/work.hpp>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace brundax::iostore {

using detail::checked_add;

namespace {

struct DeflateDecompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~DeflateDecompressor() { libdeflate_free_decompressor(d); }
};

Expected<Bytes, ContainerError> inflate_zlib(std::span<const std::uint8_t> data, std::uint64_t uncompressed_size) {
    thread_local DeflateDecompressor decompressor;
    if (decompressor.d == nullptr) return unexpected(ContainerError::zlib("out of memory"));
    const std::uint64_t room = std::min(uncompressed_size, detail::zlib_output_bound(data.size()));
    Bytes out(static_cast<std::size_t>(room));
    std::size_t consumed = 0, produced = 0;  // bytes after the end of the stream are ignored
    const auto r = libdeflate_zlib_decompress_ex(decompressor.d, data.data(), data.size(), out.data(), out.size(),
                                                 &consumed, &produced);
    switch (r) {
    case LIBDEFLATE_SUCCESS:
        out.resize(produced);
        return out;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        // The stream wants to produce more than the block holds.
    case LIBDEFLATE_BAD_DATA:
    default:
        return unexpected(ContainerError::zlib("corrupt deflate stream"));
    }
}

// The partition files one read has opened; all are closed when the read ends.
class PartitionCache {
public:
    explicit PartitionCache(const std::filesystem::path& utoc) : utoc_(utoc) {}

    Expected<const detail::File*, ContainerError> get(std::uint64_t partition) {
        for (auto& [k, f] : files_)
            if (k == partition) return &f;
        auto f = detail::File::open(partition_path(utoc_, partition));
        if (!f) return unexpected(f.error());
        files_.emplace_back(partition, std::move(*f));
        return &files_.back().second;
    }

private:
    const std::filesystem::path& utoc_;
    std::deque<std::pair<std::uint64_t, detail::File>> files_;  // stable addresses
};

// A method name that means the block is stored as it is ("None" or no name, any case).
bool is_stored_method(std::string_view method) {
    if (method.empty()) return true;
    if (method.size() != 4) return false;
    constexpr std::string_view none = "none";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = method[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != none[i]) return false;
    }
    return true;
}

ContainerError read_error(std::string text) {
    return ContainerError::io(std::move(text));
}

}  // namespace

// A zlib or built-in Oodle decode of one block stopped once the bytes a read
// wanted were out, with what it needs to carry on: the block's stored bytes
// and the decoder's place in them.
class BlockRest {
public:
    // Starts the decode of `stored` (the block's compressed bytes), which makes
    // at most `room` bytes; `oodle` picks the built-in Oodle decoder, else zlib.
    static Expected<std::shared_ptr<BlockRest>, ContainerError> start(bool oodle, Bytes stored, std::uint64_t room) {
        auto rest = std::make_shared<BlockRest>(Private{}, oodle, std::move(stored), room);
        if (!oodle && inflateInit(&rest->zs_) != Z_OK) return unexpected(ContainerError::zlib("out of memory"));
        rest->zs_live_ = !oodle;
        return rest;
    }

    struct Private {};
    BlockRest(Private, bool oodle, Bytes stored, std::uint64_t room)
        : oodle_(oodle), stored_(std::move(stored)), room_(room) {}
    BlockRest(const BlockRest&) = delete;
    BlockRest& operator=(const BlockRest&) = delete;
    ~BlockRest() {
        if (zs_live_) inflateEnd(&zs_);
    }

    // Decodes on into `out` (the output so far) until it holds `wanted` bytes
    // or the block ends; Oodle to the end of the stream block that holds the last.
    Expected<void, ContainerError> more(Bytes& out, std::uint64_t wanted) {
        wanted = std::min(wanted, room_);
        if (oodle_) {
            out.resize(static_cast<std::size_t>(oodle_prefix_size(wanted, room_)));
            if (!builtin_oodle_decode_more(stored_, out, static_cast<std::size_t>(room_), in_pos_, out_pos_))
                return unexpected(ContainerError::oodle_failed("OozError"));
            done_ = out_pos_ == room_;
            return {};
        }
        const std::size_t had = out.size();
        out.resize(static_cast<std::size_t>(wanted));
        zs_.next_in = stored_.data() + in_pos_;
        zs_.avail_in = static_cast<uInt>(stored_.size() - in_pos_);  // a block stores at most 2^24 bytes
        zs_.next_out = out.data() + had;
        zs_.avail_out = static_cast<uInt>(out.size() - had);
        while (zs_.avail_out > 0) {
            const int r = inflate(&zs_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                done_ = true;
                break;
            }
            if (r != Z_OK) return unexpected(ContainerError::zlib("corrupt deflate stream"));
        }
        in_pos_ = stored_.size() - zs_.avail_in;
        out.resize(out.size() - zs_.avail_out);
        if (out.size() == room_) done_ = true;  // the block holds no more
        return {};
    }

    bool done() const { return done_; }

private:
    bool oodle_;
    Bytes stored_;
    std::uint64_t room_;
    z_stream zs_{};
    bool zs_live_ = false;
    std::size_t in_pos_ = 0, out_pos_ = 0;
    bool done_ = false;
};

std::filesystem::path partition_path(const std::filesystem::path& utoc_path, std::uint64_t partition) {
    std::filesystem::path p = utoc_path;
    std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    if (partition == 0)
        name += ".ucas";
    else
        name += "_s" + std::to_string(partition) + ".ucas";
    p.replace_filename(name);
    return p;
}

std::string join_container_path(const Container& container, std::string_view path) {
    return detail::join_mounted(container.mount_point, path);
}

Expected<Bytes, ContainerError> decompress_block(std::string_view method, std::span<const std::uint8_t> data,
                                                 std::uint64_t uncompressed_size, OodlePaths oodle_paths) {
    return decompress_block_prefix(method, data, uncompressed_size, uncompressed_size, oodle_paths);
}

Expected<Bytes, ContainerError> decompress_block_prefix(std::string_view method, std::span<const std::uint8_t> data,
                                                        std::uint64_t uncompressed_size, std::uint64_t wanted,
                                                        OodlePaths oodle_paths) {
    const std::string m = detail::ascii_lower(method);
    if (m.empty() || m == "none") {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), uncompressed_size));
        return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (m == "zlib") {
        const std::uint64_t room = std::min(uncompressed_size, detail::zlib_output_bound(data.size()));
        if (wanted >= room) return inflate_zlib(data, uncompressed_size);
        auto rest = BlockRest::start(false, Bytes(data.begin(), data.end()), room);
        if (!rest) return unexpected(rest.error());
        Bytes out;
        if (auto ok = (*rest)->more(out, wanted); !ok) return unexpected(ok.error());
        return out;
    }
    if (m == "oodle") return oodle_decompress_prefix(data, uncompressed_size, wanted, oodle_paths);
    return unexpected(ContainerError::unsupported_method(m));
}

std::uint64_t chunk_stored_bytes(const Container& c, const ContainerEntry& entry, std::uint64_t from,
                                 std::uint64_t to) {
    to = std::min<std::uint64_t>(to, entry.length);
    if (c.block_size == 0 || from >= to) return 0;
    const auto begin = checked_add(entry.offset, from), end = checked_add(entry.offset, to);
    if (!begin || !end) return 0;
    std::uint64_t sum = 0;
    for (std::uint64_t b = *begin / c.block_size; b <= (*end - 1) / c.block_size && b < c.blocks.size(); ++b)
        sum += c.blocks[static_cast<std::size_t>(b)].compressed_size;
    return sum;
}

Expected<Bytes, ContainerError> read_container_chunk(const Container& c, const ContainerEntry& entry,
                                                     std::optional<std::uint64_t> limit, OodlePaths oodle_paths,
                                                     BlockCache* cache) {
    if (c.block_size == 0) return unexpected(read_error("container has a compression block size of 0"));
    const std::uint64_t n = limit && *limit < entry.length ? *limit : entry.length;
    if (n == 0) return Bytes{};

    const auto end = checked_add(entry.offset, n);
    const std::uint64_t first = entry.offset / c.block_size;
    const std::uint64_t start = entry.offset % c.block_size;
    if (!end || (*end - 1) / c.block_size >= c.blocks.size()) {
        const std::uint64_t needed = end ? (*end - 1) / c.block_size : UINT64_MAX;
        return unexpected(read_error("chunk needs compression block " + std::to_string(needed) + " of a table of " +
                                     std::to_string(c.blocks.size()) + " blocks"));
    }
    const std::uint64_t last = (*end - 1) / c.block_size;

    // First pass: every covering block's method, partition and stored range are
    // checked before anything is reserved or read.
    PartitionCache partitions(c.path);
    struct Planned {
        const detail::File* file;
        std::uint64_t pos;
        std::uint64_t stored;
    };
    std::vector<Planned> plan;
    plan.reserve(static_cast<std::size_t>(last - first + 1));
    std::uint64_t produce = 0;
    for (std::uint64_t b = first; b <= last; ++b) {
        const CompressionBlock& blk = c.blocks[static_cast<std::size_t>(b)];
        if (blk.method >= c.methods.size())
            return unexpected(ContainerError::unsupported_method("method " + std::to_string(blk.method)));
        const std::uint64_t P = c.partition_size;
        const std::uint64_t part = P != 0 ? blk.offset / P : 0;
        const std::uint64_t pos = P != 0 ? blk.offset % P : blk.offset;
        auto file = partitions.get(part);
        if (!file) return unexpected(file.error());
        const std::uint64_t stored = detail::stored_size(blk);
        const auto stored_end = checked_add(pos, stored);
        if (!stored_end || *stored_end > (*file)->size())
            return unexpected(read_error("failed to fill whole buffer"));
        plan.push_back({*file, pos, stored});
        produce = detail::saturating_add(
            produce, detail::block_output_bound(c.methods[blk.method], blk.compressed_size, blk.uncompressed_size));
    }
    // Each covering block must have stored bytes of its own, so that what the read
    // decodes is bounded by the bytes it reads.
    const std::span<const CompressionBlock> covering(c.blocks.data() + first,
                                                     static_cast<std::size_t>(last - first + 1));
    if (const auto shared = detail::blocks_sharing_stored_bytes(covering))
        return unexpected(detail::damaged_container(first + shared->first, first + shared->second));

    Bytes out;
    out.reserve(static_cast<std::size_t>(std::min({n, produce > start ? produce - start : 0, detail::kMaxReserve})));
    Bytes stored;
    ReaderWork& work = reader_work();
    std::uint64_t stream_pos = 0;  // bytes of decompressed output so far, counted from block `first`
    for (std::uint64_t b = first; b <= last && stream_pos < start + n; ++b) {
        const CompressionBlock& blk = c.blocks[static_cast<std::size_t>(b)];
        const Planned& pl = plan[static_cast<std::size_t>(b - first)];
        if (is_stored_method(c.methods[blk.method])) {
            // A stored block gives its first min(compressed, uncompressed) bytes as they
            // are: the part wanted is read straight into the output.
            const std::uint64_t size = std::min<std::uint64_t>(blk.compressed_size, blk.uncompressed_size);
            const std::uint64_t bstart = stream_pos, bend = stream_pos + size;
            const std::uint64_t from = std::max(bstart, start);
            const std::uint64_t to = std::min(bend, start + n);
            if (from < to) {
                const std::size_t at = out.size();
                out.resize(at + static_cast<std::size_t>(to - from));
                if (auto ok = pl.file->read_exact(pl.pos + (from - bstart), std::span(out).subspan(at)); !ok)
                    return unexpected(ok.error());
                ++work.blocks_decoded;
                work.bytes_decoded += to - from;
            }
            stream_pos = bend;
            continue;
        }
        // The block's bytes this read wants: up to the end of the wanted range. Only
        // those are decoded (the decoders stop once they are out), so a block decoded
        // in part is the last one the read needs. Through a cache, a block decoded in
        // part is kept with its decoder, and a later read that wants more of it
        // decodes on from there: each block is decoded once, however far.
        const std::uint64_t wanted = start + n - stream_pos;
        Bytes decoded;
        const Bytes* block = &decoded;
        BlockCache::Block* kept = nullptr;
        if (cache)
            for (std::size_t k = 0; k < cache->blocks.size() && !kept; ++k)
                if (cache->blocks[k].container == &c && cache->blocks[k].index == b) {
                    kept = &cache->blocks[k];
                    cache->last = k;
                }
        if (kept) {
            if (kept->rest && kept->bytes.size() < wanted) {
                const std::size_t had = kept->bytes.size();
                auto ok = kept->rest->more(kept->bytes, wanted);
                if (!ok) {
                    *kept = BlockCache::Block{};
                    return unexpected(ok.error());
                }
                work.bytes_decoded += kept->bytes.size() - had;
                if (kept->rest->done()) kept->rest.reset();
            }
            block = &kept->bytes;
        } else {
            stored.resize(static_cast<std::size_t>(pl.stored));
            if (auto ok = pl.file->read_exact(pl.pos, stored); !ok) return unexpected(ok.error());
            const std::string& method = c.methods[blk.method];
            const std::uint64_t room =
                detail::block_output_bound(method, blk.compressed_size, blk.uncompressed_size);
            const std::string m = detail::ascii_lower(method);
            const bool resumable = cache && wanted < room &&
                                   (m == "zlib" || (m == "oodle" && room == blk.uncompressed_size &&
                                                    !oodle_dll_path(oodle_paths)));
            ++work.blocks_decoded;
            if (resumable) {
                stored.resize(blk.compressed_size);
                auto rest = BlockRest::start(m == "oodle", std::move(stored), room);
                stored = Bytes();
                if (!rest) return unexpected(rest.error());
                cache->last = 1 - cache->last;
                BlockCache::Block& slot = cache->blocks[cache->last];
                slot = BlockCache::Block{&c, b, Bytes(), std::move(*rest)};
                if (auto ok = slot.rest->more(slot.bytes, wanted); !ok) {
                    slot = BlockCache::Block{};
                    return unexpected(ok.error());
                }
                work.bytes_decoded += slot.bytes.size();
                if (slot.rest->done()) slot.rest.reset();
                block = &slot.bytes;
            } else {
                auto fresh = decompress_block_prefix(method, std::span(stored).first(blk.compressed_size),
                                                     blk.uncompressed_size, wanted, oodle_paths);
                if (!fresh) return unexpected(fresh.error());
                work.bytes_decoded += fresh->size();
                if (cache) {
                    cache->last = 1 - cache->last;
                    BlockCache::Block& slot = cache->blocks[cache->last];
                    slot = BlockCache::Block{&c, b, std::move(*fresh), nullptr};
                    block = &slot.bytes;
                } else {
                    decoded = std::move(*fresh);
                }
            }
        }
        // Keep only the part of this block that falls in [start, start + n).
        const std::uint64_t bstart = stream_pos, bend = stream_pos + block->size();
        const std::uint64_t from = std::max(bstart, start);
        const std::uint64_t to = std::min(bend, start + n);
        if (from < to)
            out.insert(out.end(), block->begin() + static_cast<std::ptrdiff_t>(from - bstart),
                       block->begin() + static_cast<std::ptrdiff_t>(to - bstart));
        stream_pos = bend;
    }
    return out;
}

}  // namespace brundax::iostore
