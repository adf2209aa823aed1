// The display tree: nodes by type, offsets, and its limits.

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace brundax::tag::test {
namespace {

std::vector<std::string> names(const std::vector<FieldTreeNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
}

// A root block with one element whose sections are not stored (flags set):
// the tree then comes from the schema and the fixed bytes alone.
BlockValue without_sections(StructValue v = {}) {
    BlockValue b = block({std::move(v)}, 1);
    return b;
}

TEST(FieldTree, FieldsOffsetsAndValues) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t entry = s.add_struct("entry", {field("v", "short integer")});
    const std::uint32_t opts = s.add_options({"off", "on"});
    s.define_struct(root, {field("health", "real"), pad(4), field("shield", "real"), field("mode", "char enum", opts),
                           field("name", "string id"), field("blob", "data"), field("ref", "tag reference"),
                           field("list", "block", s.add_block("entries", entry, 9)), field("", "long integer")});
    StructValue v;
    v.set("health", FixedValue{f32_bytes(1.5f)});
    v.set("shield", FixedValue{f32_bytes(-2)});
    v.set("mode", FixedValue{{1}});
    v.set("name", StringIdValue{std::string("plasma\0rest", 11)});
    v.set("blob", DataValue{{0xde, 0xad}});
    v.set("ref", TagRefValue{"weap", "objects\\rifle"});
    v.set("list", block({element({{"v", FixedValue{u16_bytes(3)}}}), element({{"v", FixedValue{u16_bytes(4)}}})}));
    const auto p = parse(TagBuilder(s), v);
    ASSERT_TRUE(*p->data) << p->error();
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    ASSERT_EQ(names(tree), (std::vector<std::string>{"health", "shield", "mode", "name", "blob", "ref", "list", ""}));
    EXPECT_EQ(tree[0].offset, 0u);
    EXPECT_EQ(tree[1].offset, 8u);  // the pad makes no node but moves the offset
    EXPECT_EQ(format_field_value(tree[0].value), "1.5");
    EXPECT_EQ(format_field_value(tree[1].value), "-2");
    EXPECT_EQ(format_field_value(tree[2].value), "on (1)");
    ASSERT_TRUE(tree[2].options);
    EXPECT_EQ(*tree[2].options, (std::vector<std::string>{"off", "on"}));
    EXPECT_EQ(format_field_value(tree[3].value), "\"plasma\"");
    EXPECT_EQ(format_field_value(tree[4].value), "de ad");
    EXPECT_EQ(format_field_value(tree[5].value), "objects\\rifle (weap)");
    const FieldTreeNode& list = tree[6];
    EXPECT_EQ(list.kind, FieldNodeKind::Block);
    EXPECT_EQ(list.block, "entries");
    EXPECT_EQ(list.max_count, 9u);
    EXPECT_EQ(list.count, 2u);
    ASSERT_EQ(names(list.children), (std::vector<std::string>{"[0]", "[1]"}));
    EXPECT_EQ(list.children[1].kind, FieldNodeKind::Element);
    EXPECT_EQ(list.children[1].offset, 2u);
    EXPECT_EQ(list.children[1].size, 2u);
    EXPECT_EQ(format_field_value(list.children[1].children[0].value), "4");
    EXPECT_EQ(tree[7].type, "long integer");
    EXPECT_EQ(tree[7].offset, 4u + 4 + 4 + 1 + 4 + 20 + 16 + 12);
    EXPECT_EQ(count_field_tree_nodes(tree), 8u + 4);
}

TEST(FieldTree, EmptyResults) {
    TagSchema s;
    s.add_struct("root", {field("x", "real")});
    const auto no_elements = parse(TagBuilder(s).build(BlockValue{}));
    ASSERT_TRUE(*no_elements->data);
    EXPECT_TRUE(build_tag_field_tree(*no_elements->layout, no_elements->tree()).empty());

    // A root struct whose first field starts no range.
    RawLayout raw = s.raw();
    raw.structs[0][5] = 77;
    Bytes payload = raw.encode();
    append(payload, chunk("bdat", 1, chunk("tgbl", 0, Bytes(8, 0))));
    const auto p = parse(tag_container("test", payload));
    EXPECT_EQ(p->error(), "data section: root: element size for struct 0 could not be resolved");
    TagData made;
    EXPECT_TRUE(build_tag_field_tree(*p->layout, made).empty());
}

TEST(FieldTree, MissingDataShowsWhatTheSchemaKnows) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t e = s.add_struct("e", {field("v", "byte integer")});
    s.define_struct(root, {field("list", "block", s.add_block("things", e, 5)), field("x", "long integer")});
    const auto p = parse(TagBuilder(s).build(without_sections()));
    ASSERT_TRUE(*p->data) << p->error();
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0].block, "things");
    EXPECT_EQ(tree[0].max_count, 5u);
    EXPECT_FALSE(tree[0].count);
    EXPECT_TRUE(tree[0].children.empty());

    // An instance with fewer bytes than its struct: values from no bytes.
    TagData cut = p->tree();
    cut.element_bytes = cut.element_bytes.first(3);
    const auto short_tree = build_tag_field_tree(*p->layout, cut);
    ASSERT_EQ(short_tree.size(), 2u);
    EXPECT_EQ(short_tree[1].value.kind(), FieldValueKind::NoValue);
    EXPECT_EQ(short_tree[1].offset, 12u);
    EXPECT_EQ(short_tree[1].size, 4u);
}

