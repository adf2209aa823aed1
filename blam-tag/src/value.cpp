/*
 * Converts tag field values between three forms: little-endian bytes in a field, a FieldValue, and
 * text for people. Each direction starts by turning the layout's type name into a TypeInfo, whose
 * group picks the branch and whose width sets the byte count. Bytes go through decode_field_value
 * and then format_field_value to be shown; entered text goes through parse_field_value_text or
 * parse_value_text and then encode_field_value to be stored. Parsing checks only the form of the
 * text, while encoding checks range, component count and room in the target, so a parsed value may
 * still be refused there. Option names for enums and flags come from the layout's option set.
 */
#include "blam_tag/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "layout_cache.hpp"
#include "utf8.hpp"

namespace brundax::tag {

namespace {

using detail::decode_at;
using detail::trim_ws;

// A value's text as an error shows it: at most its first 64 bytes (cut where
// a character starts) and "…" when there was more, so that a refused value of
// many megabytes is not answered back whole.
constexpr std::size_t kShownTextBytes = 64;
std::string shown_text(std::string_view text) {
    const std::size_t end = utf8::cut_point(text, kShownTextBytes);
    std::string out(text.substr(0, end));
    // The cut position equals the text's size when nothing was dropped, so a smaller one is the
    // sign that the ellipsis is due. Those three bytes are added on top of the limit.
    if (end < text.size()) out += "\xE2\x80\xA6";
    return out;
}

// ---------------------------------------------------------------- type table

enum class TypeGroup : std::uint8_t {
    // None marks a name that type_info does not list: decoding then hands back the raw bytes.
    // NoValueType marks a known type that carries no value of its own: decoding gives NoValue.
    // Neither can be set from text.
    None, Integer, Real, RealVector, IntegerVector, Enum, Flags, BlockIndex, String, FourCc, RgbColour,
    ArgbColour, NoValueType,
};

// Result of the type lookup. The default state describes an unlisted type, so callers can use a
// TypeInfo without first testing whether the name was found.
struct TypeInfo {
    TypeGroup group = TypeGroup::None;
    std::uint32_t width = 0;      // 0: no fixed width
    bool is_signed = false;       // integers and block indexes
    std::uint32_t components = 0; // vectors
};

// Compares the name exactly, including case and spaces, and returns a default TypeInfo when no
// line matches. Decoding, parsing and encoding all take their branch from this table, so a type
// added here takes effect in all three at once. For vectors the width must equal components times
// the element size, because decoding counts by components while encoding derives the count from
// the width.
TypeInfo type_info(std::string_view n) noexcept {
    using G = TypeGroup;
    if (n == "char integer") return {G::Integer, 1, true, 0};
    if (n == "byte integer") return {G::Integer, 1, false, 0};
    if (n == "short integer") return {G::Integer, 2, true, 0};
    if (n == "word integer") return {G::Integer, 2, false, 0};
    if (n == "long integer") return {G::Integer, 4, true, 0};
    if (n == "dword integer") return {G::Integer, 4, false, 0};
    if (n == "int64 integer") return {G::Integer, 8, true, 0};
    if (n == "real" || n == "angle" || n == "real fraction") return {G::Real, 4, false, 1};
    if (n == "real bounds" || n == "angle bounds" || n == "fraction bounds" || n == "real point 2d" ||
        n == "real vector 2d" || n == "real euler angles 2d")
        return {G::RealVector, 8, false, 2};
    if (n == "real point 3d" || n == "real plane 2d" || n == "real vector 3d" || n == "real rgb color" ||
        n == "real euler angles 3d")
        return {G::RealVector, 12, false, 3};
    if (n == "real plane 3d" || n == "real argb color" || n == "real quaternion") return {G::RealVector, 16, false, 4};
    if (n == "short integer bounds") return {G::IntegerVector, 4, true, 2};
    if (n == "rectangle 2d") return {G::IntegerVector, 8, true, 4};
    if (n == "char enum") return {G::Enum, 1, false, 0};
    if (n == "short enum") return {G::Enum, 2, false, 0};
    if (n == "long enum") return {G::Enum, 4, false, 0};
    if (n == "byte flags") return {G::Flags, 1, false, 0};
    if (n == "word flags") return {G::Flags, 2, false, 0};
    if (n == "long flags" || n == "long block flags") return {G::Flags, 4, false, 0};
    if (n == "char block index") return {G::BlockIndex, 1, true, 0};
    if (n == "short block index" || n == "custom short block index") return {G::BlockIndex, 2, true, 0};
    if (n == "long block index" || n == "custom long block index") return {G::BlockIndex, 4, true, 0};
    // For the string types the width is only the least room encoding asks for. Decoding and
    // encoding both work with the real size of the span they are given.
    if (n == "string") return {G::String, 32, false, 0};
    if (n == "long string") return {G::String, 256, false, 0};
    if (n == "tag") return {G::FourCc, 4, false, 0};
    if (n == "rgb color") return {G::RgbColour, 4, false, 0};
    if (n == "argb color") return {G::ArgbColour, 4, false, 0};
    if (n == "pad" || n == "array" || n == "struct" || n == "custom" || n == "terminator X")
        return {G::NoValueType, 0, false, 0};
    return {};
}

// Consulted by encode_field_value only after every writable combination has been tried. It decides
// which of two errors is reported and does not itself block a write.
bool not_editable_in_place(std::string_view n) noexcept {
    return n == "pad" || n == "data" || n == "block" || n == "array" || n == "struct" || n == "custom" ||
           n == "string id" || n == "api interop" || n == "terminator X" || n == "tag reference" ||
           n == "pageable resource";
}

// Builds the number from the lowest byte up, so the result does not depend on the host's byte
// order or on alignment: bytes 34 12 with width 2 give 0x1234. The width must not exceed 8, since
// a shift by 64 bits is undefined, and the caller must have checked that this many bytes exist.
std::uint64_t load_le(const std::uint8_t* p, std::uint32_t width) noexcept {
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < width; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

// Keeps the low `width` bytes of v and drops the rest without notice, so the range has to be
// checked beforehand. A negative number cast to unsigned comes out in two's complement: -2 with
// width 2 is stored as FE FF.
void store_le(std::uint8_t* p, std::uint64_t v, std::uint32_t width) noexcept {
    for (std::uint32_t i = 0; i < width; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// Expects the bits above the width to be zero, as load_le leaves them. Flipping the sign bit and
// then subtracting it carries the sign upward: 0xFF with width 1 becomes 0x7F, and minus 0x80 that
// is -1, while 0x7F becomes 0xFF, and minus 0x80 that is 127 again.
std::int64_t sign_extend(std::uint64_t v, std::uint32_t width) noexcept {
    // At eight bytes there is nothing left to extend; the cast alone gives the signed reading.
    if (width >= 8) return std::int64_t(v);
    const std::uint64_t sign = std::uint64_t(1) << (8 * width - 1);
    return std::int64_t((v ^ sign) - sign);
}

// Copies the bit pattern with memcpy because reading an integer through a float pointer would
// break the aliasing rules. The caller guarantees four bytes.
float load_f32(const std::uint8_t* p) noexcept {
    const std::uint32_t w = load_u32(p);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Writes both digits even for small bytes, which keeps colour texts at a fixed length: 0x0A gives
// "0a".
void append_hex_byte(std::string& out, std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
}

// Lists the set bits from the lowest up. A set bit beyond the option list still gets an entry, so
// no set bit within `bits` goes unmentioned: value 5 with the single option "a" gives "a" and "bit
// 2". `bits` must not exceed 64.
std::vector<std::string> flag_names(std::uint64_t value, std::uint32_t bits, const std::vector<std::string>& options) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < bits; ++i) {
        if (!((value >> i) & 1)) continue;
        if (i < options.size()) names.push_back(options[i]);
        else names.push_back("bit " + std::to_string(i));
    }
    return names;
}

// ---------------------------------------------------------------- text helpers

bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
    // Folding A-Z to a-z never changes a length, so texts of different sizes cannot match. Bytes
    // outside A-Z, including those of multi-byte characters, must be identical.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A plain range test avoids the locale, and also std::isdigit's undefined behaviour for negative
// char values, which bytes above 0x7F can have.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// Returns -1 for anything that is not a hexadecimal digit; callers test for a negative result, so
// one call both checks and converts.
int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An optional sign and one or more decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        // Only one sign is taken off. In "+-5" the remaining "-" then fails the digit test, and a
        // sign with nothing after it is refused as empty.
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        // Tested before the multiplication, so that magnitude * 10 plus a digit of at most 9
        // cannot wrap around and pass for a small number.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
        magnitude = magnitude * 10 + std::uint64_t(c - '0');
        // 2^63 itself is let through here because it is the magnitude of the smallest signed
        // value. Whether it is allowed depends on the sign, which is settled after the loop.
        if (magnitude > (std::uint64_t(1) << 63)) return std::nullopt;
    }
    // The smallest value gets its own case because 2^63 has no positive signed counterpart to
    // negate: "-9223372036854775808" is accepted, while the same digits without the minus are
    // refused just below.
    if (negative) return magnitude == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min()
                                                               : -std::int64_t(magnitude);
    if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(magnitude);
}

// An optional "+" and hexadecimal digits, within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_hex_u64(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        // A value above max >> 4 has something in its top four bits, which the next shift would
        // push out. Counting digits instead would refuse harmless leading zeros.
        if (d < 0 || v > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
        v = (v << 4) | std::uint64_t(d);
    }
    return v;
}

// A decimal floating-point number (optional sign, digits with an optional
// fraction, optional exponent) or inf, infinity, nan in any case, rounded to
// the nearest float.
std::optional<float> parse_f32(std::string_view s) {
    // The sign is taken off and put back at the end, because std::from_chars accepts a leading "-"
    // but not a "+". Rounding to nearest is symmetric, so the order does not change the result.
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The words are matched before the digit walk, which would refuse them. Callers that need a
    // finite number must test the result themselves, as parse_text does.
    if (ascii_iequal(s, "inf") || ascii_iequal(s, "infinity"))
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (ascii_iequal(s, "nan")) return std::numeric_limits<float>::quiet_NaN();
    // Walks the whole text against the grammar before converting, since std::from_chars would stop
    // quietly at the first character it cannot use. The counters show whether digits were present
    // at all.
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    // One side of the point may be empty, so "5." and ".5" pass, but "." alone does not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        // The exponent's sign is remembered for the out-of-range case below, where it may be the
        // only clue to whether the number was huge or tiny.
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        // An "e" must be followed by digits, so "1e" and "1e+" are refused.
        if (!exp_digits) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::string text(s);
    if (text[0] == '.') text.insert(text.begin(), '0');  // from_chars wants a digit first
    float value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // out_of_range covers both ends and leaves value unset, so the direction has to be worked out
    // separately.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the float range: infinity, or zero below the smallest subnormal.
        double d = 0;
        // Parsing again as a double usually settles it: "1e39" reads as a number above 1 and
        // becomes infinity, "1e-50" reads as one below 1 and becomes zero.
        const auto rd = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
        bool huge;
        // When the double overflows or underflows too, as with "1e999" or "1e-999", the sign of
        // the exponent decides.
        if (rd.ec == std::errc()) huge = std::fabs(d) > 1.0;
        else huge = !exponent_negative;
        value = huge ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// t with every leading and trailing "(" and ")" removed, split at "," and " ",
// pieces trimmed, empty ones dropped.
std::vector<std::string_view> vector_pieces(std::string_view t) {
    while (!t.empty() && (t.front() == '(' || t.front() == ')')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '(' || t.back() == ')')) t.remove_suffix(1);
    // The pieces are views into the caller's text and must not outlive it.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        // The loop runs one step past the last character so that the end of the text closes the
        // final piece just as a separator does. In "1, 2" the comma and the space enclose an empty
        // piece, which is dropped, leaving "1" and "2".
        if (i == t.size() || t[i] == ',' || t[i] == ' ') {
            const std::string_view piece = trim_ws(t.substr(start, i - start));
            if (!piece.empty()) pieces.push_back(piece);
            start = i + 1;
        }
    }
    return pieces;
}

