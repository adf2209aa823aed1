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

// What builtin_oodle_decode did on this thread since the last call of this
// function, beyond reading its input and writing its output, whether the
// decodes succeeded or not (for tests and benchmarks); the figures start
// again from zero. A quantum of n output bytes may build at most
// 65,536 + 2n decoding-table entries, and a run-length array may have at
// most one command per output byte plus 16; a stream that asks for more is
// refused.
struct BuiltinOodleWork {
    std::uint64_t table_entries = 0;  // decoding-table entries built
    std::uint64_t rle_commands = 0;   // run-length commands executed
};
BuiltinOodleWork builtin_oodle_take_work();

}  // namespace brundax::iostore