TEST(FieldTree, BlockElementLimitAndArrayOffsets) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t e = s.add_struct("e", {field("v", "word integer"), field("w", "byte integer")});
    s.define_struct(root, {field("x", "long integer"), field("many", "block", s.add_block("many", e)),
                           field("fixed", "array", s.add_array(e, 100))});
    StructValue v;
    BlockValue many;
    for (int i = 0; i < 200; ++i) many.elements.push_back(element({{"v", FixedValue{u16_bytes(std::uint16_t(i))}}}));
    v.set("many", many);
    ArrayValue fixed;
    for (int i = 0; i < 100; ++i) fixed.elements.push_back(element({{"w", FixedValue{{std::uint8_t(i)}}}}));
    v.set("fixed", fixed);
    const auto p = parse(TagBuilder(s), v);
    ASSERT_TRUE(*p->data) << p->error();
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree[1].count, 200u);
    ASSERT_EQ(tree[1].children.size(), 64u);
    EXPECT_EQ(tree[1].children[63].name, "[63]");
    EXPECT_EQ(format_field_value(tree[1].children[63].children[0].value), "63");
    const FieldTreeNode& array = tree[2];
    EXPECT_EQ(array.kind, FieldNodeKind::Array);
    EXPECT_EQ(array.count, 100u);
    ASSERT_EQ(array.children.size(), 100u);
    EXPECT_EQ(array.offset, 16u);
    EXPECT_EQ(array.children[3].offset, 16u + 3 * 3);
    EXPECT_EQ(format_field_value(array.children[99].children[1].value), "99");
}

TEST(FieldTree, DepthLimit) {
    TagSchema s;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 70; ++i) ids.push_back(s.declare_struct("level" + std::to_string(i)));
    for (int i = 0; i + 1 < 70; ++i) s.define_struct(ids[i], {field("x", "byte integer"), field("next", "struct", ids[i + 1])});
    s.define_struct(ids.back(), {field("x", "byte integer")});
    const auto p = parse(TagBuilder(s).build(without_sections()));
    ASSERT_TRUE(*p->data) << p->error();
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    const std::vector<FieldTreeNode>* list = &tree;
    int depth = 0;
    while (list->size() == 2) {
        list = &(*list)[1].children;
        ++depth;
    }
    // Lists at depths 0 to 64 hold both fields; the struct at depth 64 has no children.
    EXPECT_EQ(depth, 65);
    EXPECT_TRUE(list->empty());
}

