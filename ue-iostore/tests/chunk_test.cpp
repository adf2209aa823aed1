// Reading chunks: block lookup, partitions, limits, stored and zlib blocks, and
// the failures of damaged containers.
#include "test_util.hpp"

#include <testkit/iostore_builder.hpp>
#include <ue_iostore/container.hpp>
#include <ue_iostore/work.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace brundax::iostore {
namespace {

using test::TempDir;
using testkit::Bytes;
using testkit::TocChunk;
using testkit::TocOptions;

// An empty path list, passed wherever a read takes one. The Oodle case of
// TheFirstBytesOfALargeBlockDecodeLittleMoreThanThem still decodes with it, so an empty list does
// not turn Oodle off.
const std::vector<std::filesystem::path> kNoOodle;

// Builds a container, writes it to a temporary folder and opens it again, keeping the source
// chunks as the expected bytes. The opened container is a plain value that tests may change:
// editing its blocks, entries or methods leaves the files on disk alone, which is how a table that
// disagrees with the stored bytes is made.
struct Fixture {
    TempDir dir;
    std::vector<TocChunk> chunks;
    Container container;

    // An empty chunk list selects default_chunks(), so a container with no chunks cannot be asked
    // for here.
    explicit Fixture(TocOptions options = {}, std::vector<TocChunk> c = {}) {
        chunks = c.empty() ? default_chunks() : std::move(c);
        auto built = testkit::build_container(chunks, options);
        auto opened = open_container(testkit::write_container(dir.path(), "Pack", built));
        EXPECT_TRUE(opened.has_value());
        container = std::move(*opened);
    }
    // The sizes cover the block boundaries for 64 KiB blocks: 1,000 bytes is part of one block,
    // 200,000 is three whole blocks and 3,392 bytes, 131,072 is exactly two blocks, 77 is one byte
    // more than the limit of 76 used below, and the last chunk is empty. One chunk is stored
    // rather than compressed, and one has no path.
    static std::vector<TocChunk> default_chunks() {
        return {
            {0xA, 0, 1, testkit::pattern_bytes(1000, 11), "Small.uasset", true},
            {0xB, 0, 2, testkit::pattern_bytes(200000, 12), "Dir/Large.ubulk", true},
            {0xC, 0, 1, testkit::pattern_bytes(131072, 13), "Dir/Stored.bin", false},
            {0xD, 0, 6, testkit::pattern_bytes(77, 14), "", true},
            {0xE, 0, 1, {}, "Empty.bin", true},
        };
    }
    // Gives a reference into container.entries, so it is good only while that vector stays as it
    // is. Tests that want another offset or length copy the entry first.
    const ContainerEntry& entry(std::uint64_t id) const {
        for (const auto& e : container.entries)
            if (e.chunk_id == id) return e;
        throw std::runtime_error("no such chunk");
    }
    const Bytes& data(std::uint64_t id) const {
        for (const auto& c : chunks)
            if (c.id == id) return c.data;
        throw std::runtime_error("no such chunk");
    }
};

TEST(ReadContainerChunk, EveryChunkReadsWholeAndByLimit) {
    for (bool partitioned : {false, true}) {
        TocOptions o;
        // 69,632 bytes: room for one 64 KiB block stored raw, but not for two. The 131,072 stored
        // bytes of chunk 0xC alone therefore need more than one partition file.
        if (partitioned) o.partition_size = 65536 + 4096;  // several partition files
        Fixture f(o);
        if (partitioned) {
            EXPECT_TRUE(std::filesystem::exists(f.dir / "Pack_s1.ucas"));
            EXPECT_TRUE(std::filesystem::exists(f.dir / "Pack_s2.ucas"));
        }
        for (const auto& chunk : f.chunks) {
            const auto& e = f.entry(chunk.id);
            auto whole = read_container_chunk(f.container, e, std::nullopt, kNoOodle);
            ASSERT_TRUE(whole.has_value()) << format_container_error(whole.error());
            EXPECT_EQ(*whole, chunk.data) << chunk.id;
            // Nothing, one byte, a short header, exactly one block, one byte into the second
            // block, and more than the longest chunk holds.
            for (std::uint64_t limit : {0ull, 1ull, 76ull, 65536ull, 65537ull, 10000000ull}) {
                auto head = read_container_chunk(f.container, e, limit, kNoOodle);
                ASSERT_TRUE(head.has_value());
                // A limit beyond the end is no error: the read gives the whole chunk. For the
                // 77-byte chunk, limit 76 gives 76 bytes and limit 65,536 gives 77.
                const std::size_t n = std::min<std::size_t>(limit, chunk.data.size());
                EXPECT_EQ(*head, Bytes(chunk.data.begin(), chunk.data.begin() + static_cast<std::ptrdiff_t>(n)));
            }
        }
    }
}

// Four threads read all five chunks five times over through one shared container, without a lock,
// so reading must not change the container in a way that other readers could see.
TEST(ReadContainerChunk, ReadsRunAtOnceOnSeveralThreads) {
    TocOptions o;
    o.partition_size = 65536 + 4096;
    Fixture f(o);
    std::vector<std::thread> threads;
    // The threads only count their mismatches; the check itself runs on the main thread once all
    // of them have been joined.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                for (const auto& chunk : f.chunks) {
                    auto r = read_container_chunk(f.container, f.entry(chunk.id), std::nullopt, kNoOodle);
                    // A failed read counts as wrong too, and is tested first because a result
                    // without a value must not be dereferenced.
                    if (!r || *r != chunk.data) ++wrong;
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ReadContainerChunk, ChunkStartingInsideABlockIsCutOut) {
    // Block size 65,536, offset 100,000, length 50,000: blocks 1 and 2, bytes 34,464 on;
    // zlib blocks are cut from their output, stored ones read in place.
    for (bool compress : {true, false}) {
        Fixture f({}, {{0x1, 0, 1, testkit::pattern_bytes(200000, 5), "x", compress}});
        // A copy, moved to start inside the data. The range ends at 150,000, so block 1 gives
        // 31,072 bytes and block 2 the first 18,928 of its own.
        ContainerEntry e = f.container.entries[0];
        e.offset = 100000;
        e.length = 50000;
        auto r = read_container_chunk(f.container, e, std::nullopt, kNoOodle);
        ASSERT_TRUE(r.has_value()) << compress;
        const Bytes& all = f.chunks[0].data;
        EXPECT_EQ(*r, Bytes(all.begin() + 100000, all.begin() + 150000)) << compress;
        // With limit 76 only block 1 is needed: make block 2 unreadable to show it.
        f.container.blocks[2].method = 200;
        // The 76 bytes run from 34,464 to 34,540 within block 1, so the read must finish without
        // looking up the method of block 2.
        auto head = read_container_chunk(f.container, e, 76, kNoOodle);
        ASSERT_TRUE(head.has_value()) << compress;
        EXPECT_EQ(*head, Bytes(all.begin() + 100000, all.begin() + 100076)) << compress;
        // The counterpart of the limited read: all 50,000 bytes reach into block 2, whose method
        // number 200 names no entry of the methods table. Without this failure, the success above
        // would not show that block 2 was skipped.
        EXPECT_FALSE(read_container_chunk(f.container, e, std::nullopt, kNoOodle).has_value()) << compress;
    }
}

TEST(ReadContainerChunk, ChunksInOneBlockReadOneAfterAnotherDecodeItOnceThroughACache) {
    // Blocks of 8 MiB, the first zlib, and 2,000 chunks of 76 bytes over it, as a
    // crafted table may place them: read one after another through one cache the
    // block is decoded once, where each read alone decodes all of it.
    TocOptions o;
    // The data is 100,000 bytes longer than one block, so there is a second, short block for the
    // reads over the border.
    o.block_size = 8u << 20;
    const Bytes all = testkit::pattern_bytes((8u << 20) + 100000, 3);
    Fixture f(o, {{0x1, 0, 2, all, "Blob.ubulk", true}});
    ASSERT_EQ(f.container.blocks.size(), 2u);
    // The decode counts below mean something only if the first block is really compressed.
    ASSERT_EQ(f.container.methods.at(f.container.blocks[0].method), "Zlib");
    ContainerEntry e = f.container.entries[0];
    e.length = 76;
    const auto slice = [&](std::uint64_t at, std::uint64_t n) {
        return Bytes(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + n));
    };

