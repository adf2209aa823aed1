// Name batches from arbitrary bytes at arbitrary offsets: never a read out of
// bounds, never an allocation beyond what the batch's bytes can hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "brundax/app/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint64_t offset = std::uint64_t(data[0]) | std::uint64_t(data[1]) << 8;
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    auto names = brundax::app::read_name_batch(bytes, offset);
    if (names)
        for (const auto& n : *names) (void)n.size();
    (void)brundax::app::read_name_batch(bytes, ~std::uint64_t(0) - offset);
    return 0;
}
