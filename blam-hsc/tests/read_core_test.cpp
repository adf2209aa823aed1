// Reading script tables from sections, without a layout.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "brundax/hsc/read.hpp"

using namespace brundax;
using namespace brundax::hsc;
using tag::DataNode;
using tag::DataNodeKind;

namespace {

// Sections over one byte buffer that stands in for the tag.
struct Sections {
    // The views handed out point into this buffer, so it must not be resized once a section is
    // placed. What one test places has to fit in the 65,536 bytes.
    std::vector<std::uint8_t> tag = std::vector<std::uint8_t>(1 << 16, 0);
    // Starting past 0 means no section lies at offset 0, so a nonzero data offset shows that a
    // section was really found.
    std::size_t used = 100;
    // The facts hold pointers to these nodes. A deque leaves existing elements in place when one
    // is added at the end; a vector could move them and leave the pointers dangling.
    std::deque<DataNode> keep;
    ScriptLayoutFacts facts;

    // Copies the bytes to the next free place and leaves 8 zero bytes behind them: 24 bytes placed
    // first take 100 to 123, and the next section starts at 132. An empty vector may have a null
    // data pointer, so memcpy is skipped for it.
    tag::ByteView put(const std::vector<std::uint8_t>& bytes) {
        if (!bytes.empty()) std::memcpy(tag.data() + used, bytes.data(), bytes.size());
        tag::ByteView v(tag.data() + used, bytes.size());
        used += bytes.size() + 8;
        return v;
    }
    // Passing a literal cuts it at its first NUL; text with NULs inside needs a std::string built
    // with its length.
    static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

    DataNode leaf(DataNodeKind kind, const std::vector<std::uint8_t>& body) {
        DataNode n;
        n.kind = kind;
        n.section.body = put(body);
        return n;
    }
    // Count and element size are stored as given and not checked against the bytes, which lets a
    // test describe a block that contradicts itself. The body and the element bytes are placed
    // separately, the body first and filled with zeros, so their offsets differ.
    DataNode block(std::uint32_t count, std::uint32_t size, const std::vector<std::uint8_t>& element_bytes,
                   std::vector<std::vector<DataNode>> elements = {}, std::uint32_t flags = 0) {
        DataNode n;
        n.kind = DataNodeKind::Block;
        n.section.body = put(std::vector<std::uint8_t>(8 + element_bytes.size()));
        n.block.element_bytes = put(element_bytes);
        n.block.count = count;
        n.block.element_size = size;
        n.block.flags = flags;
        n.block.elements = std::move(elements);
        return n;
    }
    // The node is moved into `keep` first, because the facts only point to it. Using a name again
    // redirects the pointer to the newer node.
    void field(const std::string& name, DataNode node) { facts.sections[name] = &keep.emplace_back(std::move(node)); }

    // The whole buffer goes along with the facts; the data offsets expected below are counted from
    // its start.
    Expected<ScriptTables, HscError> read() { return read_script_tables_from(facts, tag::ByteView(tag)); }
};

std::vector<std::uint8_t> datum_bytes(ScriptDatum d) {
    auto a = encode_script_datum(d);
    return {a.begin(), a.end()};
}

// Writes the low byte first, independent of the host's byte order. The vector must already reach
// past `at + 1`.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
    v[at] = std::uint8_t(x);
    v[at + 1] = std::uint8_t(x >> 8);
}
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = std::uint8_t(x >> (8 * i));
}

}  // namespace

TEST(ScriptTablesRead, NothingThereReadsEmpty) {
    Sections s;
    s.facts.value_type_names = {"void"};
    auto t = s.read();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->datums.empty() && t->scripts.empty() && t->globals.empty() && t->source_files.empty() &&
                t->references.empty() && t->string_data.empty());
    EXPECT_EQ(t->value_type_names, std::vector<std::string>{"void"});
    EXPECT_EQ(t->shapes, ScriptBlockShapes{});

    // A field of another section kind is the same as none.
    s.field("hs syntax datums", s.leaf(DataNodeKind::Data, {1, 2, 3}));
    s.field("script string data", s.block(0, 4, {}));
    auto u = s.read();
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->datums.empty());
    EXPECT_EQ(u->shapes, ScriptBlockShapes{});
}

