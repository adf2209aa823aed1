// The data walk: sections against the layout, its errors and its bounds.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "blam_tag/work.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "brundax_testkit/own_process.hpp"
#include "fixtures.hpp"

namespace brundax::tag::test {
namespace {

std::vector<DataNodeKind> kinds(const std::vector<DataNode>& nodes) {
    std::vector<DataNodeKind> out;
    for (const auto& n : nodes) out.push_back(n.kind);
    return out;
}

// Root {d: data, n: long integer, b: block of {x: long integer}}.
TagBuilder mixed_builder() {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t e = s.add_struct("entry", {field("x", "long integer")});
    s.define_struct(root, {field("d", "data"), field("n", "long integer"), field("b", "block", s.add_block("entries", e))});
    return TagBuilder(s);
}

TEST(DataWalk, MixedStructReadsInOrder) {
    const TagBuilder b = mixed_builder();
    StructValue root;
    root.set("d", DataValue{{1, 2, 3}});
    root.set("n", FixedValue{i32_bytes(-5)});
    root.set("b", block({element({{"x", FixedValue{u32_bytes(7)}}}), element({{"x", FixedValue{u32_bytes(8)}}})}));
    const auto p = parse(b, root);
    ASSERT_TRUE(*p->data) << p->error();
    const TagData& data = p->tree();
    EXPECT_EQ(data.count, 1u);
    EXPECT_EQ(data.element_size, 36u);  // data 20 + long 4 + block 12
    ASSERT_EQ(data.elements.size(), 1u);
    const auto& nodes = data.elements[0];
    EXPECT_EQ(kinds(nodes), (std::vector{DataNodeKind::Data, DataNodeKind::Block}));
    EXPECT_EQ(std::vector<std::uint8_t>(nodes[0].section.body.begin(), nodes[0].section.body.end()),
              (std::vector<std::uint8_t>{1, 2, 3}));
    const BlockData& block = nodes[1].block;
    EXPECT_EQ(block.count, 2u);
    EXPECT_EQ(block.element_size, 4u);
    EXPECT_EQ(block.element_bytes.size(), 8u);
    EXPECT_EQ(block.elements.size(), 2u);
    EXPECT_EQ(block.end, 8u + 8 + 24);
    // The tree views the caller's bytes.
    EXPECT_GE(nodes[0].section.body.data(), p->bytes.data());
    EXPECT_LT(nodes[0].section.body.data(), p->bytes.data() + p->bytes.size());
    const auto root_section = find_tag_data_section(ByteView(p->bytes).subspan(76));
    EXPECT_EQ(data.end, root_section->size);
}

struct ErrorCase {
    const char* name;
    std::function<Bytes()> build;
    std::string message;
};

TEST(DataWalk, ErrorsCarryPathAndExcerpt) {
    const TagBuilder mixed = mixed_builder();
    const std::vector<ErrorCase> cases = {
        {"block overrun",
         [&] {
             BlockValue root;
             root.count = 5;
             root.tail = Bytes(142 - 36, 0);
             root.elements = {StructValue{}};
             root.flags = 1;
             return mixed.build(root);
         },
         "data section: root: block declares 5 elements of 36 bytes, overrunning the 142 bytes available"},
        {"sections in the opposite order",
         [&] {
             StructValue root;
             root.set("d", RawSections{});
             root.set("b", RawSections{});
             root.leading = chunk("tgbl", 0, Bytes(8, 0));
             append(root.leading, chunk("tgda", 0, bytes_of("abc")));
             return mixed.build(root);
         },
         "data section: root.[0].d: expected a tgda section at offset 0 of 35, found \"tgbl\" "
         "[6c 62 67 74 00 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 61 64 67 74]"},
        {"stray bytes after the last section",
         [&] {
             StructValue root;
             root.set("d", DataValue{bytes_of("abc")});
             root.trailing = {1, 2, 3, 4};
             return mixed.build(root);
         },
         "data section: root.[0]: read 35 of the 39 bytes the tgst section declares, unread [01 02 03 04]"},
        {"nested block leaves bytes",
         [&] {
             StructValue root;
             BlockValue inner;
             inner.tail = {9, 9};
             root.set("b", inner);
             return mixed.build(root);
         },
         "data section: root.[0].b: read 8 of the 10 bytes the tgbl section declares, unread [09 09]"},
        {"no header where a section belongs",
         [&] {
             StructValue root;
             root.set("d", RawSections{{0x01, 0x02}});
             root.set("b", RawSections{});
             return mixed.build(root);
         },
         "data section: root.[0].d: expected a tgda section at offset 0 of 2, found \"<none>\" [01 02]"},
        {"pageable resource signature",
         [] {
             TagSchema s;
             s.add_struct("root", {field("r", "pageable resource")});
             StructValue root;
             root.set("r", RawSections{chunk("tgda", 0, {})});
             return TagBuilder(s).build(root);
         },
         "data section: root.[0]: expected a tg?c pageable-resource section at offset 0 of 12, found "
         "[61 64 67 74 00 00 00 00 00 00 00 00]"},
        {"unresolvable element size",
         [] {
             TagSchema s;
             const std::uint32_t self = s.declare_struct("root");
             s.define_struct(self, {field("me", "struct", self)});
             return TagBuilder(s).build(BlockValue{});
         },
         "data section: root: element size for struct 0 could not be resolved"},
    };
    for (const ErrorCase& c : cases) {
        const auto p = parse(c.build());
        EXPECT_EQ(p->error(), c.message) << c.name;
    }
}

TEST(DataWalk, PhantomBetweenSectionsIsAligned) {
    const TagBuilder b = mixed_builder();
    StructValue root;
    root.set("d", DataValue{bytes_of("abc")});
    root.set("b", RawSections{[&] {
                 Bytes s = chunk("tgst", 0, {});
                 append(s, chunk("tgbl", 0, Bytes(8, 0)));
                 return s;
             }()});
    const auto p = parse(b, root);
    ASSERT_TRUE(*p->data) << p->error();
    EXPECT_EQ(kinds(p->tree().elements[0]),
              (std::vector{DataNodeKind::Data, DataNodeKind::Phantom, DataNodeKind::Block}));
}

TEST(DataWalk, BlockFlagsAndArrays) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t with_data = s.add_struct("with data", {field("d", "data")});
    const std::uint32_t plain = s.add_struct("plain", {field("x", "real")});
    const std::uint32_t e = s.add_struct("e", {field("x", "long integer")});
    s.define_struct(root, {field("a", "array", s.add_array(with_data, 3)), field("p", "array", s.add_array(plain, 4)),
                           field("b", "block", s.add_block("bs", e)), field("r", "pageable resource")});
    TagBuilder builder(s);
    StructValue value;
    value.set("a", ArrayValue{{element({{"d", DataValue{{1}}}}), element({{"d", DataValue{{2}}}}),
                               element({{"d", DataValue{{3}}}})}});
    value.set("b", block({StructValue{}, StructValue{}, StructValue{}}, 5));
    value.set("r", ResourceValue{'x', 77, {4, 5}});
    const auto p = parse(builder, value);
    ASSERT_TRUE(*p->data) << p->error();
    const auto& nodes = p->tree().elements[0];
    // The plain array owns no sections and makes no node.
    ASSERT_EQ(kinds(nodes), (std::vector{DataNodeKind::Array, DataNodeKind::Block, DataNodeKind::PageableResource}));
    ASSERT_EQ(nodes[0].children.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(nodes[0].children[i].kind, DataNodeKind::Struct);
        ASSERT_EQ(kinds(nodes[0].children[i].children), std::vector{DataNodeKind::Data});
        EXPECT_EQ(nodes[0].children[i].children[0].section.body[0], i + 1);
    }
    EXPECT_TRUE(nodes[1].block.elements.empty());
    EXPECT_EQ(nodes[1].block.flags, 5u);
    EXPECT_EQ(nodes[1].block.end, 8u + 3 * 4);
    EXPECT_EQ(nodes[2].resource_char(), 0x78);
    EXPECT_EQ(nodes[2].section.version, 77u);
    EXPECT_EQ(nodes[2].section.size, 2u);
}

// A chain of `levels` structs, each {x: byte integer, next: struct of the next}.
TagBuilder chain_builder(int levels) {
    TagSchema s;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < levels; ++i) ids.push_back(s.declare_struct("level" + std::to_string(i)));
    for (int i = 0; i + 1 < levels; ++i)
        s.define_struct(ids[i], {field("x", "byte integer"), field("next", "struct", ids[i + 1])});
    s.define_struct(ids.back(), {field("x", "byte integer"), field("d", "data")});
    return TagBuilder(s);
}