std::string decimal(std::int64_t v) { return std::to_string(v); }

}  // namespace

// ---------------------------------------------------------------- kinds and errors

std::string_view field_value_kind_name(FieldValueKind kind) noexcept {
    // The names carry their own article where one is needed, because encode errors place them
    // directly after "cannot hold". There is no default, so compilers can warn when a new kind has
    // no name.
    switch (kind) {
        case FieldValueKind::Integer: return "an integer";
        case FieldValueKind::Real: return "a real";
        case FieldValueKind::RealVector: return "a real vector";
        case FieldValueKind::IntegerVector: return "an integer vector";
        case FieldValueKind::Enum: return "an enum";
        case FieldValueKind::Flags: return "flags";
        case FieldValueKind::BlockIndex: return "a block index";
        case FieldValueKind::Text: return "text";
        case FieldValueKind::FourCc: return "a four-CC";
        case FieldValueKind::TagReference: return "a tag reference";
        case FieldValueKind::Colour: return "a colour";
        case FieldValueKind::RawBytes: return "raw bytes";
        case FieldValueKind::NoValue: return "no value";
    }
    return {};
}

// The type name and text are taken from the error as parse_text filled them in, the text being
// already shortened. DoesNotFit shows its text without quotes since parse_text raises it only for
// numbers.
std::string format_value_parse_error(const ValueParseError& e) {
    switch (e.kind) {
        case ValueParseError::Kind::NotValid: return quote_text(e.text) + " is not a valid " + e.type_name;
        case ValueParseError::Kind::NotAnOption:
            return quote_text(e.text) + " is not one of the options for this " + e.type_name;
        case ValueParseError::Kind::NotSettable: return e.type_name + " values cannot be set as text";
        case ValueParseError::Kind::DoesNotFit: return e.text + " does not fit a " + e.type_name;
        case ValueParseError::Kind::Empty: return "a " + e.type_name + " needs a value: the entry is empty";
    }
    return {};
}