TEST(ScriptTablesRead, DatumsAndShapes) {
    Sections s;
    ScriptDatum a;
    a.salt = 0xE373;
    a.opcode = 49;
    a.value_type = 4;
    a.flags = 8;
    a.next = 0x12345678;
    a.string_offset = 7;
    a.value = 0xDEADBEEF;
    a.line = 12;
    a.extra = 0xA5A5;
    a.kind = DatumKind::Call;
    ScriptDatum b = a;
    // The bytes differ only in the flags, and the reader has to work out the kind from them: 8
    // reads as a call, 12 as `Other`.
    b.flags = 12;
    b.kind = DatumKind::Other;
    auto bytes = datum_bytes(a);
    auto more = datum_bytes(b);
    bytes.insert(bytes.end(), more.begin(), more.end());
    s.field("hs syntax datums", s.block(2, 24, bytes, {}, 0));
    s.facts.field_offsets["hs syntax datums"] = 4242;
    s.facts.max_counts["hs syntax datums"] = 65535;
    // The explicit 5 keeps the leading NUL and the trailing one; string offsets count from the
    // start of this data, so neither may be lost.
    s.field("script string data", s.leaf(DataNodeKind::Data, Sections::bytes(std::string("\0abc\0", 5))));
    s.facts.field_offsets["script string data"] = 77;
    auto t = s.read();
    ASSERT_TRUE(t) << format_hsc_error(t.error());
    ASSERT_EQ(t->datums.size(), 2u);
    EXPECT_EQ(t->datums[0], a);
    EXPECT_EQ(t->datums[1].kind, DatumKind::Other);
    EXPECT_EQ(t->datums[1].flags, 12);
    // Byte 6 carries the low byte of the flags. A kind the reader does not recognise must not
    // change them on the way back.
    EXPECT_EQ(encode_script_datum(t->datums[1])[6], 12);  // written back unchanged
    EXPECT_EQ(t->string_data, std::string("\0abc\0", 5));
    const auto& shape = t->shapes.expressions;
    EXPECT_EQ(shape.field_offset, 4242u);
    EXPECT_EQ(shape.max_count, 65535u);
    EXPECT_EQ(shape.element_size, 24u);
    EXPECT_EQ(shape.flags_word, 0u);
    // The offset is that of the section's body, not of the element bytes. The body is the first
    // thing placed, so the value here is 100, while the elements start at 164.
    EXPECT_EQ(shape.data_offset, std::uint64_t(s.keep[0].section.body.data() - s.tag.data()));
    EXPECT_EQ(t->shapes.string_data.field_offset, 77u);
    EXPECT_NE(t->shapes.string_data.data_offset, 0u);
}

TEST(ScriptTablesRead, ShapeErrors) {
    struct Case {
        const char* block;
        std::uint32_t count, size;
        std::size_t bytes;
        const char* error;  // empty: reads
    };
    // A datum's size matters only when there are datums: none of 20 bytes reads, one is refused.
    // The bytes must then cover count times size: 2 x 24 needs 48, so 47 fail. The rows of
    // 4,000,000,000 elements of size 0 need no bytes at all and would pass that product, so a
    // nonzero count with size 0 has to be refused on its own, before records are made for it.
    const Case cases[] = {
        {"hs syntax datums", 0, 20, 0, ""},
        {"hs syntax datums", 1, 20, 20, "an expression datum is 20 bytes, expected 24"},
        {"hs syntax datums", 0, 0, 0, ""},
        {"hs syntax datums", 3, 0, 0, "an expression datum is 0 bytes, expected 24"},
        {"hs syntax datums", 2, 24, 47, "hs syntax datums is not the shape the definitions describe"},
        {"scripts", 2, 16, 31, "scripts is not the shape the definitions describe"},
        {"scripts", 4000000000u, 0, 0, "scripts is not the shape the definitions describe"},
        {"globals", 1, 40, 39, "globals is not the shape the definitions describe"},
        {"globals", 5, 0, 0, "globals is not the shape the definitions describe"},
        {"source files", 1, 68, 60, "source files is not the shape the definitions describe"},
        {"source files", 4000000000u, 0, 0, "source files is not the shape the definitions describe"},
        {"references", 4000000000u, 0, 0, "references is not the shape the definitions describe"},
        {"scripts", 2, 16, 32, ""},
    };
    for (const auto& c : cases) {
        Sections s;
        s.field(c.block, s.block(c.count, c.size, std::vector<std::uint8_t>(c.bytes)));
        auto t = s.read();
        // A successful read maps to the empty string, so one comparison serves the rows that read
        // and the rows that fail.
        EXPECT_EQ(t ? std::string() : format_hsc_error(t.error()), c.error) << c.block << " " << c.count;
    }
}

