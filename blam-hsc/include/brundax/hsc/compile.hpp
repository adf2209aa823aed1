#pragma once
// The script compiler: source files of one scenario's scripts in, the
// compiled tables (script and global records, expression datums, string
// data) out. Problems never stop a compilation: each becomes a diagnostic,
// the faulty declaration or expression is left out, and the rest goes on.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "brundax/hsc/corpus.hpp"
#include "brundax/hsc/names.hpp"
#include "brundax/hsc/parse.hpp"
#include "brundax/hsc/tables.hpp"

namespace brundax::hsc {

// One problem in script source; `warning` false marks an error.
struct ScriptDiagnostic {
    std::string message;
    std::uint32_t line = 0;
    bool warning = false;
    bool operator==(const ScriptDiagnostic&) const = default;
};

// One source file: its name and its text.
struct ScriptSource {
    std::string name;
    std::string text;
};

// The compiled tables (source files, references and shapes left empty) and
// what the compilation found, in the order found: the first
// kMaxScriptDiagnostics errors and the first kMaxScriptDiagnostics warnings,
// each list followed, when there were more, by one entry of its kind,
// "… and N more errors" ("warnings"), at the line of the first left out.
// The messages left out are never built.
struct CompileResult {
    ScriptTables tables;
    std::vector<ScriptDiagnostic> diagnostics;
    std::uint64_t error_count = 0;  // every error found, those left out included
};

// Datum handles address at most this many datums.
inline constexpr std::size_t kMaxScriptDatums = 65536;
// The sources of one compilation hold at most this many words, numbers,
// strings and lists (each becomes a datum, or belongs to a declaration's
// head); reading stops past them, with an error.
inline constexpr std::uint64_t kMaxScriptNodes = 16 * kMaxScriptDatums;
// Expressions nest at most this deep (a global's value is depth 0).
inline constexpr std::uint32_t kMaxExpressionDepth = 128;

// The salt of the datum at `index`: (index - 7309) mod 65536, 0 turned into 1.
constexpr std::uint16_t script_datum_salt(std::uint32_t index) noexcept {
    const auto s = std::uint16_t((index - 7309u) & 0xFFFFu);
    return s == 0 ? std::uint16_t(1) : s;
}

// A parameter in scope: its name and value-type code.
struct ScopedParameter {
    std::string_view name;
    std::uint16_t value_type = 0;
};

// The parameters of the script being compiled, each found by its name in
// one lookup; of parameters sharing a name, the first.
class ParameterScope {
public:
    ParameterScope() = default;
    explicit ParameterScope(std::vector<ScopedParameter> parameters);
    // The parameter named `name` and its position, or nothing.
    const ScopedParameter* find(std::string_view name) const;
    std::uint32_t position(const ScopedParameter& parameter) const {
        return std::uint32_t(&parameter - parameters_.data());
    }

private:
    std::vector<ScopedParameter> parameters_;
    NameViewMap<std::uint32_t> first_;
};

class ScriptCompiler {
public:
    // Refers to `corpus`, which must outlive the compiler.
    explicit ScriptCompiler(const ScriptCorpus& corpus);

    // Compiles the source files in the order given; uses the compiler up.
    CompileResult compile(std::span<const ScriptSource> sources) &&;

    // Appends a datum (its salt set here) and gives its handle; none once
    // the datum list is full, with one error the first time.
    std::uint32_t alloc_datum(ScriptDatum datum);
    // The offset of `text` in the string data, added when new.
    std::uint32_t intern(std::string_view text);
    // The code of a value-type name; an unknown name records an error and gives 0.
    std::uint16_t resolve_value_type(std::string_view name, std::uint32_t line);

    // One expression, as the datum handle that stands for it (none on failure).
    std::uint32_t compile_expression(const ScriptNode& node, std::span<const std::uint16_t> expected,
                                     const ParameterScope& scope, std::uint32_t depth);
    std::uint32_t compile_call(std::span<const ScriptNode> children, std::uint32_t line,
                               std::span<const std::uint16_t> expected, const ParameterScope& scope,
                               std::uint32_t depth);
    std::uint32_t type_literal(const ScriptNode& node, std::uint32_t line, std::span<const std::uint16_t> expected);

