// Reading .pak archives written by the test builder, and the encoded-entry rules.
#include "test_util.hpp"

#include <testkit/iostore_builder.hpp>
#include <ue_iostore/pak.hpp>
#include <ue_iostore/work.hpp>

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brundax::iostore {
namespace {

using test::TempDir;
using testkit::Bytes;
using testkit::PakFileSpec;

// An empty list is enough because the entries these tests read successfully are stored or
// zlib-compressed.
const std::vector<std::filesystem::path> kNoOodle;

// The set covers stored and compressed data, one and several blocks, and a flagged encrypted
// entry. The 172,032 bytes of big.ubulk make two blocks of 65,536 and one of 40,960. A block size
// of 10,257 is not a multiple of 2,048, so it cannot be packed into the flags word.
std::vector<PakFileSpec> sample_files() {
    return {
        {"/", "root.txt", testkit::pattern_bytes(446, 1), false, 65536, false},
        {"/", "zeros.bin", Bytes(2048, 0), true, 2048, false},
        {"/", "odd.png", testkit::pattern_bytes(10257, 2), true, 10257, false},  // block size escape
        {"Sub/", "big.ubulk", testkit::pattern_bytes(172032, 3), true, 65536, false},
        {"Sub/Deeper/", "stored.bin", testkit::pattern_bytes(70000, 4), false, 65536, false},
        {"Sub/", "locked.bin", testkit::pattern_bytes(100, 5), false, 65536, true},
    };
}

// Keeps the source files next to the archive built from them, so a test can compare what it reads
// with what went in. The directory lives as long as the fixture.
struct PakFixture {
    TempDir dir;
    std::filesystem::path path;
    std::vector<PakFileSpec> files = sample_files();
    explicit PakFixture(testkit::PakOptions o = {}) {
        path = dir / "Audio.pak";
        testkit::write_file(path, testkit::build_pak(files, o));
    }
};

TEST(ReadPakIndex, ListsEveryEncodedEntry) {
    PakFixture f;
    auto pak = read_pak_index(f.path);
    ASSERT_TRUE(pak.has_value()) << format_container_error(pak.error());
    EXPECT_EQ(pak->mount_point, "../../../Game/");
    EXPECT_EQ(pak->version, 11u);
    // "None" holds position 0, so an entry's method number indexes this list directly and 1 means
    // zlib.
    EXPECT_EQ(pak->methods, (std::vector<std::string>{"None", "Zlib"}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : pak->entries) keys.push_back(k);
    // Root files keep their leading slash and sort before "Sub/". Within it "Deeper" precedes
    // "big" because upper-case letters have lower byte values. The encrypted entry is listed too;
    // it is refused only when read.
    EXPECT_EQ(keys, (std::vector<std::string>{"/odd.png", "/root.txt", "/zeros.bin", "Sub/Deeper/stored.bin",
                                              "Sub/big.ubulk", "Sub/locked.bin"}));
    const auto& odd = pak->entries.at("/odd.png");
    EXPECT_EQ(odd.block_size, 10257u);
    EXPECT_EQ(odd.blocks.size(), 1u);
    // Block ranges are relative to the entry's record, so the first begins after the record
    // header: 53 bytes, 4 for the block count and 16 for each block, giving 73 for one block.
    EXPECT_EQ(odd.blocks[0].first, 73u);
    const auto& big = pak->entries.at("Sub/big.ubulk");
    EXPECT_EQ(big.block_size, 65536u);
    EXPECT_EQ(big.blocks.size(), 3u);
    // Three blocks make the header 57 + 3 * 16 = 105 bytes.
    EXPECT_EQ(big.blocks[0].first, 57u + 48u);
    EXPECT_EQ(pak->entries.at("/root.txt").size, 446u);
}

TEST(ReadPakEntry, EveryEntryReadsWholeAndByLimit) {
    PakFixture f;
    auto pak = read_pak_index(f.path);
    ASSERT_TRUE(pak.has_value());
    for (const auto& input : f.files) {
        const auto& e = pak->entries.at(input.directory + input.name);
        auto whole = read_pak_entry(*pak, e, std::nullopt, kNoOodle);
        // The index names the entry as encrypted, and the read has to fail instead of handing back
        // the bytes as they are stored.
        if (input.encrypted_flag) {
            ASSERT_FALSE(whole.has_value());
            EXPECT_EQ(format_container_error(whole.error()), "directory index is encrypted; no key supplied");
            continue;
        }
        ASSERT_TRUE(whole.has_value()) << input.name << ": " << format_container_error(whole.error());
        EXPECT_EQ(*whole, input.data) << input.name;
        // The limits ask for nothing, for part of a first block, and for one byte beyond a
        // 65,536-byte block, so that joining two blocks is covered.
        for (std::uint64_t limit : {0ull, 76ull, 65537ull}) {
            auto head = read_pak_entry(*pak, e, limit, kNoOodle);
            ASSERT_TRUE(head.has_value());
            // A limit beyond the entry's size is no error; the whole entry comes back.
            const std::size_t n = std::min<std::size_t>(limit, input.data.size());
            EXPECT_EQ(*head, Bytes(input.data.begin(), input.data.begin() + static_cast<std::ptrdiff_t>(n)));
        }
    }
}

TEST(ReadPakEntry, LimitReadsOnlyTheCoveringBlocks) {
    PakFixture f;
    auto pak = read_pak_index(f.path);
    ASSERT_TRUE(pak.has_value());
    // The entry is a copy, so the damage below leaves the one in the archive's index as it was.
    PakEntry e = pak->entries.at("Sub/big.ubulk");
    // Damage the second block's range: a head read never reaches it.
    e.blocks[1].second = e.blocks[1].first + (1ull << 40);
    auto head = read_pak_entry(*pak, e, 76, kNoOodle);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->size(), 76u);
    // Without a limit the second block is needed, and its end 2^40 bytes further on lies past the
    // file.
    auto whole = read_pak_entry(*pak, e, std::nullopt, kNoOodle);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().kind, ContainerErrorKind::UnexpectedEnd);
}

TEST(ReadPakEntry, SizesBeyondTheFileAreRefusedBeforeAnyAllocation) {
    PakFixture f;
    auto pak = read_pak_index(f.path);
    ASSERT_TRUE(pak.has_value());
    const auto len = std::filesystem::file_size(f.path);
    {
        PakEntry e = pak->entries.at("/root.txt");
        // A stored entry has equal sizes, so both are raised together and the claim stays
        // consistent.
        e.uncompressed_size = e.size = 1ull << 50;
        auto r = read_pak_entry(*pak, e, std::nullopt, kNoOodle);
        ASSERT_FALSE(r.has_value());
        // The error carries the bytes needed and the bytes left after the entry's offset and its
        // 53-byte record header.
        EXPECT_EQ(r.error(), ContainerError::unexpected_end(1ull << 50, len - e.offset - 53));
    }
    {
        PakEntry e = pak->entries.at("/root.txt");
        // Adding the 53-byte header to this offset wraps round to 32, which would look like a
        // place inside the file, so the check must not rely on the plain sum.
        e.offset = UINT64_MAX - 20;
        EXPECT_EQ(read_pak_entry(*pak, e, std::nullopt, kNoOodle).error().kind, ContainerErrorKind::UnexpectedEnd);
    }
    {
        // A compressed entry claiming a huge size and block size.
        PakEntry e = pak->entries.at("/zeros.bin");
        // The claimed size is not a promise the blocks must meet: the read succeeds with the bytes
        // they really give.
        e.uncompressed_size = 1ull << 40;
        e.block_size = 0xFFFFFFFFu;
        auto r = read_pak_entry(*pak, e, std::nullopt, kNoOodle);
        // The one zlib block inflates to its 2,048 bytes; nothing near the claim is reserved.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, Bytes(2048, 0));
    }
    {
        // Block ranges that run backwards or off the file.
        PakEntry e = pak->entries.at("Sub/big.ubulk");
        e.uncompressed_size = 1ull << 40;
        // The end lies before the start, so an unsigned end minus start would wrap to nearly 2^64.
        e.blocks[0] = {500, 100};
        EXPECT_EQ(read_pak_entry(*pak, e, std::nullopt, kNoOodle).error().kind, ContainerErrorKind::UnexpectedEnd);
        // This range is just 5 bytes long, so its length looks harmless and its position has to be
        // checked as well.
        e.blocks[0] = {UINT64_MAX - 5, UINT64_MAX};
        EXPECT_EQ(read_pak_entry(*pak, e, std::nullopt, kNoOodle).error().kind, ContainerErrorKind::UnexpectedEnd);
    }
    {
        PakEntry e = pak->entries.at("/zeros.bin");
        // The archive names two methods, numbers 0 and 1, so 9 has no name and the message shows
        // the number.
        e.method = 9;
        EXPECT_EQ(format_container_error(read_pak_entry(*pak, e, std::nullopt, kNoOodle).error()),
                  "unsupported compression method method 9");
    }
}

TEST(ReadPakEntry, ZeroSizeNeedsNoFile) {
    PakFile pak;
    pak.path = "/nonexistent/x.pak";
    PakEntry e;
    // A default entry has size 0, and the result is empty before the missing file is opened. Once
    // the sizes are 5 the file is needed, and the operating system's error comes through.
    auto r = read_pak_entry(pak, e, std::nullopt, kNoOodle);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    e.uncompressed_size = e.size = 5;
    EXPECT_EQ(format_container_error(read_pak_entry(pak, e, std::nullopt, kNoOodle).error()),
              "io error: No such file or directory (os error 2)");
}

TEST(ReadPakIndex, RefusesWhatIsNotAReadableArchive) {
    TempDir dir;
    const Bytes good = testkit::build_pak(sample_files());
    // Writes the bytes over the same file each time and reads them from disk, so the cases cover
    // the path through the file system and not just the parser.
    auto read_bytes = [&](const Bytes& b) {
        testkit::write_file(dir / "t.pak", b);
        return read_pak_index(dir / "t.pak");
    };
    // The footer is 221 bytes, so 220 bytes cannot hold one; the answer is the same error as for a
    // wrong magic.
    EXPECT_EQ(format_container_error(read_bytes(Bytes(220, 0)).error()), "not an IoStore TOC (bad magic)");
    Bytes bad_magic = good;
    // The footer fills the last 221 bytes, and its magic starts at byte 17. Flipping one bit there
    // is enough for a refusal.
    bad_magic[good.size() - 221 + 17] ^= 1;
    EXPECT_EQ(format_container_error(read_bytes(bad_magic).error()), "not an IoStore TOC (bad magic)");
    testkit::PakOptions enc;
    enc.index_encrypted_flag = true;
    EXPECT_EQ(format_container_error(read_bytes(testkit::build_pak(sample_files(), enc)).error()),
              "directory index is encrypted; no key supplied");

    // An index whose offset plus size lies one byte past the end of the file.
    Bytes past = good;
    const std::size_t footer = good.size() - 221;
    std::uint64_t offset = 0;
    // The index offset is stored low byte first at footer byte 25, and the index size follows at
    // byte 33.
    for (int i = 0; i < 8; ++i) offset |= std::uint64_t{past[footer + 25 + static_cast<std::size_t>(i)]} << (8 * i);
    // From the index offset to the end of the file there are size - 1 bytes, so this is the
    // smallest size that does not fit. A check that was off by one would let it through.
    const std::uint64_t size = good.size() - offset + 1;
    for (int i = 0; i < 8; ++i) past[footer + 33 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    EXPECT_EQ(read_bytes(past).error(), ContainerError::unexpected_end(size, size - 1));

    // Truncated or damaged at any byte: an error or fewer entries, never a fault.
    std::vector<PakFileSpec> small{{"/", "a.txt", Bytes(40, 'a'), false, 65536, false},
                                   {"Sub/", "b.bin", Bytes(3000, 'b'), true, 1024, false},
                                   {"Sub/", "c.bin", Bytes(300, 'c'), true, 300, true}};
    const Bytes compact = testkit::build_pak(small);
    // Makes sure the undamaged archive gives its three entries; otherwise the loops below would
    // start from bytes that already fail.
    ASSERT_EQ(parse_pak_bytes("m.pak", compact).value().entries.size(), 3u);
    for (std::size_t len = 0; len < compact.size(); ++len)
        (void)parse_pak_bytes("m.pak", std::span(compact).first(len));
    for (std::size_t at = 0; at < compact.size(); ++at) {
        // The masks change the lowest bit, the highest bit and the whole byte, which turns counts
        // and offsets slightly wrong, very large or negative.
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes b = compact;
            b[at] ^= flip;
            (void)parse_pak_bytes("m.pak", b);
        }
    }
}

TEST(ReadPakIndex, NoFullDirectoryIndexIsRefused) {
    const Bytes good = testkit::build_pak(sample_files());
    // has-full-directory-index follows mount point (4 + 15), count 4, seed 8, has-path-hash 4 + 36.
    std::uint64_t index_offset = 0;
    const std::size_t footer = good.size() - 221;
    for (int i = 0; i < 8; ++i) index_offset |= std::uint64_t{good[footer + 25 + static_cast<std::size_t>(i)]} << (8 * i);
    Bytes b = good;
    // The mount point takes 4 length bytes, 14 characters and a terminating zero, 19 in all. With
    // the count, the seed, and the path-hash flag and its 36 bytes, the wanted flag is 71 bytes
    // into the index.
    const std::size_t flag = static_cast<std::size_t>(index_offset) + 19 + 4 + 8 + 4 + 36;
    // Stops the test if the computed position is not the flag, since clearing some other byte
    // could cause a refusal for a different reason.
    ASSERT_EQ(b[flag], 1);
    b[flag] = 0;
    auto r = parse_pak_bytes("n.pak", b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(format_container_error(r.error()), "io error: pak has no full directory index");
}

// Writes each word low byte first, so an encoded entry can be spelled as its flags word followed
// by its fields.
Bytes le(std::initializer_list<std::uint32_t> words) {
    Bytes b;
    for (auto w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return b;
}

TEST(DecodePakEntry, Layouts) {
    {
        // 32-bit offset and uncompressed size, stored, no blocks: 12 bytes.
        auto e = decode_pak_entry(le({0xC0000000u, 1000, 446}), 0, 11);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->offset, 1000u);
        EXPECT_EQ(e->size, 446u);
        EXPECT_EQ(e->uncompressed_size, 446u);
        EXPECT_TRUE(e->blocks.empty());
        EXPECT_EQ(e->block_size, 0u);
        EXPECT_EQ(pak_record_header_size(*e), 53u);
    }
    {
        // Encrypted, method 1, three blocks of 100, 20 and 7 stored bytes.
        const std::uint32_t flags = 0xE0000000u | (1u << 23) | (1u << 22) | (3u << 6) | 32u;
        auto e = decode_pak_entry(le({flags, 0, 200000, 127, 100, 20, 7}), 0, 11);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(pak_record_header_size(*e), 105u);
        // Encrypted blocks occupy multiples of 16 bytes, though each range ends at its unpadded
        // size. After the 105-byte header, 100 bytes occupy 112, so the second block starts at
        // 217; its 20 bytes occupy 32, so the third starts at 249.
        EXPECT_EQ(e->blocks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{105, 205}, {217, 237}, {249, 256}}));
        EXPECT_EQ(e->block_size, 65536u);
    }
    {
        // One block, 40,000 bytes: the block size is the uncompressed size.
        const std::uint32_t flags = 0xE0000000u | (1u << 23) | (1u << 6) | 32u;
        // A single unencrypted block has no size of its own in the encoding: its range is the
        // stored size, 900 bytes from 73 to 973. The flags say 65,536, but the entry is smaller
        // than that, so its 40,000 bytes become the block size.
        auto e = decode_pak_entry(le({flags, 0, 40000, 900}), 0, 11);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->block_size, 40000u);
        EXPECT_EQ(e->blocks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{73, 973}}));
    }
    {
        // The 0x3f escape: the block size follows the flags word (the engine's /test.png).
        const Bytes b{0x7f, 0x00, 0x80, 0xe0, 0x11, 0x28, 0, 0, 0x89, 0x02, 0, 0, 0x11, 0x28, 0, 0, 0x42, 0x1e, 0, 0};
        // The first four bytes are the flags word 0xe080007f: its low six bits are all set and bit
        // 6 counts one block. The next word, 0x2811, is the block size 10,257, and then come the
        // offset 649, the uncompressed size 10,257 and the stored size 7,746.
        auto e = decode_pak_entry(b, 0, 11);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->offset, 649u);
        EXPECT_EQ(e->uncompressed_size, 10257u);
        EXPECT_EQ(e->size, 7746u);
        EXPECT_EQ(e->block_size, 10257u);
        EXPECT_EQ(e->blocks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{73, 73 + 7746}}));
    }
    {
        // Before version 9 block ranges count from the start of the file.
        const std::uint32_t flags = 0xE0000000u | (1u << 23) | (1u << 6);
        auto e = decode_pak_entry(le({flags, 1000, 500, 100}), 0, 8);
        ASSERT_TRUE(e.has_value());
        // The entry's offset is added to the header size, 1000 + 73. From version 9 on the same
        // range would start at 73.
        EXPECT_EQ(e->blocks[0].first, 1073u);
    }
    {
        // 64-bit fields.
        Bytes b = le({0u, 5, 1, 7, 0});
        auto e = decode_pak_entry(b, 0, 11);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->offset, (1ull << 32) | 5u);
        EXPECT_EQ(e->uncompressed_size, 7u);
    }
}

