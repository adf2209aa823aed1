// Hub answers are outside bytes: every decoder and the status error's message
// reader must take any body without a fault, no decoder may read a body that
// holds a NUL byte (no JSON text does), and what they give back encodes as
// valid JSON for the page. The message of an error answer whose member
// "error" is the input is what a JSON document reader writes of that value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brundax/app/result_encode.hpp"
#include "brundax/app/hub.hpp"
#include "brundax/utf8.hpp"

namespace {

// How deep JSON text nests lists and objects (brackets inside strings do not count).
std::size_t nesting(std::string_view text) {
    std::size_t depth = 0, most = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            most = std::max(most, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::app;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    const bool nul = body.find('\0') != std::string_view::npos;
    if (nul && (hub::decode_started(body) || hub::decode_me(body) || hub::decode_registered(body) ||
                hub::decode_keys(body) || hub::decode_release(body) || hub::decode_polled(body) ||
                hub::decode_status(body)))
        std::abort();
    (void)hub::decode_started(body);
    (void)hub::decode_me(body);
    (void)hub::decode_registered(body);
    (void)hub::decode_keys(body);
    (void)hub::decode_release(body);
    (void)hub::decode_polled(body);
    if (auto status = hub::decode_status(body)) {
        PublishResult r{"slug", "1.0.0", status->status, status->findings, "https://hub/mods/slug"};
        if (!nlohmann::json::accept(to_json(r))) std::abort();
    }
    http::Response response;
    response.status = 400 + static_cast<int>(size % 200);
    response.body = std::string(body);
    const std::string text = hub::hub_status_error("checking your account", response);
    if (!nlohmann::json::accept(to_json(text))) std::abort();

    response.body = R"({"x":0,"error":)" + std::string(body) + "}";
    const std::string prefix = "checking your account: " + http::status_text(response.status);
    std::string expected = response.body;
    if (!nul && nesting(response.body) <= 128 && nlohmann::json::accept(response.body)) {
        const nlohmann::json error = nlohmann::json::parse(response.body)["error"];
        expected = error.is_string() ? error.get<std::string>()
                                     : error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (!brundax::utf8::is_valid(expected)) {
        return 0;  // the message is then the body mended, which this check does not restate
    }
    if (hub::hub_status_error("checking your account", response) !=
        (expected.empty() ? prefix : prefix + " \u2014 " + expected))
        std::abort();
    return 0;
}
