// Fuzz target over tags described compactly: each input describes a tag with
// what a few bytes cannot say directly (many fields and option entries
// naming one long name, block elements full of phantom sections, many edits
// of one field), and the target builds it (a tag that walks, so that the
// tree, field paths and the replay of edits are all reached). It then reads
// the tag, resolves every field's path, replays the edits, and checks that
// the work counted stays within a small multiple of the tag's bytes and the
// edits' count. The plain tag reader has its own target (fuzz_tag.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "blam_tag/blam_tag.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "testkit/fuzz_fields.hpp"

using namespace brundax::tag;
namespace tk = brundax::testkit;

namespace {

void touch(const std::vector<FieldTreeNode>& nodes) {
    for (const FieldTreeNode& n : nodes) {
        (void)format_field_value(n.value);
        touch(n.children);
    }
}

void check(bool holds) {
    if (!holds) __builtin_trap();
}

using Fields = brundax::testkit::FuzzFields;

// The description:
//   u16 long-name length L (1 to 256): the string blob ends in L bytes of
//     'n' and no NUL;
//   u16 field count F (1 to 64), u8 pattern length K (1 to 8) and K kind
//     bytes: field i of the root struct has kind pattern[i % K] % 8: long
//     integer, string id, long enum, byte flags, tag reference, data, an
//     array of E structs {long enum}, a block {string id, long enum} (the
//     first block field holds B elements with P phantom sections before each
//     element's sections, the others none);
//   u16 name step S: field i is named from offset i * S % L of the long name;
//   u16 option count O (up to 64) and u16 step S2: option k names offset
//     k * S2 % L;
//   u16 E (up to 16), u16 B (up to 32), u8 P (up to 31);
//   u16 edit count N (up to 256): edit j sets field j % F to a value of its kind.
enum Kind : std::uint32_t { Integer, StringId, Enum, Flags, Reference, Data, Array, Block };

struct Built {
    tk::Bytes tag;
    std::vector<std::uint32_t> kinds;  // per root field
    std::uint32_t options = 0;
    std::uint32_t edits = 0;
    std::uint64_t blob = 0;
    std::uint64_t phantom_nodes = 0;
    std::uint32_t block_field = 0;     // the root field that holds the block elements
    std::uint32_t block_elements = 0;
};

Built expand(Fields& f) {
    Built out;
    const std::uint32_t long_len = std::min<std::uint32_t>(std::max<std::uint32_t>(1, f.take(2)), 256);
    const std::uint32_t fields = std::min<std::uint32_t>(std::max<std::uint32_t>(1, f.take(2)), 64);
    const std::uint32_t pattern_len = std::min<std::uint32_t>(std::max<std::uint32_t>(1, f.take(1)), 8);
    std::uint32_t pattern[8];
    for (std::uint32_t i = 0; i < pattern_len; ++i) pattern[i] = f.take(1) % 8;
    const std::uint32_t step = f.take(2);
    out.options = std::min<std::uint32_t>(f.take(2), 64);
    const std::uint32_t option_step = f.take(2);
    const std::uint32_t array_count = std::min<std::uint32_t>(f.take(2), 16);
    std::uint32_t block_count = std::min<std::uint32_t>(f.take(2), 32);
    const std::uint32_t phantoms = f.take(1) % 32;
    out.edits = std::min<std::uint32_t>(f.take(2), 256);

    tk::TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    std::vector<std::string> option_names;
    for (std::uint32_t k = 0; k < std::max<std::uint32_t>(out.options, 1); ++k)
        option_names.push_back("o" + std::to_string(k));
    const std::uint32_t list = s.add_options(option_names);
    const std::uint32_t cell = s.add_struct("cell", {tk::field("v", "long enum", list)});
    const std::uint32_t item = s.add_struct("item", {tk::field("s", "string id"), tk::field("v", "long enum", list)});
    const std::uint32_t array = s.add_array(cell, array_count);
    const std::uint32_t block = s.add_block("items", item);
    std::vector<tk::FieldSpec> specs;
    tk::StructValue value;
    for (std::uint32_t i = 0; i < fields; ++i) {
        const std::uint32_t kind = pattern[i % pattern_len];
        out.kinds.push_back(kind);
        const std::string name = "f" + std::to_string(i);
        switch (kind) {
            case Integer: specs.push_back(tk::field(name, "long integer")); break;
            case StringId: specs.push_back(tk::field(name, "string id")); break;
            case Enum: specs.push_back(tk::field(name, "long enum", list)); break;
            case Flags: specs.push_back(tk::field(name, "byte flags", list)); break;
            case Reference: specs.push_back(tk::field(name, "tag reference")); break;
            case Data: specs.push_back(tk::field(name, "data")); break;
            case Array: specs.push_back(tk::field(name, "array", array)); break;
            default: {
                specs.push_back(tk::field(name, "block", block));
                tk::BlockValue elements;
                for (std::uint32_t e = 0; e < block_count; ++e) {
                    tk::StructValue element;
                    for (std::uint32_t k = 0; k < phantoms; ++k) tk::append(element.leading, tk::chunk("tgst", 0, {}));
                    elements.elements.push_back(std::move(element));
                }
                out.phantom_nodes += std::uint64_t(block_count) * (phantoms + 2);
                if (block_count) {
                    out.block_field = i;
                    out.block_elements = block_count;
                }
                value.set(name, std::move(elements));
                block_count = 0;
            }
        }
    }
    s.define_struct(root, specs);
    const tk::TagBuilder b(s);
    const tk::Bytes payload = b.payload(value);

    // The same tables with the long name: the root's fields and the options
    // name offsets in it.
    tk::RawLayout raw = s.raw();
    const std::uint32_t at = std::uint32_t(raw.strings.size());
    raw.strings += std::string(long_len, 'n');
    const std::uint32_t first = raw.structs[root][5];
    for (std::uint32_t i = 0; i < fields; ++i)
        raw.fields[first + i][0] = at + std::uint32_t(std::uint64_t(i) * step % long_len);
    for (std::uint32_t k = 0; k < raw.option_offsets.size(); ++k)
        raw.option_offsets[k] = at + std::uint32_t(std::uint64_t(k) * option_step % long_len);
    out.blob = raw.strings.size();
    tk::Bytes layout = raw.encode();
    const std::uint32_t blay = std::uint32_t(payload[8]) | (std::uint32_t(payload[9]) << 8) |
                               (std::uint32_t(payload[10]) << 16) | (std::uint32_t(payload[11]) << 24);
    layout.insert(layout.end(), payload.begin() + 12 + blay, payload.end());
    out.tag = tk::tag_container(b.group, layout, b.version);
    return out;
}

void run_described(const Built& built) {
    const ByteView tag(built.tag.data(), built.tag.size());
    tag_work() = {};
    auto split = split_tag_container(tag, tag.size());
    check(split.has_value());
    auto layout = read_tag_layout(split->payload);
    check(layout.has_value());
    auto data = read_tag_data(split->payload, *layout);
    check(data.has_value());
    const auto nodes = build_tag_field_tree(*layout, *data);
    touch(nodes);
    const std::uint64_t tree_nodes = count_field_tree_nodes(nodes);

    // Every field's path, and edits of the fields whose path names them.
    const auto root = layout_struct_range(*layout, 0);
    check(root.has_value());
    const FieldRange range = layout_field_ranges(*layout)[*root];
    FieldResolver resolver(*layout, tag, *data);
    std::vector<std::string> paths;
    std::vector<bool> own;  // the path resolves to the field it was made from
    for (std::uint32_t fi = range.start; fi < range.end; ++fi) {
        const std::string path(layout_field_name(*layout, layout->fields[fi]).value_or(std::string_view{}));
        const auto loc = resolver.resolve(path);
        own.push_back(loc && loc->field == layout->fields[fi]);
        paths.push_back(path);
    }
    std::vector<FieldEdit> edits;
    for (std::uint32_t j = 0; j < built.edits && !paths.empty(); ++j) {
        const std::uint32_t i = j % std::uint32_t(paths.size());
        if (!own[i]) continue;
        switch (built.kinds[i]) {
            case Integer: edits.push_back({paths[i], IntegerValue{std::int64_t(j)}}); break;
            case StringId: edits.push_back({paths[i], TextValue{"v" + std::to_string(j)}}); break;
            case Enum: edits.push_back({paths[i], EnumValue{std::int64_t(j % (built.options + 1)), std::nullopt}}); break;
            case Flags: edits.push_back({paths[i], FlagsValue{j & 0xFF, {}}}); break;
            case Reference: edits.push_back({paths[i], TagReferenceValue{"weap", "p" + std::to_string(j)}}); break;
            default: break;
        }
    }
    // The string ids of the block's elements, behind their phantom sections.
    for (std::uint32_t e = 0; e < built.block_elements && own[built.block_field]; ++e) {
        const std::string path = paths[built.block_field] + "[" + std::to_string(e) + "].s";
        check(resolver.resolve(path).has_value());
        edits.push_back({path, TextValue{"e" + std::to_string(e)}});
    }
    const auto applied = apply_tag_field_edits(*layout, tag, *data, edits);
    const auto replayed = replay_tag_field_edits(*layout, tag, *data, edits);
    check(applied.has_value() == replayed.has_value());
    if (applied) {
        check(applied->bytes == *replayed);
        auto split2 = split_tag_container(ByteView(replayed->data(), replayed->size()), replayed->size());
        check(split2.has_value());
        auto layout2 = read_tag_layout(split2->payload);
        check(layout2.has_value());
        check(read_tag_data(split2->payload, *layout2).has_value());
    }

    // However the description repeats itself, the work stays in proportion.
    const TagWork& work = tag_work();
    const std::uint64_t grown = built.tag.size() + 32 * std::uint64_t(edits.size());
    check(work.walked_bytes <= 4 * grown);
    check(work.written_bytes <= 2 * grown);
    check(work.name_bytes <= 5 * built.blob);
    check(work.path_steps <= 8 * (paths.size() + tree_nodes) + 4 * (edits.size() + built.phantom_nodes));
    check(work.option_lists <= 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fields f{data, size};
    run_described(expand(f));
    return 0;
}
