#pragma once
// The tag container: the 76-byte header and the entry points every caller of
// the tag format uses (split, layout, data section, data tree).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "blam_tag/chunk.hpp"
#include "blam_tag/data.hpp"
#include "blam_tag/layout.hpp"
#include "brundax/expected.hpp"

namespace brundax::tag {

inline constexpr std::size_t kTagHeaderSize = 76;

struct TagHeader {
    std::array<std::uint8_t, 4> group{};  // text order, e.g. the bytes of "bipd"
    std::uint32_t version = 0;            // word at 0x34
    std::uint32_t header_word = 0;        // word at 0x38
    std::uint32_t payload_size = 0;       // word at 0x48

    std::string group_text() const;  // the group as text ("." for unprintable bytes)
    bool operator==(const TagHeader&) const = default;
};

struct TagError {
    enum class Kind : std::uint8_t {
        PayloadTooShort,      // length
        MissingBlam,          // found
        MissingTagMark,       // found
        PayloadSizeMismatch,  // declared, chunk_size
        Layout,               // layout
        Data,                 // data
        NoDataSection,
    };
    Kind kind = Kind::PayloadTooShort;
    std::uint64_t length = 0;
    std::array<std::uint8_t, 4> found{};
    std::uint64_t declared = 0;    // payload-size word + 76
    std::uint64_t chunk_size = 0;  // the expected size given by the caller
    LayoutError layout;
    TagDataError data;
    bool operator==(const TagError&) const = default;
};

std::string format_tag_error(const TagError& error);

struct SplitTag {
    TagHeader header;
    ByteView payload;  // every byte after offset 76
};

Expected<TagHeader, TagError> read_tag_header(ByteView tag,
                                              std::optional<std::uint64_t> expected_size = std::nullopt);
Expected<SplitTag, TagError> split_tag_container(ByteView tag,
                                                 std::optional<std::uint64_t> expected_size = std::nullopt);
// The root block: the "tgbl" chunk at the start of the first "bdat" chunk's body
// (offset 0 within that body), or nothing.
std::optional<TagChunk> find_tag_data_section(ByteView payload);
// Header offset of the first "bdat" chunk of the payload's chunk list.
std::optional<std::uint64_t> find_bdat_offset(ByteView payload);
Expected<TagLayout, TagError> read_tag_layout(ByteView payload);
Expected<TagData, TagError> read_tag_data(ByteView payload, const TagLayout& layout);

}  // namespace brundax::tag
