/*
 * Checks how script text becomes declarations, stage by stage: characters to tokens, tokens to
 * nested forms, forms to scripts and globals. The `show` overloads flatten tokens or errors into
 * one string, so a table row can state its whole expected result, line numbers included. `parse`
 * chains the last two stages and expects the reading to give no errors, so the errors it returns
 * come from the declarations alone. The later reader tests hold the limits: nesting depth, heap
 * use, errors kept and nodes read.
 */
#include "brundax/hsc/parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "brundax_testkit/heap_peak.hpp"

using namespace brundax::hsc;

namespace {

using Names = std::set<std::string, std::less<>>;
// `unit` and `thing` must stay out of this set: one case expects the "not a value type" message
// for `unit`, another expects `thing` to be taken as a script's name.
const Names kTypes{"void", "boolean", "short", "long", "real", "string", "ai", "object"};
// The message cases rely on `sleepy` being absent here.
const Names kKinds{"startup", "dormant", "continuous", "static", "command_script", "stub"};

// Tokens as "kind:text@line" for compact comparisons.
std::string show(const std::vector<ScriptToken>& tokens) {
    std::string s;
    for (const auto& t : tokens) {
        if (!s.empty()) s += ' ';
        switch (t.kind) {
        case TokenKind::Open: s += "("; break;
        case TokenKind::Close: s += ")"; break;
        case TokenKind::String: s += "s:" + t.text; break;
        // Written from the parsed value, not the source spelling, so `+4` shows as n:4 and `1.` as
        // n:1.
        case TokenKind::Number: s += "n:" + format_script_number(t.value); break;
        case TokenKind::Word: s += "w:" + t.text; break;
        }
        s += "@" + std::to_string(t.line);
    }
    return s;
}

// No errors give an empty string, which is how the tables below say that a text reads without
// problems.
std::string show(const std::vector<ScriptParseError>& errors) {
    std::string s;
    for (const auto& e : errors) s += (s.empty() ? "" : " | ") + e.message + "@" + std::to_string(e.line);
    return s;
}

// The check on the reading errors is not fatal: a failure is recorded and the forms that were read
// still go on to the parser.
ScriptDeclarations parse(std::string_view text, const Names& types = kTypes, const Names& kinds = kKinds) {
    auto forms = read_script_forms(text);
    EXPECT_TRUE(forms.errors.empty()) << show(forms.errors);
    return parse_script_declarations(forms.forms, types, kinds);
}

}  // namespace

TEST(ScriptTokenizer, Cases) {
    struct Case {
        const char* text;
        const char* tokens;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n ; comment\n;* block\n *; ", ""},
        {"abc;rest (of line\nx", "w:abc@1 w:x@2"},
        {"a\"b c\"d", "w:a@1 s:b c@1 w:d@1"},
        {"\"a;b(c)\nd\"", "s:a;b(c)\nd@1"},
        {"\"x\n\ny\" z", "s:x\n\ny@1 w:z@3"},
        {"  \n  word", "w:word@2"},
        {";*;after", ""},                 // ";*;" does not close the comment
        {";**;after", "w:after@1"},       // the shortest block comment
        {";* a\nb *; c", "w:c@2"},
        {";\nx", "w:x@2"},
        {"x;", "w:x@1"},
        {"a\r\nb\rc", "w:a@1 w:b@2 w:c@2"},
        {"(a)", "(@1 w:a@1 )@1"},
        {"\"open\nstring", "s:open\nstring@1"},
        {"a\xc2\xa0" "b\xe3\x80\x80" "c", "w:a@1 w:b@1 w:c@1"},  // no-break and ideographic spaces
        {"a\\b", "w:a\\b@1"},
        {"12 -3 +4 1. .5 2.5E-2 NaN inf -Infinity", "n:12@1 n:-3@1 n:4@1 n:1@1 n:0.5@1 n:0.025@1 n:NaN@1 n:inf@1 n:-inf@1"},
        {"+ - . e5 0x10 1_000 1e 1e+ --1", "w:+@1 w:-@1 w:.@1 w:e5@1 w:0x10@1 w:1_000@1 w:1e@1 w:1e+@1 w:--1@1"},
        {"1e400 -1e400 1e-400", "n:inf@1 n:-inf@1 n:0@1"},
    };
    // Both sides compare by content, since `show` gives a std::string. The row's text ends at its
    // first NUL, so NUL bytes cannot be tested through this table.
    for (const auto& c : cases) EXPECT_EQ(show(tokenize_script_source(c.text)), c.tokens) << c.text;

    auto t = tokenize_script_source("1.0 1");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].value, t[1].value);
}