TEST(DataWalk, NestingBeyond64LevelsFails) {
    const auto p = parse(chain_builder(70).build(StructValue{}));
    const std::string e = p->error();
    EXPECT_TRUE(e.ends_with(": nesting exceeded 64 levels")) << e;
    std::size_t nexts = 0;
    for (std::size_t at = e.find("next"); at != std::string::npos; at = e.find("next", at + 1)) ++nexts;
    EXPECT_EQ(nexts, 64u) << e;
    EXPECT_TRUE(*parse(chain_builder(63).build(StructValue{}))->data);
}

TEST(DataWalk, AlignmentAtEveryLevelStaysLinear) {
    // Every struct section ends in an empty "tgst" that belongs to no field, so
    // every in-order pass fails and the alignment pass takes over. Walking the
    // child again at every level would cost 2^60.
    const TagBuilder b = chain_builder(60);
    StructValue innermost;
    innermost.trailing = chunk("tgst", 0, {});
    StructValue v = innermost;
    for (int i = 0; i < 58; ++i) {
        StructValue outer;
        outer.set("next", nested(v));
        outer.trailing = chunk("tgst", 0, {});
        v = outer;
    }
    const auto p = parse(b, v);
    ASSERT_TRUE(*p->data) << p->error();
    const std::vector<DataNode>* nodes = &p->tree().elements[0];
    int depth = 0;
    while (nodes->size() == 2 && (*nodes)[1].kind == DataNodeKind::Phantom) {
        ASSERT_EQ((*nodes)[0].kind, DataNodeKind::Struct);
        nodes = &(*nodes)[0].children;
        ++depth;
    }
    EXPECT_EQ(depth, 59);  // the root element and levels 1 to 58
    EXPECT_EQ(kinds(*nodes), std::vector{DataNodeKind::Data});
}