// For WrongCount, expected and given are numbers of components; for TooSmall they are numbers of
// bytes. The other kinds ignore both and use the detail text where they have one.
std::string format_value_encode_error(const ValueEncodeError& e) {
    switch (e.kind) {
        case ValueEncodeError::Kind::CannotHold: return "a " + e.type_name + " field cannot hold " + e.detail;
        case ValueEncodeError::Kind::DoesNotFit: return e.detail + " does not fit a " + e.type_name;
        case ValueEncodeError::Kind::WrongCount:
            return "a " + e.type_name + " takes " + std::to_string(e.expected) + " value(s), got " +
                   std::to_string(e.given);
        case ValueEncodeError::Kind::TooSmall:
            return "a " + e.type_name + " needs " + std::to_string(e.expected) + " bytes, the field has " +
                   std::to_string(e.given);
        case ValueEncodeError::Kind::NotEditableInPlace: return e.type_name + " values are not editable in place";
    }
    return {};
}

// Gives nullopt both for an unlisted name and for a listed type without a width, such as "struct";
// the two cannot be told apart from the result.
std::optional<std::uint32_t> field_type_width(std::string_view type_name) noexcept {
    const TypeInfo info = type_info(type_name);
    if (info.width == 0) return std::nullopt;
    return info.width;
}