    BlockCache cache;
    // Work is measured as the difference from this snapshot, which is not taken again in this
    // test. The expected block counts therefore add up: 1 after the first loop, 2 after the border
    // reads, 5 after three reads without the cache.
    const ReaderWork before = reader_work();
    for (std::uint64_t i = 0; i < 2000; ++i) {
        // Each read starts 4,001 bytes after the last one. The final one ends at 1,999 * 4,001 +
        // 76 = 7,998,075, still inside the first block of 8,388,608 bytes, so the decode only ever
        // has to move forward.
        e.offset = i * 4001;
        auto r = read_container_chunk(f.container, e, std::nullopt, kNoOodle, &cache);
        ASSERT_TRUE(r.has_value()) << i;
        ASSERT_EQ(*r, slice(e.offset, 76)) << i;
    }
    EXPECT_EQ(reader_work().blocks_decoded - before.blocks_decoded, 1u);
    EXPECT_EQ(reader_work().bytes_decoded - before.bytes_decoded, 1999u * 4001 + 76);  // as far as the last chunk

    // Reads over the border of the two blocks, again and again: the second block
    // is decoded once, and the first is still kept.
    e.offset = (8u << 20) - 10;
    e.length = 20;
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(*read_container_chunk(f.container, e, std::nullopt, kNoOodle, &cache), slice(e.offset, 20));
    e.offset = 5;
    ASSERT_EQ(*read_container_chunk(f.container, e, std::nullopt, kNoOodle, &cache), slice(5, 20));
    EXPECT_EQ(reader_work().blocks_decoded - before.blocks_decoded, 2u);

