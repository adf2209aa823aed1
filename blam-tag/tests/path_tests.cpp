// Field paths: parsing and resolution.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace brundax::tag::test {
namespace {

// Checks how a path text is split into names and indexes, and how those parts are followed through
// a parsed tag to a value. path_tag builds one small tag with a block, a struct, an array, a field
// of no size and a tag reference; PathTag keeps it alive and runs the resolver on it. The tests
// then compare error texts, or decode the bytes at a returned location again and compare the
// values.
TEST(FieldPath, Grammar) {
    struct Case {
        std::string text;
        std::vector<PathPart> parts;
    };
    // A malformed index is dropped and the name kept, so "a[3]x" becomes a plain "a". Anything
    // after the closing bracket does this, even a space, though further closing brackets are
    // accepted. Empty segments vanish before trimming: "..." has no parts, but " . " has two with
    // empty names. The largest index is 2^64 - 1; one more counts as malformed.
    const std::vector<Case> cases = {
        {"a[3]", {{"a", 3}}},        {"a [ 3 ]", {{"a", 3}}},      {"a[+3]", {{"a", 3}}},
        {"a[003]", {{"a", 3}}},      {"a[3]]]", {{"a", 3}}},       {"a[3] ", {{"a", std::nullopt}}},
        {"a[3]x", {{"a", std::nullopt}}}, {"a[3][4]", {{"a", std::nullopt}}}, {"a[-1]", {{"a", std::nullopt}}},
        {"a[]", {{"a", std::nullopt}}}, {"[3]", {{"", 3}}},          {"a..b", {{"a", {}}, {"b", {}}}},
        {".a.", {{"a", {}}}},        {" a . b ", {{"a", {}}, {"b", {}}}}, {" . ", {{"", {}}, {"", {}}}},
        {"", {}},                    {"...", {}},
        {"a[18446744073709551615]", {{"a", 18446744073709551615ull}}},
        {"a[18446744073709551616]", {{"a", std::nullopt}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_field_path(c.text), c.parts) << '"' << c.text << '"';
}

// Owns the parsed tag through a pointer, so returning a PathTag by value doesn't move the bytes
// that the views refer to.
struct PathTag {
    std::unique_ptr<Parsed> parsed;
    ByteView tag() const { return ByteView(parsed->bytes.data(), parsed->bytes.size()); }
    // Offsets in the result count from the start of tag(). tree() needs data that parsed
    // successfully, so the tests assert that before they resolve anything.
    Expected<FieldLocation, FieldPathError> resolve(std::string_view path) const {
        return resolve_tag_field_path(*parsed->layout, tag(), parsed->tree(), path);
    }
    std::string error(std::string_view path) const {
        const auto r = resolve(path);
        // Gives a fixed text on success, so a path that resolves unexpectedly shows up as a
        // mismatch.
        return r ? "(resolved)" : format_field_path_error(r.error());
    }
};

// The values make positions recognisable: weapon i has damage i and the name "gun" followed by i.
// Passing false writes a root block with no elements, which leaves the layout without any root
// values.
PathTag path_tag(std::size_t weapons = 7, bool with_root_element = true) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t weapon = s.add_struct("weapon", {field("damage", "real"), field("name", "string id")});
    const std::uint32_t inner = s.add_struct("inner", {field("x", "long integer")});
    const std::uint32_t e = s.add_struct("e", {field("v", "short integer")});
    s.define_struct(root, {field("health", "real"), field("weapons", "block", s.add_block("weapons", weapon)),
                           field("s", "struct", inner), field("arr", "array", s.add_array(e, 3)),
                           field("zero", "custom", 0), field("ref", "tag reference")});
    StructValue v;
    v.set("health", FixedValue{f32_bytes(100)});
    BlockValue list;
    for (std::size_t i = 0; i < weapons; ++i)
        list.elements.push_back(element({{"damage", FixedValue{f32_bytes(float(i))}},
                                         {"name", StringIdValue{"gun" + std::to_string(i)}}}));
    v.set("weapons", list);
    v.set("s", nested(element({{"x", FixedValue{i32_bytes(-9)}}})));
    // Only the last element has its value set, so reading 5 proves that index 2 was reached.
    v.set("arr", ArrayValue{{StructValue{}, StructValue{}, element({{"v", FixedValue{u16_bytes(5)}}})}});
    v.set("ref", TagRefValue{"weap", "objects\\rifle"});
    TagBuilder b(s);
    return PathTag{parse(with_root_element ? b.build(v) : b.build(BlockValue{}))};
}

TEST(FieldPath, ResolutionErrors) {
    const PathTag t = path_tag();
    ASSERT_TRUE(*t.parsed->data) << t.parsed->error();
    // An index is checked against the element count before the rest of the path, so "weapons[7]"
    // is out of range, while "weapons[1]" exists but is an element and not a field. "weapons[2]
    // .nope" loses its index to the space after the bracket and fails as an unindexed block. With
    // no parts at all, the message repeats the path as it was given.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nope", "no field named nope in the root struct"},
        {"weapons[2].nope", "no field named nope in weapons[2]"},
        {" weapons [ 2 ]. nope", "no field named nope in weapons[2]"},
        {"weapons[2] .nope", "weapons is not a block or array, so it cannot be indexed"},
        {"s.nope", "no field named nope in s"},
        {"weapons[1]", "no field named weapons[1] in the tag"},
        {"weapons.damage", "weapons is not a block or array, so it cannot be indexed"},
        {"weapons[x].damage", "weapons is not a block or array, so it cannot be indexed"},
        {"weapons[7]", "index 7 is out of range for weapons, which has 7 element(s)"},
        {"weapons[7].damage", "index 7 is out of range for weapons, which has 7 element(s)"},
        {"arr[3].v", "index 3 is out of range for arr, which has 3 element(s)"},
        {"health[0]", "health is not a block or array, so it cannot be indexed"},
        {"health.x", "health is not a block or array, so it cannot be indexed"},
        {"s[0].x", "s is not a block or array, so it cannot be indexed"},
        {"zero", "zero has no value bytes of its own"},
        {"", "no field named  in the tag"},
        {"..", "no field named .. in the tag"},
    };
    for (const auto& [path, message] : cases) EXPECT_EQ(t.error(path), message) << path;
}

TEST(FieldPath, LocationsPointIntoTheTag) {
    const PathTag t = path_tag(70);
    ASSERT_TRUE(*t.parsed->data) << t.parsed->error();
    // Decodes the raw bytes at the returned offset and size, which checks the location separately
    // from the value that came with it.
    auto value_at = [&](const FieldLocation& loc) {
        return decode_field_value(*t.parsed->layout, loc.field, t.tag().subspan(loc.offset, loc.size));
    };
    const auto health = t.resolve(" health ");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->type_name, "real");
    EXPECT_EQ(format_field_value(health->value), "100");
    EXPECT_EQ(value_at(*health), health->value);
    EXPECT_FALSE(health->section);
    EXPECT_EQ(health->size, 4u);

