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

    Bytes copy(tag.begin(), tag.end());
    if (write->struct_bytes) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(16, loc->size));
        std::copy(write->struct_bytes->begin(), write->struct_bytes->begin() + n,
                  copy.begin() + std::ptrdiff_t(loc->offset));
    }
    const auto reread = read_back(std::move(copy));
    if (!reread) return unexpected(FieldPathError::no_data_section());

    const SectionReplacement replacement{std::move(write->body), ByteView(reread->bytes.data(), reread->bytes.size()),
                                         loc->section->offset};
    const Bytes root = serialize_block(reread->data, &replacement);
    tag_work().written_bytes += root.size();
    Bytes result = assemble_rewritten_tag(ByteView(reread->bytes.data(), reread->bytes.size()), reread->bdat, root);
    // Every write is verified: the rebuilt tag must read again.
    if (!read_back(result)) return unexpected(FieldPathError::no_data_section());

    Range r;
    if (result.size() == tag.size()) {
        r = differing(ByteView(result.data(), result.size()), tag, 0, tag.size());
    } else {
        r = {kTagHeaderSize + reread->bdat, result.size()};
    }
    return FieldPatch{std::move(result), std::string(path), loc->type_name, loc->value, written_value(value),
                      r.start, r.end};
}

namespace {

// Both forms of the replay. Every path is resolved on the input, whose tree
// every write keeps: writes in place change no section and rewrites change
// only the bodies of leaf sections. So the writes in place go straight into
// one copy, each rewritten body is kept (the last for a section wins), and the
// data section is written once at the end, with those bodies and with the
// field bytes the edits changed: one rebuild however many edits rewrite.
Expected<AppliedEdits, FieldPathError> apply_all(const TagLayout& layout, ByteView tag, const TagData& data,
                                                 const std::vector<FieldEdit>& edits, bool report) {
    FieldResolver resolver(layout, tag, data);
    std::vector<FieldLocation> locations;
    locations.reserve(edits.size());
    for (const FieldEdit& e : edits) {
        auto loc = resolver.resolve(e.path, report);
        if (!loc) return unexpected(std::move(loc).error());
        locations.push_back(std::move(*loc));
    }

    AppliedEdits result;
    result.bytes.assign(tag.begin(), tag.end());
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
                          result.bytes.begin() + std::ptrdiff_t(loc.offset));
                rewrite.element_patches[loc.offset] = Bytes(n);
            }
            rewrite.section_bodies[loc.section->offset] = std::move(write->body);
            rebuilt = true;
            if (report) rewritten.push_back(result.edits.size());
        } else {
            const auto written =
                encode_field_value(type_name_of(layout, loc.field), edit.value,
                                   std::span<std::uint8_t>(result.bytes.data() + loc.offset, loc.size));
            if (!written) return unexpected(FieldPathError::from(written.error()));
            rewrite.element_patches[loc.offset] = Bytes(loc.size);
            if (report) r = differing(ByteView(result.bytes.data(), result.bytes.size()), tag, loc.offset,
                                      loc.offset + loc.size);
        }
        if (report)
            result.edits.push_back(AppliedEdit{edit.path, loc.type_name, loc.value,
                                               loc.section ? written_value(edit.value) : edit.value, r.start,
                                               r.end});
    }
    if (!rebuilt) return result;

    // The changed field bytes, as they stand after every edit.
    for (auto& [offset, bytes] : rewrite.element_patches)
        std::copy_n(result.bytes.begin() + std::ptrdiff_t(offset), bytes.size(), bytes.begin());
    auto rebuilt_tag = rewrite_tag_blocks(tag, data, rewrite);
    if (!rebuilt_tag) return unexpected(std::move(rebuilt_tag).error());
    result.bytes = std::move(*rebuilt_tag);
    // The rebuilt tag must read again.
    if (!read_back(result.bytes)) return unexpected(FieldPathError::no_data_section());
    const std::uint64_t changed_from = kTagHeaderSize + *find_bdat_offset(tag.subspan(kTagHeaderSize));
    for (const std::size_t k : rewritten) {
        result.edits[k].changed_start = changed_from;
        result.edits[k].changed_end = result.bytes.size();
    }
    return result;
}

}  // namespace

Expected<AppliedEdits, FieldPathError> apply_tag_field_edits(const TagLayout& layout, ByteView tag,
                                                             const TagData& data,
                                                             const std::vector<FieldEdit>& edits) {
    return apply_all(layout, tag, data, edits, true);
}

Expected<Bytes, FieldPathError> replay_tag_field_edits(const TagLayout& layout, ByteView tag, const TagData& data,
                                                       const std::vector<FieldEdit>& edits) {
    auto applied = apply_all(layout, tag, data, edits, false);
    if (!applied) return unexpected(std::move(applied).error());
    return std::move(applied->bytes);
}

}  // namespace brundax::tag