    // Without a cache every read decodes its block.
    for (std::uint64_t i = 0; i < 3; ++i) ASSERT_EQ(*read_container_chunk(f.container, e, 76, kNoOodle), slice(5, 20));
    EXPECT_EQ(reader_work().blocks_decoded - before.blocks_decoded, 5u);
}

TEST(ReadContainerChunk, TheFirstBytesOfALargeBlockDecodeLittleMoreThanThem) {
    // One 15 MiB block of zeros (zlib: 15 KB stored; Oodle: 60 fill quanta, 360
    // bytes) and a 76-byte header read of it: zlib stops after the 76 bytes,
    // Oodle after its first 256 KiB quantum, where both decoded all 15 MiB.
    struct Case {
        // The method the container is built with, and how many bytes an uncached read of 76 bytes
        // may decode under it.
        const char* method;
        std::uint64_t decoded;
    };
    for (const Case& k : {Case{"Zlib", 76}, Case{"Oodle", 256u << 10}}) {
        SCOPED_TRACE(k.method);
        TocOptions o;
        o.block_size = 15u << 20;
        o.method = k.method;
        Bytes zeros(15u << 20, 0);
        // The byte also makes the whole reads below meaningful: a cache that filled the rest of
        // the block with more zeros, instead of carrying the decode on, would not match.
        zeros[300000] = 7;  // past the first Oodle quantum
        Fixture f(o, {{0x1, 0, 2, zeros, "Zeros.uasset", true}});
        ASSERT_EQ(f.container.blocks.size(), 1u);
        const ContainerEntry& e = f.container.entries[0];

        ReaderWork before = reader_work();
        auto head = read_container_chunk(f.container, e, 76, kNoOodle);
        ASSERT_TRUE(head.has_value()) << format_container_error(head.error());
        EXPECT_EQ(*head, Bytes(76, 0));
        EXPECT_EQ(reader_work().blocks_decoded - before.blocks_decoded, 1u);
        EXPECT_EQ(reader_work().bytes_decoded - before.bytes_decoded, k.decoded);

        // Through a cache: the part decoded first serves reads within it; a read
        // that wants more carries the decode on, so the block is decoded once.
        BlockCache cache;
        // Taken again because the uncached read above has already added to the counters.
        before = reader_work();
        ASSERT_EQ(*read_container_chunk(f.container, e, 76, kNoOodle, &cache), Bytes(76, 0));
        ASSERT_EQ(*read_container_chunk(f.container, e, 50, kNoOodle, &cache), Bytes(50, 0));
        auto whole = read_container_chunk(f.container, e, std::nullopt, kNoOodle, &cache);
        ASSERT_TRUE(whole.has_value());
        EXPECT_TRUE(*whole == zeros);
        ASSERT_TRUE(*read_container_chunk(f.container, e, std::nullopt, kNoOodle, &cache) == zeros);
        EXPECT_EQ(reader_work().blocks_decoded - before.blocks_decoded, 1u);
        // The four cached reads together decode each of the 15 MiB once. Starting again for the
        // whole read would count the first part twice and go over this number.
        EXPECT_EQ(reader_work().bytes_decoded - before.bytes_decoded, 15u << 20);
    }
}

