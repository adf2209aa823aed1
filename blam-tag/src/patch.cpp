#include "blam_tag/patch.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "blam_tag/tag.hpp"
#include "blam_tag/work.hpp"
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

// A changed tag reads again: header signatures, layout, data and a "bdat"
// chunk must all be there. Read where it lies, not copied.
bool reads_back(ByteView tag) {
    if (!read_tag_header(tag)) return false;
    const ByteView payload = tag.subspan(kTagHeaderSize);
    const auto layout = read_tag_layout(payload);
    if (!layout) return false;
    if (!read_tag_data(payload, *layout)) return false;
    return find_bdat_offset(payload).has_value();
}

// Writes the value into the field's own bytes in `out`, which holds the tag
// `tag` views (or a copy of it): the field's bytes change only once the whole
// value is written. Reports the bytes of the field that now differ from `tag`'s.
Expected<AppliedEdit, FieldPathError> write_field(const TagLayout& layout, const FieldLocation& loc,
                                                  std::string_view path, const FieldValue& value, ByteView tag,
                                                  std::span<std::uint8_t> out) {
    const auto at = out.begin() + std::ptrdiff_t(loc.offset);
    Bytes field(at, at + std::ptrdiff_t(loc.size));
    const auto written = encode_field_value(type_name_of(layout, loc.field), value, std::span<std::uint8_t>(field));
    if (!written) return unexpected(FieldPathError::from(written.error()));
    const Range r = differing(ByteView(field.data(), field.size()), tag.subspan(loc.offset, loc.size), 0, loc.size);
    std::copy(field.begin(), field.end(), at);
    const Range in_tag = r.end > r.start ? Range{loc.offset + r.start, loc.offset + r.end} : Range{};
    return AppliedEdit{std::string(path), loc.type_name, loc.value, value, in_tag.start, in_tag.end};
}

}  // namespace

Expected<FieldPatch, FieldPathError> set_tag_field_in_place(const TagLayout& layout, ByteView tag,
                                                            const TagData& data, std::string_view path,
                                                            const FieldValue& value) {
    auto loc = resolve_tag_field_path(layout, tag, data, path);
    if (!loc) return unexpected(std::move(loc).error());
    Bytes copy(tag.begin(), tag.end());
    auto written = write_field(layout, *loc, path, value, tag, copy);
    if (!written) return unexpected(std::move(written).error());
    return FieldPatch{std::move(copy),       std::move(written->path),  std::move(written->type_name),
                      std::move(written->before), std::move(written->after), written->changed_start,
                      written->changed_end};
}

Expected<AppliedEdit, FieldPathError> write_tag_field_in_place(const TagLayout& layout, std::span<std::uint8_t> tag,
                                                               const TagData& data, std::string_view path,
                                                               const FieldValue& value) {
    const ByteView bytes(tag.data(), tag.size());
    auto loc = resolve_tag_field_path(layout, bytes, data, path);
    if (!loc) return unexpected(std::move(loc).error());
    return write_field(layout, *loc, path, value, bytes, tag);
}