TEST(ScriptTokenizer, NumbersIgnoreTheProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    auto t = tokenize_script_source("2.5");
    ASSERT_EQ(t.size(), 1u);
    // With a decimal comma in force, a conversion that follows the locale, as strtod does, would
    // stop at the point and give 2.
    EXPECT_EQ(t[0].value, 2.5);
    std::setlocale(LC_NUMERIC, old ? old : "C");
}

TEST(ScriptTokenizer, TokenText) {
    // The braces fill the token in field order: kind, text, value, line.
    auto text = [](TokenKind k, std::string s, double v = 0) { return script_token_text({k, std::move(s), v, 1}); };
    EXPECT_EQ(text(TokenKind::Open, ""), "(");
    EXPECT_EQ(text(TokenKind::Close, ""), ")");
    EXPECT_EQ(text(TokenKind::Word, "foo"), "foo");
    EXPECT_EQ(text(TokenKind::Number, "", 5), "5");
    EXPECT_EQ(text(TokenKind::Number, "", 2.5), "2.5");
    // Large values are written out digit by digit, without an exponent.
    EXPECT_EQ(text(TokenKind::Number, "", 1e20), "100000000000000000000");
    EXPECT_EQ(text(TokenKind::Number, "", -INFINITY), "-inf");
    EXPECT_EQ(text(TokenKind::Number, "", NAN), "NaN");
    EXPECT_EQ(text(TokenKind::String, std::string("a\"b\\c\td\re\nf\0g\x01h\xc3\xa9", 17)),
              "\"a\\\"b\\\\c\\td\\re\\nf\\0g\\u{1}h\xc3\xa9\"");
}

TEST(ScriptReader, Errors) {
    struct Case {
        const char* text;
        std::size_t forms;
        const char* errors;
    };
    const Case cases[] = {
        {"((a)", 0, "`(` is never closed@1"},
        {"(a\n(b", 0, "`(` is never closed@2"},
        {")\n(a b)", 1, "unmatched `)`@1"},
        {"(a) ) (b", 1, "unmatched `)`@1 | `(` is never closed@1"},
        {"a \"s\" 3 (x (y) ())", 4, ""},
    };
    for (const auto& c : cases) {
        auto r = read_script_forms(c.text);
        EXPECT_EQ(r.forms.size(), c.forms) << c.text;
        EXPECT_EQ(show(r.errors), c.errors) << c.text;
    }
    auto tokens = tokenize_script_source(")");
    auto r = read_script_sexpr(tokens, 0);
    ASSERT_FALSE(r);
    // The parentheses around the braces keep the preprocessor from splitting the macro's arguments
    // at the comma inside.
    EXPECT_EQ(r.error(), (ScriptParseError{"unmatched `)`", 1}));

    auto nested = read_script_forms("(a\n  (b c)\n  \"d\")");
    ASSERT_EQ(nested.forms.size(), 1u);
    const auto& list = nested.forms[0];
    ASSERT_EQ(list.children.size(), 3u);
    EXPECT_EQ(list.children[1].kind, NodeKind::List);
    // A node's line is where it starts, not where its parent does: the outer list opens on 1, `(b
    // c)` on 2 and "d" on 3.
    EXPECT_EQ(list.children[1].line, 2u);
    EXPECT_EQ(list.children[2].text, "d");
    EXPECT_EQ(list.children[2].line, 3u);
}

TEST(ScriptReader, DeepNestingIsAnErrorNotACrash) {
    const std::size_t ok = kMaxListNesting;
    // The limit itself is still allowed: exactly `kMaxListNesting` open lists read as one form.
    auto fine = read_script_forms(std::string(ok, '(') + std::string(ok, ')'));
    EXPECT_TRUE(fine.errors.empty()) << show(fine.errors);
    EXPECT_EQ(fine.forms.size(), 1u);
    auto copy = fine.forms;  // copies and teardown stay within the stack
    EXPECT_EQ(copy.size(), 1u);

    auto deep = read_script_forms("(x)\n" + std::string(1000000, '(') + std::string(1000000, ')'));
    EXPECT_EQ(deep.forms.size(), 1u);
    EXPECT_EQ(show(deep.errors), "lists nest more than 1000 levels deep@2");
}

