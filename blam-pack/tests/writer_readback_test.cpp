// The container writer's output read by the container reader: every chunk resolves
// and reads back byte for byte.
#include <gtest/gtest.h>

#include <fstream>

#include "testkit/install.hpp"
#include "ue_iostore/container.hpp"
#include "ue_iostore/pack.hpp"
#include "ue_iostore/toc_file.hpp"

namespace brundax::iostore {
namespace {

using testkit::Bytes;
using testkit::noise;

TocFile engine_template(std::uint32_t block_size = 65536) {
    TocFile t;
    t.version = 8;
    t.header_size = 144;
    t.header_tail.assign(44, 0);
    t.block_entry_size = 12;
    t.method_length = 32;
    t.block_size = block_size;
    t.partition_size = ~0ULL;
    return t;
}

void save(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Container write_and_open(const testkit::TempDir& dir, const WrittenContainer& w) {
    save(dir.path() / "mod.utoc", w.toc);
    save(dir.path() / "mod.ucas", w.ucas);
    auto c = open_container(dir.path() / "mod.utoc");
    if (!c) throw std::runtime_error(format_container_error(c.error()));
    return *c;
}

TEST(WriterReadBack, EveryChunkResolvesAndReadsBack) {
    // Sizes around the block size, an empty payload, and enough chunks for buckets of several.
    std::vector<Bytes> payloads;
    std::vector<ChunkId> ids;
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 4095, 4096, 4097, 12288, 30000};
    for (std::size_t i = 0; i < 300; ++i) {
        payloads.push_back(noise(sizes[i % std::size(sizes)], i));
        ids.push_back(
            ChunkId{0x1000 + i / 3, static_cast<std::uint16_t>(i % 3), 0, static_cast<std::uint8_t>(1 + i % 2)});
    }
    std::vector<ContainerChunk> chunks;
    for (std::size_t i = 0; i < payloads.size(); ++i) chunks.push_back({ids[i], payloads[i], {}});
    auto w = write_container(engine_template(4096), 99, chunks);
    ASSERT_TRUE(w.has_value());
    testkit::TempDir dir;
    const Container c = write_and_open(dir, *w);
    auto toc = parse_toc_file(w->toc);
    ASSERT_TRUE(toc.has_value());
    EXPECT_EQ(toc->overflow_count, 0u);
    const auto seeds = toc_seeds(*toc);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        const auto slot = resolve_chunk_index(toc->chunk_ids, seeds, toc->version, ids[i]);
        ASSERT_TRUE(slot.has_value());
        const ContainerEntry& e = c.entries.at(*slot);
        EXPECT_EQ(e.chunk_id, ids[i].id);
        EXPECT_EQ(e.chunk_index, ids[i].index);
        auto bytes = read_container_chunk(c, e, std::nullopt, {});
        ASSERT_TRUE(bytes.has_value()) << format_container_error(bytes.error());
        EXPECT_EQ(*bytes, payloads[i]);
    }
    EXPECT_EQ(c.container_id, 99u);
    EXPECT_EQ(c.mount_point, "/");
    EXPECT_TRUE(c.files.empty());
}

TEST(WriterReadBack, OverflowChunksAreListedAndStillRead) {
    // Identical ids share a bucket at every table size: all attempts overflow, the first
    // size (1) is kept, and its one bucket, all three chunks, goes to the overflow list.
    const Bytes a = noise(100, 1), b = noise(200, 2), other = noise(50, 3);
    const ContainerChunk chunks[] = {
        {ChunkId{7, 0, 0, 1}, a, {}}, {ChunkId{8, 0, 0, 2}, other, {}}, {ChunkId{7, 0, 0, 1}, b, {}}};
    auto w = write_container(engine_template(), 1, chunks);
    ASSERT_TRUE(w.has_value());
    auto toc = parse_toc_file(w->toc);
    ASSERT_TRUE(toc.has_value());
    EXPECT_EQ(toc->seed_count, 1u);
    const auto overflow = toc_overflow(*toc);
    ASSERT_EQ(overflow, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(toc_seeds(*toc), std::vector<std::int32_t>{0});

    testkit::TempDir dir;
    const Container c = write_and_open(dir, *w);
    // The overflow slots hold the chunks in bucket order, and each reads back.
    const Bytes* expected[] = {&a, &other, &b};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(c.entries.at(overflow[k]).chunk_id, chunks[k].id.id);
        EXPECT_EQ(*read_container_chunk(c, c.entries.at(overflow[k]), std::nullopt, {}), *expected[k]);
    }
    EXPECT_FALSE(resolve_chunk_index(toc->chunk_ids, toc_seeds(*toc), toc->version, chunks[1].id).has_value());
}

}  // namespace
}  // namespace brundax::iostore
