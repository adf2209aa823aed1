/*
 * Turns script text into declarations in three stages, and writes tokens and numbers back as text.
 * ScriptTokenizer cuts the text into tokens, read_node builds trees from them, and
 * DeclarationParser takes each top-level tree apart into a script or a global. read_script_forms
 * joins the first two stages and pulls tokens one at a time; its forms are then handed to
 * parse_script_declarations. Problems are gathered in the results with their line numbers, up to a
 * fixed number, and not thrown.
 */
#include "brundax/hsc/parse.hpp"

#include "number_text.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>

namespace brundax::hsc {

namespace {

// One Unicode scalar value of the text and the bytes it takes. A byte that
// does not start a valid UTF-8 sequence stands for itself.
struct Char {
    std::uint32_t cp;
    std::size_t len;
};

// Needs `p` inside the text. The length given is at least 1, even for a bad byte, so loops that
// step by it always move on. For E2 80 A8 the lead byte gives length 3 and the value 2, then 0x80,
// then 0x2028.
Char next_char(std::string_view s, std::size_t p) {
    auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) return {b, 1};
    std::size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || p + len > s.size()) return {0xFFFFFFFF, 1};
    std::uint32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        auto c = static_cast<unsigned char>(s[p + i]);
        if ((c & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    // The least value each length may encode, indexed by length. C0 80 decodes to 0, below 0x80,
    // so it is refused as an overlong form; surrogates and values above 0x10FFFF are refused too.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFFFFFF, 1};
    return {cp, len};
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Only `a` is lowered, and only its ASCII letters, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Whether the whole word is a number: an optional sign, then digits with an
// optional point and fraction (at least one digit) and an optional
// exponent, or inf, infinity or nan in any letter case.
bool is_number_word(std::string_view w) {
    std::size_t p = 0;
    if (p < w.size() && (w[p] == '+' || w[p] == '-')) ++p;
    auto rest = w.substr(p);
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
        equals_ignoring_case(rest, "nan"))
        return true;
    auto digit = [&](std::size_t i) { return i < w.size() && w[i] >= '0' && w[i] <= '9'; };
    std::size_t digits = 0;
    while (digit(p)) ++p, ++digits;
    if (p < w.size() && w[p] == '.') {
        ++p;
        while (digit(p)) ++p, ++digits;
    }
    // Digits on either side of the point will do: `5.` and `.5` are numbers, while `.`, `-` and
    // `+` stay words.
    if (digits == 0) return false;
    if (p < w.size() && (w[p] == 'e' || w[p] == 'E')) {
        ++p;
        if (p < w.size() && (w[p] == '+' || w[p] == '-')) ++p;
        // An exponent sign or letter without digits makes the whole a word, as in `1e`.
        if (!digit(p)) return false;
        while (digit(p)) ++p;
    }
    return p == w.size();
}

// The nearest double; infinities beyond the range, zero below it. Read in
// the C locale whatever the process's locale says about decimal points.
double number_value(std::string_view w) {
    // Made once and kept for the life of the process. If it cannot be made, from_chars below does
    // the reading, as it takes no notice of locales.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    std::string s(w);
    if (c_locale != locale_t(0)) return strtod_l(s.c_str(), nullptr, c_locale);
    double v = 0;
    // from_chars takes a leading minus but not a plus, so a plus is stepped over. The word must
    // not be empty, which end_word sees to.
    std::from_chars(s.data() + (s.front() == '+'), s.data() + s.size(), v);
    return v;
}

}  // namespace

// One step of the tokenizer reads one character, comment or string and
// gives at most two tokens (the word it ends and the parenthesis that ends
// it), so a reader that takes the tokens one at a time holds no more.
struct ScriptTokenizer::State {
    std::string_view s;
    std::size_t p = 0;
    std::uint32_t line = 1;
    std::string word;
    std::uint32_t word_line = 1;
    // A small queue: push fills it at pending_end, next drains it at pending_first and resets both
    // once they meet. Since step runs only on an empty queue, two places are enough.
    ScriptToken pending[2];
    std::size_t pending_first = 0, pending_end = 0;
    bool done = false;

    void push(ScriptToken token) { pending[pending_end++] = std::move(token); }