TEST(ScriptParser, Declarations) {
    auto r = parse(
        "(script static short (pick (short a) (ai b c))\n"
        "  (sleep a)\n"
        "  b)\n"
        "(global long g 5 extra)\n"
        "(global real h)\n"
        "(script dormant void)\n");
    EXPECT_TRUE(r.errors.empty()) << show(r.errors);
    ASSERT_EQ(r.declarations.size(), 4u);
    // std::get throws when the variant holds the other type, so this also checks that the first
    // declaration is a script.
    const auto& s = std::get<ParsedScript>(r.declarations[0]);
    EXPECT_EQ(s.name, "pick");
    EXPECT_EQ(s.kind, "static");
    EXPECT_EQ(s.return_type, "short");
    ASSERT_EQ(s.parameters.size(), 2u);
    EXPECT_EQ(s.parameters[1].type, "ai");
    EXPECT_EQ(s.parameters[1].name, "b");  // a third word is ignored
    ASSERT_EQ(s.body.size(), 2u);
    EXPECT_EQ(s.body[1].text, "b");
    EXPECT_EQ(s.line, 1u);
    const auto& g = std::get<ParsedGlobal>(r.declarations[1]);
    EXPECT_EQ(g.type, "long");
    ASSERT_TRUE(g.value);
    // `extra` follows the value 5 and is ignored without an error.
    EXPECT_EQ(g.value->value, 5);
    EXPECT_EQ(g.line, 4u);
    // A global without a value is accepted by the parser and leaves `value` empty.
    EXPECT_FALSE(std::get<ParsedGlobal>(r.declarations[2]).value);
    const auto& d = std::get<ParsedScript>(r.declarations[3]);
    EXPECT_EQ(d.name, "void");  // not a return type after dormant
    EXPECT_EQ(d.return_type, "void");
    EXPECT_TRUE(d.body.empty());

    auto st = parse("(script static void name body)");
    ASSERT_EQ(st.declarations.size(), 1u);
    EXPECT_EQ(std::get<ParsedScript>(st.declarations[0]).name, "name");
    auto nt = parse("(script static thing body)");  // names no value type: it is the name
    EXPECT_EQ(std::get<ParsedScript>(nt.declarations[0]).name, "thing");
    EXPECT_EQ(std::get<ParsedScript>(nt.declarations[0]).return_type, "void");

    // With empty name sets nothing is looked up and nothing becomes a return type.
    auto open = parse("(script whatever short (f (any x)))", {}, {});
    ASSERT_EQ(open.declarations.size(), 1u) << show(open.errors);
    EXPECT_EQ(std::get<ParsedScript>(open.declarations[0]).name, "short");
    // `stub` makes no difference here: the empty type set does not list `short`, so the word is
    // the name.
    auto stub = parse("(script stub short f)", {}, {});
    EXPECT_EQ(std::get<ParsedScript>(stub.declarations[0]).name, "short");
}

