// The RIFF/WAVE inspection and the playback conversion under arbitrary file bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "brundax/app/sounds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)brundax::app::inspect_riff_wave(bytes.first(std::min<std::size_t>(size, 512)));
    (void)brundax::app::playable_sound(bytes);
    return 0;
}
