#include "blam_tag/patch.hpp"

#include <memory>

#include "blam_tag/tag.hpp"
#include "blam_tag/write.hpp"

namespace brundax::tag {

namespace {

struct Range {
    std::uint64_t start = 0, end = 0;
};

// The first and last differing bytes of a and b within [from, to).
Range differing(ByteView a, ByteView b, std::uint64_t from, std::uint64_t to) {
    Range r;
    bool any = false;
    for (std::uint64_t i = from; i < to; ++i) {
        if (a[i] == b[i]) continue;
        if (!any) r.start = i;
        any = true;
        r.end = i + 1;
    }
    return any ? r : Range{};
}

std::string type_name_of(const TagLayout& layout, const LayoutField& field) {
    return std::string(layout_type_name(layout, field).value_or(std::string_view{}));
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// A tag read back from bytes it owns.
struct ReadBack {
    Bytes bytes;
    std::unique_ptr<TagLayout> layout;
    TagData data;
    std::uint64_t bdat = 0;
};

// Reads a changed copy again: header signatures, layout, data and a "bdat"
// chunk must all be there.
std::unique_ptr<ReadBack> read_back(Bytes bytes) {
    auto r = std::make_unique<ReadBack>();
    r->bytes = std::move(bytes);
    const ByteView tag(r->bytes.data(), r->bytes.size());
    if (!read_tag_header(tag)) return nullptr;
    const ByteView payload = tag.subspan(kTagHeaderSize);
    auto layout = read_tag_layout(payload);
    if (!layout) return nullptr;
    r->layout = std::make_unique<TagLayout>(std::move(*layout));
    auto data = read_tag_data(payload, *r->layout);
    if (!data) return nullptr;
    r->data = std::move(*data);
    const auto bdat = find_bdat_offset(payload);
    if (!bdat) return nullptr;
    r->bdat = *bdat;
    return r;
}

}  // namespace

Expected<FieldPatch, FieldPathError> set_tag_field_in_place(const TagLayout& layout, ByteView tag,
                                                            const TagData& data, std::string_view path,
                                                            const FieldValue& value) {
    auto loc = resolve_tag_field_path(layout, tag, data, path);
    if (!loc) return unexpected(std::move(loc).error());
    Bytes copy(tag.begin(), tag.end());
    const auto written = encode_field_value(type_name_of(layout, loc->field), value,
                                            std::span<std::uint8_t>(copy.data() + loc->offset, loc->size));
    if (!written) return unexpected(FieldPathError::from(written.error()));
    const Range r = differing(ByteView(copy.data(), copy.size()), tag, loc->offset, loc->offset + loc->size);
    return FieldPatch{std::move(copy), std::string(path), loc->type_name, loc->value, value, r.start, r.end};
}

Expected<FieldPatch, FieldPathError> set_tag_field_rewriting(const TagLayout& layout, ByteView tag,
                                                             const TagData& data, std::string_view path,
                                                             const FieldValue& value) {
    auto loc = resolve_tag_field_path(layout, tag, data, path);
    if (!loc) return unexpected(std::move(loc).error());

    // The new section body and, for a tag reference, the field's struct bytes.
    Bytes body;
    std::optional<std::array<std::uint8_t, 16>> struct_bytes;
    FieldValue after = value;
    if (const auto* ref = value.get_if<TagReferenceValue>(); ref && loc->type_name == "tag reference") {
        std::array<std::uint8_t, 16> s{};
        if (!ref->path.empty()) {
            bool ok = ref->group.size() == 4;
            for (char c : ref->group) ok = ok && std::uint8_t(c) < 0x80;
            if (!ok)
                return unexpected(FieldPathError::from(ValueEncodeError{ValueEncodeError::Kind::DoesNotFit,
                                                                        "tag reference",
                                                                        "group " + quote_text(ref->group), 0, 0}));
            for (int i = 0; i < 4; ++i) body.push_back(std::uint8_t(ref->group[3 - i]));
            body.insert(body.end(), ref->path.begin(), ref->path.end());
            for (int i = 0; i < 4; ++i) s[i] = std::uint8_t(ref->group[3 - i]);
            put_u32(s.data() + 8, std::uint32_t(ref->path.size()));
        } else {
            put_u32(s.data(), 0xFFFFFFFFu);
        }
        put_u32(s.data() + 12, 0xFFFFFFFFu);
        struct_bytes = s;
    } else if (const auto* text = value.get_if<TextValue>(); text && loc->type_name == "string id") {
        body.assign(text->text.begin(), text->text.end());
    } else {
        return unexpected(FieldPathError::from(
            ValueEncodeError{ValueEncodeError::Kind::NotEditableInPlace, loc->type_name, {}, 0, 0}));
    }
    if (!loc->section) {
        FieldPathError e;
        e.kind = FieldPathError::Kind::NoValueBytes;
        e.path = std::string(path);
        return unexpected(std::move(e));
    }

    Bytes copy(tag.begin(), tag.end());
    if (struct_bytes) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(16, loc->size));
        std::copy(struct_bytes->begin(), struct_bytes->begin() + n, copy.begin() + std::ptrdiff_t(loc->offset));
    }
    const auto reread = read_back(std::move(copy));
    if (!reread) return unexpected(FieldPathError::no_data_section());

