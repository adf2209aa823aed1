#pragma once
// Small Wwise media for tests, benchmarks and the sample installation:
// a tone encoded with libvorbisenc and repacked into the Wwise RIFF Vorbis
// layout of current media (66-byte format chunk, stripped setup header whose
// codebooks are ids into a packed codebook library, 2-byte packet headers,
// packets without their type bit and window flags) or into the older layout
// that stores the three Vorbis headers whole (68-byte format chunk, a 0x28-byte
// vorb chunk, 8-byte packet headers with granules, standard packets); media of
// that older layout around a made-up setup header; and Wwise 16-bit PCM.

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
    bool stored_headers = false;       // the older layout, which needs no codebook library
};

struct WwiseVorbis {
    Bytes wem;       // the Wwise media file
    Bytes ogg;       // the encoder's own Ogg Vorbis stream of the same packets
    std::uint32_t setup_size = 0;
    std::uint32_t audio_offset = 0;  // of the first audio packet header in the data chunk
};

// Encodes and repacks; `library` is a packed codebook library (bytes as stored)
// that must hold every codebook the encoder uses. Fails with a text when a
// codebook is not in it. In the older layout `setup_size` is that of the
// stored setup header and `library` is not used.
Expected<WwiseVorbis, std::string> make_wwise_vorbis(const WwiseVorbisSpec& spec, std::span<const std::uint8_t> library);

// A codebook of a made-up setup header: 2^length entries of `dims` dimensions,
// every codeword `length` bits long (a complete tree, stored as one run of an
// ordered book), with a lookup table of type 1 (one-bit values) when `lookup`.
struct UniformCodebook {
    std::uint32_t length = 1;
    std::uint32_t dims = 1;
    bool lookup = false;
};

// A setup header that libvorbis accepts, around the given codebooks (at least
// one): one floor of type 1 without partitions, one residue of type 0 whose
// classbook is codebook 0, one mapping and one mode of short blocks.
Bytes vorbis_setup_header(std::span<const UniformCodebook> books);

// Media of the older layout around a given setup header: the identification
// header of one channel at 48 kHz with blocks of 256 and 2048 samples, a
// comment header, the setup header, and `packets` silent short-block packets
// of `packet_bytes` bytes each (the decoder reads the first; the rest are zero).
Bytes wwise_vorbis_around_setup(std::span<const std::uint8_t> setup, std::uint32_t packets = 4,
                                std::uint32_t packet_bytes = 1);

// Wwise 16-bit PCM: format tag 0xFFFE, a 24-byte format chunk (extra size 6,
// no sub-format), a 4-byte JUNK chunk, then the data.
Bytes make_wwise_pcm(int channels, std::uint32_t sample_rate, std::uint32_t frames, std::uint32_t seed = 1);

}  // namespace brundax::testkit
