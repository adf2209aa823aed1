// The section writer, patching and the replay of saved edits.

#include <gtest/gtest.h>

#include <random>

#include "fixtures.hpp"

namespace brundax::tag::test {
namespace {

// Root {id: long integer, name: string id, ref: tag reference, blob: data,
// list: block of {n: string id, x: long integer}, res: pageable resource}.
TagBuilder edit_builder() {
    TagSchema s;
    // Root is declared first, so it takes the lowest struct index, and defined last, once the
    // block fields can name the indices of their element structs.
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t e = s.add_struct("entry", {field("n", "string id"), field("x", "long integer")});
    // Element of the quiet block, which the summary above leaves out. It has no field that owns a
    // section, so a block of these loses nothing when its flags suppress the per-element sections.
    const std::uint32_t flagged = s.add_struct("flagged", {field("y", "long integer")});
    s.define_struct(root, {field("id", "long integer"), field("name", "string id"), field("ref", "tag reference"),
                           field("blob", "data"), field("list", "block", s.add_block("list", e)),
                           field("quiet", "block", s.add_block("quiet", flagged)), field("res", "pageable resource")});
    return TagBuilder(s);
}

// The values the edits below start from. Lengths matter as much as content: "original" has 8
// bytes, "second" 6 and the reference path 13, and the size checks count from these.
StructValue edit_value() {
    StructValue v;
    v.set("id", FixedValue{u32_bytes(1)});
    v.set("name", StringIdValue{"original"});
    v.set("ref", TagRefValue{"weap", "objects\\rifle", false});
    v.set("blob", DataValue{{1, 2, 3}});
    v.set("list", block({element({{"n", StringIdValue{"first"}}, {"x", FixedValue{u32_bytes(10)}}}),
                         element({{"n", StringIdValue{"second"}}, {"x", FixedValue{u32_bytes(20)}}})}));
    // With flags 3 the block holds its count, flags and fixed element bytes, but no tgst section
    // per element. The list block above, without flags, has one for each element, so one tag
    // covers both forms.
    v.set("quiet", block({StructValue{}, StructValue{}}, 3));
    // Resource character z, section version 9 and a body of two bytes.
    v.set("res", ResourceValue{'z', 9, {7, 7}});
    return v;
}

TEST(SectionWriter, UnchangedTreeReproducesTheTag) {
    TagBuilder b = edit_builder();
    StructValue v = edit_value();
    // A phantom comes back in its place.
    StructValue first = element({{"n", StringIdValue{"first"}}});
    // This empty tgst belongs to no field, so the walk can't pair it in order and keeps it as a
    // phantom node. The writer has to emit it again or the output would be 12 bytes short.
    first.trailing = chunk("tgst", 0, {});
    v.set("list", block({first, StructValue{}}));
    const auto p = parse(b, v);
    ASSERT_TRUE(*p->data) << p->error();
    // The round trip is made twice: here from its parts, serializing the root block and placing it
    // behind the original header and layout, and below in one call to rewrite_tag_blocks.
    const Bytes root = serialize_block(p->tree());
    // The search starts after the 76-byte file header, so the offset found is relative to that
    // point and is handed on in that form. Code that needs a position in the whole tag adds 76.
    const auto bdat = find_bdat_offset(view(p->bytes).subspan(76));
    ASSERT_TRUE(bdat);
    EXPECT_EQ(assemble_rewritten_tag(view(p->bytes), *bdat, root), p->bytes);
    // The first member is the tag the rewrite reads from. The three empty maps hold no section
    // bodies, element patches or block bodies, so each byte must come from the source.
    const auto rewritten = rewrite_tag_blocks(view(p->bytes), BlockRewrite{view(p->bytes), {}, {}, {}});
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, p->bytes);
}

TEST(SectionWriter, BuilderVariantsWriteBackUnchanged) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    // The leaf owns a data section, which makes the array of leaves inside inner own sections too.
    // The plain array in root holds only reals: it makes no node and survives solely through the
    // element's fixed bytes.
    const std::uint32_t leaf = s.add_struct("leaf", {field("d", "data"), field("r", "real")});
    const std::uint32_t inner = s.add_struct("inner", {field("n", "string id"), field("leaves", "array", s.add_array(leaf, 2))});
    const std::uint32_t e = s.add_struct("e", {field("s", "struct", inner), field("t", "tag reference"), field("v", "long integer")});
    s.define_struct(root, {field("list", "block", s.add_block("list", e)), field("res", "pageable resource"),
                           field("s", "struct", inner), field("plain", "array", s.add_array(s.add_struct("p", {field("x", "real")}), 3))});
    const TagBuilder b(s);
    // Sections nested through a list element, a struct, an array and a leaf. The second leaf is
    // left at its defaults, so a filled and an unfilled array element stand side by side.
    StructValue deep = element({{"t", TagRefValue{"weap", "a"}}});
    deep.set("s", nested(element({{"n", StringIdValue{"x"}},
                                   {"leaves", ArrayValue{{element({{"d", DataValue{{1}}}}), StructValue{}}}}})));
    // The same element with an empty tgst before and after its real sections, so phantoms must
    // keep their place at both ends.
    StructValue phantoms = deep;
    phantoms.leading = chunk("tgst", 0, {});
    phantoms.trailing = chunk("tgst", 0, {});
    struct Variant {
        const char* name;
        BlockValue root;
    };
    // Each variant is a whole root block, not just a root struct, so the root's own count and
    // flags vary as well: none, one or two elements, with and without flags.
    const std::vector<Variant> variants = {
        {"defaults", block({StructValue{}})},
        {"no elements", BlockValue{}},
        {"flags set", block({StructValue{}, StructValue{}}, 7)},
        {"nested values", block({element({{"list", block({deep, deep, StructValue{}})}, {"res", ResourceValue{'q', 4, {1, 2, 3}}}})})},
        {"phantoms in elements", block({element({{"list", block({phantoms, deep})}})})},
        {"several root elements", block({StructValue{}, element({{"list", block({deep})}})})},
    };
    for (const Variant& v : variants) {
        const auto p = parse(b.build(v.root));
        ASSERT_TRUE(*p->data) << v.name << ": " << p->error();
        const auto out = rewrite_tag_blocks(view(p->bytes), BlockRewrite{view(p->bytes), {}, {}, {}});
        ASSERT_TRUE(out) << v.name;
        EXPECT_EQ(*out, p->bytes) << v.name;
    }
}