    void step() {
        if (p >= s.size()) {
            // The text may end in the middle of a word, so the last word is queued before `done`
            // is set.
            end_word();
            done = true;
            return;
        }
        Char c = next_char(s, p);
        if (c.cp == ';') {
            end_word();
            ++p;
            if (p >= s.size()) return;
            if (s[p] == '*') {
                ++p;
                block_comment();
            } else {
                line_comment();
            }
        } else if (c.cp == '(' || c.cp == ')') {
            // The word goes into the queue first, so `foo)` gives `foo` and then the parenthesis.
            end_word();
            push({c.cp == '(' ? TokenKind::Open : TokenKind::Close, {}, 0, line});
            ++p;
        } else if (c.cp == '"') {
            // A quote also ends a word: `a"b"` gives the word a and the string b, the other case
            // of two tokens in one step.
            end_word();
            ++p;
            string();
        } else if (is_white_space(c.cp)) {
            end_word();
            // Only a line feed counts, so a carriage return and line feed pair is one line.
            if (c.cp == '\n') ++line;
            p += c.len;
        } else {
            if (word.empty()) word_line = line;
            // The bytes are copied as they stand, so a byte that is not valid UTF-8 stays in the
            // word.
            word.append(s.substr(p, c.len));
            p += c.len;
        }
    }

    void end_word() {
        if (word.empty()) return;
        // A number token carries its value but not its spelling; its text stays empty.
        if (is_number_word(word)) push({TokenKind::Number, {}, number_value(word), word_line});
        else push({TokenKind::Word, std::move(word), 0, word_line});
        // After the move above the word's content is unspecified, so it must be cleared before the
        // next word is gathered.
        word.clear();
    }

    // After ";*": runs to the first ";" that directly follows a "*" lying
    // after the opening pair, or to the end of the text.
    void block_comment() {
        // Starts false because the star of the opening pair must not count: `;*;` leaves the
        // comment open, `;**;` closes it.
        bool star = false;
        while (p < s.size()) {
            char c = s[p++];
            if (c == '\n') ++line;
            if (c == ';' && star) return;
            star = c == '*';
        }
    }

    // Takes the line feed as well and counts it here, since step will not see it. Going byte by
    // byte is sound because no byte of a longer UTF-8 sequence equals a line feed.
    void line_comment() {
        while (p < s.size()) {
            char c = s[p++];
            if (c == '\n') {
                ++line;
                return;
            }
        }
    }

    void string() {
        // The token gets the line of its opening quote, although the string may run over several
        // lines that are counted below.
        std::uint32_t at = line;
        std::size_t b = p;
        // There are no escapes: a backslash is an ordinary character, and the string ends at the
        // next quote or at the end of the text.
        while (p < s.size() && s[p] != '"') {
            if (s[p] == '\n') ++line;
            ++p;
        }
        push({TokenKind::String, std::string(s.substr(b, p - b)), 0, at});
        if (p < s.size()) ++p;  // the closing quote
    }
};

// The state keeps a view and no copy, so the text must outlive the tokenizer. A tokenizer that has
// been moved from has no state, and next must not be called on it.
ScriptTokenizer::ScriptTokenizer(std::string_view text) : state_(std::make_unique<State>()) { state_->s = text; }
ScriptTokenizer::~ScriptTokenizer() = default;
ScriptTokenizer::ScriptTokenizer(ScriptTokenizer&&) noexcept = default;
ScriptTokenizer& ScriptTokenizer::operator=(ScriptTokenizer&&) noexcept = default;

// Gives false at the end of the text, and again on each later call, leaving `token` untouched.
bool ScriptTokenizer::next(ScriptToken& token) {
    State& st = *state_;
    // A step over white space, a comment or a letter may queue nothing, so stepping goes on until
    // a token appears or the text ends.
    while (st.pending_first == st.pending_end && !st.done) {
        st.pending_first = st.pending_end = 0;
        st.step();
    }
    if (st.pending_first == st.pending_end) return false;
    token = std::move(st.pending[st.pending_first++]);
    return true;
}

namespace {

// For words, numbers and strings only; a parenthesis would come out as a Word, so read_node deals
// with those before it calls this.
ScriptNode leaf(const ScriptToken& t) {
    ScriptNode n;
    n.kind = t.kind == TokenKind::String ? NodeKind::String : t.kind == TokenKind::Number ? NodeKind::Number
                                                                                          : NodeKind::Word;
    n.text = t.text;
    n.value = t.value;
    n.line = t.line;
    return n;
}

// Keeps the problem that `message` gives (a text, or a function that makes
// one) among the first kMaxScriptDiagnostics of `out`, or only counts it.
template <class Out, class Message>
void add_error(Out& out, std::uint32_t line, Message&& message) {
    if (out.errors.size() < kMaxScriptDiagnostics) {
        // A message given as a function is called only here, so problems past the limit cost no
        // text.
        if constexpr (std::is_invocable_v<Message&>) out.errors.push_back({message(), line});
        else out.errors.push_back({std::string(std::forward<Message>(message)), line});
    } else if (out.errors_left_out++ == 0) {
        out.first_left_out_line = line;
    }
}

std::string quoted_name(std::string_view template_before, std::string_view name, std::string_view after) {
    std::string s(template_before);
    s += name;
    s += after;
    return s;
}

// Reads the node that starts with `first`, taking further tokens from
// `more` (a pointer to the next token, or nullptr at the end). `first` is
// read whole before `more` is asked for anything.
// The nodes a reading may still make; past them it stops.
struct NodeBudget {
    // Enough by default to act as no limit.
    std::uint64_t left = std::numeric_limits<std::uint64_t>::max();
    // Set when a node is refused, not when the last one is taken. With 3 left, `(a b)` takes the
    // list, a and b, and this stays false.
    bool exhausted = false;

