// Fuzzes the table-of-contents file model: whatever parses must serialise to a table
// that parses back to the same model. Two allowances: a table cut short may lose the
// partial record at its end and so come out shorter than the 144 bytes a table needs,
// and a method name whose invalid bytes were replaced may change again when its
// longer replacement is cut to the slot. (Tables described compactly are
// fuzz_toc_file_described's, so that this target keeps its speed.)
#include "round_trip.hpp"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= 16) std::memcpy(bytes.data(), brundax::iostore::kTocMagic, 16);
    brundax::iostore::fuzz::check_toc_round_trip(bytes);
    return 0;
}
