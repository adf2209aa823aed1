// Chunk walk, four-CC text and the container header.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace brundax::tag::test {
namespace {

// A bad chunk ends the walk without an error, and the chunks read before it are still returned.
// The 11-byte tail is one byte short of a chunk header.
TEST(Chunks, WalkStopsAtFirstUnreadableHeader) {
    const Bytes first = chunk("abcd", 7, {1, 2, 3});
    struct Case {
        const char* name;
        Bytes second;
    };
    Bytes unprintable = chunk("efgh", 0, {9});
    // 0x7F is the first value above the printable ASCII range.
    unprintable[0] = 0x7F;
    Bytes overrun = chunk("efgh", 0, {9});
    overrun[8] = 2;  // declares 2 bytes, holds 1
    for (const Case& c : {Case{"unprintable four-CC", unprintable}, Case{"size past the end", overrun},
                          Case{"short tail", Bytes(11, 'a')}}) {
        Bytes bytes = first;
        append(bytes, c.second);
        const auto chunks = read_tag_chunks(view(bytes));
        ASSERT_EQ(chunks.size(), 1u) << c.name;
        EXPECT_EQ(chunks[0].version, 7u);
        EXPECT_EQ(chunks[0].size, 3u);
        EXPECT_EQ(chunks[0].offset, 0u);
        EXPECT_TRUE(chunk_signature_is(chunks[0], "abcd"));
    }
    // With nothing readable at the start, the result is an empty list.
    EXPECT_TRUE(read_tag_chunks(view(Bytes(11, 'a'))).empty());
}

TEST(Chunks, WalkFromOffsetReportsOffsetsInScannedBytes) {
    Bytes bytes(5, 0);
    append(bytes, chunk("aaaa", 0, {1}));
    // An empty body is allowed, even with the header ending exactly at the end of the buffer.
    append(bytes, chunk("bbbb", 0, {}));
    const auto chunks = read_tag_chunks(view(bytes), 5);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].offset, 5u);
    // Offsets count from the start of the buffer, not from where the walk began: 5 + 12 header
    // bytes + 1 body byte = 18.
    EXPECT_EQ(chunks[1].offset, 18u);
    EXPECT_TRUE(chunks[1].body.empty());
    // A start beyond the end gives an empty list, not an error.
    EXPECT_TRUE(read_tag_chunks(view(bytes), 1000).empty());
}

// Signatures are stored back to front, so the bytes t, a, d, b read as "bdat". A shorter or longer
// text must not match as a prefix.
TEST(Chunks, SignatureComparesTheTextForm) {
    const Bytes stored = {'t', 'a', 'd', 'b', 0, 0, 0, 0, 0, 0, 0, 0};
    const auto chunks = read_tag_chunks(view(stored));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunk_signature_is(chunks[0], "bdat"));
    EXPECT_FALSE(chunk_signature_is(chunks[0], "bda"));
    EXPECT_FALSE(chunk_signature_is(chunks[0], "bdatx"));
    TagChunk odd;
    odd.four_cc = 0x01626461;  // stored bytes a, d, b, 0x01
    // The literal is split because \x takes every hex digit that follows, and b, d and a are all
    // hex digits. The signature does not match even though these are the stored characters in
    // reading order.
    EXPECT_FALSE(chunk_signature_is(odd, "\x01" "bda"));
    // An unprintable character is rendered as a dot.
    EXPECT_EQ(render_four_cc(odd.four_cc), ".bda");
    EXPECT_EQ(render_four_cc({'p', 'a', 'e', 'w'}), "weap");
}

// Each case breaks one check of the container header, and the exact message shows which check
// answered.
TEST(Header, ChecksInOrder) {
    const Bytes good = tag_container("bipd", Bytes(24, 0), 9, 3);
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint64_t> expected;
        std::string message;
    };
    Bytes no_blam = good;
    // Clears both signatures, 0x3C to 0x43, so the BLAM message also proves that BLAM is checked
    // before tag!.
    std::fill(no_blam.begin() + 0x3C, no_blam.begin() + 0x44, 0);
    Bytes no_mark = good;
    // Only the first stored byte changes; the message lists the bytes in stored order, 120 being
    // 'x' and the rest g, a, t.
    no_mark[0x40] = 'x';
    Bytes declared = good;
    // Declares 100 payload bytes where 24 are present. The comparison adds the 76-byte header,
    // giving the 176 in the message against the expected 200.
    declared[0x48] = 100;
    declared[0x49] = declared[0x4A] = declared[0x4B] = 0;
    const std::vector<Case> cases = {
        {"75 bytes", Bytes(75, 0), std::nullopt, "payload is 75 bytes, shorter than the 76-byte container header"},
        {"no BLAM", no_blam, std::nullopt, "missing BLAM signature at 0x3C (found [0, 0, 0, 0])"},
        {"no tag!", no_mark, std::nullopt, "missing tag! signature at 0x40 (found [120, 103, 97, 116])"},
        {"size mismatch", declared, 200, "declared payload size 176 does not match chunk size 200"},
    };
    for (const Case& c : cases) {
        const auto r = split_tag_container(view(c.bytes), c.expected);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(format_tag_error(r.error()), c.message) << c.name;
    }
    // Without an expected size the declared word is not compared, and the
    // payload is every byte after the header whatever it says.
    const auto split = split_tag_container(view(declared));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->payload.size(), 24u);
    EXPECT_EQ(split->header.payload_size, 100u);

    // The expected size covers the whole container, header included, so the full length of `good`
    // is passed.
    const auto header = read_tag_header(view(good), good.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->group_text(), "bipd");
    EXPECT_EQ(header->version, 9u);
    EXPECT_EQ(header->header_word, 3u);
    EXPECT_EQ(header->group, (std::array<std::uint8_t, 4>{'b', 'i', 'p', 'd'}));
}

