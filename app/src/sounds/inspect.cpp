// RIFF/WAVE header inspection.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brundax/app/sounds.hpp"

namespace brundax::app {

namespace {

// The chunk ids kept for the view: more than a 512-byte header can hold. The
// walk goes on past them (to the data chunk) without keeping any more.
constexpr std::size_t kKeptChunkIds = 64;

std::uint16_t u16le(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32le(const std::uint8_t* p) {
    // Each byte is widened to 32 bits before its shift: as a plain int, a top byte of 0x80 or more
    // would not fit when shifted by 24.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The double nearest the shortest decimal text of a single-precision value, so
// that the JSON shows "0.05" rather than the float's full binary expansion.
double single_as_double(float value) {
    char text[32];
    // std::to_chars writes no terminator, so one byte of the buffer is held back for the NUL that
    // strtod needs.
    const auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
    if (ec != std::errc()) return double(value);
    *end = '\0';
    return std::strtod(text, nullptr);
}

}  // namespace

// The text is more than a label: playable_sound picks its path by the prefixes "PCM" and "Wwise
// Vorbis", so rewording a name here can change what plays.
std::string wave_codec_name(std::uint16_t format_tag, std::uint32_t fmt_size) {
    switch (format_tag) {
        case 0x0001: return "PCM";
        case 0x0002: return "ADPCM";
        case 0x0011: return "IMA ADPCM";
        case 0x0161: return "WMA v2";
        case 0x0162: return "WMA Pro";
        case 0x0165: return "XMA";
        case 0x0166: return "XMA2";
        case 0x3039: return "Wwise IMA ADPCM";
        case 0x3040:
        case 0x3041: return "Wwise Opus";
        case 0xFFFE: return "PCM (extensible)";
        case 0xFFFF: return fmt_size >= 66 ? "Wwise Vorbis" : "Wwise (unknown)";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "unknown (0x%04x)", format_tag);
            return text;
        }
    }
}

Expected<SoundInfo, std::string> inspect_riff_wave(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    // 20 bytes are the 12-byte RIFF header plus one 8-byte chunk header. The length test stands
    // first so that the comparisons never read past a short span.
    if (n < 20 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return unexpected(std::string("not a RIFF/WAVE file"));
    SoundInfo info;
    std::optional<std::span<const std::uint8_t>> fmt;
    std::uint32_t fmt_size = 0;
    // 64 bits wide, so that adding a chunk size near 4 GiB cannot wrap the position back into the
    // buffer.
    std::uint64_t pos = 12;
    while (pos + 8 <= n) {
        const std::uint8_t* id = b.data() + pos;
        const std::uint32_t size = u32le(id + 4);
        for (int i = 0; i < 4; ++i)
            if (id[i] < 0x20 || id[i] > 0x7E) {
                char text[64];
                std::snprintf(text, sizeof text, "chunk id [%02x, %02x, %02x, %02x] is not printable", id[0], id[1],
                              id[2], id[3]);
                return unexpected(std::string(text));
            }
        const std::string_view name(reinterpret_cast<const char*>(id), 4);
        if (info.chunks.size() < kKeptChunkIds) info.chunks.emplace_back(name);
        // This is the size the header declares, which may exceed the bytes in `b`; a head of the
        // file is therefore enough to work out a duration.
        if (name == "data") info.data_size = size;
        if (name == "fmt ") {
            fmt_size = size;
            // A format chunk whose body runs past the span counts as absent, and also discards an
            // earlier complete one.
            if (pos + 8 + size <= n) fmt = b.subspan(std::size_t(pos + 8), size);
            else fmt.reset();
        }
        // Chunks are padded to an even length. A 5-byte chunk at 12 puts the next header at 12 + 8
        // + 5 + 1 = 26.
        pos += 8 + std::uint64_t(size) + (size & 1);
        if (name == "data") break;
    }
    if (!fmt) return unexpected(std::string("no fmt chunk"));
    if (fmt_size < 16) return unexpected("fmt chunk is only " + std::to_string(fmt_size) + " bytes");
    const std::uint8_t* f = fmt->data();
    info.format_tag = u16le(f);
    info.channels = u16le(f + 2);
    info.sample_rate = u32le(f + 4);
    info.avg_bytes_per_sec = u32le(f + 8);
    // The size tests also guard the read at offset 24 below, which the 16-byte minimum alone would
    // not cover.
    const bool opus = (info.format_tag == 0x3040 || info.format_tag == 0x3041) && fmt_size >= 28;
    const bool vorbis = info.format_tag == 0xFFFF && fmt_size >= 66;
    if (opus || vorbis) {
        const std::uint32_t count = u32le(f + 24);
        // A zero count stays unset, so the duration falls back to data size over byte rate.
        if (count != 0) info.sample_count = count;
    }
    if (info.sample_count && info.sample_rate != 0)
        info.duration_secs = single_as_double(float(*info.sample_count) / float(info.sample_rate));
    else if (info.avg_bytes_per_sec != 0 && info.data_size != 0)
        info.duration_secs = single_as_double(float(info.data_size) / float(info.avg_bytes_per_sec));
    info.codec = wave_codec_name(info.format_tag, fmt_size);
    return info;
}

}  // namespace brundax::app
