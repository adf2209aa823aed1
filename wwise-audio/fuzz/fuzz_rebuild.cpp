// The rebuilder and the decode check under arbitrary media bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "wwise_audio/rebuild.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::wwise;
    auto ogg = rebuild_ogg_vorbis(std::span<const std::uint8_t>(data, size), aotuv_codebooks());
    if (ogg) (void)check_ogg_vorbis(*ogg);
    return 0;
}
