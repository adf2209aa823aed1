// Turning a stored sound into something the page's audio element plays.

#include <sodium.h>

#include <cmath>
#include <cstring>
#include <system_error>

#include "brundax/app/places.hpp"
#include "brundax/app/sounds.hpp"
#include "brundax/platform/files.hpp"
#include "wwise_audio/rebuild.hpp"

namespace brundax::app {

namespace fs = std::filesystem;

namespace {

std::uint16_t u16le(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32le(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// Appends only the low 16 bits of `v`, low byte first; higher bits are dropped.
void put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
    o.push_back(std::uint8_t(v));
    o.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(std::uint8_t(v >> (8 * i)));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    // The buffer has two digits for each digest byte and one place for the terminator sodium
    // writes. The digits are lower case, which matters because the result is compared as exact
    // text.
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Where the data chunk's body begins and the size its header declares, when
// its header lies in `b`, and the bytes of one sample frame by the format
// chunk before it: its block align, else its channels times the bytes of a
// sample, else 1.
struct DataChunk {
    std::size_t body = 0;
    std::uint32_t size = 0;
    std::uint32_t frame_bytes = 0;  // 0: no format chunk says

    // Never 0, so callers can divide by it and take remainders without a check of their own.
    std::uint32_t block() const { return frame_bytes ? frame_bytes : 1; }
};
// Walks the chunks from offset 12 without checking the RIFF tags, so it also accepts spans too
// short to hold a header and returns nothing for them. A data chunk counts as found once its
// 8-byte header is present, even if its body is cut off.
std::optional<DataChunk> find_data_chunk(std::span<const std::uint8_t> b) {
    std::uint32_t frame_bytes = 0;
    std::uint64_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint8_t* id = b.data() + pos;
        const std::uint32_t size = u32le(id + 4);
        if (std::memcmp(id, "data", 4) == 0) return DataChunk{std::size_t(pos + 8), size, frame_bytes};
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16 && pos + 8 + size <= b.size()) {
            const std::uint8_t* f = id + 8;
            frame_bytes = u16le(f + 12);
            // Bits are rounded up to whole bytes: with block align 0, two channels of 12 bits give
            // 2 * ((12 + 7) / 8) = 4 bytes a frame.
            if (frame_bytes == 0) frame_bytes = u16le(f + 2) * ((u16le(f + 14) + 7u) / 8);
        }
        pos += 8 + std::uint64_t(size) + (size & 1);
    }
    return std::nullopt;
}

// Rounds to milliseconds: 100000 frames at 48000 Hz are 2.08333 s and come out as 2.083. An
// unknown rate gives 0 instead of a division by zero.
double seconds(std::uint64_t frames, std::uint32_t rate) {
    if (rate == 0) return 0;
    return std::round(double(frames) / rate * 1000) / 1000;
}

// Wwise writes 16-bit PCM with the extensible tag but a 24-byte format chunk
// and no sub-format; web views refuse that header. Such media are handed over
// behind a plain PCM header (same channels, rate, byte rate, block align and
// bits) with the first `length` bytes of their data.
std::optional<std::vector<std::uint8_t>> plain_pcm_copy(std::span<const std::uint8_t> b, std::size_t length) {
    std::size_t pos = 12;
    const std::uint8_t* fmt = nullptr;
    std::uint32_t fmt_size = 0;
    while (pos + 8 <= b.size()) {
        const std::uint8_t* id = b.data() + pos;
        const std::uint32_t size = u32le(id + 4);
        const std::size_t body = pos + 8;
        // Subtracting is sound here because the loop condition guarantees that `body` is at most
        // b.size().
        if (std::memcmp(id, "fmt ", 4) == 0 && size <= b.size() - body) {
            fmt = b.data() + body;
            fmt_size = size;
        }
        if (std::memcmp(id, "data", 4) == 0) {
            // Nothing returned means the header needs no replacing, and playable_pcm goes on with
            // the original one.
            if (!fmt || fmt_size < 16 || u16le(fmt) != 0xFFFE) return std::nullopt;
            // 40 bytes are the 16 basic ones, the 2-byte extension size and the 22-byte extension.
            // The length test must come first, as the extension size lies beyond the 16 bytes
            // known to exist.
            const bool has_subformat = fmt_size >= 40 && u16le(fmt + 16) >= 22;
            if (has_subformat) return std::nullopt;
            std::vector<std::uint8_t> out;
            out.reserve(44 + length);
            out.insert(out.end(), {'R', 'I', 'F', 'F'});
            // The RIFF size leaves out its own 8-byte header: of the 44 header bytes written here,
            // 36 remain, plus the data.
            put32(out, std::uint32_t(36 + length));
            out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
            put32(out, 16);
            put16(out, 1);
            out.insert(out.end(), fmt + 2, fmt + 16);  // channels, rate, byte rate, block align, bits
            out.insert(out.end(), {'d', 'a', 't', 'a'});
            put32(out, std::uint32_t(length));
            // `length` must not exceed the bytes after `body`. The caller ensures it by limiting
            // what it keeps to the data present in the span.
            out.insert(out.end(), b.begin() + std::ptrdiff_t(body), b.begin() + std::ptrdiff_t(body + length));
            return out;
        }
        // The step is clamped to the bytes left, so an oversized chunk moves the position to the
        // end, or one past it for an odd size, and the loop stops.
        pos = body + std::min<std::uint64_t>(size, b.size() - body) + (size & 1);
    }
    return std::nullopt;
}

// The PCM data the answer holds: the whole file when nothing is left out and
// it was read whole; otherwise the chunks before the data and the data kept,
// the RIFF and data sizes set to what is handed over.
Expected<PlayableData, std::string> playable_pcm(std::span<const std::uint8_t> bytes, std::uint64_t whole_size,
                                                 const SoundInfo& info, const PlaybackBounds& bounds) {
    const std::string via = "PCM, played as-is";
    const auto data = find_data_chunk(bytes);
    if (!data) {
        // A head that was read only in part may simply end before the data chunk, so that is an
        // error; a whole file without one is handed over unchanged.
        if (bytes.size() < whole_size)
            return unexpected("no data chunk in the first " + std::to_string(bytes.size()) + " bytes");
        return PlayableData{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "audio/wav", via, std::nullopt};
    }
    const std::uint32_t block = data->block();
    // Three lengths matter from here: what the header declares, `stored` as the part of it the
    // file can hold, and `present` as the part of that already read. `whole_size` must be at least
    // bytes.size(), or the subtraction would wrap.
    const std::uint64_t stored = std::min<std::uint64_t>(data->size, whole_size - data->body);
    const std::uint64_t present = std::min<std::uint64_t>(stored, bytes.size() - data->body);
    std::uint64_t keep = std::min(present, playback_frames(bounds, info.channels, info.sample_rate) * block);
    keep = std::min(keep, bounds.bytes);
    std::optional<PlaybackCut> cut;
    if (keep < stored) {
        // Only a cut is trimmed to whole frames: with 4-byte frames, 1001 bytes become 1000, which
        // is 250 frames. Uncut data keeps its stored length even if it ends in a partial frame.
        keep -= keep % block;
        cut = PlaybackCut{seconds(keep / block, info.sample_rate),
                          info.sample_rate ? std::optional(seconds(data->size / block, info.sample_rate)) : std::nullopt};
    }
    // Tried before the untouched copy below, because a header that web views refuse must be
    // replaced even when nothing is cut.
    if (auto plain = plain_pcm_copy(bytes, std::size_t(keep))) return PlayableData{std::move(*plain), "audio/wav", via, cut};
    if (!cut && bytes.size() == whole_size)
        return PlayableData{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "audio/wav", via, std::nullopt};
    std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + std::ptrdiff_t(data->body + keep));
    // With the data body at 44 and 1000 bytes kept, `out` has 1044 bytes: 1036 goes to offset 4 as
    // the RIFF size and 1000 to offset 40, just before the body.
    const std::uint32_t riff = std::uint32_t(out.size() - 8), length = std::uint32_t(keep);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = std::uint8_t(riff >> (8 * i));
        out[data->body - 4 + i] = std::uint8_t(length >> (8 * i));
    }
    return PlayableData{std::move(out), "audio/wav", via, cut};
}

