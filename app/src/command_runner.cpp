#include "brundax/app/command_runner.hpp"

#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include <nlohmann/json.hpp>

namespace brundax::app {

using nlohmann::json;

namespace {

std::string json_text(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string answer_line(const std::optional<json>& id, Answer answer) {
    std::string head = id ? "{\"id\":" + json_text(*id) + "," : std::string("{");
    if (!answer) return head + "\"error\":" + json_text(answer.error()) + "}";
    // The success's JSON becomes the line in its own storage, moved up by the
    // few bytes of its head.
    std::string line = std::move(*answer);
    head += "\"ok\":";
    line.insert(0, head);
    line += '}';
    return line;
}

template <class Emit>
void run_line(const std::string& line, Dispatcher& dispatcher, const Emit& emit) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    json request = json::parse(line, nullptr, false);
    if (request.is_discarded()) {
        emit(std::nullopt, unexpected(std::string("invalid request: the line is not JSON")));
        return;
    }
    std::optional<json> id;
    if (request.is_object() && request.contains("id")) id = request["id"];
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        emit(id, unexpected(std::string("invalid request: expected {\"cmd\": NAME, \"args\": {...}}")));
        return;
    }
    std::string name = request["cmd"].get<std::string>();
    json args = request.contains("args") ? std::move(request["args"]) : json::object();
    dispatcher.invoke(name, std::move(args), Responder([emit, id](Answer a) { emit(id, std::move(a)); }));
}

void run_command_lines(std::istream& in, Dispatcher& dispatcher, const std::function<void(std::string_view)>& write) {
    auto out = std::make_shared<std::mutex>();
    auto emit = [out, &write](const std::optional<json>& id, Answer answer) {
        std::string line = answer_line(id, std::move(answer));
        std::lock_guard lock(*out);
        write(line);
    };

    std::string line;
    while (std::getline(in, line)) {
        // A request that the memory left cannot hold is refused like any other
        // that cannot be read (a command that runs out of memory is answered
        // by the dispatcher); the next line is read as usual.
        try {
            run_line(line, dispatcher, emit);
        } catch (const std::bad_alloc&) {
            emit(std::nullopt, unexpected(std::string(kRequestTooLarge)));
        }
    }
    Dispatcher::wait_idle();
}

}  // namespace brundax::app
