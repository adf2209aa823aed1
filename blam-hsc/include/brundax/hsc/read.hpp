#pragma once
// Reading a scenario's compiled script tables from its parsed layout and
// data tree.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "blam_tag/data.hpp"
#include "blam_tag/layout.hpp"
#include "brundax/expected.hpp"
#include "brundax/hsc/error.hpp"
#include "brundax/hsc/tables.hpp"

namespace brundax::hsc {

// Reads the script tables of a scenario. `layout` and `data` are the parsed
// layout and data tree of `tag`, the tag's complete bytes (used to turn
// section positions into offsets). Fails only when a block's elements lie
// outside its bytes (`Shape`) or the datum block's elements are not 24 bytes
// (`DatumSize`); what is missing reads as empty.
Expected<ScriptTables, HscError> read_script_tables(const tag::TagLayout& layout, const tag::TagData& data,
                                                    tag::ByteView tag);

// The option names of the named field of the first struct called
// "hs_scripts_block"; empty when there is no such struct or field.
std::vector<std::string> find_script_field_options(const tag::TagLayout& layout, std::string_view field_name);

// What the layout contributes to the tables, gathered before the data is read.
struct ScriptLayoutFacts {
    // Root fields that own a section, by name, paired with their sections.
    std::map<std::string, const tag::DataNode*, std::less<>> sections;
    std::vector<std::string> value_type_names;
    std::vector<std::string> script_kind_names;
    // Per root field name: the offset of its own bytes within the tag (0
    // when unknown) and its block's maximum element count (0 when none).
    std::map<std::string, std::uint64_t, std::less<>> field_offsets;
    std::map<std::string, std::uint32_t, std::less<>> max_counts;
};

ScriptLayoutFacts gather_script_layout_facts(const tag::TagLayout& layout, const tag::TagData& data,
                                             tag::ByteView tag);

// The reading itself, on facts gathered from a layout (or made up by a test).
Expected<ScriptTables, HscError> read_script_tables_from(ScriptLayoutFacts facts, tag::ByteView tag);

// The path of a tag-reference section: the bytes after the four-byte group
// up to the first NUL, invalid UTF-8 replaced; nothing for fewer than 4 bytes.
std::optional<std::string> tag_reference_path(tag::ByteView body);

// The offset of `inner` within `outer` when it lies wholly inside, else 0.
std::uint64_t byte_offset_within(tag::ByteView outer, tag::ByteView inner);

}  // namespace brundax::hsc