TEST(ScriptParser, Messages) {
    struct Case {
        const char* text;
        const char* errors;
    };
    // What was found is written back from its token, so `2.50` appears as 2.5 and a string keeps
    // its quotes. The line is that of the offending part: a bare x on the second line of a name
    // list reports 2. `(script static short)` lacks a name because `short` is taken as the return
    // type. With `sleepy` the kind alone is reported, although `(bad)` is wrong as well.
    const Case cases[] = {
        {"\"top\"", "expected a `(script ...)` or `(global ...)` declaration, found \"top\"@1"},
        {"2.50", "expected a `(script ...)` or `(global ...)` declaration, found 2.5@1"},
        {"word", "expected a `(script ...)` or `(global ...)` declaration, found word@1"},
        {"()", "expected `script` or `global`@1"},
        {"((script))", "expected `script` or `global`@1"},
        {"(Script dormant x)", "`Script` is not a top-level declaration@1"},
        {"(script)", "a script needs a kind, such as `dormant`@1"},
        {"(script \"dormant\" x)", "a script needs a kind, such as `dormant`@1"},
        {"(script sleepy x)", "`sleepy` is not a script kind@1"},
        {"(script sleepy (f (bad)))", "`sleepy` is not a script kind@1"},
        {"(script dormant)", "a script needs a name@1"},
        {"(script static short)", "a script needs a name@1"},
        {"(script dormant \"x\")", "a script needs a name@1"},
        {"(script dormant 5)", "a script needs a name@1"},
        {"(script dormant ())", "a script's name list must start with its name@1"},
        {"(script dormant ((f)))", "a script's name list must start with its name@1"},
        {"(script dormant (f\n  x))", "a parameter is written `(type name)`@2"},
        {"(script dormant (f\n\n  (short)))", "a parameter is written `(type name)`@3"},
        {"(script dormant (f (short \"a\")))", "a parameter is written `(type name)`@1"},
        {"(script dormant (f\n (unit a)))", "`unit` is not a value type@2"},
        {"(global)", "a global is written `(global type name value)`@1"},
        {"(global (short) x 1)", "a global is written `(global type name value)`@1"},
        {"(global short)", "a global needs a name@1"},
        {"(global short 5 1)", "a global needs a name@1"},
        {"x\n(global short)\n(script dormant ok)", "expected a `(script ...)` or `(global ...)` declaration, "
                                                   "found x@1 | a global needs a name@2"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(parse(c.text).errors), c.errors) << c.text;
    // A faulty declaration is dropped by itself; the script after the two bad ones is still
    // returned.
    EXPECT_EQ(parse("x\n(global short)\n(script dormant ok)").declarations.size(), 1u);
}

TEST(ScriptReader, HoldsTheFormsNotTheirTokens) {
    // Reading takes the tokens one at a time: at its peak it holds little
    // more than the forms it gives (whose list grows by doubling), not
    // every token of the text besides.
    for (const char* form : {"(a)", "(b c)", "((x))", "(f \"s\" 1.5 word)"}) {
        std::string text;
        while (text.size() < 300000) (text += form) += '\n';
        brundax::testkit::HeapPeak peak;
        auto r = read_script_forms(text);
        EXPECT_TRUE(r.errors.empty()) << form;
        // Each form is followed by one newline and the text ends on a whole form, so the division
        // is exact: `(a)` takes 4 bytes, giving 300000 / 4 = 75000 forms.
        EXPECT_EQ(r.forms.size(), text.size() / (std::strlen(form) + 1)) << form;
        // The peak may reach 1.6 times what is held, plus 1 MiB: with 10 MiB held, 17 MiB passes.
        // Multiplying first keeps the fraction in integer arithmetic.
        if (peak.counted()) EXPECT_LE(peak.bytes(), peak.held() * 8 / 5 + 1024 * 1024) << form;
    }
}

TEST(ScriptReader, ProblemsPastAHundredAreCountedNotKept) {
    // 5,000 stray `)`, one a line, and 300 top-level words.
    std::string text;
    for (int i = 0; i < 5000; ++i) text += ")\n";
    for (int i = 0; i < 300; ++i) text += "w\n";
    auto forms = read_script_forms(text);
    ASSERT_EQ(forms.errors.size(), kMaxScriptDiagnostics);
    EXPECT_EQ(forms.errors.back().line, 100u);
    EXPECT_EQ(forms.errors_left_out, 4900u);
    EXPECT_EQ(forms.first_left_out_line, 101u);
    ASSERT_EQ(forms.forms.size(), 300u);
    auto parsed = parse_script_declarations(std::move(forms.forms), {}, {});
    ASSERT_EQ(parsed.errors.size(), kMaxScriptDiagnostics);
    EXPECT_EQ(parsed.errors_left_out, 200u);
    EXPECT_EQ(parsed.first_left_out_line, 5101u);
}

TEST(ScriptReader, NodeLimitStopsBeforeTheFormThatPassesIt) {
    // a and b make 2 nodes; the list counts as one besides its children, so `(c d)` would bring
    // the total to 5. The whole form is dropped, yet `nodes` stays at 4, as counted when the
    // reading stopped.
    auto forms = read_script_forms("a b\n(c d) e", 4);
    ASSERT_EQ(forms.forms.size(), 2u);
    EXPECT_TRUE(forms.errors.empty());
    EXPECT_EQ(forms.node_limit_line, 2u);
    EXPECT_EQ(forms.nodes, 4u);
    auto all = read_script_forms("a b\n(c d) e", 6);
    EXPECT_EQ(all.forms.size(), 4u);
    EXPECT_EQ(all.node_limit_line, 0u);
    EXPECT_EQ(all.nodes, 6u);
}
