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

namespace brundax::app {

// ---- inspection ----

// The codec text of a WAVE format tag and format chunk size.
std::string wave_codec_name(std::uint16_t format_tag, std::uint32_t fmt_size);

// A tolerant walk over the chunks of a RIFF/WAVE file, within its bytes only.
Expected<SoundInfo, std::string> inspect_riff_wave(std::span<const std::uint8_t> bytes);

// ---- playback ----

struct PlayableData {
    std::vector<std::uint8_t> bytes;
    std::string mime;
    std::string via;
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
};
Expected<OggResult, std::string> wem_to_ogg(std::span<const std::uint8_t> wem);
Expected<PlayableData, std::string> playable_sound(std::span<const std::uint8_t> bytes);

// ---- the command bodies ----

Expected<std::vector<SoundEntry>, std::string> list_sounds(AppState& state, const std::string& query);
Expected<SoundView, std::string> read_sound(AppState& state, std::uint64_t index);
Expected<std::uint64_t, std::string> export_sound(AppState& state, std::uint64_t index, const std::string& dest);
Expected<PlaybackSource, std::string> play_sound(AppState& state, std::uint64_t index);

std::vector<CommandSpec> sound_commands();

}  // namespace brundax::app