std::string display(const fs::path& folder) {
    auto places = current_places();
    if (places->home) {
        const std::string home = places->home->string(), text = folder.string();
        // The slash keeps a sibling such as /home/ab from matching the home /home/a. It stays in
        // the text, giving "~/...".
        if (text.starts_with(home + "/")) return "~" + text.substr(home.size());
    }
    return folder.string();
}

}  // namespace

// The order is the search order: the user's data folder, then the program's own. An XDG_DATA_HOME
// that is empty or relative is passed over for the home folder, and the list can be empty.
std::vector<fs::path> standard_codebook_folders() {
    auto places = current_places();
    std::vector<fs::path> folders;
    if (auto x = places->getenv("XDG_DATA_HOME"); x && !x->empty() && fs::path(*x).is_absolute())
        folders.push_back(fs::path(*x) / "brundax" / "codebooks");
    else if (places->home)
        folders.push_back(*places->home / ".local" / "share" / "brundax" / "codebooks");
    if (places->program_dir) folders.push_back(*places->program_dir / "codebooks");
    return folders;
}

// The first folder holding a regular file of that name decides. If that file is unreadable or not
// the expected one, loading fails with its path instead of trying the next folder.
Expected<wwise::CodebookLibrary, std::string> load_standard_codebooks() {
    const auto folders = standard_codebook_folders();
    for (const fs::path& folder : folders) {
        const fs::path file = folder / wwise::kStandardLibraryName;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        const auto size = fs::file_size(file, ec);
        if (ec) return unexpected(platform::path_error_text(file, ec.value()));
        // Comparing the size first turns down a wrong file without reading it into memory; the
        // hash then settles files of the right length.
        if (size != wwise::kStandardLibrarySize)
            return unexpected(file.string() + ": not the standard codebook library (" + std::to_string(size) +
                              " bytes, expected " + std::to_string(wwise::kStandardLibrarySize) + ")");
        auto text = platform::read_file(file);
        if (!text) return unexpected(std::move(text.error()));
        std::vector<std::uint8_t> bytes(text->begin(), text->end());
        if (sha256_hex(bytes) != wwise::kStandardLibrarySha256)
            return unexpected(file.string() + ": not the standard codebook library (SHA-256 differs)");
        auto library = wwise::CodebookLibrary::parse(std::move(bytes));
        if (!library) return unexpected(file.string() + ": " + library.error());
        return std::move(*library);
    }
    std::string where;
    for (std::size_t i = 0; i < folders.size(); ++i) where += (i ? " or " : "") + display(folders[i]);
    return unexpected(std::string(wwise::kStandardLibraryName) + " not found in " + (where.empty() ? "any data folder" : where) +
                      ". Put the file there; only media made before Wwise 2011.2 need it.");
}

