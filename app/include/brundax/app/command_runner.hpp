#pragma once
// The line protocol of the headless command runner: one JSON request per input
// line, {"cmd": NAME, "args": {...}, "id": optional}, and one JSON answer per
// output line, {"ok": VALUE} or {"error": TEXT}, led by the request's "id" when
// it had one. Synchronous commands answer in input order; asynchronous ones when
// their task completes.

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "brundax/app/dispatcher.hpp"

namespace brundax::app {

// The line of one answer: {"ok": VALUE} or {"error": TEXT}, led by the id when
// there is one. An answer of many MiB (a preview's PNG) becomes the line in its
// own storage, not a copy.
std::string answer_line(const std::optional<nlohmann::json>& id, Answer answer);

// The answer to a request line that the memory left could not hold.
inline constexpr const char* kRequestTooLarge = "not enough memory to read the request; it was refused";

// Runs every request of `in` through the dispatcher and hands each answer line
// (without its line break) to `write`, which may be called from worker threads
// but never from two at once. Returns after the end of input once every pending
// answer has been written.
void run_command_lines(std::istream& in, Dispatcher& dispatcher, const std::function<void(std::string_view)>& write);

}  // namespace brundax::app