    bool take() {
        if (left == 0) {
            exhausted = true;
            return false;
        }
        --left;
        return true;
    }
};

template <class More>
Expected<ScriptNode, ScriptParseError> read_node(const ScriptToken& first, More&& more, NodeBudget& budget) {
    if (first.kind == TokenKind::Close) return unexpected(ScriptParseError{"unmatched `)`", first.line});
    // The message is left empty when the budget runs out; the caller must look at
    // `budget.exhausted` to tell this from a fault in the text.
    if (!budget.take()) return unexpected(ScriptParseError{{}, first.line});
    if (first.kind != TokenKind::Open) return leaf(first);

    // Lists are built with an explicit stack, so nesting costs no native stack.
    std::vector<ScriptNode> open;
    // `open` holds the lists not yet closed, innermost last. For `(a (b))` the outer list takes a,
    // the inner list is pushed and takes b, the first `)` moves it into the outer one, and the
    // second `)` returns the outer list.
    open.emplace_back();
    open.back().kind = NodeKind::List;
    open.back().line = first.line;
    for (;;) {
        // The token is good only until the next call, because read_script_forms gives the same
        // object each time. Whatever is needed from it must be copied before the loop goes round.
        const ScriptToken* t = more();
        // The line reported is that of the innermost list still open.
        if (!t) return unexpected(ScriptParseError{"`(` is never closed", open.back().line});
        if (t->kind == TokenKind::Open) {
            // The outermost list counts as a level, so exactly kMaxListNesting lists may be open
            // at once.
            if (open.size() >= kMaxListNesting)
                return unexpected(ScriptParseError{
                    "lists nest more than " + std::to_string(kMaxListNesting) + " levels deep", t->line});
            if (!budget.take()) return unexpected(ScriptParseError{{}, t->line});
            open.emplace_back();
            open.back().kind = NodeKind::List;
            open.back().line = t->line;
        } else if (t->kind == TokenKind::Close) {
            ScriptNode done = std::move(open.back());
            open.pop_back();
            // With no list left to hold it, the closed list is the whole node, and tokens after it
            // are not touched.
            if (open.empty()) return done;
            open.back().children.push_back(std::move(done));
        } else {
            if (!budget.take()) return unexpected(ScriptParseError{{}, t->line});
            open.back().children.push_back(leaf(*t));
        }
    }
}

}  // namespace

std::vector<ScriptToken> tokenize_script_source(std::string_view text) {
    std::vector<ScriptToken> out;
    ScriptTokenizer tokenizer(text);
    for (ScriptToken t; tokenizer.next(t);) out.push_back(std::move(t));
    return out;
}

Expected<std::pair<ScriptNode, std::size_t>, ScriptParseError> read_script_sexpr(
    const std::vector<ScriptToken>& tokens, std::size_t position) {
    std::size_t p = position;
    if (p >= tokens.size()) return unexpected(ScriptParseError{"`(` is never closed", 0});
    ++p;
    NodeBudget unlimited;
    auto node = read_node(
        tokens[position], [&]() -> const ScriptToken* { return p < tokens.size() ? &tokens[p++] : nullptr; },
        unlimited);
    if (!node) return unexpected(std::move(node).error());
    return std::pair{std::move(*node), p};
}

ScriptForms read_script_forms(std::string_view text, std::uint64_t node_limit) {
    // The tokens are read as the forms are built, never all held at once.
    ScriptForms out;
    NodeBudget budget{node_limit};
    ScriptTokenizer tokenizer(text);
    ScriptToken token;
    auto more = [&]() -> const ScriptToken* { return tokenizer.next(token) ? &token : nullptr; };
    while (const ScriptToken* first = more()) {
        // A stray `)` at top level is noted and skipped, since the forms after it can still be
        // read.
        if (first->kind == TokenKind::Close) {
            add_error(out, first->line, "unmatched `)`");
            continue;
        }
        auto r = read_node(*first, more, budget);
        // Must come before the general error case: the error made for a spent budget has no
        // message, only the line where reading stopped.
        if (!r && budget.exhausted) {
            out.node_limit_line = r.error().line;
            break;
        }
        if (!r) {
            add_error(out, r.error().line, std::move(r).error().message);
            // After a failure inside a form there is no sure place to start again, so reading
            // stops; the forms read before it are kept.
            break;
        }
        out.forms.push_back(std::move(*r));
    }
    // Nodes of a form that was given up are counted too.
    out.nodes = node_limit - budget.left;
    return out;
}

namespace {

// Takes the forms apart: a declaration's body and value are moved out of
// its form, not copied.
struct DeclarationParser {
    // The sets and the result are held by reference and must outlive the parser. An empty set of
    // kinds turns the check of kinds off, and an empty set of value types does the same for
    // parameter types.
    const std::set<std::string, std::less<>>& value_types;
    const std::set<std::string, std::less<>>& script_kinds;
    ScriptDeclarations& out;

