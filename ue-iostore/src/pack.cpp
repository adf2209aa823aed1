#include "ue_iostore/pack.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <tuple>

#include "byte_io.hpp"
#include "refusal.hpp"

namespace brundax::iostore {
namespace {

// Asks for huge pages behind a large, still untouched buffer: filling hundreds of
// megabytes otherwise costs a page fault every 4 KiB.
void advise_huge_pages(std::vector<std::uint8_t>& buffer) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
#endif
}

std::uint64_t round_up16(std::uint64_t v) { return (v + 15) & ~std::uint64_t{15}; }

// One attempt at a table of `table_size` seeds for n ids.
struct Attempt {
    std::vector<std::int32_t> seeds;
    std::vector<std::uint32_t> slots;
    std::vector<std::uint32_t> overflow;
};

bool has_identical_ids(std::span<const ChunkId> ids, const std::vector<std::uint32_t>& bucket) {
    if (bucket.size() > 32) {
        std::vector<ChunkId> sorted;
        sorted.reserve(bucket.size());
        for (std::uint32_t i : bucket) sorted.push_back(ids[i]);
        std::sort(sorted.begin(), sorted.end(), [](const ChunkId& a, const ChunkId& b) {
            return std::tie(a.id, a.index, a.pad, a.chunk_type) < std::tie(b.id, b.index, b.pad, b.chunk_type);
        });
        return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    }
    for (std::size_t a = 0; a < bucket.size(); ++a)
        for (std::size_t b = a + 1; b < bucket.size(); ++b)
            if (ids[bucket[a]] == ids[bucket[b]]) return true;
    return false;
}

using StoredId = std::array<std::uint8_t, 12>;

// chunk_id_hash over an id already in its stored byte order; the seed search calls
// it millions of times, so it stays inline here.
inline std::uint64_t stored_id_hash(const StoredId& bytes, std::uint64_t seed) {
    std::uint64_t h = seed == 0 ? 0xcbf29ce484222325ULL : seed;
    for (std::uint8_t b : bytes) h = (h * 0x100000001b3ULL) ^ b;
    return h;
}

// Whether `seed` places every chunk of the bucket in a free slot of its own;
// fills `out` with those slots.
bool find_bucket_seed(std::span<const StoredId> ids, const std::vector<std::uint32_t>& bucket, std::uint64_t seed,
                      const std::vector<std::uint8_t>& taken, std::vector<std::uint32_t>& out) {
    const std::uint64_t n = ids.size();
    out.clear();
    for (std::uint32_t chunk : bucket) {
        const auto slot = static_cast<std::uint32_t>(stored_id_hash(ids[chunk], seed) % n);
        if (taken[slot] || std::find(out.begin(), out.end(), slot) != out.end()) return false;
        out.push_back(slot);
    }
    return true;
}

// The seeds worth trying. With n a power of two 2^k, a slot depends only on the low k
// bits of the hash, which depend only on the seed's low k bits (multiplication and
// exclusive-or carry nothing downwards), so the seeds 1 to 2^k already meet every
// outcome the full range could: when none of them fits, none fits at all.
std::int32_t last_seed_worth_trying(std::size_t n) {
    if (n != 0 && (n & (n - 1)) == 0 && n < static_cast<std::size_t>(kMaxBucketSeed))
        return static_cast<std::int32_t>(n);
    return kMaxBucketSeed;
}

Attempt attempt_table(std::span<const ChunkId> ids, std::span<const StoredId> stored,
                      const std::vector<std::uint64_t>& base_hash, std::uint32_t table_size) {
    const std::size_t n = ids.size();
    std::vector<std::vector<std::uint32_t>> buckets(table_size);
    for (std::size_t i = 0; i < n; ++i) buckets[base_hash[i] % table_size].push_back(static_cast<std::uint32_t>(i));

    std::vector<std::uint32_t> order(table_size);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    Attempt at;
    at.seeds.assign(table_size, 0);
    at.slots.assign(n, 0);
    std::vector<std::uint8_t> taken(n, 0);
    std::vector<std::uint32_t> singles;          // bucket numbers
    std::vector<std::uint32_t> overflow_chunks;  // chunk numbers
    std::vector<std::uint32_t> placed;
    for (std::uint32_t b : order) {
        const auto& bucket = buckets[b];
        if (bucket.empty()) break;
        if (bucket.size() == 1) {
            singles.push_back(b);
            continue;
        }
        bool found = false;
        if (!has_identical_ids(ids, bucket)) {
            const std::int32_t last_seed = last_seed_worth_trying(n);
            for (std::int32_t seed = 1; seed <= last_seed; ++seed) {
                if (find_bucket_seed(stored, bucket, static_cast<std::uint64_t>(seed), taken, placed)) {
                    at.seeds[b] = seed;
                    for (std::size_t k = 0; k < bucket.size(); ++k) {
                        at.slots[bucket[k]] = placed[k];
                        taken[placed[k]] = 1;
                    }
                    found = true;
                    break;
                }
            }
        }
        if (!found) overflow_chunks.insert(overflow_chunks.end(), bucket.begin(), bucket.end());
    }

    std::uint32_t next_free = 0;
    auto take_lowest_free = [&]() {
        while (taken[next_free]) ++next_free;
        taken[next_free] = 1;
        return next_free;
    };
    for (std::uint32_t b : singles) {
        const std::uint32_t slot = take_lowest_free();
        at.slots[buckets[b][0]] = slot;
        at.seeds[b] = -static_cast<std::int32_t>(slot) - 1;
    }
    for (std::uint32_t chunk : overflow_chunks) {
        const std::uint32_t slot = take_lowest_free();
        at.slots[chunk] = slot;
        at.overflow.push_back(slot);
    }
    return at;
}

}  // namespace

