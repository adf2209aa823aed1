// Fuzz target over the whole read path of a tag: header, layout, data walk,
// display tree, and the value text of every node.

#include <cstddef>
#include <cstdint>

#include "blam_tag/blam_tag.hpp"

using namespace brundax::tag;

namespace {

void touch(const std::vector<FieldTreeNode>& nodes) {
    for (const FieldTreeNode& n : nodes) {
        (void)format_field_value(n.value);
        touch(n.children);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView tag(data, size);
    auto split = split_tag_container(tag);
    if (!split) {
        (void)format_tag_error(split.error());
        return 0;
    }
    auto layout = read_tag_layout(split->payload);
    if (!layout) {
        (void)format_tag_error(layout.error());
        return 0;
    }
    for (std::uint32_t r = 0; r < layout_field_ranges(*layout).size(); ++r) (void)layout_range_size(*layout, r);
    for (const LayoutField& f : layout->fields) {
        (void)field_has_section(*layout, f);
        (void)layout_option_names(*layout, f);
    }
    auto tree = read_tag_data(split->payload, *layout);
    if (!tree) {
        (void)format_tag_error(tree.error());
        return 0;
    }
    const auto nodes = build_tag_field_tree(*layout, *tree);
    touch(nodes);

    // Writing the tree back gives a tag that reads again, with the same shape.
    const auto bdat = find_bdat_offset(split->payload);
    if (!bdat) __builtin_trap();
    const Bytes rewritten = assemble_rewritten_tag(tag, *bdat, serialize_block(*tree));
    const ByteView again(rewritten.data(), rewritten.size());
    auto split2 = split_tag_container(again, again.size());
    if (!split2) __builtin_trap();
    auto layout2 = read_tag_layout(split2->payload);
    if (!layout2) __builtin_trap();
    auto tree2 = read_tag_data(split2->payload, *layout2);
    if (!tree2 || tree2->end != tree->end || tree2->count != tree->count ||
        tree2->elements.size() != tree->elements.size())
        __builtin_trap();
    // Resolving the first field of the root struct never fails unexpectedly.
    if (!nodes.empty()) (void)resolve_tag_field_path(*layout, tag, *tree, nodes.front().name);
    return 0;
}