TEST(DataWalk, DeepFailureIsReportedOnceAndFast) {
    // The innermost section holds stray bytes: both passes fail at every level.
    const TagBuilder b = chain_builder(60);
    StructValue innermost;
    innermost.trailing = {0xEE};
    StructValue v = innermost;
    for (int i = 0; i < 58; ++i) {
        StructValue outer;
        outer.set("next", nested(v));
        v = outer;
    }
    const auto p = parse(b, v);
    const std::string e = p->error();
    EXPECT_TRUE(e.ends_with(": read 24 of the 25 bytes the tgst section declares, unread [ee]")) << e;
    std::size_t nexts = 0;
    for (std::size_t at = e.find("next"); at != std::string::npos; at = e.find("next", at + 1)) ++nexts;
    EXPECT_EQ(nexts, 58u) << e;
}

// The memo of failed sections is keyed by what the tag's bytes choose, so its
// hash takes the per-process key: one fixed key hashes alike within a process
// (this test, run alone) and apart in two (the next, which runs this one twice).
constexpr std::uint64_t kMemoAddress = 0x7f0000001000, kMemoLength = 0x3c;
constexpr std::uint32_t kMemoStruct = 7, kMemoDepth = 3;

TEST(DataWalk, MemoHashPrintsItsHashForAnotherProcess) {
    const std::size_t h = detail::memo_key_hash(kMemoAddress, kMemoLength, kMemoStruct, kMemoDepth);
    EXPECT_EQ(detail::memo_key_hash(kMemoAddress, kMemoLength, kMemoStruct, kMemoDepth), h);
    if (std::getenv("BRUNDAX_PRINT_MEMO_HASH")) std::printf("memo hash: %016llx\n", (unsigned long long)h);
}

