#pragma once
// The strict JSON reader of the project files and the hub's answers: one
// value, nothing but white space after it (a NUL byte included: the whole
// length of the text is read), no byte-order mark, no key twice in one object,
// and a limit on the nesting. It builds no document: each value near the top
// goes to the caller's visitor as it is read, and what the reader holds
// besides is the keys of the objects still open. It reads any text in time
// linear in its length and in memory a small multiple of it. Errors name the
// offending token with its line and column, or the key with where it stands
// ("edits[2]").

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brundax/expected.hpp"

namespace brundax::app::strict_json {

// The deepest nesting of lists and objects a project file may hold; the top
// value is the first level.
inline constexpr std::size_t kMaxDepth = 256;

// The longest text read: offsets into it are kept in 32 bits.
inline constexpr std::size_t kMaxTextBytes = 0xFFFFFFFFu / 2;

enum class Kind { Null, Boolean, Number, Negative, Fraction, Text, List, Object };

// One step from a list or an object to a value in it.
struct Step {
    bool member = false;   // a member of an object, else an element of a list
    std::string_view key;  // a member's key
    std::size_t index = 0; // an element's position
};

// A value as the reader meets it. A list or an object is met twice: when it
// opens, and when it closes (`closing`).
struct Value {
    std::span<const Step> path;  // empty: the top value
    Kind kind = Kind::Null;
    bool closing = false;
    std::string* text = nullptr;         // a string's text, which the visitor may take
    std::optional<std::uint64_t> count;  // the value of a number written without sign, fraction or exponent
};

// Takes a value; false stops the reading.
using Visitor = std::function<bool(const Value&)>;

// Reads `text` and hands every value within `depth` levels of the top (the
// top value's members or elements are level 1) to `on`, in the order of the
// text. Fails with the first thing that makes the text no strict JSON, or with
// an empty message where `on` stopped it; `on` may have seen values before
// that point.
Expected<void, std::string> read(std::string_view text, std::size_t depth, const Visitor& on,
                                 std::size_t max_depth = kMaxDepth);

// Where a value stands, for messages: "" for the top, then "edits", "edits[2]",
// "edits[2].field".
std::string member(std::string_view where, std::string_view key);
std::string element(std::string_view where, std::size_t index);

// A value's kind as a message word: "a string", "null", ...
std::string kind_of(Kind kind);

}  // namespace brundax::app::strict_json
