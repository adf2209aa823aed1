#pragma once
// The built-in Oodle decoder (Kraken, Mermaid, Selkie and Leviathan streams).

#include <cstdint>
#include <span>

namespace brundax::iostore {

// Decodes one raw Oodle stream, exactly as a container compression block holds
// it, into `dst`. Returns true only when the whole of `src` was consumed and
// exactly dst.size() bytes were produced; any malformed, truncated or
// unsupported input gives false (the contents of `dst` are then unspecified).
// `src` and `dst` must not overlap. Each thread keeps its own decoder with
// working memory allocated once.
bool builtin_oodle_decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

}  // namespace brundax::iostore