TEST(DecodePakEntry, FieldsPastTheBlobAreUnexpectedEnd) {
    const std::uint32_t flags = 0xE0000000u | (1u << 23) | (3u << 6) | 32u;
    const Bytes full = le({flags, 0, 200000, 127, 100, 20, 7});
    // The entry needs all seven of its words, 28 bytes, so each shorter prefix must fail,
    // including one that cuts through a word.
    for (std::size_t len = 0; len < full.size(); ++len) {
        auto e = decode_pak_entry(std::span(full).first(len), 0, 11);
        ASSERT_FALSE(e.has_value()) << len;
        EXPECT_EQ(e.error().kind, ContainerErrorKind::UnexpectedEnd);
    }
    // The pair is bytes needed and bytes left. Here the offset is present and a 32-bit size is
    // wanted with nothing left; on the next line a 64-bit offset wants 8 bytes and finds 4.
    EXPECT_EQ(decode_pak_entry(le({0xC0000000u, 1}), 0, 11).error(), ContainerError::unexpected_end(4, 0));
    EXPECT_EQ(decode_pak_entry(le({0x00000000u, 1}), 0, 11).error(), ContainerError::unexpected_end(8, 4));
    // A start position beyond the 28 bytes is refused as well, instead of being used to compute a
    // remaining length that would wrap.
    EXPECT_FALSE(decode_pak_entry(full, 1000, 11).has_value());
}