TEST(ScriptTablesRead, Records) {
    Sections s;
    // Scripts: one full element, one of 8 bytes (root past its end reads 0).
    std::vector<std::uint8_t> script(16, 0);
    // In a script element the kind is at byte 4, the return type at 6 and the root handle at 8.
    put16(script, 4, 3);
    put16(script, 6, 7);
    put32(script, 8, 0x00050001);
    std::vector<std::uint8_t> param(36, 0);
    // A parameter is a name field of 32 bytes followed by its type at byte 32.
    std::memcpy(param.data(), "who", 3);
    put16(param, 32, 19);
    auto params = s.block(1, 36, param);
    std::vector<std::vector<DataNode>> script_sections{
        {s.leaf(DataNodeKind::StringId, {0xFF, 0xFE}), s.leaf(DataNodeKind::StringId, Sections::bytes("intro")),
         params},
        {}};
    // Both elements have the same 16 bytes, so the first one's name and parameters can come only
    // from its child sections. The second has none and reads with an empty name and no parameters.
    std::vector<std::uint8_t> both = script;
    both.insert(both.end(), script.begin(), script.end());
    s.field("scripts", s.block(2, 16, both, script_sections));
    auto& scripts_node = s.keep.back();
    scripts_node.block.element_size = 16;

    // For the `small` tables at the end, where 8 bytes are the whole element.
    std::vector<std::uint8_t> short_scripts(8, 0);
    put16(short_scripts, 4, 1);
    put16(short_scripts, 6, 5);

    // Globals: 36-byte elements; a 32-byte name without NUL.
    std::vector<std::uint8_t> global(36, 0);
    // The 26 letters and 6 digits fill the field exactly. The name has to stop at byte 32, or it
    // would run on into the value type stored there.
    std::memcpy(global.data(), "abcdefghijklmnopqrstuvwxyz012345", 32);
    put16(global, 32, 8);
    s.field("globals", s.block(1, 36, global));

    // Source files: name with bytes after its NUL, flags at 64, text with trailing NULs.
    std::vector<std::uint8_t> file(68, 0);
    std::memcpy(file.data(), "main\0junk", 9);
    put32(file, 64, 5);
    s.field("source files",
            s.block(1, 68, file, {{s.block(0, 4, {}), s.leaf(DataNodeKind::Data, Sections::bytes(std::string("(a)\xff\0\0", 6)))}}));

    // References: a 3-byte section, then a readable one; an element with none.
    std::vector<std::uint8_t> ref = Sections::bytes("dpmc");
    auto path = Sections::bytes("objects\\crate");
    ref.insert(ref.end(), path.begin(), path.end());
    // The path follows the four bytes of `dpmc` and ends at this NUL; the x after it must not show
    // up in the result.
    ref.push_back(0);
    ref.push_back('x');
    // Three elements, but child sections for only two of them: the first has an unreadable
    // reference before a good one, the second only an unreadable one, the third nothing.
    s.field("references", s.block(3, 4, std::vector<std::uint8_t>(12),
                                  {{s.leaf(DataNodeKind::TagReference, {1, 2, 3}), s.leaf(DataNodeKind::TagReference, ref)},
                                   {s.leaf(DataNodeKind::TagReference, {1, 2, 3})}}));

    auto t = s.read();
    ASSERT_TRUE(t) << format_hsc_error(t.error());
    ASSERT_EQ(t->scripts.size(), 2u);
    EXPECT_EQ(t->scripts[0].name, "intro");  // the invalid string id is passed over
    EXPECT_EQ(t->scripts[0].kind, 3);
    EXPECT_EQ(t->scripts[0].return_type, 7);
    EXPECT_EQ(t->scripts[0].root, 0x00050001u);
    ASSERT_EQ(t->scripts[0].parameters.size(), 1u);
    EXPECT_EQ(t->scripts[0].parameters[0], (ScriptParameter{"who", 19}));
    EXPECT_EQ(t->scripts[1].name, "");
    EXPECT_TRUE(t->scripts[1].parameters.empty());
    EXPECT_EQ(t->shapes.parameters.element_size, 36u);
    // The facts name no offset for the parameters, so it stays 0 even though the element size was
    // read.
    EXPECT_EQ(t->shapes.parameters.field_offset, 0u);

    ASSERT_EQ(t->globals.size(), 1u);
    EXPECT_EQ(t->globals[0].name, "abcdefghijklmnopqrstuvwxyz012345");
    EXPECT_EQ(t->globals[0].value_type, 8);
    EXPECT_EQ(t->globals[0].init, 0u);  // 36 bytes: no room for the initial value

    ASSERT_EQ(t->source_files.size(), 1u);
    EXPECT_EQ(t->source_files[0].name, "main");
    EXPECT_EQ(t->source_files[0].flags, 5u);
    // The record keeps the raw bytes, with the invalid 0xFF and the trailing NULs.
    // `source_file_text` is what makes them readable: it drops the NULs and puts U+FFFD, the bytes
    // EF BF BD, in place of 0xFF.
    EXPECT_EQ(t->source_files[0].text, std::string("(a)\xff\0\0", 6));
    EXPECT_EQ(source_file_text(t->source_files[0]), "(a)\xEF\xBF\xBD");
    EXPECT_EQ(t->shapes.source_file_children.element_size, 4u);

    // Elements without a readable path still give an empty entry, so a position in the list
    // matches the element's index in the block.
    EXPECT_EQ(t->references, (std::vector<std::string>{"objects\\crate", "", ""}));

    // A script element of 8 bytes reads its kind and type but root 0.
    Sections small;
    small.field("scripts", small.block(1, 8, short_scripts));
    auto u = small.read();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scripts[0].kind, 1);
    EXPECT_EQ(u->scripts[0].return_type, 5);
    EXPECT_EQ(u->scripts[0].root, 0u);
}