namespace {

// What a rewriting write puts in place of a field's section: the new body
// and, for a tag reference, the 16 bytes of the field itself.
struct SectionWrite {
    Bytes body;
    std::optional<std::array<std::uint8_t, 16>> struct_bytes;
};

Expected<SectionWrite, FieldPathError> section_write(const FieldLocation& loc, std::string_view path,
                                                     const FieldValue& value) {
    SectionWrite w;
    if (const auto* ref = value.get_if<TagReferenceValue>(); ref && loc.type_name == "tag reference") {
        std::array<std::uint8_t, 16> s{};
        if (!ref->path.empty()) {
            bool ok = ref->group.size() == 4;
            for (char c : ref->group) ok = ok && std::uint8_t(c) < 0x80;
            if (!ok)
                return unexpected(FieldPathError::from(ValueEncodeError{ValueEncodeError::Kind::DoesNotFit,
                                                                        "tag reference",
                                                                        "group " + quote_text(ref->group), 0, 0}));
            for (int i = 0; i < 4; ++i) w.body.push_back(std::uint8_t(ref->group[3 - i]));
            w.body.insert(w.body.end(), ref->path.begin(), ref->path.end());
            for (int i = 0; i < 4; ++i) s[i] = std::uint8_t(ref->group[3 - i]);
            put_u32(s.data() + 8, std::uint32_t(ref->path.size()));
        } else {
            put_u32(s.data(), 0xFFFFFFFFu);
        }
        put_u32(s.data() + 12, 0xFFFFFFFFu);
        w.struct_bytes = s;
    } else if (const auto* text = value.get_if<TextValue>(); text && loc.type_name == "string id") {
        w.body.assign(text->text.begin(), text->text.end());
    } else {
        return unexpected(FieldPathError::from(
            ValueEncodeError{ValueEncodeError::Kind::NotEditableInPlace, loc.type_name, {}, 0, 0}));
    }
    if (!loc.section) {
        FieldPathError e;
        e.kind = FieldPathError::Kind::NoValueBytes;
        e.path = std::string(path);
        return unexpected(std::move(e));
    }
    return w;
}

// The value a rewriting write reports as written.
FieldValue written_value(const FieldValue& value) {
    if (const auto* text = value.get_if<TextValue>()) return TextValue{text->text};
    return value;
}

}  // namespace

Expected<FieldPatch, FieldPathError> set_tag_field_rewriting(const TagLayout& layout, ByteView tag,
                                                             const TagData& data, std::string_view path,
                                                             const FieldValue& value) {
    auto loc = resolve_tag_field_path(layout, tag, data, path);
    if (!loc) return unexpected(std::move(loc).error());
    auto write = section_write(*loc, path, value);
    if (!write) return unexpected(std::move(write).error());

    // The tag is rebuilt from the input as it stands, with the new body and,
    // for a tag reference, the field's new bytes laid over its element.
    BlockRewrite rewrite{tag, {}, {}, {}};
    if (write->struct_bytes) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(16, loc->size));
        rewrite.element_patches[loc->offset] = Bytes(write->struct_bytes->begin(), write->struct_bytes->begin() + n);
    }
    rewrite.section_bodies[loc->section->offset] = std::move(write->body);
    auto rebuilt = rewrite_tag_blocks(tag, data, rewrite);
    if (!rebuilt) return unexpected(std::move(rebuilt).error());
    Bytes result = std::move(*rebuilt);
    // Every write is verified: the rebuilt tag must read again.
    if (!reads_back(ByteView(result.data(), result.size()))) return unexpected(FieldPathError::no_data_section());

    Range r;
    if (result.size() == tag.size()) {
        r = differing(ByteView(result.data(), result.size()), tag, 0, tag.size());
    } else {
        r = {kTagHeaderSize + *find_bdat_offset(tag.subspan(kTagHeaderSize)), result.size()};
    }
    return FieldPatch{std::move(result), std::string(path), loc->type_name, loc->value, written_value(value),
                      r.start, r.end};
}