TEST(ReadContainerChunk, EmptyReadsOpenNoFile) {
    Fixture f;
    // The container is already open, so its tables are in memory; only reads that need block data
    // have to open this file.
    std::filesystem::remove(f.dir / "Pack.ucas");
    auto e = f.entry(0xA);
    auto r = read_container_chunk(f.container, e, 0, kNoOodle);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    auto empty = read_container_chunk(f.container, f.entry(0xE), std::nullopt, kNoOodle);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // The same entry without a limit does need the file. Its failure shows that the two reads
    // above succeeded because they never tried to open it.
    auto missing = read_container_chunk(f.container, e, std::nullopt, kNoOodle);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(format_container_error(missing.error()), "io error: No such file or directory (os error 2)");
}

TEST(ReadContainerChunk, PartitionComesFromTheBlockOffset) {
    // Partition size 1 GiB and a block at 1 GiB + 16: partition 1 at position 16.
    Fixture f({}, {{0x1, 0, 1, Bytes(100, 0x5A), "x", false}});
    // The 16 leading bytes fill the partition up to the block's position. The block's 100 bytes
    // are followed by padding up to 112, the next multiple of 16, because a read takes a block's
    // rounded size from the file.
    Bytes part1(16, 0);
    part1.insert(part1.end(), 112, 0x5A);
    testkit::write_file(f.dir / "Pack_s1.ucas", part1);
    // With partition 0 gone, a read that picked the wrong partition would fail instead of finding
    // similar bytes there.
    std::filesystem::remove(f.dir / "Pack.ucas");
    f.container.partition_size = 1073741824;
    // 1,073,741,840 / 1,073,741,824 is 1, remainder 16: the quotient picks the partition file and
    // the remainder is the position in it.
    f.container.blocks[0].offset = 1073741840;
    auto r = read_container_chunk(f.container, f.container.entries[0], std::nullopt, kNoOodle);
    ASSERT_TRUE(r.has_value()) << format_container_error(r.error());
    EXPECT_EQ(*r, Bytes(100, 0x5A));
    // Partition 0 carries no number, later ones get "_s" and theirs. Only the last extension is
    // replaced, so the dot in "a.b" stays.
    EXPECT_EQ(partition_path("/p/global.utoc", 0), "/p/global.ucas");
    EXPECT_EQ(partition_path("/p/global.utoc", 3), "/p/global_s3.ucas");
    EXPECT_EQ(partition_path("/p/a.b.utoc", 1), "/p/a.b_s1.ucas");
}

TEST(ReadContainerChunk, StoredBlocksReadTheirRoundedSizeAndMayComeUpShort) {
    Fixture f({}, {{0x1, 0, 1, testkit::pattern_bytes(40000, 9), "x", false}});
    // The stored block claims 30,000 stored bytes for 40,000: the chunk comes back short.
    f.container.blocks[0].compressed_size = 30000;
    auto r = read_container_chunk(f.container, f.container.entries[0], std::nullopt, kNoOodle);
    ASSERT_TRUE(r.has_value());
    // For a stored block the compressed size decides how many bytes come out, even where the
    // uncompressed size promises 40,000.
    EXPECT_EQ(*r, Bytes(f.chunks[0].data.begin(), f.chunks[0].data.begin() + 30000));
    // A partition file that ends inside a block's rounded size.
    std::filesystem::resize_file(f.dir / "Pack.ucas", 29992);
    // 30,000 is already a multiple of 16, so the read wants exactly that many bytes and the file
    // now ends 8 short. This is an error, unlike the short block above, whose table entry agreed
    // with what was read.
    auto cut = read_container_chunk(f.container, f.container.entries[0], std::nullopt, kNoOodle);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(format_container_error(cut.error()), "io error: failed to fill whole buffer");
}

