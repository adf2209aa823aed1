// The writer: block bodies in the scenario's shapes, its refusals, and the
// replacements handed to the tag rebuild.
#include "brundax/hsc/emit.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace brundax;
using namespace brundax::hsc;
using tag::Bytes;

namespace {

// The first offset identifies a block's body and the second its count word; Replacements below
// finds them again as the keys of its maps. A max of 0 sets no limit.
ScriptBlockShape shape(std::uint64_t data, std::uint64_t field, std::uint32_t size, std::uint32_t flags = 0,
                       std::uint32_t max = 0) {
    return {data, field, size, flags, max};
}

// The offsets differ from block to block, so a mix-up shows in the results. Parameters and source
// file children have no offsets because their bodies are nested inside their parents' bodies.
// Flags 0 means that each element is followed up by a section after the element array, and flags 1
// that there are none.
ScriptBlockShapes game_shapes() {
    ScriptBlockShapes s;
    s.string_data = shape(100, 10, 0);
    s.expressions = shape(200, 20, 24, 1, 65535);
    s.scripts = shape(300, 30, 24, 0, 1024);
    s.parameters = shape(0, 0, 36, 0);
    s.globals = shape(400, 40, 40, 1, 1024);
    s.source_files = shape(500, 50, 80, 0, 32);
    s.source_file_children = shape(0, 0, 16, 0);
    return s;
}

// These readers take little-endian values at a byte offset and do not check the range, so the
// offset must lie inside the body.
std::uint32_t u32(const Bytes& b, std::size_t at) { return tag::load_u32(b.data() + at); }
std::uint16_t u16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
// The length is explicit, so zero bytes are kept and padding can be compared as well.
std::string text(const Bytes& b, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}
// Section codes are stored as little-endian words and therefore read backwards here: tgst appears
// as "tsgt", tgsi as "isgt", tgbl as "lbgt" and tgda as "adgt".
std::string code(const Bytes& b, std::size_t at) { return text(b, at, 4); }

// Success is turned into the text "ok", which lets one table hold both refused and accepted cases.
std::string error_text(const ScriptTables& t, const ScriptBlockShapes& s) {
    auto r = write_script_blocks(t, s);
    return r ? std::string("ok") : format_hsc_error(r.error());
}

// The fields get values that differ from one another, so two swapped members would be noticed in
// the written bytes.
ScriptDatum datum(std::uint16_t salt, DatumKind kind, std::uint16_t flags = 0) {
    ScriptDatum d;
    d.salt = salt;
    d.kind = kind;
    d.flags = flags;
    d.opcode = 7;
    d.value_type = 9;
    d.next = 0x12345678;
    d.string_offset = 3;
    d.value = 0xCAFEF00D;
    d.line = 42;
    d.extra = 5;
    return d;
}

}  // namespace

