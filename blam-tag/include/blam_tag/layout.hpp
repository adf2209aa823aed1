#pragma once
// The layout schema a tag carries for its group ("blay" chunk): field types,
// fields, structs, blocks, fixed arrays and option lists, with the lookups
// every other part of the tag format builds on. Lookups never fail: what does
// not resolve is absent.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blam_tag/chunk.hpp"
#include "brundax/expected.hpp"

namespace brundax::tag {

struct LayoutFieldType {
    std::uint32_t name = 0;  // string offset
    std::uint32_t size = 0;
    std::uint32_t reserved = 0;
};

struct LayoutField {
    std::uint32_t name = 0;   // string offset
    std::uint32_t type = 0;   // index into field_types
    std::uint32_t extra = 0;  // meaning depends on the type name
    bool operator==(const LayoutField&) const = default;
};

struct LayoutBlock {
    std::uint32_t name = 0;
    std::uint32_t max_count = 0;
    std::uint32_t element_struct = 0;
};

struct LayoutStruct {
    std::uint32_t reserved0 = 0, reserved1 = 0, reserved2 = 0, reserved3 = 0;
    std::uint32_t name = 0;
    std::uint32_t first_field = 0;
    std::uint32_t reserved6 = 0;
};

struct LayoutArray {
    std::uint32_t reserved = 0;
    std::uint32_t count = 0;
    std::uint32_t element_struct = 0;
};

struct LayoutOptionList {
    std::uint32_t reserved = 0;
    std::uint32_t count = 0;
    std::uint32_t first = 0;
};

// The fields [start, end) of `fields`; `end` is the index of the terminator.
struct FieldRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(const FieldRange&) const = default;
};

// What a field type's name makes of a field, resolved once per layout.
enum class FieldTypeClass : std::uint8_t {
    Unnamed,           // type index out of range or name unreadable
    Other,             // any name with no special meaning to the schema or the data walk
    Struct,            // "struct"
    Array,             // "array"
    Pad,               // "pad"
    Block,             // "block"
    Data,              // "data"
    StringId,          // "string id"
    TagReference,      // "tag reference"
    PageableResource,  // "pageable resource"
    Terminator,        // "terminator X"
};

namespace detail {
struct LayoutCache;
}

// The parsed schema. Views (`strings`, chunk bodies) borrow the payload it was
// read from: a layout must not outlive those bytes. Lookup tables are built on
// first use under once-only guards, so a layout may be shared between threads.
class TagLayout {
public:
    std::vector<std::uint32_t> option_offsets;
    std::vector<LayoutFieldType> field_types;
    std::vector<LayoutField> fields;
    std::vector<LayoutBlock> blocks;
    std::vector<LayoutStruct> structs;
    std::vector<LayoutArray> arrays;
    std::vector<LayoutOptionList> option_lists;
    std::vector<TagChunk> chunks;  // the whole tgly chunk list
    ByteView strings;              // the "str*" body
    std::uint32_t version = 0;
    std::uint32_t blay_size = 0;
    std::array<std::uint32_t, 19> header_words{};

    TagLayout();
    ~TagLayout();
    TagLayout(const TagLayout& other);             // copies the tables, not the built caches
    TagLayout& operator=(const TagLayout& other);
    TagLayout(TagLayout&& other) noexcept;
    TagLayout& operator=(TagLayout&& other) noexcept;

    detail::LayoutCache& cache() const;  // internal: the lazily built tables

private:
    mutable std::unique_ptr<detail::LayoutCache> cache_;
};

struct LayoutError {
    enum class Kind : std::uint8_t { TooShort, NotBlay, BadVersion, NoTgly, NoStrings };
    Kind kind = Kind::TooShort;
    std::uint64_t length = 0;  // TooShort: the payload length
    std::string four_cc;       // NotBlay: the text found
    std::uint32_t version = 0; // BadVersion
    bool operator==(const LayoutError&) const = default;
};

// Parses the "blay" chunk at offset 0 of the payload (the tag bytes after the
// 76-byte container header).
Expected<TagLayout, LayoutError> read_blay_section(ByteView payload);
std::string format_layout_error(const LayoutError& error);

// The NUL-terminated UTF-8 name at a byte offset of the string blob (up to the
// blob's end when no NUL follows); absent when out of range or not UTF-8.
std::optional<std::string_view> layout_string_at(const TagLayout& layout, std::uint32_t offset);

// The type name of a field; absent when its type index or name does not resolve.
std::optional<std::string_view> layout_type_name(const TagLayout& layout, const LayoutField& field);
// The field's name; absent when unreadable.
std::optional<std::string_view> layout_field_name(const TagLayout& layout, const LayoutField& field);
// How the schema and the data walk treat the field's type.
FieldTypeClass layout_field_class(const TagLayout& layout, const LayoutField& field);

const std::vector<FieldRange>& layout_field_ranges(const TagLayout& layout);
std::optional<std::uint32_t> layout_struct_range(const TagLayout& layout, std::uint32_t struct_index);
std::optional<std::uint32_t> layout_last_range(const TagLayout& layout);

// Byte size of one field (callers start at depth 0) and of one struct
// instance (the fields of a range). Sizes resolve through at most 128 levels
// of nesting; deeper or self-referring schemas give absent sizes.
std::optional<std::uint32_t> layout_field_size(const TagLayout& layout, std::uint32_t type_index,
                                               std::uint32_t extra, std::uint32_t depth = 0);
std::optional<std::uint32_t> layout_range_size(const TagLayout& layout, std::uint32_t range_index);

bool field_is_terminator(const TagLayout& layout, const LayoutField& field);
bool field_has_options(const TagLayout& layout, const LayoutField& field);
// The option names of an enum or flags field, in stored order, names that do
// not resolve left out. One list copies at most the string blob's size plus
// this many bytes of names; it ends before the first name past that.
inline constexpr std::uint64_t kOptionNameBytesFloor = 64 * 1024;
std::vector<std::string> layout_option_names(const TagLayout& layout, const LayoutField& field);

// The signature of the section a field of this type owns, or empty.
std::string_view section_for(std::string_view type_name) noexcept;

// True when the field owns a data section, or, for an array, when its element
// struct has a field that does (each array level counts two of the 64 levels).
// A "struct" field whose struct has no field range owns none: the data walk
// skips such a field, and the two must agree.
bool field_has_section(const TagLayout& layout, const LayoutField& field, std::uint32_t depth = 0);

}  // namespace brundax::tag
