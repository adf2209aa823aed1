#pragma once
// The data-section reader: walks the sections of a tag's "bdat" chunk against
// its layout into a tree that mirrors them. Every node is a view into the
// tag's bytes; the tree must not outlive them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blam_tag/chunk.hpp"
#include "blam_tag/layout.hpp"
#include "brundax/expected.hpp"

namespace brundax::tag {

enum class DataNodeKind : std::uint8_t {
    Struct,            // a "struct" field (children) or one element of an array
    StringId,          // "tgsi" section
    Data,              // "tgda" section
    TagReference,      // "tgrf" section
    Array,             // an array owning sections: one Struct node per element
    PageableResource,  // a "tg?c" section
    Phantom,           // an empty "tgst" that belongs to no field
    Block,             // a "tgbl" section, walked into `block`
};

struct DataNode;

// One walked block.
struct BlockData {
    std::vector<std::vector<DataNode>> elements;  // per element, the children of its "tgst"; empty when flags != 0
    ByteView element_bytes;                       // count x element_size bytes
    std::uint32_t element_struct = 0;             // stv4 index of the element struct
    std::uint64_t end = 0;                        // bytes of the block body used
    std::uint32_t count = 0;
    std::uint32_t flags = 0;
    std::uint32_t element_size = 0;
};

struct DataNode {
    DataNodeKind kind = DataNodeKind::Phantom;
    // The node's own section (every kind but Array; for an array element's
    // Struct node, which has no section, an empty chunk).
    TagChunk section;
    std::vector<DataNode> children;  // Struct: its fields' nodes; Array: its element Struct nodes
    BlockData block;                 // Block only

    // PageableResource: the free character of the signature (stored byte 1).
    std::uint8_t resource_char() const noexcept { return std::uint8_t((section.four_cc >> 8) & 0xFF); }
};

// The root block (element struct 0 of the layout at depth 0).
using TagData = BlockData;

struct TagDataError {
    enum class Kind : std::uint8_t {
        TruncatedBlockHeader,      // available
        BlockOverrun,              // count, element_size, available
        ElementSizeUnknown,        // index
        SectionMismatch,           // expected, offset, length, found, excerpt
        NestingTooDeep,            // limit
        PageableResourceMismatch,  // offset, length, excerpt
        SectionNotConsumed,        // used, size, expected (signature), excerpt
        WalkTooCostly,             // limit: the walk's work ceiling was reached
        TreeTooLarge,              // limit: the walk's ceiling of nodes held was reached
    };
    std::string path;  // "root", "root.[0].weapons.[2].damage", ...
    Kind kind = Kind::TruncatedBlockHeader;
    std::uint64_t available = 0;
    std::uint32_t count = 0;
    std::uint32_t element_size = 0;
    std::uint64_t index = 0;
    std::string expected;  // signature
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string found;     // four-CC text, or "<none>"
    std::string excerpt;   // hexadecimal bytes
    std::uint64_t used = 0;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    bool operator==(const TagDataError&) const = default;
};

// "{path}: {reason}".
std::string format_tag_data_error(const TagDataError& error);
// The reason alone.
std::string format_tag_data_reason(const TagDataError& error);

// Nesting limit of blocks and structs in the walk.
inline constexpr std::uint32_t kMaxDataDepth = 64;

// The nodes one walk may hold (each node, block element and section split by
// the alignment pass counts one), whatever the size of the tag: about 150 MiB
// of tree. Every node but an array element stands for a section of at least 12
// bytes, so a tag that came near it would be far larger than any the game
// ships; a tag of a few KiB that decodes to zeros could otherwise pay for
// gigabytes of empty array elements.
inline constexpr std::uint64_t kMaxDataNodes = std::uint64_t(1) << 20;

// Walks the root block body (the "tgbl" body) as element struct 0 at depth 0.
// The work of one walk is bounded; a tag that would exceed it fails with
// `WalkTooCostly`, and one that would hold more than kMaxDataNodes nodes with
// `TreeTooLarge`.
Expected<TagData, TagDataError> walk_root_block(const TagLayout& layout, ByteView root_body);
// Walks any block body with the given element struct at the given depth
// (errors name their path from "root" as if the block were the root).
Expected<BlockData, TagDataError> walk_tag_block(const TagLayout& layout, ByteView body,
                                                 std::uint32_t element_struct, std::uint32_t depth);

namespace detail {
// Internal: the hash of the walk's memo of failed struct sections, by the
// section's address and length, its struct and its depth. The tag's bytes
// choose all but the address's base, so it goes through the per-process keyed
// hash.
std::size_t memo_key_hash(std::uint64_t address, std::uint64_t length, std::uint32_t range,
                          std::uint32_t depth) noexcept;
}  // namespace detail

}  // namespace brundax::tag
