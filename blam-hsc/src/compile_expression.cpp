/*
 * Compiles one syntax node into datums and returns the handle of the topmost one, or kNoDatum when
 * none was made. Lists go to `compile_call`, words become references where a name matches, and the
 * rest goes to `type_literal`. Ordinary calls and the steps of `cond` meet in `compile_call_of`,
 * which chains the arguments and gets each through a callback. The types the surrounding slot
 * accepts, in order of preference, and the nesting depth travel down the recursion. Script and
 * global names must be collected beforehand, since they are looked up here.
 */
#include "brundax/hsc/compile.hpp"

#include "compile_text.hpp"

#include <cmath>
#include <cstring>

// One expression into datums: what each word means, calls and their
// argument chains, the `cond` rewrite, and the typing of literals.

namespace brundax::hsc {

namespace {

using detail::backticked;
using detail::datum_line;

// The literal forms that typing tells apart.
enum class LiteralForm { ShortNumber, OtherNumber, String, TrueFalse, None, Word };

bool is_whole(double v) { return std::isfinite(v) && std::trunc(v) == v; }

// Whole numbers from -32768 to 32767 are ShortNumber; 32768 and 0.5 are OtherNumber. A quoted
// "true" stays a String, since the node's kind is tested before its text.
LiteralForm literal_form(const ScriptNode& n) {
    switch (n.kind) {
    case NodeKind::Number:
        return is_whole(n.value) && n.value >= -32768 && n.value <= 32767 ? LiteralForm::ShortNumber
                                                                          : LiteralForm::OtherNumber;
    case NodeKind::String: return LiteralForm::String;
    case NodeKind::Word:
    case NodeKind::List: break;
    }
    if (n.text == "true" || n.text == "false") return LiteralForm::TrueFalse;
    if (n.text == "none") return LiteralForm::None;
    return LiteralForm::Word;
}

bool is_plain_value_type(std::string_view t) {
    return t == "void" || t == "long" || t == "real" || t == "short" || t == "boolean" || t == "unparsed";
}

bool in_long_range(double v) { return is_whole(v) && v >= -2147483648.0 && v <= 2147483647.0; }

// Whether a slot of type `type` takes the literal as it stands.
bool accepts(std::string_view type, LiteralForm form, double number) {
    // A number fits a boolean only as 0 or 1. Text and `none` fit any type outside the plain ones,
    // so a type name not listed there is open to them.
    switch (form) {
    case LiteralForm::ShortNumber:
        return type == "real" || type == "long" || type == "short" ||
               (type == "boolean" && (number == 0 || number == 1));
    case LiteralForm::OtherNumber: return type == "real" || (type == "long" && in_long_range(number));
    case LiteralForm::TrueFalse: return type == "boolean";
    case LiteralForm::String:
    case LiteralForm::None:
    case LiteralForm::Word: return !is_plain_value_type(type);
    }
    return false;
}

// The type a literal takes when no slot asks for one it fits.
std::optional<std::string_view> default_type(LiteralForm form, double number) {
    // So 7 becomes short, 40000 long, and both 0.5 and 3000000000 real, the last being whole but
    // too large for a signed 32-bit value. Words and `none` have no default, and the caller must
    // choose.
    switch (form) {
    case LiteralForm::ShortNumber: return "short";
    case LiteralForm::OtherNumber:
        if (!is_whole(number)) return "real";
        return in_long_range(number) ? "long" : "real";
    case LiteralForm::String: return "string";
    case LiteralForm::TrueFalse: return "boolean";
    case LiteralForm::None:
    case LiteralForm::Word: break;
    }
    return std::nullopt;
}

// The bit pattern of the single-precision value: 1.0 becomes 0x3F800000. `memcpy` reads the bits
// without breaking the aliasing rules.
std::uint32_t float_bits(double v) {
    const auto f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

std::uint32_t long_bits(double v) {
    const double t = std::trunc(v);
    // Written as a negated test so that NaN, which fails every ordered comparison, also ends here
    // instead of reaching the integer cast, where it would be undefined.
    if (!(t >= -2147483648.0)) return 0x80000000u;
    if (t > 2147483647.0) return 0x7FFFFFFFu;
    return std::uint32_t(std::int32_t(t));
}

// Truncated toward zero, its low 16 bits.
std::uint32_t low16_bits(double v) {
    if (!std::isfinite(v)) return 0;
    // The remainder keeps the sign of its input: -1 stays -1, and adding 65536 makes 65535, the
    // 16-bit pattern of -1. 65537 gives 1.
    double m = std::fmod(std::trunc(v), 65536.0);
    if (m < 0) m += 65536.0;
    return std::uint32_t(m);
}

std::string literal_text(const ScriptNode& n) {
    ScriptToken t;
    t.kind = n.kind == NodeKind::String ? TokenKind::String : n.kind == NodeKind::Number ? TokenKind::Number
                                                                                          : TokenKind::Word;
    t.text = n.text;
    t.value = n.value;
    return script_token_text(t);
}

}  // namespace

// A word is tried as a parameter, then as a global, and only then as a literal, so a parameter
// hides a global of the same name. References keep their declared type whatever `expected` says;
// it steers only literals and function calls.
std::uint32_t ScriptCompiler::compile_expression(const ScriptNode& node, std::span<const std::uint16_t> expected,
                                                 const ParameterScope& scope, std::uint32_t depth) {
    if (depth > kMaxExpressionDepth) {
        error("expression nests too deeply", node.line);
        return kNoDatum;
    }
    if (node.kind == NodeKind::List) return compile_call(node.children, node.line, expected, scope, depth);
    if (node.kind == NodeKind::Word) {
        ScriptDatum d;
        d.line = datum_line(node.line);
        if (const ScopedParameter* p = scope.find(node.text)) {
            d.kind = DatumKind::ParameterReference;
            d.opcode = d.value_type = p->value_type;
            d.value = scope.position(*p);
            d.string_offset = intern(node.text);
            return alloc_datum(d);
        }
        if (auto g = globals_by_name_.find(node.text); g != globals_by_name_.end()) {
            d.kind = DatumKind::GlobalReference;
            d.opcode = d.value_type = tables_.globals[g->second].value_type;
            d.value = g->second;
            d.string_offset = intern(node.text);
            return alloc_datum(d);
        }
    }
    return type_literal(node, node.line, expected);
}

// Worked out on the first call of a function and kept in its entry, so spans into it stay good
// while nested calls of the same function compile. A type name missing from the table is dropped,
// but its slot remains, even if empty, so slot i still belongs to argument i.
const std::vector<std::vector<std::uint16_t>>& ScriptCompiler::function_slots(FunctionInfo& f) {
    if (!f.slots) {
        f.slots.emplace();
        f.slots->reserve(f.def->parameters.size());
        for (const ParameterDef& p : f.def->parameters) {
            std::vector<std::uint16_t> codes;
            for (std::string_view name : parameter_type_order(p))
                if (auto code = value_type_code(name)) codes.push_back(*code);
            f.slots->push_back(std::move(codes));
        }
    }
    return *f.slots;
}

std::uint32_t ScriptCompiler::compile_call(std::span<const ScriptNode> children, std::uint32_t line,
                                           std::span<const std::uint16_t> expected, const ParameterScope& scope,
                                           std::uint32_t depth) {
    if (children.empty()) {
        error("`()` is not an expression", line);
        return kNoDatum;
    }
    const ScriptNode& head = children.front();
    if (head.kind != NodeKind::Word) {
        error("a call must start with a name", line);
        return kNoDatum;
    }
    // Caught before scripts and functions are looked up; the form is rewritten into `if` calls and
    // leaves no datum under its own name.
    if (head.text == "cond") return compile_cond(children.subspan(1), line, expected, scope, depth);
    return compile_list(head.text, children.subspan(1), line, expected, scope, depth);
}

// `argument` compiles argument i of `n` for the types it is handed, which lets `cond` supply
// arguments that do not stand as a list in the source. The head is checked against values first,
// which is an error, then scripts, then corpus functions, so a script hides a function of the same
// name.
std::uint32_t ScriptCompiler::compile_call_of(const std::string& head, std::size_t n, std::uint32_t line,
                                              std::span<const std::uint16_t> expected, const ParameterScope& scope,
                                              const ArgumentCompiler& argument) {
    if (scope.find(head) || globals_by_name_.count(head)) {
        error([&] { return backticked(head, "` is a value, not a function"); }, line);
        return kNoDatum;
    }

    ScriptDatum call;
    call.line = datum_line(line);
    // Expected types of argument i: slots[i] when i is below the count.
    std::span<const std::vector<std::uint16_t>> slots;
    // Owns the lists that `slots` points at for a script call, so it must live until the argument
    // loop is done.
    std::vector<std::vector<std::uint16_t>> script_slots;
    if (auto s = scripts_by_name_.find(head); s != scripts_by_name_.end()) {
        // The first script of that name taking n arguments, else the first of that name.
        const auto arity = s->second.by_arity.find(n);
        const std::uint32_t chosen = arity != s->second.by_arity.end() ? arity->second : s->second.first;
        const ScriptRecord& target = tables_.scripts[chosen];
        call.kind = DatumKind::ScriptCall;
        // For a script call the opcode is the index of the script's record.
        call.opcode = std::uint16_t(chosen);
        call.value_type = target.return_type;
        script_slots.reserve(target.parameters.size());
        for (const auto& p : target.parameters) script_slots.push_back({p.value_type});
        slots = script_slots;
    } else {
        auto f = functions_.find(head);
        if (f == functions_.end()) {
            error([&] { return backticked(head, "` is not a known function or script"); }, line);
            return kNoDatum;
        }
        call.kind = DatumKind::Call;
        call.opcode = f->second.opcode;
        // A function call takes the first type its slot asks for: with short and long wanted it
        // becomes short. Only when nothing is asked does the function's own result type count, and
        // void when that gives no code.
        if (!expected.empty()) {
            call.value_type = expected.front();
        } else {
            auto result = function_result_type(*f->second.def);
            auto code = result ? value_type_code(*result) : std::nullopt;
            call.value_type = code ? *code : code_or("void", 4);
        }
        slots = function_slots(f->second);
    }

    const std::uint32_t handle = alloc_datum(call);
    if (handle == kNoDatum) return kNoDatum;
    ScriptDatum name;
    name.kind = DatumKind::Literal;
    name.opcode = call.opcode;
    name.value_type = code_or("function_name", 2);
    name.string_offset = intern(head);
    name.line = call.line;
    const std::uint32_t name_handle = alloc_datum(name);
    if (name_handle == kNoDatum) return kNoDatum;
    datum(handle).value = name_handle;

    std::uint32_t last = name_handle;
    for (std::size_t i = 0; i < n; ++i) {
        std::span<const std::uint16_t> wanted;
        if (i < slots.size()) wanted = slots[i];
        const std::uint32_t h = argument(i, wanted);
        // A failed argument is left out and `last` stays where it is, so when b fails in (f a b c)
        // the chain runs name, a, c.
        if (h == kNoDatum) continue;
        link(last, h);
        last = h;
    }
    return handle;
}

std::uint32_t ScriptCompiler::compile_list(const std::string& head, std::span<const ScriptNode> arguments,
                                           std::uint32_t line, std::span<const std::uint16_t> expected,
                                           const ParameterScope& scope, std::uint32_t depth) {
    // Needed for the `begin` of a `cond` clause, which comes here without passing through
    // `compile_expression`.
    if (depth > kMaxExpressionDepth) {
        error("expression nests too deeply", line);
        return kNoDatum;
    }
    return compile_call_of(head, arguments.size(), line, expected, scope,
                           [&](std::size_t i, std::span<const std::uint16_t> wanted) {
                               return compile_expression(arguments[i], wanted, scope, depth + 1);
                           });
}

// (cond (t1 b1…) (t2 b2…) …) compiles as (if t1 (begin b1…) (cond (t2 b2…) …)),
// the last clause as (if tk (begin bk…)). The forms are compiled where they
// stand in the source rather than built as copies, so a long `cond` costs no
// more than its clauses.
std::uint32_t ScriptCompiler::compile_cond(std::span<const ScriptNode> clauses, std::uint32_t line,
                                           std::span<const std::uint16_t> expected, const ParameterScope& scope,
                                           std::uint32_t depth) {
    if (clauses.empty()) {
        error("`cond` needs at least one clause", line);
        return kNoDatum;
    }
    const ScriptNode& first = clauses.front();
    if (first.kind != NodeKind::List) {
        error("a `cond` clause is written `(test body\xE2\x80\xA6)`", first.line);
        return kNoDatum;
    }
    if (first.children.empty()) {
        error("a `cond` clause needs a test", first.line);
        return kNoDatum;
    }
    static const std::string kIf = "if", kBegin = "begin";
    const std::span<const ScriptNode> rest = clauses.subspan(1);
    return compile_call_of(
        kIf, rest.empty() ? 2 : 3, line, expected, scope,
        [&](std::size_t i, std::span<const std::uint16_t> wanted) -> std::uint32_t {
            // Argument 0 is the test, 1 the body under `begin`, 2 the remaining clauses. A clause
            // with only a test gives an empty `begin`. Index 2 comes up only when `rest` is not
            // empty, so `rest.front()` is valid below.
            if (i == 0) return compile_expression(first.children.front(), wanted, scope, depth + 1);
            if (i == 1)
                return compile_list(kBegin, std::span(first.children).subspan(1), first.line, wanted, scope,
                                    depth + 1);
            // (cond (t2 b2…) …) as an expression of its own.
            if (depth + 1 > kMaxExpressionDepth) {
                error("expression nests too deeply", rest.front().line);
                return kNoDatum;
            }
            // Each further clause goes one level deeper: for a `cond` at depth 4 the third
            // clause's `if` is at depth 6, so the depth limit also bounds the number of clauses.
            return compile_cond(rest, rest.front().line, wanted, scope, depth + 1);
        });
}

// The first wanted type that accepts the literal wins, then the default of its form, then a
// fallback with a warning. For 5 with boolean and real wanted, boolean refuses, real accepts, and
// the value is 0x40A00000. With only boolean wanted, 5 becomes short.
std::uint32_t ScriptCompiler::type_literal(const ScriptNode& node, std::uint32_t line,
                                           std::span<const std::uint16_t> expected) {
    const LiteralForm form = literal_form(node);
    const auto& names = tables_.value_type_names;
    std::optional<std::uint16_t> chosen;
    for (std::uint16_t code : expected) {
        if (code < names.size() && accepts(names[code], form, node.value)) {
            chosen = code;
            break;
        }
    }
    if (!chosen) {
        if (auto d = default_type(form, node.value)) chosen = value_type_code(*d);
    }
    if (!chosen) {
        // Reached by words and `none` that no wanted type accepts, and by literals whose default
        // type is not in the table. The first of these names that the table has is taken.
        for (const char* fallback : {"string_id", "string", "void"}) {
            if ((chosen = value_type_code(fallback))) break;
        }
        if (!chosen) chosen = 4;
        diagnose(true, line, [&] {
            const std::string type = *chosen < names.size() ? names[*chosen] : std::string("void");
            return "nothing here says what type " + literal_text(node) + " should be; compiled as `" + type + "`";
        });
    }

    ScriptDatum d;
    d.kind = DatumKind::Literal;
    d.opcode = d.value_type = *chosen;
    d.line = datum_line(line);
    const std::string_view type = *chosen < names.size() ? std::string_view(names[*chosen]) : std::string_view();
    switch (form) {
    case LiteralForm::ShortNumber:
    case LiteralForm::OtherNumber:
        // The stored bits follow the chosen type, not the literal's form: 1 is 0x3F800000 as real
        // but plain 1 as long, short or boolean.
        if (type == "real") d.value = float_bits(node.value);
        else if (type == "long") d.value = long_bits(node.value);
        else if (type == "boolean") d.value = node.value != 0 ? 1 : 0;
        else d.value = low16_bits(node.value);
        break;
    case LiteralForm::TrueFalse: d.value = node.text == "true" ? 1 : 0; break;
    case LiteralForm::None: d.value = kNoDatum; break;
    case LiteralForm::String:
    case LiteralForm::Word: d.string_offset = intern(node.text); break;
    }
    return alloc_datum(d);
}

}  // namespace brundax::hsc
