// The project files' strict readers under arbitrary bytes: no fault, nothing
// reads that holds a NUL byte (no JSON text does), and what reads writes out in
// the files' own layout and reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brundax/app/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool nul = text.find('\0') != std::string_view::npos;

    if (auto edits = parse_edits_file(text)) {
        if (nul) std::abort();
        auto again = parse_edits_file(render_edits_file(*edits));
        if (!again || !(*again == *edits)) std::abort();
    }
    if (auto meta = parse_meta(text)) {
        if (nul) std::abort();
        auto again = parse_meta(render_meta(*meta));
        if (!again || again->name != meta->name || again->slug != meta->slug || again->version != meta->version ||
            again->summary != meta->summary || again->schema_version != meta->schema_version)
            std::abort();
        (void)validate_meta(*meta);
    }
    return 0;
}
