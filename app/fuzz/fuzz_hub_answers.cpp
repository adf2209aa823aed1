// Hub answers are outside bytes: every decoder and the status error's message
// reader must take any body without a fault, no decoder may read a body that
// holds a NUL byte (no JSON text does), and what they give back encodes as
// valid JSON for the page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "brundax/app/result_encode.hpp"
#include "brundax/app/hub.hpp"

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
    if (auto polled = hub::decode_polled(body)) (void)hub::has_publish_scope(polled->scopes);
    if (auto status = hub::decode_status(body)) {
        PublishResult r{"slug", "1.0.0", status->status, status->findings, "https://hub/mods/slug"};
        if (!nlohmann::json::accept(to_json(r))) std::abort();
    }
    http::Response response;
    response.status = 400 + static_cast<int>(size % 200);
    response.body = std::string(body);
    const std::string text = hub::hub_status_error("checking your account", response);
    if (!nlohmann::json::accept(to_json(text))) std::abort();
    return 0;
}