TEST(SectionWriter, LongerStringIdGrowsEveryEnclosingSize) {
    const auto p = parse(edit_builder(), edit_value());
    ASSERT_TRUE(*p->data) << p->error();
    // The resolved location supplies the key for the replacement: section->offset is where the
    // string's body starts in the tag, after the section header.
    const auto loc = resolve_tag_field_path(*p->layout, view(p->bytes), p->tree(), "list[1].n");
    ASSERT_TRUE(loc);
    BlockRewrite rw{view(p->bytes), {}, {}, {}};
    // The key is a position in the source tag, and the new body may have any length. The writer
    // recomputes the sizes of the string section, its element, the list, the root element and the
    // root block, each 4 bytes larger.
    rw.section_bodies[loc->section->offset] = bytes_of("second!!!!");  // 6 -> 10 bytes
    const auto out = rewrite_tag_blocks(view(p->bytes), rw);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), p->bytes.size() + 4);
    // The word at 0x48 is the last of the 76-byte header and counts the bytes after it, so it has
    // to grow with the tag.
    EXPECT_EQ(word_at(*out, 0x48), out->size() - 76);
    // Parsing the result checks the nested sizes: one left at its old value would make the walk
    // fail or leave bytes unread.
    const auto q = parse(*out);
    ASSERT_TRUE(*q->data) << q->error();
    const auto again = resolve_tag_field_path(*q->layout, view(q->bytes), q->tree(), "list[1].n");
    EXPECT_EQ(again->value, FieldValue(TextValue{"second!!!!"}));
    // The neighbouring fixed field in the same element keeps its value; only the section body was
    // replaced.
    const auto x = resolve_tag_field_path(*q->layout, view(q->bytes), q->tree(), "list[1].x");
    EXPECT_EQ(format_field_value(x->value), "20");
    EXPECT_EQ(q->tree().elements[0][3].block.end, p->tree().elements[0][3].block.end + 4);
}