TEST(ReadContainerChunk, BadTablesFailWithoutFaulting) {
    Fixture f;
    const auto e = f.entry(0xB);
    {
        // Each case damages its own copy, so that no damage carries over into the next.
        Container c = f.container;
        // Finding the first block means dividing the entry's offset by this size, so zero has to
        // be refused before the lookup.
        c.block_size = 0;
        auto r = read_container_chunk(c, e, std::nullopt, kNoOodle);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(format_container_error(r.error()), "io error: container has a compression block size of 0");
    }
    {
        ContainerEntry beyond = e;
        // With 64 KiB blocks this offset falls in block 16,777,215, while the container has eight.
        beyond.offset = (1ull << 40) - 1;
        beyond.length = (1ull << 40) - 1;  // a 40-bit length: nothing is reserved for it
        auto r = read_container_chunk(f.container, beyond, std::nullopt, kNoOodle);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ContainerErrorKind::Io);
        EXPECT_NE(format_container_error(r.error()).find("compression block"), std::string::npos);
    }
    {
        ContainerEntry wrap = e;
        // Offset plus length wraps around 64 bits to 89, which unchecked would look like a range
        // ending near the start of the data.
        wrap.offset = UINT64_MAX - 10;
        wrap.length = 100;
        EXPECT_FALSE(read_container_chunk(f.container, wrap, std::nullopt, kNoOodle).has_value());
    }
    {
        Container c = f.container;
        // The methods table has two entries, so 5 has no name and the error gives the number
        // instead. The last case below gives a name that exists but is not supported, which the
        // error spells in lower case.
        for (auto& b : c.blocks) b.method = 5;
        auto r = read_container_chunk(c, e, std::nullopt, kNoOodle);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(format_container_error(r.error()), "unsupported compression method method 5");
    }
    {
        Container c = f.container;
        for (auto& b : c.blocks) b.offset = (1ull << 40) - 16;  // far past the partition's end
        auto r = read_container_chunk(c, e, std::nullopt, kNoOodle);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(format_container_error(r.error()), "io error: failed to fill whole buffer");
    }
    {
        Container c = f.container;
        for (auto& b : c.blocks) b.uncompressed_size = 0xFFFFFF;  // promises more than a stream can hold
        auto r = read_container_chunk(c, e, std::nullopt, kNoOodle);
        // zlib stops at the end of its stream: the chunk simply comes out whole.
        ASSERT_TRUE(r.has_value());
    }
    {
        Container c = f.container;
        c.methods[1] = "LZ4";
        auto r = read_container_chunk(c, e, std::nullopt, kNoOodle);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(format_container_error(r.error()), "unsupported compression method lz4");
    }
}

TEST(ReadContainerChunk, HostileBlockTablesReserveLittle) {
    // Ten thousand empty "Oodle" blocks each promising 16 MiB: the read fails at the
    // first block, having reserved no more than the blocks could produce.
    Fixture f;
    Container c = f.container;
    c.methods.push_back("Oodle");
    // Method 2 is the name just added behind the table's two. All blocks sit at offset 0, but
    // blocks of no stored bytes overlap nothing, so the refusal of shared bytes does not hide the
    // Oodle failure expected here.
    c.blocks.assign(10000, CompressionBlock{0, 0, 0xFFFFFF, 2});
    ContainerEntry e{};
    // Long enough to cover all ten thousand blocks at 64 KiB each, so the read has to consider the
    // whole table.
    e.length = 10000ull * 65536;
    auto r = read_container_chunk(c, e, std::nullopt, kNoOodle);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ContainerErrorKind::OodleFailed);
}

