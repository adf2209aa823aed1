// The work of the tag format's readers, counted: a layout's names, the replay
// of many edits, field paths, option lists and the data walk's errors cost
// what the bytes they read and answer cost, however the input repeats itself.

#include <gtest/gtest.h>

#include <random>

#include "brundax/utf8.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "fixtures.hpp"

namespace brundax::tag::test {
namespace {

// The tag the builder makes of `value`, with `raw` for its layout: the same
// tables, other names.
Bytes with_layout(const TagBuilder& b, const RawLayout& raw, const StructValue& value) { return b.build(raw, value); }

// A tag of `count` byte integers whose field i is named from offset
// `at + i * step` of the blob, where `run`, a run of name bytes without a
// NUL, begins.
struct NamedInOneRun {
    std::unique_ptr<Parsed> parsed;
    std::string blob;
    std::uint32_t at = 0;
};
NamedInOneRun fields_named_in_one_run(std::uint32_t count, std::uint32_t step, const std::string& run,
                                      const StructValue& value = {}) {
    TagSchema s;
    std::vector<FieldSpec> fields;
    for (std::uint32_t i = 0; i < count; ++i) fields.push_back(field("f" + std::to_string(i), "byte integer"));
    s.define_struct(s.declare_struct("root"), fields);
    const TagBuilder b(s);
    RawLayout raw = s.raw();
    NamedInOneRun out;
    out.at = std::uint32_t(raw.strings.size());
    raw.strings += run;
    for (std::uint32_t i = 0; i < count; ++i) raw.fields[i][0] = out.at + i * step;
    out.parsed = parse(with_layout(b, raw, value));
    out.blob = raw.strings;
    return out;
}

TEST(TagWork, NamesAreReadOnceHoweverManyFieldsNameThem) {
    // 3,000 fields named from every offset of one 96 KiB name without a NUL:
    // reading each name on its own would scan 150 MB.
    constexpr std::uint32_t kFields = 3000, kLong = 96 * 1024;
    const NamedInOneRun named = fields_named_in_one_run(kFields, 32, std::string(kLong, 'n'));
    const auto& p = named.parsed;
    ASSERT_TRUE(*p->data) << p->error();

    tag_work() = {};
    for (std::uint32_t i = 0; i < kFields; ++i) {
        const auto name = layout_field_name(*p->layout, p->layout->fields[i]);
        ASSERT_TRUE(name);
        ASSERT_EQ(name->size(), kLong - i * 32);
    }
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    EXPECT_FALSE(tree.empty());
    EXPECT_LE(tag_work().name_bytes, 2 * named.blob.size());
}

TEST(TagWork, NameLookupsAgreeWithReadingEachName) {
    // Random blobs of NULs, ASCII and well- and ill-formed multibyte
    // sequences: every offset gives what reading up to the NUL and checking
    // the bytes gives.
    const std::vector<std::string> pieces = {"a", "Z", std::string(1, '\0'), "\xC3\xA9", "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80", "\xC3", "\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                             "\xC0\xAF", "\xE2\x82"};
    std::mt19937 rng(41);
    for (int round = 0; round < 200; ++round) {
        std::string blob;
        const int n = int(rng() % 40);
        for (int i = 0; i < n; ++i) blob += pieces[rng() % pieces.size()];
        RawLayout raw;
        raw.strings = blob;
        const Bytes payload = raw.encode();
        auto layout = read_blay_section(view(payload));
        ASSERT_TRUE(layout);
        for (std::uint32_t o = 0; o <= blob.size() + 1; ++o) {
            std::optional<std::string_view> expected;
            if (o < blob.size()) {
                const std::size_t nul = blob.find('\0', o);
                const std::string_view name(blob.data() + o, (nul == std::string::npos ? blob.size() : nul) - o);
                if (utf8::is_valid(name)) expected = name;
            }
            const auto got = layout_string_at(*layout, o);
            ASSERT_EQ(got.has_value(), expected.has_value()) << "round " << round << " offset " << o;
            if (got) ASSERT_EQ(*got, *expected) << "round " << round << " offset " << o;
        }
    }
}

TEST(TagWork, NulPaddingCostsTheNameTableNoWordPerNul) {
    // A blob of 8 MiB of NULs around a few names: the names' ends are kept
    // once per run of NULs, so the table holds a bit per byte (1 MiB), where a
    // word per NUL held 32 MiB.
    constexpr std::uint32_t kPad = 8u << 20;
    RawLayout raw;
    raw.strings = std::string(kPad / 2, '\0') + "first" + std::string(kPad / 2, '\0') + "second";
    const Bytes payload = raw.encode();
    auto layout = read_blay_section(view(payload));
    ASSERT_TRUE(layout);
    testkit::HeapPeak peak;
    EXPECT_EQ(layout_string_at(*layout, kPad / 2 + 2), "rst");
    EXPECT_EQ(layout_string_at(*layout, kPad + 5), "second");
    EXPECT_EQ(layout_string_at(*layout, 7), "");
    if (peak.counted()) EXPECT_LE(peak.bytes(), (kPad / 8) + (64u << 10));
}

TEST(TagWork, NulPaddingAroundTheNamesIsNeverRead) {
    // A layout whose few names lie between 16 MiB of NULs: reading the tag,
    // its display tree and a field path read the names' own bytes and hold a
    // few words a name, where the names were found by a walk of the whole
    // blob and the path index held 8 bytes a byte of it (128 MiB).
    constexpr std::uint32_t kPad = 16u << 20;
    Bytes bytes = nul_padded_layout_tag(kPad);
    tag_work() = {};
    testkit::HeapPeak peak;
    const auto p = parse(std::move(bytes));
    ASSERT_TRUE(*p->data) << p->error();
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[1].name, "damage");
    EXPECT_EQ(tree[1].type, "long integer");
    const auto loc = resolve_tag_field_path(*p->layout, view(p->bytes), p->tree(), "rate");
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->value, FieldValue(RealValue{2.5f}));
    EXPECT_LE(tag_work().name_bytes, 1024u);
    if (peak.counted()) EXPECT_LE(peak.bytes(), 1u << 20);
}

TEST(TagWork, PathsFindFieldsNamedInsideOneAnothersNames) {
    // 500 fields named from every eighth offset of one 4,000-byte name: each
    // is found by its own name, and the run is hashed once, not once a name.
    constexpr std::uint32_t kFields = 500, kLong = 4000;
    std::string run;
    for (std::uint32_t i = 0; i < kLong; ++i) run += char('a' + (i * 7 + i / 26) % 26);
    StructValue v;
    v.set("f0", FixedValue{u8_bytes(7)});
    const NamedInOneRun named = fields_named_in_one_run(kFields, 8, run, v);
    const auto& p = named.parsed;
    ASSERT_TRUE(*p->data) << p->error();
    FieldResolver resolver(*p->layout, view(p->bytes), p->tree());
    tag_work() = {};
    for (std::uint32_t i = 0; i < kFields; ++i) {
        const auto loc = resolver.resolve(named.blob.substr(named.at + i * 8), false);
        ASSERT_TRUE(loc) << i;
        ASSERT_EQ(loc->offset, std::uint64_t(p->tree().element_bytes.data() - p->bytes.data()) + i) << i;
    }
    EXPECT_LE(tag_work().name_bytes, 2u * named.blob.size());
}

TEST(TagWork, ReplayIntoTheTagsOwnBytesCopiesItOnlyToRebuild) {
    // A tag of 8 MiB: edits written in place go into its own bytes, with no
    // copy of it; a rewriting edit costs one copy, the rebuilt tag. Either
    // way the bytes are those of the replay that copies.
    constexpr std::uint32_t kPad = 8u << 20;
    struct Case {
        std::vector<FieldEdit> edits;
        std::uint64_t copies;  // of the tag, held beyond its own bytes
    };
    const Case cases[] = {
        {{{"damage", IntegerValue{41}}, {"rate", RealValue{3.5f}}, {"damage", IntegerValue{42}}}, 0},
        {{{"damage", IntegerValue{41}}, {"label", TextValue{"renamed"}}, {"rounds", IntegerValue{9}}}, 1},
    };
    for (const Case& c : cases) {
        const auto p = parse(nul_padded_layout_tag(kPad));
        ASSERT_TRUE(*p->data) << p->error();
        const auto copied = replay_tag_field_edits(*p->layout, view(p->bytes), p->tree(), c.edits);
        ASSERT_TRUE(copied);
        Bytes own = p->bytes;
        const auto mine = parse(std::move(own));
        testkit::HeapPeak peak;
        ASSERT_TRUE(replay_tag_field_edits_into(*mine->layout, mine->bytes, mine->tree(), c.edits));
        if (peak.counted()) EXPECT_LE(peak.bytes(), c.copies * p->bytes.size() + (64u << 10));
        EXPECT_TRUE(mine->bytes == *copied);
    }
}

TEST(TagWork, PathsFindFieldsByName) {
    // 1,000 paths to the last of 5,000 fields of one struct: each costs its
    // own parts, not a search of the struct.
    constexpr std::uint32_t kFields = 5'000, kPaths = 1'000;
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t inner = s.add_struct("inner", {field("a", "long integer"), field("b", "long integer")});
    std::vector<FieldSpec> fields;
    for (std::uint32_t i = 0; i + 1 < kFields; ++i) fields.push_back(field("f" + std::to_string(i), "byte integer"));
    fields.push_back(field("last", "struct", inner));
    s.define_struct(root, fields);
    StructValue v;
    v.set_fixed("last", Bytes{1, 0, 0, 0, 2, 0, 0, 0});
    const auto p = parse(TagBuilder(s).build(v));
    ASSERT_TRUE(*p->data) << p->error();

    auto resolve = [&](std::string_view path) {
        return resolve_tag_field_path(*p->layout, view(p->bytes), p->tree(), path);
    };
    ASSERT_TRUE(resolve("last.b"));  // the layout's tables are built on first use
    const std::uint64_t root_at = std::uint64_t(p->tree().element_bytes.data() - p->bytes.data());
    tag_work() = {};
    for (std::uint32_t i = 0; i < kPaths; ++i) {
        const auto loc = resolve("last.b");
        ASSERT_TRUE(loc);
        ASSERT_EQ(loc->value, FieldValue(IntegerValue{2}));
        ASSERT_EQ(loc->offset, root_at + (kFields - 1) + 4);
    }
    EXPECT_LE(tag_work().path_steps, 4u * kPaths);
    // A name that no field has costs as little.
    tag_work() = {};
    const auto missing = resolve("nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(format_field_path_error(missing.error()), "no field named nothing in the root struct");
    EXPECT_LE(tag_work().path_steps, 4u);
}

TEST(TagWork, PhantomListsAreReadOncePerResolver) {
    // Elements whose struct sections hold 2,000 phantom sections before their
    // string id: one resolver reads each list once, however many paths pass.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t e = s.add_struct("e", {field("s", "string id"), field("x", "long integer")});
    s.define_struct(root, {field("list", "block", s.add_block("list", e))});
    BlockValue list;
    for (int i = 0; i < 3; ++i) {
        StructValue el;
        el.set("s", StringIdValue{"s" + std::to_string(i)});
        for (int k = 0; k < 2000; ++k) append(el.leading, chunk("tgst", 0, {}));
        list.elements.push_back(el);
    }
    StructValue v;
    v.set("list", list);
    const auto p = parse(TagBuilder(s).build(v));
    ASSERT_TRUE(*p->data) << p->error();

    FieldResolver resolver(*p->layout, view(p->bytes), p->tree());
    tag_work() = {};
    for (int i = 0; i < 3000; ++i) {
        const std::string path = "list[" + std::to_string(i % 3) + "].s";
        const auto loc = resolver.resolve(path);
        ASSERT_TRUE(loc) << path;
        ASSERT_EQ(loc->value, FieldValue(TextValue{"s" + std::to_string(i % 3)}));
    }
    EXPECT_LE(tag_work().path_steps, 3 * 3000u + 3 * 2002u);
}

TEST(TagWork, OptionListsAreReadOncePerLayout) {
    // 2,000 enum and flags fields of one 300-name list, shown, resolved and
    // parsed: the list is read out of the layout once.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("Option" + std::to_string(i));
    const std::uint32_t opts = s.add_options(names);
    const std::uint32_t e = s.add_struct("e", {field("kind", "short enum", opts), field("bits", "long flags", opts)});
    s.define_struct(root, {field("items", "array", s.add_array(e, 1000))});
    const auto p = parse(TagBuilder(s).build(StructValue{}));
    ASSERT_TRUE(*p->data) << p->error();

    tag_work() = {};
    const auto tree = build_tag_field_tree(*p->layout, p->tree());
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_EQ(tree[0].children.size(), 1000u);
    EXPECT_EQ(tree[0].children[999].children[0].options->size(), 300u);
    for (int i = 0; i < 1000; ++i) {
        const std::string at = "items[" + std::to_string(i) + "].";
        const auto kind = resolve_tag_field_path(*p->layout, view(p->bytes), p->tree(), at + "kind");
        ASSERT_TRUE(kind);
        ASSERT_EQ(format_field_value(kind->value), "Option0 (0)");
        const auto parsed = parse_field_value_text(*p->layout, kind->field, "option" + std::to_string(i % 300));
        ASSERT_TRUE(parsed);
        ASSERT_EQ(*parsed, FieldValue(EnumValue{i % 300, "Option" + std::to_string(i % 300)}));
        const auto bits = resolve_tag_field_path(*p->layout, view(p->bytes), p->tree(), at + "bits");
        ASSERT_TRUE(bits);
        const auto flags = parse_field_value_text(*p->layout, bits->field, "OPTION1 | option3");
        ASSERT_TRUE(flags);
        ASSERT_EQ(flags->get_if<FlagsValue>()->value, 0b1010u);
    }
    EXPECT_LE(tag_work().option_lists, 1u);
}

// Root {name: string id, ref: tag reference, id: long integer, points: block
// of {x: real, w: long integer}}, about `bytes` long.
struct BigTag {
    TagBuilder builder;
    Bytes bytes;
};
BigTag big_tag(std::size_t bytes) {
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t point = s.add_struct("point", {field("x", "real"), field("w", "long integer")});
    s.define_struct(root, {field("name", "string id"), field("ref", "tag reference"), field("id", "long integer"),
                           field("points", "block", s.add_block("points", point))});
    TagBuilder b(s);
    BlockValue points;
    points.elements.resize(bytes / 20);
    StructValue v;
    v.set("name", StringIdValue{"big"});
    v.set("ref", TagRefValue{"weap", "objects\\rifle", false});
    v.set("points", std::move(points));
    Bytes tag = b.build(v);
    return {std::move(b), std::move(tag)};
}

// The edits applied one by one, each on the tag the one before it left.
Bytes one_by_one(Bytes tag, const std::vector<FieldEdit>& edits) {
    for (const FieldEdit& e : edits) {
        auto p = parse(std::move(tag));
        if (!*p->data) throw std::runtime_error(p->error());
        const auto loc = resolve_tag_field_path(*p->layout, view(p->bytes), p->tree(), e.path);
        if (!loc) throw std::runtime_error(format_field_path_error(loc.error()));
        auto patch = loc->section ? set_tag_field_rewriting(*p->layout, view(p->bytes), p->tree(), e.path, e.value)
                                  : set_tag_field_in_place(*p->layout, view(p->bytes), p->tree(), e.path, e.value);
        if (!patch) throw std::runtime_error(format_field_path_error(patch.error()));
        tag = std::move(patch->bytes);
    }
    return tag;
}

TEST(TagWork, ReplayRebuildsTheTagOnce) {
    // 300 edits of the string id of a 200 KB tag, with writes in place and a
    // tag reference among them: the tag is walked and written a fixed number
    // of times, not once per edit.
    const BigTag big = big_tag(200'000);
    const auto p = parse(big.bytes);
    ASSERT_TRUE(*p->data) << p->error();
    std::vector<FieldEdit> edits;
    for (int i = 0; i < 300; ++i) {
        edits.push_back({"name", TextValue{"value-" + std::to_string(i)}});
        if (i % 50 == 0) edits.push_back({"id", IntegerValue{i}});
        if (i % 100 == 7) edits.push_back({"ref", TagReferenceValue{"bipd", "units\\" + std::string(i % 13, 'x')}});
    }
    tag_work() = {};
    const auto replayed = apply_tag_field_edits(*p->layout, view(p->bytes), p->tree(), edits);
    ASSERT_TRUE(replayed) << format_field_path_error(replayed.error());
    const TagWork work = tag_work();
    EXPECT_LE(work.walked_bytes, 2 * big.bytes.size());
    EXPECT_LE(work.written_bytes, 2 * big.bytes.size());

    const auto q = parse(replayed->bytes);
    ASSERT_TRUE(*q->data) << q->error();
    auto value = [&](const char* path) {
        return format_field_value(resolve_tag_field_path(*q->layout, view(q->bytes), q->tree(), path)->value);
    };
    EXPECT_EQ(value("name"), "\"value-299\"");
    EXPECT_EQ(value("id"), "250");
    EXPECT_EQ(value("ref"), "units\\" + std::string(207 % 13, 'x') + " (bipd)");
}

TEST(TagWork, ReplayEqualsTheEditsAppliedOneByOne) {
    // Random lists of edits of every kind that can be written, in blocks,
    // string ids and tag references among them, some naming one field many
    // times: one rebuild gives the bytes that rebuilding after every edit gives.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t opts = s.add_options({"Alpha", "beta", "GAMMA", "alpha"});
    const std::uint32_t entry = s.add_struct(
        "entry", {field("n", "string id"), field("x", "long integer"), field("e", "short enum", opts),
                  field("f", "byte flags", opts), field("s", "string"), field("r", "tag reference")});
    s.define_struct(root, {field("head", "long integer"), field("name", "string id"),
                           field("entries", "block", s.add_block("entries", entry)), field("blob", "data")});
    StructValue v;
    v.set("name", StringIdValue{"root name"});
    v.set("blob", DataValue{{1, 2, 3}});
    v.set("entries", block({element({{"n", StringIdValue{"zero"}}}), element({{"n", StringIdValue{"one"}}}),
                            element({{"r", TagRefValue{"weap", "x", false}}})}));
    const auto p = parse(TagBuilder(s).build(v));
    ASSERT_TRUE(*p->data) << p->error();
    const Bytes& tag = p->bytes;

    std::mt19937 rng(7);
    auto random_edit = [&]() -> FieldEdit {
        const std::string at = "entries[" + std::to_string(rng() % 3) + "].";
        switch (rng() % 8) {
            case 0: return {"name", TextValue{std::string(rng() % 40, char('a' + rng() % 26))}};
            case 1: return {at + "n", TextValue{"n" + std::to_string(rng() % 1000)}};
            case 2: return {at + "x", IntegerValue{std::int64_t(rng() % 100000)}};
            case 3: return {at + "e", EnumValue{std::int64_t(rng() % 4), std::nullopt}};
            case 4: return {at + "f", FlagsValue{rng() % 16, {}}};
            case 5: return {at + "s", TextValue{"s" + std::to_string(rng() % 100)}};
            case 6: return {at + "r", TagReferenceValue{"bipd", std::string(rng() % 20, 'p')}};
            default: return {"head", IntegerValue{std::int64_t(rng() % 100)}};
        }
    };
    for (int round = 0; round < 40; ++round) {
        std::vector<FieldEdit> edits;
        const int n = 1 + int(rng() % 30);
        for (int i = 0; i < n; ++i) edits.push_back(random_edit());
        const auto replayed = replay_tag_field_edits(*p->layout, view(tag), p->tree(), edits);
        std::string listed;
        for (const FieldEdit& e : edits) listed += e.path + "=" + format_field_value(e.value) + "; ";
        ASSERT_TRUE(replayed) << format_field_path_error(replayed.error()) << " " << listed;
        ASSERT_EQ(*replayed, one_by_one(tag, edits)) << "round " << round;
        const auto applied = apply_tag_field_edits(*p->layout, view(tag), p->tree(), edits);
        ASSERT_TRUE(applied);
        ASSERT_EQ(applied->bytes, *replayed);
        ASSERT_EQ(applied->edits.size(), edits.size());
    }
}

TEST(TagWork, WalkWritesOnlyTheFailingPath) {
    // 2,000 elements whose struct sections only align (a phantom before their
    // section), under a field with a 64 KiB name: no path is written for the
    // failures the alignment mends, and one for the failure that ends a walk.
    TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t e = s.add_struct("e", {field("s", "string id")});
    const std::string long_name(64 * 1024, 'n');
    s.define_struct(root, {field(long_name, "block", s.add_block("b", e))});
    BlockValue list;
    for (int i = 0; i < 2000; ++i) {
        StructValue el;
        el.set("s", StringIdValue{"x"});
        el.leading = chunk("tgst", 0, {});
        list.elements.push_back(el);
    }
    StructValue v;
    v.set(long_name, list);
    TagBuilder b(s);

    tag_work() = {};
    const auto p = parse(b.build(v));
    ASSERT_TRUE(*p->data) << p->error();
    EXPECT_LE(tag_work().name_bytes, 2 * long_name.size() + 4096);

    // Three stray bytes after the last element's sections: the error names
    // its path, written once.
    list.elements.back().trailing = Bytes{0x01, 0x02, 0x03};
    v.set(long_name, list);
    tag_work() = {};
    const auto q = parse(b.build(v));
    ASSERT_FALSE(*q->data);
    EXPECT_NE(q->error().find("root.[0]." + long_name + ".[1999].s: expected a tgsi section"), std::string::npos)
        << q->error().substr(q->error().size() - 200);
    EXPECT_LE(tag_work().name_bytes, 4 * long_name.size() + 4096);
}

}  // namespace
}  // namespace brundax::tag::test
