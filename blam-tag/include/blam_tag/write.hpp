#pragma once
// The section writer: a walked data tree written back into section bytes,
// with substituted bodies, and the assembly of a rewritten tag.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "blam_tag/data.hpp"
#include "blam_tag/path.hpp"
#include "brundax/expected.hpp"

namespace brundax::tag {

// One leaf section (string id, data, tag reference) whose body starts
// `offset` bytes after `base` is written with `body`.
struct SectionReplacement {
    Bytes body;
    ByteView base;
    std::uint64_t offset = 0;
};

// The substitutions of rewrite_tag_blocks; offsets count from the start of the
// tag's bytes (the container header included).
struct BlockRewrite {
    ByteView base;
    std::map<std::uint64_t, Bytes> section_bodies;   // by the offset of the old body
    std::map<std::uint64_t, Bytes> block_bodies;     // by the offset of the block's element data
    std::map<std::uint64_t, Bytes> element_patches;  // laid over element data at that offset
};

// The new body of a block's "tgbl" section.
Bytes serialize_block(const BlockData& block, const SectionReplacement* replacement = nullptr);
void write_block_body(Bytes& out, const BlockData& block, const SectionReplacement* replacement = nullptr);
Bytes write_data_nodes(const std::vector<DataNode>& nodes, const SectionReplacement* replacement = nullptr);
void write_block_body_patched(Bytes& out, const BlockData& block, const BlockRewrite& rewrite);
Bytes write_data_nodes_patched(const std::vector<DataNode>& nodes, const BlockRewrite& rewrite);

// The tag's bytes up to the first "bdat" chunk (header offset `bdat_offset`
// in the payload), then a "bdat" chunk holding one "tgbl" chunk with
// `root_body`; the payload-size word follows the new length.
Bytes assemble_rewritten_tag(ByteView tag, std::uint64_t bdat_offset, const Bytes& root_body);

// Rebuilds the tag with the rewrite's substitutions; fails only when the tag
// does not read ("the tag has no bdat data section").
Expected<Bytes, FieldPathError> rewrite_tag_blocks(ByteView tag, const BlockRewrite& rewrite);
// The same for a tag whose data tree `data` the caller has walked already.
Expected<Bytes, FieldPathError> rewrite_tag_blocks(ByteView tag, const BlockData& data, const BlockRewrite& rewrite);

}  // namespace brundax::tag