TEST(SectionWriter, FlagsBlocksPatchesAndReplacedBlocks) {
    const auto p = parse(edit_builder(), edit_value());
    ASSERT_TRUE(*p->data) << p->error();
    const auto& nodes = p->tree().elements[0];
    // Nodes exist only for fields that own a section. The id field has none, so name, ref and blob
    // are nodes 0 to 2, list is 3 and quiet is 4.
    const BlockData& list = nodes[3].block;
    const BlockData& quiet = nodes[4].block;
    EXPECT_EQ(quiet.flags, 3u);
    // The tree views the bytes of p, so the pointer difference is the element data's position in
    // the tag. Both element patches and replaced blocks are keyed by such positions.
    const std::uint64_t list_data = std::uint64_t(list.element_bytes.data() - p->bytes.data());
    const std::uint64_t quiet_data = std::uint64_t(quiet.element_bytes.data() - p->bytes.data());

    BlockRewrite rw{view(p->bytes), {}, {}, {}};
    // The patch starts two bytes before the end of the list's element data. AA and BB land there;
    // CC and DD are dropped, because element data can't grow and the element sections follow it.
    rw.element_patches[list_data + list.element_bytes.size() - 2] = {0xAA, 0xBB, 0xCC, 0xDD};  // cut at the end
    rw.element_patches[5] = {0xEE};  // inside no element data: changes nothing
    // A complete block body in stored order: count 1, flags 1, then one 4-byte element. The flags
    // say that no element section follows.
    Bytes replaced;
    put_u32(replaced, 1);
    put_u32(replaced, 1);
    put_u32(replaced, 0x55);
    // The block is keyed by where its element data starts, 8 bytes into its body, though the
    // replacement also covers the count and flags before that point.
    rw.block_bodies[quiet_data] = replaced;
    const auto out = rewrite_tag_blocks(view(p->bytes), rw);
    ASSERT_TRUE(out);
    const auto q = parse(*out);
    ASSERT_TRUE(*q->data) << q->error();
    const BlockData& list2 = q->tree().elements[0][3].block;
    const BlockData& quiet2 = q->tree().elements[0][4].block;
    EXPECT_EQ(list2.element_bytes.size(), list.element_bytes.size());
    EXPECT_EQ(list2.element_bytes[list2.element_bytes.size() - 2], 0xAA);
    EXPECT_EQ(list2.element_bytes[list2.element_bytes.size() - 1], 0xBB);
    EXPECT_EQ(quiet2.count, 1u);
    EXPECT_EQ(quiet2.element_bytes[0], 0x55);
    // The header is kept but for the payload-size word.
    EXPECT_EQ(Bytes(out->begin(), out->begin() + 0x48), Bytes(p->bytes.begin(), p->bytes.begin() + 0x48));
}

TEST(SectionWriter, RewriteRefusesTagsThatDoNotWalkAndDropsLaterChunks) {
    TagBuilder b = edit_builder();
    // The extra chunk takes a 12-byte header and 3 bytes of body, which is the 15 bytes the
    // rewritten tag is shorter by.
    b.chunks_after_bdat = chunk("xtra", 0, {1, 2, 3});
    const Bytes with_extra = b.build(edit_value());
    const auto out = rewrite_tag_blocks(view(with_extra), BlockRewrite{view(with_extra), {}, {}, {}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), with_extra.size() - 15);
    EXPECT_EQ(read_tag_chunks(view(*out).subspan(76)).size(), 2u);  // blay and bdat only

    StructValue broken = edit_value();
    // Four bytes that form no section stay unread at the end of the root element, so the data
    // doesn't walk and there is no tree to write from.
    broken.trailing = {1, 2, 3, 4};
    const Bytes bad = edit_builder().build(broken);
    const auto refused = rewrite_tag_blocks(view(bad), BlockRewrite{view(bad), {}, {}, {}});
    ASSERT_FALSE(refused);
    // Data that can't be walked gives the same error as a tag with no data section.
    EXPECT_EQ(format_field_path_error(refused.error()), "the tag has no bdat data section");
}

