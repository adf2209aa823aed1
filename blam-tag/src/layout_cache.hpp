#pragma once
// Lookup tables a layout builds once, on first use.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blam_tag/layout.hpp"

namespace brundax::tag::detail {

inline constexpr std::uint32_t kNoRange = 0xFFFFFFFFu;

struct RangeSize {
    bool known = false;           // a size exists for some depth
    std::uint32_t size = 0;       // the size ignoring the depth limit
    std::uint32_t height = 0;     // nesting levels below the range's own fields
};

// The names the layout's records point at, read once: where each ends and
// whether it is UTF-8, so that looking a name up costs the same however long
// it is and however many records name it. Only the bytes from a named offset
// to the NUL that ends it are read: NULs that pad the blob between names, or
// bytes no record names, cost nothing.
struct NameTable {
    std::vector<std::uint32_t> offsets;  // the records' name offsets within the blob, rising, each once
    std::vector<std::uint32_t> ends;     // per offset: the first NUL at or after it, or the blob's size
    std::vector<bool> valid;             // per offset: the name there is valid UTF-8
};

// Finding a field of a run by its name in constant time: made with the hash
// of every prefix of the blob, which gives any name's hash without reading it
// again.
struct FieldIndex {
    std::unordered_map<std::uint64_t, std::uint32_t> first;  // (run, name hash) -> first field of that name
    std::vector<std::uint64_t> offset;                       // per field: its offset in its struct instance
    std::vector<std::uint32_t> rank;                         // per field: section-owning fields before it in its run
};

// An option list read out once, with its names folded to lower case for
// lookups by name.
struct OptionSet {
    std::vector<std::string> names;
    std::uint64_t bytes = 0;  // of all the names
    std::vector<std::pair<std::string, std::uint32_t>> folded;  // (lower-case name, index), sorted; first index of each
};

struct LayoutCache {
    std::once_flag names_once;
    NameTable names;

    std::once_flag index_once;
    FieldIndex index;

    std::mutex options_mutex;
    std::map<std::uint32_t, std::unique_ptr<OptionSet>> options;  // by option-list index

    std::once_flag classes_once;
    std::vector<FieldTypeClass> type_classes;  // per field type

    std::once_flag ranges_once;
    std::vector<FieldRange> ranges;

    std::once_flag struct_ranges_once;
    std::vector<std::uint32_t> struct_ranges;  // per struct; kNoRange when none

    std::once_flag sizes_once;
    std::vector<RangeSize> range_sizes;  // per range

    std::once_flag sections_once;
    // Per range: the fewest ranges an array chain must pass through to reach a
    // field that owns a section directly (1: the range itself has one);
    // 0 when none is reachable.
    std::vector<std::uint32_t> section_distance;
    // Per range: the fields the data walk acts on, in order (section owners,
    // pageable resources and arrays owning sections).
    std::vector<std::vector<std::uint32_t>> walk_fields;
};

FieldTypeClass field_class(const TagLayout& layout, std::uint32_t type_index);
const FieldIndex& field_index(const TagLayout& layout);
// The hash `field_index` keys a name of a run by, from the name's bytes.
std::uint64_t name_key(std::uint32_t range, std::string_view name);
// The option names of a list, as layout_option_names gives them, read once per layout.
const OptionSet& option_set(const TagLayout& layout, std::uint32_t list);
const std::vector<std::uint32_t>& struct_ranges(const TagLayout& layout);
const LayoutCache& section_tables(const TagLayout& layout);
// True when a field of this class owns a section of its own (not counting arrays).
bool owns_section_directly(const TagLayout& layout, const LayoutField& field);
// The range of an array's element struct when the array record resolves.
std::optional<std::uint32_t> array_element_range(const TagLayout& layout, std::uint32_t array_index);
// field_has_section of an array field, through the section distances.
bool array_has_section(const TagLayout& layout, const LayoutField& field, std::uint32_t depth);

}  // namespace brundax::tag::detail
