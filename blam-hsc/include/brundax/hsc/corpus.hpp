#pragma once
// The script corpus: the built-in functions, value types and script kinds of
// the script language, embedded as one JSON document and parsed once, on
// first use, into a process-wide read-only value.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::hsc {

// How often literals were seen written in double quotes and bare.
struct QuotedEvidence {
    std::uint32_t quoted = 0;
    std::uint32_t bare = 0;
    bool operator==(const QuotedEvidence&) const = default;
};

// One argument position of a built-in function.
struct ParameterDef {
    std::map<std::string, std::uint32_t> types;  // value-type name -> times seen
    bool always_present = false;
    std::optional<bool> quoted;                  // whether a literal here is written quoted
    QuotedEvidence quoting;
};

// One built-in function (several opcodes may share a name).
struct FunctionDef {
    std::string name;
    std::map<std::string, std::uint32_t> returns;  // result type -> call sites
    std::uint64_t min_args = 0;
    std::uint64_t max_args = 0;
    std::vector<ParameterDef> parameters;  // at most the first 8 positions
    std::uint32_t call_sites = 0;
    std::uint32_t scenarios = 0;
};

struct ScriptCorpus {
    std::string generator;
    std::string build;
    std::string derivation;
    std::vector<std::string> value_types;   // position = value-type code
    std::vector<std::string> script_types;  // position = script-type code
    std::set<std::string> quoted_types;     // byte order
    std::map<std::string, QuotedEvidence> quoted_evidence;
    float quoted_threshold = 0.0f;
    std::map<std::uint16_t, FunctionDef> functions;  // by opcode
};

// The process-wide corpus, parsed from the embedded document on the first
// call; nullptr when that document did not parse (for the whole process).
const ScriptCorpus* script_corpus();

// The embedded document, exactly as shipped.
std::string_view embedded_script_corpus_text();

// Parses a corpus document under the loader's strict rules. The error text
// says where and why parsing stopped (for tests and tools; the process-wide
// loader drops it).
Expected<ScriptCorpus, std::string> parse_script_corpus(std::string_view document);

// The first function (lowest opcode) whose name equals `name` byte for byte.
std::optional<std::pair<std::uint16_t, const FunctionDef*>> find_script_function(const ScriptCorpus& corpus,
                                                                                  std::string_view name);

const FunctionDef* script_function_by_opcode(const ScriptCorpus& corpus, std::uint16_t opcode);

// Position of the first entry equal to `name`, or nothing.
std::optional<std::uint16_t> script_value_type_code(const ScriptCorpus& corpus, std::string_view name);
std::optional<std::uint16_t> script_kind_code(const ScriptCorpus& corpus, std::string_view name);

// The result type of a call when the slot expects nothing in particular: the
// most frequent entry of `returns`, the last in name order among equals.
std::optional<std::string_view> function_result_type(const FunctionDef& def);

// The names of a parameter's types, most frequent first, equal counts in
// ascending byte order.
std::vector<std::string_view> parameter_type_order(const ParameterDef& param);

}  // namespace brundax::hsc