    // Elements beyond the display tree's 64 resolve.
    const auto far = t.resolve("weapons[69].damage");
    ASSERT_TRUE(far);
    EXPECT_EQ(format_field_value(far->value), "69");
    EXPECT_EQ(value_at(*far), far->value);

    const auto name = t.resolve("weapons[3].name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->value, FieldValue(TextValue{"gun3"}));
    ASSERT_TRUE(name->section);
    // The text is kept in a section outside the element, and its length of 4 covers "gun3" without
    // a terminator.
    EXPECT_EQ(name->section->length, 4u);
    const ByteView body = t.tag().subspan(name->section->offset, name->section->length);
    EXPECT_EQ(std::string(body.begin(), body.end()), "gun3");

    const auto block_field = t.resolve("weapons");
    ASSERT_TRUE(block_field);
    // The 12 bytes are the block field itself and not its elements; it directly follows the 4-byte
    // health.
    EXPECT_EQ(block_field->size, 12u);
    EXPECT_EQ(block_field->offset, health->offset + 4);

    const auto x = t.resolve("s.x");
    ASSERT_TRUE(x);
    EXPECT_EQ(format_field_value(x->value), "-9");
    const auto v2 = t.resolve("arr[2].v");
    ASSERT_TRUE(v2);
    EXPECT_EQ(format_field_value(v2->value), "5");
    // The array starts after the 4-byte x, and two 2-byte elements come before index 2, so v is 8
    // bytes past x.
    EXPECT_EQ(v2->offset, x->offset + 4 + 2 * 2);

    const auto ref = t.resolve("ref");
    ASSERT_TRUE(ref);
    EXPECT_EQ(format_field_value(ref->value), "objects\\rifle (weap)");
    EXPECT_TRUE(ref->section);
}

// Names are still looked up in the layout when there is no root element: a known field is reported
// as having no bytes, an unknown one as missing.
TEST(FieldPath, RootWithoutElementsResolvesNamesOnly) {
    const PathTag t = path_tag(0, false);
    ASSERT_TRUE(*t.parsed->data) << t.parsed->error();
    EXPECT_EQ(t.error("health"), "health has no value bytes of its own");
    EXPECT_EQ(t.error("nope"), "no field named nope in the root struct");
}

TEST(FieldPath, StringIdText) {
    DataNode node;
    node.kind = DataNodeKind::StringId;
    // The node only views these bytes, so they must outlive its use. The NUL in the middle must
    // survive, as the section length decides where the text ends.
    const Bytes body = {'a', 0, 'b'};
    node.section.body = ByteView(body.data(), body.size());
    EXPECT_EQ(field_value_as_text(node), std::string("a\0b", 3));
    // 0xff can't occur in UTF-8, so there is no text to return.
    const Bytes bad = {0xff};
    node.section.body = ByteView(bad.data(), bad.size());
    EXPECT_FALSE(field_value_as_text(node));
    node.kind = DataNodeKind::Data;
    EXPECT_FALSE(field_value_as_text(node));
}

}  // namespace
}  // namespace brundax::tag::test
