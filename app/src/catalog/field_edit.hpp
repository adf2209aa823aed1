#pragma once
// The tag format's field editing, as the tag commands use it: resolving a
// field path, parsing a value for the field, writing it in place or with a
// rewrite of the tag, and replaying a list of edits. Errors arrive as the
// tag format's sentences.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blam_tag/data.hpp"
#include "blam_tag/layout.hpp"
#include "blam_tag/patch.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/value.hpp"
#include "brundax/expected.hpp"

namespace brundax::app::field_edit {

using ByteList = std::vector<std::uint8_t>;

struct Location {
    std::string type;        // the field's type name
    tag::FieldValue value;   // its current value
    bool trailing = false;   // the value lies in a trailing section (string id, data, tag reference)
    tag::LayoutField field;  // the layout's field record
    std::uint64_t offset = 0;  // of the field's own bytes in the tag
    std::uint64_t size = 0;
};

struct Patch {
    ByteList bytes;
    std::string path;
    std::string type;
    tag::FieldValue before;
    tag::FieldValue after;
    std::uint64_t changed_begin = 0;
    std::uint64_t changed_end = 0;
};

Expected<Location, std::string> resolve(const tag::TagLayout& layout, tag::ByteView tag_bytes, const tag::TagData& data,
                                        std::string_view path);
// Resolves the paths of many edits of one tag, each for what its own text
// costs; without `with_value` the field's value is not read.
class Resolver {
public:
    Resolver(const tag::TagLayout& layout, tag::ByteView tag_bytes, const tag::TagData& data)
        : resolver_(layout, tag_bytes, data) {}
    Expected<Location, std::string> resolve(std::string_view path, bool with_value = true);

private:
    tag::FieldResolver resolver_;
};
Expected<tag::FieldValue, std::string> parse_value(const tag::TagLayout& layout, const Location& location,
                                                   std::string_view text);
// Writes the value into the field's own bytes, in the tag's own bytes (which
// `data` was walked over): no copy is made, and the patch's `bytes` stay empty.
Expected<Patch, std::string> write_in_place(const tag::TagLayout& layout, std::span<std::uint8_t> tag_bytes,
                                            const tag::TagData& data, std::string_view path,
                                            const tag::FieldValue& value);
Expected<Patch, std::string> set_rewriting(const tag::TagLayout& layout, tag::ByteView tag_bytes,
                                           const tag::TagData& data, std::string_view path,
                                           const tag::FieldValue& value);
// Applies the edits in order to the tag's own bytes (whose layout and data
// tree are given), rebuilding it once for all the edits that rewrite (the
// bytes are then replaced by the rebuilt tag, and the layout and tree no
// longer describe them); the first failure fails the whole replay, and the
// bytes are then to be thrown away.
Expected<void, std::string> apply_edits(const tag::TagLayout& layout, ByteList& tag_bytes, const tag::TagData& data,
                                        const std::vector<tag::FieldEdit>& edits);

}  // namespace brundax::app::field_edit