TEST(OpenPakDir, KeepsReadableArchivesWithEntriesInPathOrder) {
    TempDir dir;
    const Bytes good = testkit::build_pak(sample_files());
    testkit::write_file(dir / "b.pak", good);
    testkit::write_file(dir / "A.pak", good);
    testkit::write_file(dir / "c.PAK", good);
    testkit::write_file(dir / "d.utoc", good);
    testkit::write_file(dir / "e.pak", Bytes(220, 0));
    testkit::write_file(dir / "f.pak", testkit::build_pak({}));
    // One bad archive does not fail the whole directory. The upper-case extension, the .utoc file,
    // the unreadable archive and the readable one without entries are left out, and the two others
    // come back as "A.pak" then "b.pak".
    auto list = open_pak_dir(dir.path());
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> names;
    for (const auto& p : *list) names.push_back(p.path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"A.pak", "b.pak"}));
    // A missing directory is an error, which a caller can tell from a directory without archives.
    EXPECT_EQ(open_pak_dir(dir / "missing").error().kind, ContainerErrorKind::Io);
}

TEST(ReadPakIndex, LaterRecordWithTheSameKeyWins) {
    TempDir dir;
    std::vector<PakFileSpec> files{{"/", "x.bin", Bytes(10, 1), false, 65536, false},
                                   {"/", "x.bin", Bytes(20, 2), false, 65536, false}};
    testkit::write_file(dir / "d.pak", testkit::build_pak(files));
    auto pak = read_pak_index(dir / "d.pak");
    ASSERT_TRUE(pak.has_value());
    ASSERT_EQ(pak->entries.size(), 1u);
    // Both length and content differ between the two records, so this shows that the entry itself
    // was replaced and not just counted once.
    EXPECT_EQ(read_pak_entry(*pak, pak->entries.begin()->second, std::nullopt, kNoOodle).value(), Bytes(20, 2));
}

