// The sound commands. Each holds the install lock for its whole run: the first
// build of the event index, the file read, the write of an export and the
// playback conversion all happen under it.

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/export_file.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/sound_index.hpp"
#include "brundax/app/sounds.hpp"
#include "../command_answer.hpp"

namespace brundax::app {

namespace {

// The most that read_sound asks for, since it only inspects the start of a file.
constexpr std::uint64_t kHeaderBytes = 512;

// The guard lives until body has returned, so references into the install are good inside body
// only, and its result must own what it carries. The failures here are returned as body's own
// type, which is why the lambdas below spell out their return types.
template <class F>
auto with_install(AppState& state, F&& body) -> decltype(body(std::declval<const Install&>())) {
    auto guard = state.install.read();
    if (!guard) return unexpected(std::move(guard.error()));
    const std::shared_ptr<Install>& install = **guard;
    if (!install) return unexpected(std::string(kNoInstall));
    return body(*install);
}

// "data:{mime};base64,{bytes}", the Base64 written once, into the text itself.
std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
    const std::string head = "data:" + std::string(mime) + ";base64,";
    // This length includes a terminating NUL. Three bytes of "audio/wav" need 22 characters of
    // head and 5 here, a buffer of 27, of which 26 remain after the cut below.
    const std::size_t encoded = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(head.size() + encoded, '\0');
    std::memcpy(text.data(), head.data(), head.size());
    sodium_bin2base64(text.data() + head.size(), encoded, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace

Expected<std::vector<SoundEntry>, std::string> list_sounds(AppState& state, const std::string& query) {
    return with_install(state, [&](const Install& in) -> Expected<std::vector<SoundEntry>, std::string> {
        std::vector<SoundEntry> out;
        for (const auto& [index, sound] : sound_rows(in, query, kRowLimit)) {
            SoundEntry e{index, sound->path.str(), optional_text(sound->language), sound->entry.uncompressed_size,
                         std::nullopt};
            // Only a path that yields a media id leads to the event index, so a result without
            // such paths doesn't cause it to be built. Other rows keep an empty event.
            if (auto id = wem_media_id(sound->path)) e.event = event_name_for_media(sound_index(in), *id);
            out.push_back(std::move(e));
        }
        return out;
    });
}

Expected<SoundView, std::string> read_sound(AppState& state, std::uint64_t index) {
    return with_install(state, [&](const Install& in) -> Expected<SoundView, std::string> {
        if (index >= in.sounds.size()) return unexpected(std::string("sound index out of range"));
        const CatalogSound& sound = in.sounds[index];
        SoundView view{sound.path.str(), optional_text(sound.language), sound.entry.uncompressed_size,
                       std::nullopt, std::nullopt, {}};
        // The chain stops at the first obstacle, so either error or info is set, not both. A bank
        // is told by its name and its bytes are not read.
        if (sound.path.ends_with(".bnk")) {
            view.error = "sound bank, not a media file";
        } else if (auto bytes = sound_file_bytes(in, index, kHeaderBytes); !bytes) {
            view.error = std::move(bytes.error());
        } else if (auto info = inspect_riff_wave(*bytes); !info) {
            view.error = std::move(info.error());
        } else {
            view.info = std::move(*info);
        }
        // Runs whatever the chain above found, so a sound whose header can't be read still lists
        // its events. The positions are indexes into all_events, which holds each text for them.
        if (auto id = wem_media_id(sound.path)) {
            const SoundEventIndex& events = sound_index(in);
            if (auto it = events.events_by_media.find(*id); it != events.events_by_media.end())
                for (std::size_t position : it->second.positions) view.events.push_back(events.all_events[position]);
        }
        return view;
    });
}

Expected<std::uint64_t, std::string> export_sound(AppState& state, std::uint64_t index, const std::string& dest) {
    // Opened before the install lock is taken, so a failure here ends the command without touching
    // the install.
    auto project = open_project_folder(state);
    if (!project) return unexpected(std::move(project.error()));
    return with_install(state, [&](const Install& in) -> Expected<std::uint64_t, std::string> {
        // With no limit given, the whole file is read, unlike in the commands that only look or
        // play.
        auto bytes = sound_file_bytes(in, index, std::nullopt);
        if (!bytes) return unexpected(std::move(bytes.error()));
        if (auto written = write_export_file(&in, *project, dest, *bytes); !written)
            return unexpected(std::move(written.error()));
        return std::uint64_t(bytes->size());
    });
}

// The start of the file first, then, when the data chunk reaches past it, as
// much of the data as the playback bounds let through: never the whole of a
// long sound.
Expected<PlaybackSource, std::string> play_sound(AppState& state, std::uint64_t index) {
    return with_install(state, [&](const Install& in) -> Expected<PlaybackSource, std::string> {
        if (index >= in.sounds.size()) return unexpected(std::string("sound index out of range"));
        const std::uint64_t whole = in.sounds[index].entry.uncompressed_size;
        // The smaller of the two, so a short file isn't asked for more than it holds.
        auto bytes = sound_file_bytes(in, index, std::min(whole, kPlaybackHeaderBytes));
        if (!bytes) return unexpected(std::move(bytes.error()));
        if (const std::uint64_t wanted = playable_prefix(*bytes, whole); wanted > bytes->size()) {
            // Reads again from the start and replaces the first piece; nothing is appended. When
            // the first piece already covers the wanted prefix, this second read is skipped.
            bytes = sound_file_bytes(in, index, wanted);
            if (!bytes) return unexpected(std::move(bytes.error()));
        }
        // The total handed on is never below the bytes in hand, even if the catalog's size is
        // smaller than what was read.
        auto playable = playable_sound(*bytes, std::max<std::uint64_t>(whole, bytes->size()));
        if (!playable) return unexpected(std::move(playable.error()));
        // Gives the source bytes back before the Base64 text, a third larger than its input, is
        // built. This holds only as long as playable owns its bytes, since they are read just
        // below.
        bytes->clear();
        bytes->shrink_to_fit();
        PlaybackSource source;
        source.src = data_url(playable->mime, playable->bytes);
        source.via = std::move(playable->via);
        // Counts the playable bytes before encoding, not the length of the URL.
        source.bytes = playable->bytes.size();
        source.cut = playable->cut;
        return source;
    });
}

// The handlers fetch arguments by position, so the numbers they use must follow the order of the
// list given beside each name.
std::vector<CommandSpec> sound_commands() {
    using K = ArgKind;
    std::vector<CommandSpec> out;
    auto add = [&](std::string_view name, std::vector<ArgSpec> args, Handler run) {
        out.push_back(CommandSpec{name, std::move(args), false, std::move(run)});
    };
    // Of the commands here, only this one passes a size of its own to answer, as its result grows
    // with the number of rows.
    add("list_sounds", {{"query", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(list_sounds(s, a.text(0)), kListAnswerBytes); });
    add("read_sound", {{"index", K::Index}},
        [](Args& a, AppState& s, live::Live&) { return answer(read_sound(s, a.index(0))); });
    add("export_sound", {{"index", K::Index}, {"dest", K::Text}},
        [](Args& a, AppState& s, live::Live&) { return answer(export_sound(s, a.index(0), a.text(1))); });
    add("play_sound", {{"index", K::Index}},
        [](Args& a, AppState& s, live::Live&) { return answer(play_sound(s, a.index(0))); });
    return out;
}

}  // namespace brundax::app