namespace {

// A rebuilt stream is returned only after it passes the Ogg Vorbis check. In wem_to_ogg a failed
// check counts like a failed rebuild, so it too leads to the second codebook set.
Expected<wwise::RebuiltStream, std::string> convert_bounded(std::span<const std::uint8_t> wem,
                                                            const wwise::CodebookLibrary& codebooks,
                                                            const wwise::RebuildBounds& bounds) {
    auto stream = wwise::rebuild_ogg_vorbis_bounded(wem, codebooks, bounds);
    if (!stream) return unexpected(std::move(stream.error()));
    if (auto ok = wwise::check_ogg_vorbis(stream->ogg, 8); !ok) return unexpected(std::move(ok.error()));
    return std::move(*stream);
}

OggResult ogg_result(wwise::RebuiltStream&& stream, std::string set) {
    return OggResult{std::move(stream.ogg), std::move(set), stream.frames, stream.cut};
}

}  // namespace

Expected<std::vector<std::uint8_t>, std::string> convert_wem_with_codebooks(std::span<const std::uint8_t> wem,
                                                                           const wwise::CodebookLibrary& codebooks) {
    auto stream = convert_bounded(wem, codebooks, {});
    if (!stream) return unexpected(std::move(stream.error()));
    return std::move(stream->ogg);
}

