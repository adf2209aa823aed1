// The /proc readers of the process layer: a maps or smaps text and a command
// line's image name, from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "blam_live/sys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& r : brundax::live::parse_maps(text)) {
        if (r.size == 0 || r.base + r.size < r.base) __builtin_trap();
    }
    for (const auto& u : brundax::live::parse_smaps(text, 4096)) {
        const auto& r = u.region;
        if (r.size == 0 || r.base + r.size < r.base || u.used > r.size) __builtin_trap();
        if ((u.lookup != 0) != (u.used > 0 && u.used < r.size)) __builtin_trap();
    }
    const std::string_view argv0 = text.substr(0, text.find('\0'));
    (void)brundax::live::is_game_image_name(brundax::live::image_name_of(argv0));
    return 0;
}