TEST(ReadContainerChunk, BlocksThatShareStoredBytesAreRefusedBeforeAnyIsDecoded) {
    // A chunk of 250 zlib blocks of 4 KiB of zeros. Pointed at one stored block, a
    // table of a few kilobytes would make the read inflate it 250 times (with the
    // engine's largest blocks, gigabytes from a few kilobytes).
    TocOptions o;
    o.block_size = 4096;
    Fixture f(o, {{0x1, 0, 2, Bytes(250 * 4096, 0), "Tags/big/huge-weap.ubulk", true}});
    ASSERT_EQ(f.container.blocks.size(), 250u);
    // One change to a copy of the block table, and the exact error it must lead to. The error
    // names the two blocks by their positions in the table, the lower one first.
    struct Case {
        const char* what;
        std::function<void(std::vector<CompressionBlock>&)> change;
        const char* refusal;  // nullptr: the chunk reads whole
    };
    const Case cases[] = {
        {"every block names the first one's bytes",
         [](auto& b) { std::fill(b.begin(), b.end(), b[0]); },
         "io error: damaged container: compression blocks 0 and 1 share stored bytes"},
        {"one block starts inside another",
         [](auto& b) { b[7].offset = b[6].offset + 16; },
         "io error: damaged container: compression blocks 6 and 7 share stored bytes"},
        {"a late block names an early one's bytes",
         [](auto& b) { b[200] = b[3]; },
         "io error: damaged container: compression blocks 3 and 200 share stored bytes"},
        {"the blocks stored in reverse order", [](auto& b) {
             // Only the offsets trade places; each entry keeps its sizes. That works because all
             // 250 blocks hold the same zeros and so compress to the same length. Blocks out of
             // file order are allowed as long as none share bytes.
             std::vector<std::uint64_t> at;
             for (const auto& blk : b) at.push_back(blk.offset);
             for (std::size_t i = 0; i < b.size(); ++i) b[i].offset = at[b.size() - 1 - i];
         },
         nullptr},
    };
    for (const Case& c : cases) {
        Container changed = f.container;
        c.change(changed.blocks);
        const ReaderWork before = reader_work();
        auto r = read_container_chunk(changed, changed.entries[0], std::nullopt, kNoOodle);
        const std::uint64_t decoded = reader_work().blocks_decoded - before.blocks_decoded;
        if (c.refusal) {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(format_container_error(r.error()), c.refusal) << c.what;
            // The refusal must come before any decoding: finding the overlap only on reaching
            // block 200 would already have cost the blocks before it.
            EXPECT_EQ(decoded, 0u) << c.what;
        } else {
            ASSERT_TRUE(r.has_value()) << c.what << ": " << format_container_error(r.error());
            EXPECT_EQ(*r, f.chunks[0].data) << c.what;
            EXPECT_EQ(decoded, 250u) << c.what;
        }
    }
}

Bytes zlib(const Bytes& data) {
    // The length goes in as the room available, the worst case for this input, and comes back as
    // the size really written, to which the buffer is then cut.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    Bytes out(len);
    EXPECT_EQ(compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(len);
    return out;
}

TEST(DecompressBlock, MethodNamesInAnyCase) {
    const Bytes data = testkit::pattern_bytes(5000, 3);
    const Bytes packed = zlib(data);
    for (const char* m : {"zlib", "ZLIB", "Zlib"}) {
        auto r = decompress_block(m, packed, data.size(), kNoOodle);
        ASSERT_TRUE(r.has_value()) << m;
        EXPECT_EQ(*r, data);
    }
    // These names mean stored data: the input is passed through and cut to the block size, here
    // 4,000 of 5,000 bytes.
    for (const char* m : {"", "None", "NONE"}) {
        auto r = decompress_block(m, data, 4000, kNoOodle);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, Bytes(data.begin(), data.begin() + 4000));
    }
}