TEST(Header, BareHeaderSplitsButHasNoLayout) {
    const Bytes bare = tag_container("bipd", {});
    // 76 bytes is the header alone, which agrees with a declared payload of 0. Splitting therefore
    // succeeds, and the missing layout only shows when it is read.
    const auto split = split_tag_container(view(bare), 76);
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->payload.empty());
    const auto layout = read_tag_layout(split->payload);
    ASSERT_FALSE(layout);
    EXPECT_EQ(format_tag_error(layout.error()), "layout section: body is 0 bytes, too short for a blay header");
}

// The first bdat holds a tgst chunk, so the lookup fails although a second bdat with a valid root
// block follows.
TEST(DataSection, OnlyTheFirstBdatCountsAndMustStartWithTgbl) {
    TagSchema schema;
    schema.add_struct("root", {field("health", "real")});
    const Bytes layout = schema.layout_chunk();
    const Bytes root = chunk("tgbl", 0, Bytes(8, 0));

    Bytes payload = layout;
    append(payload, chunk("bdat", 1, chunk("tgst", 0, {})));
    append(payload, chunk("bdat", 1, root));
    auto parsed_layout = read_tag_layout(view(payload));
    ASSERT_TRUE(parsed_layout);
    EXPECT_FALSE(find_tag_data_section(view(payload)));
    const auto data = read_tag_data(view(payload), *parsed_layout);
    ASSERT_FALSE(data);
    EXPECT_EQ(format_tag_error(data.error()), "tag has no bdat data section");

    struct Case {
        const char* name;
        Bytes bdat_body;
        bool found;
    };
    Bytes overrun = root;
    // The root chunk holds 8 body bytes; declaring 9 makes it run one byte past the end of the
    // bdat body.
    overrun[8] = 9;
    const std::vector<Case> cases = {
        {"root block", root, true},
        {"root block and more", [&] { Bytes b = root; append(b, chunk("junk", 0, {1})); return b; }(), true},
        {"body under 12 bytes", Bytes(11, 'a'), false},
        {"inner size overruns", overrun, false},
        {"no bdat at all", {}, false},
    };
    for (const Case& c : cases) {
        Bytes p = layout;
        // The last case is told apart by name because an empty body would still append a bdat
        // chunk, which is a different situation.
        if (std::string(c.name) != "no bdat at all") append(p, chunk("bdat", 1, c.bdat_body));
        const auto section = find_tag_data_section(view(p));
        EXPECT_EQ(section.has_value(), c.found) << c.name;
        if (section) {
            // The offset is relative to the bdat body, not to the payload, so it is 0 even though
            // the layout chunk comes first.
            EXPECT_EQ(section->offset, 0u);
            EXPECT_EQ(section->size, 8u);
            EXPECT_TRUE(chunk_signature_is(*section, "tgbl"));
        }
    }
}

// A block body starts with two 4-byte words, so 7 bytes is one too few. The message names the
// section, then the path to the block, then the reason.
TEST(DataSection, WalkFailureCarriesPathAndReason) {
    TagSchema schema;
    schema.add_struct("root", {field("health", "real")});
    Bytes payload = schema.layout_chunk();
    append(payload, chunk("bdat", 1, chunk("tgbl", 0, Bytes(7, 0))));
    const auto layout = read_tag_layout(view(payload));
    ASSERT_TRUE(layout);
    const auto data = read_tag_data(view(payload), *layout);
    ASSERT_FALSE(data);
    EXPECT_EQ(format_tag_error(data.error()), "data section: root: truncated block header, 7 bytes available");
}

}  // namespace
}  // namespace brundax::tag::test
