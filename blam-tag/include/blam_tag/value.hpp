#pragma once
// Typed field values: reading a field's bytes by its type name, showing a
// value as text, parsing the user's text for a field and writing a value
// back into the field's bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "blam_tag/chunk.hpp"
#include "blam_tag/layout.hpp"
#include "brundax/expected.hpp"

namespace brundax::tag {

struct IntegerValue { std::int64_t value = 0; bool operator==(const IntegerValue&) const = default; };
struct RealValue { float value = 0; bool operator==(const RealValue&) const = default; };
struct RealVectorValue { std::vector<float> values; bool operator==(const RealVectorValue&) const = default; };
struct IntegerVectorValue { std::vector<std::int64_t> values; bool operator==(const IntegerVectorValue&) const = default; };
struct EnumValue {
    std::int64_t value = 0;             // the option index
    std::optional<std::string> name;    // the option's name
    bool operator==(const EnumValue&) const = default;
};
struct FlagsValue {
    std::uint64_t value = 0;
    std::vector<std::string> names;     // one per set bit, lowest first
    bool operator==(const FlagsValue&) const = default;
};
struct BlockIndexValue { std::int64_t value = -1; bool operator==(const BlockIndexValue&) const = default; };
struct TextValue { std::string text; bool operator==(const TextValue&) const = default; };
struct FourCcValue { std::string text; bool operator==(const FourCcValue&) const = default; };
struct TagReferenceValue {
    std::string group;  // four-CC text of the referenced tag's group
    std::string path;
    bool operator==(const TagReferenceValue&) const = default;
};
struct ColourValue { std::string text; bool operator==(const ColourValue&) const = default; };
struct RawBytesValue { Bytes bytes; bool operator==(const RawBytesValue&) const = default; };
struct NoValue { bool operator==(const NoValue&) const = default; };

// The kinds, in the order of FieldValue's alternatives.
enum class FieldValueKind : std::uint8_t {
    Integer, Real, RealVector, IntegerVector, Enum, Flags, BlockIndex, Text, FourCc, TagReference, Colour,
    RawBytes, NoValue,
};

// The typed value of one field: a plain value, copies own their texts.
struct FieldValue {
    using Variant = std::variant<IntegerValue, RealValue, RealVectorValue, IntegerVectorValue, EnumValue,
                                 FlagsValue, BlockIndexValue, TextValue, FourCcValue, TagReferenceValue,
                                 ColourValue, RawBytesValue, NoValue>;
    Variant v{NoValue{}};

    FieldValue() = default;
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, FieldValue>)
    FieldValue(T&& alternative) : v(std::forward<T>(alternative)) {}

    FieldValueKind kind() const noexcept { return FieldValueKind(v.index()); }
    template <class T> const T* get_if() const noexcept { return std::get_if<T>(&v); }
    bool operator==(const FieldValue&) const = default;
};

// The kind's name used in messages: "an integer", "a real", ..., "no value".
std::string_view field_value_kind_name(FieldValueKind kind) noexcept;

struct ValueParseError {
    // DoesNotFit: a number whose value the field's type cannot hold (a real
    // that is infinite, not a number, or beyond the float range). Empty: a
    // blank text for a type that has no empty value (numbers, options,
    // colours, four-character codes).
    enum class Kind : std::uint8_t { NotValid, NotAnOption, NotSettable, DoesNotFit, Empty };
    Kind kind = Kind::NotValid;
    std::string type_name;
    std::string text;
    bool operator==(const ValueParseError&) const = default;
};
std::string format_value_parse_error(const ValueParseError& error);

struct ValueEncodeError {
    enum class Kind : std::uint8_t { CannotHold, DoesNotFit, WrongCount, TooSmall, NotEditableInPlace };
    Kind kind = Kind::CannotHold;
    std::string type_name;
    std::string detail;          // CannotHold: the kind name; DoesNotFit: the value text
    std::uint64_t expected = 0;  // WrongCount: count; TooSmall: bytes needed
    std::uint64_t given = 0;     // WrongCount: count given; TooSmall: bytes the field has
    bool operator==(const ValueEncodeError&) const = default;
};
std::string format_value_encode_error(const ValueEncodeError& error);

// The fixed width of a type's values, when the type has one.
std::optional<std::uint32_t> field_type_width(std::string_view type_name) noexcept;

// Reads the field's value from its bytes (never fails).
FieldValue decode_field_value(const TagLayout& layout, const LayoutField& field, ByteView bytes);
// Reads a tag-reference section body (never fails).
FieldValue decode_tag_reference(ByteView body);
// The display text of a value.
std::string format_field_value(const FieldValue& value);
// A real as fixed-point text with up to six decimals, never an exponent.
std::string format_real(float x);
// The debug form of a text: quoted, with escapes.
std::string quote_text(std::string_view text);
// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(ByteView bytes);

Expected<FieldValue, ValueParseError> parse_field_value_text(const TagLayout& layout, const LayoutField& field,
                                                             std::string_view text);
// Parses by type name with the given option names (the layout-free core of
// parse_field_value_text).
Expected<FieldValue, ValueParseError> parse_value_text(std::string_view type_name,
                                                       const std::vector<std::string>& options,
                                                       std::string_view text);
Expected<void, ValueEncodeError> encode_field_value(std::string_view type_name, const FieldValue& value,
                                                   std::span<std::uint8_t> target);

}  // namespace brundax::tag
