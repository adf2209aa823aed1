#pragma once
// The shared application state: one instance for the life of the process.
// Two independent locks; no command ever holds both at once. A handler takes
// one, copies out what it needs, releases it, and only then takes the other.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brundax/app/marked_lock.hpp"

namespace brundax::app {

struct Install;  // the open installation (catalogue module)
struct Project;  // the open mod project (project module)

// A tag named by its group and path; maps order by group bytes, then path bytes.
struct TagKey {
    std::string group;
    std::string tag;
    auto operator<=>(const TagKey&) const = default;
};

// One saved field edit of a tag: the field path and the value text that set it.
struct FieldEdit {
    std::string field;
    std::string value;
};

// One saved script source file: its name and text.
struct ScriptFile {
    std::string name;
    std::string text;
};

using SavedEditMap = std::map<TagKey, std::vector<FieldEdit>>;
using SavedScriptMap = std::map<TagKey, std::vector<ScriptFile>>;
using SavedTextureMap = std::map<std::string, std::vector<unsigned char>>;  // texture path -> PNG bytes

// The value under the work lock: the optional open project and the saved work,
// which exists with or without a project.
struct SavedWork {
    std::shared_ptr<Project> project;  // null: no project open
    SavedEditMap edits;
    SavedScriptMap scripts;
    SavedTextureMap textures;
    // Counts the changes of the open project (opened, created, closed), and
    // the texture reverts with the count at each texture's last one: a
    // texture swap records its result only when neither moved on while it
    // was encoding (see SwapTicket).
    std::uint64_t project_generation = 0;
    std::uint64_t texture_reverts = 0;
    std::map<std::string, std::uint64_t> reverted_textures;  // texture path -> texture_reverts at its revert
    // Counts the texture swaps asked for, with the number of the swap whose
    // image each texture keeps: of two swaps of a texture, the one asked for
    // last is kept, whichever finishes last.
    std::uint64_t texture_swaps = 0;
    std::map<std::string, std::uint64_t> swapped_textures;  // texture path -> the number of its saved swap
};

// Another project (or none) takes over the saved work: swaps still encoding
// for the old one are refused when they finish.
inline void note_project_changed(SavedWork& work) {
    ++work.project_generation;
    work.reverted_textures.clear();
    work.swapped_textures.clear();
}

// Where the saved work stood when a texture swap was asked for, and the
// swap's number among the swaps asked for.
struct SwapTicket {
    std::uint64_t project_generation = 0;
    std::uint64_t texture_reverts = 0;
    std::uint64_t swap = 0;
};
inline SwapTicket swap_ticket(SavedWork& work) {
    return SwapTicket{work.project_generation, work.texture_reverts, ++work.texture_swaps};
}

// Whether a swap of `path` asked for at `ticket` may still be recorded: the
// same project is open and the texture was not reverted since.
inline bool swap_still_current(const SavedWork& work, const SwapTicket& ticket, const std::string& path) {
    if (work.project_generation != ticket.project_generation) return false;
    auto it = work.reverted_textures.find(path);
    return it == work.reverted_textures.end() || it->second <= ticket.texture_reverts;
}

// Whether a swap of `path` asked for after the one of `ticket` has been saved
// already; the swap of `ticket` is saved (its number in swapped_textures) only
// when not.
inline bool swap_overtaken(const SavedWork& work, const SwapTicket& ticket, const std::string& path) {
    auto it = work.swapped_textures.find(path);
    return it != work.swapped_textures.end() && it->second > ticket.swap;
}

// A writer of the saved work makes everything that may fail while it only
// reads the lock, and turns writer only to put the change in place, which
// must not allocate. These make a map's entry aside and put it in place.

// A node for `key`'s entry made outside `map`, when the map has none yet (an
// empty node when it has): put_entry then puts it in without allocating.
template <class Map>
typename Map::node_type spare_node(const Map& map, const typename Map::key_type& key) {
    if (map.contains(key)) return {};
    Map aside;
    return aside.extract(aside.emplace(key, typename Map::mapped_type()).first);
}

// Makes `value` `key`'s entry of `map`, swapped with the entry there is (so
// that `value` then holds the old one, to be let go after the lock), else
// given to `spare`, a spare_node of the same map and key, which goes into
// the map. Allocates nothing.
template <class Map>
void put_entry(Map& map, const typename Map::key_type& key, typename Map::node_type& spare,
               typename Map::mapped_type& value) {
    using std::swap;
    if (auto it = map.find(key); it != map.end()) {
        swap(it->second, value);
        return;
    }
    swap(spare.mapped(), value);
    map.insert(std::move(spare));
}

// Calls `visit(key, value)` for each entry of `map` in key order as the map
// would be with `key` put in (`kept`: its value given as null) or left out:
// the lists of edits.json as they are after a change of one entry, made
// without changing the map.
template <class Map, class Visit>
void visit_with_entry(const Map& map, const typename Map::key_type& key, bool kept, Visit visit) {
    bool placed = !kept;
    for (const auto& [other, value] : map) {
        if (!placed && !(other < key)) {
            visit(key, static_cast<const typename Map::mapped_type*>(nullptr));
            placed = true;
        }
        if (other != key) visit(other, &value);
    }
    if (!placed) visit(key, static_cast<const typename Map::mapped_type*>(nullptr));
}

inline constexpr const char* kProjectChangedDuringSwap =
    "the mod project changed while the texture was encoding; nothing was saved";

struct AppState {
    // The open installation; null until open_install succeeds, then replaced as a whole.
    MarkedLock<std::shared_ptr<Install>> install;
    MarkedLock<SavedWork> work;
};

}  // namespace brundax::app
