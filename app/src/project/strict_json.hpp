#pragma once
// The strict JSON reader of the project files: one value, nothing but white
// space after it, no byte-order mark, no key twice in one object, at most 256
// levels of nesting. Errors name the offending token with its line and column,
// or the key with where it stands ("edits[2]").

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brundax/expected.hpp"

namespace brundax::app::strict_json {

using Json = nlohmann::ordered_json;

Expected<Json, std::string> parse(std::string_view text);

// Where a value stands, for messages: "" for the top, then "edits", "edits[2]",
// "edits[2].field".
std::string member(std::string_view where, std::string_view key);
std::string element(std::string_view where, std::size_t index);

// The JSON kind of a value as a message word: "a string", "null", ...
std::string kind_of(const Json& v);

}  // namespace brundax::app::strict_json
