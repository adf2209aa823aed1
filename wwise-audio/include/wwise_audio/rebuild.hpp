#pragma once
// Rebuilding Wwise RIFF Vorbis media into standard Ogg Vorbis, in memory, and
// the bounded decode check that tells a good rebuild from one made with the
// wrong codebook library. Pure functions: bytes in, bytes or a message out.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brundax/expected.hpp"
#include "wwise_audio/codebooks.hpp"

namespace brundax::wwise {

// The decoder builds every codebook of a setup header before it decodes a
// packet: several words of memory per entry (and, on the stack, a pointer per
// entry of the book at hand) and a value per entry and dimension of a book with
// a lookup table. A few bytes can declare a million entries, so the rebuild
// walks every codebook first and refuses a setup beyond these bounds. Real media
// stay far below them: their largest book has 6,561 entries, their setups hold
// at most 11,693 entries and 61,014 values in all.
inline constexpr std::uint32_t kMaxCodebookEntries = 65536;
inline constexpr std::uint64_t kMaxSetupEntries = std::uint64_t(1) << 20;
inline constexpr std::uint64_t kMaxSetupValues = std::uint64_t(1) << 20;

// The codebooks a rebuild walked, for callers that watch its work: how many,
// and what they ask of the decoder. A refused book is not counted.
struct SetupWork {
    std::uint64_t codebooks = 0;
    std::uint64_t entries = 0;
    std::uint64_t values = 0;
    std::uint32_t largest = 0;  // entries of the largest book
};

// The whole media file and the codebook library its setup refers to -> an Ogg
// Vorbis stream: the three Vorbis headers on pages of their own, then the audio
// packets with granule positions, the last one being the stored sample count.
// The setup's codebooks are added to `work` when it is given.
// Failure texts: "Parse error: …", "Unexpected end of stream: …" or a detail.
Expected<std::vector<std::uint8_t>, std::string> rebuild_ogg_vorbis(std::span<const std::uint8_t> wem,
                                                                   const CodebookLibrary& codebooks,
                                                                   SetupWork* work = nullptr);

// Where a rebuild for playback stops. A stream is cut before the first audio
// packet that would bring the sample frames the decoder makes of it past
// `max_frames` (per channel, counted from the packets' block sizes, not from
// the granules the media claims), or the media bytes it has read from the
// start of the data chunk or the Ogg bytes it has written past `max_bytes`.
// With `prefix`, `wem` is the start of a longer file: a data chunk that runs
// past its end is not an error, and the packets it cuts off end the stream.
struct RebuildBounds {
    std::uint64_t max_frames = UINT64_MAX;
    std::uint64_t max_bytes = UINT64_MAX;
    bool prefix = false;
};

struct RebuiltStream {
    std::vector<std::uint8_t> ogg;
    std::uint64_t frames = 0;     // sample frames the decoder makes of the audio packets written
    bool cut = false;             // audio packets were left out
    std::uint64_t lacing_moved = 0;  // lacing values the Ogg framing shifted down its table
};

// As rebuild_ogg_vorbis, within `bounds`. The frames of a packet are half the
// previous block and half its own, its block size read from its mode as the
// decoder reads it (for media that store their headers whole, by the decoder
// itself from those headers).
Expected<RebuiltStream, std::string> rebuild_ogg_vorbis_bounded(std::span<const std::uint8_t> wem,
                                                                const CodebookLibrary& codebooks,
                                                                const RebuildBounds& bounds,
                                                                SetupWork* work = nullptr);

// Reads the stream's three headers and decodes at most `max_packets` audio
// packets. Failure: "headers not valid: {}", "stream declares no channels or no
// sample rate" or "audio does not decode: {}".
Expected<void, std::string> check_ogg_vorbis(std::span<const std::uint8_t> ogg, int max_packets = 8);

}  // namespace brundax::wwise
