// The live state's commands and the memory half of a poke.

#include "brundax/app/live_commands.hpp"

#include <cstdio>
#include <stdexcept>

#include "blam_live/locate.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/runtime.hpp"

namespace brundax::app::live {

namespace game = ::brundax::live;

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::string base_text(std::uint64_t base) {
    char buf[32];
    // Upper-case digits without leading zeros: 0x1a2b00 reads "0x1A2B00".
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(base));
    return buf;
}

// Finds the tag in the game's memory, by its remembered base or by a scan, then reads the old
// bytes, writes the new ones and compares what the write reports back. The result holds both
// values as hex and tells whether a scan was needed.
Expected<PokeResult, std::string> poke_tag_field(Live& live, const PokeRequest& request) {
    auto opened = live.inner->open_game();
    if (!opened) return unexpected(game::format_live_error(opened.error()));
    game::ProcessMemory& memory = *opened->memory;
    const std::pair<std::string, std::string> key{request.cache_key.group, request.cache_key.tag};

    std::optional<std::uint64_t> cached;
    {
        // The read lock ends with this block, so it is not held during the memory work and is gone
        // before the cache is locked for writing below.
        auto cache = live.inner->cache.read();
        if (!cache) return unexpected(std::move(cache.error()));
        if (auto it = (*cache)->located.find(key); it != (*cache)->located.end()) cached = it->second;
    }

    // A remembered base serves only while the tag is plainly still there. The
    // measure looks at the bytes that are not zero in the tag: a copy the game
    // wiped and left mapped, or memory it reused for something else, does not
    // pass however many of the tag's bytes are zero.
    game::PayloadLocation location;
    bool scanned = false;
    // The similarity must be above 0.1; at or below it the remembered base is dropped in favour of
    // a scan, whose result replaces it in the cache.
    if (cached && game::nonzero_similarity(memory, request.working_bytes, request.match_range, *cached) > 0.1f) {
        location.base = *cached;
    } else {
        // The field about to be written is passed as an exclusion, so the search need not rely on
        // its bytes.
        const game::ByteRange exclusions[] = {request.field_span};
        auto found = game::locate_payload(memory, request.working_bytes, request.match_range, exclusions);
        if (!found) return unexpected(game::format_live_error(found.error()));
        location = *found;
        scanned = true;
        // The base is remembered before anything is written.
        auto cache = live.inner->cache.lock();
        if (!cache) return unexpected(std::move(cache.error()));
        (*cache)->located[key] = location.base;
    }

    // Read before the write, since the old value could not be reported afterwards; if the read
    // fails, nothing is written.
    auto was = game::read_located_bytes(memory, location, request.field_span.start, request.new_bytes.size());
    if (!was) return unexpected(game::format_live_error(was.error()));
    auto now = game::write_process_bytes(memory, location, request.field_span.start, request.new_bytes,
                                         request.match_range);
    if (!now) return unexpected(game::format_live_error(now.error()));
    // A write that reported no error still fails the poke if the bytes handed back differ from
    // those asked for.
    if (*now != request.new_bytes) return unexpected(std::string("the value did not stick; the game may have reloaded the tag"));
    return PokeResult{hex_bytes(*was), hex_bytes(*now), scanned, base_text(location.base)};
}

// Failing to open the game is not an error here: it counts as no game running. A cache or pid lock
// that cannot be taken throws instead.
LiveStatus live_status(Live& live) {
    auto opened = live.inner->open_game();
    std::optional<std::uint32_t> current;
    if (opened) current = opened->pid;

    auto pid = live.inner->pid.lock();
    if (!pid) throw std::runtime_error("live pid lock");
    // Remembered bases are addresses in one process, so they are cleared when the pid changes,
    // including when the game has closed. The pid lock is held to the end and the cache lock is
    // taken inside it; code that needs both should keep that order.
    if (**pid != current) {
        auto cache = live.inner->cache.lock();
        if (!cache) throw std::runtime_error("live base lock");
        (*cache)->located.clear();
        **pid = current;
    }
    // The guard taken in the block above has ended by now, so this lock does not wait on its own
    // thread.
    auto cache = live.inner->cache.lock();
    if (!cache) throw std::runtime_error("live base lock");
    return LiveStatus{current.has_value(), current, (*cache)->located.size()};
}

// Drops the bases but not the pid, so the next poke of a tag has to scan for it.
void live_forget(Live& live) {
    auto cache = live.inner->cache.lock();
    if (!cache) throw std::runtime_error("live base lock");
    (*cache)->located.clear();
}

void live_poke(AppState& state, Live& live, std::uint64_t index, const std::string& path, const std::string& value,
               PokeDone done) {
    // Prepared on the calling thread while `state` is at hand; the background work gets only the
    // finished request. A failure here calls `done` before this function returns.
    auto request = prepare_live_poke(state, index, path, value);
    if (!request) {
        done(unexpected(std::move(request.error())));
        return;
    }
    // The scan and the write run on the pool for blocking work, holding their
    // own reference to the live state; no AppState lock is held, and the worker
    // that prepared the poke goes back to other tasks at once.
    auto work = [held = live, req = std::move(*request), done]() mutable {
        // A placeholder: either the poke or one of the handlers below replaces it before `done` is
        // called.
        Expected<PokeResult, std::string> result = unexpected(std::string());
        try {
            result = poke_tag_field(held, req);
        } catch (const std::exception& e) {
            // Exceptions become error results, so the caller still gets its answer when the poke
            // throws on the pool's thread.
            result = unexpected(std::string("the live poke's background task failed: ") + e.what());
        } catch (...) {
            result = unexpected(std::string("the live poke's background task failed"));
        }
        done(std::move(result));
    };
    try {
        Runtime::get().spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        // `done` was copied into the work, not moved, so it can still be called here when the work
        // could not be queued.
        done(unexpected(std::string("the live poke's background task failed: ") + e.what()));
    }
}

}  // namespace brundax::app::live

namespace brundax::app {

std::vector<CommandSpec> live_commands() {
    std::vector<CommandSpec> out;
    out.push_back(CommandSpec{"live_status", {}, false, [](Args&, AppState&, live::Live& l) -> Answer {
                                  return to_json(live::live_status(l));
                              }});
    out.push_back(CommandSpec{"live_forget", {}, false, [](Args&, AppState&, live::Live& l) -> Answer {
                                  live::live_forget(l);
                                  // There is nothing to report, so the answer is the JSON text
                                  // null.
                                  return std::string("null");
                              }});
    out.push_back(CommandSpec{"live_poke",
                              {{"index", ArgKind::Index}, {"path", ArgKind::Text}, {"value", ArgKind::Text}},
                              true,
                              nullptr,
                              [](Args& args, AppState& state, live::Live& l, Reply reply) {
                                  // The reply may come after this handler has returned, so the
                                  // callback holds its own copy of `reply`. The positions 0, 1 and
                                  // 2 follow the argument list above.
                                  live::live_poke(state, l, args.index(0), args.text(1), args.text(2),
                                                  [reply](Expected<PokeResult, std::string> result) {
                                                      if (!result) reply(unexpected(std::move(result.error())));
                                                      else reply(to_json(*result));
                                                  });
                              }});
    return out;
}

}  // namespace brundax::app
