#pragma once
// The built-in Oodle decoder.

#include <cstdint>
#include <span>

namespace brundax::iostore {

// Decodes one compressed Oodle block into dst, which must be filled exactly.
// Returns false when the block does not decode.
bool builtin_oodle_decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

}  // namespace brundax::iostore
