// The hub's base address, the request procedure, its error texts and the
// strict decoders of the hub's answers.

#include <atomic>
#include <mutex>

#include "brundax/app/hub.hpp"
#include "brundax/app/places.hpp"
#include "brundax/app/text.hpp"
#include "brundax/utf8.hpp"
#include "hub_call.hpp"

#ifndef BRUNDAX_HUB_URL
// Used unless the build defines its own address; at run time BRUNDAX_HUB takes precedence over
// either.
#define BRUNDAX_HUB_URL "https://hub.brundax.net"
#endif

namespace brundax::app::hub {

using nlohmann::json;

namespace {

// Guards current_timeouts, which is copied in and out whole, so a reader cannot see half of an
// update.
std::mutex timeouts_mutex;
Timeouts current_timeouts;

using strict_json::Kind;
using strict_json::Value;

// The member a value stands in, `levels` deep: "" for another place.
std::string_view member_at(const Value& v, std::size_t levels) {
    // `levels` must be at least 1, since it indexes the path at levels - 1.
    return v.path.size() == levels ? v.path[levels - 1].key : std::string_view();
}

// A value of another kind gives false, which the decoders pass on to read_object to refuse the
// whole answer, not just this member.
bool take_text(const Value& v, std::string& out) {
    if (v.kind != Kind::Text) return false;
    out = std::move(*v.text);
    return true;
}

bool take_count(const Value& v, std::uint64_t& out) {
    if (v.kind != Kind::Number) return false;
    out = v.count.value_or(0);  // only "-0" has none
    return true;
}

// Reads an answer that must be one object; `member` takes every value below
// it within `depth` levels (the object's members are level 1) and gives false
// for one it refuses. Returns whether the answer read.
template <class Member>
bool read_object(std::string_view body, std::size_t depth, Member member) {
    // The object itself has an empty path and is checked here, so `member` can use v.path[0]
    // without testing for it.
    return detail::read_strict(body, depth, [&](const Value& v) {
        if (v.path.empty()) return v.kind == Kind::Object;
        return member(v);
    });
}

// A required text member at the top: taken once, noted in `seen`.
bool top_text(const Value& v, std::string_view key, std::string& out, bool& seen) {
    // A value this call is not about gives true, which lets callers chain several top_text calls
    // with &&: an unknown member passes through them all.
    if (v.path.size() != 1 || v.path[0].key != key) return true;
    return seen = take_text(v, out);
}

// A list member of objects at the top: `row` takes each object's members,
// `done` says whether an object that closes has what it must.
template <class Row, class Done>
bool rows(const Value& v, std::string_view key, bool& seen, Row row, Done done) {
    // Path length tells what `v` is: 1 is the list, 2 an element, 3 a member of that element.
    // Elements must be objects, and `done` runs only as one closes, after its members have been
    // through `row`. `seen` is set as the list opens, so an empty list counts as present.
    if (v.path[0].key != key) return true;
    if (v.path.size() == 1) return v.closing || (seen = v.kind == Kind::List);
    if (v.path.size() == 2) return v.kind == Kind::Object && (!v.closing || done());
    return v.closing || row(v.path[2].key, v);
}

// The number of elements of the list member `key` at the top, counted in a
// first reading so that the decoded rows are held in one allocation of their
// size: a vector that doubles as it grows would, while it moves, hold three
// times what it keeps.
std::size_t count_rows(std::string_view body, std::string_view key) {
    // The result of the reading is dropped because the count only sizes a reservation; the
    // decoder's own reading decides whether the body is acceptable. Elements are counted as they
    // open, so the closing of an object does not count it twice.
    std::size_t rows = 0;
    (void)detail::read_strict(body, 2, [&](const Value& v) {
        if (v.path.size() == 2 && !v.closing && v.path[0].key == key) ++rows;
        return true;
    });
    return rows;
}

}  // namespace

// Trailing slashes are dropped because send() joins the base and the call's path directly: a base
// ending in "//" loses both. A value of only spaces or slashes ends up empty and gives the
// built-in address, as an unset variable does.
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
    // The check covers the built-in address as well as one from BRUNDAX_HUB.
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

// Builds "step: status", followed by a dash and a message when there is one. The message is the
// error member if the body has one, otherwise the whole body. A body that failed to arrive in full
// is ignored, leaving just the step and status.
std::string hub_status_error(std::string_view step, const http::Response& response) {
    const std::string status = http::status_text(response.status);
    // The body is read as UTF-8 text; it is copied only to mend a malformed sequence.
    std::string mended;
    // `body` may view `mended` and `message` may view `body`, so `mended` is declared outside the
    // block that fills it and lives until the text is built.
    std::string_view body;
    if (!response.body_error) {
        if (utf8::is_valid(response.body)) body = response.body;
        else body = mended = utf8_lossy(response.body);
    }
    auto error = detail::error_member(body);
    const std::string_view message = error ? std::string_view(*error) : body;
    std::string text = std::string(step) + ": " + status;
    if (message.empty()) return text;
    // The 5 is the separator's length in bytes: two spaces and a dash that takes three in UTF-8.
    text.reserve(text.size() + 5 + message.size());
    return text.append(" \u2014 ").append(message);
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned so that bytes from 0x80 up give a high digit of 8 to 15 below; a negative
    // char would index outside kHex. Escaping goes byte by byte: "a b/" becomes "a%20b%2F", and a
    // two-byte UTF-8 character becomes two escapes.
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

// Differs from percent_encode in three characters: a space becomes "+", "*" stays as it is, and
// "~" becomes "%7E". A literal "+" becomes "%2B", so it cannot be confused with a space.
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

// All five members are required; one that is absent or of the wrong kind gives nullopt. Other
// members are ignored.
std::optional<Started> decode_started(std::string_view body) {
    Started s;
    bool device_code = false, user_code = false, url = false, interval = false, expires_in = false;
    const bool ok = read_object(body, 1, [&](const Value& v) {
        if (v.closing) return true;
        const std::string_view key = v.path[0].key;
        // The assignment is also the answer: a wrong kind leaves the flag false and refuses the
        // body at once.
        if (key == "interval") return interval = take_count(v, s.interval);
        if (key == "expires_in") return expires_in = take_count(v, s.expires_in);
        return top_text(v, "device_code", s.device_code, device_code) &&
               top_text(v, "user_code", s.user_code, user_code) &&
               top_text(v, "verification_url", s.verification_url, url);
    });
    if (!ok || !device_code || !user_code || !url || !interval || !expires_in) return std::nullopt;
    return s;
}

// Only `status` is required. `key` and `user` may be absent or null and then stay empty, while a
// `user` object must hold both its id and username.
std::optional<Polled> decode_polled(std::string_view body) {
    Polled p;
    bool status = false, user_id = false, username = false;
    const bool ok = read_object(body, 2, [&](const Value& v) {
        const std::string_view top = v.path[0].key;
        if (v.path.size() == 1) {
            // The user object is judged as it closes, when its members have been read: one with an
            // id but no username refuses the answer.
            if (v.closing) return top != "user" || (user_id && username);
            if (top == "status") return status = take_text(v, p.status);
            if (top == "key") {
                if (v.kind == Kind::Null) return true;
                p.key.emplace();
                return take_text(v, *p.key);
            }
            if (top == "user") {
                if (v.kind == Kind::Null) return true;
                // Created as the object opens, because the id and username that follow at level 2
                // are written through p.user.
                p.user.emplace();
                return v.kind == Kind::Object;
            }
            if (top == "scopes") return v.kind == Kind::List;
            return true;
        }
        // Only the granted scope that publishes matters; the others are not kept.
        if (top == "scopes") {
            // One scope that is not text refuses the whole answer, even if the publishing scope
            // was already found.
            if (v.kind != Kind::Text) return false;
            if (*v.text == kPublishScope) p.may_publish = true;
            return true;
        }
        if (top == "user" && !v.closing) {
            if (member_at(v, 2) == "id") return user_id = take_text(v, p.user->id);
            if (member_at(v, 2) == "username") return username = take_text(v, p.user->username);
        }
        return true;
    });
    if (!ok || !status) return std::nullopt;
    return p;
}

std::optional<Me> decode_me(std::string_view body) {
    Me me;
    bool id = false, username = false;
    const bool ok = read_object(body, 1, [&](const Value& v) {
        return v.closing || (top_text(v, "id", me.id, id) && top_text(v, "username", me.username, username));
    });
    if (!ok || !id || !username) return std::nullopt;
    return me;
}

std::optional<std::string> decode_registered(std::string_view body) {
    std::string fingerprint;
    bool seen = false;
    if (!read_object(body, 1, [&](const Value& v) { return v.closing || top_text(v, "fingerprint", fingerprint, seen); }) ||
        !seen)
        return std::nullopt;
    return fingerprint;
}

// An empty list gives an empty vector, whereas an absent list, or a key without a fingerprint,
// gives nullopt.
std::optional<std::vector<std::string>> decode_keys(std::string_view body) {
    std::vector<std::string> fingerprints;
    fingerprints.reserve(count_rows(body, "keys"));
    bool keys = false, fingerprint = false;
    const bool ok = read_object(body, 3, [&](const Value& v) {
        // Cleared as each element opens, so a fingerprint found in one key cannot stand for the
        // next: in [{"fingerprint":"a"},{}] the second object closes with the flag false and the
        // answer is refused.
        if (v.path.size() == 2 && !v.closing) fingerprint = false;
        return rows(
            v, "keys", keys,
            [&](std::string_view key, const Value& m) {
                if (key != "fingerprint") return true;
                fingerprint = true;
                return take_text(m, fingerprints.emplace_back());
            },
            [&] { return fingerprint; });
    });
    if (!ok || !keys) return std::nullopt;
    return fingerprints;
}

std::optional<std::string> decode_release(std::string_view body) {
    std::string id;
    bool seen = false;
    if (!read_object(body, 1, [&](const Value& v) { return v.closing || top_text(v, "id", id, seen); }) || !seen)
        return std::nullopt;
    return id;
}

// `status` is required and `findings` may be absent, but each finding listed must have its level,
// code and message.
std::optional<CompletedStatus> decode_status(std::string_view body) {
    CompletedStatus s;
    s.findings.reserve(count_rows(body, "findings"));
    bool status = false, findings = false, level = false, code = false, message = false;
    const bool ok = read_object(body, 3, [&](const Value& v) {
        // Runs before rows() sees the same value, so findings.back() is the element being read
        // when its members arrive. An element that is not an object also gets an entry here, but
        // rows() then refuses the answer and `s` is discarded.
        if (v.path.size() == 2 && !v.closing && v.path[0].key == "findings") {
            level = code = message = false;
            s.findings.emplace_back();
        }
        return top_text(v, "status", s.status, status) &&
               rows(
                   v, "findings", findings,
                   [&](std::string_view key, const Value& m) {
                       Finding& f = s.findings.back();
                       if (key == "level") return level = take_text(m, f.level);
                       if (key == "code") return code = take_text(m, f.code);
                       if (key == "message") return message = take_text(m, f.message);
                       return true;
                   },
                   [&] { return level && code && message; });
    });
    if (!ok || !status) return std::nullopt;
    return s;
}

namespace detail {

// With the replace handler, malformed UTF-8 in a string is written as the replacement character;
// the library's default handler would throw.
std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string bearer(std::string_view hub_key) { return "Bearer " + std::string(trim_unicode(hub_key)); }

// Gives the body for a status from 200 to 299 and an error text for the rest. `base` is joined to
// call.path as it stands, so it must have no trailing slash, as hub_base_url ensures.
Expected<std::string, std::string> send(http::Client& client, const std::string& base, const Call& call, Body answer) {
    http::Request request;
    request.method = call.method;
    request.skip_success_body = answer == Body::Skip;
    request.url = base + call.path;
    if (call.key) request.authorization = bearer(*call.key);
    // The request holds only a span over this text, so it is declared outside the block and must
    // outlive client.send.
    std::string body;
    if (call.body) {
        body = compact_json(*call.body);
        request.content_type = "application/json";
        request.body = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    }
    auto response = client.send(request);
    // Overwrites the request's copy of the key as soon as the call is over, ahead of the error
    // returns below.
    if (request.authorization) request.authorization->assign(request.authorization->size(), '\0');
    if (!response) return unexpected(hub_transport_error(response.error()));
    // The status is tested before body_error, so a refusal whose body broke off is still reported
    // by its status rather than as a transport failure.
    if (response->status < 200 || response->status > 299) return unexpected(hub_status_error(call.step, *response));
    if (response->body_error) return unexpected(hub_transport_error(*response->body_error));
    return std::move(response->body);
}

}  // namespace detail

}  // namespace brundax::app::hub
