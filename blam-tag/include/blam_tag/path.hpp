#pragma once
// Field paths: "weapons[2].damage" names one field of a tag from its root
// struct. Resolution finds the field's bytes, type, value and section.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blam_tag/data.hpp"
#include "blam_tag/layout.hpp"
#include "blam_tag/value.hpp"
#include "brundax/expected.hpp"

namespace brundax::tag {

struct PathPart {
    std::string name;
    std::optional<std::uint64_t> index;
    bool operator==(const PathPart&) const = default;
};

struct SectionSpan {
    std::uint64_t offset = 0;  // of the section body, from the first byte of the tag bytes
    std::uint64_t length = 0;
    bool operator==(const SectionSpan&) const = default;
};

struct FieldLocation {
    std::optional<SectionSpan> section;  // for string-id, data and tag-reference fields
    std::string type_name;
    FieldValue value;
    std::uint64_t offset = 0;  // of the field's own bytes, from the first byte of the tag bytes
    std::uint64_t size = 0;    // never 0
    LayoutField field;
};

struct FieldPathError {
    enum class Kind : std::uint8_t { Parse, NoField, NotIndexable, IndexOutOfRange, NoValueBytes, NoDataSection, Encode };
    Kind kind = Kind::NoDataSection;
    ValueParseError parse;    // Parse
    ValueEncodeError encode;  // Encode
    std::string name;         // NoField
    std::string context;      // NoField
    std::string path;         // NotIndexable, IndexOutOfRange, NoValueBytes
    std::uint64_t index = 0;  // IndexOutOfRange
    std::uint32_t count = 0;  // IndexOutOfRange
    bool operator==(const FieldPathError&) const = default;

    static FieldPathError no_data_section() { return FieldPathError{}; }
    static FieldPathError from(ValueEncodeError e) {
        FieldPathError f;
        f.kind = Kind::Encode;
        f.encode = std::move(e);
        return f;
    }
    static FieldPathError from(ValueParseError e) {
        FieldPathError f;
        f.kind = Kind::Parse;
        f.parse = std::move(e);
        return f;
    }
};

std::string format_field_path_error(const FieldPathError& error);

// Never fails; a text without any part gives an empty list.
std::vector<PathPart> parse_field_path(std::string_view text);

// `tag` must be the buffer the data tree was read from (the whole tag, its
// header included), so that offsets count from its first byte.
Expected<FieldLocation, FieldPathError> resolve_tag_field_path(const TagLayout& layout, ByteView tag,
                                                               const TagData& data, std::string_view path);

// A string-id node's whole body as text when it is valid UTF-8.
std::optional<std::string> field_value_as_text(const DataNode& node);

}  // namespace brundax::tag
