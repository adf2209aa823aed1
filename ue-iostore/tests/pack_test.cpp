/*
 * Checks the chunk-id hash, the perfect-hash table built on it and the container writer that
 * stores such a table. The table tests put ids at the slots build_perfect_hash returns and then
 * look them up again, so the ids must be moved before a lookup can find them. The writer tests
 * send the TOC bytes back through parse_toc_file and compare fields, and read_back joins the
 * parsed TOC with the .ucas bytes from the same write. writer_template supplies a template the
 * writer accepts, which a test can then alter to see what is kept, replaced or refused.
 */
#include "ue_iostore/pack.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace brundax::iostore {
namespace {

// Counting starts at 1 and the other members stay fixed, so the ids are distinct and the expected
// seeds and slots below depend on n alone.
std::vector<ChunkId> numbered_ids(std::size_t n) {
    std::vector<ChunkId> ids;
    for (std::size_t i = 1; i <= n; ++i) ids.push_back(ChunkId{i, 0, 0, 1});
    return ids;
}

TEST(ChunkIdHash, FirstProductOfTheOffsetBasis) {
    // Unsigned multiplication wraps modulo 2^64, so the expected value is the low 64 bits of the
    // product.
    EXPECT_EQ(0xcbf29ce484222325ULL * 0x100000001b3ULL, 0xaf63bd4c8601b7dfULL);
    // Twelve zero bytes: twelve multiplications from the offset basis.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Each step multiplies before it xors, so a zero byte still changes the state; its xor is left
    // out here because it does nothing.
    for (int i = 0; i < 12; ++i) h *= 0x100000001b3ULL;
    EXPECT_EQ(chunk_id_hash(ChunkId{}, 0), h);
    // A non-zero seed is the start value itself, and the index is hashed high byte first.
    std::uint64_t s = 7;
    // The twelve bytes are the 64-bit id low byte first (1, then seven zeros), the index 0x1234 as
    // 0x12 and 0x34, then the last two members, 0 and 2.
    for (std::uint8_t b : {1, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 2}) s = (s * 0x100000001b3ULL) ^ b;
    EXPECT_EQ(chunk_id_hash(ChunkId{1, 0x1234, 0, 2}, 7), s);
}

// Fixes the third argument at 8 and passes no overflow list, so a test that relies on it first
// checks that the table has no overflow.
std::optional<std::size_t> lookup(std::span<const ChunkId> table, std::span<const std::int32_t> seeds,
                                  const ChunkId& id) {
    return resolve_chunk_index(table, seeds, 8, id);
}

TEST(PerfectHash, SmallVectors) {
    struct Case {
        std::size_t n;
        std::vector<std::int32_t> seeds;
        // slots[i] is the table position of ids[i], not the id held at position i. With five ids,
        // {2, 4, 1, 0, 3} puts the first id at position 2 and the fourth at position 0.
        std::vector<std::uint32_t> slots;
    };
    const Case cases[] = {
        {1, {-1}, {0}},
        {3, {6}, {1, 0, 2}},
        {5, {12, 12}, {2, 4, 1, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const auto ids = numbered_ids(c.n);
        const PerfectHashTable t = build_perfect_hash(ids);
        EXPECT_EQ(t.seeds, c.seeds);
        EXPECT_EQ(t.slots, c.slots);
        EXPECT_TRUE(t.overflow.empty());
    }
}

TEST(PerfectHash, TwoIdsThatNoSeedSeparatesModuloTwo) {
    // The hash's low bit is the seed's low bit xor the parity of the id bytes' low bits.
    // Ids 1 and 3 have the same parity, so modulo 2 no seed tells them apart: table
    // size 1 overflows, size 2 puts both in one bucket again (by the same parity), and
    // size 3 puts them into two single buckets.
    const std::vector<ChunkId> ids = {ChunkId{1, 0, 0, 1}, ChunkId{3, 0, 0, 1}};
    // The multiplier is odd, so multiplying keeps the hash's low bit and each byte's xor can only
    // flip it. The low bytes 1 and 3 are both odd, so they flip it alike, whatever the seed.
    const PerfectHashTable t = build_perfect_hash(ids);
    EXPECT_TRUE(t.overflow.empty());
    EXPECT_EQ(t.seeds.size(), 3u);
    std::vector<ChunkId> table(2);
    // slots maps input order to table order, so the table has to be filled through it before a
    // lookup means anything.
    for (std::size_t i = 0; i < 2; ++i) table[t.slots[i]] = ids[i];
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(lookup(table, t.seeds, ids[i]), t.slots[i]);
}

TEST(PerfectHash, EmptyAndIdenticalIds) {
    const PerfectHashTable none = build_perfect_hash({});
    // With no ids there is still one seed, 0, so the seed list is not empty.
    EXPECT_EQ(none.seeds, std::vector<std::int32_t>{0});
    EXPECT_TRUE(none.slots.empty());

    const std::vector<ChunkId> twins = {ChunkId{9, 0, 0, 1}, ChunkId{9, 0, 0, 1}};
    // Equal ids hash alike under each seed, so no table size can part them. Both keep their input
    // positions as slots and both are reported in overflow.
    const PerfectHashTable t = build_perfect_hash(twins);
    EXPECT_EQ(t.seeds, std::vector<std::int32_t>{0});
    EXPECT_EQ(t.slots, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(t.overflow, (std::vector<std::uint32_t>{0, 1}));
}

TEST(PerfectHash, ThousandsOfIdsResolveWithoutOverflow) {
    std::vector<ChunkId> ids;
    // The multiplier is odd, so the products are distinct modulo 2^64 and no two of the 5,000 ids
    // are equal; a repeated id would overflow.
    for (std::uint64_t i = 0; i < 5000; ++i)
        ids.push_back(ChunkId{i * 0x9E3779B97F4A7C15ULL, static_cast<std::uint16_t>(i % 3), 0,
                              static_cast<std::uint8_t>(1 + i % 2)});
    const PerfectHashTable t = build_perfect_hash(ids);
    ASSERT_TRUE(t.overflow.empty());
    std::vector<ChunkId> table(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) table[t.slots[i]] = ids[i];
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(lookup(table, t.seeds, ids[i]), t.slots[i]) << i;
    // The ids in the table end in 1 or 2, so one ending in 9 is absent. The lookup has to compare
    // the stored id and not just return the slot the hash leads to.
    EXPECT_EQ(lookup(table, t.seeds, ChunkId{12345, 0, 0, 9}), std::nullopt);
}

}  // namespace
}  // namespace brundax::iostore

namespace brundax::iostore {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The partition count 3, the flags 1 | 4 | 8 and the method name differ from what the writer puts
// out, so LayoutAndHeader can tell replaced fields from copied ones.
TocFile writer_template(std::uint8_t version = 8, std::uint32_t block_size = 65536) {
    TocFile t;
    t.version = version;
    t.header_size = 144;
    t.block_entry_size = 12;
    t.method_length = 32;
    t.block_size = block_size;
    t.partition_count = 3;
    t.partition_size = ~0ULL;
    t.flags = 1 | 4 | 8;
    t.header_tail.assign(44, 0);
    // One non-zero byte lets a test tell a copied tail from a tail that was merely zero-filled.
    t.header_tail[0] = 0x42;
    t.method_names = {"Oodle"};
    return t;
}

Bytes pattern(std::size_t n, std::uint8_t salt) {
    Bytes b(n);
    // The value is cut to a byte and repeats after 256 positions; different salts give different
    // bytes at the same position, so mixed-up payloads show.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + salt);
    return b;
}

// Reads a chunk of a written container the way the game does: the id through the
// perfect hash, then the stored blocks that cover its range.
std::optional<Bytes> read_back(const TocFile& toc, const Bytes& ucas, const ChunkId& id) {
    const auto seeds = toc_seeds(toc);
    const auto slot = lookup(toc.chunk_ids, seeds, id);
    if (!slot) return std::nullopt;
    const TocOffset o = toc.offsets[*slot];
    Bytes out;
    // A chunk begins on a block boundary of the uncompressed address space, so the division gives
    // its first block: offset 131072 with blocks of 65536 starts at block 2. Whole blocks are
    // appended until the length is reached, and a block table that is too short makes at() throw.
    for (std::uint64_t b = o.offset / toc.block_size; out.size() < o.length; ++b) {
        const CompressionBlock& blk = toc.blocks.at(b);
        out.insert(out.end(), ucas.begin() + std::ptrdiff_t(blk.offset),
                   ucas.begin() + std::ptrdiff_t(blk.offset + blk.compressed_size));
    }
    return out;
}

TEST(WriteContainer, NoChunks) {
    auto w = write_container(writer_template(), 7, {});
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(w->ucas.empty());
    // The header of 144 bytes, one 4-byte seed and the empty directory index of 34 bytes; no
    // method name is written.
    EXPECT_EQ(w->toc.size(), 144u + 4 + 34);
    auto t = parse_toc_file(w->toc);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->seed_count, 1u);
    EXPECT_EQ(toc_seeds(*t), std::vector<std::int32_t>{0});
    EXPECT_TRUE(t->chunk_ids.empty());
    EXPECT_EQ(t->directory_index, empty_directory_index());
    EXPECT_EQ(t->directory_index.size(), 34u);
}

TEST(WriteContainer, LayoutAndHeader) {
    // One byte more than a block, far less than a block, and exactly one block.
    const Bytes a = pattern(65537, 1), b = pattern(100, 2), c = pattern(65536, 3);
    const Bytes meta30(30, 0xAA), meta10(10, 0xBB);
    const ContainerChunk chunks[] = {
        {ChunkId{10, 0, 0, 2}, a, meta30},
        {ChunkId{10, 0, 0, 1}, b, meta10},
        {ChunkId{11, 3, 0, 2}, c, {}},
    };
    auto w = write_container(writer_template(), 0x4252554e44415800ULL, chunks);
    ASSERT_TRUE(w.has_value());
    auto t = parse_toc_file(w->toc);
    ASSERT_TRUE(t.has_value());

    EXPECT_EQ(t->container_id, 0x4252554e44415800ULL);
    // The template's flags were 13; of these just the 8 remains, as the payloads are stored
    // uncompressed.
    EXPECT_EQ(t->flags, 8);
    EXPECT_EQ(t->partition_count, 1u);
    EXPECT_EQ(t->partition_size, ~0ULL);
    EXPECT_TRUE(t->method_names.empty());
    EXPECT_EQ(t->header_tail, writer_template().header_tail);
    EXPECT_EQ(t->overflow_count, 0u);
    EXPECT_EQ(t->seed_count, 1u);
    // Stored blocks, each padded to 16 bytes in the .ucas.
    const std::vector<CompressionBlock> blocks = {
        {0, 65536, 65536, 0}, {65536, 1, 1, 0}, {65552, 100, 100, 0}, {65664, 65536, 65536, 0}};
    // The first payload ends at 65537, which rounds up to 65552; adding 100 gives 65652, which
    // rounds up to 65664. The last block is a multiple of 16 long and adds no padding.
    EXPECT_EQ(t->blocks, blocks);
    EXPECT_EQ(w->ucas.size(), 65664u + 65536u);
    // Chunk ids are stored in the bytes at their slots, 144 bytes into the file.
    EXPECT_EQ(w->toc[144 + 8], t->chunk_ids[0].index >> 8);

    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto slot = lookup(t->chunk_ids, toc_seeds(*t), chunks[i].id);
        ASSERT_TRUE(slot.has_value());
        // Offsets count whole uncompressed blocks: 65,537 bytes take two, so the second chunk
        // starts at 131072, and its 100 bytes still take one, so the third starts at 196608.
        const std::uint64_t offsets[] = {0, 131072, 196608};
        EXPECT_EQ(t->offsets[*slot].offset, offsets[i]);
        EXPECT_EQ(t->offsets[*slot].length, chunks[i].payload.size());
        const auto bytes = read_back(*t, w->ucas, chunks[i].id);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), chunks[i].payload.begin(), chunks[i].payload.end()));
        const auto meta = toc_chunk_meta(*t, *slot);
        // A meta record is 24 bytes here: 30 given bytes are cut, 10 are followed by 14 zeros, and
        // none gives 24 zeros.
        Bytes want(24, 0);
        std::copy_n(chunks[i].meta.begin(), std::min<std::size_t>(24, chunks[i].meta.size()), want.begin());
        EXPECT_EQ(Bytes(meta.begin(), meta.end()), want);
    }
}

