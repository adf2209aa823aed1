// Opening tables of contents: the header, the section walk, the directory index
// and the perfect-hash lookup, on containers that the test builder writes.
#include "test_util.hpp"

#include <testkit/iostore_builder.hpp>
#include <ue_iostore/container.hpp>
#include <ue_iostore/toc_file.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace brundax::iostore {
namespace {

using test::TempDir;
using testkit::Bytes;
using testkit::TocChunk;
using testkit::TocOptions;

// Builds the fixture shared by most tests here. The sizes are chosen around the 65536-byte block:
// 1000 bytes fill one block, 150000 three, 70000 two, 300 one and the empty chunk none, which
// makes seven blocks. Four chunks have a path and one has none, so a directory index lists four
// files for five entries. Tests below rely on the 5, the 7 and the 4, so a change here must be
// carried through to them.
std::vector<TocChunk> sample_chunks() {
    std::vector<TocChunk> chunks;
    chunks.push_back({0x1111, 0, 1, testkit::pattern_bytes(1000, 1), "Root.uasset", true});
    chunks.push_back({0x2222, 0, 2, testkit::pattern_bytes(150000, 2), "Maps/Big.ubulk", true});
    chunks.push_back({0x3333, 0, 1, testkit::pattern_bytes(70000, 3), "Maps/Sub/Deep.umap", false});
    chunks.push_back({0x4444, 3, 6, testkit::pattern_bytes(300, 4), "", true});
    chunks.push_back({0x5555, 0, 1, {}, "Empty.uasset", true});
    return chunks;
}

// Overwrites four bytes in place, least significant first, so a test can forge a single header
// field and leave the rest of the table as built. It does not grow the buffer or check bounds: `at
// + 4` must not exceed the size.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(TocHeader, ShortOrForeignBuffersAreNotATableOfContents) {
    auto built = testkit::build_container(sample_chunks());
    EXPECT_TRUE(parse_toc_header(built.utoc).has_value());
    // The lower limit is 100 bytes, not the 144 the header declares for itself: 99 bytes are
    // refused with the same error as a wrong magic, while 100 are enough to read the fields.
    Bytes short_one(built.utoc.begin(), built.utoc.begin() + 99);
    EXPECT_EQ(parse_toc_header(short_one).error(), ContainerError::bad_magic());
    Bytes hundred(built.utoc.begin(), built.utoc.begin() + 100);
    EXPECT_TRUE(parse_toc_header(hundred).has_value());
    Bytes foreign = built.utoc;
    // One changed byte within the magic is enough for refusal, and the error reaches the caller of
    // `parse_container` unchanged.
    foreign[3] = 'x';
    EXPECT_EQ(parse_container("x.utoc", foreign).error(), ContainerError::bad_magic());
}

TEST(TocHeader, FieldsComeFromTheirOffsets) {
    TocOptions o;
    // A value that differs from the builder's default, so that the check below proves the field is
    // read from the buffer.
    o.partition_size = 1 << 20;
    auto built = testkit::build_container(sample_chunks(), o);
    auto h = parse_toc_header(built.utoc);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->version, 8);
    EXPECT_EQ(h->header_size, 144u);
    EXPECT_EQ(h->entry_count, 5u);
    EXPECT_EQ(h->block_entry_size, 12u);
    // The header counts only the names stored in the table. The parsed container's list is one
    // longer, because "None" is put in front as method 0.
    EXPECT_EQ(h->method_count, 1u);
    EXPECT_EQ(h->method_length, 32u);
    EXPECT_EQ(h->block_size, 65536u);
    EXPECT_EQ(h->container_id, 0x1122334455667788ull);
    // 9 is 8 + 1. Bit 8 marks a container that has a directory index, and a later test clears it
    // to hide the index.
    EXPECT_EQ(h->flags, 9);
    EXPECT_EQ(h->partition_size, 1u << 20);
    // Compared with the builder's own seed list, since the number of seeds is the builder's
    // choice.
    EXPECT_EQ(h->seed_count, built.seeds.size());
}

TEST(OpenContainer, ReadsEntriesBlocksMethodsAndDirectory) {
    TempDir dir;
    const auto chunks = sample_chunks();
    auto built = testkit::build_container(chunks);
    const auto path = testkit::write_container(dir.path(), "Game", built);
    auto c = open_container(path);
    // The text after `<<` is evaluated only when the assertion fails, so `error()` is not called
    // on a container that opened.
    ASSERT_TRUE(c.has_value()) << format_container_error(c.error());
    EXPECT_EQ(c->path, path);
    EXPECT_EQ(c->methods, (std::vector<std::string>{"None", "Zlib"}));
    EXPECT_EQ(c->mount_point, "../../../Game/Content/");
    EXPECT_EQ(c->block_size, 65536u);
    ASSERT_EQ(c->entries.size(), chunks.size());
    EXPECT_EQ(c->files.size(), 4u);
    // An entry records its own place in the table. The directory index and the perfect hash both
    // refer to entries by that position.
    for (std::size_t i = 0; i < c->entries.size(); ++i) EXPECT_EQ(c->entries[i].toc_index, i);
    for (const auto& chunk : chunks) {
        // Entries are looked up by id because the builder need not keep input order for this
        // version. Tests that need input order ask for version 3.
        auto it = std::find_if(c->entries.begin(), c->entries.end(),
                               [&](const ContainerEntry& e) { return e.chunk_id == chunk.id; });
        ASSERT_NE(it, c->entries.end());
        EXPECT_EQ(it->chunk_index, chunk.index);
        EXPECT_EQ(it->chunk_type, chunk.chunk_type);
        EXPECT_EQ(it->length, chunk.data.size());
        // Each chunk starts on a block boundary of the uncompressed address space, so offset /
        // 65536 gives the chunk's first block.
        EXPECT_EQ(it->offset % 65536, 0u);
        if (!chunk.path.empty()) {
            ASSERT_TRUE(c->files.count(chunk.path)) << chunk.path;
            // The directory index maps a path to a position in the table, so the file's value must
            // equal the position of the entry with the matching id.
            EXPECT_EQ(c->files.at(chunk.path), it->toc_index);
        }
    }
    // 1 + 3 + 2 + 1 blocks; the stored chunk's blocks have method 0.
    EXPECT_EQ(c->blocks.size(), 7u);
    std::size_t stored = 0;
    for (const auto& b : c->blocks) stored += b.method == 0;
    // The two are the blocks of the 70000-byte chunk, the one sample built with `false` as its
    // last field: 65536 bytes and then 4464.
    EXPECT_EQ(stored, 2u);
}