TEST(ScriptTables, HandlesAndChains) {
    ScriptTables t;
    // The length of 11 takes in the literal's own terminator: begin is at 1 to 5, the invalid
    // bytes at 7 and 8, and 11 is the first offset past the end.
    t.string_data = std::string("\0begin\0\xff\xfe\0", 11);
    auto datum = [&](std::uint16_t salt, DatumKind kind, std::uint32_t value, std::uint32_t next, std::uint32_t str) {
        ScriptDatum d;
        d.salt = salt;
        d.kind = kind;
        d.flags = datum_flags_for(kind, 0);
        d.value = value;
        d.next = next;
        d.string_offset = str;
        t.datums.push_back(d);
    };
    // A handle has the salt in its upper 16 bits and the index in the lower: 0x00080001 is datum
    // 1, whose salt is 8.
    datum(7, DatumKind::Call, 0x00080001, kNoDatum, 0);      // 0: call -> 1
    datum(8, DatumKind::Literal, 0, 0x00090002, 1);          // 1: name "begin" -> 2
    datum(9, DatumKind::Literal, 0, 0x00080001, 0);          // 2: loops back to 1
    datum(10, DatumKind::Literal, 0, kNoDatum, 0);
    // Only these three fields are marked; the salt stays 10, so the handle 0x000A0003 below fails
    // because the slot is free and not because of a wrong salt.
    t.datums[3].opcode = t.datums[3].value_type = t.datums[3].flags = kFreeSlotMark;

    EXPECT_TRUE(script_handle_valid(t, 0x00070000));
    EXPECT_FALSE(script_handle_valid(t, 0x00060000));  // wrong salt
    EXPECT_FALSE(script_handle_valid(t, 0x000A0003));  // free slot, whatever its salt
    EXPECT_FALSE(script_handle_valid(t, 0x00070009));  // out of range
    EXPECT_FALSE(script_handle_valid(t, kNoDatum));

    // Datums 1 and 2 point at each other, so the walk would not end by itself. It is cut off one
    // entry past the number of datums, here 5.
    EXPECT_EQ(list_call_datums(t, t.datums[0]).size(), t.datums.size() + 1);
    EXPECT_TRUE(list_call_datums(t, t.datums[2]).empty());
    // The name is found through the call's value: handle 0x00080001 leads to datum 1, whose string
    // offset 1 is the text begin.
    EXPECT_EQ(read_datum_name(t, t.datums[0]), "begin");
    t.datums[1].string_offset = 7;  // not UTF-8
    EXPECT_EQ(read_datum_name(t, t.datums[0]), std::nullopt);
    // Invalid UTF-8 comes back as empty text here, while the name lookup above turns the same
    // bytes into no name.
    EXPECT_EQ(script_string_at(t, 7), "");
    EXPECT_EQ(script_string_at(t, 1), "begin");
    EXPECT_EQ(script_string_at(t, 11), "");
    EXPECT_EQ(script_string_at(t, 500), "");
    t.datums[1].string_offset = 0;  // empty text counts as none
    EXPECT_EQ(read_datum_name(t, t.datums[0]), std::nullopt);
}