// ---------------------------------------------------------------- reading

std::string utf8_lossy(ByteView bytes) { return detail::utf8_lossy(bytes.data(), bytes.size()); }

// Never fails: a field shorter than its type becomes NoValue, and a type missing from the table
// becomes its raw bytes. The lengths are tested before each load because load_le and load_f32 do
// no checking of their own.
FieldValue decode_field_value(const TagLayout& layout, const LayoutField& field, ByteView bytes) {
    // A field whose type has no name is treated as the empty name, which matches nothing in the
    // table and so ends in the raw bytes at the bottom.
    const std::string_view name = layout_type_name(layout, field).value_or(std::string_view{});
    const TypeInfo info = type_info(name);
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    switch (info.group) {
        case TypeGroup::Integer:
        case TypeGroup::BlockIndex: {
            if (n < info.width) return NoValue{};
            const std::uint64_t raw = load_le(p, info.width);
            // For "byte integer" a stored FF reads as 255, for "char integer" as -1.
            const std::int64_t v = info.is_signed ? sign_extend(raw, info.width) : std::int64_t(raw);
            if (info.group == TypeGroup::Integer) return IntegerValue{v};
            return BlockIndexValue{v};
        }
        case TypeGroup::Real:
            if (n < 4) return NoValue{};
            return RealValue{load_f32(p)};
        case TypeGroup::RealVector: {
            if (n < 4 * info.components) return NoValue{};
            RealVectorValue v;
            for (std::uint32_t i = 0; i < info.components; ++i) v.values.push_back(load_f32(p + 4 * i));
            return v;
        }
        case TypeGroup::IntegerVector: {
            if (n < 2 * info.components) return NoValue{};
            IntegerVectorValue v;
            // Components are two bytes each and always signed, so the bytes FF FF 02 00 of a
            // "short integer bounds" give -1 and 2.
            for (std::uint32_t i = 0; i < info.components; ++i) v.values.push_back(sign_extend(load_le(p + 2 * i, 2), 2));
            return v;
        }
        case TypeGroup::Enum: {
            if (n < info.width) return NoValue{};
            // Enum numbers are read unsigned, so FF in a "char enum" is 255, not -1. This matches
            // the unsigned range that encoding enforces.
            const std::uint64_t index = load_le(p, info.width);
            EnumValue v{std::int64_t(index), std::nullopt};
            // field.extra is looked up as an option list for enums and flags only; the other
            // groups leave it alone.
            const auto& options = detail::option_set(layout, field.extra).names;
            // An index past the list is kept without a name rather than refused, so unexpected
            // data still shows as its number.
            if (index < options.size()) v.name = options[index];
            return v;
        }
        case TypeGroup::Flags: {
            if (n < info.width) return NoValue{};
            const std::uint64_t value = load_le(p, info.width);
            return FlagsValue{value, flag_names(value, 8 * info.width, detail::option_set(layout, field.extra).names)};
        }
        case TypeGroup::String: {
            // Text ends at the first zero byte, or fills the whole field when there is none. The
            // test on n keeps memchr away from the data pointer of an empty view, which may be
            // null.
            const void* nul = n ? std::memchr(p, 0, n) : nullptr;
            const std::size_t len = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - p) : n;
            return TextValue{detail::utf8_lossy(p, len)};
        }
        case TypeGroup::FourCc:
            // Four zero bytes count as no value rather than as a code made of zero characters.
            if (n < 4 || (p[0] | p[1] | p[2] | p[3]) == 0) return NoValue{};
            return FourCcValue{render_four_cc(load_u32(p))};
        case TypeGroup::RgbColour:
        case TypeGroup::ArgbColour: {
            if (n < 4) return NoValue{};
            std::string text = "#";
            // Colours lie lowest byte first with blue at the bottom, and are shown from the top
            // down. The bytes 10 20 30 40 give "#40302010" for "argb color" and "#302010" for "rgb
            // color", which leaves the fourth byte out.
            if (info.group == TypeGroup::ArgbColour) append_hex_byte(text, p[3]);
            append_hex_byte(text, p[2]);
            append_hex_byte(text, p[1]);
            append_hex_byte(text, p[0]);
            return ColourValue{std::move(text)};
        }
        case TypeGroup::NoValueType:
            return NoValue{};
        case TypeGroup::None:
            break;
    }
    return RawBytesValue{Bytes(bytes.begin(), bytes.end())};
}

