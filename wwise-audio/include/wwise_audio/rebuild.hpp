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

// The whole media file and the codebook library its setup refers to -> an Ogg
// Vorbis stream: the three Vorbis headers on pages of their own, then the audio
// packets with granule positions, the last one being the stored sample count.
// Failure texts: "Parse error: …", "Unexpected end of stream: …" or a detail.
Expected<std::vector<std::uint8_t>, std::string> rebuild_ogg_vorbis(std::span<const std::uint8_t> wem,
                                                                   const CodebookLibrary& codebooks);

// Reads the stream's three headers and decodes at most `max_packets` audio
// packets. Failure: "headers not valid: {}", "stream declares no channels or no
// sample rate" or "audio does not decode: {}".
Expected<void, std::string> check_ogg_vorbis(std::span<const std::uint8_t> ogg, int max_packets = 8);

}  // namespace brundax::wwise