TEST(ReadPakIndex, PathsOutOfOrderAndRepeatedComeOutSortedLaterWinning) {
    TempDir dir;
    std::vector<PakFileSpec> files{{"Sub/", "b.bin", Bytes(1, 1), false, 65536, false},
                                   {"/", "z.bin", Bytes(2, 2), false, 65536, false},
                                   {"Sub/", "a.bin", Bytes(3, 3), false, 65536, false},
                                   {"/", "\xC3\xA9.bin", Bytes(4, 4), false, 65536, false},
                                   {"Sub/", "b.bin", Bytes(5, 5), false, 65536, false}};
    testkit::write_file(dir / "o.pak", testkit::build_pak(files));
    auto pak = read_pak_index(dir / "o.pak");
    ASSERT_TRUE(pak.has_value()) << format_container_error(pak.error());
    std::vector<std::pair<std::string, std::uint64_t>> got;
    // Each record has its own size from 1 to 5, so the size tells which record an entry came from:
    // "Sub/b.bin" must show 5, from the last record, and not 1.
    for (const auto& [path, entry] : pak->entries) got.emplace_back(path, entry.size);
    // Byte order: the UTF-8 name sorts after every ASCII one.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"/z.bin", 2}, {"/\xC3\xA9.bin", 4}, {"Sub/a.bin", 3}, {"Sub/b.bin", 5}}));
}

