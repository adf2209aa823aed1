// Poke preparation: the tag's working copy, the range of it the game is
// expected to hold, the field's place in it and the field's new bytes.

#include "blam_tag/patch.hpp"
#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"
#include "blam_tag/value.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/live_commands.hpp"

namespace brundax::app::live {

// Builds the working copy from the tag's saved edits, resolves the path against it, then patches
// the one field and packs the result. The first step that fails ends the call and its error text
// is returned, so a request is only ever handed back complete.
Expected<PokeRequest, std::string> prepare_live_poke(AppState& state, std::uint64_t index, const std::string& path,
                                                     const std::string& value) {
    auto key = tag_key(state, index);
    if (!key) return unexpected(std::move(key.error()));
    auto edits = tag_saved_edits(state, *key);
    if (!edits) return unexpected(std::move(edits.error()));

    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    // This raw pointer relies on guard, which therefore has to stay in scope for as long as
    // install is used.
    const Install* install = (**guard).get();
    if (!install) return unexpected(std::string(kNoInstall));
    auto working = load_working_tag(*install, index, *edits, nullptr);
    if (!working) return unexpected(std::move(working.error()));
    if (index >= install->tags.size()) return unexpected(std::string(kTagIndexOutOfRange));
    const std::uint64_t chunk_size = install->tags[index].data.entry.length;

    // The game holds the tag as the container stores it: a working copy whose
    // size differs from the stored chunk cannot be found there.
    const tag::ByteView bytes(working->data(), working->size());
    auto split = tag::split_tag_container(bytes, chunk_size);
    if (!split) return unexpected(tag::format_tag_error(split.error()));
    auto layout = tag::read_tag_layout(split->payload);
    if (!layout) return unexpected(tag::format_tag_error(layout.error()));
    auto data = tag::read_tag_data(split->payload, *layout);
    if (!data) return unexpected(tag::format_tag_error(data.error()));

    auto location = tag::resolve_tag_field_path(*layout, bytes, *data, path);
    if (!location) return unexpected(tag::format_field_path_error(location.error()));
    if (location->section) {
        return unexpected(path + " is a " + location->type_name +
                          " stored in a trailing section, so changing it resizes the tag. That cannot be poked into a "
                          "running game \u2014 test it with a rebuild.");
    }
    // The text is read according to the field the path resolved to, so the location must be known
    // first.
    auto parsed = tag::parse_field_value_text(*layout, location->field, value);
    if (!parsed) return unexpected(tag::format_value_parse_error(parsed.error()));
    auto patched = tag::set_tag_field_in_place(*layout, bytes, *data, path, *parsed);
    if (!patched) return unexpected(tag::format_field_path_error(patched.error()));

    auto root = tag::find_tag_data_section(split->payload);
    if (!root) return unexpected(std::string("this tag has no data section"));
    const std::uint64_t offset = location->offset, size = location->size;
    // The first test catches a sum that wraps: offset 2^64 - 4 with size 8 adds up to 4, which
    // would pass the second test alone.
    if (offset + size < offset || offset + size > patched->bytes.size())
        return unexpected(std::string("the field lies outside the tag payload"));

    PokeRequest request;
    request.cache_key = std::move(*key);
    request.new_bytes.assign(patched->bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             patched->bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
    // The data section's body is a view into the working copy, so subtracting pointers gives its
    // offset there. This must come before working is moved from below.
    const std::uint64_t start = static_cast<std::uint64_t>(root->body.data() - working->data());
    request.match_range = {start, start + root->body.size()};
    // Both ranges are half-open and count from the start of the working copy: a body of 400 bytes
    // at 100 gives {100, 500}, and a 4-byte field at 120 gives {120, 124}.
    request.field_span = {offset, offset + size};
    request.working_bytes = std::move(*working);
    return request;
}

}  // namespace brundax::app::live