TEST(WriteContainer, OlderTemplatesKeepTheirMetaSize) {
    const Bytes payload = pattern(10, 0), meta(40, 0xCC);
    const ContainerChunk chunk{ChunkId{5, 0, 0, 1}, payload, meta};
    auto w = write_container(writer_template(6), 1, {&chunk, 1});
    ASSERT_TRUE(w.has_value());
    auto t = parse_toc_file(w->toc);
    ASSERT_TRUE(t.has_value());
    // Version 6 has 33-byte meta records, so the 40 given bytes are cut to 33. Writer and parser
    // must agree on this size, or bytes would be left in trailing.
    EXPECT_EQ(t->chunk_metas, Bytes(33, 0xCC));
    EXPECT_TRUE(t->trailing.empty());
}

TEST(WriteContainer, PartitionSizeCoversTheUcas) {
    const Bytes payload = pattern(300000, 4);
    const ContainerChunk chunk{ChunkId{5, 0, 0, 1}, payload, {}};
    TocFile small = writer_template();
    // The .ucas takes 300,000 bytes. A partition size of 262,144 cannot hold it in one partition
    // and is replaced by the maximum, while 1 << 30 is large enough and is kept.
    small.partition_size = 262144;
    auto w = write_container(small, 1, {&chunk, 1});
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(parse_toc_file(w->toc)->partition_size, ~0ULL);

    TocFile large = writer_template();
    large.partition_size = 1 << 30;
    auto w2 = write_container(large, 1, {&chunk, 1});
    ASSERT_TRUE(w2.has_value());
    EXPECT_EQ(parse_toc_file(w2->toc)->partition_size, 1u << 30);
}

