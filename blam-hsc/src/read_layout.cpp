#include "brundax/hsc/read.hpp"

// The layout side of reading script tables: which root field owns which
// section, the option lists, field offsets and maximum counts. Only the
// fields the tables are read from are looked for, by name, and no other
// name is copied.

#include <cstring>

namespace brundax::hsc {

namespace {

using tag::ByteView;
using tag::DataNode;
using tag::DataNodeKind;

// Whether the name at a string offset of the layout is exactly `name`. No
// more of the string blob is looked at than `name` and the NUL after it, so
// records that all name one long text cost no more than the name sought.
bool name_is(const tag::TagLayout& layout, std::uint32_t offset, std::string_view name) {
    const ByteView blob = layout.strings;
    if (offset >= blob.size() || blob.size() - offset < name.size()) return false;
    if (std::memcmp(blob.data() + offset, name.data(), name.size()) != 0) return false;
    return blob.size() - offset == name.size() || blob[offset + name.size()] == 0;
}

// The root fields whose sections the script tables are read from.
constexpr std::string_view kScriptFields[] = {"script string data", "hs syntax datums", "scripts",
                                              "globals",            "source files",     "references"};

// Which of them a field is; nothing for every other field.
std::optional<std::string_view> script_field_name(const tag::TagLayout& layout, const tag::LayoutField& field) {
    for (std::string_view name : kScriptFields)
        if (name_is(layout, field.name, name)) return name;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> find_script_field_options(const tag::TagLayout& layout, std::string_view field_name) {
    for (std::uint32_t i = 0; i < layout.structs.size(); ++i) {
        if (!name_is(layout, layout.structs[i].name, "hs_scripts_block")) continue;
        auto range = tag::layout_struct_range(layout, i);
        if (!range) return {};
        const auto& r = tag::layout_field_ranges(layout)[*range];
        for (std::uint32_t f = r.start; f < r.end && f < layout.fields.size(); ++f)
            if (name_is(layout, layout.fields[f].name, field_name))
                return tag::layout_option_names(layout, layout.fields[f]);
        return {};
    }
    return {};
}

ScriptLayoutFacts gather_script_layout_facts(const tag::TagLayout& layout, const tag::TagData& data, ByteView tag) {
    ScriptLayoutFacts facts;
    facts.value_type_names = find_script_field_options(layout, "return type");
    facts.script_kind_names = find_script_field_options(layout, "script type");

    // Root fields paired with the sections of the first root element, in
    // order, passing over sections that belong to no field.
    auto root_range = tag::layout_struct_range(layout, data.element_struct);
    const auto& ranges = tag::layout_field_ranges(layout);
    if (root_range && *root_range < ranges.size() && !data.elements.empty()) {
        const auto& sections = data.elements[0];
        std::size_t next = 0;
        const auto& r = ranges[*root_range];
        const bool element_known = data.count > 0 && data.element_size > 0;
        std::uint64_t element_start = element_known ? byte_offset_within(tag, data.element_bytes) : 0;
        // Offsets are known while every field before has a known size.
        bool offsets_known = element_known && element_start != 0;
        std::uint64_t field_pos = 0;
        for (std::uint32_t f = r.start; f < r.end && f < layout.fields.size(); ++f) {
            const auto& field = layout.fields[f];
            const auto name = script_field_name(layout, field);
            if (name && offsets_known) facts.field_offsets[std::string(*name)] = element_start + field_pos;
            if (offsets_known) {
                auto size = tag::layout_field_size(layout, field.type, field.extra);
                offsets_known = size.has_value();
                field_pos += size.value_or(0);
            }
            if (!tag::field_has_section(layout, field)) continue;
            while (next < sections.size() && sections[next].kind == DataNodeKind::Phantom) ++next;
            if (next >= sections.size()) continue;
            const DataNode* node = &sections[next++];
            if (name) facts.sections[std::string(*name)] = node;
        }
    }

    // Maximum counts come from the field run whose index is the last run's.
    if (auto last = tag::layout_last_range(layout)) {
        if (auto range = tag::layout_struct_range(layout, *last); range && *range < ranges.size()) {
            const auto& r = ranges[*range];
            for (std::uint32_t f = r.start; f < r.end && f < layout.fields.size(); ++f) {
                const auto& field = layout.fields[f];
                const auto name = script_field_name(layout, field);
                if (!name || layout_field_class(layout, field) != tag::FieldTypeClass::Block) continue;
                if (field.extra < layout.blocks.size() && !facts.max_counts.count(*name))
                    facts.max_counts[std::string(*name)] = layout.blocks[field.extra].max_count;
            }
        }
    }
    return facts;
}

Expected<ScriptTables, HscError> read_script_tables(const tag::TagLayout& layout, const tag::TagData& data,
                                                    ByteView tag) {
    return read_script_tables_from(gather_script_layout_facts(layout, data, tag), tag);
}

}  // namespace brundax::hsc
