#pragma once
// The live-editing state: located base addresses of tags in the running game's
// memory (keyed by two texts that name a tag) and the known game process id.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "blam_live/sys.hpp"
#include "brundax/app/marked_lock.hpp"

namespace brundax::app::live {

struct LiveCache {
    std::map<std::pair<std::string, std::string>, std::uint64_t> located;
};

// How the live commands open the game: the process layer's search of /proc,
// unless a test points it elsewhere.
using GameOpener = std::function<Expected<::brundax::live::GameProcess, ::brundax::live::LiveError>()>;

struct LiveInner {
    MarkedLock<LiveCache> cache;
    MarkedLock<std::optional<std::uint32_t>> pid;
    GameOpener open_game = [] { return ::brundax::live::open_game_process(); };
};

// A shared handle: copies refer to the same state.
struct Live {
    std::shared_ptr<LiveInner> inner = std::make_shared<LiveInner>();
};

inline Live create_live_state() { return Live{}; }

}  // namespace brundax::app::live