TEST(FieldTree, NodeBudgetStopsElementsNotFields) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    std::vector<FieldSpec> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(field("f" + std::to_string(i), "byte integer"));
    const std::uint32_t e = s.add_struct("e", ten);
    s.define_struct(root, {field("arr", "array", s.add_array(e, 11)), field("list", "block", s.add_block("list", e)),
                           field("after", "long integer")});
    StructValue v;
    v.set("list", block({StructValue{}, StructValue{}}));
    const auto p = parse(TagBuilder(s), v);
    ASSERT_TRUE(*p->data) << p->error();
    FieldTreeLimits limits;
    limits.node_budget = 100;
    const auto tree = build_tag_field_tree(*p->layout, p->tree(), limits);
    ASSERT_EQ(names(tree), (std::vector<std::string>{"arr", "list", "after"}));
    EXPECT_EQ(tree[0].count, 11u);
    EXPECT_EQ(tree[0].children.size(), 10u);  // 100 field nodes spend the budget
    EXPECT_EQ(tree[1].count, 2u);
    EXPECT_TRUE(tree[1].children.empty());
    // With the usual budget everything shows.
    const auto full = build_tag_field_tree(*p->layout, p->tree());
    EXPECT_EQ(full[0].children.size(), 11u);
    EXPECT_EQ(full[1].children.size(), 2u);
}

// Bytes of text the nodes hold: names, types, block names, options and values.
std::uint64_t tree_text(const std::vector<FieldTreeNode>& nodes) {
    std::uint64_t n = 0;
    for (const FieldTreeNode& node : nodes) {
        n += node.name.size() + node.type.size() + node.block.value_or(std::string()).size();
        if (node.options)
            for (const std::string& option : *node.options) n += option.size() + 3;  // quoted, then a comma
        n += format_field_value(node.value).size();
        n += tree_text(node.children);
    }
    return n;
}

TEST(FieldTree, LongNamesStopAtTheTextCeiling) {
    // 3,000 array elements whose one field has a 32 KiB name, or an option
    // list of 64 names of 512 bytes: each node would hold its own copy, 96 MB
    // in all, from a tag of a few hundred KB.
    struct Case {
        const char* name;
        std::string field_name;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"long field name", std::string(32 * 1024, 'n'), {}},
        {"long option names", "kind", std::vector<std::string>(64, std::string(511, 'o') + "x")},
    };
    for (const Case& c : cases) {
        TagSchema s;
        const std::uint32_t root = s.declare_struct("root");
        std::vector<std::string> options = c.options;
        for (std::size_t i = 0; i < options.size(); ++i) options[i] += std::to_string(i);
        const std::uint32_t e = options.empty()
                                    ? s.add_struct("e", {field(c.field_name, "long integer")})
                                    : s.add_struct("e", {field(c.field_name, "long enum", s.add_options(options))});
        s.define_struct(root, {field("items", "array", s.add_array(e, 3000))});
        const auto p = parse(TagBuilder(s).build(without_sections()));
        ASSERT_TRUE(*p->data) << c.name << ": " << p->error();

        const auto tree = build_tag_field_tree(*p->layout, p->tree());
        const std::uint64_t per_node = 32 * 1024 + 16;
        EXPECT_LE(tree_text(tree), (std::uint64_t(64) << 20) + per_node) << c.name;
        EXPECT_GE(tree_text(tree), (std::uint64_t(64) << 20) - 2 * per_node) << c.name;

        // A lower ceiling stops the tree sooner, after whole nodes.
        FieldTreeLimits limits;
        limits.text_ceiling = 1 << 20;
        const auto small = build_tag_field_tree(*p->layout, p->tree(), limits);
        EXPECT_LE(tree_text(small), (1u << 20) + per_node) << c.name;
        ASSERT_EQ(small.size(), 1u);
        EXPECT_GE(small[0].children.size(), 30u) << c.name;
        EXPECT_LE(small[0].children.size(), 33u) << c.name;
        EXPECT_EQ(small[0].children[5].children.size(), 1u) << c.name;
    }
}