TEST(ReadPakIndex, PathTextFarBeyondTheIndexIsRefused) {
    // One long directory name repeated by every file of it: the paths would spell
    // out over a hundred times the index's size.
    TempDir dir;
    const std::string folder = std::string(100000, 'd') + "/";
    std::vector<PakFileSpec> files;
    // The files are empty, so the path text outweighs the rest: 400 files times 100,001 characters
    // is about 40 million, while the index stores the folder name once.
    for (int i = 0; i < 400; ++i) files.push_back({folder, std::to_string(i), Bytes(), false, 65536, false});
    testkit::write_file(dir / "q.pak", testkit::build_pak(files));
    auto pak = read_pak_index(dir / "q.pak");
    ASSERT_FALSE(pak.has_value());
    EXPECT_EQ(pak.error().kind, ContainerErrorKind::Io);
    EXPECT_TRUE(pak.error().text.starts_with("directory index spells out more path text than an index of"))
        << pak.error().text;

    // The same folder with a few files reads.
    files.resize(3);
    testkit::write_file(dir / "q.pak", testkit::build_pak(files));
    auto few = read_pak_index(dir / "q.pak");
    ASSERT_TRUE(few.has_value()) << format_container_error(few.error());
    EXPECT_EQ(few->entries.size(), 3u);
}