TEST(ScriptWriter, Refusals) {
    ScriptTables t;
    struct Case {
        const char* expected;
        // A plain function pointer is enough because the lambdas capture nothing; they reach the
        // case's data through the two arguments.
        void (*change)(ScriptTables&, ScriptBlockShapes&);
    };
    // Scripts and source files must have a flags word of 0, because a script's name and a file's
    // text are written in the element sections and would have no place without them. The other
    // rows cover unknown shapes, count limits and element sizes.
    const Case cases[] = {
        {"the block shapes are not known; read the section from a tag first",
         [](ScriptTables&, ScriptBlockShapes& s) { s.expressions.element_size = 0; }},
        {"the block shapes are not known; read the section from a tag first",
         [](ScriptTables&, ScriptBlockShapes& s) { s.globals.element_size = 0; }},
        {"an expression datum is 20 bytes, expected 24",
         [](ScriptTables&, ScriptBlockShapes& s) { s.expressions.element_size = 20; }},
        {"5 expressions exceed the 4 the definitions allow",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.datums.resize(5);
             s.expressions.max_count = 4;
         }},
        {"ok",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             // The limit is inclusive: 5 expressions with a maximum of 5 are written.
             t.datums.resize(5);
             s.expressions.max_count = 5;
         }},
        {"ok",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             // A maximum of 0 means no limit, not that nothing is allowed.
             t.datums.resize(5);
             s.expressions.max_count = 0;
         }},
        {"3 scripts exceed the 2 the definitions allow",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.scripts.resize(3);
             s.scripts.max_count = 2;
         }},
        {"2 globals exceed the 1 the definitions allow",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.globals.resize(2);
             s.globals.max_count = 1;
         }},
        {"2 source files exceed the 1 the definitions allow",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.source_files.resize(2);
             s.source_files.max_count = 1;
         }},
        {"scripts block has no element sections", [](ScriptTables&, ScriptBlockShapes& s) { s.scripts.flags_word = 3; }},
        {"the source files block has no element sections",
         [](ScriptTables&, ScriptBlockShapes& s) { s.source_files.flags_word = 1; }},
        {"the source files block has no shape",
         [](ScriptTables&, ScriptBlockShapes& s) { s.source_files.element_size = 0; }},
        {"ok",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             // A script without parameters never needs the parameters shape, so an unknown one is
             // accepted here; the next case adds a parameter and is refused.
             t.scripts.resize(1);
             s.parameters.element_size = 0;
         }},
        {"the parameters block's shape is unknown; no shipped script declares one",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.scripts.resize(1);
             t.scripts[0].parameters.resize(1);
             s.parameters.element_size = 0;
         }},
        // Elements too small for the members written are refused.
        {"the scripts block's elements are 12 bytes, fewer than the 16 written into each",
         [](ScriptTables&, ScriptBlockShapes& s) { s.scripts.element_size = 12; }},
        {"the globals block's elements are 36 bytes, fewer than the 40 written into each",
         [](ScriptTables&, ScriptBlockShapes& s) { s.globals.element_size = 36; }},
        {"the source files block's elements are 64 bytes, fewer than the 68 written into each",
         [](ScriptTables&, ScriptBlockShapes& s) { s.source_files.element_size = 64; }},
        {"the parameters block's elements are 32 bytes, fewer than the 34 written into each",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             // A parameter is a 32-byte name followed by a 16-bit type, so 34 bytes are the least
             // that hold it.
             t.scripts.resize(1);
             t.scripts[0].parameters.resize(1);
             s.parameters.element_size = 32;
         }},
        {"ok",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             // The smallest sizes that fit: a script's last word starts at 12, a global's at 36
             // and a source file's at 64, and each takes 4 bytes.
             t.scripts.resize(1);
             s.scripts.element_size = 16;
             s.globals.element_size = 40;
             s.parameters.element_size = 2;  // no script has parameters
             s.source_files.element_size = 68;
         }},
    };
    // Each case starts from new tables and shapes, so one change cannot leak into the next.
    for (const auto& c : cases) {
        ScriptTables tables;
        ScriptBlockShapes shapes = game_shapes();
        c.change(tables, shapes);
        EXPECT_EQ(error_text(tables, shapes), c.expected);
    }
}

TEST(ScriptWriter, ElementsFarLargerThanTheirMembersAreRefused) {
    // Elements of up to 16 times the members written are written; larger
    // ones are refused before anything is allocated for them (300 elements
    // of nearly 4 GiB would be over a terabyte).
    struct Case {
        const char* expected;
        void (*change)(ScriptTables&, ScriptBlockShapes&);
    };
    const Case cases[] = {
        {"the expressions block's elements are 4294967040 bytes, more than 16 times the 24 written into each",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.datums.resize(300);
             s.expressions.element_size = 0xFFFFFF00u;
         }},
        {"the scripts block's elements are 4294967040 bytes, more than 16 times the 16 written into each",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.scripts.resize(300);
             s.scripts.element_size = 0xFFFFFF00u;
         }},
        {"the parameters block's elements are 4294967040 bytes, more than 16 times the 34 written into each",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             // Parameters live inside a script, so one script is needed to hold them, and the
             // check covers nested elements too.
             t.scripts.resize(1);
             t.scripts[0].parameters.resize(300);
             s.parameters.element_size = 0xFFFFFF00u;
         }},
        {"the globals block's elements are 4294967040 bytes, more than 16 times the 40 written into each",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.globals.resize(300);
             s.globals.element_size = 0xFFFFFF00u;
         }},
        {"the source files block's elements are 4294967040 bytes, more than 16 times the 68 written into each",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             t.source_files.resize(300);
             s.source_files.element_size = 0xFFFFFF00u;
         }},
        {"the globals block's elements are 641 bytes, more than 16 times the 40 written into each",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             // One byte past the limit of 16 * 40 = 640. A single element is enough to be refused,
             // so the rule is about element size and not about the total.
             t.globals.resize(1);
             s.globals.element_size = 641;
         }},
        {"ok",
         [](ScriptTables& t, ScriptBlockShapes& s) {
             // Every kind of element is present and stands exactly at its limit, which shows that
             // 16 times is still accepted.
             t.datums.resize(2);
             t.scripts.resize(1);
             t.scripts[0].parameters.resize(2);
             t.globals.resize(1);
             t.source_files.resize(1);
             s.expressions.element_size = 16 * 24;
             s.scripts.element_size = 16 * 16;
             s.parameters.element_size = 16 * 34;
             s.globals.element_size = 16 * 40;
             s.source_files.element_size = 16 * 68;
         }},
    };
    for (const auto& c : cases) {
        ScriptTables tables;
        ScriptBlockShapes shapes = game_shapes();
        c.change(tables, shapes);
        EXPECT_EQ(error_text(tables, shapes), c.expected);
    }
}

