#pragma once
// Field paths: "weapons[2].damage" names one field of a tag from its root
// struct. Resolution finds the field's bytes, type, value and section.

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <unordered_map>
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

// Resolves many field paths against one tag: each path costs the reading of
// its own parts, whatever the size of the structs it passes through, and what
// it learns of the data tree is kept for the paths after it. The layout, the
// tag bytes and the tree must outlive it.
class FieldResolver {
public:
    FieldResolver(const TagLayout& layout, ByteView tag, const TagData& data);
    FieldResolver(const FieldResolver&) = delete;
    FieldResolver& operator=(const FieldResolver&) = delete;

    // As resolve_tag_field_path; without `with_value` the location's value is
    // left as no value, and the field's bytes are not read.
    Expected<FieldLocation, FieldPathError> resolve(std::string_view path, bool with_value = true);

private:
    // Where the nodes of a struct's section-owning fields stand in its node
    // list, for lists that hold phantom sections between them.
    struct Owners {
        bool plain = true;                // no phantoms: the k-th owner's node is the k-th node
        std::vector<std::uint32_t> at;    // else the positions of the nodes that are not phantoms
    };
    const DataNode* owner_node(std::span<const DataNode> nodes, std::uint32_t rank);
    std::optional<std::uint32_t> find_field(std::uint32_t range, std::string_view name) const;

    const TagLayout& layout_;
    ByteView tag_;
    const TagData& data_;
    std::unordered_map<const DataNode*, Owners> owners_;
};

// A string-id node's whole body as text when it is valid UTF-8.
std::optional<std::string> field_value_as_text(const DataNode& node);

}  // namespace brundax::tag