TEST(Patching, InPlace) {
    const auto p = parse(edit_builder(), edit_value());
    ASSERT_TRUE(*p->data) << p->error();
    // Writing the value already stored succeeds and reports an empty changed range, 0 to 0, so
    // callers can tell it from a real change.
    const auto same = set_tag_field_in_place(*p->layout, view(p->bytes), p->tree(), "id", IntegerValue{1});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->bytes, p->bytes);
    EXPECT_EQ(same->changed_start, 0u);
    EXPECT_EQ(same->changed_end, 0u);

    const auto loc = resolve_tag_field_path(*p->layout, view(p->bytes), p->tree(), "list[1].x");
    // 20 is stored as 14 00 00 00 and 276 as 14 01 00 00. Only the second byte differs, so the
    // half-open changed range runs from offset + 1 to offset + 2.
    const auto changed = set_tag_field_in_place(*p->layout, view(p->bytes), p->tree(), "list[1].x", IntegerValue{20 + 256});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->changed_start, loc->offset + 1);
    EXPECT_EQ(changed->changed_end, loc->offset + 2);
    EXPECT_EQ(changed->before, FieldValue(IntegerValue{20}));
    EXPECT_EQ(changed->after, FieldValue(IntegerValue{276}));
    EXPECT_EQ(changed->type_name, "long integer");

    const auto wrong = set_tag_field_in_place(*p->layout, view(p->bytes), p->tree(), "id", RealValue{1});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(format_field_path_error(wrong.error()), "a long integer field cannot hold a real");
    const auto lost = set_tag_field_in_place(*p->layout, view(p->bytes), p->tree(), "nope", IntegerValue{1});
    ASSERT_FALSE(lost);
    EXPECT_EQ(format_field_path_error(lost.error()), "no field named nope in the root struct");
}