TEST(FieldTree, TextCeilingCountsTheBytesAsWritten) {
    // 3,000 array elements whose one field's 32 KiB name is control
    // characters, each written "\u0001" (six bytes) in the answer: the
    // ceiling holds the text as written to 64 MiB, where counting the names'
    // own bytes let it reach 384 MiB.
    const std::string name(32 * 1024, '\x01');
    const std::uint64_t per_node = 6 * name.size();
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t e = s.add_struct("e", {field(name, "long integer")});
    s.define_struct(root, {field("items", "array", s.add_array(e, 3000))});
    const auto p = parse(TagBuilder(s).build(without_sections()));
    ASSERT_TRUE(*p->data) << p->error();
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    ASSERT_EQ(tree.size(), 1u);
    std::uint64_t written = 0;
    for (const auto& element : tree[0].children)
        for (const auto& node : element.children) written += node.name == name ? per_node : 0;
    EXPECT_LE(written, (std::uint64_t(64) << 20));
    EXPECT_GE(written, (std::uint64_t(64) << 20) - 2 * per_node);
}

// Bytes a JSON answer writes for `text` between its quotation marks.
std::uint64_t json_bytes(std::string_view text) {
    std::uint64_t n = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
        else n += c < 0x20 ? 6 : 1;
    }
    return n;
}

// Bytes of text the nodes hold as an answer writes them: names, types, block
// names and values (a text value quoted, then written as JSON).
std::uint64_t written_text(const std::vector<FieldTreeNode>& nodes) {
    std::uint64_t n = 0;
    for (const FieldTreeNode& node : nodes) {
        n += json_bytes(node.name) + json_bytes(node.type) + json_bytes(node.block.value_or(std::string()));
        n += json_bytes(format_field_value(node.value));
        n += written_text(node.children);
    }
    return n;
}

