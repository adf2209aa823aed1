// Arbitrary request arguments through the argument decoder of every kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "brundax/app/dispatcher.hpp"

using namespace brundax::app;

// An input that is not JSON ends early; anything else, a bare number or list included, is decoded
// against each command below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CommandSpec kCommands[] = {
        {"read_tag_bytes", {{"index", ArgKind::Index}, {"limit", ArgKind::Limit}}, false, {}},
        {"set_field", {{"index", ArgKind::Index}, {"path", ArgKind::Text}, {"value", ArgKind::Text}}, false, {}},
        {"project_revert", {{"group", ArgKind::Text}, {"field", ArgKind::OptionalText}}, false, {}},
        {"compile_scripts", {{"files", ArgKind::FileList}}, false, {}},
    };
    // With exceptions turned off, text that does not parse comes back as a discarded value.
    auto args = nlohmann::json::parse(data, data + size, nullptr, false);
    if (args.is_discarded()) return 0;
    for (const CommandSpec& c : kCommands) {
        auto decoded = decode_args(c, args);
        if (decoded) {
            // A success must fill one slot per declared argument, so `project_revert` has to give
            // two values even when the optional `field` is left out.
            if (decoded->size() != c.args.size()) __builtin_trap();
        } else if (decoded.error().rfind("invalid args `", 0) != 0) {
            // Searching backwards from position 0 makes this a prefix test.
            __builtin_trap();
        }
        // Every member value, whatever its kind, must be describable.
        if (args.is_object())
            for (auto& [key, value] : args.items()) (void)invalid_type_reason(value, "u64");
    }
    return 0;
}