TEST(OpenContainer, VersionGatesTheSeedAndOverflowSections) {
    // Version 1 is refused; versions 2 and 3 have no seed bytes whatever the count
    // says; version 4 has seeds; version 5 on has seeds and the overflow list.
    for (std::uint8_t version : {1, 2, 3, 4, 5, 6, 7, 8}) {
        TocOptions o;
        o.version = version;
        auto built = testkit::build_container(sample_chunks(), o);
        // The builder writes a valid table first and the count is forged afterwards. A reader that
        // believed it would skip 1000 seeds of four bytes, land 4000 bytes too far on, and fail to
        // find the blocks, methods and index.
        if (version < 4) put32(built.utoc, 0x54, 1000);  // a seed count the reader must not skip
        if (version < 5) put32(built.utoc, 0x60, 1000);  // an overflow count likewise
        auto c = parse_container("v.utoc", built.utoc);
        if (version == 1) {
            ASSERT_FALSE(c.has_value());
            EXPECT_EQ(format_container_error(c.error()), "TOC version 1 predates the directory index");
            continue;
        }
        // The cast to int matters for the message: a `uint8_t` would be printed as a character.
        ASSERT_TRUE(c.has_value()) << int(version) << ": " << format_container_error(c.error());
        EXPECT_EQ(c->version, version);
        // Finding all four files shows that the walk landed on the directory index, which lies
        // behind the optional sections, so a wrong skip in either of them would show up here.
        EXPECT_EQ(c->files.size(), 4u) << int(version);
        EXPECT_EQ(c->methods.size(), 2u);
    }
}

TEST(OpenContainer, IndexAndEncryptionFlags) {
    struct Case {
        bool indexed, encrypted, zero_size;
        bool opens;
        std::size_t files;
    };
    // The columns are indexed, encrypted, zero_size, opens, files. Encryption matters only when
    // there is an index to read, which is why the last two rows differ in outcome.
    const Case cases[] = {
        {true, false, false, true, 4},
        {true, false, true, true, 0},    // flag 8 with D = 0
        {false, false, false, true, 0},  // D > 0 without flag 8
        {true, true, false, false, 0},   // encrypted index: refused
        {false, true, false, true, 0},   // encrypted without an index opens
    };
    for (const auto& c : cases) {
        TocOptions o;
        o.encrypted_flag = c.encrypted;
        auto built = testkit::build_container(sample_chunks(), o);
        // Offset 0x30 holds the byte size of the directory index. The index bytes stay in the
        // buffer, so only the size tells the reader there is nothing to parse.
        if (c.zero_size) put32(built.utoc, 0x30, 0);
        // Clears bit 8 in the flags byte at 0x50 and leaves the other bits, including the
        // encrypted one, as built.
        if (!c.indexed) built.utoc[0x50] &= static_cast<std::uint8_t>(~8);
        auto opened = parse_container("f.utoc", built.utoc);
        // Stops the test if the outcome differs from the row, so `error()` below is reached only
        // for a refused container and `->` only for an opened one.
        ASSERT_EQ(opened.has_value(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(format_container_error(opened.error()), "directory index is encrypted; no key supplied");
            continue;
        }
        EXPECT_EQ(opened->files.size(), c.files);
        if (c.files == 0) {
            EXPECT_EQ(opened->mount_point, "");
        }
    }
}

TEST(OpenContainer, SignatureSectionHasTwoSignaturesAndOneHashPerBlock) {
    // The engine writes 4 + 2h + 20 x blocks bytes; with h = 20 the older reckoning
    // 4 + h x (blocks + 2) agrees, with h = 32 only the engine's layout finds the index.
    for (std::uint32_t h : {20u, 32u, 0u}) {
        TocOptions o;
        o.signed_flag = true;
        o.signature_hash_size = h;
        auto built = testkit::build_container(sample_chunks(), o);
        auto c = parse_container("s.utoc", built.utoc);
        ASSERT_TRUE(c.has_value()) << h << ": " << format_container_error(c.error());
        EXPECT_EQ(c->files.size(), 4u);
        EXPECT_EQ(c->mount_point, "../../../Game/Content/");
    }
}

TEST(OpenContainer, NegativeSignatureSizeDoesNotFault) {
    TocOptions o;
    o.signed_flag = true;
    auto built = testkit::build_container(sample_chunks(), o);
    // Steps back from the directory index over seven 20-byte block hashes, two 20-byte signatures
    // and the four-byte size, which leaves `at` on the size field itself. The 40 holds for the
    // default hash size, which this test leaves alone.
    const std::size_t at = built.directory_index_offset - 4 - 40 - 20 * 7;
    // As a signed 32-bit number this is -16. It must end as an error, neither moving the read
    // position backwards nor being taken as a huge length that wraps.
    put32(built.utoc, at, 0xFFFFFFF0u);
    auto c = parse_container("s.utoc", built.utoc);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind, ContainerErrorKind::UnexpectedEnd);
}