TEST(FieldTree, TextCeilingCountsValuesAndBlockNamesAsWritten) {
    // Array elements whose one field is a text of quotation marks and control
    // characters (each written in four or six bytes: escaped by the quoting,
    // then by JSON), or a block whose name is 8 KiB of control characters
    // (six bytes each): all of them would write twice the ceiling or more. A
    // ceiling of 4 MiB keeps the tag small; the counting is the same at 64.
    const std::string quoted = [] {
        std::string t;
        for (int i = 0; i < 128; ++i) t += "\"\x01";
        return t;
    }();
    const std::string block_name(8 * 1024, '\x02');
    struct Case {
        const char* name;
        bool block;
        std::uint32_t count;
        std::uint64_t per_node;  // the most one element writes
    };
    const Case cases[] = {
        {"text values", false, 7'000, 5 * quoted.size() + 64},
        {"long block names", true, 200, 6 * block_name.size() + 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagSchema s;
        const std::uint32_t root = s.declare_struct("root");
        const std::uint32_t leaf = s.add_struct("leaf", {field("x", "byte integer")});
        const std::uint32_t e = c.block ? s.add_struct("e", {field("b", "block", s.add_block(block_name, leaf))})
                                        : s.add_struct("e", {field("s", "long string")});
        s.define_struct(root, {field("items", "array", s.add_array(e, c.count))});
        StructValue v;
        if (!c.block) {
            Bytes texts;
            texts.reserve(std::size_t(c.count) * quoted.size());
            for (std::uint32_t i = 0; i < c.count; ++i) texts.insert(texts.end(), quoted.begin(), quoted.end());
            v.set("items", FixedValue{std::move(texts)});
        }
        const auto p = parse(TagBuilder(s).build(without_sections(v)));
        ASSERT_TRUE(*p->data) << p->error();
        FieldTreeLimits limits;
        limits.text_ceiling = std::uint64_t(4) << 20;
        const auto tree = build_tag_field_tree(*p->layout, p->tree(), limits);
        ASSERT_EQ(tree.size(), 1u);
        ASSERT_GE(tree[0].children.size(), 1u);
        ASSERT_EQ(tree[0].children[0].children.size(), 1u);
        if (c.block) EXPECT_EQ(tree[0].children[0].children[0].block, block_name);
        else EXPECT_EQ(format_field_value(tree[0].children[0].children[0].value), quote_text(quoted));
        const std::uint64_t written = written_text(tree);
        EXPECT_LE(written, limits.text_ceiling + c.per_node);
        EXPECT_GE(written, limits.text_ceiling - 2 * c.per_node);
    }
}

TEST(FieldTree, OptionListsCountTheBytesTheyAreWrittenInAndAreHeldOnce) {
    // 2,000 array elements whose enum has a list of 20,000 empty names (80 KB
    // of the layout): an answer writes each as "", (three bytes) with every
    // node, 120 MB in all, where the names' own bytes counted nothing.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t e =
        s.add_struct("e", {field("kind", "long enum", s.add_options(std::vector<std::string>(20'000, "")))});
    s.define_struct(root, {field("items", "array", s.add_array(e, 2000))});
    const auto p = parse(TagBuilder(s).build(without_sections()));
    ASSERT_TRUE(*p->data) << p->error();
    FieldTreeLimits limits;
    limits.text_ceiling = 1 << 20;
    const auto tree = build_tag_field_tree(*p->layout, p->tree(), limits);
    ASSERT_EQ(tree.size(), 1u);
    const std::uint64_t per_node = 3 * 20'000 + 64;
    EXPECT_LE(tree_text(tree), (1u << 20) + per_node);
    const auto& elements = tree[0].children;
    ASSERT_GE(elements.size(), 16u);
    EXPECT_LE(elements.size(), 18u);
    // Every node of the field shares one copy of the list.
    ASSERT_TRUE(elements[0].children.at(0).options);
    EXPECT_EQ(elements[0].children[0].options->size(), 20'000u);
    EXPECT_EQ(elements[0].children[0].options, elements[15].children.at(0).options);
}

TEST(FieldTree, PaddedStructsCostTheirNodesNotTheirPadding) {
    // 5,000 array elements of a struct of 5,000 empty pad fields and one
    // value: each element shows its one field, and the padding is passed once.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    std::vector<FieldSpec> fields(5000, pad(0));
    fields.push_back(field("x", "byte integer"));
    const std::uint32_t e = s.add_struct("e", fields);
    s.define_struct(root, {field("items", "array", s.add_array(e, 5000))});
    const auto p = parse(TagBuilder(s).build(without_sections()));
    ASSERT_TRUE(*p->data) << p->error();

    tag_work() = {};
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_EQ(tree[0].children.size(), 5000u);
    EXPECT_EQ(names(tree[0].children[4999].children), std::vector<std::string>{"x"});
    EXPECT_EQ(tree[0].children[4999].offset, 4999u);
    EXPECT_EQ(tree[0].children[4999].children[0].offset, 0u);
    EXPECT_LE(tag_work().tree_fields, 4 * count_field_tree_nodes(tree) + 2 * fields.size());
}

TEST(FieldTree, FanOutOfNestedStructsHitsTheCeiling) {
    // 16 levels of empty-sized structs, each holding its next level four
    // times: 4^16 struct nodes, none of them elements, so the budget alone
    // would not stop them.
    TagSchema s;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 17; ++i) ids.push_back(s.declare_struct("level" + std::to_string(i)));
    s.define_struct(ids[0], {field("x", "byte integer"), field("a", "struct", ids[1]), field("b", "struct", ids[1])});
    for (int i = 1; i + 1 < 17; ++i)
        s.define_struct(ids[i], {field("a", "struct", ids[i + 1]), field("b", "struct", ids[i + 1]),
                                 field("c", "struct", ids[i + 1]), field("d", "struct", ids[i + 1])});
    s.define_struct(ids.back(), {});
    const auto p = parse(TagBuilder(s).build(without_sections()));
    ASSERT_TRUE(*p->data) << p->error();
    FieldTreeLimits limits;
    limits.node_ceiling = 50'000;
    const auto tree = build_tag_field_tree(*p->layout, p->tree(), limits);
    const std::uint64_t n = count_field_tree_nodes(tree);
    EXPECT_LE(n, 50'000u);
    EXPECT_GE(n, 49'000u);
}

}  // namespace
}  // namespace brundax::tag::test