TEST(DataWalk, MemoHashIsKeyedPerProcess) {
    std::string hashes[2];
    for (std::string& h : hashes)
        h = testkit::printed_value(
            testkit::output_of_test_in_own_process("DataWalk.MemoHashPrintsItsHashForAnotherProcess", "BRUNDAX_PRINT_MEMO_HASH"),
            "memo hash");
    ASSERT_EQ(hashes[0].size(), 16u) << hashes[0];
    ASSERT_EQ(hashes[1].size(), 16u) << hashes[1];
    EXPECT_NE(hashes[0], hashes[1]) << "two processes hash one memo key alike";
}

TEST(DataWalk, BlocksOfZeroByteElementsWalk) {
    // Root {x: long integer, b: block of {}}: b's elements take no fixed bytes.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t empty = s.add_struct("empty", {});
    s.define_struct(root, {field("x", "long integer"), field("b", "block", s.add_block("nothing", empty))});
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t flags;
        std::size_t wrappers;  // empty "tgst" element sections written
        std::string error;     // empty: the walk succeeds
    };
    const Case cases[] = {
        {"flags set, nothing read", 3, 1, 0, ""},
        {"one wrapper per element", 3, 0, 3, ""},
        {"a wrapper missing", 3, 0, 2,
         "data section: root.[0].b.[2]: expected a tgst section at offset 32 of 32, found \"<none>\" []"},
        {"huge count, no wrappers", 0xFFFFFFFFu, 0, 0,
         "data section: root.[0].b.[0]: expected a tgst section at offset 8 of 8, found \"<none>\" []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StructValue v;
        BlockValue blk;
        blk.elements.resize(c.wrappers);
        blk.count = c.count;
        blk.flags = c.flags;
        v.set("b", blk);
        const auto p = parse(TagBuilder(s).build(v));
        EXPECT_EQ(p->error(), c.error);
        if (!c.error.empty()) continue;
        const BlockData& b = p->tree().elements.at(0).at(0).block;
        EXPECT_EQ(b.count, c.count);
        EXPECT_EQ(b.element_size, 0u);
        EXPECT_EQ(b.elements.size(), c.wrappers);
        EXPECT_EQ(b.end, 8u + 12 * c.wrappers);
        // The tag writes back byte for byte.
        const ByteView bytes(p->bytes.data(), p->bytes.size());
        const auto out = rewrite_tag_blocks(bytes, BlockRewrite{bytes, {}, {}, {}});
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, p->bytes);
        // The field tree shows the stored count and at most the element limit.
        const auto tree = build_tag_field_tree(*p->layout, p->tree(), {});
        ASSERT_EQ(tree.size(), 2u);
        EXPECT_EQ(tree[1].count, c.count);
        EXPECT_EQ(tree[1].children.size(), std::min<std::size_t>(c.count, 64));
    }
}

TEST(DataWalk, HugeCountOfZeroByteElementsHitsTheWorkCeiling) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t empty = s.add_struct("empty", {});
    s.define_struct(root, {field("x", "long integer"), field("b", "block", s.add_block("nothing", empty))});
    StructValue v;
    BlockValue blk;
    blk.count = 0xFFFFFFFFu;
    blk.flags = 1;
    v.set("b", blk);
    const std::string error = parse(TagBuilder(s).build(v))->error();
    EXPECT_TRUE(error.starts_with("data section: root.[0].b: walk stopped after ")) << error;
    EXPECT_TRUE(error.ends_with(" steps, more than a tag of this size needs")) << error;
}

