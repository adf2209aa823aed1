#pragma once
// Test scaffolding: reading a field back out of a tag chunk of a container the
// build wrote, with the tag reader.

#include <filesystem>
#include <optional>
#include <string>

#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"
#include "blam_tag/value.hpp"
#include "ue_iostore/container.hpp"

namespace brundax::app::testing {

// The formatted value of `field` in the tag chunk `entry` of the container
// `utoc`; "<absent>" when the container does not hold that chunk, and a
// "<…>" text naming the step that failed otherwise.
inline std::string tag_field_in_container(const std::filesystem::path& utoc, const iostore::ContainerEntry& entry,
                                          const std::string& field) {
    auto container = iostore::open_container(utoc);
    if (!container) return "<no container>";
    for (const auto& e : container->entries) {
        if (e.chunk_id != entry.chunk_id || e.chunk_index != entry.chunk_index || e.chunk_type != entry.chunk_type)
            continue;
        auto bytes = iostore::read_container_chunk(*container, e, std::nullopt, {});
        if (!bytes) return "<unreadable>";
        auto split = tag::split_tag_container(*bytes, bytes->size());
        if (!split) return "<not a tag>";
        auto layout = tag::read_tag_layout(split->payload);
        if (!layout) return "<no layout>";
        auto data = tag::read_tag_data(split->payload, *layout);
        if (!data) return "<no data>";
        auto loc = tag::resolve_tag_field_path(*layout, *bytes, *data, field);
        if (!loc) return "<no field>";
        return tag::format_field_value(loc->value);
    }
    return "<absent>";
}

}  // namespace brundax::app::testing
