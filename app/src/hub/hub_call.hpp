#pragma once
// The request procedure shared by the hub operations: the base address, one
// request with its key and JSON body, and the judgement of the answer.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brundax/app/hub.hpp"
#include "strict_json.hpp"

namespace brundax::app::hub::detail {

// The deepest nesting of arrays and objects an answer may hold, as common JSON
// readers allow; a deeper answer is refused as malformed.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Reads an answer strictly: one JSON value with only white space after it, no
// NUL byte, no byte-order mark, no key given twice in any object, nesting no
// deeper than kMaxJsonDepth. Hands every value within `depth` levels of the
// top (the top value is level 0) to `on` as it is read; false when the answer
// is refused by these rules or by `on`. Holds, besides the reader's token, the
// keys of the objects still open.
bool read_strict(std::string_view text, std::size_t depth, const strict_json::Visitor& on);

// The compact JSON text of an answer (every object's members in byte order of
// their keys, of a key given twice the later one), read by the rules of
// read_strict except that keys may repeat and a byte-order mark is skipped;
// none when it does not read.
std::optional<std::string> compact_answer(std::string_view text);

// The message of an error answer: the member "error" of the top object (the
// last one given), its characters when it is a string, else its compact JSON
// text; none when the answer does not read as compact_answer reads it, is not
// an object or has no such member.
std::optional<std::string> error_member(std::string_view text);

// Compact JSON with every object's members in byte order of their keys.
std::string compact_json(const nlohmann::json& value);

// "Bearer {}" with the key trimmed of white space.
std::string bearer(std::string_view hub_key);

struct Call {
    std::string_view step;                // the step name of its status errors
    std::string_view method;
    std::string path;                     // begins with '/'
    std::optional<std::string> key;       // acts for the account when set
    std::optional<nlohmann::json> body;   // sent as application/json
};

// Whether a 2xx answer's body is read, or left unread (an answer the sequence
// does not look at: it can then neither stall nor fail the call).
enum class Body { Read, Skip };

// Sends the call on `client` to `base` and gives back a 2xx answer's body
// (empty when skipped); otherwise the transport or status error text.
Expected<std::string, std::string> send(http::Client& client, const std::string& base, const Call& call,
                                        Body body = Body::Read);

// The whole procedure with a fresh client of the account time-out, and the
// answer decoded by `decode` (a decoding failure is a transport error).
template <class Decode>
auto request(const Call& call, Decode decode) -> Expected<typename decltype(decode(std::string_view{}))::value_type, std::string> {
    auto base = usable_hub_base();
    if (!base) return unexpected(std::move(base.error()));
    auto client = http::Client::make(timeouts().account);
    if (!client) return unexpected(std::move(client.error()));
    auto body = send(*client, *base, call);
    if (!body) return unexpected(std::move(body.error()));
    auto decoded = decode(*body);
    if (!decoded) return unexpected(hub_transport_error("error decoding response body for url (" +
                                                        http::display_url(*base + call.path) + ")"));
    return std::move(*decoded);
}

}  // namespace brundax::app::hub::detail