TEST(ReadPakIndex, FilesNamingOneEntryShareItsDecodedBlocks) {
    // One entry of 4,096 blocks and a thousand files that name it: the entry is
    // decoded once and every file holds the same block list.
    TempDir dir;
    const Bytes data = testkit::pattern_bytes(4096 * 64, 6);
    testkit::PakOptions o;
    // The last member of a record is the byte position of its encoded entry. All 999 extra records
    // say 0, the position of the entry that "0.wem" already uses.
    for (int i = 1; i < 1000; ++i) o.records.push_back({"Media/", std::to_string(i) + ".wem", 0});
    testkit::write_file(dir / "a.pak", testkit::build_pak({{"Media/", "0.wem", data, true, 64, false}}, o));
    // The counters keep running across reads, so the test takes their value first and checks
    // differences.
    const ReaderWork before = reader_work();
    auto pak = read_pak_index(dir / "a.pak");
    ASSERT_TRUE(pak.has_value()) << format_container_error(pak.error());
    EXPECT_EQ(reader_work().pak_entries_decoded - before.pak_entries_decoded, 1u);
    // The 262,144 bytes in blocks of 64 give 4,096 blocks. Decoding the entry once for each file
    // would count about four million.
    EXPECT_EQ(reader_work().pak_blocks_decoded - before.pak_blocks_decoded, 4096u);
    ASSERT_EQ(pak->entries.size(), 1000u);
    const PakEntry& first = pak->entries.at("Media/0.wem");
    ASSERT_EQ(first.blocks.size(), 4096u);
    for (const auto& [path, entry] : pak->entries) EXPECT_TRUE(entry.blocks.shares_list_with(first.blocks)) << path;
    // A copy shares the list too; a change to the copy leaves the archive's alone.
    PakEntry copy = pak->entries.at("Media/999.wem");
    EXPECT_TRUE(copy.blocks.shares_list_with(first.blocks));
    // Writing through the copy gives it a block list of its own first; otherwise this change would
    // reach the other 999 files as well.
    copy.blocks[0].second = 0;
    EXPECT_FALSE(copy.blocks.shares_list_with(first.blocks));
    EXPECT_NE(first.blocks[0].second, 0u);
    // An entry that shares its list has to read like one that owns it.
    auto bytes = read_pak_entry(*pak, pak->entries.at("Media/500.wem"), std::nullopt, kNoOodle);
    ASSERT_TRUE(bytes.has_value()) << format_container_error(bytes.error());
    EXPECT_EQ(*bytes, data);
}