// With no elements a block body is still 8 bytes, a count word and then the flags word, which is
// why the expressions body ends in 1, 0, 0, 0. String data has no such header and is written as it
// stands.
TEST(ScriptWriter, EmptyTables) {
    ScriptTables t;
    t.string_data.assign(1, '\0');
    auto b = write_script_blocks(t, game_shapes());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->scripts.bytes, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b->expressions.bytes, (Bytes{0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(b->source_files.bytes, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b->string_data.bytes, (Bytes{0}));
    EXPECT_EQ(b->string_data.offset, 100u);
    EXPECT_EQ(b->expressions.offset, 200u);
    EXPECT_EQ(b->scripts.offset, 300u);
    EXPECT_EQ(b->globals.offset, 400u);
    EXPECT_EQ(b->source_files.offset, 500u);
}

TEST(ScriptWriter, Datums) {
    ScriptTables t;
    // The four cover how a kind turns into the stored flags word: Call is written as 8 and
    // ParameterReference as 29, though both have flags 0 here, while Other passes its own flags
    // through.
    t.datums = {datum(0xE373, DatumKind::Call), datum(0x0001, DatumKind::Other, 0xBABA),
                datum(0x0002, DatumKind::Other, 12), datum(0x0003, DatumKind::ParameterReference)};
    auto shapes = game_shapes();
    shapes.expressions.element_size = 28;  // bigger elements keep zeros after the datum
    auto b = write_script_blocks(t, shapes);
    ASSERT_TRUE(b);
    const Bytes& x = b->expressions.bytes;
    // The 8-byte header, then four elements of 28 bytes, with nothing after them because the flags
    // word is 1.
    ASSERT_EQ(x.size(), 8u + 4 * 28);
    EXPECT_EQ(u32(x, 0), 4u);
    EXPECT_EQ(u32(x, 4), 1u);
    // The 24 written bytes in order: four 16-bit members at 0 to 6, three 32-bit members at 8 to
    // 16, and two more 16-bit members at 20 and 22.
    EXPECT_EQ(u16(x, 8), 0xE373);
    EXPECT_EQ(u16(x, 8 + 2), 7);
    EXPECT_EQ(u16(x, 8 + 4), 9);
    EXPECT_EQ(u16(x, 8 + 6), 8);
    EXPECT_EQ(u32(x, 8 + 8), 0x12345678u);
    EXPECT_EQ(u32(x, 8 + 12), 3u);
    EXPECT_EQ(u32(x, 8 + 16), 0xCAFEF00Du);
    EXPECT_EQ(u16(x, 8 + 20), 42);
    EXPECT_EQ(u16(x, 8 + 22), 5);
    EXPECT_EQ(u32(x, 8 + 24), 0u);
    EXPECT_EQ(u16(x, 8 + 28 + 6), 0xBABA);  // a free slot keeps its mark
    EXPECT_EQ(u16(x, 8 + 56 + 6), 12);
    EXPECT_EQ(u16(x, 8 + 84 + 6), 29);

    // A body read with a flags word of 0 gives each element its (empty) struct section.
    shapes.expressions.flags_word = 0;
    b = write_script_blocks(t, shapes);
    ASSERT_TRUE(b);
    // An empty section is just its 12-byte header, so four elements add 48 bytes. The sections
    // follow the whole element array and are not mixed in with the elements.
    ASSERT_EQ(b->expressions.bytes.size(), 8u + 4 * 28 + 4 * 12);
    EXPECT_EQ(code(b->expressions.bytes, 8 + 4 * 28), "tsgt");
    EXPECT_EQ(u32(b->expressions.bytes, 8 + 4 * 28 + 4), 0u);
}

TEST(ScriptWriter, ScriptsAndParameters) {
    ScriptTables t;
    // The first script has no parameters and the second has two, so both the empty and the filled
    // parameters block are written.
    t.scripts = {{"intro", {}, 0xE3730000, 1, 4}, {"helper", {{"who", 19}, {"how_long", 7}}, 0xFFFFFFFF, 3, 7}};
    auto shapes = game_shapes();
    auto b = write_script_blocks(t, shapes);
    ASSERT_TRUE(b);
    const Bytes& s = b->scripts.bytes;
    EXPECT_EQ(u32(s, 0), 2u);
    EXPECT_EQ(u32(s, 4), 0u);
    std::size_t e = 8;
    EXPECT_EQ(u32(s, e), 0u);  // the string id field stays zero
    EXPECT_EQ(u16(s, e + 4), 1);
    EXPECT_EQ(u16(s, e + 6), 4);
    EXPECT_EQ(u32(s, e + 8), 0xE3730000u);
    // Word 12 of an element is its parameter count: 0 for this script and 2 for the next.
    EXPECT_EQ(u32(s, e + 12), 0u);
    e += 24;
    EXPECT_EQ(u32(s, e), 0u);
    EXPECT_EQ(u32(s, e + 12), 2u);
    // Elements are 24 bytes but only 16 are written, so the rest must be zero.
    for (std::size_t i = 16; i < 24; ++i) EXPECT_EQ(s[e + i], 0) << i;

    // First script's section: tgst { tgsi "intro", tgbl {0, 0} }.
    std::size_t p = 8 + 2 * 24;
    EXPECT_EQ(code(s, p), "tsgt");
    // The size is 37: a 12-byte header and the 5 letters of the name, then a 12-byte header and
    // the 8-byte empty block. A tgst header repeats its size in both words, while the tgsi header
    // has 0 in the first and its size in the second. The name has no terminating zero here.
    EXPECT_EQ(u32(s, p + 4), 12u + 5 + 12 + 8);
    EXPECT_EQ(u32(s, p + 8), 12u + 5 + 12 + 8);
    EXPECT_EQ(code(s, p + 12), "isgt");
    EXPECT_EQ(u32(s, p + 16), 0u);
    EXPECT_EQ(u32(s, p + 20), 5u);
    EXPECT_EQ(text(s, p + 24, 5), "intro");
    // Offset 29 is 12 for the outer header, 12 for the name's header and 5 for the name; no
    // padding follows the odd length.
    EXPECT_EQ(code(s, p + 29), "lbgt");
    EXPECT_EQ(u32(s, p + 37), 8u);
    EXPECT_EQ(u32(s, p + 41), 0u);
    EXPECT_EQ(u32(s, p + 45), 0u);
    // Skips the first script's outer header and its 37 bytes of content.
    p += 12 + 37;
    // Second: its parameters, then one empty struct section per parameter.
    EXPECT_EQ(code(s, p), "tsgt");
    // Start of the parameters body: past the outer header, the name's header, the six letters of
    // "helper" and the tgbl header. The word just before it is therefore the size of that body.
    const std::size_t params = p + 12 + 12 + 6 + 12;
    // 104 bytes: count and flags words, two 36-byte elements, and two empty sections of 12.
    EXPECT_EQ(u32(s, params - 4), 8u + 2 * 36 + 2 * 12);
    EXPECT_EQ(u32(s, params), 2u);
    // Unlike a script's name, a parameter's name sits inside its element, in a 32-byte field with
    // a terminating zero.
    EXPECT_EQ(text(s, params + 8, 4), std::string("who\0", 4));
    EXPECT_EQ(u16(s, params + 8 + 32), 19);
    EXPECT_EQ(text(s, params + 8 + 36, 9), std::string("how_long\0", 9));
    EXPECT_EQ(u16(s, params + 8 + 36 + 32), 7);
    EXPECT_EQ(code(s, params + 8 + 72), "tsgt");
    EXPECT_EQ(u32(s, params + 8 + 72 + 4), 0u);
    EXPECT_EQ(u32(s, params + 8 + 72 + 8), 0u);
    EXPECT_EQ(s.size(), params + 8 + 72 + 24);

    // A non-zero parameters flags word: no sections after the parameters,
    // and it stands in the empty bodies too.
    const std::size_t size_with_sections = s.size();
    shapes.parameters.flags_word = 5;
    b = write_script_blocks(t, shapes);
    ASSERT_TRUE(b);
    EXPECT_EQ(u32(b->scripts.bytes, 8 + 2 * 24 + 41), 0u);
    // The first script has no parameters, but its empty block still carries the shape's flags
    // word.
    EXPECT_EQ(u32(b->scripts.bytes, 8 + 2 * 24 + 45), 5u);
    // Two parameters lose their 12-byte sections, 24 bytes in all.
    EXPECT_EQ(b->scripts.bytes.size(), size_with_sections - 24);
}

TEST(ScriptWriter, GlobalNamesAndSourceFiles) {
    ScriptTables t;
    // The first name is too long for its 32-byte field and is cut to 31 letters so that the
    // terminating zero fits; the second is the longest that fits whole.
    t.globals = {{std::string(40, 'a'), 0xE3740001, 5}, {std::string(31, 'b'), 0xFFFFFFFF, 7}};
    t.source_files = {{"mission", std::string(100, 'x'), 5}};
    auto b = write_script_blocks(t, game_shapes());
    ASSERT_TRUE(b);
    const Bytes& g = b->globals.bytes;
    // The header and two 40-byte elements; globals have flags 1, so no sections follow.
    ASSERT_EQ(g.size(), 8u + 80);
    EXPECT_EQ(text(g, 8, 32), std::string(31, 'a') + '\0');
    EXPECT_EQ(u16(g, 8 + 32), 5);
    EXPECT_EQ(u32(g, 8 + 36), 0xE3740001u);
    EXPECT_EQ(text(g, 48, 32), std::string(31, 'b') + '\0');

    const Bytes& f = b->source_files.bytes;
    EXPECT_EQ(u32(f, 0), 1u);
    EXPECT_EQ(text(f, 8, 8), std::string("mission\0", 8));
    // The element holds the text's length, while the text itself goes into the section after the
    // element array.
    EXPECT_EQ(u32(f, 8 + 32), 100u);
    EXPECT_EQ(u32(f, 8 + 40), 0xFFFFFFFFu);
    EXPECT_EQ(u32(f, 8 + 64), 5u);
    const std::size_t p = 8 + 80;
    EXPECT_EQ(code(f, p), "tsgt");
    // 132 bytes: a 12-byte header and 100 bytes of text, then a 12-byte header and an empty 8-byte
    // block.
    EXPECT_EQ(u32(f, p + 4), 132u);
    EXPECT_EQ(u32(f, p + 8), 132u);
    EXPECT_EQ(code(f, p + 12), "adgt");
    EXPECT_EQ(u32(f, p + 16), 0u);
    EXPECT_EQ(u32(f, p + 20), 100u);
    // Offset 124 is the two 12-byte headers plus the 100 bytes of text.
    EXPECT_EQ(code(f, p + 124), "lbgt");
    EXPECT_EQ(u32(f, p + 132), 8u);
    EXPECT_EQ(f.size(), p + 12 + 132);
}

TEST(ScriptWriter, Replacements) {
    ScriptTables t;
    // The explicit length keeps the leading zero byte, which would otherwise end the literal at
    // once.
    t.string_data = std::string("\0ab\0", 4);
    t.datums.resize(3);
    t.scripts.resize(1);
    t.shapes = game_shapes();
    t.shapes.globals.field_offset = 0;  // no count word to patch
    auto b = write_script_blocks(t, t.shapes);
    ASSERT_TRUE(b);
    auto r = build_script_replacements(*b, t);
    EXPECT_EQ(r.data_bodies.size(), 1u);
    EXPECT_EQ(r.data_bodies.at(100).size(), 4u);
    // The globals body is still handed over although its count word is left out; the two are
    // decided separately.
    EXPECT_EQ(r.block_bodies.size(), 4u);
    EXPECT_EQ(r.block_bodies.at(300), b->scripts.bytes);
    // Counts are keyed by field offset. String data counts its 4 bytes where the blocks count
    // elements, the empty source files block still gets its 0, and neither 40 nor 0 appears as a
    // key for globals.
    EXPECT_EQ(r.counts, (std::map<std::uint64_t, std::uint32_t>{{10, 4}, {20, 3}, {30, 1}, {50, 0}}));
}
