/*
 * Carries a named command with its payload to its handler and brings one answer back. invoke looks
 * the name up; a synchronous command runs on the calling thread, an asynchronous one as a task on
 * the runtime. Both end in run, which decodes the arguments, calls the handler and turns
 * exceptions into error texts. The Responder holds the way back to the caller: the first answer
 * uses it up, and one dropped unanswered sends the lost-answer text, so a waiting caller is
 * released.
 */
#include "brundax/app/dispatcher.hpp"

#include <charconv>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <utility>

#include "brundax/app/runtime.hpp"

namespace brundax::app {

using nlohmann::json;

// ---------------------------------------------------------------- responder

Responder& Responder::operator=(Responder&& o) noexcept {
    // A responder that still owes an answer settles that debt before it takes over another's sink.
    // Moving one onto itself must not do so, or it would lose its own sink.
    if (this != &o) {
        if (sink_) answer(unexpected(std::string(kLostAnswer)));
        sink_ = std::exchange(o.sink_, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) answer(unexpected(std::string(kLostAnswer)));
}

void Responder::answer(Answer a) {
    if (!sink_) return;
    // The sink is taken out before it is called, so a later answer, even one made from inside the
    // sink, finds none and does nothing.
    auto sink = std::exchange(sink_, nullptr);
    // Exceptions from the sink must stop here, because the destructor and the noexcept move
    // assignment call this too.
    try {
        sink(std::move(a));
    } catch (...) {
        // The channel back to the caller is gone; there is no one left to tell.
    }
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// ---------------------------------------------------------------- decoding

namespace {

// A float as the JSON reader shows it: the shortest digits that read back,
// written out without an exponent, always with a decimal point.
std::string float_text(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return std::to_string(v);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // e.g. -1.8446744073709552e+19
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // std::stoi accepts the sign, so "+19" and "-04" are both read.
    int exp = std::stoi(std::string(sci.substr(e + 1)));
    // digits = d0 d1 d2 ..., value = d0.d1d2... * 10^exp
    int point = exp + 1;  // digits before the decimal point
    // The three cases by example: 1.5e-04 has digits 15 and point -3, giving "0." with three
    // zeros, 0.00015. 2e+00 has digits 2 and point 1, giving 2.0. 1.2345e+03 has digits 12345 and
    // point 4, giving 1234.5.
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// What a JSON value is, in the words of an invalid-type reason.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        // dump also quotes and escapes the text. The replace handler keeps it from throwing on a
        // string that is not valid UTF-8.
        case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "unknown value";
}

std::string invalid_type(const json& v, std::string_view expected) { return invalid_type_reason(v, expected); }

// Accepts a non-negative integer whether the JSON value holds it as signed or unsigned. A float is
// refused even when it is whole, such as 3.0, and so is a number inside a string.
Expected<std::uint64_t, std::string> decode_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
        return unexpected("invalid value: integer `" + std::to_string(i) + "`, expected u64");
    }
    return unexpected(invalid_type(v, "u64"));
}

Expected<std::string, std::string> decode_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return unexpected(invalid_type(v, "a string"));
}

// One bad item refuses the whole list. Within an item, a missing element is reported first, then a
// wrong type among the first two, then surplus elements: ["a", 1, 2] is refused for the 1, not for
// its length.
Expected<FileList, std::string> decode_files(const json& v) {
    if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
    FileList files;
    files.reserve(v.size());
    for (const json& item : v) {
        constexpr std::string_view pair = "a tuple of size 2";
        if (!item.is_array()) return unexpected(invalid_type(item, pair));
        if (item.size() < 2)
            return unexpected("invalid length " + std::to_string(item.size()) + ", expected " + std::string(pair));
        for (std::size_t i = 0; i < 2; ++i)
            if (!item[i].is_string()) return unexpected(invalid_type(item[i], "a string"));
        if (item.size() > 2)
            return unexpected("invalid length " + std::to_string(item.size()) + ", expected fewer elements in array");
        files.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    }
    return files;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return s;
}

}  // namespace

