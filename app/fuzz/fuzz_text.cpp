// Outside text into the command layer: the settings reader must take any bytes
// without a fault, read nothing from a file that holds a NUL byte and give back
// what it read intact; any bytes written as a JSON text must come out as valid
// JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "brundax/app/result_encode.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/app/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const Settings s = parse_settings(text);
    // No JSON text holds a NUL byte: such a file reads as nothing remembered.
    if (text.find('\0') != std::string_view::npos && !(s == Settings{})) std::abort();
    // What was read writes out in the file's layout and reads back the same.
    if (!(parse_settings(render_settings(s)) == s)) std::abort();

    const std::string json = to_json(std::string(text));
    if (!nlohmann::json::accept(json)) std::abort();
    (void)trim_unicode(text);
    return 0;
}