    template <class Message>
    void error(Message&& message, std::uint32_t line) {
        add_error(out, line, std::forward<Message>(message));
    }

    static bool is_word(const ScriptNode& n) { return n.kind == NodeKind::Word; }

    // Nothing is added to `out` until every check has passed, so a faulty script leaves an error
    // and no partial declaration.
    void script(ScriptNode& form) {
        auto& e = form.children;
        const auto line = form.line;
        if (e.size() < 2 || !is_word(e[1])) return error("a script needs a kind, such as `dormant`", line);
        const std::string& kind = e[1].text;
        if (!script_kinds.empty() && !script_kinds.contains(kind))
            return error([&] { return quoted_name("`", kind, "` is not a script kind"); }, line);
        std::string return_type = "void";
        std::size_t at = 2;
        // Only stub and static take a return type, and only when the word is a known value type;
        // otherwise the word is read as the name. In `(script static real f 1)`, with real known,
        // `at` becomes 3, the name is f and the body starts at index 4.
        if ((kind == "stub" || kind == "static") && e.size() >= 3 && is_word(e[2]) &&
            value_types.contains(e[2].text)) {
            return_type = e[2].text;
            at = 3;
        }
        if (at >= e.size()) return error("a script needs a name", line);
        ParsedScript s;
        const ScriptNode& name = e[at];
        if (is_word(name)) {
            s.name = name.text;
        } else if (name.kind == NodeKind::List) {
            // The list form carries parameters after the name, as in `(f (real x))`.
            if (name.children.empty() || !is_word(name.children[0]))
                return error("a script's name list must start with its name", line);
            s.name = name.children[0].text;
            for (std::size_t i = 1; i < name.children.size(); ++i) {
                const ScriptNode& p = name.children[i];
                if (p.kind != NodeKind::List || p.children.size() < 2 || !is_word(p.children[0]) ||
                    !is_word(p.children[1]))
                    return error("a parameter is written `(type name)`", p.line);
                if (!value_types.empty() && !value_types.contains(p.children[0].text))
                    return error([&] { return quoted_name("`", p.children[0].text, "` is not a value type"); }, p.line);
                s.parameters.push_back({p.children[0].text, p.children[1].text});
            }
        } else {
            return error("a script needs a name", line);
        }
        s.kind = kind;
        s.return_type = std::move(return_type);
        // `at` is below the size here, so the start is at most the end; a script with nothing
        // after its name gets an empty body.
        s.body.assign(std::make_move_iterator(e.begin() + std::ptrdiff_t(at + 1)), std::make_move_iterator(e.end()));
        s.line = line;
        out.declarations.emplace_back(std::move(s));
    }

