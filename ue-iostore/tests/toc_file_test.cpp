/*
 * Tests that parse_toc_file and serialize_toc_file undo each other and that the parser finds each
 * section where the version, counts and flags put it. Real tables go from bytes to a TocFile and
 * back; synthetic ones start from sample_toc, are altered, serialised and parsed again. Sections
 * follow one another without markers, so one wrong size shifts whatever comes after it. The later
 * tests use this by comparing a section that lies behind the one being changed.
 */
#include "ue_iostore/toc_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace brundax::iostore {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A small well-formed table: 3 entries, 2 blocks, two method names, a directory index.
TocFile sample_toc(std::uint8_t version = 8) {
    // The counts and the byte sections must agree: 2 seeds and 1 overflow entry stand for the 8 +
    // 4 bytes in hash_tables. A test that changes one side has to change the other, unless the
    // mismatch is what it tests.
    TocFile t;
    t.version = version;
    t.header_size = 144;
    t.block_entry_size = 12;
    t.method_length = 32;
    t.block_size = 65536;
    t.partition_count = 1;
    t.container_id = 0x1122334455667788ULL;
    t.key_id[3] = 7;
    t.flags = 8;
    t.partition_size = ~0ULL;
    // Fills the header from byte 100 up to header_size 144. The one non-zero byte makes a lost or
    // shifted tail show up in the comparison.
    t.header_tail.assign(44, 0);
    t.header_tail[5] = 0xAB;
    t.chunk_ids = {ChunkId{1, 0, 0, 1}, ChunkId{2, 0x0102, 0, 2}, ChunkId{3, 0, 5, 6}};
    t.offsets = {{0, 100}, {65536, 70000}, {196608, 1}};
    t.seed_count = 2;
    // The overflow list exists from version 5 on, so older samples carry neither the count nor its
    // 4 bytes.
    t.overflow_count = version >= 5 ? 1 : 0;
    t.hash_tables = {0xFF, 0xFF, 0xFF, 0xFF, 6, 0, 0, 0};
    if (version >= 5) t.hash_tables.insert(t.hash_tables.end(), {2, 0, 0, 0});
    t.blocks = {CompressionBlock{0, 100, 100, 0}, CompressionBlock{112, 5000, 65536, 1}};
    t.method_names = {"Oodle", "Zlib"};
    t.directory_index = {2, 0, 0, 0, '/', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Three metas take 72 bytes in version 8 and 99 in version 7, so the trailing bytes start at a
    // different place.
    t.chunk_metas.assign(3 * chunk_meta_size(version), 0x5A);
    t.trailing = {1, 2, 3};
    return t;
}

TEST(TocFile, RealTablesRoundTripByteForByte) {
    const fs::path dir = fs::path(BRUNDAX_TESTDATA_DIR) / "iostore";
    int seen = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().extension() != ".utoc") continue;
        SCOPED_TRACE(e.path().string());
        const Bytes bytes = read_file(e.path());
        auto toc = parse_toc_file(bytes);
        ASSERT_TRUE(toc.has_value()) << format_container_error(toc.error());
        EXPECT_EQ(serialize_toc_file(*toc), bytes);
        EXPECT_EQ(toc->version, 8);
        EXPECT_EQ(toc->chunk_metas.size(), 24 * toc->chunk_ids.size());
        EXPECT_TRUE(toc->trailing.empty());
        EXPECT_EQ(toc_seeds(*toc).size(), toc->seed_count);
        ++seen;
    }
    // Without this count, an empty data folder would pass with nothing compared.
    EXPECT_EQ(seen, 7);
}

// Fixed values from one known table. A round trip alone would still succeed if parser and
// serialiser made the same mistake about where a field lies.
TEST(TocFile, RealTableFields) {
    const Bytes bytes =
        read_file(fs::path(BRUNDAX_TESTDATA_DIR) / "iostore/ue5.8-zlib/CUE4ParseFixtures-Minimal-Zlib-Windows.utoc");
    auto toc = parse_toc_file(bytes);
    ASSERT_TRUE(toc.has_value());
    EXPECT_EQ(toc->header_size, 144u);
    EXPECT_EQ(toc->chunk_ids.size(), 112u);
    EXPECT_EQ(toc->blocks.size(), 135u);
    EXPECT_EQ(toc->method_names, std::vector<std::string>{"Zlib"});
    EXPECT_EQ(toc->directory_index.size(), 4841u);
    EXPECT_EQ(toc->container_id, 0xdc74c2edae5549a3ULL);
    EXPECT_EQ(toc->seed_count, 56u);
    EXPECT_EQ(toc->partition_size, ~0ULL);
    EXPECT_TRUE(toc_overflow(*toc).empty());
}

