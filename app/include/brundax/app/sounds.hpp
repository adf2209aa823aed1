#pragma once
// The sound commands: listing with event names, header inspection, export of
// the stored bytes and the conversion for playback. Every command holds the
// install lock for its whole run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brundax/app/commands.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"
#include "wwise_audio/codebooks.hpp"
#include "wwise_audio/rebuild.hpp"

namespace brundax::app {

// ---- inspection ----

// The codec text of a WAVE format tag and format chunk size.
std::string wave_codec_name(std::uint16_t format_tag, std::uint32_t fmt_size);

// A tolerant walk over the chunks of a RIFF/WAVE file, within its bytes only.
Expected<SoundInfo, std::string> inspect_riff_wave(std::span<const std::uint8_t> bytes);

// ---- playback ----

// How much of a sound the page is handed: the page decodes what it plays
// into 32-bit samples (at its own rate, 48 kHz or more) to play and draw it,
// so the answer holds at most 28,800,000 samples, counted at the sound's rate
// or 48 kHz, whichever is higher: five minutes of 48 kHz stereo, ten of mono.
// It holds at most 64 MiB of playable bytes, and of the media's data chunk
// no more than that is read. The chunks before the data chunk are read in
// the first 1 MiB of the file, as far beyond what media hold there as can be.
inline constexpr std::uint64_t kPlaybackSamples = 28'800'000;
inline constexpr std::uint32_t kPlaybackRate = 48'000;
inline constexpr std::uint64_t kPlaybackBytes = std::uint64_t(64) << 20;
inline constexpr std::uint64_t kPlaybackHeaderBytes = std::uint64_t(1) << 20;

struct PlaybackBounds {
    std::uint64_t samples = kPlaybackSamples;
    std::uint64_t bytes = kPlaybackBytes;
};

// The sample frames per channel a sound of `channels` at `rate` may bring.
std::uint64_t playback_frames(const PlaybackBounds& bounds, std::uint32_t channels, std::uint32_t rate);

struct PlayableData {
    std::vector<std::uint8_t> bytes;
    std::string mime;
    std::string via;
    std::optional<PlaybackCut> cut;  // set when only the start of the sound is handed over
};

// The "standard" codebook library from the program's data folders
// ($XDG_DATA_HOME/brundax/codebooks/, then codebooks/ beside the program),
// checked for size, SHA-256 and offset table; each call loads it afresh.
Expected<wwise::CodebookLibrary, std::string> load_standard_codebooks();
// The folders searched, in order.
std::vector<std::filesystem::path> standard_codebook_folders();

Expected<std::vector<std::uint8_t>, std::string> convert_wem_with_codebooks(std::span<const std::uint8_t> wem,
                                                                           const wwise::CodebookLibrary& codebooks);
struct OggResult {
    std::vector<std::uint8_t> bytes;
    std::string set;
    std::uint64_t frames = 0;  // sample frames per channel of the stream
    bool cut = false;          // audio packets were left out
};
// With `bounds`, the stream ends before the packet that would pass them.
Expected<OggResult, std::string> wem_to_ogg(std::span<const std::uint8_t> wem,
                                            const wwise::RebuildBounds& bounds = {});

// `bytes` are the start of a media file of `whole_size` bytes (all of it when
// equal): at least the chunks up to the data chunk and what of the data the
// bounds let through. Past the bounds the answer holds the start of the sound
// and says how much of it, and of the whole.
Expected<PlayableData, std::string> playable_sound(std::span<const std::uint8_t> bytes, std::uint64_t whole_size,
                                                   const PlaybackBounds& bounds = {});
inline Expected<PlayableData, std::string> playable_sound(std::span<const std::uint8_t> bytes) {
    return playable_sound(bytes, bytes.size());
}
// How much of a media file of `whole_size` bytes playable_sound needs, judged
// from its start `head`: the chunks up to the data chunk and at most
// `bounds.bytes` of the data.
std::uint64_t playable_prefix(std::span<const std::uint8_t> head, std::uint64_t whole_size,
                              const PlaybackBounds& bounds = {});

// ---- the command bodies ----

Expected<std::vector<SoundEntry>, std::string> list_sounds(AppState& state, const std::string& query);
Expected<SoundView, std::string> read_sound(AppState& state, std::uint64_t index);
Expected<std::uint64_t, std::string> export_sound(AppState& state, std::uint64_t index, const std::string& dest);
Expected<PlaybackSource, std::string> play_sound(AppState& state, std::uint64_t index);

std::vector<CommandSpec> sound_commands();

}  // namespace brundax::app