    const SectionReplacement replacement{std::move(body), ByteView(reread->bytes.data(), reread->bytes.size()),
                                         loc->section->offset};
    const Bytes root = serialize_block(reread->data, &replacement);
    Bytes result = assemble_rewritten_tag(ByteView(reread->bytes.data(), reread->bytes.size()), reread->bdat, root);
    // Every write is verified: the rebuilt tag must read again.
    if (!read_back(result)) return unexpected(FieldPathError::no_data_section());

    Range r;
    if (result.size() == tag.size()) {
        r = differing(ByteView(result.data(), result.size()), tag, 0, tag.size());
    } else {
        r = {kTagHeaderSize + reread->bdat, result.size()};
    }
    if (const auto* text = value.get_if<TextValue>()) after = TextValue{text->text};
    return FieldPatch{std::move(result), std::string(path), loc->type_name, loc->value, std::move(after), r.start, r.end};
}

Expected<AppliedEdits, FieldPathError> apply_tag_field_edits(const TagLayout& layout, ByteView tag,
                                                             const TagData& data,
                                                             const std::vector<FieldEdit>& edits) {
    // Every path must resolve on the input before anything is applied.
    std::vector<FieldLocation> locations;
    locations.reserve(edits.size());
    for (const FieldEdit& e : edits) {
        auto loc = resolve_tag_field_path(layout, tag, data, e.path);
        if (!loc) return unexpected(std::move(loc).error());
        locations.push_back(std::move(*loc));
    }

    AppliedEdits result;
    result.bytes.assign(tag.begin(), tag.end());
    // Once a rewrite has changed the tag, it is read again and the later
    // edits resolve on it; in-place writes never move a field.
    std::unique_ptr<ReadBack> current;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const FieldEdit& edit = edits[i];
        const FieldLocation& original = locations[i];
        AppliedEdit applied{edit.path, original.type_name, original.value, edit.value, 0, 0};
        Bytes& work = current ? current->bytes : result.bytes;
        const TagLayout& cur_layout = current ? *current->layout : layout;
        const TagData& cur_data = current ? current->data : data;
        // The bytes the current data tree views: offsets resolve against them.
        const ByteView cur_tag = current ? ByteView(work.data(), work.size()) : tag;
        if (original.section) {
            auto patch = set_tag_field_rewriting(cur_layout, cur_tag, cur_data, edit.path, edit.value);
            if (!patch) return unexpected(std::move(patch).error());
            applied.after = patch->after;
            if (patch->bytes.size() == tag.size()) {
                const Range r = differing(ByteView(patch->bytes.data(), patch->bytes.size()), tag, 0, tag.size());
                applied.changed_start = r.start;
                applied.changed_end = r.end;
            } else {
                applied.changed_start = patch->changed_start;
                applied.changed_end = patch->changed_end;
            }
            auto next = read_back(std::move(patch->bytes));
            if (!next) return unexpected(FieldPathError::no_data_section());
            current = std::move(next);
        } else {
            FieldLocation loc = original;
            if (current) {
                auto again = resolve_tag_field_path(cur_layout, cur_tag, cur_data, edit.path);
                if (!again) return unexpected(std::move(again).error());
                loc = std::move(*again);
            }
            const Bytes prior(work.begin() + std::ptrdiff_t(loc.offset),
                              work.begin() + std::ptrdiff_t(loc.offset + loc.size));
            const auto written = encode_field_value(type_name_of(cur_layout, loc.field), edit.value,
                                                    std::span<std::uint8_t>(work.data() + loc.offset, loc.size));
            if (!written) return unexpected(FieldPathError::from(written.error()));
            // This field's bytes against the input tag while the tag keeps the
            // input's length, else against the bytes they replaced.
            Range r;
            if (work.size() == tag.size()) {
                r = differing(ByteView(work.data(), work.size()), tag, loc.offset, loc.offset + loc.size);
            } else {
                r = differing(ByteView(work.data() + loc.offset, loc.size), ByteView(prior.data(), prior.size()), 0,
                              loc.size);
                if (r.end) r = {r.start + loc.offset, r.end + loc.offset};
            }
            applied.changed_start = r.start;
            applied.changed_end = r.end;
        }
        result.edits.push_back(std::move(applied));
    }
    if (current) result.bytes = std::move(current->bytes);
    return result;
}

}  // namespace brundax::tag
