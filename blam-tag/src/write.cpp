/*
 * Turns parsed data nodes back into chunk bytes, copying bodies from the views the nodes hold
 * unless a replacement applies. Replacements are matched by position: the distance from the
 * rewrite's base to a node's bytes is the lookup key, so base and nodes must view the same buffer.
 * Chunk sizes are not computed ahead; a header is written with a zero size and filled in after its
 * body. rewrite_tag_blocks runs the whole path: it writes a new root body, then
 * assemble_rewritten_tag puts the old prefix and fresh outer headers in front of it.
 */
#include "blam_tag/write.hpp"

#include <algorithm>
#include <cstring>

#include "blam_tag/tag.hpp"
#include "blam_tag/work.hpp"

namespace brundax::tag {

namespace {

// Low byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void put_u32(Bytes& out, std::uint32_t v) {
    const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    out.insert(out.end(), b, b + 4);
}
// Overwrites four bytes that must already be in `out`; it never grows the buffer.
void set_u32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
}
void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// A pointer below `base` gives 0, the same as one at its start.
std::uint64_t offset_from(ByteView base, const std::uint8_t* p) {
    return p >= base.data() ? std::uint64_t(p - base.data()) : 0;
}

// A chunk header whose size (and, when asked, second word) is filled in once
// the body is written.
struct OpenChunk {
    // An index and not a pointer, since `out` may reallocate while the body is written.
    std::size_t at;
    bool size_as_version;
};
OpenChunk open_chunk(Bytes& out, std::uint32_t four_cc, std::uint32_t version, bool size_as_version) {
    const std::size_t at = out.size();
    put_u32(out, four_cc);
    put_u32(out, version);
    put_u32(out, 0);
    return {at, size_as_version};
}
// Must run right after the last body byte, because everything from the header to the end of `out`
// counts as body. A chunk opened at 100 with `out` now 120 bytes long gets size 120 - 100 - 12 =
// 8.
void close_chunk(Bytes& out, OpenChunk c) {
    const std::uint32_t size = std::uint32_t(out.size() - c.at - 12);
    set_u32(out, c.at + 8, size);
    if (c.size_as_version) set_u32(out, c.at + 4, size);
}

const std::uint32_t kTgbl = four_cc_word("tgbl");
const std::uint32_t kTgst = four_cc_word("tgst");

// The default stands for TagReference, the only other kind that node() passes in.
std::uint32_t leaf_signature(DataNodeKind kind) {
    switch (kind) {
        case DataNodeKind::StringId: return four_cc_word("tgsi");
        case DataNodeKind::Data: return four_cc_word("tgda");
        default: return four_cc_word("tgrf");
    }
}

// The writer of both forms: plain (with an optional single replacement) and
// patched (with a BlockRewrite).
class Writer {
public:
    // Callers set at most one of the two pointers; with both null every body is copied as it was
    // read. The objects are not copied and must outlive the writer.
    Writer(const SectionReplacement* replacement, const BlockRewrite* rewrite)
        : replacement_(replacement), rewrite_(rewrite) {}

    void nodes(Bytes& out, const std::vector<DataNode>& list) {
        for (const DataNode& n : list) node(out, n);
    }