PerfectHashTable build_perfect_hash(std::span<const ChunkId> ids) {
    const std::size_t n = ids.size();
    std::vector<StoredId> stored(n);
    std::vector<std::uint64_t> base_hash(n);
    for (std::size_t i = 0; i < n; ++i) {
        ids[i].to_bytes(stored[i]);
        base_hash[i] = stored_id_hash(stored[i], 0);
    }

    const auto first_size = static_cast<std::uint32_t>(std::max<std::size_t>(n / 2, 1));
    Attempt first;
    for (unsigned k = 0; k < kTableSizeAttempts; ++k) {
        Attempt at = attempt_table(ids, stored, base_hash, first_size + k);
        if (at.overflow.empty()) return {std::move(at.seeds), std::move(at.slots), {}};
        if (k == 0) first = std::move(at);
    }
    return {std::move(first.seeds), std::move(first.slots), std::move(first.overflow)};
}

std::vector<std::uint8_t> empty_directory_index() {
    std::vector<std::uint8_t> d;
    bytes::put_u32(d, 2);  // mount point "/" as an FString with its NUL
    d.push_back('/');
    d.push_back(0);
    bytes::put_u32(d, 1);  // one directory: the root, with no name, child, sibling or file
    for (int i = 0; i < 4; ++i) bytes::put_u32(d, 0xFFFFFFFFu);
    bytes::put_u32(d, 0);  // no files
    bytes::put_u32(d, 0);  // no strings
    return d;
}

