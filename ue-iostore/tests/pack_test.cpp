#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "ue_iostore/pack.hpp"

namespace brundax::iostore {
namespace {

std::vector<ChunkId> numbered_ids(std::size_t n) {
    std::vector<ChunkId> ids;
    for (std::size_t i = 1; i <= n; ++i) ids.push_back(ChunkId{i, 0, 0, 1});
    return ids;
}

// The table's chunk hash: FNV-1 over the 12 stored id bytes.
std::uint64_t fnv(const ChunkId& id, std::uint64_t seed) {
    const std::uint8_t stored[12] = {std::uint8_t(id.id),       std::uint8_t(id.id >> 8),  std::uint8_t(id.id >> 16),
                                     std::uint8_t(id.id >> 24), std::uint8_t(id.id >> 32), std::uint8_t(id.id >> 40),
                                     std::uint8_t(id.id >> 48), std::uint8_t(id.id >> 56), std::uint8_t(id.index >> 8),
                                     std::uint8_t(id.index),    id.pad,                    id.chunk_type};
    std::uint64_t h = seed ? seed : 0xcbf29ce484222325ULL;
    for (std::uint8_t b : stored) h = (h * 0x100000001b3ULL) ^ b;
    return h;
}

TEST(ChunkIdHash, FirstProductOfTheOffsetBasis) {
    EXPECT_EQ(0xcbf29ce484222325ULL * 0x100000001b3ULL, 0xaf63bd4c8601b7dfULL);
}

TEST(PerfectHash, SmallVectors) {
    struct Case {
        std::size_t n;
        std::vector<std::int32_t> seeds;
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

TEST(PerfectHash, EmptyAndIdenticalIds) {
    const PerfectHashTable none = build_perfect_hash({});
    EXPECT_EQ(none.seeds, std::vector<std::int32_t>{0});
    EXPECT_TRUE(none.slots.empty());

    const std::vector<ChunkId> twins = {ChunkId{9, 0, 0, 1}, ChunkId{9, 0, 0, 1}};
    const PerfectHashTable t = build_perfect_hash(twins);
    EXPECT_EQ(t.seeds, std::vector<std::int32_t>{0});
    EXPECT_EQ(t.slots, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(t.overflow, (std::vector<std::uint32_t>{0, 1}));
}

// The lookup the game performs.
std::optional<std::uint32_t> lookup(std::span<const ChunkId> table, std::span<const std::int32_t> seeds,
                                    const ChunkId& id) {
    if (table.empty() || seeds.empty()) return std::nullopt;
    const std::int32_t seed = seeds[fnv(id, 0) % seeds.size()];
    if (seed == 0) return std::nullopt;
    const std::uint64_t slot =
        seed < 0 ? std::uint64_t(-std::int64_t{seed} - 1) : fnv(id, std::uint64_t(seed)) % table.size();
    if (slot >= table.size() || !(table[slot] == id)) return std::nullopt;
    return static_cast<std::uint32_t>(slot);
}

TEST(PerfectHash, ThousandsOfIdsResolveWithoutOverflow) {
    std::vector<ChunkId> ids;
    for (std::uint64_t i = 0; i < 5000; ++i)
        ids.push_back(ChunkId{i * 0x9E3779B97F4A7C15ULL, static_cast<std::uint16_t>(i % 3), 0,
                              static_cast<std::uint8_t>(1 + i % 2)});
    const PerfectHashTable t = build_perfect_hash(ids);
    ASSERT_TRUE(t.overflow.empty());
    std::vector<ChunkId> table(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) table[t.slots[i]] = ids[i];
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(lookup(table, t.seeds, ids[i]), t.slots[i]) << i;
    EXPECT_EQ(lookup(table, t.seeds, ChunkId{12345, 0, 0, 9}), std::nullopt);
}

}  // namespace
}  // namespace brundax::iostore
