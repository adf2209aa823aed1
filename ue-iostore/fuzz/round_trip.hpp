#pragma once
// The table-of-contents file model's round trip, shared by the plain and the
// described fuzz targets of the model.

#include <cstdint>
#include <span>
#include <vector>

#include "ue_iostore/toc_file.hpp"

namespace brundax::iostore::fuzz {

// Whatever parses serialises to a table that parses back to the same model
// (see fuzz_toc_file.cpp for the two allowances).
inline void check_toc_round_trip(std::span<const std::uint8_t> bytes) {
    auto toc = parse_toc_file(bytes);
    if (!toc) return;
    (void)toc_seeds(*toc);
    (void)toc_overflow(*toc);
    (void)toc_chunk_meta(*toc, 0);
    const std::vector<std::uint8_t> once = serialize_toc_file(*toc);
    if (once.size() < kTocMinimumFileSize) return;
    auto again = parse_toc_file(once);
    if (!again) __builtin_trap();
    if (again->method_names.size() != toc->method_names.size()) __builtin_trap();
    again->method_names = toc->method_names;
    if (!(*again == *toc)) __builtin_trap();
}

}  // namespace brundax::iostore::fuzz