TEST(OpenContainer, MethodNamesAreCutAtTheFirstNul) {
    auto built = testkit::build_container(sample_chunks());
    // Confirms that the untouched table parses, so a failure further down comes from the rewritten
    // slots.
    auto c0 = parse_container("m.utoc", built.utoc);
    ASSERT_TRUE(c0.has_value());
    // Rewrite the one 32-byte method slot as two 16-byte slots: "Oodle" and a full slot.
    const std::size_t slot = built.directory_index_offset - 32;
    // 0x24 is the number of method names and 0x28 the width of each. Two slots of 16 take the same
    // 32 bytes as one of 32, so the directory index behind them does not move.
    put32(built.utoc, 0x24, 2);
    put32(built.utoc, 0x28, 16);
    std::memset(built.utoc.data() + slot, 0, 32);
    std::memcpy(built.utoc.data() + slot, "Oodle", 5);
    // Sixteen characters fill the slot and leave no NUL. The name must end at the slot's width
    // instead of running on into the directory index.
    std::memcpy(built.utoc.data() + slot + 16, "ABCDEFGHIJKLMNOP", 16);
    auto c = parse_container("m.utoc", built.utoc);
    ASSERT_TRUE(c.has_value()) << format_container_error(c.error());
    EXPECT_EQ(c->methods, (std::vector<std::string>{"None", "Oodle", "ABCDEFGHIJKLMNOP"}));
}

TEST(OpenContainer, FiveByteNumbersAreBigEndianForChunksAndLittleEndianForBlocks) {
    std::vector<TocChunk> one{{7, 0, 1, Bytes(10, 1), "a.bin", true}};
    TocOptions o;
    // Version 3 also has no seed section, so the block table follows the offset/length table
    // directly and the positions below can be worked out by hand.
    o.version = 3;  // table order is input order
    auto built = testkit::build_container(one, o);
    // A 144-byte header and one 12-byte chunk id come first. The offset/length record is 10 bytes,
    // five for each number, so the first block record starts at `offlen + 10`.
    const std::size_t offlen = 144 + 12;
    // The same five bytes go into both tables. Read big-endian they are 1 << 32 = 4294967296, read
    // little-endian they are 1, so mixing up the two byte orders cannot go unnoticed.
    const std::uint8_t big[5] = {1, 0, 0, 0, 0};
    std::memcpy(built.utoc.data() + offlen, big, 5);
    const std::size_t block = offlen + 10;
    std::memcpy(built.utoc.data() + block, big, 5);
    // A block's compressed size is three bytes, little-endian, straight after its five-byte
    // offset: 1 << 16 = 65536. Read the other way round it would be 1.
    const std::uint8_t csize[3] = {0, 0, 1};
    std::memcpy(built.utoc.data() + block + 5, csize, 3);
    auto c = parse_container("n.utoc", built.utoc);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->entries[0].offset, 4294967296ull);
    EXPECT_EQ(c->blocks[0].offset, 1u);
    EXPECT_EQ(c->blocks[0].compressed_size, 65536u);
}

TEST(OpenContainer, TruncationAtAnyLengthIsAnErrorNotAFault) {
    auto built = testkit::build_container(sample_chunks());
    // The end of the directory index is the last byte the parser needs. The builder's table may go
    // on behind it, so the buffer's own size would be the wrong limit for this loop.
    const std::size_t full_size = built.directory_index_offset + built.directory_index_size;
    for (std::size_t len = 0; len < full_size; ++len) {
        auto c = parse_container("t.utoc", std::span(built.utoc).first(len));
        ASSERT_FALSE(c.has_value()) << len;
        const auto kind = c.error().kind;
        // Prefixes under 100 bytes fail as a bad magic, and longer ones fail when some section
        // runs out. Any other kind would mean that a cut table had been misread as something else.
        EXPECT_TRUE(kind == ContainerErrorKind::BadMagic || kind == ContainerErrorKind::UnexpectedEnd) << len;
    }
    EXPECT_TRUE(parse_container("t.utoc", std::span(built.utoc).first(full_size)).has_value());
}

TEST(OpenContainer, SectionErrorsNameWhatWasWantedAndWhatWasLeft) {
    auto built = testkit::build_container(sample_chunks());
    const std::uint64_t n = 5;
    // The offset/length section ends one byte after the end of the buffer.
    auto c = parse_container("e.utoc", std::span(built.utoc).first(144 + 12 * n + 10 * n - 1));
    EXPECT_EQ(c.error(), ContainerError::unexpected_end(10 * n, 10 * n - 1));
    // A chunk id section far past the end.
    Bytes huge = built.utoc;
    // 0x18 is the entry count. The expected size is computed in 64 bits, since 12 x 0xFFFFFFFF
    // does not fit in 32 and a wrapped product could pass for a small section.
    put32(huge, 0x18, 0xFFFFFFFFu);
    EXPECT_EQ(parse_container("e.utoc", huge).error(),
              ContainerError::unexpected_end(12ull * 0xFFFFFFFFull, huge.size() - 144));
    // A header size beyond the file.
    Bytes beyond = built.utoc;
    // 0x14 is the header size, and the sections start where it says. When that lies past the end,
    // nothing is left: the error names 0 bytes remaining and not a negative number wrapped around.
    put32(beyond, 0x14, 0xFFFFFFF0u);
    EXPECT_EQ(parse_container("e.utoc", beyond).error(), ContainerError::unexpected_end(12 * n, 0));
}

