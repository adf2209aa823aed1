#pragma once
// The command table's vocabulary: each command has an exact name, its argument
// keys with their kinds in decoding order, whether it runs as an asynchronous
// task, and a handler that receives the decoded arguments and the shared states.
// A handler answers with compact JSON text (written by the result encoders) or
// one user-facing error text.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brundax/app/live.hpp"
#include "brundax/app/state.hpp"
#include "brundax/expected.hpp"

namespace brundax::app {

enum class ArgKind {
    Index,         // non-negative integer (catalogue index)
    Limit,         // non-negative integer
    Text,          // string
    OptionalText,  // string, null, or absent
    OptionalIndex, // non-negative integer, null, or absent
    FileList,      // array of [name, text] string pairs
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

using FileList = std::vector<std::pair<std::string, std::string>>;
// One decoded argument: Index/Limit -> uint64_t, Text -> string,
// OptionalText -> optional<string>, OptionalIndex -> optional<uint64_t>, FileList -> FileList.
using ArgValue =
    std::variant<std::uint64_t, std::string, std::optional<std::string>, std::optional<std::uint64_t>, FileList>;

class Args {
public:
    explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}
    std::uint64_t index(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
    std::string& text(std::size_t i) { return std::get<std::string>(values_.at(i)); }
    std::optional<std::string>& optional_text(std::size_t i) { return std::get<std::optional<std::string>>(values_.at(i)); }
    std::optional<std::uint64_t> optional_index(std::size_t i) const {
        return std::get<std::optional<std::uint64_t>>(values_.at(i));
    }
    FileList& files(std::size_t i) { return std::get<FileList>(values_.at(i)); }
    std::size_t size() const { return values_.size(); }

private:
    std::vector<ArgValue> values_;
};

// Success: the result as compact JSON text. Failure: the error text.
using Answer = Expected<std::string, std::string>;

using Handler = std::function<Answer(Args& args, AppState& state, live::Live& live)>;

// Delivers a request's one answer. Copies share the request: the first call
// answers it, and when the last copy goes without a call the request is
// answered with the lost-answer text.
using Reply = std::function<void(Answer)>;
// An asynchronous command that hands the rest of its work on (to the pool for
// blocking work) and answers through `reply` when that work ends, so that the
// runtime worker that started it is free at once.
using DeferredHandler = std::function<void(Args& args, AppState& state, live::Live& live, Reply reply)>;

// For an asynchronous command whose request belongs to the state it was asked
// in: the dispatcher calls it on its own thread when it accepts the request,
// before the task is made, with the arguments as the task will decode them
// (null when they do not decode), and the task runs the handler it gives in
// place of `run` (the arguments are still decoded, and their failure
// answered, in the task; an empty handler leaves the task to `run`).
using AcceptHandler = std::function<Handler(AppState& state, const Args* args)>;

struct CommandSpec {
    std::string_view name;
    std::vector<ArgSpec> args;
    bool async = false;
    Handler run;                    // answers by returning; or else:
    DeferredHandler deferred = {};  // answers through its reply, possibly later
    AcceptHandler accept = {};      // async only: binds the request to the state it was asked in
};

}  // namespace brundax::app
