#pragma once
// The sound event index of an open installation: which Wwise event packages
// name which media ids, built once from the audio packages' name batches.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brundax/app/catalog.hpp"
#include "brundax/app/records.hpp"

namespace brundax::app {

struct Install;

// The hash of media ids, which come from the game's files: keyed, so that ids
// cannot be chosen to fall into one bucket.
struct MediaIdHash {
    std::size_t operator()(std::uint32_t id) const noexcept;
};

// The events that name one media id.
struct MediaEvents {
    std::vector<std::size_t> positions;  // in all_events, ascending; each event once
    std::size_t chosen = 0;              // the one whose name event_name_for_media gives
};

struct SoundEventIndex {
    std::vector<SoundEvent> all_events;  // discovery order; a position is an event's identity
    std::unordered_map<std::uint32_t, MediaEvents, MediaIdHash> events_by_media;
};

// The Install's fill-once slot for its index.
struct SoundIndexSlot {
    std::once_flag once;
    std::unique_ptr<SoundEventIndex> index;
};

// The largest chunk an event package can have: its summary, a name batch of at
// most 4,096 names and a few small exports. A larger audio package is no event
// package and is not read.
inline constexpr std::uint64_t kMaxEventPackageBytes = 4 << 20;

// The media id named by a path or name whose last "/"-separated part is a
// decimal number (an optional "+", digits, at most 4294967295) followed by ".wem".
std::optional<std::uint32_t> wem_media_id(std::string_view path);

// Records one package (its path and the names of its name batch) into `index`.
void index_sound_events(SoundEventIndex& index, std::string_view package_path, std::span<const std::string> names);

// The name of the event chosen for a media id: the shortest name in bytes,
// then the smallest in byte order, then the earliest position.
std::optional<std::string> event_name_for_media(const SoundEventIndex& index, std::uint32_t media_id);

// The first bytes of an audio package's chunk: at most `limit` of them.
using AudioPackageRead = std::function<Expected<ByteList, std::string>(const AudioPackage& package, std::uint64_t limit)>;

// The stored bytes of the compression blocks that hold bytes [from, to) of an
// audio package's chunk.
using AudioPackageStored = std::function<std::uint64_t(const AudioPackage& package, std::uint64_t from, std::uint64_t to)>;

// The index of `packages`, in their order, read through `read`: of each chunk
// only the start that holds the name batch, and each stored range of a
// container once, the chunks in the order they lie in their containers. A package whose chunk is larger than kMaxEventPackageBytes,
// or lies on bytes that an earlier package's chunk covers (the same table
// entry named again by another path, or another entry over the same bytes),
// is not read; nor is one whose read or name batch fails, nor one whose batch
// runs past the first read (kFirstPackageRead) further than
// kBatchBytesPerStoredByte times the bytes `stored` gives for the blocks that
// hold that part. Without `stored`, every byte is taken as stored as it is.
SoundEventIndex build_sound_event_index(std::span<const AudioPackage> packages, const AudioPackageRead& read,
                                        const AudioPackageStored& stored = {});

// The installation's index, built on the first call and the same on every
// later call. The caller holds the install lock.
const SoundEventIndex& sound_index(const Install& install);

}  // namespace brundax::app
