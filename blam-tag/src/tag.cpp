/*
 * Checks the fixed-size header of a tag and reads the layout and the data tree from the payload
 * behind it. The header comes first, then the layout, then the data, which cannot be walked
 * without the layout. The functions that take a payload expect the bytes after the header, so an
 * offset found there needs kTagHeaderSize added to become an offset in the tag. Failures of the
 * layout and data readers are wrapped in one error type, which keeps the inner error for the
 * message.
 */
#include "blam_tag/tag.hpp"

namespace brundax::tag {

namespace {

std::string byte_list(const std::array<std::uint8_t, 4>& b) {
    return "[" + std::to_string(b[0]) + ", " + std::to_string(b[1]) + ", " + std::to_string(b[2]) + ", " +
           std::to_string(b[3]) + "]";
}

// Does no bounds check; read_tag_header calls it after the size test.
std::array<std::uint8_t, 4> four_at(ByteView tag, std::size_t offset) {
    return {tag[offset], tag[offset + 1], tag[offset + 2], tag[offset + 3]};
}

}  // namespace

std::string TagHeader::group_text() const {
    // `group` is already in text order; render_four_cc reverses stored bytes.
    return render_four_cc(std::array<std::uint8_t, 4>{group[3], group[2], group[1], group[0]});
}

std::string format_tag_error(const TagError& e) {
    switch (e.kind) {
        case TagError::Kind::PayloadTooShort:
            return "payload is " + std::to_string(e.length) + " bytes, shorter than the " +
                   std::to_string(kTagHeaderSize) + "-byte container header";
        case TagError::Kind::MissingBlam:
            return "missing BLAM signature at 0x3C (found " + byte_list(e.found) + ")";
        case TagError::Kind::MissingTagMark:
            return "missing tag! signature at 0x40 (found " + byte_list(e.found) + ")";
        case TagError::Kind::PayloadSizeMismatch:
            return "declared payload size " + std::to_string(e.declared) + " does not match chunk size " +
                   std::to_string(e.chunk_size);
        case TagError::Kind::Layout:
            return "layout section: " + format_layout_error(e.layout);
        case TagError::Kind::Data:
            return "data section: " + format_tag_data_error(e.data);
        case TagError::Kind::NoDataSection:
            return "tag has no bdat data section";
    }
    return {};
}

// The first check that fails is the one reported. expected_size is the size of the whole tag,
// header included; without it the declared payload size is not compared with anything.
Expected<TagHeader, TagError> read_tag_header(ByteView tag, std::optional<std::uint64_t> expected_size) {
    TagError e;
    // Must come first, since the reads at fixed offsets below do not check the length.
    if (tag.size() < kTagHeaderSize) {
        e.kind = TagError::Kind::PayloadTooShort;
        e.length = tag.size();
        return unexpected(std::move(e));
    }
    if (load_u32(tag.data() + 0x3C) != four_cc_word("BLAM")) {
        e.kind = TagError::Kind::MissingBlam;
        e.found = four_at(tag, 0x3C);
        return unexpected(std::move(e));
    }
    if (load_u32(tag.data() + 0x40) != four_cc_word("tag!")) {
        e.kind = TagError::Kind::MissingTagMark;
        e.found = four_at(tag, 0x40);
        return unexpected(std::move(e));
    }
    const std::uint32_t payload_size = load_u32(tag.data() + 0x48);
    // Added in 64 bits, so a declared size near the 32-bit limit cannot wrap round and match a
    // small tag.
    if (expected_size && std::uint64_t(payload_size) + kTagHeaderSize != *expected_size) {
        e.kind = TagError::Kind::PayloadSizeMismatch;
        e.declared = std::uint64_t(payload_size) + kTagHeaderSize;
        e.chunk_size = *expected_size;
        return unexpected(std::move(e));
    }
    TagHeader h;
    // The group is stored backwards and turned into text order here: the stored bytes d, c, b, a
    // become "abcd".
    h.group = {tag[0x33], tag[0x32], tag[0x31], tag[0x30]};
    h.version = load_u32(tag.data() + 0x34);
    h.header_word = load_u32(tag.data() + 0x38);
    h.payload_size = payload_size;
    return h;
}

// The payload is a view into the tag and runs to its end, whatever size the header declares.
Expected<SplitTag, TagError> split_tag_container(ByteView tag, std::optional<std::uint64_t> expected_size) {
    auto header = read_tag_header(tag, expected_size);
    if (!header) return unexpected(std::move(header).error());
    return SplitTag{*header, tag.subspan(kTagHeaderSize)};
}

// Gives the offset of the first "bdat" chunk, counted from the start of the payload.
std::optional<std::uint64_t> find_bdat_offset(ByteView payload) {
    for (const TagChunk& c : read_tag_chunks(payload, 0))
        if (chunk_signature_is(c, "bdat")) return c.offset;
    return std::nullopt;
}

// Finds the "tgbl" chunk inside the first "bdat" chunk. That first one decides: if its content is
// malformed the result is none, and later chunks are not tried.
std::optional<TagChunk> find_tag_data_section(ByteView payload) {
    for (const TagChunk& c : read_tag_chunks(payload, 0)) {
        if (!chunk_signature_is(c, "bdat")) continue;
        const ByteView body = c.body;
        // The inner chunk has a 12-byte header, with its signature at 0 and the size of its body
        // at 8.
        if (body.size() < 12) return std::nullopt;
        const std::uint32_t word = load_u32(body.data());
        const std::uint32_t size = load_u32(body.data() + 8);
        // The size is widened before the addition so that it cannot wrap. A "bdat" body of 112
        // bytes admits an inner size of up to 100; a smaller one leaves trailing bytes that are
        // ignored.
        if (!four_cc_printable(word) || std::uint64_t(size) + 12 > body.size()) return std::nullopt;
        TagChunk inner{body.subspan(12, size), 0, word, load_u32(body.data() + 4), size};
        if (!chunk_signature_is(inner, "tgbl")) return std::nullopt;
        return inner;
    }
    return std::nullopt;
}

Expected<TagLayout, TagError> read_tag_layout(ByteView payload) {
    auto layout = read_blay_section(payload);
    if (!layout) {
        TagError e;
        e.kind = TagError::Kind::Layout;
        e.layout = std::move(layout).error();
        return unexpected(std::move(e));
    }
    return std::move(*layout);
}

// The layout must be the one read from the same payload, as it tells the walk how to split the
// data.
Expected<TagData, TagError> read_tag_data(ByteView payload, const TagLayout& layout) {
    const auto root = find_tag_data_section(payload);
    TagError e;
    // A missing "bdat" chunk and one without a well-formed "tgbl" inside give the same error.
    if (!root) {
        e.kind = TagError::Kind::NoDataSection;
        return unexpected(std::move(e));
    }
    auto data = walk_root_block(layout, root->body);
    if (!data) {
        e.kind = TagError::Kind::Data;
        e.data = std::move(data).error();
        return unexpected(std::move(e));
    }
    return std::move(*data);
}

}  // namespace brundax::tag