TEST(DecompressBlock, ZlibStopsAtTheBlockSize) {
    const Bytes data = testkit::pattern_bytes(5000, 3);
    const Bytes packed = zlib(data);
    struct Case {
        const char* what;
        Bytes input;
        std::uint64_t size;
        bool ok;
    };
    Bytes damaged = packed;
    damaged[damaged.size() / 2] ^= 0xFF;
    // A zlib stream ends with a checksum of the output, so this one inflates to the right bytes
    // and still has to be refused.
    Bytes bad_checksum = packed;
    bad_checksum.back() ^= 1;
    // The size is the room for output, not a promise: the 5,000-byte stream fits in 6,000 and
    // comes out as 5,000 bytes. With 4,999 it cannot reach its end, which is an error rather than
    // a cut result. A chunk read with a limit differs in this, as it may stop in the middle of a
    // stream.
    const Case cases[] = {
        {"exact", packed, 5000, true},
        {"bytes after the stream", [&] { Bytes b = packed; b.resize(b.size() + 9, 0); return b; }(), 5000, true},
        {"stream shorter than the block", packed, 6000, true},
        {"stream wants more than the block", packed, 4999, false},
        {"truncated", Bytes(packed.begin(), packed.end() - 10), 5000, false},
        {"damaged", damaged, 5000, false},
        {"bad checksum", bad_checksum, 5000, false},
        {"empty input", {}, 5000, false},
        {"no output room", packed, 0, false},
    };
    for (const auto& c : cases) {
        auto r = decompress_block("Zlib", c.input, c.size, kNoOodle);
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(*r, data) << c.what;
        } else {
            EXPECT_EQ(format_container_error(r.error()), "zlib decompress failed: corrupt deflate stream") << c.what;
        }
    }
}

TEST(JoinContainerPath, MountPointInFrontWithoutADoubledSlash) {
    Container c;
    // Without a mount point the path comes back unchanged.
    EXPECT_EQ(join_container_path(c, "Meteorite/Content/x.uasset"), "Meteorite/Content/x.uasset");
    c.mount_point = "../../../";
    EXPECT_EQ(join_container_path(c, "Meteorite/Content/x.uasset"), "../../../Meteorite/Content/x.uasset");
    EXPECT_EQ(join_container_path(c, "/x.uasset"), "../../../x.uasset");
    c.mount_point = "/Game";
    // A slash is dropped when both sides bring one, but none is added when neither does. A mount
    // point meant as a folder has to end in its own slash.
    EXPECT_EQ(join_container_path(c, "x"), "/Gamex");
}

TEST(ChunkStoredBytes, CountTheBlocksThatHoldTheRange) {
    // A chunk of 200,000 bytes in zlib blocks of 64 KiB: four blocks.
    TocOptions o;
    o.method = "Zlib";
    Fixture f(o);
    const ContainerEntry& e = f.entry(0xB);
    const std::uint64_t first = e.offset / f.container.block_size;
    // The chunk starts on a block border, so its block k covers bytes k * 65,536 onward and the
    // cases can be worked out from the chunk's start.
    ASSERT_EQ(e.offset % f.container.block_size, 0u);
    // The expected sum adds the blocks' compressed sizes as the table has them, not rounded up to
    // 16. The range excludes its end.
    const auto stored = [&](std::uint64_t from, std::uint64_t to) {
        std::uint64_t sum = 0;
        for (std::uint64_t b = first + from; b < first + to; ++b) sum += f.container.blocks.at(b).compressed_size;
        return sum;
    };
    struct Case {
        std::uint64_t from, to, blocks_from, blocks_to;
    };
    // Bytes 65,535 and 65,536 lie on either side of a border, so two blocks count. 70,000 / 65,536
    // is 1 and 199,999 / 65,536 is 3, giving blocks 1 to 3. An end past the chunk is cut to its
    // length; an empty range, or one that starts at the chunk's end, counts nothing.
    for (const Case& k : {Case{0, 1, 0, 1}, Case{65535, 65537, 0, 2}, Case{70000, 200000, 1, 4},
                          Case{5, UINT64_MAX, 0, 4}, Case{100, 100, 0, 0}, Case{200000, 300000, 0, 0}})
        EXPECT_EQ(chunk_stored_bytes(f.container, e, k.from, k.to), stored(k.blocks_from, k.blocks_to))
            << k.from << ".." << k.to;
}

}  // namespace
}  // namespace brundax::iostore