std::string invalid_type_reason(const json& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// Yields one value for each argument the command declares, in the declared order, so a value's
// position matches its spec. The first failure ends the decoding. Keys the command does not
// declare are ignored, and a JSON payload that is not an object is treated as one with no keys.
Expected<Args, std::string> decode_args(const CommandSpec& command, const Payload& payload) {
    std::vector<ArgValue> values;
    values.reserve(command.args.size());
    const json* object = nullptr;
    if (auto* j = std::get_if<json>(&payload); j && j->is_object()) object = j;
    const bool bytes = std::holds_alternative<RawBytes>(payload);

    for (const ArgSpec& arg : command.args) {
        const json* value = nullptr;
        if (object) {
            auto it = object->find(arg.key);
            if (it != object->end()) value = &*it;
        }
        // An absent optional argument becomes an empty optional, except with a bytes payload,
        // where each declared argument is an error. A required key that is present but null does
        // not come here: it is found, and then fails to decode with an invalid-type reason.
        if (!value) {
            if (arg.kind == ArgKind::OptionalText && !bytes) {
                values.emplace_back(std::optional<std::string>{});
                continue;
            }
            if (arg.kind == ArgKind::OptionalIndex && !bytes) {
                values.emplace_back(std::optional<std::uint64_t>{});
                continue;
            }
            std::string reason = "command " + std::string(command.name);
            reason += bytes ? " expected a value for key " + std::string(arg.key) +
                                  " but the IPC call used a bytes payload"
                            : " missing required key " + std::string(arg.key);
            return unexpected(invalid_args(arg.key, command.name, reason));
        }

        std::optional<std::string> failure;
        switch (arg.kind) {
            case ArgKind::Index:
            case ArgKind::Limit: {
                auto n = decode_u64(*value);
                if (n) values.emplace_back(*n); else failure = std::move(n).error();
                break;
            }
            case ArgKind::Text: {
                auto t = decode_text(*value);
                if (t) values.emplace_back(std::move(*t)); else failure = std::move(t).error();
                break;
            }
            case ArgKind::OptionalText: {
                if (value->is_null()) {
                    values.emplace_back(std::optional<std::string>{});
                    break;
                }
                auto t = decode_text(*value);
                if (t) values.emplace_back(std::optional<std::string>(std::move(*t)));
                else failure = std::move(t).error();
                break;
            }
            case ArgKind::OptionalIndex: {
                if (value->is_null()) {
                    values.emplace_back(std::optional<std::uint64_t>{});
                    break;
                }
                auto n = decode_u64(*value);
                if (n) values.emplace_back(std::optional<std::uint64_t>(*n));
                else failure = std::move(n).error();
                break;
            }
            case ArgKind::FileList: {
                auto f = decode_files(*value);
                if (f) values.emplace_back(std::move(*f)); else failure = std::move(f).error();
                break;
            }
        }
        if (failure) return unexpected(invalid_args(arg.key, command.name, *failure));
    }
    return Args(std::move(values));
}

// ---------------------------------------------------------------- dispatch

std::string out_of_memory(std::string_view name) {
    return "not enough memory to finish " + std::string(name) + "; the command was stopped";
}

Dispatcher::Dispatcher(std::vector<CommandSpec> table, AppState& state, live::Live live)
    : table_(std::move(table)), state_(state), live_(std::move(live)) {}

// Names are compared exactly, with regard to case. Should a name stand in the table twice, the
// first entry wins.
const CommandSpec* Dispatcher::find(std::string_view name) const {
    for (const CommandSpec& c : table_) {
        if (c.name.size() == name.size() && std::memcmp(c.name.data(), name.data(), name.size()) == 0) return &c;
    }
    return nullptr;
}

// Handles decoding, the handler call and its faults for both kinds of command. `bound`, when
// given, runs in place of the command's own handler; a deferred command does not look at it.
// Exceptions from the handler are caught, so they escape neither into the caller of a synchronous
// command nor into the runtime.
void Dispatcher::run(const CommandSpec& command, const Handler* bound, const Payload& payload, Responder& respond) {
    // A deferred handler's reply may outlive this call: the responder goes with
    // it, and answers with the lost-answer text should every copy be dropped.
    std::shared_ptr<Responder> shared;
    // Follows the responder to where it lives. Once it has been moved into `shared`, a fault
    // thrown by the deferred handler has to be reported there and no longer through `respond`.
    Responder* target = &respond;
    try {
        auto args = decode_args(command, payload);
        if (!args) {
            respond.fail(std::move(args).error());
            return;
        }
        if (command.deferred) {
            shared = std::make_shared<Responder>(std::move(respond));
            target = shared.get();
            command.deferred(*args, state_, live_, [shared](Answer a) { shared->answer(std::move(a)); });
            return;
        }
        Answer answer = (bound ? *bound : command.run)(*args, state_, live_);
        respond.answer(std::move(answer));
    } catch (const std::bad_alloc&) {
        // What the command held is released as it unwound; a lock it only
        // read is left unmarked, so the next command runs as usual.
        target->fail(out_of_memory(command.name));
    } catch (const std::exception& e) {
        // A lock held by the handler was marked as its guard unwound.
        target->fail(e.what());
    } catch (...) {
        target->fail("command " + std::string(command.name) + " failed with an unknown fault");
    }
}

// Returns false only for an unknown name, leaving `respond` unanswered for the caller to deal
// with. True means that the request was taken on, even if it failed, so the caller must not answer
// it again.
bool Dispatcher::invoke_handler(std::string_view name, Payload payload, Responder& respond) {
    const CommandSpec* command = find(name);
    if (!command) return false;
    if (!command->async) {
        run(*command, nullptr, payload, respond);
        return true;
    }
    // The task decodes and answers; the responder travels with it and answers
    // kLostAnswer should the task be dropped before it does.
    Runtime* runtime = nullptr;
    // Done before the payload and the responder are moved into the job, so a runtime that cannot
    // start is still reported through `respond`.
    try {
        runtime = &Runtime::get();
    } catch (const std::exception& e) {
        respond.fail(std::string("cannot start the asynchronous runtime: ") + e.what());
        return true;
    }
    // The request belongs to the state as it stands now, not as it stands when
    // the task gets to run: later requests may change it first.
    Handler bound;
    if (command->accept) {
        try {
            auto args = decode_args(*command, payload);
            // Arguments that do not decode reach accept as a null pointer and are not reported
            // here. The task decodes the untouched payload again and gives that error. If accept
            // returns an empty handler, the command's own one runs.
            bound = command->accept(state_, args ? &*args : nullptr);
        } catch (const std::bad_alloc&) {
            respond.fail(out_of_memory(command->name));
            return true;
        } catch (const std::exception& e) {
            respond.fail(e.what());
            return true;
        } catch (...) {
            respond.fail("command " + std::string(command->name) + " failed with an unknown fault");
            return true;
        }
    }
    struct Job {
        Payload payload;
        Responder respond;
        Handler bound;
    };
    // Shared ownership lets the task be copied while there is still just one responder to answer.
    auto job = std::make_shared<Job>(Job{std::move(payload), std::move(respond), std::move(bound)});
    try {
        // The task keeps plain pointers to this dispatcher and to an entry of its table, so the
        // dispatcher must outlive the tasks it has spawned.
        runtime->spawn([this, command, job] {
            run(*command, job->bound ? &job->bound : nullptr, job->payload, job->respond);
        });
    } catch (...) {
        // The job was dropped with the task; its responder has answered.
    }
    return true;
}

void Dispatcher::invoke(std::string_view name, Payload payload, Responder respond) {
    if (!invoke_handler(name, std::move(payload), respond)) respond.fail(command_not_found(name));
}

// Blocks the calling thread until the answer arrives. The promise is shared because the sink may
// outlive this call's locals, and a dropped responder still sets it, with the lost-answer text.
Answer Dispatcher::invoke_sync(std::string_view name, Payload payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    invoke(name, std::move(payload), Responder([promise](Answer a) { promise->set_value(std::move(a)); }));
    return future.get();
}

void Dispatcher::wait_idle() {
    // Checked first so that waiting does not start a runtime that no command has needed.
    if (Runtime::started()) Runtime::get().wait_idle();
}

}  // namespace brundax::app
