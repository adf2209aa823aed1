// Fuzz target of the built-in Oodle decoder. The output size is not part of
// a stream, so each stream is decoded twice: into a buffer sized from the
// input and into one of a fixed block size. The input is decoded as a raw
// stream into buffers that start on an 8-byte boundary (the seed streams are
// raw), and once more without its leading byte, whose low three bits choose
// how far past an 8-byte boundary the output starts. Every buffer ends where
// its heap block ends.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ue_iostore/oodle_builtin.hpp"

namespace {

void decode_at(std::span<const std::uint8_t> src, std::size_t offset) {
    std::size_t guess = src.size() * 4 + 1;
    if (guess > (std::size_t(1) << 20)) guess = std::size_t(1) << 20;
    for (std::size_t size : {guess, std::size_t(0x10000)}) {
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[offset + size]);
        (void)brundax::iostore::builtin_oodle_decode(src, std::span<std::uint8_t>(block.get() + offset, size));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> src(data, size);
    decode_at(src, 0);
    if (size > 0) decode_at(src.subspan(1), data[0] & 7);
    return 0;
}
