// The sound event index: Wwise event packages and the media ids their name
// batches name.

#include "brundax/app/sound_index.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>

#include "brundax/app/install.hpp"
#include "brundax/keyed_hash.hpp"
#include "catalog/stream_order.hpp"
#include "catalog/work.hpp"

namespace brundax::app {

namespace {

constexpr std::uint64_t kNameBatchOffset = 52;

std::string_view last_component(std::string_view text) {
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

bool ends_with_wav_folded(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    static constexpr std::string_view kWav = ".wav";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != kWav[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint32_t> wem_media_id(std::string_view path) {
    std::string_view last = last_component(path);
    if (!last.ends_with(".wem")) return std::nullopt;
    std::string_view number = last.substr(0, last.size() - 4);
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    for (char c : number)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

namespace {

// The media id a batch's name "Media/<id>.wem" plays.
std::optional<std::uint32_t> media_name(std::string_view name) {
    if (!name.starts_with("Media/")) return std::nullopt;
    return wem_media_id(name.substr(6));
}

}  // namespace

std::size_t MediaIdHash::operator()(std::uint32_t id) const noexcept { return std::size_t(keyed_hash(id)); }

void index_sound_events(SoundEventIndex& index, std::string_view package_path, std::span<const std::string> names) {
    std::vector<std::uint32_t> media;
    for (const std::string& name : names)
        if (auto id = media_name(name)) media.push_back(*id);
    if (media.empty()) return;
    SoundEvent event;
    std::string_view file = last_component(package_path);
    while (file.ends_with(".uasset")) file.remove_suffix(7);
    event.name = std::string(file);
    event.package = std::string(package_path);
    for (const std::string& name : names)
        if (ends_with_wav_folded(name)) event.sources.push_back(name);
    const std::size_t position = index.all_events.size();
    index.all_events.push_back(std::move(event));
    const std::string& name = index.all_events.back().name;
    std::uint64_t compares = 0;
    for (std::uint32_t id : media) {
        auto [it, added] = index.events_by_media.try_emplace(id);
        MediaEvents& events = it->second;
        if (!added && events.positions.back() == position) continue;  // the event names the id again
        events.positions.push_back(position);
        // The choice is kept as the events come: shortest name, then smallest, then earliest.
        const std::string& chosen = index.all_events[events.chosen].name;
        ++compares;
        if (added || name.size() < chosen.size() || (name.size() == chosen.size() && name < chosen))
            events.chosen = position;
    }
    add_catalog_work(CatalogWork{compares, 0, 0});
}

std::optional<std::string> event_name_for_media(const SoundEventIndex& index, std::uint32_t media_id) {
    const auto it = index.events_by_media.find(media_id);
    if (it == index.events_by_media.end() || it->second.positions.empty()) return std::nullopt;
    return index.all_events[it->second.chosen].name;
}

SoundEventIndex build_sound_event_index(std::span<const AudioPackage> packages, const AudioPackageRead& read,
                                        const AudioPackageStored& stored) {
    // The packages read, chosen in their order: each stored range of a container once.
    std::vector<std::size_t> chosen;
    // The ranges of each container's stream that chosen chunks cover: (container, first byte) -> end.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> taken;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const AudioPackage& package = packages[i];
        const std::uint64_t container = package.chunk.container;
        const std::uint64_t begin = package.chunk.entry.offset, length = package.chunk.entry.length;
        if (length < kNameBatchOffset + 4 || length > kMaxEventPackageBytes) continue;
        if (begin > std::numeric_limits<std::uint64_t>::max() - length) continue;
        const std::uint64_t end = begin + length;
        auto next = taken.lower_bound({container, begin});
        if (next != taken.end() && next->first.first == container && next->first.second < end) continue;
        if (next != taken.begin()) {
            const auto before = std::prev(next);
            if (before->first.first == container && before->second > begin) continue;
        }
        taken.emplace_hint(next, std::pair{container, begin}, end);
        chosen.push_back(i);
    }

    // They are read in the order their chunks lie in their containers, so that
    // chunks in one compression block are read one after another (a reader that
    // keeps the blocks it decoded last then decodes it once), and indexed in
    // their own order. Of each name batch only the names the index looks at are
    // kept until then.
    std::vector<std::vector<std::string>> kept(chosen.size());
    const auto chunk_of = [&](std::size_t k) -> const ChunkRef& { return packages[chosen[k]].chunk; };
    for (const std::size_t k : in_stream_order(chosen.size(), chunk_of)) {
        const AudioPackage& package = packages[chosen[k]];
        const std::uint64_t length = package.chunk.entry.length;
        auto first = read(package, std::min(length, kFirstPackageRead));
        if (!first) continue;
        // A batch that runs on past the first read is read on only as far as the
        // stored bytes of the blocks that hold the rest pay for.
        const std::uint64_t first_size = first->size();
        const auto read_on = [&](std::uint64_t limit) -> Expected<ByteList, std::string> {
            if (stored && limit > first_size &&
                batch_outruns_stored_bytes(limit - first_size, stored(package, first_size, limit)))
                return unexpected(std::string("the name batch claims more than its stored bytes hold"));
            return read(package, limit);
        };
        auto names = read_chunk_name_batch(std::move(*first), length, kNameBatchOffset, read_on);
        if (!names || !*names) continue;
        for (std::string& name : **names)
            if (media_name(name) || ends_with_wav_folded(name)) kept[k].push_back(std::move(name));
    }
    SoundEventIndex index;
    for (std::size_t k = 0; k < chosen.size(); ++k) index_sound_events(index, packages[chosen[k]].path, kept[k]);
    return index;
}

const SoundEventIndex& sound_index(const Install& install) {
    SoundIndexSlot& slot = *install.sound_events;
    std::call_once(slot.once, [&] {
        iostore::BlockCache cache;
        slot.index = std::make_unique<SoundEventIndex>(build_sound_event_index(
            install.audio_packages,
            [&](const AudioPackage& package, std::uint64_t limit) -> Expected<ByteList, std::string> {
                if (package.chunk.container >= install.containers.size())
                    return unexpected(std::string("no such container"));
                return audio_package_prefix(install, package, limit, &cache);
            },
            [&](const AudioPackage& package, std::uint64_t from, std::uint64_t to) {
                return chunk_stored_bytes(install, package.chunk, from, to);
            }));
    });
    return *slot.index;
}

}  // namespace brundax::app
