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

}  // namespace brundax::app
