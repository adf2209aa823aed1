// Fuzz target of the built-in Oodle decoder. The input is a raw stream; the
// output size is not part of a stream, so each input is decoded twice: into
// a buffer sized from the input and into one of a fixed block size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ue_iostore/oodle_builtin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> src(data, size);
    std::size_t guess = size * 4 + 1;
    if (guess > (std::size_t(1) << 20)) guess = std::size_t(1) << 20;
    std::vector<std::uint8_t> out(guess);
    (void)brundax::iostore::builtin_oodle_decode(src, out);
    std::vector<std::uint8_t> block(0x10000);
    (void)brundax::iostore::builtin_oodle_decode(src, block);
    return 0;
}
