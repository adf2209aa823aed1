// The layout reader and its lookups.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fixtures.hpp"

namespace brundax::tag::test {
namespace {

// Builds layout payloads by hand, from raw records or from a schema, reads them back, and checks
// the tables, error messages, string and option lookups, and the size and section rules. read_ok
// is the way in for payloads that must parse: it throws the formatted error, so a broken fixture
// fails its test at once. The layout views the bytes it was read from, so tests that look up
// strings keep those bytes in a named local. The random-schema test compares the library with
// Reference, a slower recursive form of the same rules.
TagLayout read_ok(const Bytes& payload) {
    auto layout = read_blay_section(view(payload));
    if (!layout) throw std::runtime_error(format_layout_error(layout.error()));
    return std::move(*layout);
}

// Each case breaks one part of a payload and compares the full message text, so the table pins
// both which check fires and how it is worded.
TEST(LayoutRead, ErrorsInOrder) {
    RawLayout raw;
    raw.add_string("x");
    const Bytes good = raw.encode();

    // Patches a copy of the good payload, low byte first, so cases can't affect one another. The
    // offsets follow from the chunk layout: the version is at 4 and the body size at 8 of the
    // 12-byte blay header. After it come 19 header words (76 bytes), which puts the tgly four-CC
    // at 12 + 76 = 88 and its size at 96.
    auto with_word = [&](std::size_t offset, std::uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[offset + i] = std::uint8_t(value >> (8 * i));
        return b;
    };
    Bytes unprintable = good;
    unprintable[0] = 0x01;
    Bytes bdat = good;
    // Four-CCs are stored as little-endian words, so the letters of bdat go in reversed.
    bdat[0] = 't'; bdat[1] = 'a'; bdat[2] = 'd'; bdat[3] = 'b';
    // A tgly header would end at 76 + 12 = 88 bytes into the body, so 87 is one byte too few to
    // hold it.
    Bytes short_blay = chunk("blay", 2, Bytes(87, 0));
    RawLayout no_strings_raw;
    Bytes no_strings;
    {
        // Built by hand because this tgly must hold chunks but no str*; the 19 zero words stand
        // where the header words are read.
        Bytes body;
        for (int i = 0; i < 19; ++i) put_u32(body, 0);
        Bytes list = chunk("tgft", 0, {});
        append(list, chunk("gras", 0, {}));
        append(body, chunk("tgly", 0, list));
        no_strings = chunk("blay", 2, body);
    }
    struct Case {
        const char* name;
        Bytes payload;
        std::string message;
    };
    // A blay header that can't be read gives the "too short" message whatever the cause, with the
    // size of the whole payload. The second case declares good.size() bytes of body while
    // good.size() - 12 follow the header, so it overruns by 12.
    const std::vector<Case> cases = {
        {"11 bytes", Bytes(11, 'a'), "body is 11 bytes, too short for a blay header"},
        {"declared past the end", with_word(8, std::uint32_t(good.size())),
         "body is " + std::to_string(good.size()) + " bytes, too short for a blay header"},
        {"unprintable four-CC", unprintable,
         "body is " + std::to_string(good.size()) + " bytes, too short for a blay header"},
        {"bdat first", bdat, "expected a blay section at body 0x00, found bdat"},
        {"version 3", with_word(4, 3), "unsupported blay section version 3 (expected 2)"},
        {"87-byte body", short_blay, "blay contains no tgly container"},
        {"tgly past blay", with_word(96, 100000), "blay contains no tgly container"},
        {"other than tgly", with_word(88, four_cc_word("tglx")), "blay contains no tgly container"},
        {"no strings", no_strings, "tgly contains no str* string blob"},
    };
    for (const Case& c : cases) {
        const auto r = read_blay_section(view(c.payload));
        // Stops the test on an unexpected success, since the next line reads an error that would
        // not exist.
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(format_layout_error(r.error()), c.message) << c.name;
    }
    // The untouched payload must still parse, which shows that the failures above come from the
    // patches. blay_size leaves out the 12-byte header, and the header words count up from 0x100,
    // so index 18 holds 0x112.
    const TagLayout layout = read_ok(good);
    EXPECT_EQ(layout.version, 2u);
    EXPECT_EQ(layout.blay_size, good.size() - 12);
    EXPECT_EQ(layout.header_words[0], 0x100u);
    EXPECT_EQ(layout.header_words[18], 0x112u);
}

// Checks how chunk bodies are cut into records: an incomplete last record is dropped, and the
// first chunk of a kind supplies the table. The payload is put together by hand so that "sz+x" is
// absent and the order of the chunks is known.
TEST(LayoutRead, RecordsAndOptionFallback) {
    RawLayout raw;
    raw.add_string("alpha");
    raw.write_option_chunk = false;
    raw.field_types = {{0, 4, 0}, {0, 8, 0}};
    Bytes list = chunk("str*", 0, bytes_of(raw.strings));
    Bytes tgft;
    // The words hold their own index, so a value read back tells where it was read from. The
    // second 12-byte record starts at word 3, hence the name 3 expected below.
    for (int i = 0; i < 7; ++i) put_u32(tgft, std::uint32_t(i));
    append(list, chunk("tgft", 0, tgft));  // 28 bytes: two 12-byte records, the tail ignored
    // 25 bytes are two 12-byte fields and one byte over, which is ignored.
    Bytes gras(25, 0);                      // two fields
    append(list, chunk("gras", 0, gras));
    append(list, chunk("stv4", 0, Bytes(55, 0)));  // one struct
    // It comes last so that a reader which let later chunks win would end up with one field type
    // instead of two.
    append(list, chunk("tgft", 0, Bytes(12, 0)));  // a later duplicate is ignored
    Bytes body;
    for (int i = 0; i < 19; ++i) put_u32(body, 0);
    append(body, chunk("tgly", 0, list));
    const TagLayout layout = read_ok(chunk("blay", 2, body));
    // Without "sz+x" the options come from the chunk right after "str*".
    EXPECT_EQ(layout.option_offsets, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(layout.field_types.size(), 2u);
    EXPECT_EQ(layout.field_types[1].name, 3u);
    EXPECT_EQ(layout.fields.size(), 2u);
    EXPECT_EQ(layout.structs.size(), 1u);
    // The duplicate tgft still counts here: the chunk list keeps it although its records are not
    // used.
    EXPECT_EQ(layout.chunks.size(), 5u);

    // With "str*" last, there are no option offsets.
    Bytes body2;
    for (int i = 0; i < 19; ++i) put_u32(body2, 0);
    // The empty gras goes first so that no chunk follows "str*" and the fallback has nothing to
    // read.
    Bytes list2 = chunk("gras", 0, {});
    append(list2, chunk("str*", 0, bytes_of("a")));
    append(body2, chunk("tgly", 0, list2));
    EXPECT_TRUE(read_ok(chunk("blay", 2, body2)).option_offsets.empty());
}

// One small layout serves the lookups for strings, field ranges and option lists, each tried with
// a valid index and with one that is out of bounds or points nowhere useful.
TEST(LayoutLookups, StringsRangesOptions) {
    RawLayout raw;
    // These are indexes into field_types below and must keep its order.
    const std::uint32_t t_real = 0, t_term = 1, t_enum = 2, t_short = 3;
    raw.field_types = {{raw.add_string("real"), 4, 0}, {raw.add_string("terminator X"), 0, 0},
                       {raw.add_string("char enum"), 1, 0}, {raw.add_string("enum"), 1, 0}};
    // Fields [a, b, terminator, c, terminator, d].
    raw.fields = {{raw.add_string("a"), t_real, 0}, {raw.add_string("b"), t_enum, 0}, {0, t_term, 0},
                  {raw.add_string("c"), t_short, 1}, {0, t_term, 0}, {raw.add_string("d"), t_real, 0}};
    // The sixth value is the index of the struct's first field. s0 and s1 start at 0 and 3, where
    // ranges begin; s2 starts at 1, in the middle of the first range.
    raw.structs = {{0, 0, 0, 0, raw.add_string("s0"), 0, 0}, {0, 0, 0, 0, raw.add_string("s1"), 3, 0},
                   {0, 0, 0, 0, raw.add_string("s2"), 1, 0}};
    const std::uint32_t opt = raw.add_string("off");
    // The middle offset lies far past the string blob, so it names nothing.
    raw.option_offsets = {opt, 99999, raw.add_string("on")};
    // The values after the name are the count and the first index. The second list would need
    // entries 1 to 3, but the last entry is 2.
    raw.option_lists = {{0, 3, 0}, {0, 3, 1}};
    raw.strings += "tail";  // a name at the very end without a NUL
    const Bytes bytes = raw.encode();
    const TagLayout layout = read_ok(bytes);

    // A range runs up to its terminator and leaves it out. Field d has no terminator after it, so
    // it forms no range.
    EXPECT_EQ(layout_field_ranges(layout), (std::vector<FieldRange>{{0, 2}, {3, 4}}));
    EXPECT_EQ(layout_struct_range(layout, 0), 0u);
    EXPECT_EQ(layout_struct_range(layout, 1), 1u);
    EXPECT_FALSE(layout_struct_range(layout, 2));  // first field 1 starts no range
    EXPECT_FALSE(layout_struct_range(layout, 3));
    EXPECT_EQ(layout_last_range(layout), 1u);
    // real takes 4 bytes and char enum 1, so the range is 5 bytes.
    EXPECT_EQ(layout_range_size(layout, 0), 5u);
    EXPECT_FALSE(layout_range_size(layout, 2));

    // The end of the blob also ends a string, so "tail" is found without its NUL; an offset equal
    // to the blob size is already outside.
    EXPECT_EQ(layout_string_at(layout, std::uint32_t(raw.strings.size() - 4)), "tail");
    EXPECT_FALSE(layout_string_at(layout, std::uint32_t(raw.strings.size())));

    // Option list of 3 whose second offset points past the blob: two names.
    EXPECT_EQ(layout_option_names(layout, {0, t_enum, 0}), (std::vector<std::string>{"off", "on"}));
    EXPECT_TRUE(layout_option_names(layout, {0, t_enum, 1}).empty());  // first + count past the end
    EXPECT_TRUE(layout_option_names(layout, {0, t_enum, 7}).empty());
    EXPECT_TRUE(field_has_options(layout, {0, t_enum, 0}));
    EXPECT_FALSE(field_has_options(layout, {0, t_short, 0}));  // a type named "enum"
    EXPECT_FALSE(field_has_options(layout, {0, 99, 0}));
}

TEST(LayoutLookups, InvalidUtf8NameIsAbsent) {
    RawLayout raw;
    // The explicit length keeps the bytes after the first NUL, which would otherwise end the
    // literal. Offset 3 is where the invalid bytes start.
    raw.strings = std::string("ok\0\xff\xfe\0", 6);
    const Bytes bytes = raw.encode();
    const TagLayout layout = read_ok(bytes);
    EXPECT_EQ(layout_string_at(layout, 0), "ok");
    EXPECT_FALSE(layout_string_at(layout, 3));
}

// Repeated offsets could make a small payload expand enormously: 2,000 copies of 32 KiB are over
// 62 MiB. The copied text must stay within 64 KiB plus the size of the string blob, yet a long
// list of distinct names must come back whole.
TEST(LayoutLookups, OptionNamesStayNearTheStringBlob) {
    // 2,000 entries that all name one 32 KiB text, and 2,000 distinct names.
    RawLayout raw;
    const std::uint32_t t_enum = 0;
    raw.field_types = {{raw.add_string("long enum"), 4, 0}};
    const std::string long_name(32 * 1024, 'n');
    const std::uint32_t shared = raw.add_string(long_name);
    raw.option_offsets.assign(2000, shared);
    for (int i = 0; i < 2000; ++i) raw.option_offsets.push_back(raw.add_string("option_" + std::to_string(i)));
    // The first list takes the 2,000 shared entries; the second starts right after them, at index
    // 2000.
    raw.option_lists = {{0, 2000, 0}, {0, 2000, 2000}};
    const Bytes bytes = raw.encode();
    const TagLayout layout = read_ok(bytes);

    const auto repeated = layout_option_names(layout, {0, t_enum, 0});
    std::uint64_t copied = 0;
    for (const auto& name : repeated) {
        EXPECT_EQ(name, long_name);
        copied += name.size();
    }
    // The blob is about 55 KB here, so the limit leaves room for three copies at most. Asking for
    // two shows that repeats are cut by total size and not simply removed as duplicates.
    EXPECT_GE(repeated.size(), 2u);
    EXPECT_LE(copied, 64 * 1024 + layout.strings.size());

    const auto distinct = layout_option_names(layout, {0, t_enum, 1});
    ASSERT_EQ(distinct.size(), 2000u);
    EXPECT_EQ(distinct.front(), "option_0");
    EXPECT_EQ(distinct.back(), "option_1999");
}

TEST(LayoutSizes, SpecialCases) {
    TagSchema schema;
    // Declared before it is defined, because its own field needs its index.
    const std::uint32_t self = schema.declare_struct("self");
    schema.define_struct(self, {field("x", "real"), field("me", "struct", self)});
    const std::uint32_t big = schema.add_struct("big", {field("p", "pad", 65536)});
    // 65536 elements of 65536 bytes make 2^32, one more than a 32-bit size can hold.
    const std::uint32_t huge = schema.add_array(big, 65536);
    const std::uint32_t ok = schema.add_array(big, 3);
    schema.add_struct("user", {field("h", "array", huge), field("o", "array", ok), field("p6", "pad", 6)});
    const Bytes bytes = schema.layout_chunk();
    const TagLayout layout = read_ok(bytes);
    const auto& fields = layout.fields;
    // self: x, me, term; big: p, term; user: h, o, p6, term
    EXPECT_FALSE(layout_range_size(layout, 0));  // contains itself
    EXPECT_FALSE(layout_field_size(layout, fields[1].type, fields[1].extra));
    EXPECT_FALSE(layout_field_size(layout, fields[5].type, fields[5].extra));  // 2^32 bytes
    EXPECT_EQ(layout_field_size(layout, fields[6].type, fields[6].extra), 3u * 65536);
    EXPECT_EQ(layout_field_size(layout, fields[7].type, fields[7].extra), 6u);  // pad: its extra
    EXPECT_FALSE(layout_field_size(layout, 1000, 0));
}

// A direct transcription of the size and section rules, memoised only per
// (range, depth), so that it stays polynomial: the reference for the
// per-range tables of the library.
struct Reference {
    // Held by reference, so the layout must outlive the Reference. The memo tables belong to this
    // one layout.
    const TagLayout& layout;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::optional<std::uint32_t>> sizes;
    std::map<std::pair<std::uint32_t, std::uint32_t>, bool> sections;

    // Returns "\x01" for a type index out of range or a name that can't be read. It matches none
    // of the names compared below, and field_size turns it into "no size".
    std::string type(std::uint32_t t) {
        if (t >= layout.field_types.size()) return "\x01";
        auto n = layout_string_at(layout, layout.field_types[t].name);
        return n ? std::string(*n) : "\x01";
    }
    // Size of one field at nesting depth d. Structs and arrays go through run_size one level
    // deeper, so a struct that contains itself ends at the depth limit instead of recursing
    // forever.
    std::optional<std::uint32_t> field_size(std::uint32_t t, std::uint32_t extra, std::uint32_t d) {
        if (d > 128) return std::nullopt;
        const std::string name = type(t);
        if (name == "\x01") return std::nullopt;
        if (name == "struct") {
            auto r = layout_struct_range(layout, extra);
            if (!r) return std::nullopt;
            return run_size(*r, d + 1);
        }
        if (name == "array") {
            if (extra >= layout.arrays.size()) return std::nullopt;
            auto r = layout_struct_range(layout, layout.arrays[extra].element_struct);
            if (!r) return std::nullopt;
            auto s = run_size(*r, d + 1);
            if (!s) return std::nullopt;
            // Multiplied in 64 bits so that overflow shows up as a large value. An element without
            // a size fails earlier, so even an array with a count of 0 has none in that case.
            const std::uint64_t total = std::uint64_t(*s) * layout.arrays[extra].count;
            if (total > 0xFFFFFFFFull) return std::nullopt;
            return std::uint32_t(total);
        }
        if (name == "pad") return extra;
        return layout.field_types[t].size;
    }
    // Adds up the fields of a range, or gives nothing if one has no size or the sum passes 32
    // bits. The depth is part of the key because the same range can have a size near the top and
    // none close to the limit.
    std::optional<std::uint32_t> run_size(std::uint32_t r, std::uint32_t d) {
        if (d > 128) return std::nullopt;
        const auto key = std::make_pair(r, d);
        if (auto it = sizes.find(key); it != sizes.end()) return it->second;
        const auto& ranges = layout_field_ranges(layout);
        std::optional<std::uint32_t> result;
        if (r < ranges.size()) {
            std::uint64_t sum = 0;
            bool ok = true;
            for (std::uint32_t i = ranges[r].start; i < ranges[r].end && ok; ++i) {
                auto s = field_size(layout.fields[i].type, layout.fields[i].extra, d);
                if (!s) ok = false;
                else if ((sum += *s) > 0xFFFFFFFFull) ok = false;
            }
            if (ok) result = std::uint32_t(sum);
        }
        sizes[key] = result;
        return result;
    }
    // Tells whether a field has a section of its own. An array has one if some field of its
    // element struct does, and each array step costs two levels; a struct field counts as soon as
    // its range resolves, whatever it holds.
    bool has_section(const LayoutField& f, std::uint32_t d) {
        if (d > 64) return false;
        const std::string name = type(f.type);
        if (name == "array") {
            if (f.extra >= layout.arrays.size()) return false;
            auto r = layout_struct_range(layout, layout.arrays[f.extra].element_struct);
            if (!r) return false;
            const auto key = std::make_pair(*r, d + 2);
            if (auto it = sections.find(key); it != sections.end()) return it->second;
            bool any = false;
            const auto& ranges = layout_field_ranges(layout);
            for (std::uint32_t i = ranges[*r].start; i < ranges[*r].end && !any; ++i)
                any = has_section(layout.fields[i], d + 2);
            sections[key] = any;
            return any;
        }
        if (name == "pageable resource") return true;
        if (name == "struct") return layout_struct_range(layout, f.extra).has_value();
        return !section_for(name).empty();
    }
};

TEST(LayoutSizes, PerRangeTablesMatchTheRecursiveRulesOnRandomSchemas) {
    // The fixed seed and plain modulo give the same schemas on every run, so the round number in a
    // failure message is enough to reproduce it.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round) {
        RawLayout raw;
        const char* names[] = {"real", "struct", "array", "pad", "data", "block", "string id", "terminator X"};
        for (const char* n : names) raw.field_types.push_back({raw.add_string(n), n[0] == 'r' ? 4u : 2u, 0});
        const std::uint32_t nstructs = 1 + rng() % 12;
        for (std::uint32_t s = 0; s < nstructs; ++s) {
            const std::uint32_t first = std::uint32_t(raw.fields.size());
            const std::uint32_t nf = rng() % 5;
            for (std::uint32_t f = 0; f < nf; ++f) {
                std::uint32_t t = rng() % 8;
                // Terminators are placed once per struct below; a random one would split the range
                // early.
                if (t == 7) t = 0;
                if (rng() % 29 == 0) t = 50;  // an unreadable type
                // Can exceed the last struct index, so some references lead to no struct. Arrays
                // always resolve, since nstructs + 2 of them are added.
                std::uint32_t extra = rng() % (nstructs + 2);
                if (t == 3) extra = rng() % 100000;
                raw.fields.push_back({0, t, extra});
            }
            raw.fields.push_back({0, 7, 0});
            // About one struct in 13 gets a first field that usually starts no range, which covers
            // the failed lookup.
            raw.structs.push_back({0, 0, 0, 0, 0, rng() % 13 == 0 ? first + 100 : first, 0});
        }
        for (std::uint32_t a = 0; a < nstructs + 2; ++a) {
            // 0 and 1 are the edge counts; the largest values push products past 32 bits.
            const std::uint32_t counts[] = {0, 1, 3, 1000, 70000, 0xFFFFFFFF};
            raw.arrays.push_back({0, counts[rng() % 6], std::uint32_t(rng() % (nstructs + 1))});
        }
        // A deep chain of nested structs around the 128-level limit.
        if (round % 10 == 0) {
            // 120 to 135 levels, so chains fall on both sides of the limit.
            const std::uint32_t depth = 120 + rng() % 16;
            const std::uint32_t base = std::uint32_t(raw.structs.size());
            for (std::uint32_t k = 0; k < depth; ++k) {
                const std::uint32_t first = std::uint32_t(raw.fields.size());
                raw.fields.push_back({0, 0, 0});
                if (k + 1 < depth) {
                    raw.fields.push_back({0, 1, base + k + 1});
                    raw.fields.push_back({0, 2, 0});  // array 0 too, for the section chains
                }
                raw.fields.push_back({0, 7, 0});
                raw.structs.push_back({0, 0, 0, 0, 0, first, 0});
            }
        }
        const Bytes bytes = raw.encode();
        const TagLayout layout = read_ok(bytes);
        // Shared by the whole round, so results remembered for one field are reused for the next.
        Reference ref{layout, {}, {}};
        for (const LayoutField& f : layout.fields) {
            // The starting depths crowd around the limit of 128 here and around 64 below, where an
            // off-by-one error would show.
            for (std::uint32_t d : {0u, 1u, 7u, 64u, 100u, 127u, 128u, 129u})
                ASSERT_EQ(layout_field_size(layout, f.type, f.extra, d), ref.field_size(f.type, f.extra, d))
                    << "round " << round << " depth " << d;
            for (std::uint32_t d : {0u, 1u, 2u, 30u, 62u, 63u, 64u, 65u})
                ASSERT_EQ(field_has_section(layout, f, d), ref.has_section(f, d)) << "round " << round << " depth " << d;
        }
        for (std::uint32_t r = 0; r < layout_field_ranges(layout).size(); ++r)
            ASSERT_EQ(layout_range_size(layout, r), ref.run_size(r, 0)) << "round " << round;
    }
}

TEST(LayoutSizes, StructsHoldingSeveralFieldsOfOneTypeStayCheap) {
    // 128 levels, each holding its next level three times: 3^128 calls for a
    // recursion without memory.
    TagSchema schema;
    std::vector<std::uint32_t> levels;
    // Declared up front, because each level's arrays refer to the next level's index.
    for (int i = 0; i < 128; ++i) levels.push_back(schema.declare_struct("level" + std::to_string(i)));
    for (int i = 0; i < 127; ++i) {
        const std::uint32_t pair = schema.add_array(levels[i + 1], 2);
        schema.define_struct(levels[i], {field("a", "array", pair), field("b", "array", pair),
                                         field("c", "array", schema.add_array(levels[i + 1], 1))});
    }
    schema.define_struct(levels.back(), {field("x", "byte integer"), field("d", "data")});
    const Bytes bytes = schema.layout_chunk();
    const TagLayout layout = read_ok(bytes);
    // Level 0's size overflows 32 bits long before its 127 levels resolve.
    EXPECT_FALSE(layout_range_size(layout, 0));
    // 1 byte for the integer and 20 for the data field. Each level up multiplies this by 2 + 2 + 1
    // = 5, so level 116 still fits at 1,025,390,625 bytes and level 115 is the first to overflow.
    EXPECT_EQ(layout_range_size(layout, 127), 21u);
    EXPECT_EQ(layout_range_size(layout, 126), 21u * 5);
    EXPECT_EQ(layout_range_size(layout, 125), 21u * 25);
    // Level 95's arrays reach the data field 32 array levels down, at depth
    // 64; level 94's would need depth 66.
    auto array_of_level = [&](int level) { return layout.fields[std::size_t(level) * 4]; };
    EXPECT_TRUE(field_has_section(layout, array_of_level(95)));
    EXPECT_FALSE(field_has_section(layout, array_of_level(94)));
    EXPECT_FALSE(field_has_section(layout, array_of_level(0)));
}

}  // namespace
}  // namespace brundax::tag::test