TEST(WriteContainer, RefusesTemplatesItCannotWrite) {
    struct Case {
        std::uint8_t version;
        std::uint32_t block_size;
    };
    // These sit just outside the accepted limits: version 4 and block size 0xFFFFFF, the largest
    // 24-bit value, are written below, whereas version 3 and 0x1000000 are refused.
    for (const Case c : {Case{3, 65536}, Case{8, 0}, Case{8, 0x1000000}}) {
        SCOPED_TRACE(int(c.version));
        auto w = write_container(writer_template(c.version, c.block_size), 1, {});
        ASSERT_FALSE(w.has_value());
        EXPECT_FALSE(format_container_error(w.error()).empty());
    }
    EXPECT_TRUE(write_container(writer_template(4, 0xFFFFFF), 1, {}).has_value());

    // Each template differs from an accepted one in a single field, so the refusal can come from
    // that field alone: a tail of 43 bytes instead of 44, then block records of 8 bytes instead of
    // 12.
    TocFile short_tail = writer_template();
    short_tail.header_tail.pop_back();
    EXPECT_FALSE(write_container(short_tail, 1, {}).has_value());
    TocFile small_records = writer_template();
    small_records.block_entry_size = 8;
    EXPECT_FALSE(write_container(small_records, 1, {}).has_value());
}

}  // namespace
}  // namespace brundax::iostore