TEST(OpenContainer, HostileCountsAllocateNothingLarge) {
    auto built = testkit::build_container(sample_chunks());
    // In an unsigned container the 32-byte method slot lies directly before the directory index,
    // and the seven 12-byte block records directly before that.
    const std::size_t blocks_at = built.directory_index_offset - 32 - 12 * 7;
    {
        // Four billion zero-width block entries: refused, not allocated.
        Bytes b = built.utoc;
        // 0x1C is the block count and 0x20 the width of one record. With a width of 0 the table
        // takes no bytes, so a check of count x width against the buffer would let any count
        // through.
        put32(b, 0x1C, 0xFFFFFFFFu);
        put32(b, 0x20, 0);
        auto c = parse_container("h.utoc", b);
        ASSERT_FALSE(c.has_value());
        EXPECT_EQ(c.error().kind, ContainerErrorKind::UnexpectedEnd);
    }
    {
        // A block table that runs off the end: the first entry that does not fit is named.
        Bytes b = built.utoc;
        put32(b, 0x1C, 0x10000000u);
        auto c = parse_container("h.utoc", b);
        ASSERT_FALSE(c.has_value());
        // Counts the records that fit completely. If 30 bytes followed `blocks_at`, `fit` would be
        // (30 - 12) / 12 + 1 = 2, and the error would report 12 wanted and 30 - 24 = 6 left.
        const std::uint64_t fit = (b.size() - blocks_at - 12) / 12 + 1;
        EXPECT_EQ(c.error(), ContainerError::unexpected_end(12, b.size() - blocks_at - fit * 12));
    }
    {
        // Four billion empty method names.
        Bytes b = built.utoc;
        put32(b, 0x24, 0xFFFFFFFFu);
        put32(b, 0x28, 0);
        auto c = parse_container("h.utoc", b);
        ASSERT_FALSE(c.has_value());
        EXPECT_EQ(c.error().kind, ContainerErrorKind::UnexpectedEnd);
    }
    {
        // Overlapping 4-byte block entries are read as such.
        Bytes b = built.utoc;
        // Each record is still read as 12 bytes but starts only 4 after the one before, so record
        // i begins at 4 x i and neighbours share eight bytes.
        put32(b, 0x20, 4);
        auto c = parse_container("h.utoc", b);
        // The sections after the blocks move, so the directory index no longer parses
        // or is read from other bytes; what matters is that nothing faults.
        (void)c;
    }
}

TEST(OpenContainer, BlocksOfTwoChunksStoredInTheSameBytesMakeADamagedContainer) {
    // No container the engine writes stores two blocks in one place (the real ones of
    // the test data included): a table that does is refused, whichever chunks the
    // blocks belong to, and a folder's other containers still open.
    TempDir dir;
    auto built = testkit::build_container(sample_chunks());
    testkit::write_container(dir.path(), "A", built);
    // Edits the table in parsed form and serializes it again, which avoids patching packed
    // five-byte offsets by hand. Container A is already on disk at this point, so only B carries
    // the change.
    auto toc = parse_toc_file(built.utoc);
    ASSERT_TRUE(toc.has_value());
    ASSERT_GE(toc->blocks.size(), 5u);
    // Starts block 4 inside the stored bytes of block 1, not at the same offset, so the check has
    // to compare ranges; looking for equal offsets would not be enough.
    toc->blocks[4].offset = toc->blocks[1].offset + 32;
    built.utoc = serialize_toc_file(*toc);
    const auto damaged = testkit::write_container(dir.path(), "B", built);
    auto c = open_container(damaged);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(format_container_error(c.error()),
              "io error: damaged container: compression blocks 1 and 4 share stored bytes");
    auto all = open_container_dir(dir.path());
    ASSERT_TRUE(all.has_value());
    // Opening B directly gives an error, while listing the folder drops it and returns A alone.
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].path.filename(), "A.utoc");

    // Blocks of no stored bytes name no place, and blocks stored out of order are no fault.
    auto again = parse_toc_file(testkit::build_container(sample_chunks()).utoc);
    ASSERT_TRUE(again.has_value());
    // After the swap the table is no longer sorted by offset, so a check that only compared each
    // block with the previous one would report a clash that is not there.
    std::swap(again->blocks[0], again->blocks[4]);
    // Blocks 2 and 3 now have the same offset but a length of zero, so their ranges are empty and
    // cannot overlap.
    again->blocks[2].compressed_size = 0;
    again->blocks[3].compressed_size = 0;
    again->blocks[3].offset = again->blocks[2].offset;
    EXPECT_TRUE(parse_container("c.utoc", serialize_toc_file(*again)).has_value());
}

TEST(OpenContainer, FilesNamingEntriesBeyondTheTableAreLeftOut) {
    auto built = testkit::build_container(sample_chunks());
    // Point the last file record at TOC index 99.
    auto dirindex = testkit::build_directory_index("/m/", {{"a.bin", 3}, {"b.bin", 99}, {"c/d.bin", 4}});
    Bytes utoc(built.utoc.begin(), built.utoc.begin() + static_cast<std::ptrdiff_t>(built.directory_index_offset));
    utoc.insert(utoc.end(), dirindex.begin(), dirindex.end());
    // The new index differs in length from the one it replaces, so the size field at 0x30 has to
    // be updated too, or the reader would cut the index short or ask for bytes that are not there.
    put32(utoc, 0x30, static_cast<std::uint32_t>(dirindex.size()));
    auto c = parse_container("x.utoc", utoc);
    ASSERT_TRUE(c.has_value()) << format_container_error(c.error());
    EXPECT_EQ(c->files, (FileIndex{{"a.bin", 3}, {"c/d.bin", 4}}));
}