// Expects a four-byte group followed by the path, which ends at the first zero byte or at the end
// of the body. An empty body is no value; one to three bytes cannot hold a group and come back
// raw. A body of exactly four bytes gives a group with an empty path.
FieldValue decode_tag_reference(ByteView body) {
    if (body.empty()) return NoValue{};
    if (body.size() < 4) return RawBytesValue{Bytes(body.begin(), body.end())};
    TagReferenceValue v;
    v.group = render_four_cc(load_u32(body.data()));
    const ByteView rest = body.subspan(4);
    const void* nul = rest.empty() ? nullptr : std::memchr(rest.data(), 0, rest.size());
    const std::size_t len = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - rest.data()) : rest.size();
    v.path = detail::utf8_lossy(rest.data(), len);
    return v;
}

// ---------------------------------------------------------------- showing

std::string format_real(float x) {
    // Negative zero compares equal to zero as well, so it also shows as "0" without a sign.
    if (x == 0.0f) return "0";
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // A double holds the float exactly, and printf rounds correctly from the
    // exact binary value.
    char buf[64];
    // The largest float has 39 digits before the point; with a sign, the point, six decimals and
    // the terminator that is 48 characters, so the buffer is large enough.
    const int len = std::snprintf(buf, sizeof buf, "%.6f", double(x));
    std::string text(buf, len > 0 ? std::size_t(len) : 0);
    while (!text.empty() && text.back() == '0') text.pop_back();
    // The point stops the removal of zeros above, which protects those of the whole part: 100 goes
    // from "100.000000" to "100." and then "100", and 1.5 ends as "1.5".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

namespace {

// Decides which characters quote_text may show as they are; the rest are escaped so that invisible
// ones can be seen in a message. U+FFFD has to stay printable, because quote_text uses it to stand
// for stray bytes.
bool printable_code_point(char32_t c) noexcept {
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x7F) return true;
    if (c < 0xA0) return false;  // C1 controls
    if (c == 0xAD) return false;  // soft hyphen
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
        c == 0xFEFF)
        return false;  // invisible format characters and separators
    if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
    // Masking out the plane number and the lowest bit catches the last two code points of every
    // plane, such as U+FFFE and U+1FFFF.
    if ((c & 0xFFFE) == 0xFFFE) return false;  // noncharacters
    if (c >= 0xE0000 && c <= 0xE007F) return false;  // tags
    return true;
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len;
        const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + i;
        // Validity is asked separately because decode_at returns a stray byte as its own value:
        // the lone byte E9 would otherwise look the same as a real U+00E9.
        const bool valid = detail::utf8_sequence(p, text.size() - i) != 0;
        char32_t c = decode_at(text, i, len);
        if (!valid) c = 0xFFFD;  // a text holds UTF-8; stray bytes show as the replacement character
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (printable_code_point(c)) {
                    // A valid character is copied from the source bytes, so nothing has to be
                    // encoded again. A stray byte adds the three bytes of U+FFFD instead, and i
                    // then moves on by one.
                    if (valid) out.append(text.substr(i, len));
                    else out += "\xEF\xBF\xBD";
                } else {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
                    out += buf;
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string format_field_value(const FieldValue& value) {
    // std::visit needs an overload for every alternative of FieldValue, so a new kind of value
    // does not compile until it has a text form here.
    struct Visitor {
        std::string operator()(const IntegerValue& v) const { return decimal(v.value); }
        std::string operator()(const RealValue& v) const { return format_real(v.value); }
        std::string operator()(const RealVectorValue& v) const {
            std::string out = "(";
            for (std::size_t i = 0; i < v.values.size(); ++i) {
                if (i) out += ", ";
                out += format_real(v.values[i]);
            }
            return out + ")";
        }
        std::string operator()(const IntegerVectorValue& v) const {
            std::string out = "(";
            for (std::size_t i = 0; i < v.values.size(); ++i) {
                if (i) out += ", ";
                out += decimal(v.values[i]);
            }
            return out + ")";
        }
        std::string operator()(const EnumValue& v) const {
            // The number follows the name, which keeps options with equal names apart.
            if (v.name) return *v.name + " (" + decimal(v.value) + ")";
            return decimal(v.value);
        }
        std::string operator()(const FlagsValue& v) const {
            char hex[32];
            std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(v.value));
            // The names list is empty when no bit is set, giving "none (0x0)". Otherwise names and
            // mask both appear, as in "a | bit 2 (0x5)".
            if (v.names.empty()) return std::string("none (0x") + hex + ")";
            std::string out;
            for (std::size_t i = 0; i < v.names.size(); ++i) {
                if (i) out += " | ";
                out += v.names[i];
            }
            return out + " (0x" + hex + ")";
        }
        std::string operator()(const BlockIndexValue& v) const {
            // -1 is the usual "none". Other negative numbers also point at no element, but keep
            // their number visible because they are unusual.
            if (v.value == -1) return "none";
            if (v.value < 0) return "none (" + decimal(v.value) + ")";
            return "#" + decimal(v.value);
        }
        std::string operator()(const TextValue& v) const { return quote_text(v.text); }
        std::string operator()(const FourCcValue& v) const { return v.text; }
        std::string operator()(const TagReferenceValue& v) const {
            // A reference with a group but no path is still told apart from one with neither.
            if (!v.path.empty()) return v.path + " (" + v.group + ")";
            if (!v.group.empty()) return "none (" + v.group + ")";
            return "none";
        }
        std::string operator()(const ColourValue& v) const { return v.text; }
        std::string operator()(const RawBytesValue& v) const {
            return hex_excerpt(ByteView(v.bytes.data(), v.bytes.size()), 16);
        }
        std::string operator()(const NoValue&) const { return {}; }
    };
    return std::visit(Visitor{}, value.v);
}

// ---------------------------------------------------------------- parsing

namespace {

// Parses `text` for a field of the type; `option_index` gives the first
// option whose name equals a text when A-Z and a-z are taken for the same letter.
template <class OptionIndex>
Expected<FieldValue, ValueParseError> parse_text(std::string_view type_name, const std::vector<std::string>& options,
                                                 OptionIndex option_index, std::string_view text) {
    using K = ValueParseError::Kind;
    // Trimming comes first, so every branch works on t. The untrimmed text is kept for messages
    // that quote what was entered.
    const TypeInfo info = type_info(type_name);
    const std::string_view t = trim_ws(text);
    auto error = [&](K kind, std::string_view shown) {
        return unexpected(ValueParseError{kind, std::string(type_name), shown_text(shown)});
    };
    auto not_valid = [&] { return error(K::NotValid, text); };
    // Only flags (none set) and texts have an empty value.
    if (t.empty() && info.group != TypeGroup::Flags && info.group != TypeGroup::String &&
        info.group != TypeGroup::None && info.group != TypeGroup::NoValueType)
        return error(K::Empty, {});
    switch (info.group) {
        case TypeGroup::Integer: {
            // The width is not looked at here: "300" parses for a "byte integer" and is refused by
            // encode_field_value.
            const auto v = parse_i64(t);
            if (!v) return not_valid();
            return FieldValue(IntegerValue{*v});
        }
        case TypeGroup::Real: {
            const auto v = parse_f32(t);
            if (!v) return not_valid();
            // Catches both the words inf and nan and numbers that rounded to infinity, such as
            // "1e39", so text never yields a non-finite real.
            if (!std::isfinite(*v)) return error(K::DoesNotFit, t);
            return FieldValue(RealValue{*v});
        }
        case TypeGroup::RealVector: {
            RealVectorValue v;
            // The number of pieces is not compared with the type. Even "()" parses, to a vector
            // without components, and encoding then reports the wrong count.
            for (const std::string_view piece : vector_pieces(t)) {
                const auto f = parse_f32(piece);
                if (!f) return not_valid();
                if (!std::isfinite(*f)) return error(K::DoesNotFit, piece);
                v.values.push_back(*f);
            }
            return FieldValue(std::move(v));
        }
        case TypeGroup::IntegerVector: {
            IntegerVectorValue v;
            for (const std::string_view piece : vector_pieces(t)) {
                const auto i = parse_i64(piece);
                if (!i) return not_valid();
                v.values.push_back(*i);
            }
            return FieldValue(std::move(v));
        }
        case TypeGroup::Enum: {
            // Names are tried before numbers, so an option that is itself called "3" wins over
            // index 3.
            if (const auto i = option_index(t)) return FieldValue(EnumValue{std::int64_t(*i), options[*i]});
            const auto n = parse_i64(t);
            if (!n) return error(K::NotAnOption, text);
            EnumValue v{*n, std::nullopt};
            // A number outside the list is accepted without a name, which lets enum values that
            // the layout does not name be entered.
            if (*n >= 0 && std::uint64_t(*n) < options.size()) v.name = options[std::size_t(*n)];
            return FieldValue(std::move(v));
        }
        case TypeGroup::Flags: {
            std::uint64_t value = 0;
            // A mask sets the bits directly, including those without a name. The prefix is matched
            // in lower case only; the digits may be in either case.
            if (t.size() >= 2 && t.starts_with("0x")) {
                const auto v = parse_hex_u64(t.substr(2));
                if (!v) return not_valid();
                value = *v;
            } else if (!(t.empty() || ascii_iequal(t, "none"))) {
                std::size_t start = 0;
                for (std::size_t i = 0; i <= t.size(); ++i) {
                    // As in vector_pieces, the end of the text closes the last part. Empty parts
                    // are skipped, so "a | | b" means the same as "a | b".
                    if (i != t.size() && t[i] != '|') continue;
                    const std::string_view part = trim_ws(t.substr(start, i - start));
                    start = i + 1;
                    if (part.empty()) continue;
                    const auto index = option_index(part);
                    if (!index) return error(K::NotAnOption, part);
                    // A shift by 64 or more would be undefined, hence the limit.
                    if (*index < 64) value |= std::uint64_t(1) << *index;
                }
            }
            // Names are listed over all 64 bits because the field's width is not applied until
            // encoding, where a bit above it makes the value too large.
            return FieldValue(FlagsValue{value, flag_names(value, 64, options)});
        }
        case TypeGroup::BlockIndex: {
            // "none" and "#5" are forms that format_field_value produces, so they can be typed
            // back in; a bare number works as well.
            if (ascii_iequal(t, "none")) return FieldValue(BlockIndexValue{-1});
            std::string_view rest = t;
            while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
            const auto v = parse_i64(rest);
            if (!v) return not_valid();
            return FieldValue(BlockIndexValue{*v});
        }
        case TypeGroup::String: {
            std::string_view s = t;
            while (!s.empty() && s.front() == '"') s.remove_prefix(1);
            while (!s.empty() && s.back() == '"') s.remove_suffix(1);
            // Trimming ran before the quotes came off, so spaces placed inside quotes survive. An
            // empty text is a proper value here.
            return FieldValue(TextValue{std::string(s)});
        }
        case TypeGroup::FourCc:
            return FieldValue(FourCcValue{std::string(t)});
        case TypeGroup::RgbColour:
        case TypeGroup::ArgbColour: {
            std::string_view digits = t;
            while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
            if (digits.size() != 6 && digits.size() != 8) return not_valid();
            for (char c : digits)
                if (hex_digit(c) < 0) return not_valid();
            // The leading marks were removed above, so the stored text carries exactly one "#"
            // however many were typed.
            return FieldValue(ColourValue{"#" + std::string(digits)});
        }
        default:
            return error(K::NotSettable, {});
    }
}

}  // namespace

Expected<FieldValue, ValueParseError> parse_field_value_text(const TagLayout& layout, const LayoutField& field,
                                                             std::string_view text) {
    const std::string_view type_name = layout_type_name(layout, field).value_or(std::string_view{});
    const TypeGroup group = type_info(type_name).group;
    // Only enums and flags have options, so other types go on with an empty list and the layout's
    // option set is not looked up for them.
    if (group != TypeGroup::Enum && group != TypeGroup::Flags) return parse_value_text(type_name, {}, text);
    // The layout's list, read once, is searched by its folded names.
    const detail::OptionSet& set = detail::option_set(layout, field.extra);
    const auto by_folded_name = [&set](std::string_view name) -> std::optional<std::size_t> {
        const auto& folded = set.folded;
        std::string key(name);
        for (char& ch : key)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        // The binary search relies on folded being sorted by name, and on its names being folded
        // the same way as the key above: A-Z to a-z, with other bytes untouched.
        const auto it = std::lower_bound(folded.begin(), folded.end(), key,
                                         [](const auto& entry, const std::string& k) { return entry.first < k; });
        if (it == folded.end() || it->first != key) return std::nullopt;
        return it->second;
    };
    return parse_text(type_name, set.names, by_folded_name, text);
}

Expected<FieldValue, ValueParseError> parse_value_text(std::string_view type_name,
                                                       const std::vector<std::string>& options,
                                                       std::string_view text) {
    // Searches in list order, so when names repeat the lowest index wins.
    const auto in_order = [&options](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < options.size(); ++i)
            if (ascii_iequal(options[i], name)) return i;
        return std::nullopt;
    };
    return parse_text(type_name, options, in_order, text);
}