Expected<WrittenContainer, ContainerError> write_container(const TocFile& tmpl, std::uint64_t container_id,
                                                           std::span<const ContainerChunk> chunks) {
    if (tmpl.version < kMinWritableTocVersion)
        return unexpected(refused_table("cannot write a container of TOC version " + std::to_string(tmpl.version) +
                                        ": versions below " + std::to_string(kMinWritableTocVersion) +
                                        " have no perfect-hash seeds"));
    const std::uint64_t block = tmpl.block_size;
    if (block == 0 || block > kMaxBlockSize)
        return unexpected(
            refused_table("cannot write a container with compression block size " + std::to_string(block)));
    // The header and block records are written with the template's sizes, so they must
    // describe what is written (a parsed table always does).
    if (tmpl.header_size < kTocFixedHeaderSize || tmpl.header_tail.size() != tmpl.header_size - kTocFixedHeaderSize)
        return unexpected(
            refused_table("cannot write a container: the template's header tail does not fill its header size " +
                          std::to_string(tmpl.header_size)));
    if (tmpl.block_entry_size < 12)
        return unexpected(refused_table("cannot write a container with compression block records of " +
                                        std::to_string(tmpl.block_entry_size) + " bytes"));
    if (chunks.size() > 0xFFFFFFFFu)
        return unexpected(refused_table("too many chunks for one container: " + std::to_string(chunks.size())));

    // Sizes first, so that the limits are checked before anything is copied.
    std::uint64_t ucas_size = 0, stream_size = 0, block_count = 0;
    for (const ContainerChunk& c : chunks) {
        const std::uint64_t len = c.payload.size();
        const std::uint64_t pieces = (len + block - 1) / block;
        const std::uint64_t full = len / block;
        ucas_size += full * round_up16(block) + round_up16(len - full * block);
        stream_size += pieces * block;
        block_count += pieces;
        if (ucas_size >= kMaxStreamSize || stream_size >= kMaxStreamSize)
            return unexpected(refused_table("container too large: its payloads reach 2^40 bytes"));
    }
    if (block_count > 0xFFFFFFFFu)
        return unexpected(
            refused_table("too many compression blocks for one container: " + std::to_string(block_count)));

    const std::size_t meta_size = chunk_meta_size(tmpl.version);
    const std::size_t n = chunks.size();
    WrittenContainer out;
    out.ucas.reserve(static_cast<std::size_t>(ucas_size));
    advise_huge_pages(out.ucas);
    std::vector<TocOffset> offsets(n);
    std::vector<ChunkId> ids(n);
    std::vector<CompressionBlock> blocks;
    blocks.reserve(static_cast<std::size_t>(block_count));
    std::uint64_t stream = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const ContainerChunk& c = chunks[i];
        ids[i] = c.id;
        offsets[i] = TocOffset{stream, c.payload.size()};
        std::uint64_t pieces = 0;
        for (std::size_t at = 0; at < c.payload.size(); at += static_cast<std::size_t>(block), ++pieces) {
            const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(block), c.payload.size() - at);
            blocks.push_back(
                CompressionBlock{out.ucas.size(), static_cast<std::uint32_t>(len), static_cast<std::uint32_t>(len), 0});
            out.ucas.insert(out.ucas.end(), c.payload.begin() + static_cast<std::ptrdiff_t>(at),
                            c.payload.begin() + static_cast<std::ptrdiff_t>(at + len));
            out.ucas.resize(static_cast<std::size_t>(round_up16(out.ucas.size())), 0);
        }
        // Every chunk starts on a block boundary; an empty payload takes no block and
        // leaves the stream where it is, so later blocks still lie at offset / block size.
        stream += pieces * block;
    }

    const PerfectHashTable table = build_perfect_hash(ids);

    TocFile t;
    t.version = tmpl.version;
    t.reserved_after_version = tmpl.reserved_after_version;
    t.header_size = tmpl.header_size;
    t.block_entry_size = tmpl.block_entry_size;
    t.method_length = tmpl.method_length;
    t.block_size = tmpl.block_size;
    // One partition holds everything: the template's size stands when it covers the
    // .ucas, else the engine's value for a single partition.
    t.partition_size =
        tmpl.partition_size != 0 && tmpl.partition_size >= out.ucas.size() ? tmpl.partition_size : kSinglePartitionSize;
    t.reserved_after_flags = tmpl.reserved_after_flags;
    t.header_tail = tmpl.header_tail;
    t.container_id = container_id;
    t.flags = kContainerFlagIndexed;
    t.partition_count = 1;
    t.seed_count = static_cast<std::uint32_t>(table.seeds.size());
    t.overflow_count = static_cast<std::uint32_t>(table.overflow.size());
    t.hash_tables.reserve(4 * (table.seeds.size() + table.overflow.size()));
    for (std::int32_t s : table.seeds) bytes::put_u32(t.hash_tables, static_cast<std::uint32_t>(s));
    for (std::uint32_t s : table.overflow) bytes::put_u32(t.hash_tables, s);

    t.chunk_ids.resize(n);
    t.offsets.resize(n);
    t.chunk_metas.assign(n * meta_size, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t slot = table.slots[i];
        t.chunk_ids[slot] = ids[i];
        t.offsets[slot] = offsets[i];
        const std::size_t m = std::min(meta_size, chunks[i].meta.size());
        if (m) std::memcpy(t.chunk_metas.data() + slot * meta_size, chunks[i].meta.data(), m);
    }
    t.blocks = std::move(blocks);
    t.directory_index = empty_directory_index();

    out.toc = serialize_toc_file(t);
    return out;
}

}  // namespace brundax::iostore
