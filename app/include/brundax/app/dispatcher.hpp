#pragma once
// The command dispatcher: matches a request's name against the command table,
// decodes its arguments by kind, calls the handler with the shared states and
// answers the request exactly once. Synchronous commands run on the caller's
// thread inside invoke(); asynchronous ones are handed to the runtime and answer
// from their task.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "brundax/app/commands.hpp"
#include "brundax/app/live.hpp"
#include "brundax/app/state.hpp"

namespace brundax::app {

// Arguments that arrived as raw bytes instead of JSON; no command accepts them.
struct RawBytes {
    std::vector<std::uint8_t> bytes;
};

// What a request carries as its arguments.
using Payload = std::variant<nlohmann::json, RawBytes>;

// A one-shot channel back to the caller. The first answer is delivered, later
// ones are dropped. A responder that is destroyed without having answered (its
// task was lost or failed before answering) delivers kLostAnswer, so every
// request is answered exactly once.
class Responder {
public:
    using Sink = std::function<void(Answer)>;

    Responder() = default;
    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&& o) noexcept : sink_(std::exchange(o.sink_, nullptr)) {}
    Responder& operator=(Responder&& o) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void answer(Answer a);
    void ok(std::string json_text) { answer(Answer(std::move(json_text))); }
    void fail(std::string text) { answer(unexpected(std::move(text))); }
    bool answered() const { return !sink_; }

private:
    Sink sink_;
};

inline constexpr const char* kLostAnswer = "the command's task ended without an answer";

// The answer of a command that ran out of memory: "not enough memory to finish
// {name}; the command was stopped". Like any other refusal it leaves the
// program as it was; the next command runs.
std::string out_of_memory(std::string_view name);

// "Command {} not found" for a name that matches no command.
std::string command_not_found(std::string_view name);

// The reason of a wrong-type failure: "invalid type: <what was found>, expected <expected>".
std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected);

// Decodes one request's arguments in the command's order; the first failure is
// answered as "invalid args `{key}` for command `{name}`: {reason}".
Expected<Args, std::string> decode_args(const CommandSpec& command, const Payload& payload);

class Dispatcher {
public:
    // The dispatcher borrows the states; they and the dispatcher must outlive
    // every asynchronous task it starts (see wait_idle).
    Dispatcher(std::vector<CommandSpec> table, AppState& state, live::Live live);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // The command of that exact name (same length, same bytes), or null.
    const CommandSpec* find(std::string_view name) const;

    // Returns false, leaving the responder untouched, when the name matches no
    // command. Otherwise answers the request (synchronous commands) or hands it
    // to a task that will (asynchronous ones) and returns true.
    bool invoke_handler(std::string_view name, Payload payload, Responder& respond);

    // invoke_handler, answering an unknown name with "Command {} not found".
    void invoke(std::string_view name, Payload payload, Responder respond);

    // Runs one request to its answer, waiting for an asynchronous task (tests, tools).
    Answer invoke_sync(std::string_view name, Payload payload);

    // Waits until every asynchronous task started so far has answered.
    static void wait_idle();

    const std::vector<CommandSpec>& table() const { return table_; }

private:
    // Runs the command's `run` handler, or `bound` when given.
    void run(const CommandSpec& command, const Handler* bound, const Payload& payload, Responder& respond);

    std::vector<CommandSpec> table_;
    AppState& state_;
    live::Live live_;
};

}  // namespace brundax::app