// Tries the aoTuV codebooks first and loads the standard library from disk only when they fail, so
// a missing library file does not affect media the first set can convert.
Expected<OggResult, std::string> wem_to_ogg(std::span<const std::uint8_t> wem, const wwise::RebuildBounds& bounds) {
    std::string last;
    {
        auto ogg = convert_bounded(wem, wwise::aotuv_codebooks(), bounds);
        if (ogg) return ogg_result(std::move(*ogg), "aoTuV 6.03");
        last = "aoTuV 6.03: " + ogg.error();
    }
    auto standard = load_standard_codebooks();
    if (!standard) return unexpected("standard codebooks unavailable: " + standard.error());
    auto ogg = convert_bounded(wem, *standard, bounds);
    if (ogg) return ogg_result(std::move(*ogg), "standard");
    return unexpected("standard: " + ogg.error());
}

// Shares a budget of samples among the channels, counting a rate below kPlaybackRate as if it were
// kPlaybackRate. A budget of 960000 gives stereo 480000 frames at or above that rate, and 240000
// at half of it. Zero channels count as one.
std::uint64_t playback_frames(const PlaybackBounds& bounds, std::uint32_t channels, std::uint32_t rate) {
    // The product of a 64-bit budget and a 32-bit rate can exceed 64 bits, hence the 128-bit
    // arithmetic.
    const unsigned __int128 counted = std::uint64_t(std::max<std::uint32_t>(channels, 1)) *
                                      std::max<std::uint32_t>(rate, kPlaybackRate);
    return std::uint64_t((unsigned __int128)bounds.samples * rate / counted);
}

// Tells how many bytes from the start of the file are enough for playable_sound under the same
// bounds. Without a data chunk in `head` there is nothing to measure by, and the answer is no more
// than the head itself.
std::uint64_t playable_prefix(std::span<const std::uint8_t> head, std::uint64_t whole_size,
                              const PlaybackBounds& bounds) {
    const auto data = find_data_chunk(head);
    if (!data) return std::min<std::uint64_t>(head.size(), whole_size);
    std::uint64_t wanted = std::min<std::uint64_t>(data->size, bounds.bytes);
    // Only PCM has a fixed number of bytes per frame, so only there can the frame limit be turned
    // into bytes; other codecs keep the byte limit alone.
    if (auto info = inspect_riff_wave(head); info && info->codec.starts_with("PCM"))
        wanted = std::min(wanted, playback_frames(bounds, info->channels, info->sample_rate) *
                                      data->block());
    return std::min<std::uint64_t>(whole_size, data->body + wanted);
}

// The codec name chooses the path: Wwise Vorbis is rebuilt as Ogg, PCM goes to playable_pcm, and
// anything else fails with its name in the message. `bytes` may be just the head of a file of
// `whole_size` bytes.
Expected<PlayableData, std::string> playable_sound(std::span<const std::uint8_t> bytes, std::uint64_t whole_size,
                                                   const PlaybackBounds& bounds) {
    auto info = inspect_riff_wave(bytes);
    if (!info) return unexpected(std::move(info.error()));
    if (info->codec.starts_with("Wwise Vorbis")) {
        // The last field tells the rebuild that the input is only the beginning of the file.
        const wwise::RebuildBounds rebuild{playback_frames(bounds, info->channels, info->sample_rate), bounds.bytes,
                                           bytes.size() < whole_size};
        auto ogg = wem_to_ogg(bytes, rebuild);
        if (!ogg) return unexpected(std::move(ogg.error()));
        std::optional<PlaybackCut> cut;
        // The full length is given only when both the sample count and the rate are known;
        // otherwise the cut carries just the seconds kept.
        if (ogg->cut)
            cut = PlaybackCut{seconds(ogg->frames, info->sample_rate),
                              info->sample_count && info->sample_rate
                                  ? std::optional(seconds(*info->sample_count, info->sample_rate))
                                  : std::nullopt};
        return PlayableData{std::move(ogg->bytes), "audio/ogg", std::move(ogg->set), cut};
    }
    if (info->codec.starts_with("PCM")) return playable_pcm(bytes, whole_size, *info, bounds);
    return unexpected(info->codec + " is not supported yet");
}

}  // namespace brundax::app