TEST(ReadPakIndex, AnEntryNamedByManyFilesIsDecodedOnceAndLeavesTheNextItsBytes) {
    // A small entry named by a hundred files, then a second entry: each decodes
    // once, and the first does not spend the blob's bytes that the second needs.
    TempDir dir;
    const Bytes small = testkit::pattern_bytes(100, 7);
    const Bytes second = testkit::pattern_bytes(200, 8);
    testkit::PakOptions o;
    // The 99 extra records and "0.bin" name position 0; with "second.bin" that makes the 101
    // entries expected below.
    for (int i = 1; i < 100; ++i) o.records.push_back({"A/", std::to_string(i) + ".bin", 0});
    testkit::write_file(dir / "a.pak", testkit::build_pak({{"A/", "0.bin", small, false, 65536, false},
                                                           {"B/", "second.bin", second, false, 65536, false}},
                                                          o));
    const ReaderWork before = reader_work();
    auto pak = read_pak_index(dir / "a.pak");
    ASSERT_TRUE(pak.has_value()) << format_container_error(pak.error());
    // The limit on decoded data must count an entry once, however many files name it. Charging
    // each of the hundred names would leave nothing for the second entry.
    EXPECT_EQ(reader_work().pak_entries_decoded - before.pak_entries_decoded, 2u);
    EXPECT_EQ(pak->entries.size(), 101u);
    // at() throws on an absent key, so its presence is asserted before it is used.
    ASSERT_EQ(pak->entries.count("B/second.bin"), 1u);
    auto bytes = read_pak_entry(*pak, pak->entries.at("B/second.bin"), std::nullopt, kNoOodle);
    ASSERT_TRUE(bytes.has_value()) << format_container_error(bytes.error());
    EXPECT_EQ(*bytes, second);
    auto shared = read_pak_entry(*pak, pak->entries.at("A/99.bin"), std::nullopt, kNoOodle);
    ASSERT_TRUE(shared.has_value()) << format_container_error(shared.error());
    EXPECT_EQ(*shared, small);
}

TEST(ReadPakIndex, EntriesInsideOneAnothersBytesDecodeNoMoreBlocksThanTheBlobHolds) {
    // An encoded entry whose every word also reads as the flags of an entry of
    // 1,024 stored blocks, named at each of its first thousand words: read as
    // entries of their own they would list a million blocks from 8 KiB.
    TempDir dir;
    const std::uint32_t flags = 0xC0000000u | (1024u << 6);  // 32-bit offset and size, stored, 1,024 blocks
    testkit::PakOptions o;
    for (int i = 0; i < 2048; ++i)
        for (int k = 0; k < 4; ++k) o.raw_entries.push_back(static_cast<std::uint8_t>(flags >> (8 * k)));
    // Each position is one word further on. An entry takes 3 words and 1,024 block sizes, so even
    // the one at word 999 ends at word 2,026 of 2,048, and the end of the blob alone would stop
    // none of them.
    for (int i = 0; i < 1000; ++i) o.records.push_back({"/", std::to_string(i) + ".bin", 4 * i});
    const Bytes& encoded = o.raw_entries;
    testkit::write_file(dir / "a.pak", testkit::build_pak({}, o));
    const ReaderWork before = reader_work();
    auto pak = read_pak_index(dir / "a.pak");
    ASSERT_TRUE(pak.has_value()) << format_container_error(pak.error());
    const std::uint64_t blocks = reader_work().pak_blocks_decoded - before.pak_blocks_decoded;
    // A block size takes four bytes, so 8,192 bytes can hold at most 2,048 of them. Without a
    // shared limit the thousand entries would decode 1,024,000.
    EXPECT_LE(blocks, encoded.size() / 4);
    EXPECT_GE(pak->entries.size(), 1u);
    std::uint64_t held = 0;
    // Adds up the lists the entries hold, so the limit applies to what is kept as well as to what
    // was decoded.
    for (const auto& [path, entry] : pak->entries) held += entry.blocks.size();
    EXPECT_LE(held, encoded.size() / 4);
}