    const std::vector<ScriptDiagnostic>& diagnostics() const { return diagnostics_; }
    const ScriptTables& tables() const { return tables_; }

private:
    struct FunctionInfo {
        std::uint16_t opcode = 0;
        const FunctionDef* def = nullptr;
        std::optional<std::vector<std::vector<std::uint16_t>>> slots;  // expected types per argument, on first use
    };
    // The scripts of one name: the first declared, and the first of each
    // number of parameters, so that a call finds its script in one lookup.
    struct ScriptsNamed {
        std::uint32_t first = 0;
        std::unordered_map<std::uint64_t, std::uint32_t, KeyedHash> by_arity;
    };
    // Compiles argument i of a call, given the types its slot expects.
    using ArgumentCompiler = std::function<std::uint32_t(std::size_t, std::span<const std::uint16_t>)>;

    // Keeps the diagnostic that `message` gives (a text, or a function that
    // makes one) while its kind has fewer than kMaxScriptDiagnostics, else
    // only counts it.
    template <class Message>
    void diagnose(bool warning, std::uint32_t line, Message&& message) {
        Tally& tally = tallies_[warning ? 1 : 0];
        if (tally.kept < kMaxScriptDiagnostics) {
            ++tally.kept;
            if constexpr (std::is_invocable_v<Message&>) diagnostics_.push_back({message(), line, warning});
            else diagnostics_.push_back({std::string(std::forward<Message>(message)), line, warning});
        } else {
            left_out(warning, 1, line);
        }
    }
    template <class Message>
    void error(Message&& message, std::uint32_t line) {
        diagnose(false, line, std::forward<Message>(message));
    }
    // Counts `count` diagnostics of a kind that are not kept, the first at `line`.
    void left_out(bool warning, std::uint64_t count, std::uint32_t line);
    // Keeps a reading's problems, each named after its file, and counts those it left out.
    template <class Reading>
    void take_errors(const std::string& file, const Reading& reading);
    std::optional<std::uint16_t> value_type_code(std::string_view name) const;
    std::uint16_t code_or(std::string_view name, std::uint16_t fallback) const {
        return value_type_code(name).value_or(fallback);
    }
    const std::vector<std::vector<std::uint16_t>>& function_slots(FunctionInfo& f);
    std::uint32_t compile_cond(std::span<const ScriptNode> clauses, std::uint32_t line,
                               std::span<const std::uint16_t> expected, const ParameterScope& scope,
                               std::uint32_t depth);
    // A call of `head` with `count` arguments, each compiled by `argument`.
    std::uint32_t compile_call_of(const std::string& head, std::size_t count, std::uint32_t line,
                                  std::span<const std::uint16_t> expected, const ParameterScope& scope,
                                  const ArgumentCompiler& argument);
    // The list (head arguments…) at `depth`, its arguments at depth + 1.
    std::uint32_t compile_list(const std::string& head, std::span<const ScriptNode> arguments, std::uint32_t line,
                               std::span<const std::uint16_t> expected, const ParameterScope& scope,
                               std::uint32_t depth);
    void link(std::uint32_t after, std::uint32_t handle);
    ScriptDatum& datum(std::uint32_t handle) { return tables_.datums[handle & 0xFFFF]; }
    void compile_declarations(const std::vector<ScriptDeclaration>& declarations);

    const ScriptCorpus* corpus_;
    ScriptTables tables_;
    std::vector<ScriptDiagnostic> diagnostics_;
    struct Tally {
        std::size_t kept = 0;
        std::uint64_t left_out = 0;
        std::uint32_t first_left_out_line = 0;
    };
    Tally tallies_[2];  // errors, warnings
    // Every name table is keyed by the process's hash: the names come from
    // the sources compiled.
    NameMap<std::uint32_t> interned_;
    NameMap<ScriptsNamed> scripts_by_name_;
    NameMap<std::uint32_t> globals_by_name_;
    NameViewMap<FunctionInfo> functions_;  // lowest opcode per name
    bool limit_reported_ = false;
};

ScriptCompiler new_script_compiler(const ScriptCorpus& corpus);
CompileResult compile_script_sources(ScriptCompiler compiler, std::span<const ScriptSource> sources);
// True when no diagnostic is an error.
bool script_diagnostics_ok(const CompileResult& result);
bool script_diagnostics_ok(std::span<const ScriptDiagnostic> diagnostics);

}  // namespace brundax::hsc
