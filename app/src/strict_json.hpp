#pragma once
// The strict JSON reader of the project files and of the hub's answers: one
// value, nothing but white space after it (a NUL byte included: the whole
// length of the text is read), no byte-order mark, no key twice in one object,
// and a limit on the nesting. It reads any text in time and memory linear in
// its length. Errors name the offending token with its line and column, or
// the key with where it stands ("edits[2]").

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brundax/expected.hpp"

namespace brundax::app::strict_json {

using Json = nlohmann::ordered_json;

// The deepest nesting of lists and objects a project file may hold; the top
// value is the first level.
inline constexpr std::size_t kMaxDepth = 256;

Expected<Json, std::string> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// Where a value stands, for messages: "" for the top, then "edits", "edits[2]",
// "edits[2].field".
std::string member(std::string_view where, std::string_view key);
std::string element(std::string_view where, std::size_t index);

// The JSON kind of a value as a message word: "a string", "null", ...
std::string kind_of(const Json& v);

}  // namespace brundax::app::strict_json
