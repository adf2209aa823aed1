// Field editing through the tag format, with its errors as sentences.

#include "catalog/field_edit.hpp"

#include "blam_tag/patch.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"

namespace brundax::app::field_edit {

namespace {

// Carries a library result over into the module's own Patch, moving the strings and bytes out of
// p, or turns the path error into a sentence.
Expected<Patch, std::string> to_patch(Expected<tag::FieldPatch, tag::FieldPathError> p) {
    if (!p) return unexpected(tag::format_field_path_error(p.error()));
    return Patch{std::move(p->bytes), std::move(p->path), std::move(p->type_name), std::move(p->before),
                 std::move(p->after), p->changed_start,   p->changed_end};
}

}  // namespace

// Builds a Resolver for a single lookup and uses the default for with_value. Callers with several
// paths on the same tag can keep one Resolver and call it repeatedly.
Expected<Location, std::string> resolve(const tag::TagLayout& layout, tag::ByteView tag_bytes, const tag::TagData& data,
                                        std::string_view path) {
    return Resolver(layout, tag_bytes, data).resolve(path);
}

Expected<Location, std::string> Resolver::resolve(std::string_view path, bool with_value) {
    auto loc = resolver_.resolve(path, with_value);
    if (!loc) return unexpected(tag::format_field_path_error(loc.error()));
    // Only the presence of a section is passed on, as a flag, not the section itself. The field is
    // kept because parse_value needs it to read text for this location.
    return Location{std::move(loc->type_name), std::move(loc->value), loc->section.has_value(), loc->field,
                    loc->offset, loc->size};
}

// Needs a Location resolved against the same layout, since location.field is interpreted through
// it. The result is the value that write_in_place and set_rewriting take.
Expected<tag::FieldValue, std::string> parse_value(const tag::TagLayout& layout, const Location& location,
                                                   std::string_view text) {
    auto v = tag::parse_field_value_text(layout, location.field, text);
    if (!v) return unexpected(tag::format_value_parse_error(v.error()));
    return std::move(*v);
}

// Changes the caller's buffer directly. The span cannot grow or shrink, so the tag keeps its
// length.
Expected<Patch, std::string> write_in_place(const tag::TagLayout& layout, std::span<std::uint8_t> tag_bytes,
                                            const tag::TagData& data, std::string_view path,
                                            const tag::FieldValue& value) {
    auto w = tag::write_tag_field_in_place(layout, tag_bytes, data, path, value);
    if (!w) return unexpected(tag::format_field_path_error(w.error()));
    // The bytes member stays empty because the new content is already in tag_bytes; changed_start
    // and changed_end tell the caller which part was touched.
    return Patch{{}, std::move(w->path), std::move(w->type_name), std::move(w->before), std::move(w->after),
                 w->changed_start, w->changed_end};
}

// Unlike write_in_place, this hands the resulting bytes back in the Patch, so the caller has to
// take them from there.
Expected<Patch, std::string> set_rewriting(const tag::TagLayout& layout, tag::ByteView tag_bytes,
                                           const tag::TagData& data, std::string_view path,
                                           const tag::FieldValue& value) {
    return to_patch(tag::set_tag_field_rewriting(layout, tag_bytes, data, path, value));
}

// Replays a whole list of edits into tag_bytes, which is a ByteList rather than a span. Success
// carries no Patch, so callers learn only whether the replay worked.
Expected<void, std::string> apply_edits(const tag::TagLayout& layout, ByteList& tag_bytes, const tag::TagData& data,
                                        const std::vector<tag::FieldEdit>& edits) {
    auto replayed = tag::replay_tag_field_edits_into(layout, tag_bytes, data, edits);
    if (!replayed) return unexpected(tag::format_field_path_error(replayed.error()));
    return {};
}

}  // namespace brundax::app::field_edit
