/*
 * Turns the text given for a field into a value the tag format can store, and tests whether a
 * saved text could still be stored. Both entry points branch on the type name. Tag references go
 * through one shared reader, so the test and the setting of a field agree on them. String ids are
 * plain text and cannot fail here, and other types are left to the format's parsers.
 */
#include "catalog/tag_values.hpp"

#include <algorithm>
#include <vector>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/text.hpp"

namespace brundax::app {

namespace {
constexpr const char* kTagReferenceForm = "a tag reference is written as <group>:<path>";

bool is_none(std::string_view s) {
    if (s.size() != 4) return false;
    // Setting bit 0x20 lower-cases an ASCII letter, so "None" and "NONE" match too.
    for (std::size_t i = 0; i < 4; ++i)
        if ((s[i] | 0x20) != "none"[i]) return false;
    return true;
}
}  // namespace

Expected<TagReferenceText, std::string> tag_reference_value(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (t.empty() || is_none(t)) return TagReferenceText{};
    // The first colon separates and later ones stay in the path: "a:b:c" gives group "a" and path
    // "b:c".
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) return unexpected(std::string(kTagReferenceForm));
    return TagReferenceText{std::string(trim_unicode(t.substr(0, colon))),
                            std::string(trim_unicode(t.substr(colon + 1)))};
}

Expected<tag::FieldValue, std::string> parse_set_field_value(const tag::TagLayout& layout,
                                                             const field_edit::Location& location,
                                                             std::string_view text) {
    if (location.type == "tag reference") {
        auto ref = tag_reference_value(text);
        if (!ref) return unexpected(std::move(ref.error()));
        return tag::FieldValue(tag::TagReferenceValue{std::move(ref->group), std::move(ref->path)});
    }
    if (location.type == "string id") {
        while (text.starts_with('"')) text.remove_prefix(1);
        while (text.ends_with('"')) text.remove_suffix(1);
        return tag::FieldValue(tag::TextValue{std::string(text)});
    }
    return field_edit::parse_value(layout, location, text);
}

bool saved_value_fits(const tag::TagLayout& layout, std::string_view type, const tag::LayoutField& field,
                      std::uint64_t size, std::string_view text) {
    if (type == "tag reference") return bool(tag_reference_value(text));
    if (type == "string id") return true;
    auto value = tag::parse_field_value_text(layout, field, text);
    if (!value) return false;
    // The type's own width at most: the encoder needs no more to judge.
    const std::uint64_t width = std::min<std::uint64_t>(size, tag::field_type_width(type).value_or(0));
    // A type without a known width gets an empty buffer, and a large `size` cannot enlarge the
    // buffer beyond the type's width.
    std::vector<std::uint8_t> scratch(width);
    return bool(tag::encode_field_value(type, *value, scratch));
}

}  // namespace brundax::app
