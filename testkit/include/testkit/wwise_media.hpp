#pragma once
// Small Wwise media for tests, benchmarks and the sample installation:
// a tone encoded with libvorbisenc and repacked into the Wwise RIFF Vorbis
// layout of current media (66-byte format chunk, stripped setup header whose
// codebooks are ids into a packed codebook library, 2-byte packet headers,
// packets without their type bit and window flags), and Wwise 16-bit PCM.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::testkit {

using Bytes = std::vector<std::uint8_t>;

struct WwiseVorbisSpec {
    int channels = 1;
    long sample_rate = 16000;
    float quality = 0.1f;              // libvorbisenc VBR quality
    std::uint32_t frames = 16000;      // samples per channel
    std::uint32_t seek_table = 0;      // bytes of seek table before the setup packet
    std::uint32_t seed = 1;            // varies the tone
};

struct WwiseVorbis {
    Bytes wem;       // the Wwise media file
    Bytes ogg;       // the encoder's own Ogg Vorbis stream of the same packets
    std::uint32_t setup_size = 0;
    std::uint32_t audio_offset = 0;  // of the first audio packet header in the data chunk
};

// Encodes and repacks; `library` is a packed codebook library (bytes as stored)
// that must hold every codebook the encoder uses. Fails with a text when a
// codebook is not in it.
Expected<WwiseVorbis, std::string> make_wwise_vorbis(const WwiseVorbisSpec& spec, std::span<const std::uint8_t> library);

// Wwise 16-bit PCM: format tag 0xFFFE, a 24-byte format chunk (extra size 6,
// no sub-format), a 4-byte JUNK chunk, then the data.
Bytes make_wwise_pcm(int channels, std::uint32_t sample_rate, std::uint32_t frames, std::uint32_t seed = 1);

}  // namespace brundax::testkit