// ---------------------------------------------------------------- writing

Expected<void, ValueEncodeError> encode_field_value(std::string_view type_name, const FieldValue& value,
                                                   std::span<std::uint8_t> target) {
    using K = ValueEncodeError::Kind;
    // Every write below depends on a table entry with a width, and the size check comes before
    // them all, so later steps may index target up to that width without testing again. A type
    // without a width skips the check but also matches none of the writing branches.
    const TypeInfo info = type_info(type_name);
    const std::string type(type_name);
    auto does_not_fit = [&](std::string text) {
        return unexpected(ValueEncodeError{K::DoesNotFit, type, std::move(text), 0, 0});
    };
    auto write_checked = [&](std::int64_t v, std::uint32_t width, bool is_signed) -> Expected<void, ValueEncodeError> {
        // At eight bytes every signed 64-bit value fits, and the shifts for the limits would
        // overflow. Below that, width 1 gives -128 to 127 when signed and 0 to 255 when not.
        if (width < 8) {
            const std::int64_t lo = is_signed ? -(std::int64_t(1) << (8 * width - 1)) : 0;
            const std::int64_t hi = is_signed ? (std::int64_t(1) << (8 * width - 1)) - 1
                                              : (std::int64_t(1) << (8 * width)) - 1;
            if (v < lo || v > hi) return does_not_fit(decimal(v));
        }
        // The cast keeps the two's complement bits, and the range check above ensures that the
        // dropped high bytes carry no information.
        store_le(target.data(), std::uint64_t(v), width);
        return {};
    };

    // 1. The field must hold the type's width.
    if (info.width && target.size() < info.width)
        return unexpected(ValueEncodeError{K::TooSmall, type, {}, info.width, target.size()});

    // 2. Integers, and a block index for the one-byte block index.
    if (const auto* v = value.get_if<IntegerValue>(); v && info.group == TypeGroup::Integer)
        return write_checked(v->value, info.width, info.is_signed);
    if (const auto* v = value.get_if<BlockIndexValue>(); v && type_name == "char block index")
        return write_checked(v->value, 1, true);

    // 3. By the value's kind.
    switch (value.kind()) {
        case FieldValueKind::Real:
            if (info.group == TypeGroup::Real) {
                const float f = value.get_if<RealValue>()->value;
                // The bits are moved unchanged, so a NaN or an infinity built in code can be
                // stored even though text cannot produce one.
                std::uint32_t w;
                std::memcpy(&w, &f, 4);
                store_le(target.data(), w, 4);
                return {};
            }
            break;
        case FieldValueKind::RealVector:
            if (info.width) {
                const auto& values = value.get_if<RealVectorValue>()->values;
                // Four bytes per component: "real point 3d" has a width of 12 and takes 3 values.
                const std::uint32_t expected = info.width / 4;
                if (values.size() != expected)
                    return unexpected(ValueEncodeError{K::WrongCount, type, {}, expected, values.size()});
                for (std::size_t i = 0; i < values.size(); ++i) {
                    std::uint32_t w;
                    std::memcpy(&w, &values[i], 4);
                    store_le(target.data() + 4 * i, w, 4);
                }
                return {};
            }
            break;
        case FieldValueKind::IntegerVector:
            if (info.width) {
                const auto& values = value.get_if<IntegerVectorValue>()->values;
                // Two bytes per component: "rectangle 2d" has a width of 8 and takes 4 values.
                const std::uint32_t expected = info.width / 2;
                if (values.size() != expected)
                    return unexpected(ValueEncodeError{K::WrongCount, type, {}, expected, values.size()});
                for (std::size_t i = 0; i < values.size(); ++i) {
                    if (values[i] < -32768 || values[i] > 32767) return does_not_fit(decimal(values[i]));
                    store_le(target.data() + 2 * i, std::uint64_t(values[i]), 2);
                }
                return {};
            }
            break;
        case FieldValueKind::Enum:
            // The unsigned range matches decoding. A negative number can be parsed as an enum but
            // is refused here.
            if (info.group == TypeGroup::Enum) return write_checked(value.get_if<EnumValue>()->value, info.width, false);
            break;
        case FieldValueKind::Flags:
            if (info.group == TypeGroup::Flags)
                return write_checked(std::int64_t(value.get_if<FlagsValue>()->value), info.width, false);
            break;
        case FieldValueKind::BlockIndex:
            if (info.group == TypeGroup::BlockIndex)
                return write_checked(value.get_if<BlockIndexValue>()->value, info.width, true);
            break;
        case FieldValueKind::Text:
            if (info.group == TypeGroup::String) {
                const std::string& text = value.get_if<TextValue>()->text;
                // One byte is kept for the closing zero, so a 32-byte field takes at most 31 bytes
                // of text. The length is counted in bytes, not characters.
                if (text.size() >= target.size()) return does_not_fit(std::to_string(text.size()) + " bytes of text");
                std::memcpy(target.data(), text.data(), text.size());
                // Only the text and its closing zero are written. Bytes after them keep their old
                // content, which decoding ignores because it stops at the first zero.
                target[text.size()] = 0;
                return {};
            }
            break;
        case FieldValueKind::FourCc:
            if (info.group == TypeGroup::FourCc) {
                const std::string& text = value.get_if<FourCcValue>()->text;
                // Parsing accepts a text of any length, so the rule of exactly four ASCII
                // characters is enforced here, before anything is written.
                bool ok = text.size() == 4;
                for (char c : text) ok = ok && std::uint8_t(c) < 0x80;
                if (!ok) return does_not_fit(shown_text(text));
                // The first character goes into the highest byte: "abcd" is stored as d, c, b, a.
                for (int i = 0; i < 4; ++i) target[i] = std::uint8_t(text[3 - i]);
                return {};
            }
            break;
        case FieldValueKind::Colour:
            if (info.group == TypeGroup::RgbColour || info.group == TypeGroup::ArgbColour) {
                const std::string& text = value.get_if<ColourValue>()->text;
                // Values may also be built without going through the parser, so the digit count
                // and each digit are tested again.
                std::string_view digits = text;
                while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
                if (digits.size() != 6 && digits.size() != 8) return does_not_fit(shown_text(text));
                std::uint8_t bytes[4];
                const std::size_t pairs = digits.size() / 2;
                for (std::size_t i = 0; i < pairs; ++i) {
                    const int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
                    // All pairs are converted into a local buffer first, so a bad digit near the
                    // end leaves the target untouched.
                    if (hi < 0 || lo < 0) return does_not_fit(shown_text(text));
                    bytes[i] = std::uint8_t(hi * 16 + lo);
                }
                // Pairs in text order (aa) rr gg bb are stored from the highest byte down.
                for (std::size_t i = 0; i < pairs; ++i) target[pairs - 1 - i] = bytes[i];
                return {};
            }
            break;
        default:
            break;
    }

    // 4. Nothing else is written in place.
    if (not_editable_in_place(type_name)) return unexpected(ValueEncodeError{K::NotEditableInPlace, type, {}, 0, 0});
    // Reached when the kind of value does not suit the type: a text given to a "real" yields "a
    // real field cannot hold text".
    return unexpected(
        ValueEncodeError{K::CannotHold, type, std::string(field_value_kind_name(value.kind())), 0, 0});
}

}  // namespace brundax::tag