TEST(Patching, Rewriting) {
    const auto p = parse(edit_builder(), edit_value());
    ASSERT_TRUE(*p->data) << p->error();
    const Bytes& tag = p->bytes;
    // Position in the whole tag, for comparison with changed_start below: the search result is
    // relative to the end of the header.
    const std::uint64_t bdat = 76 + *find_bdat_offset(view(tag).subspan(76));

    const auto longer = set_tag_field_rewriting(*p->layout, view(tag), p->tree(), "ref",
                                                TagReferenceValue{"vehi", "objects\\vehicles\\hog"});
    ASSERT_TRUE(longer) << format_field_path_error(longer.error());
    // The path grows from 13 to 20 bytes.
    EXPECT_EQ(longer->bytes.size(), tag.size() + 7);
    EXPECT_EQ(word_at(longer->bytes, 0x48), longer->bytes.size() - 76);
    // When the length changes, sizes and positions from the data section onward may shift, so the
    // range covers everything from there to the end of the new tag.
    EXPECT_EQ(longer->changed_start, bdat);
    EXPECT_EQ(longer->changed_end, longer->bytes.size());
    EXPECT_EQ(format_field_value(longer->before), "objects\\rifle (weap)");
    const auto q = parse(longer->bytes);
    const auto ref = resolve_tag_field_path(*q->layout, view(q->bytes), q->tree(), "ref");
    ASSERT_TRUE(ref);
    EXPECT_EQ(format_field_value(ref->value), "objects\\vehicles\\hog (vehi)");
    // The fixed part of a reference is 16 bytes: the group with its letters reversed, a zero word,
    // the path length and a word of all ones.
    const Bytes ref_bytes(q->bytes.begin() + std::ptrdiff_t(ref->offset), q->bytes.begin() + std::ptrdiff_t(ref->offset + 16));
    Bytes expected = bytes_of("ihev");
    put_u32(expected, 0);
    put_u32(expected, 20);
    put_u32(expected, 0xFFFFFFFF);
    EXPECT_EQ(ref_bytes, expected);

    // An empty path clears the reference. The group isn't checked then, so even the five-letter
    // "junk!" is accepted, and the field gets a group of all ones and length 0.
    const auto none = set_tag_field_rewriting(*p->layout, view(tag), p->tree(), "ref", TagReferenceValue{"junk!", ""});
    ASSERT_TRUE(none);
    const auto qn = parse(none->bytes);
    const auto ref2 = resolve_tag_field_path(*qn->layout, view(qn->bytes), qn->tree(), "ref");
    EXPECT_EQ(ref2->value.kind(), FieldValueKind::NoValue);
    EXPECT_EQ(ref2->section->length, 0u);
    EXPECT_EQ(Bytes(qn->bytes.begin() + std::ptrdiff_t(ref2->offset), qn->bytes.begin() + std::ptrdiff_t(ref2->offset + 16)),
              (Bytes{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}));

    // With a path present the group must fit its four bytes, so six letters are refused.
    const auto bad_group = set_tag_field_rewriting(*p->layout, view(tag), p->tree(), "ref", TagReferenceValue{"weapon", "x"});
    ASSERT_FALSE(bad_group);
    EXPECT_EQ(format_field_path_error(bad_group.error()), "group \"weapon\" does not fit a tag reference");

    // The new text has the same 8 bytes of length, so nothing moves and the range narrows to the
    // string's body. Every letter changes case, which makes it span all 8 bytes.
    const auto same_length = set_tag_field_rewriting(*p->layout, view(tag), p->tree(), "name", TextValue{"ORIGINAL"});
    ASSERT_TRUE(same_length);
    EXPECT_EQ(same_length->bytes.size(), tag.size());
    const auto name = resolve_tag_field_path(*p->layout, view(tag), p->tree(), "name");
    EXPECT_EQ(same_length->changed_start, name->section->offset);
    EXPECT_EQ(same_length->changed_end, name->section->offset + 8);

    // The rewriting write takes only fields whose value lives in a section; a plain integer goes
    // through set_tag_field_in_place.
    const auto not_section = set_tag_field_rewriting(*p->layout, view(tag), p->tree(), "id", IntegerValue{3});
    ASSERT_FALSE(not_section);
    EXPECT_EQ(format_field_path_error(not_section.error()), "long integer values are not editable in place");
}