    void global(ScriptNode& form) {
        auto& e = form.children;
        if (e.size() < 2 || !is_word(e[1])) return error("a global is written `(global type name value)`", form.line);
        if (e.size() < 3 || !is_word(e[2])) return error("a global needs a name", form.line);
        ParsedGlobal g;
        g.type = e[1].text;
        g.name = e[2].text;
        // A global without a value is let through, and `value` keeps its default.
        if (e.size() > 3) g.value = std::move(e[3]);
        g.line = form.line;
        out.declarations.emplace_back(std::move(g));
    }

    void form(ScriptNode& f) {
        if (f.kind != NodeKind::List) {
            return error(
                [&] {
                    // A token is rebuilt from the node so that script_token_text can word it, with
                    // strings quoted and escaped.
                    ScriptToken t;
                    t.kind = f.kind == NodeKind::String   ? TokenKind::String
                             : f.kind == NodeKind::Number ? TokenKind::Number
                                                          : TokenKind::Word;
                    t.text = f.text;
                    t.value = f.value;
                    return "expected a `(script ...)` or `(global ...)` declaration, found " + script_token_text(t);
                },
                f.line);
        }
        if (f.children.empty() || !is_word(f.children[0])) return error("expected `script` or `global`", f.line);
        const std::string& head = f.children[0].text;
        if (head == "script") return script(f);
        if (head == "global") return global(f);
        error([&] { return quoted_name("`", head, "` is not a top-level declaration"); }, f.line);
    }
};

}  // namespace

// The forms are taken by value because their bodies are moved out. A form with an error does not
// stop the ones after it, and declarations keep the order of the forms.
ScriptDeclarations parse_script_declarations(std::vector<ScriptNode> forms,
                                             const std::set<std::string, std::less<>>& value_types,
                                             const std::set<std::string, std::less<>>& script_kinds) {
    ScriptDeclarations out;
    DeclarationParser parser{value_types, script_kinds, out};
    for (auto& f : forms) parser.form(f);
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    // These starting values give an empty result when no other character is found. For two spaces,
    // `ab` and a space, begin becomes 2 and end 4. The scan runs forward over the whole text,
    // because characters are decoded from their first byte.
    std::size_t begin = text.size(), end = 0;
    for (std::size_t p = 0; p < text.size();) {
        Char c = next_char(text, p);
        if (!is_white_space(c.cp)) {
            begin = std::min(begin, p);
            end = p + c.len;
        }
        p += c.len;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string format_script_number(double value) {
    // NaN and infinities are dealt with here because positional_shortest needs a finite value. The
    // three spellings are read back as numbers by is_number_word.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // For example 0.0015 is 1.5e-03 in scientific form, so point is -2 and two zeros go before the
    // digits 15; 1e+03 has point 4 and gives 1000.
    return detail::positional_shortest(value);
}

std::string script_token_text(const ScriptToken& token) {
    switch (token.kind) {
    case TokenKind::Open: return "(";
    case TokenKind::Close: return ")";
    case TokenKind::Word: return token.text;
    case TokenKind::Number: return format_script_number(token.value);
    // Strings alone need quotes and escapes, which the code after the switch adds.
    case TokenKind::String: break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    std::string_view s = token.text;
    for (std::size_t p = 0; p < s.size();) {
        Char c = next_char(s, p);
        switch (c.cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            // next_char's mark for a bad byte, which no real character can equal. Each such byte
            // gives one replacement escape.
            if (c.cp == 0xFFFFFFFF) {
                out += "\\u{fffd}";
            } else if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp < 0xA0) || c.cp == 0xAD ||
                       (c.cp >= 0x2028 && c.cp <= 0x202E) || (c.cp >= 0x200B && c.cp <= 0x200F) ||
                       c.cp == 0xFEFF) {
                std::string hex;
                // Digits are put in front from the lowest up, without leading zeros: 0x1B gives b,
                // then 1b. The value is not 0 here, as that has its own case, so there is at least
                // one digit.
                for (std::uint32_t v = c.cp; v; v >>= 4) hex.insert(hex.begin(), kHex[v & 15]);
                out += "\\u{" + hex + "}";
            } else {
                out.append(s.substr(p, c.len));
            }
        }
        p += c.len;
    }
    out += '"';
    return out;
}

}  // namespace brundax::hsc
