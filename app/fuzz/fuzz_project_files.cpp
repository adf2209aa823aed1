// The project files' strict readers under arbitrary bytes: no fault, and what
// reads writes out in the files' own layout and reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brundax/app/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto edits = parse_edits_file(text)) {
        auto again = parse_edits_file(render_edits_file(*edits));
        if (!again || !(*again == *edits)) std::abort();
    }
    if (auto meta = parse_meta(text)) {
        auto again = parse_meta(render_meta(*meta));
        if (!again || again->name != meta->name || again->slug != meta->slug || again->version != meta->version ||
            again->summary != meta->summary || again->schema_version != meta->schema_version)
            std::abort();
        (void)validate_meta(*meta);
    }
    return 0;
}
