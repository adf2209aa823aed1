#pragma once
// A command body's result as the dispatcher's answer: the value encoded as
// JSON, or the error text unchanged.

#include <cstdint>
#include <string>
#include <utility>

#include "brundax/app/commands.hpp"
#include "brundax/app/result_encode.hpp"

namespace brundax::app {

template <class T>
Answer answer(Expected<T, std::string> result, std::uint64_t budget = kAnswerBytes) {
    if (!result) return unexpected(std::move(result.error()));
    return to_json(*result, budget);
}

inline Answer answer(Expected<void, std::string> result) {
    if (!result) return unexpected(std::move(result.error()));
    return to_json(Nothing{});
}

// The answer of a command body that makes it before its change is done
// (`run(ready)`, which calls `ready` with the record to answer), so that
// running out of memory while it is made refuses the command as a whole.
template <class Run>
Answer answer_made_first(Run run) {
    std::string made;
    auto done = run([&](const auto& record) { made = to_json(record); });
    if (!done) return unexpected(std::move(done.error()));
    return Answer(std::move(made));
}

}  // namespace brundax::app
