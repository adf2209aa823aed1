#pragma once
// The display tree of a tag: named, typed, valued fields, bounded in depth,
// elements per block and nodes in all.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blam_tag/data.hpp"
#include "blam_tag/layout.hpp"
#include "blam_tag/value.hpp"

namespace brundax::tag {

enum class FieldNodeKind : std::uint8_t { Field, Struct, Block, Element, Array };
std::string_view field_node_kind_name(FieldNodeKind kind) noexcept;  // "field", "struct", ...

struct FieldTreeNode {
    std::string name;
    std::string type;
    // The field's option names (none: null): one list per tree, which every
    // node of the field shares.
    std::shared_ptr<const std::vector<std::string>> options;
    std::vector<FieldTreeNode> children;
    std::optional<std::string> block;
    FieldValue value;
    std::optional<std::uint32_t> max_count;
    std::optional<std::uint32_t> count;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    FieldNodeKind kind = FieldNodeKind::Field;
};

struct FieldTreeLimits {
    std::uint32_t element_limit = 64;     // elements listed per block
    std::uint32_t node_budget = 200'000;  // field, struct, block and array nodes before element listing stops
    // Hard ceiling on all nodes of one tree (elements included): past it no
    // node at all is made, so fan-out of nested structs cannot run away.
    std::uint32_t node_ceiling = 400'000;
    // Hard ceiling on the bytes of text the tree holds (names, types, block
    // names, option names and values), each as an answer writes it: a name or
    // an option list is written out with every node of its field, so a long
    // one in a layout would otherwise multiply. Past it no further node is made.
    std::uint64_t text_ceiling = std::uint64_t(64) << 20;
};
inline constexpr std::uint32_t kMaxTreeDepth = 64;

std::vector<FieldTreeNode> build_tag_field_tree(const TagLayout& layout, const TagData& data,
                                                const FieldTreeLimits& limits = {});
// Every node of the list and below it.
std::uint64_t count_field_tree_nodes(const std::vector<FieldTreeNode>& nodes);

}  // namespace brundax::tag
