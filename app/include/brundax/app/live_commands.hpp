#pragma once
// The live commands: live_status, live_forget and the background live_poke,
// which writes one edited field into the running game and reads it back.
//
// A poke has two halves: prepare_live_poke works out, from the tool's working
// copy of the tag, what to look for and the field's new bytes (under the
// AppState locks, one at a time); poke_tag_field opens the game, finds the
// tag's bytes in its memory (a remembered base while it still matches, else
// the locator), writes and checks (no AppState lock held, on the blocking pool).

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "blam_live/sys.hpp"
#include "brundax/app/commands.hpp"
#include "brundax/app/live.hpp"
#include "brundax/app/records.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"

namespace brundax::app::live {

struct PokeRequest {
    TagKey cache_key;                        // the tag's (group, tag path)
    std::vector<std::uint8_t> working_bytes;  // the working copy, header included, without the new value
    std::vector<std::uint8_t> new_bytes;      // the field's bytes with the new value
    ::brundax::live::ByteRange match_range;   // the root block's body within working_bytes
    ::brundax::live::ByteRange field_span;    // the field within working_bytes
};

Expected<PokeRequest, std::string> prepare_live_poke(AppState& state, std::uint64_t index, const std::string& path,
                                                     const std::string& value);
Expected<PokeResult, std::string> poke_tag_field(Live& live, const PokeRequest& request);

// Never fails because of the game; a marked lock throws (an internal fault).
LiveStatus live_status(Live& live);
void live_forget(Live& live);
using PokeDone = std::function<void(Expected<PokeResult, std::string>)>;
// The whole command: the preparation on the calling thread (a runtime worker),
// then the memory work handed to the runtime's pool for blocking work, which
// calls `done` with the result when it ends. The caller does not wait for it:
// live_poke returns once the work is handed on (or `done` has had the failure
// of the preparation or of the hand-off).
void live_poke(AppState& state, Live& live, std::uint64_t index, const std::string& path, const std::string& value,
               PokeDone done);

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_bytes(std::span<const std::uint8_t> bytes);
// "0x" and upper-case hexadecimal digits without leading zeros.
std::string base_text(std::uint64_t base);

}  // namespace brundax::app::live

namespace brundax::app {
std::vector<CommandSpec> live_commands();  // live_status, live_forget, live_poke
}  // namespace brundax::app
