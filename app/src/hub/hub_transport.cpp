// The hub's base address, the request procedure, its error texts and the
// strict decoders of the hub's answers.

#include <atomic>
#include <mutex>

#include "brundax/app/hub.hpp"
#include "brundax/app/places.hpp"
#include "brundax/app/text.hpp"
#include "hub_call.hpp"
#include "strict_json.hpp"

#ifndef BRUNDAX_HUB_URL
#define BRUNDAX_HUB_URL "https://hub.brundax.net"
#endif

namespace brundax::app::hub {

using nlohmann::json;
using strict_json::Json;

namespace {

std::mutex timeouts_mutex;
Timeouts current_timeouts;

// One JSON object, read by the strict reader of the project files (no member
// given twice at any depth, nothing but JSON white space after it) with the
// answers' nesting limit.
std::optional<Json> parse_object(std::string_view body) {
    auto value = strict_json::parse(body, detail::kMaxJsonDepth);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

bool text(const Json& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool count(const Json& o, const char* key, std::uint64_t& out) {
    auto it = o.find(key);
    if (it == o.end() || !(it->is_number_unsigned() || it->is_number_integer())) return false;
    if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0) return false;
    out = it->get<std::uint64_t>();
    return true;
}

// An optional member: absent or null is none; present with another type fails.
template <class T, class Read>
bool optional_member(const Json& o, const char* key, std::optional<T>& out, Read read) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    T value;
    if (!read(*it, value)) return false;
    out = std::move(value);
    return true;
}

// A list member: absent is empty when `optional`; null or another type fails.
template <class T, class Read>
bool list_member(const Json& o, const char* key, bool optional, std::vector<T>& out, Read read) {
    auto it = o.find(key);
    if (it == o.end()) return optional;
    if (!it->is_array()) return false;
    for (const auto& element : *it) {
        T value;
        if (!read(element, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

bool read_string(const Json& j, std::string& out) {
    if (!j.is_string()) return false;
    out = j.get<std::string>();
    return true;
}

}  // namespace

std::string hub_base_url() {
    auto value = current_places()->getenv("BRUNDAX_HUB");
    if (!value) return BRUNDAX_HUB_URL;
    std::string_view base = trim_unicode(*value);
    while (base.ends_with('/')) base.remove_suffix(1);
    if (base.empty()) return BRUNDAX_HUB_URL;
    return std::string(base);
}

Expected<std::string, std::string> usable_hub_base() {
    std::string base = hub_base_url();
    if (!http::is_safe_address(base))
        return unexpected(http::display_url(base) +
                          ": the hub address must be https (plain http only to this computer). "
                          "Fix BRUNDAX_HUB.");
    return base;
}

Timeouts timeouts() {
    std::lock_guard<std::mutex> lock(timeouts_mutex);
    return current_timeouts;
}

void set_timeouts(Timeouts t) {
    std::lock_guard<std::mutex> lock(timeouts_mutex);
    current_timeouts = t;
}

std::string hub_transport_error(std::string_view description) {
    return "could not reach the hub: " + std::string(description);
}

std::string hub_status_error(std::string_view step, const http::Response& response) {
    const std::string status = http::status_text(response.status);
    const std::string body = response.body_error ? std::string() : utf8_lossy(response.body);
    std::string message = body;
    json value = detail::parse_answer(body);
    if (!value.is_discarded() && value.is_object()) {
        if (auto it = value.find("error"); it != value.end())
            message = it->is_string() ? it->get<std::string>() : detail::compact_json(*it);
    }
    if (message.empty()) return std::string(step) + ": " + status;
    return std::string(step) + ": " + status + " \u2014 " + message;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<Started> decode_started(std::string_view body) {
    auto o = parse_object(body);
    Started s;
    if (!o || !text(*o, "device_code", s.device_code) || !text(*o, "user_code", s.user_code) ||
        !text(*o, "verification_url", s.verification_url) || !count(*o, "interval", s.interval) ||
        !count(*o, "expires_in", s.expires_in))
        return std::nullopt;
    return s;
}

std::optional<Polled> decode_polled(std::string_view body) {
    auto o = parse_object(body);
    Polled p;
    if (!o || !text(*o, "status", p.status) || !optional_member(*o, "key", p.key, read_string) ||
        !optional_member(*o, "user", p.user,
                         [](const Json& j, PolledUser& u) {
                             return j.is_object() && text(j, "id", u.id) && text(j, "username", u.username);
                         }) ||
        !list_member(*o, "scopes", true, p.scopes, read_string))
        return std::nullopt;
    return p;
}

std::optional<Me> decode_me(std::string_view body) {
    auto o = parse_object(body);
    Me me;
    if (!o || !text(*o, "id", me.id) || !text(*o, "username", me.username)) return std::nullopt;
    return me;
}

std::optional<std::string> decode_registered(std::string_view body) {
    auto o = parse_object(body);
    std::string fingerprint;
    if (!o || !text(*o, "fingerprint", fingerprint)) return std::nullopt;
    return fingerprint;
}

std::optional<std::vector<std::string>> decode_keys(std::string_view body) {
    auto o = parse_object(body);
    std::vector<std::string> fingerprints;
    if (!o || !list_member(*o, "keys", false, fingerprints, [](const Json& j, std::string& f) {
            return j.is_object() && text(j, "fingerprint", f);
        }))
        return std::nullopt;
    return fingerprints;
}

std::optional<std::string> decode_release(std::string_view body) {
    auto o = parse_object(body);
    std::string id;
    if (!o || !text(*o, "id", id)) return std::nullopt;
    return id;
}

std::optional<CompletedStatus> decode_status(std::string_view body) {
    auto o = parse_object(body);
    CompletedStatus s;
    if (!o || !text(*o, "status", s.status) ||
        !list_member(*o, "findings", true, s.findings, [](const Json& j, Finding& f) {
            return j.is_object() && text(j, "level", f.level) && text(j, "code", f.code) &&
                   text(j, "message", f.message);
        }))
        return std::nullopt;
    return s;
}

namespace detail {

bool within_nesting_limit(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > kMaxJsonDepth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

json parse_answer(std::string_view text) {
    // The JSON library takes a NUL byte for the end of the text and would leave
    // what follows it unread; no JSON text holds one.
    if (text.find('\0') != std::string_view::npos || !within_nesting_limit(text)) return json(json::value_t::discarded);
    return json::parse(text, nullptr, false);
}

std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string bearer(std::string_view hub_key) { return "Bearer " + std::string(trim_unicode(hub_key)); }

Expected<std::string, std::string> send(http::Client& client, const std::string& base, const Call& call, Body answer) {
    http::Request request;
    request.method = call.method;
    request.skip_success_body = answer == Body::Skip;
    request.url = base + call.path;
    if (call.key) request.authorization = bearer(*call.key);
    std::string body;
    if (call.body) {
        body = compact_json(*call.body);
        request.content_type = "application/json";
        request.body = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    }
    auto response = client.send(request);
    if (request.authorization) request.authorization->assign(request.authorization->size(), '\0');
    if (!response) return unexpected(hub_transport_error(response.error()));
    if (response->status < 200 || response->status > 299) return unexpected(hub_status_error(call.step, *response));
    if (response->body_error) return unexpected(hub_transport_error(*response->body_error));
    return std::move(response->body);
}

}  // namespace detail

}  // namespace brundax::app::hub
