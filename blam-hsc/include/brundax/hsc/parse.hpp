#pragma once
// Script source: tokens, nested lists and top-level declarations. Nothing
// here fails as a whole: every problem becomes a ScriptParseError with its
// 1-based line, the faulty form is left out and reading goes on.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brundax/expected.hpp"

namespace brundax::hsc {

enum class TokenKind { Open, Close, String, Number, Word };

struct ScriptToken {
    TokenKind kind = TokenKind::Word;
    std::string text;   // string: between the quotes; word: the word
    double value = 0;   // number only
    std::uint32_t line = 1;
};

enum class NodeKind { String, Number, Word, List };

struct ScriptNode {
    NodeKind kind = NodeKind::Word;
    std::string text;
    double value = 0;
    std::vector<ScriptNode> children;  // list only
    std::uint32_t line = 0;            // a list: the line of its "("
};

struct ScriptParseError {
    std::string message;
    std::uint32_t line = 0;
    bool operator==(const ScriptParseError&) const = default;
};

// Lists may nest this deep; a deeper list is an error, so no input can
// exhaust the stack of the reader or of code that walks or copies nodes.
inline constexpr std::size_t kMaxListNesting = 1000;

// A text's problems are kept up to this many; past it they are only counted
// (and their messages never built), so a text of a million stray `)` costs
// no more than its bytes.
inline constexpr std::size_t kMaxScriptDiagnostics = 100;

struct ScriptForms {
    std::vector<ScriptNode> forms;
    std::vector<ScriptParseError> errors;  // the first kMaxScriptDiagnostics
    std::uint64_t errors_left_out = 0;     // and how many more, from this line on
    std::uint32_t first_left_out_line = 0;
    std::uint64_t nodes = 0;               // words, numbers, strings and lists read
    std::uint32_t node_limit_line = 0;     // where the node limit stopped the reading; 0 when it did not
};

struct ParsedParameter {
    std::string type;
    std::string name;
};

struct ParsedScript {
    std::string name;
    std::string kind;
    std::string return_type;  // "void" when none was recognised
    std::vector<ParsedParameter> parameters;
    std::vector<ScriptNode> body;
    std::uint32_t line = 0;
};

struct ParsedGlobal {
    std::string type;
    std::string name;
    std::optional<ScriptNode> value;
    std::uint32_t line = 0;
};

using ScriptDeclaration = std::variant<ParsedScript, ParsedGlobal>;

struct ScriptDeclarations {
    std::vector<ScriptDeclaration> declarations;
    std::vector<ScriptParseError> errors;  // the first kMaxScriptDiagnostics
    std::uint64_t errors_left_out = 0;     // and how many more, from this line on
    std::uint32_t first_left_out_line = 0;
};

std::vector<ScriptToken> tokenize_script_source(std::string_view text);

// The tokens of a text one at a time, as tokenize_script_source lists them,
// for readers that need not hold them all. The text must outlive it.
class ScriptTokenizer {
public:
    explicit ScriptTokenizer(std::string_view text);
    ~ScriptTokenizer();
    ScriptTokenizer(ScriptTokenizer&&) noexcept;
    ScriptTokenizer& operator=(ScriptTokenizer&&) noexcept;

    // The next token; false at the end of the text.
    bool next(ScriptToken& token);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads one node starting at `position` (which must lie inside `tokens`);
// gives the node and the position after it.
Expected<std::pair<ScriptNode, std::size_t>, ScriptParseError> read_script_sexpr(
    const std::vector<ScriptToken>& tokens, std::size_t position);

// Reads the forms of a text. Past `node_limit` words, numbers, strings and
// lists it stops before the form that would take more, and says where.
ScriptForms read_script_forms(std::string_view text,
                              std::uint64_t node_limit = std::numeric_limits<std::uint64_t>::max());

// Takes the forms; a declaration's body and value move into it.
ScriptDeclarations parse_script_declarations(std::vector<ScriptNode> forms,
                                             const std::set<std::string, std::less<>>& value_types,
                                             const std::set<std::string, std::less<>>& script_kinds);

// The text by which a message shows a token.
std::string script_token_text(const ScriptToken& token);

// The text without the characters of the Unicode White_Space property at
// either end.
std::string_view trim_white_space(std::string_view text);

// A number in plain decimal notation with the fewest digits that read back
// to the same value ("5", "2.5", "inf", "-inf", "NaN").
std::string format_script_number(double value);

}  // namespace brundax::hsc