TEST(OpenContainer, AFileOpensAsItsBytesParse) {
    // open_container reads only the sections it needs, and the whole file again when
    // they do not open: what it gives is what the whole file's bytes give.
    TempDir dir;
    auto plain = testkit::build_container(sample_chunks());
    TocOptions o;
    o.signed_flag = true;
    auto signed_one = testkit::build_container(sample_chunks(), o);
    // End of the directory index in the unsigned table. The cut cases are measured from here, so
    // they fall exactly on or just inside the last section the reader needs.
    const std::size_t dir_end = plain.directory_index_offset + plain.directory_index_size;
    struct Case {
        const char* what;
        Bytes utoc;
    };
    std::vector<Case> cases;
    cases.push_back({"as written", plain.utoc});
    cases.push_back({"signed", signed_one.utoc});
    // Bytes behind the directory index must not change the result, whether they were read or left
    // on disk.
    Bytes longer = plain.utoc;
    longer.insert(longer.end(), 5000, 0xAB);
    cases.push_back({"bytes after the table", longer});
    cases.push_back({"cut at the end of the directory index", Bytes(plain.utoc.begin(), plain.utoc.begin() + static_cast<std::ptrdiff_t>(dir_end))});
    cases.push_back({"cut inside the directory index", Bytes(plain.utoc.begin(), plain.utoc.begin() + static_cast<std::ptrdiff_t>(dir_end - 3))});
    Bytes past = plain.utoc;
    put32(past, 0x30, static_cast<std::uint32_t>(plain.directory_index_size + 1000000));
    cases.push_back({"directory index past the end", past});
    Bytes short_index = plain.utoc;
    // The size is seven bytes too small while the bytes themselves are all present, so both ways
    // of opening must stop at the declared size.
    put32(short_index, 0x30, static_cast<std::uint32_t>(plain.directory_index_size - 7));
    cases.push_back({"directory index cut short by its size", short_index});
    Bytes signature = signed_one.utoc;
    put32(signature, signed_one.directory_index_offset - 4 - 40 - 20 * 7, 0xFFFFFFF0u);
    cases.push_back({"negative signature size", signature});
    Bytes encrypted = plain.utoc;
    // Only the flag is set and the index bytes stay readable, so the refusal has to come from the
    // flag.
    encrypted[0x50] |= kContainerFlagEncrypted;
    cases.push_back({"encrypted index", encrypted});
    Bytes blocks = plain.utoc;
    put32(blocks, 0x1C, 0x10000000u);
    cases.push_back({"block table past the end", blocks});
    // Zero-width block records, more of them than the sections read hold bytes but
    // not more than the file holds: only the whole file opens.
    Bytes zero_width = plain.utoc;
    const std::size_t blocks_at = plain.directory_index_offset - 32 - 12 * 7;
    const std::size_t read_end = dir_end - 12 * 7;  // the sections move up by the blocks' bytes
    put32(zero_width, 0x20, 0);
    put32(zero_width, 0x1C, static_cast<std::uint32_t>(read_end - blocks_at + 10));
    // Guards the case itself: the count has to stay below the number of bytes the file holds after
    // `blocks_at`, or the whole-file parse would refuse it as well and the retry would go
    // untested.
    ASSERT_LT(read_end - blocks_at + 10, plain.utoc.size() - blocks_at);
    cases.push_back({"zero-width blocks", zero_width});
    for (const auto& c : cases) {
        const auto path = dir / "case.utoc";
        testkit::write_file(path, c.utoc);
        auto opened = open_container(path);
        auto parsed = parse_container(path, c.utoc);
        // Both ways must agree on success before anything else is compared. This also lets the
        // branch below call `error()` on both results after testing only `parsed`.
        ASSERT_EQ(opened.has_value(), parsed.has_value()) << c.what;
        if (!parsed) {
            // The errors are compared whole, so the wanted and remaining byte counts must be those
            // of the full file even when `open_container` first read only part of it.
            EXPECT_EQ(opened.error(), parsed.error()) << c.what;
            continue;
        }
        EXPECT_EQ(opened->entries, parsed->entries) << c.what;
        EXPECT_EQ(opened->blocks, parsed->blocks) << c.what;
        EXPECT_EQ(opened->methods, parsed->methods) << c.what;
        EXPECT_EQ(opened->mount_point, parsed->mount_point) << c.what;
        EXPECT_EQ(opened->files, parsed->files) << c.what;
        EXPECT_EQ(opened->flags, parsed->flags) << c.what;
    }
}

TEST(OpenContainer, LargeTablesReadLikeSmallOnes) {
    // Enough entries and blocks that they are filled in beside the directory index.
    constexpr std::uint32_t kChunks = 17000;
    std::vector<TocChunk> chunks;
    chunks.reserve(kChunks);
    // Every field depends on i, so an entry filled in at the wrong position shows up. For i = 5
    // the id is 6, the chunk index 2, the type 2 and the path "Dir5/f5.bin".
    for (std::uint32_t i = 0; i < kChunks; ++i)
        chunks.push_back({i + 1, static_cast<std::uint16_t>(i % 3), static_cast<std::uint8_t>(1 + i % 2),
                          Bytes(1, static_cast<std::uint8_t>(i)),
                          "Dir" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".bin", false});
    TocOptions o;
    o.version = 3;  // table order is input order
    o.method = "";
    auto built = testkit::build_container(chunks, o);
    auto c = parse_container("big.utoc", built.utoc);
    ASSERT_TRUE(c.has_value()) << format_container_error(c.error());
    ASSERT_EQ(c->entries.size(), kChunks);
    ASSERT_EQ(c->blocks.size(), kChunks);
    ASSERT_EQ(c->files.size(), kChunks);
    for (std::uint32_t i = 0; i < kChunks; ++i) {
        const ContainerEntry& e = c->entries[i];
        // One byte per chunk still takes a whole block of address space, so entry i starts at i x
        // 65536 (327680 for i = 5) and block i belongs to chunk i.
        ASSERT_EQ(e, (ContainerEntry{i + 1, std::uint64_t{i} * 65536, 1, i, static_cast<std::uint16_t>(i % 3),
                                     static_cast<std::uint8_t>(1 + i % 2)}))
            << i;
        ASSERT_EQ(c->blocks[i].uncompressed_size, 1u) << i;
        ASSERT_EQ(c->blocks[i].method, 0u) << i;
        ASSERT_EQ(c->files.at(chunks[i].path), i) << chunks[i].path;
    }
}

TEST(OpenContainer, TablesOfManyMegabytesOpenAsTheirBytesParse) {
    // Sections of several megabytes are read into a buffer mapped on its own.
    constexpr std::uint32_t kChunks = 80000;
    std::vector<TocChunk> chunks;
    chunks.reserve(kChunks);
    for (std::uint32_t i = 0; i < kChunks; ++i)
        chunks.push_back({i + 1, 0, 1, Bytes(1, static_cast<std::uint8_t>(i)),
                          "Folder" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".uasset", false});
    TocOptions o;
    o.method = "";
    auto built = testkit::build_container(chunks, o);
    // Guards the premise of the test. Ids, offset/length records and blocks take 80000 x 34 =
    // 2,720,000 bytes, so it needs the directory index as well to get past 4 MiB (4,194,304).
    ASSERT_GT(built.directory_index_offset + built.directory_index_size, std::size_t{4} << 20);
    TempDir dir;
    const auto path = dir / "big.utoc";
    testkit::write_file(path, built.utoc);
    auto opened = open_container(path);
    auto parsed = parse_container(path, built.utoc);
    ASSERT_TRUE(opened.has_value()) << format_container_error(opened.error());
    ASSERT_TRUE(parsed.has_value()) << format_container_error(parsed.error());
    EXPECT_EQ(opened->entries, parsed->entries);
    EXPECT_EQ(opened->blocks, parsed->blocks);
    EXPECT_EQ(opened->files, parsed->files);
    EXPECT_EQ(opened->files.size(), kChunks);
}