namespace {

// Every form of the replay. Every path is resolved on the input, whose tree
// every write keeps: writes in place change no section and rewrites change
// only the bodies of leaf sections. So the writes in place go straight into
// `out`, each rewritten body is kept (the last for a section wins), and the
// data section is written once at the end, with those bodies and with the
// field bytes the edits changed: one rebuild however many edits rewrite.
// `out` holds the input's bytes: a copy of `tag`, or the very bytes `tag`
// views, which then end up replaced by the rebuilt tag (so that `tag`,
// `layout` and `data` are not to be read once it is).
Expected<std::vector<AppliedEdit>, FieldPathError> apply_all(const TagLayout& layout, ByteView tag,
                                                             const TagData& data,
                                                             const std::vector<FieldEdit>& edits, bool report,
                                                             Bytes& out) {
    FieldResolver resolver(layout, tag, data);
    std::vector<FieldLocation> locations;
    locations.reserve(edits.size());
    for (const FieldEdit& e : edits) {
        auto loc = resolver.resolve(e.path, report);
        if (!loc) return unexpected(std::move(loc).error());
        locations.push_back(std::move(*loc));
    }

    std::vector<AppliedEdit> applied;
    BlockRewrite rewrite{tag, {}, {}, {}};
    bool rebuilt = false;
    std::vector<std::size_t> rewritten;  // reports of rewriting edits, completed once the tag is rebuilt
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const FieldEdit& edit = edits[i];
        const FieldLocation& loc = locations[i];
        Range r;
        if (loc.section) {
            auto write = section_write(loc, edit.path, edit.value);
            if (!write) return unexpected(std::move(write).error());
            if (write->struct_bytes) {
                const std::size_t n = std::size_t(std::min<std::uint64_t>(16, loc.size));
                std::copy(write->struct_bytes->begin(), write->struct_bytes->begin() + n,
                          out.begin() + std::ptrdiff_t(loc.offset));
                rewrite.element_patches[loc.offset] = Bytes(n);
            }
            rewrite.section_bodies[loc.section->offset] = std::move(write->body);
            rebuilt = true;
            if (report) rewritten.push_back(applied.size());
        } else {
            const auto written = encode_field_value(type_name_of(layout, loc.field), edit.value,
                                                    std::span<std::uint8_t>(out.data() + loc.offset, loc.size));
            if (!written) return unexpected(FieldPathError::from(written.error()));
            rewrite.element_patches[loc.offset] = Bytes(loc.size);
            if (report)
                r = differing(ByteView(out.data(), out.size()), tag, loc.offset, loc.offset + loc.size);
        }
        if (report)
            applied.push_back(AppliedEdit{edit.path, loc.type_name, loc.value,
                                          loc.section ? written_value(edit.value) : edit.value, r.start, r.end});
    }
    if (!rebuilt) return applied;

    // The changed field bytes, as they stand after every edit.
    for (auto& [offset, bytes] : rewrite.element_patches)
        std::copy_n(out.begin() + std::ptrdiff_t(offset), bytes.size(), bytes.begin());
    auto rebuilt_tag = rewrite_tag_blocks(tag, data, rewrite);
    if (!rebuilt_tag) return unexpected(std::move(rebuilt_tag).error());
    const std::uint64_t changed_from = kTagHeaderSize + *find_bdat_offset(tag.subspan(kTagHeaderSize));
    out = std::move(*rebuilt_tag);
    // The rebuilt tag must read again.
    if (!reads_back(ByteView(out.data(), out.size()))) return unexpected(FieldPathError::no_data_section());
    for (const std::size_t k : rewritten) {
        applied[k].changed_start = changed_from;
        applied[k].changed_end = out.size();
    }
    return applied;
}

}  // namespace

Expected<AppliedEdits, FieldPathError> apply_tag_field_edits(const TagLayout& layout, ByteView tag,
                                                             const TagData& data,
                                                             const std::vector<FieldEdit>& edits) {
    AppliedEdits result;
    result.bytes.assign(tag.begin(), tag.end());
    auto applied = apply_all(layout, tag, data, edits, true, result.bytes);
    if (!applied) return unexpected(std::move(applied).error());
    result.edits = std::move(*applied);
    return result;
}

Expected<Bytes, FieldPathError> replay_tag_field_edits(const TagLayout& layout, ByteView tag, const TagData& data,
                                                       const std::vector<FieldEdit>& edits) {
    Bytes out(tag.begin(), tag.end());
    auto applied = apply_all(layout, tag, data, edits, false, out);
    if (!applied) return unexpected(std::move(applied).error());
    return out;
}

Expected<void, FieldPathError> replay_tag_field_edits_into(const TagLayout& layout, Bytes& tag, const TagData& data,
                                                           const std::vector<FieldEdit>& edits) {
    auto applied = apply_all(layout, ByteView(tag.data(), tag.size()), data, edits, false, tag);
    if (!applied) return unexpected(std::move(applied).error());
    return {};
}

}  // namespace brundax::tag