TEST(TocFile, SyntheticTablesRoundTripAcrossVersions) {
    // The list has versions on both sides of each layout change: 4 has no overflow list and 5 has
    // one, while 7 has the 33-byte metas and 8 the 24-byte ones.
    for (std::uint8_t version : {4, 5, 7, 8, 9}) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int(version));
        const TocFile t = sample_toc(version);
        const Bytes bytes = serialize_toc_file(t);
        auto back = parse_toc_file(bytes);
        ASSERT_TRUE(back.has_value()) << format_container_error(back.error());
        EXPECT_EQ(*back, t);
        EXPECT_EQ(serialize_toc_file(*back), bytes);
    }
}

TEST(TocFile, HashTablesFollowTheVersion) {
    // Version 3: seed and overflow counts are set, but neither section exists, and the
    // blocks start right after the offsets.
    TocFile v3 = sample_toc(3);
    // The table has no hash bytes at all, yet the counts claim 9 + 4 values. A parser that
    // believed them would take 52 bytes out of the blocks and what follows, and the blocks
    // comparison would fail.
    v3.hash_tables.clear();
    v3.seed_count = 9;
    v3.overflow_count = 4;
    auto p3 = parse_toc_file(serialize_toc_file(v3));
    ASSERT_TRUE(p3.has_value());
    EXPECT_TRUE(p3->hash_tables.empty());
    EXPECT_EQ(p3->blocks, v3.blocks);
    EXPECT_TRUE(toc_seeds(*p3).empty());

    // Version 4 keeps the seeds, not the overflow list.
    TocFile v4 = sample_toc(4);
    // If version 4 honoured this count, 12 bytes of the blocks would be read as the overflow list.
    v4.overflow_count = 3;
    auto p4 = parse_toc_file(serialize_toc_file(v4));
    ASSERT_TRUE(p4.has_value());
    EXPECT_EQ(p4->hash_tables.size(), 8u);
    EXPECT_EQ(toc_seeds(*p4), (std::vector<std::int32_t>{-1, 6}));
    EXPECT_EQ(p4->blocks, v4.blocks);

    auto p5 = parse_toc_file(serialize_toc_file(sample_toc(5)));
    ASSERT_TRUE(p5.has_value());
    EXPECT_EQ(toc_overflow(*p5), std::vector<std::uint32_t>{2});
}

TEST(TocFile, ChunkMetasHaveTheirVersionsSize) {
    // Before version 8 a meta is a 32-byte hash and a flags byte: 33 bytes, so the
    // trailing bytes after three metas start at 99, not at 72.
    TocFile v7 = sample_toc(7);
    v7.chunk_metas.assign(99, 0);
    // Each byte holds its own offset, so the first byte of a meta tells where it was cut: meta 2
    // starts at 2 x 33 = 66.
    for (std::size_t i = 0; i < 99; ++i) v7.chunk_metas[i] = std::uint8_t(i);
    const Bytes bytes = serialize_toc_file(v7);
    auto p = parse_toc_file(bytes);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->chunk_metas, v7.chunk_metas);
    EXPECT_EQ(p->trailing, v7.trailing);
    EXPECT_EQ(toc_chunk_meta(*p, 2).size(), 33u);
    EXPECT_EQ(toc_chunk_meta(*p, 2)[0], 66);
    // An index past the last meta gives an empty result rather than a read beyond the section.
    EXPECT_TRUE(toc_chunk_meta(*p, 3).empty());
    EXPECT_EQ(chunk_meta_size(8), 24u);
}

TEST(TocFile, SectionsCutAtTheEndOfTheBuffer) {
    const TocFile t = sample_toc();
    Bytes bytes = serialize_toc_file(t);
    // End inside the second chunk meta: the first meta and 10 bytes of the second stay.
    bytes.resize(bytes.size() - t.trailing.size() - 24 - 14);
    auto p = parse_toc_file(bytes);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->chunk_metas.size(), 34u);
    EXPECT_TRUE(p->trailing.empty());

    // End inside the offsets: one whole record, the rest of the sections empty.
    Bytes short_bytes(bytes.begin(), bytes.begin() + 144 + 36 + 15);
    auto q = parse_toc_file(short_bytes);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->chunk_ids.size(), 3u);
    EXPECT_EQ(q->offsets.size(), 1u);
    EXPECT_TRUE(q->blocks.empty());
    EXPECT_TRUE(q->directory_index.empty());
}