// ---- directory index ------------------------------------------------------------------

class DirIndex {
public:
    std::string mount = "../../../";
    // Each record is name, first child directory, next sibling directory, first file. Record 0 is
    // the root, where the walk starts.
    std::vector<std::array<std::uint32_t, 4>> dirs;
    // Each record is name, next file in the same directory, index in the table of contents.
    std::vector<std::array<std::uint32_t, 3>> files;
    std::vector<std::string> strings;

    Bytes bytes() const {
        Bytes b;
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        auto fstr = [&](const std::string& s) {
            // The length written includes the closing NUL, so the nine-character default mount
            // point takes 4 + 9 + 1 = 14 bytes.
            u32(static_cast<std::uint32_t>(s.size() + 1));
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
        };
        // The order is fixed by the format: mount point, directories, files, strings, with a count
        // in front of each of the three tables.
        fstr(mount);
        u32(static_cast<std::uint32_t>(dirs.size()));
        for (auto& d : dirs)
            for (auto v : d) u32(v);
        u32(static_cast<std::uint32_t>(files.size()));
        for (auto& f : files)
            for (auto v : f) u32(v);
        u32(static_cast<std::uint32_t>(strings.size()));
        for (auto& s : strings) fstr(s);
        return b;
    }
};

// Stands for "none" in a record: no name, no child, no sibling or no further file. Chains end on
// it.
constexpr std::uint32_t X = 0xFFFFFFFFu;

TEST(DirectoryIndex, RootFilesThenSubdirectories) {
    DirIndex d;
    d.strings = {"a.bin", "Sub", "b.bin"};
    // The root has child 1 and first file 0. Directory 1 takes its name from string 1, "Sub", and
    // its first file is record 1, which gives "Sub/b.bin" for entry 4.
    d.dirs = {{X, 1, X, 0}, {1, X, X, 1}};
    d.files = {{0, X, 3}, {2, X, 4}};
    auto r = parse_directory_index(d.bytes());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->first, "../../../");
    EXPECT_EQ(r->second, (FileIndex{{"a.bin", 3}, {"Sub/b.bin", 4}}));
}

TEST(DirectoryIndex, LaterFileInWalkOrderWins) {
    DirIndex d;
    d.strings = {"same.bin"};
    // Root holds two records with the same name; the one met later in the chain wins.
    d.dirs = {{X, X, X, 0}};
    // Record 0 links to record 1, so 11 replaces 10. Record 2 is linked from nowhere, so its 12
    // cannot appear in the result.
    d.files = {{0, 1, 10}, {0, X, 11}, {X, X, 12}};
    auto r = parse_directory_index(d.bytes());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->second, (FileIndex{{"same.bin", 11}}));
}

TEST(DirectoryIndex, PathsNamingAChunkAlreadyNamedAreLeftOut) {
    // One chunk under 200 names: only the first met in the walk is kept, so the
    // chunk is listed, read and edited once. Entry indexes far beyond the
    // files' count are matched by sorting, with the same result.
    for (const std::uint32_t entry : {5u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(entry);
        DirIndex d;
        d.strings = {"Sub", "other.bin"};
        d.dirs = {{X, 1, X, 0}, {0, X, X, 1}};
        // The root's own file names a different entry, which shows that dropping repeated names
        // leaves other chunks alone. For the larger value, `entry + 1` is 0xFFFFFFF1 and does not
        // wrap.
        d.files = {{1, X, entry + 1}};
        for (std::uint32_t k = 0; k < 200; ++k) {
            d.strings.push_back("alias" + std::to_string(k) + ".uasset");
            // File 0 is already taken by "other.bin", so alias k is file record k + 1 and links to
            // k + 2. Alias 199 ends the chain. Names are shifted by two because the first two
            // strings are in use.
            d.files.push_back({2 + k, k + 1 < 200 ? k + 2 : X, entry});
        }
        auto r = parse_directory_index(d.bytes());
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->second, (FileIndex{{"other.bin", entry + 1}, {"Sub/alias0.uasset", entry}}));
    }
}

TEST(DirectoryIndex, CyclesAndOutOfRangeLinksEndTheWalk) {
    struct Case {
        const char* what;
        DirIndex index;
        FileIndex files;
    };
    std::vector<Case> cases;
    {
        DirIndex d;  // a directory that is its own child and sibling
        d.strings = {"a", "f"};
        // The root leads to directory 1, which names itself as both child and sibling. Each
        // directory must be visited once, or the walk would never end and paths would grow as
        // "a/a/a".
        d.dirs = {{X, 1, X, X}, {0, 1, 1, 0}};
        d.files = {{1, X, 1}};
        cases.push_back({"self links", d, {{"a/f", 1}}});
    }
    {
        DirIndex d;  // a file chain that loops
        d.strings = {"f", "g"};
        d.dirs = {{X, X, X, 0}};
        // File 0 links to 1 and 1 back to 0, so the chain has no end mark. Both files are still
        // listed once.
        d.files = {{0, 1, 1}, {1, 0, 2}};
        cases.push_back({"file loop", d, {{"f", 1}, {"g", 2}}});
    }
    {
        DirIndex d;  // links and names beyond their tables
        d.strings = {"f", "Sub"};
        d.dirs = {{X, 7, 9, 0}, {1, X, X, 5}};
        d.files = {{0, 8, 1}, {9, X, 2}};
        // Links the root to "Sub" and file 0 to file 1, so the walk reaches them. The links left
        // out of range are the root's sibling 9, the first file 5 of "Sub" and the name 9 of file
        // 1, so "f" is all that remains.
        d.dirs[0][1] = 1;
        d.files[0][1] = 1;
        cases.push_back({"out of range", d, {{"f", 1}}});
    }
    {
        DirIndex d;  // a directory whose name is beyond the string table; its sibling survives
        d.strings = {"f", "Ok"};
        // Directory 1 has name 55 and is skipped together with its file. Its sibling link to
        // directory 2 is still followed, and "Ok" lists the same file record under its own name.
        d.dirs = {{X, 1, X, X}, {55, X, 2, 0}, {1, X, X, 0}};
        d.files = {{0, X, 1}};
        cases.push_back({"bad directory name", d, {{"Ok/f", 1}}});
    }
    for (const auto& c : cases) {
        auto r = parse_directory_index(c.index.bytes());
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(r->second, c.files) << c.what;
    }
}

