// The directory index's path map: lookups, replacing, growth and copies.
#include <ue_iostore/container.hpp>
#include <ue_iostore/work.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

namespace brundax::iostore {
namespace {

std::map<std::string, std::uint32_t> as_map(const FileIndex& index) {
    std::map<std::string, std::uint32_t> m;
    for (const auto& [path, toc_index] : index) m.emplace(std::string(path), toc_index);
    return m;
}

// What someone crafting a directory index could compute if the table's hash had
// fixed keys: the multiply-mix hash under the constants it once used. Paths whose
// hashes agree in their low bits under it would share one run of slots.
std::uint64_t hash_under_fixed_keys(std::string_view s, std::uint64_t seed) {
    constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;
    auto mix = [](std::uint64_t a, std::uint64_t b) {
        const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
    };
    auto load = [](const char* p, std::size_t n) {
        std::uint64_t v = 0;
        if (n != 0) std::memcpy(&v, p, n);
        return v;
    };
    const char* p = s.data();
    std::size_t n = s.size();
    seed ^= k0 ^ n;
    for (; n > 16; p += 16, n -= 16) seed = mix(load(p, 8) ^ k1, load(p + 8, 8) ^ seed);
    const std::uint64_t a = load(p, n > 8 ? 8 : n), b = n > 8 ? load(p + 8, n - 8) : 0;
    return mix(k2 ^ s.size(), mix(a ^ k1, b ^ seed));
}

TEST(FileIndex, PathsChosenToCollideDoNotPileUp) {
    // 3,000 names whose fixed-key hashes all fall in the first 64 of the 4,096 slots a
    // table of 3,000 paths has: with those keys every insert and every lookup would walk
    // the run they make, some 4.5 million slots in all.
    const std::uint64_t root = hash_under_fixed_keys("", 0);
    std::vector<std::string> names;
    for (std::uint64_t i = 0; names.size() < 3000; ++i) {
        std::string name = "f" + std::to_string(i);
        if ((hash_under_fixed_keys(name, root) & 4095) < 64) names.push_back(std::move(name));
    }
    const std::uint64_t before = reader_work().index_probes;
    FileIndex index;
    index.reserve(names.size(), names.size() * 8);
    for (std::uint32_t i = 0; i < names.size(); ++i) index.insert_or_assign(names[i], i);
    for (std::uint32_t i = 0; i < names.size(); ++i) ASSERT_EQ(index.at(names[i]), i);
    EXPECT_LT(reader_work().index_probes - before, 20 * names.size());
}

TEST(FileIndex, FindsReplacesAndGrowsWithoutLosingPaths) {
    FileIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find("a"), index.end());
    std::map<std::string, std::uint32_t> expected;
    // Without a reserve the text and the table both grow many times.
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const std::string dir = "Content/Group" + std::to_string(i % 7) + "/";
        const std::string name = "tag_" + std::to_string(i % 3000) + ".uasset";
        index.insert_or_assign(dir, name, i);
        expected[dir + name] = i;
    }
    index.insert_or_assign("", 1);
    expected[""] = 1;
    EXPECT_EQ(index.size(), expected.size());
    EXPECT_EQ(as_map(index), expected);
    for (const auto& [path, toc_index] : expected) {
        ASSERT_EQ(index.count(path), 1u) << path;
        EXPECT_EQ(index.at(path), toc_index) << path;
    }
    EXPECT_FALSE(index.contains("Content/Group0/tag_1.uasse"));
    EXPECT_FALSE(index.contains("Content/Group0/tag_1.uasset/"));
    EXPECT_THROW((void)index.at("missing"), std::out_of_range);
}

TEST(FileIndex, CopiesOwnTheirText) {
    auto copy = std::make_unique<FileIndex>();
    FileIndex original{{"a/b.bin", 3}, {"c.bin", 4}, {"a/b.bin", 5}};
    EXPECT_EQ(original.size(), 2u);
    *copy = original;
    FileIndex moved = std::move(original);
    original = FileIndex{};
    EXPECT_EQ(*copy, moved);
    EXPECT_EQ(copy->at("a/b.bin"), 5u);
    FileIndex again(*copy);
    copy.reset();
    EXPECT_EQ(again, moved);
    EXPECT_EQ(as_map(again), (std::map<std::string, std::uint32_t>{{"a/b.bin", 5}, {"c.bin", 4}}));
    EXPECT_NE(again, (FileIndex{{"a/b.bin", 5}, {"c.bin", 3}}));
    EXPECT_NE(again, (FileIndex{{"a/b.bin", 5}}));
}

TEST(FileIndex, IteratesInAddOrderWithRandomAccess) {
    static_assert(std::random_access_iterator<FileIndex::const_iterator>);
    FileIndex index;
    const std::vector<std::string> paths = {"b/one.bin", "", "a/two.bin", "b/three.uasset", "c"};
    for (std::uint32_t i = 0; i < paths.size(); ++i) index.insert_or_assign(paths[i], 10 + i);
    index.insert_or_assign("a/two.bin", 99);  // a new index, the same place
    ASSERT_EQ(index.size(), paths.size());
    ASSERT_EQ(index.end() - index.begin(), std::ptrdiff_t(paths.size()));
    std::size_t k = 0;
    for (const auto& [path, toc_index] : index) {
        EXPECT_EQ(path, paths[k]);
        EXPECT_EQ(toc_index, k == 2 ? 99u : 10 + k);
        ++k;
    }
    for (std::size_t n = paths.size(); n-- > 0;) {
        const auto it = index.begin() + std::ptrdiff_t(n);
        EXPECT_EQ(it->first, paths[n]);
        EXPECT_EQ((*it).first, index.begin()[std::ptrdiff_t(n)].first);
        EXPECT_EQ(index.find(paths[n]), it);
        EXPECT_EQ(std::prev(index.end(), std::ptrdiff_t(paths.size() - n)), it);
    }
    EXPECT_LT(index.begin(), index.find("c"));
}

}  // namespace
}  // namespace brundax::iostore
