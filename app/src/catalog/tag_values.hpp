#pragma once
// How the tag commands read a value text for a field: tag references as
// "<group>:<path>", string ids as text with surrounding quotes dropped, every
// other type by the tag format's own parser.

#include <string>
#include <string_view>

#include "blam_tag/layout.hpp"
#include "blam_tag/value.hpp"
#include "brundax/expected.hpp"
#include "catalog/field_edit.hpp"

namespace brundax::app {

Expected<tag::FieldValue, std::string> parse_set_field_value(const tag::TagLayout& layout,
                                                             const field_edit::Location& location,
                                                             std::string_view text);

// Whether a saved value text still sets its field: it parses for the field's
// type and, for a field written in place, fits the field's bytes. A saved edit
// whose value does not (a number beyond its field, a real that is not finite,
// an option the layout no longer has) is as stale as one whose path no longer
// resolves.
bool saved_value_fits(const tag::TagLayout& layout, std::string_view type, const tag::LayoutField& field,
                      std::uint64_t size, std::string_view text);

}  // namespace brundax::app