TEST(DirectoryIndex, CountsLargerThanTheBytesEndAtTheFirstRecord) {
    DirIndex d;
    d.dirs = {{X, X, X, X}};
    Bytes b = d.bytes();
    // The directory count follows the 14-byte mount point FString.
    put32(b, 14, 0xFFFFFFFFu);
    auto r = parse_directory_index(b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ContainerErrorKind::UnexpectedEnd);
    // 16 bytes is one directory record of four 32-bit fields. The count is not multiplied out and
    // reserved in advance; the reader goes record by record until one does not fit.
    EXPECT_EQ(r.error().wanted, 16u);
    // Tries every shorter prefix of the forged index too. The results are ignored, because the
    // point is only that each call returns.
    for (std::size_t len = 0; len < b.size(); ++len) (void)parse_directory_index(std::span(b).first(len));
}

TEST(DirectoryIndex, NoDirectoriesMeansNoFiles) {
    DirIndex d;
    // The file record is valid but is reached only through a directory. With no record 0 there is
    // no root to start from, which counts as an empty listing and not as an error.
    d.files = {{0, X, 1}};
    d.strings = {"f"};
    auto r = parse_directory_index(d.bytes());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->second.empty());
}

// ---- folders ------------------------------------------------------------------------

TEST(OpenContainerDir, KeepsDotUtocInPathOrderAndDropsBrokenOnes) {
    TempDir dir;
    auto built = testkit::build_container(sample_chunks());
    for (const char* name : {"b", "A", "e"}) testkit::write_container(dir.path(), name, built);
    // The extension is matched with its case, so this valid table is not listed. Neither is
    // "c.pak", although its bytes are a valid table as well.
    testkit::write_file(dir / "a.UTOC", built.utoc);
    testkit::write_file(dir / "c.pak", built.utoc);
    // 200 bytes hold the header but end inside the chunk ids, which run to 144 + 60 = 204. The
    // file is dropped without failing the whole folder.
    testkit::write_file(dir / "d.utoc", Bytes(built.utoc.begin(), built.utoc.begin() + 200));
    // `std::filesystem` treats a leading dot as part of the name, so this file has no extension at
    // all.
    testkit::write_file(dir / ".utoc", built.utoc);
    std::filesystem::create_directories(dir / "sub");
    // A valid container one level down stays out of the list, since the folder is not searched
    // recursively.
    testkit::write_container(dir / "sub", "z", built);
    auto list = open_container_dir(dir.path());
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> names;
    for (const auto& c : *list) names.push_back(c.path.filename().string());
    // The order compares bytes, so capital "A" comes before "b" and "e".
    EXPECT_EQ(names, (std::vector<std::string>{"A.utoc", "b.utoc", "e.utoc"}));
    // Only the extension has to be text.
    testkit::write_file(dir / "\xff.utoc", built.utoc);
    list = open_container_dir(dir.path());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), 4u);
}

TEST(OpenContainerDir, SpecialFilesDoNotStallTheOpen) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears. No writer ever comes
    // here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.utoc").c_str(), 0600), 0);
    auto list = open_container_dir(dir.path());
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(open_container(dir / "pipe.utoc").error(), ContainerError::bad_magic());
}

TEST(OpenContainerDir, UnlistableFolderIsAnIoError) {
    TempDir dir;
    auto r = open_container_dir(dir / "missing");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(format_container_error(r.error()), "io error: No such file or directory (os error 2)");
    auto c = open_container(dir / "missing.utoc");
    EXPECT_EQ(format_container_error(c.error()), "io error: No such file or directory (os error 2)");
    // A path that exists but is a directory has to be reported as an I/O error, not as a table
    // with a bad magic.
    auto d = open_container(dir.path());
    EXPECT_EQ(d.error().kind, ContainerErrorKind::Io);
}

// ---- perfect hash ---------------------------------------------------------------------

TEST(ResolveChunkIndex, SeedsDecideTheSlot) {
    const ChunkId a{1, 0, 0, 1}, b{2, 0, 0, 1};
    const std::vector<ChunkId> one{a};
    // A negative seed names a slot directly as -seed - 1, so -1 means slot 0.
    EXPECT_EQ(resolve_chunk_index(one, std::vector<std::int32_t>{-1}, 8, a), std::optional<std::size_t>(0));
    // The seed leads to slot 0 again, but the id stored there is that of `a`. The id found must be
    // compared with the one asked for, since a perfect hash also gives a slot for ids it was not
    // built from.
    EXPECT_EQ(resolve_chunk_index(one, std::vector<std::int32_t>{-1}, 8, b), std::nullopt);
    // A zero seed gives no slot, even though the id is in the table.
    EXPECT_EQ(resolve_chunk_index(one, std::vector<std::int32_t>{0}, 8, a), std::nullopt);
    // Version 3 has no seed section, so the seeds are ignored even when some are passed in.
    EXPECT_EQ(resolve_chunk_index(one, std::vector<std::int32_t>{-1}, 3, a), std::nullopt);
    // -2 means slot 1, which lies beyond a table of one entry and must not be read.
    EXPECT_EQ(resolve_chunk_index(one, std::vector<std::int32_t>{-2}, 8, a), std::nullopt);
    // With no seeds there is no bucket to pick, and the hash must not be reduced modulo zero.
    EXPECT_EQ(resolve_chunk_index(one, {}, 8, a), std::nullopt);
}

