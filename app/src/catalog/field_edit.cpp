// Field editing through the tag format, with its errors as sentences.

#include "catalog/field_edit.hpp"

#include "blam_tag/patch.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"

namespace brundax::app::field_edit {

namespace {

Expected<Patch, std::string> to_patch(Expected<tag::FieldPatch, tag::FieldPathError> p) {
    if (!p) return unexpected(tag::format_field_path_error(p.error()));
    return Patch{std::move(p->bytes), std::move(p->path), std::move(p->type_name), std::move(p->before),
                 std::move(p->after), p->changed_start,   p->changed_end};
}

}  // namespace

Expected<Location, std::string> resolve(const tag::TagLayout& layout, tag::ByteView tag_bytes, const tag::TagData& data,
                                        std::string_view path) {
    auto loc = tag::resolve_tag_field_path(layout, tag_bytes, data, path);
    if (!loc) return unexpected(tag::format_field_path_error(loc.error()));
    return Location{std::move(loc->type_name), std::move(loc->value), loc->section.has_value(), loc->field};
}

Expected<tag::FieldValue, std::string> parse_value(const tag::TagLayout& layout, const Location& location,
                                                   std::string_view text) {
    auto v = tag::parse_field_value_text(layout, location.field, text);
    if (!v) return unexpected(tag::format_value_parse_error(v.error()));
    return std::move(*v);
}

Expected<Patch, std::string> set_in_place(const tag::TagLayout& layout, tag::ByteView tag_bytes,
                                          const tag::TagData& data, std::string_view path,
                                          const tag::FieldValue& value) {
    return to_patch(tag::set_tag_field_in_place(layout, tag_bytes, data, path, value));
}

Expected<Patch, std::string> set_rewriting(const tag::TagLayout& layout, tag::ByteView tag_bytes,
                                           const tag::TagData& data, std::string_view path,
                                           const tag::FieldValue& value) {
    return to_patch(tag::set_tag_field_rewriting(layout, tag_bytes, data, path, value));
}

Expected<ByteList, std::string> apply_edits(const tag::TagLayout& layout, tag::ByteView tag_bytes,
                                            const tag::TagData& data, const std::vector<Edit>& edits) {
    // Runs of in-place edits go to the tag format in one call; each rewrite is
    // made on its own, and the tag is read again after every step, so that
    // each call gets a layout and data tree read from the very bytes it is given.
    ByteList bytes(tag_bytes.begin(), tag_bytes.end());
    bool fresh = true;  // `bytes` still equals the input, whose layout and data were given
    for (std::size_t i = 0; i < edits.size();) {
        std::optional<tag::TagLayout> own_layout;
        std::optional<tag::TagData> own_data;
        tag::ByteView current = tag_bytes;
        if (!fresh) {
            current = tag::ByteView(bytes.data(), bytes.size());
            auto split = tag::split_tag_container(current, bytes.size());
            if (!split) return unexpected(tag::format_tag_error(split.error()));
            auto l = tag::read_tag_layout(split->payload);
            if (!l) return unexpected(tag::format_tag_error(l.error()));
            own_layout = std::move(*l);
            auto d = tag::read_tag_data(split->payload, *own_layout);
            if (!d) return unexpected(tag::format_tag_error(d.error()));
            own_data = std::move(*d);
        }
        const tag::TagLayout& cur_layout = own_layout ? *own_layout : layout;
        const tag::TagData& cur_data = own_data ? *own_data : data;
        ByteList next;
        if (edits[i].trailing) {
            auto patch = tag::set_tag_field_rewriting(cur_layout, current, cur_data, edits[i].path, edits[i].value);
            if (!patch) return unexpected(tag::format_field_path_error(patch.error()));
            next = std::move(patch->bytes);
            ++i;
        } else {
            std::vector<tag::FieldEdit> run;
            for (; i < edits.size() && !edits[i].trailing; ++i)
                run.push_back(tag::FieldEdit{edits[i].path, edits[i].value});
            auto applied = tag::apply_tag_field_edits(cur_layout, current, cur_data, run);
            if (!applied) return unexpected(tag::format_field_path_error(applied.error()));
            next = std::move(applied->bytes);
        }
        bytes = std::move(next);
        fresh = false;
    }
    return bytes;
}

}  // namespace brundax::app::field_edit
