#pragma once
// The sound event index of an open installation: which Wwise event packages
// name which media ids, built once from the audio packages' name batches.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brundax/app/records.hpp"

namespace brundax::app {

struct Install;

struct SoundEventIndex {
    std::vector<SoundEvent> all_events;  // discovery order; a position is an event's identity
    // Media id -> positions in all_events, ascending, once per naming media name.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> events_by_media;
};

// The Install's fill-once slot for its index.
struct SoundIndexSlot {
    std::once_flag once;
    std::unique_ptr<SoundEventIndex> index;
};

// The media id named by a path or name whose last "/"-separated part is a
// decimal number (an optional "+", digits, at most 4294967295) followed by ".wem".
std::optional<std::uint32_t> wem_media_id(std::string_view path);

// Records one package (its path and the names of its name batch) into `index`.
void index_sound_events(SoundEventIndex& index, std::string_view package_path, std::span<const std::string> names);

// The name of the event chosen for a media id: the shortest name in bytes,
// then the smallest in byte order, then the earliest position.
std::optional<std::string> event_name_for_media(const SoundEventIndex& index, std::uint32_t media_id);

// The installation's index, built on the first call (reading every audio
// package) and the same on every later call. The caller holds the install lock.
const SoundEventIndex& sound_index(const Install& install);

}  // namespace brundax::app
