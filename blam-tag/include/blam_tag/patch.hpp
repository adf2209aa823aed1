#pragma once
// Changing field values: in place (the tag keeps its length) or by rewriting
// the data sections (tag references and string ids), and replaying a list of
// saved edits. The operations that take the tag as a view return a changed
// copy and never modify their input; those that take the caller's bytes
// change them where they lie and copy no more than a rebuild needs.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "blam_tag/data.hpp"
#include "blam_tag/layout.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/value.hpp"
#include "brundax/expected.hpp"

namespace brundax::tag {

struct FieldEdit {
    std::string path;
    FieldValue value;
};

struct FieldPatch {
    Bytes bytes;  // the whole changed tag
    std::string path;
    std::string type_name;
    FieldValue before;
    FieldValue after;
    std::uint64_t changed_start = 0;  // [start, end) of the bytes that differ; (0, 0) when none
    std::uint64_t changed_end = 0;
};

struct AppliedEdit {
    std::string path;
    std::string type_name;
    FieldValue before;
    FieldValue after;
    std::uint64_t changed_start = 0;
    std::uint64_t changed_end = 0;
};

struct AppliedEdits {
    Bytes bytes;
    std::vector<AppliedEdit> edits;
};

// Writes the value into the field's own bytes.
Expected<FieldPatch, FieldPathError> set_tag_field_in_place(const TagLayout& layout, ByteView tag,
                                                            const TagData& data, std::string_view path,
                                                            const FieldValue& value);
// The same written into the tag's own bytes, which `data` was walked over: no
// copy of the tag is made. The report's `changed_start` and `changed_end` are
// offsets in the tag. On failure the bytes are as they were.
Expected<AppliedEdit, FieldPathError> write_tag_field_in_place(const TagLayout& layout, std::span<std::uint8_t> tag,
                                                               const TagData& data, std::string_view path,
                                                               const FieldValue& value);
// Writes a tag reference or a string id into its section and rebuilds the tag;
// the result is read back before it is returned.
Expected<FieldPatch, FieldPathError> set_tag_field_rewriting(const TagLayout& layout, ByteView tag,
                                                             const TagData& data, std::string_view path,
                                                             const FieldValue& value);
// Applies the edits in order, all or nothing. Edits of fields whose value
// lives in a section of its own (tag references, string ids) are written as
// the rewriting write writes them, so that no saved edit is dropped on
// replay; however many there are, the tag is rebuilt once. Every path
// resolves on the input. An edit written in place reports the bytes of its
// field that differ from the input's (offsets in the input); one written by
// rewriting reports the rebuilt data section of the result.
Expected<AppliedEdits, FieldPathError> apply_tag_field_edits(const TagLayout& layout, ByteView tag,
                                                             const TagData& data,
                                                             const std::vector<FieldEdit>& edits);
// The same, giving only the changed tag: no field's value is read.
Expected<Bytes, FieldPathError> replay_tag_field_edits(const TagLayout& layout, ByteView tag, const TagData& data,
                                                       const std::vector<FieldEdit>& edits);
// The same in the caller's bytes, from which `layout` and `data` were read:
// edits written in place go into them where they lie, and when an edit
// rewrites, they are replaced by the rebuilt tag (the only other copy made),
// after which `layout` and `data` describe bytes that are gone. On failure
// `tag` may hold some of the edits: it is to be thrown away.
Expected<void, FieldPathError> replay_tag_field_edits_into(const TagLayout& layout, Bytes& tag, const TagData& data,
                                                           const std::vector<FieldEdit>& edits);

}  // namespace brundax::tag