// A name longer than its fixed field is cut, so "Oodle" in 4 bytes reads back as "Oodl". A block
// record wider than its 12 bytes of data is filled up with zeros.
TEST(TocFile, SerialiserPadsAndCuts) {
    TocFile t = sample_toc();
    t.method_length = 4;
    t.method_names = {"Oodle"};
    t.block_entry_size = 16;
    const Bytes bytes = serialize_toc_file(t);
    auto p = parse_toc_file(bytes);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->method_names, std::vector<std::string>{"Oodl"});
    EXPECT_EQ(p->blocks, t.blocks);
    // Here this is 144 + 66 + 12 = 222, so the first block's data ends at 234 and its padding
    // covers 234 to 237.
    const std::size_t blocks_at = 144 + 3 * 22 + t.hash_tables.size();
    EXPECT_EQ(Bytes(bytes.begin() + blocks_at + 12, bytes.begin() + blocks_at + 16), Bytes(4, 0));
}

TEST(TocFile, SignedTablesKeepTheEnginesSignatureSection) {
    // Hash size 20, 2 blocks: 4 + 2 x 20 + 20 x 2 bytes.
    TocFile t = sample_toc();
    // Bit 4 in the flags announces the signature section; without it the parser would take these
    // bytes for the directory index.
    t.flags = 8 | 4;
    t.signatures.assign(84, 0xEE);
    // The first four bytes are the little-endian hash size, 20, from which the length of the
    // section is worked out.
    t.signatures[0] = 20;
    t.signatures[1] = t.signatures[2] = t.signatures[3] = 0;
    auto p = parse_toc_file(serialize_toc_file(t));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->signatures, t.signatures);
    // The directory index comes after the signatures, so it only matches if the section was
    // measured as exactly 84 bytes.
    EXPECT_EQ(p->directory_index, t.directory_index);
}

TEST(TocFile, RefusesWhatItCannotRead) {
    const Bytes good = serialize_toc_file(sample_toc());
    // One byte short of the 144-byte header is reported as a bad magic, not as an unexpected end.
    EXPECT_EQ(parse_toc_file(Bytes(good.begin(), good.begin() + 143)).error().kind, ContainerErrorKind::BadMagic);
    Bytes wrong = good;
    wrong[3] = 'x';
    EXPECT_EQ(parse_toc_file(wrong).error().kind, ContainerErrorKind::BadMagic);

    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*mutate)(TocFile&);
    };
    const Case cases[] = {
        {"header size below 100", [](TocFile& t) { t.header_size = 96; }},
        {"header size past the end", [](TocFile& t) { t.header_size = 100000; }},
        {"block record size 0", [](TocFile& t) { t.block_entry_size = 0; }},
        {"block record size 11", [](TocFile& t) { t.block_entry_size = 11; }},
        {"negative signature hash size",
         [](TocFile& t) {
             t.flags |= 4;
             // These four bytes read as a hash size of -1. The later sections are emptied so that
             // nothing follows them.
             t.signatures = {0xFF, 0xFF, 0xFF, 0xFF};
             t.directory_index.clear();
             t.chunk_metas.clear();
             t.trailing.clear();
         }},
        {"signature hash size missing",
         [](TocFile& t) {
             t.flags |= 4;
             t.directory_index.clear();
             t.chunk_metas.clear();
             // Only 2 bytes remain where the 4-byte hash size should be.
             t.trailing = {1, 2};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TocFile t = sample_toc();
        c.mutate(t);
        Bytes bytes = serialize_toc_file(t);
        // Without the 48 extra bytes the table could be refused for being too short, and the
        // header size of 96 would not be what is tested.
        if (t.header_size == 96) bytes.insert(bytes.begin() + 96, 48, 0);  // keep 144 bytes of header room
        auto p = parse_toc_file(bytes);
        ASSERT_FALSE(p.has_value());
        // The kind of error is left open here; only a refusal with some text is required.
        EXPECT_FALSE(format_container_error(p.error()).empty());
    }
    // A record size below 12 is accepted while there are no blocks.
    TocFile no_blocks = sample_toc();
    no_blocks.blocks.clear();
    // The size only matters for stepping through records, so 8 does no harm with none to read.
    no_blocks.block_entry_size = 8;
    EXPECT_TRUE(parse_toc_file(serialize_toc_file(no_blocks)).has_value());
}

}  // namespace
}  // namespace brundax::iostore