TEST(ScriptTables, TextAtGivesTheWholeTextOrNothing) {
    // A text longer than the limit is refused, never cut to it.
    ScriptTables t;
    // The length of 15 leaves out the literal's terminator, so `tail`, at 11 to 14, runs to the
    // very end without a NUL.
    t.string_data = std::string("\0abcdef\0\xff\xfe\0tail", 15);
    const struct {
        std::uint32_t offset;
        std::uint64_t limit;
        std::optional<std::string_view> text;
    } cases[] = {
        {1, 5, std::nullopt},  {1, 6, "abcdef"}, {1, 7, "abcdef"},      {1, 0, std::nullopt},
        {3, 3, std::nullopt},  {3, 4, "cdef"},   {0, 0, ""},            {8, 1, std::nullopt},
        {8, 2, ""},  // not UTF-8: empty
        {11, 3, std::nullopt}, {11, 4, "tail"},  // up to the end, without a NUL
        {15, 0, ""},           {500, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(script_text_at(t, c.offset, c.limit), c.text) << c.offset << " at " << c.limit;
}

TEST(ScriptError, Texts) {
    EXPECT_EQ(format_hsc_error(HscError::limit("scripts", 300, 256)), "300 scripts exceed the 256 the definitions allow");
    EXPECT_EQ(format_hsc_error(HscError::datum_size(20)), "an expression datum is 20 bytes, expected 24");
    // `shape` takes a block's name and builds the sentence around it; `shape_problem` takes the
    // finished sentence and adds nothing.
    EXPECT_EQ(format_hsc_error(HscError::shape("globals")), "globals is not the shape the definitions describe");
    EXPECT_EQ(format_hsc_error(HscError::shape_problem("the block is odd")), "the block is odd");
    EXPECT_EQ(format_hsc_error(HscError::rewrite("no room")), "rewriting the tag failed: no room");
    EXPECT_EQ(format_hsc_error(HscError::shapes_unknown()),
              "the block shapes are not known; read the section from a tag first");
}
