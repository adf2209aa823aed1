// Field editing through the tag format. Field paths and patching are not part
// of the tag library yet: until they are, every path fails to resolve, so the
// replay of saved edits keeps none and setting a field is refused.

#include "catalog/field_edit.hpp"

namespace brundax::app::field_edit {

namespace {
constexpr const char* kUnavailable = "field editing is not available in this build";
}

Expected<Location, std::string> resolve(const tag::TagLayout&, tag::ByteView, const tag::TagData&, std::string_view) {
    return unexpected(std::string(kUnavailable));
}

Expected<tag::FieldValue, std::string> parse_value(const tag::TagLayout& layout, const Location& location,
                                                   std::string_view text) {
    auto v = tag::parse_field_value_text(layout, location.field, text);
    if (!v) return unexpected(tag::format_value_parse_error(v.error()));
    return std::move(*v);
}

Expected<Patch, std::string> set_in_place(const tag::TagLayout&, tag::ByteView, const tag::TagData&, std::string_view,
                                          const tag::FieldValue&) {
    return unexpected(std::string(kUnavailable));
}

Expected<Patch, std::string> set_rewriting(const tag::TagLayout&, tag::ByteView, const tag::TagData&,
                                           std::string_view, const tag::FieldValue&) {
    return unexpected(std::string(kUnavailable));
}

Expected<ByteList, std::string> apply_edits(const tag::TagLayout&, tag::ByteView tag_bytes, const tag::TagData&,
                                            const std::vector<std::pair<std::string, tag::FieldValue>>& edits) {
    if (!edits.empty()) return unexpected(std::string(kUnavailable));
    return ByteList(tag_bytes.begin(), tag_bytes.end());
}

}  // namespace brundax::app::field_edit