    // Writes what follows a tgbl header: count, flags, the element bytes in one run, then one tgst
    // chunk per entry of `elements`. The count comes from the block itself, not from the number of
    // entries.
    void block_body(Bytes& out, const BlockData& block) {
        put_u32(out, block.count);
        put_u32(out, block.flags);
        const std::size_t data_at = out.size();
        append(out, block.element_bytes);
        if (rewrite_) {
            // Patches are keyed by their offset from the rewrite's base, so the block's own range
            // in that buffer selects them. One that starts before `s` is not picked up here, even
            // if it reaches into the block.
            const std::uint64_t s = offset_from(rewrite_->base, block.element_bytes.data());
            const std::uint64_t len = block.element_bytes.size();
            for (auto it = rewrite_->element_patches.lower_bound(s);
                 it != rewrite_->element_patches.end() && it->first < s + len; ++it) {
                const std::uint64_t at = it->first - s;
                // Clips a patch at the end of the element bytes so it cannot run past them. With s
                // = 200 and len = 16, an 8-byte patch at 212 gives at = 12 and copies only 4
                // bytes.
                const std::size_t n = std::size_t(std::min<std::uint64_t>(it->second.size(), len - at));
                if (n) std::memcpy(out.data() + data_at + at, it->second.data(), n);
            }
        }
        for (const auto& children : block.elements) {
            const OpenChunk c = open_chunk(out, kTgst, 0, true);
            nodes(out, children);
            close_chunk(out, c);
        }
    }

private:
    // Finds the new body for a leaf by where its old body starts, or returns null to keep the old
    // one. The pointer refers to bytes owned by the replacement or the rewrite, so nothing is
    // copied until node() appends them.
    const Bytes* substitute_leaf(const DataNode& n) const {
        if (replacement_) {
            if (offset_from(replacement_->base, n.section.body.data()) == replacement_->offset)
                return &replacement_->body;
        } else if (rewrite_) {
            const auto it = rewrite_->section_bodies.find(offset_from(rewrite_->base, n.section.body.data()));
            if (it != rewrite_->section_bodies.end()) return &it->second;
        }
        return nullptr;
    }

    void node(Bytes& out, const DataNode& n) {
        switch (n.kind) {
            case DataNodeKind::Block: {
                // A replaced block is written verbatim and its children are not visited, so
                // element patches and section bodies inside it have no effect. The stored bytes
                // must be a complete body, with count and flags in front.
                if (rewrite_) {
                    // Keyed by the offset of the element data, 8 bytes into the body.
                    const auto it = rewrite_->block_bodies.find(offset_from(rewrite_->base, n.block.element_bytes.data()));
                    if (it != rewrite_->block_bodies.end()) {
                        put_u32(out, kTgbl);
                        put_u32(out, 0);
                        put_u32(out, std::uint32_t(it->second.size()));
                        out.insert(out.end(), it->second.begin(), it->second.end());
                        return;
                    }
                }
                const OpenChunk c = open_chunk(out, kTgbl, 0, false);
                // Reserves capacity only; the bytes written do not depend on it.
                out.reserve(out.size() + std::size_t(n.block.end));
                block_body(out, n.block);
                close_chunk(out, c);
                return;
            }
            // A tgst header carries its body size twice, in the version word and in the size word,
            // hence the `true`.
            case DataNodeKind::Struct: {
                const OpenChunk c = open_chunk(out, kTgst, 0, true);
                nodes(out, n.children);
                close_chunk(out, c);
                return;
            }
            case DataNodeKind::StringId:
            case DataNodeKind::Data:
            case DataNodeKind::TagReference: {
                const Bytes* body = substitute_leaf(n);
                put_u32(out, leaf_signature(n.kind));
                put_u32(out, 0);
                if (body) {
                    put_u32(out, std::uint32_t(body->size()));
                    out.insert(out.end(), body->begin(), body->end());
                } else {
                    put_u32(out, std::uint32_t(n.section.body.size()));
                    append(out, n.section.body);
                }
                return;
            }
            case DataNodeKind::PageableResource:
                // Stored bytes "c", the node's own character, "g", "t".
                put_u32(out, std::uint32_t('c') | (std::uint32_t(n.resource_char()) << 8) |
                                 (std::uint32_t('g') << 16) | (std::uint32_t('t') << 24));
                // The version is carried over here, while leaf chunks above are written with 0.
                // Replacements are not looked up for this kind.
                put_u32(out, n.section.version);
                put_u32(out, std::uint32_t(n.section.body.size()));
                append(out, n.section.body);
                return;
            // Written as a bare 12-byte tgst header with zero version and size, so the chunk keeps
            // its place among its siblings.
            case DataNodeKind::Phantom:
                put_u32(out, kTgst);
                put_u32(out, 0);
                put_u32(out, 0);
                return;
            // An array has no chunk of its own. Struct elements lose their wrapper too: their
            // children follow one another directly in the parent's body.
            case DataNodeKind::Array:
                for (const DataNode& element : n.children) {
                    if (element.kind == DataNodeKind::Struct) nodes(out, element.children);
                    else node(out, element);
                }
                return;
        }
    }