TEST(ReadPakIndex, LocationsChosenToShareABucketCostConstantWorkEach) {
    // 1,024 files whose locations are multiples of the bucket count a table of
    // 1,024 entries ends with: a table hashing a location as itself put the
    // last half of them in one bucket (377,171 comparisons).
    TempDir dir;
    std::unordered_map<std::uint32_t, int> sized;
    for (std::uint32_t i = 0; i < 1024; ++i) sized.emplace(i, 0);
    // The bucket count is the standard library's choice, so it is measured on a map of the same
    // size instead of being written as a number.
    const std::uint32_t buckets = std::uint32_t(sized.bucket_count());
    testkit::PakOptions o;
    // An entry of zero bytes decodes with two 64-bit fields and no blocks, 20 bytes in all, so the
    // blob must reach past the last position, 1023 * buckets.
    o.raw_entries.assign(std::size_t{1024} * buckets + 64, 0);
    // Multiples of the bucket count leave the same remainder, so a table that takes the position
    // itself as its hash would put them in one bucket.
    for (std::uint32_t i = 0; i < 1024; ++i) o.records.push_back({"/", std::to_string(i) + ".bin", std::int32_t(i * buckets)});
    testkit::write_file(dir / "a.pak", testkit::build_pak({}, o));
    const ReaderWork before = reader_work();
    auto pak = read_pak_index(dir / "a.pak");
    ASSERT_TRUE(pak.has_value()) << format_container_error(pak.error());
    // Allows eight comparisons for each position on average. With a shared bucket the number grows
    // with the square of the file count instead.
    EXPECT_LE(reader_work().location_compares - before.location_compares, 8u * 1024);
}

// Applies the same calls to PakEntries and to a std::map and expects equal results, so the map's
// order and duplicate rules are the contract.
TEST(PakEntries, KeepsPathsInByteOrderLikeAMap) {
    std::map<std::string, PakEntry> want;
    PakEntries entries;
    auto entry = [](std::uint64_t size) {
        PakEntry e;
        e.size = size;
        e.blocks = {{1, size}};
        return e;
    };
    // The list holds a repeated path, an empty one, one that is a prefix of another, one that
    // differs in case, and a 0xFF byte, which sorts last only if bytes compare as unsigned.
    const std::vector<std::string> paths = {"m/x", "a", "", "m/\xFF", "m/x", "b/c/d", "a/", "M/x"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto [it, added] = entries.emplace(paths[i], entry(i + 10));
        const bool fresh = want.emplace(paths[i], entry(i + 10)).second;
        // Emplacing the second "m/x" must add nothing and return the entry already there, so its
        // size stays 10 and does not become 14. The sizes differ by position to make this visible.
        EXPECT_EQ(added, fresh) << paths[i];
        EXPECT_EQ(it->first, paths[i]);
    }
    // Unlike emplace, this replaces the value under an existing key: the size of "a/" goes from 16
    // to 99 and the number of entries stays the same.
    entries.insert_or_assign("a/", entry(99));
    want.insert_or_assign("a/", entry(99));
    ASSERT_EQ(entries.size(), want.size());
    auto it = entries.begin();
    for (const auto& [path, e] : want) {
        EXPECT_EQ(it->first, path);
        EXPECT_EQ(it->second, e);
        // Lookup by path must lead to the very position the ordered walk has reached, so searching
        // and iterating agree.
        EXPECT_EQ(entries.find(path), it);
        EXPECT_EQ(entries.at(path).size, e.size);
        ++it;
    }
    EXPECT_EQ(it, entries.end());
    // "m" is just the beginning of stored paths, and "m/x/" is a stored path with a slash added;
    // neither may match.
    EXPECT_EQ(entries.count("m"), 0u);
    EXPECT_EQ(entries.find("m/x/"), entries.end());
    EXPECT_THROW((void)entries.at("missing"), std::out_of_range);
    const PakEntries copy = entries;
    EXPECT_EQ(copy, entries);
    // Checks that a copy's iterators can be advanced by an offset. The fourth path in byte order
    // is "a/", after the empty path, "M/x" and "a".
    EXPECT_EQ(std::string((copy.begin() + 3)->first), std::next(want.begin(), 3)->first);
}

// The mount point and the key are joined as text, and one slash is dropped when both sides have
// one. No slash is added where both lack it, so "../mount" and "x.txt" give "../mountx.txt", and
// an empty mount point leaves the key's own slash in place.
TEST(JoinPakPath, RootKeysDoNotDoubleTheSlash) {
    PakFile pak;
    pak.mount_point = "../mount/point/root/";
    EXPECT_EQ(join_pak_path(pak, "/test.png"), "../mount/point/root/test.png");
    EXPECT_EQ(join_pak_path(pak, "directory/nested.txt"), "../mount/point/root/directory/nested.txt");
    pak.mount_point = "../mount";
    EXPECT_EQ(join_pak_path(pak, "x.txt"), "../mountx.txt");
    pak.mount_point = "";
    EXPECT_EQ(join_pak_path(pak, "/x.txt"), "/x.txt");
}

}  // namespace
}  // namespace brundax::iostore