TEST(DataWalk, ZeroByteArrayElementsHitTheWorkCeiling) {
    // Each element of the outer array holds an empty array of a struct that
    // owns a section: it owns sections in principle and takes no bytes.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t leaf = s.add_struct("leaf", {field("d", "data")});
    const std::uint32_t e = s.add_struct("e", {field("none", "array", s.add_array(leaf, 0))});
    s.define_struct(root, {field("x", "long integer"), field("many", "array", s.add_array(e, 0xFFFFFFFFu))});
    const auto p = parse(TagBuilder(s).build(StructValue{}));
    const std::string error = p->error();
    EXPECT_TRUE(error.starts_with("data section: root.[0].many.[")) << error;
    EXPECT_NE(error.find("steps, more than a tag of this size needs"), std::string::npos) << error;
}

TEST(DataWalk, ZeroPaddingBuysNoMoreNodesThanTheCeiling) {
    // The same empty array elements, with a data section of zeros after them
    // that raises the step budget: zeros that a container stores in a few KiB
    // would otherwise pay for a tree of gigabytes.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t leaf = s.add_struct("leaf", {field("d", "data")});
    const std::uint32_t e = s.add_struct("e", {field("none", "array", s.add_array(leaf, 0))});
    s.define_struct(root, {field("many", "array", s.add_array(e, 0xFFFFFFFFu)), field("pad", "data")});
    StructValue v;
    v.set("pad", DataValue{Bytes(std::size_t(8) << 20, 0)});
    const Bytes tag = TagBuilder(s).build(v);
    tag_work() = {};
    testkit::HeapPeak peak;
    const std::string error = parse(tag)->error();
    EXPECT_TRUE(error.starts_with("data section: root.[0].many")) << error;
    EXPECT_TRUE(error.ends_with("walk stopped at 1048576 nodes, more than any tag the editor reads holds")) << error;
    EXPECT_LE(tag_work().data_nodes, kMaxDataNodes + 1);
    // About 144 bytes a node, and the array's first reservation.
    if (peak.counted()) EXPECT_LE(peak.bytes(), std::size_t(320) << 20);
}

TEST(DataWalk, BlockElementsCountAgainstTheNodeCeiling) {
    // A block of one element more than the ceiling, each element an empty
    // struct in its 12-byte wrapper: the elements alone are more than the walk
    // holds, though none of them makes a node below it.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t empty = s.add_struct("empty", {});
    s.define_struct(root, {field("x", "long integer"), field("b", "block", s.add_block("nothing", empty))});
    const Bytes wrapper = chunk("tgst", 0, {});
    struct Case {
        const char* name;
        std::uint32_t count;
        bool stops;
    };
    const Case cases[] = {
        {"a thousand elements", 1000, false},
        {"one more than the ceiling", std::uint32_t(kMaxDataNodes) + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockValue blk;
        blk.count = c.count;
        blk.tail.reserve(wrapper.size() * c.count);
        for (std::uint32_t i = 0; i < c.count; ++i) append(blk.tail, wrapper);
        StructValue v;
        v.set("b", blk);
        const Bytes tag = TagBuilder(s).build(v);
        tag_work() = {};
        const auto p = parse(tag);
        const std::string error = p->error();
        EXPECT_LE(tag_work().data_nodes, kMaxDataNodes + 1);
        if (!c.stops) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(p->tree().elements.at(0).at(0).block.elements.size(), c.count);
            continue;
        }
        EXPECT_TRUE(error.starts_with("data section: root.[0].b")) << error;
        EXPECT_TRUE(error.ends_with("walk stopped at 1048576 nodes, more than any tag the editor reads holds")) << error;
    }
}

TEST(DataWalk, StructWithoutRangeOwnsNoSection) {
    // The walk skips a "struct" field whose struct has no field range, so the
    // field owns no section for everything that pairs nodes with fields. Such
    // a field leaves its enclosing struct without a size, so no block can hold it.
    TagSchema s;
    s.add_struct("root", {field("lost", "struct", 999), field("d", "data")});
    const auto p = parse(TagBuilder(s).build(StructValue{}));
    EXPECT_FALSE(field_has_section(*p->layout, p->layout->fields[0]));
    EXPECT_TRUE(field_has_section(*p->layout, p->layout->fields[1]));
    EXPECT_EQ(p->error(), "data section: root: element size for struct 0 could not be resolved");
}

}  // namespace
}  // namespace brundax::tag::test
