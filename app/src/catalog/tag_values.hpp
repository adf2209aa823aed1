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

}  // namespace brundax::app
