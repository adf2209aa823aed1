// The table-of-contents file model's round trip (as fuzz_toc_file) on tables
// described compactly (description.hpp: expand_toc): tens of thousands of
// chunks and blocks, chunks that share one id, blocks naming one stored block,
// from a few bytes.
#include "description.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brundax::iostore::fuzz::Fields fields{data, size};
    brundax::iostore::fuzz::check_toc_round_trip(brundax::iostore::fuzz::expand_toc(fields).utoc);
    return 0;
}
