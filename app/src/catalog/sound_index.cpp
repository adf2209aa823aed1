// The sound event index: Wwise event packages and the media ids their name
// batches name.

#include "brundax/app/sound_index.hpp"

#include <charconv>

#include "brundax/app/install.hpp"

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

void index_sound_events(SoundEventIndex& index, std::string_view package_path, std::span<const std::string> names) {
    std::vector<std::uint32_t> media;
    for (const std::string& name : names) {
        if (!std::string_view(name).starts_with("Media/")) continue;
        if (auto id = wem_media_id(std::string_view(name).substr(6))) media.push_back(*id);
    }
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
    for (std::uint32_t id : media) index.events_by_media[id].push_back(position);
}

std::optional<std::string> event_name_for_media(const SoundEventIndex& index, std::uint32_t media_id) {
    const auto it = index.events_by_media.find(media_id);
    if (it == index.events_by_media.end() || it->second.empty()) return std::nullopt;
    const std::string* best = nullptr;
    for (std::size_t position : it->second) {  // ascending, so the first of equal names stays
        const std::string& name = index.all_events[position].name;
        if (!best || name.size() < best->size() || (name.size() == best->size() && name < *best)) best = &name;
    }
    return *best;
}

const SoundEventIndex& sound_index(const Install& install) {
    SoundIndexSlot& slot = *install.sound_events;
    std::call_once(slot.once, [&] {
        auto index = std::make_unique<SoundEventIndex>();
        for (const AudioPackage& package : install.audio_packages) {
            if (package.chunk.container >= install.containers.size()) continue;
            auto bytes = iostore::read_container_chunk(install.containers[package.chunk.container], package.chunk.entry,
                                                       std::nullopt, install.oodle_paths);
            if (!bytes) continue;
            auto names = read_name_batch(*bytes, kNameBatchOffset);
            if (!names) continue;
            index_sound_events(*index, package.path, *names);
        }
        slot.index = std::move(index);
    });
    return *slot.index;
}

}  // namespace brundax::app
