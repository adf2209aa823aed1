#pragma once
// The built-in Oodle decoder (Kraken, Mermaid, Selkie and Leviathan streams).

#include <cstddef>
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

// The output blocks of an Oodle stream: 256 KiB each, the last one shorter.
inline constexpr std::size_t kOodleStreamBlock = 0x40000;

// The output a decode of a stream of `whole` bytes makes to give its first
// `wanted`: up to the end of the stream block that holds the last of them.
inline std::uint64_t oodle_prefix_size(std::uint64_t wanted, std::uint64_t whole) {
    if (wanted >= whole) return whole;
    const std::uint64_t blocks = wanted / kOodleStreamBlock + (wanted % kOodleStreamBlock != 0 ? 1 : 0);
    return blocks * kOodleStreamBlock < whole ? blocks * kOodleStreamBlock : whole;
}

// The first dst.size() bytes of a stream that decodes to `whole` bytes: the
// decode stops at the end of the block that completes them, and the input
// after that block is not looked at. dst.size() must be `whole` (then this is
// builtin_oodle_decode) or a multiple of kOodleStreamBlock below it.
bool builtin_oodle_decode_prefix(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t whole);

// The same, carrying on where an earlier call on the same `src` and the same
// output bytes stopped: `in_pos` input bytes used and `out_pos` output bytes
// made (0 and 0 at first), both moved on by the call. dst holds the earlier
// output in its first out_pos bytes.
bool builtin_oodle_decode_more(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t whole,
                               std::size_t& in_pos, std::size_t& out_pos);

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