TEST(ResolveChunkIndex, EveryBuiltChunkResolvesToItsSlotOrIsInTheOverflowList) {
    std::vector<TocChunk> chunks;
    for (std::uint64_t i = 0; i < 2000; ++i) chunks.push_back({i * 7919 + 1, static_cast<std::uint16_t>(i % 3), 1, Bytes(1, 1), "", true});
    auto built = testkit::build_container(chunks);
    auto c = parse_container("p.utoc", built.utoc);
    ASSERT_TRUE(c.has_value());
    std::vector<ChunkId> ids;
    // The ids are rebuilt in table order, so position i in `ids` is the slot that the lookup has
    // to return. The third field is the padding byte.
    for (const auto& e : c->entries) ids.push_back({e.chunk_id, e.chunk_index, 0, e.chunk_type});
    std::size_t resolved = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto slot = resolve_chunk_index(ids, built.seeds, 8, ids[i]);
        if (slot) {
            EXPECT_EQ(*slot, i);
            ++resolved;
        } else {
            // A chunk the seeds could not place has to be in the builder's overflow list under its
            // slot number, or a reader could not find it through the hash sections.
            EXPECT_NE(std::find(built.overflow.begin(), built.overflow.end(), i), built.overflow.end());
        }
    }
    // The two groups must add up to the whole table, so an overflow entry that also resolves
    // through the seeds would be caught here.
    EXPECT_EQ(resolved + built.overflow.size(), ids.size());
}

TEST(ChunkIdBytes, RoundTripWithBigEndianIndex) {
    const std::uint8_t raw[12] = {0x1b, 0x9f, 0x3a, 0xdd, 0x2c, 0x12, 0x46, 0xc9, 0x01, 0x02, 0x00, 0x06};
    auto id = ChunkId::from_bytes(std::span<const std::uint8_t, 12>(raw));
    // The eight id bytes are little-endian, while the two index bytes after them are big-endian:
    // 01 02 reads as 0x0102, where the other order would give 0x0201.
    EXPECT_EQ(id.id, 0xc946122cdd3a9f1bull);
    EXPECT_EQ(id.index, 0x0102);
    EXPECT_EQ(id.chunk_type, 6);
    std::uint8_t back[12];
    id.to_bytes(back);
    // The padding byte is compared too, so all 12 bytes must come back as they were.
    EXPECT_EQ(std::memcmp(raw, back, 12), 0);
}

}  // namespace
TEST(DirectoryIndex, PathTextQuadraticInTheIndexIsRefused) {
    // A chain of folders that all reuse one long name, each holding a file: every path
    // repeats all the names above it, so the text would grow with the square of the chain.
    DirIndex d;
    d.strings = {std::string(200, 'n'), "f.bin"};
    constexpr std::uint32_t depth = 2000;
    d.dirs.push_back({X, 1, X, X});
    // Directory i is the only child of directory i - 1 and holds file i - 1, so there are 2000
    // files at 2000 depths.
    for (std::uint32_t i = 1; i <= depth; ++i) d.dirs.push_back({0, i < depth ? i + 1 : X, X, i - 1});
    // Each file names a different entry. If they shared one, the rule that keeps only a chunk's
    // first name would remove the long paths.
    for (std::uint32_t i = 0; i < depth; ++i) d.files.push_back({1, X, i});
    // A file at depth k has a path of 201 x k + 5 characters, about 402 million in all, from an
    // index of some 56 KB.
    auto r = parse_directory_index(d.bytes());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(format_container_error(r.error()).find("more path text than an index of"), std::string::npos);

    // The same chain, short enough to be a real folder tree, still reads.
    DirIndex shallow;
    shallow.strings = d.strings;
    shallow.dirs = {{X, 1, X, X}, {0, 2, X, 0}, {0, X, X, 1}};
    shallow.files = {{1, X, 0}, {1, X, 1}};
    auto ok = parse_directory_index(shallow.bytes());
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->second.size(), 2u);
}

TEST(DirectoryIndex, ASmallIndexSpellsOutLittleMoreThanItsOwnSize) {
    // A chain of a hundred folders under one name of 1,000 characters, a file at the
    // bottom: 2.7 KB of index spelling out 5 MB of folder paths. An installation of
    // thousands of such containers would hold gigabytes.
    DirIndex d;
    d.strings = {std::string(1000, 'n'), "f.bin"};
    constexpr std::uint32_t depth = 100;
    d.dirs.push_back({X, 1, X, X});
    // Only the deepest folder has a file, so the limit has to hold even when a single path is
    // listed.
    for (std::uint32_t i = 1; i <= depth; ++i) d.dirs.push_back({0, i < depth ? i + 1 : X, X, i < depth ? X : 0});
    d.files.push_back({1, X, 0});
    const Bytes bytes = d.bytes();
    ASSERT_LT(bytes.size(), 3000u);
    auto r = parse_directory_index(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(format_container_error(r.error()),
              "io error: directory index spells out more path text than an index of " + std::to_string(bytes.size()) +
                  " bytes can hold");

    // Ten folders deep, as real trees are, it reads.
    DirIndex real = d;
    // Keeps the root and ten folders. The last one kept still links to a child that is now gone
    // and has no file, so the next line rewrites it as the end of the chain.
    real.dirs.resize(11);
    real.dirs[10] = {0, X, X, 0};
    auto ok = parse_directory_index(real.bytes());
    // The file's path has 10 x 1001 + 5 = 10,015 characters, while the index takes 1,229 bytes.
    // The limit therefore allows more text than the index itself holds, as names shared between
    // folders need.
    ASSERT_TRUE(ok.has_value()) << format_container_error(ok.error());
    EXPECT_EQ(ok->second.size(), 1u);
}

}  // namespace brundax::iostore