TEST(Patching, ReplayOfSavedEdits) {
    const auto p = parse(edit_builder(), edit_value());
    ASSERT_TRUE(*p->data) << p->error();
    const Bytes& tag = p->bytes;

    const auto empty = apply_tag_field_edits(*p->layout, view(tag), p->tree(), {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->bytes, tag);
    EXPECT_TRUE(empty->edits.empty());

    // Both edits report 1 as the value before, since that is read from the tag passed in and not
    // from the result of the earlier edit. The bytes end with the last value, 3.
    const auto twice = apply_tag_field_edits(*p->layout, view(tag), p->tree(),
                                             {{"id", IntegerValue{2}}, {"id", IntegerValue{3}}});
    ASSERT_TRUE(twice);
    ASSERT_EQ(twice->edits.size(), 2u);
    EXPECT_EQ(twice->edits[0].before, FieldValue(IntegerValue{1}));
    EXPECT_EQ(twice->edits[1].before, FieldValue(IntegerValue{1}));
    const auto id = resolve_tag_field_path(*p->layout, view(tag), p->tree(), "id");
    EXPECT_EQ(twice->edits[1].changed_start, id->offset);
    EXPECT_EQ(twice->edits[1].changed_end, id->offset + 1);
    EXPECT_EQ(twice->bytes[id->offset], 3);

    // String-id and tag-reference edits are replayed through the rewriting
    // write, and in-place edits after them land on the rewritten tag.
    const auto mixed = apply_tag_field_edits(
        *p->layout, view(tag), p->tree(),
        {{"list[0].n", TextValue{"renamed first entry"}}, {"ref", TagReferenceValue{"bipd", "units\\chief"}},
         {"list[1].x", IntegerValue{99}}});
    ASSERT_TRUE(mixed) << format_field_path_error(mixed.error());
    const auto q = parse(mixed->bytes);
    ASSERT_TRUE(*q->data) << q->error();
    // Looks paths up in the re-parsed result. Offsets from p no longer hold, because the first two
    // edits changed lengths.
    auto value = [&](const char* path) {
        return format_field_value(resolve_tag_field_path(*q->layout, view(q->bytes), q->tree(), path)->value);
    };
    EXPECT_EQ(value("list[0].n"), "\"renamed first entry\"");
    EXPECT_EQ(value("ref"), "units\\chief (bipd)");
    EXPECT_EQ(value("list[1].x"), "99");
    EXPECT_EQ(value("list[1].n"), "\"second\"");
    EXPECT_EQ(mixed->edits[0].before, FieldValue(TextValue{"first"}));

    // All or nothing: a failing edit returns no bytes.
    const auto failing = apply_tag_field_edits(*p->layout, view(tag), p->tree(),
                                               {{"id", IntegerValue{2}}, {"id", RealValue{1}}});
    // The first edit is valid on its own; the second has the wrong kind of value and fails the
    // whole call.
    ASSERT_FALSE(failing);
    EXPECT_EQ(format_field_path_error(failing.error()), "a long integer field cannot hold a real");
}

// Random edits of every type on a builder-made tag read back exactly.
TEST(Patching, BytesOtherThanTheTreesAreRefused) {
    const auto p = parse(edit_builder(), edit_value());
    ASSERT_TRUE(*p->data) << p->error();
    // Equal bytes at another address. The tree's views point into p's own buffer, so a write must
    // be given that buffer; after an edit, the result has to be parsed again before the next one.
    const Bytes copy = p->bytes;
    const auto r = set_tag_field_in_place(*p->layout, view(copy), p->tree(), "id", IntegerValue{5});
    ASSERT_FALSE(r);
    EXPECT_EQ(format_field_path_error(r.error()), "the tag has no bdat data section");
}

TEST(Patching, RandomEditsReadBack) {
    const std::vector<std::string> types = {
        "char integer", "byte integer", "short integer", "word integer", "long integer", "dword integer",
        "int64 integer", "real", "angle", "real fraction", "real bounds", "real point 3d", "real quaternion",
        "short integer bounds", "rectangle 2d", "char enum", "short enum", "long enum", "byte flags",
        "word flags", "long flags", "long block flags", "char block index", "short block index",
        "long block index", "custom short block index", "custom long block index", "string", "long string",
        "tag", "rgb color", "argb color", "string id", "tag reference"};
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    // Four option names, matching the enum values 0 to 3 drawn below.
    const std::uint32_t opts = s.add_options({"a", "b", "c", "d"});
    std::vector<FieldSpec> entry_fields;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const bool options = types[i].ends_with(" enum") || types[i].ends_with(" flags");
        // The field name carries the index into types, so a path such as entries[2].f7 can be
        // built from the drawn number alone.
        entry_fields.push_back(field("f" + std::to_string(i), types[i], options ? opts : 0));
    }
    const std::uint32_t entry = s.add_struct("entry", entry_fields);
    s.define_struct(root, {field("head", "long integer"), field("entries", "block", s.add_block("entries", entry))});
    StructValue v;
    v.set("entries", block({StructValue{}, StructValue{}, StructValue{}}));
    Bytes tag = TagBuilder(s).build(v);

    // A fixed seed gives the same sequence in every run, so a failing round can be reproduced.
    std::mt19937 rng(99);
    auto random_value = [&](const std::string& type) -> FieldValue {
        const std::uint32_t w = field_type_width(type).value_or(0);
        if (type.ends_with("integer")) {
            const std::int64_t lo = type == "char integer" ? -128 : type == "short integer" ? -32768 : 0;
            // Narrow types use nearly their full range: one byte gives a span of 255, so a char
            // integer runs from -128 to 126. Wider ones stop below 100000, which also avoids
            // shifting by 64 for an int64.
            const std::int64_t span = w >= 4 ? 100000 : (std::int64_t(1) << (8 * w)) - 1;
            return IntegerValue{lo + std::int64_t(rng() % std::uint64_t(span))};
        }
        // Eighths are exact in binary, so no rounding can blur the comparison. This check must
        // precede the next one, since "real fraction" also starts with "real " but takes a single
        // value.
        if (type == "real" || type == "angle" || type == "real fraction") return RealValue{float(rng() % 1000) / 8};
        if (type.starts_with("real ")) {
            RealVectorValue r;
            // One component for each 4 bytes of width. The cast to int comes before the
            // subtraction, because the generator's result is unsigned and would wrap below zero.
            for (std::uint32_t i = 0; i < w / 4; ++i) r.values.push_back(float(int(rng() % 200) - 100) / 4);
            return r;
        }
        if (type == "short integer bounds" || type == "rectangle 2d") {
            IntegerVectorValue r;
            // One component for each 2 bytes, from -30000 to 29999, which fits a signed short.
            for (std::uint32_t i = 0; i < w / 2; ++i) r.values.push_back(std::int64_t(rng() % 60000) - 30000);
            return r;
        }
        if (type.ends_with(" enum")) return EnumValue{std::int64_t(rng() % 4), std::nullopt};
        // Flags fill the field's width, up to 31 bits, so bits beyond the four named options are
        // written too.
        if (type.ends_with(" flags")) return FlagsValue{rng() % (std::uint64_t(1) << std::min<std::uint32_t>(8 * w, 31)), {}};
        if (type.ends_with("block index")) return BlockIndexValue{std::int64_t(rng() % 100) - 1};
        if (type == "string" || type == "long string" || type == "string id")
            return TextValue{"text " + std::to_string(rng() % 100000)};
        if (type == "tag") return FourCcValue{std::string(1, char('a' + rng() % 26)) + "abc"};
        if (type == "rgb color") return ColourValue{"#a1b2c3"};
        if (type == "argb color") return ColourValue{"#80a1b2c3"};
        // What remains is the tag reference. The path has 8 to 19 characters and is never empty,
        // so no round clears the reference.
        return TagReferenceValue{"weap", "objects\\" + std::string(rng() % 12, 'x')};
    };
    for (int round = 0; round < 60; ++round) {
        // Each round parses again, because the tree and its offsets belong to the exact bytes they
        // came from.
        auto p = parse(tag);
        ASSERT_TRUE(*p->data) << p->error();
        const std::size_t t = rng() % types.size();
        const std::string path = "entries[" + std::to_string(rng() % 3) + "].f" + std::to_string(t);
        const FieldValue value = random_value(types[t]);
        const auto loc = resolve_tag_field_path(*p->layout, view(p->bytes), p->tree(), path);
        ASSERT_TRUE(loc) << path;
        // A value held in a section may change length and needs the rewriting write; the others
        // keep their width and are patched in place.
        auto patch = loc->section ? set_tag_field_rewriting(*p->layout, view(p->bytes), p->tree(), path, value)
                                  : set_tag_field_in_place(*p->layout, view(p->bytes), p->tree(), path, value);
        ASSERT_TRUE(patch) << path << ": " << format_field_path_error(patch.error());
        const auto q = parse(patch->bytes);
        ASSERT_TRUE(*q->data) << q->error();
        const auto back = resolve_tag_field_path(*q->layout, view(q->bytes), q->tree(), path);
        ASSERT_TRUE(back);
        // Compare by the value's own bytes: written again, the read-back value
        // gives the same bytes as the value written.
        if (loc->section) {
            // Values held in sections are compared as formatted text, as their bytes don't sit in
            // a field of fixed size.
            EXPECT_EQ(format_field_value(back->value), format_field_value(value)) << path;
        } else {
            // Both buffers have the field's size and start zeroed, so bytes the encoder leaves
            // alone can't differ.
            Bytes a(loc->size, 0), b(loc->size, 0);
            ASSERT_TRUE(encode_field_value(loc->type_name, value, a));
            ASSERT_TRUE(encode_field_value(loc->type_name, back->value, b)) << path;
            EXPECT_EQ(a, b) << path;
        }
        // The edited tag is the next round's input, so edits pile up and a later one works on
        // whatever the earlier ones left.
        tag = std::move(patch->bytes);
    }
}

}  // namespace
}  // namespace brundax::tag::test