    const SectionReplacement* replacement_;
    const BlockRewrite* rewrite_;
};

}  // namespace

void write_block_body(Bytes& out, const BlockData& block, const SectionReplacement* replacement) {
    Writer(replacement, nullptr).block_body(out, block);
}

// Returns the body alone; a caller that needs a chunk must add the tgbl header.
Bytes serialize_block(const BlockData& block, const SectionReplacement* replacement) {
    Bytes out;
    out.reserve(std::size_t(block.end));
    write_block_body(out, block, replacement);
    return out;
}

Bytes write_data_nodes(const std::vector<DataNode>& nodes, const SectionReplacement* replacement) {
    Bytes out;
    Writer(replacement, nullptr).nodes(out, nodes);
    return out;
}

// Patches reach the elements of `block` itself, but block_bodies is consulted only for blocks
// nested in it, since that lookup happens in node().
void write_block_body_patched(Bytes& out, const BlockData& block, const BlockRewrite& rewrite) {
    Writer(nullptr, &rewrite).block_body(out, block);
}

Bytes write_data_nodes_patched(const std::vector<DataNode>& nodes, const BlockRewrite& rewrite) {
    Bytes out;
    Writer(nullptr, &rewrite).nodes(out, nodes);
    return out;
}

// Keeps the tag up to its bdat chunk and ends the result with the new root body. `bdat_offset`
// counts from the end of the container header, which is why the header size is added.
Bytes assemble_rewritten_tag(ByteView tag, std::uint64_t bdat_offset, const Bytes& root_body) {
    Bytes out;
    const std::size_t prefix = std::size_t(std::min<std::uint64_t>(kTagHeaderSize + bdat_offset, tag.size()));
    out.reserve(prefix + root_body.size() + 100);
    out.insert(out.end(), tag.begin(), tag.begin() + std::ptrdiff_t(prefix));
    put_u32(out, four_cc_word("bdat"));
    put_u32(out, 1);
    // The bdat body is the whole tgbl chunk, header included: a root body of 8 bytes gives tgbl
    // size 8 and bdat size 20.
    put_u32(out, std::uint32_t(root_body.size() + 12));
    put_u32(out, kTgbl);
    put_u32(out, 0);
    put_u32(out, std::uint32_t(root_body.size()));
    out.insert(out.end(), root_body.begin(), root_body.end());
    // The word at 0x48 declares the payload size, which excludes the container header. The size
    // check keeps set_u32 inside `out` when the prefix was cut short.
    if (out.size() >= kTagHeaderSize) set_u32(out, 0x48, std::uint32_t(out.size() - kTagHeaderSize));
    return out;
}

// Parses header, layout and data in turn, each needing the one before. A failure in any of them is
// reported as no_data_section, so the parser's own reason is not passed on.
Expected<Bytes, FieldPathError> rewrite_tag_blocks(ByteView tag, const BlockRewrite& rewrite) {
    const auto header = read_tag_header(tag);
    if (!header) return unexpected(FieldPathError::no_data_section());
    const ByteView payload = tag.subspan(kTagHeaderSize);
    const auto layout = read_tag_layout(payload);
    if (!layout) return unexpected(FieldPathError::no_data_section());
    const auto data = read_tag_data(payload, *layout);
    if (!data) return unexpected(FieldPathError::no_data_section());
    return rewrite_tag_blocks(tag, *data, rewrite);
}

// For callers that have already parsed the tag. `tag` must hold at least the container header,
// which is cut off here unchecked, and `data` must be its root block.
Expected<Bytes, FieldPathError> rewrite_tag_blocks(ByteView tag, const BlockData& data, const BlockRewrite& rewrite) {
    const auto bdat = find_bdat_offset(tag.subspan(kTagHeaderSize));
    if (!bdat) return unexpected(FieldPathError::no_data_section());
    Bytes root;
    root.reserve(std::size_t(data.end));
    write_block_body_patched(root, data, rewrite);
    // Counts the root body only, not the copied prefix or the outer headers.
    tag_work().written_bytes += root.size();
    return assemble_rewritten_tag(tag, *bdat, root);
}

}  // namespace brundax::tag
