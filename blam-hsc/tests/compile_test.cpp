// The compiler: declarations, datums, salts, interning, literal typing,
// calls, `cond` and every diagnostic.
#include "brundax/hsc/compile.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "brundax/hsc/names.hpp"
#include "brundax_testkit/colliding_names.hpp"
#include "brundax_testkit/heap_peak.hpp"

using namespace brundax::hsc;

namespace {

const ScriptCorpus& corpus() { return *script_corpus(); }

CompileResult compile(std::vector<ScriptSource> sources, const ScriptCorpus& c = corpus()) {
    return compile_script_sources(new_script_compiler(c), sources);
}
CompileResult compile(std::string text) { return compile({{"main", std::move(text)}}); }

std::uint16_t type(std::string_view name) { return *script_value_type_code(corpus(), name); }
std::uint16_t opcode(std::string_view name) { return find_script_function(corpus(), name)->first; }
std::uint32_t handle(std::uint32_t index) { return (std::uint32_t(script_datum_salt(index)) << 16) | index; }

std::vector<std::string> messages(const CompileResult& r) {
    std::vector<std::string> out;
    for (const auto& d : r.diagnostics)
        out.push_back(std::to_string(d.line) + (d.warning ? " warning: " : " error: ") + d.message);
    return out;
}

std::uint32_t bits(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

ScriptDatum make(std::uint32_t index, DatumKind kind, std::uint16_t op, std::uint16_t vt, std::uint32_t next, std::uint32_t str,
                 std::uint32_t value, std::uint16_t line) {
    ScriptDatum d;
    d.salt = script_datum_salt(index);
    d.kind = kind;
    d.flags = datum_flags_for(kind, 0);
    d.opcode = op;
    d.value_type = vt;
    d.next = next;
    d.string_offset = str;
    d.value = value;
    d.line = line;
    return d;
}

// The datums of a script's body, first body statement onwards (after the
// `begin` call and its name datum).
const ScriptDatum& body_datum(const CompileResult& r, std::size_t i) { return r.tables.datums.at(2 + i); }

// Datums with their lines cleared, for comparing shapes.
std::vector<ScriptDatum> without_lines(std::vector<ScriptDatum> v) {
    for (auto& d : v) d.line = 0;
    return v;
}

}  // namespace

TEST(ScriptCompiler, Salts) {
    EXPECT_EQ(script_datum_salt(0), 58227);
    EXPECT_EQ(script_datum_salt(7308), 65535);
    EXPECT_EQ(script_datum_salt(7309), 1);
    EXPECT_EQ(script_datum_salt(7310), 1);
    EXPECT_EQ(script_datum_salt(65535), 58226);
}

TEST(ScriptCompiler, NothingToCompile) {
    for (auto r : {compile(std::vector<ScriptSource>{}), compile("; only a comment\n"), compile("")}) {
        EXPECT_EQ(r.tables.string_data, std::string(1, '\0'));
        EXPECT_TRUE(r.tables.datums.empty() && r.tables.scripts.empty() && r.tables.globals.empty());
        EXPECT_TRUE(r.diagnostics.empty());
        EXPECT_EQ(r.tables.value_type_names, corpus().value_types);
        EXPECT_EQ(r.tables.script_kind_names, corpus().script_types);
        EXPECT_TRUE(script_diagnostics_ok(r));
    }
}

TEST(ScriptCompiler, EmptyScriptIsABeginCallAndItsName) {
    auto r = compile("\n(script startup intro)");
    ASSERT_TRUE(r.diagnostics.empty()) << messages(r)[0];
    ASSERT_EQ(r.tables.scripts.size(), 1u);
    const ScriptRecord& s = r.tables.scripts[0];
    EXPECT_EQ(s.name, "intro");
    EXPECT_EQ(s.kind, *script_kind_code(corpus(), "startup"));
    EXPECT_EQ(s.return_type, type("void"));
    EXPECT_EQ(s.root, (58227u << 16) | 0u);
    EXPECT_EQ(r.tables.datums,
              (std::vector<ScriptDatum>{
                  make(0, DatumKind::Call, opcode("begin"), type("void"), kNoDatum, 0, handle(1), 2),
                  make(1, DatumKind::Literal, opcode("begin"), type("function_name"), kNoDatum, 1, 0, 2),
              }));
    EXPECT_EQ(r.tables.string_data, std::string("\0begin\0", 7));
}

TEST(ScriptCompiler, SmallScenarioByteForByte) {
    auto r = compile(
        "(global boolean g_ready true)\n"
        "(script startup intro\n"
        "\t(sleep 30)\n"
        "\t(print \"hi\"))\n");
    ASSERT_TRUE(r.diagnostics.empty()) << messages(r)[0];
    const auto sleep = opcode("sleep"), print = opcode("print"), begin = opcode("begin");
    const auto fn = type("function_name");
    EXPECT_EQ(r.tables.datums,
              (std::vector<ScriptDatum>{
                  make(0, DatumKind::Literal, type("boolean"), type("boolean"), kNoDatum, 0, 1, 1),
                  make(1, DatumKind::Call, begin, type("void"), kNoDatum, 0, handle(2), 3),
                  make(2, DatumKind::Literal, begin, fn, handle(3), 1, 0, 3),
                  make(3, DatumKind::Call, sleep, type("void"), handle(6), 0, handle(4), 3),
                  make(4, DatumKind::Literal, sleep, fn, handle(5), 7, 0, 3),
                  make(5, DatumKind::Literal, type("short"), type("short"), kNoDatum, 0, 30, 3),
                  make(6, DatumKind::Call, print, type("void"), kNoDatum, 0, handle(7), 4),
                  make(7, DatumKind::Literal, print, fn, handle(8), 13, 0, 4),
                  make(8, DatumKind::Literal, type("string"), type("string"), kNoDatum, 19, 0, 4),
              }));
    EXPECT_EQ(r.tables.string_data, std::string("\0begin\0sleep\0print\0hi\0", 22));
    ASSERT_EQ(r.tables.globals.size(), 1u);
    EXPECT_EQ(r.tables.globals[0], (GlobalRecord{"g_ready", handle(0), type("boolean")}));
    EXPECT_EQ(r.tables.scripts[0].root, handle(1));
}

TEST(ScriptCompiler, DeclarationDiagnostics) {
    auto r = compile({{"a.hsc",
                       "(global short g 1)\n"
                       "(global long g 2)\n"
                       "(global widget w 3)\n"
                       "(global short empty)\n"
                       "(script dreamy nope (sleep 1))\n"
                       "(script static short (f (gadget x)) (sleep 1))\n"
                       ")\n"},
                      {"b.hsc", "(script startup after (sleep 2)) (oops"}});
    EXPECT_EQ(messages(r), (std::vector<std::string>{
                               "7 error: a.hsc: unmatched `)`",
                               "5 error: a.hsc: `dreamy` is not a script kind",
                               "6 error: a.hsc: `gadget` is not a value type",
                               "1 error: b.hsc: `(` is never closed",
                               "2 error: `g` is declared more than once",
                               "3 error: `widget` is not a value type",
                               "4 error: a global needs a starting value",
                           }));
    EXPECT_FALSE(script_diagnostics_ok(r));
    // Both globals of the name are kept; a later reference finds the second.
    ASSERT_EQ(r.tables.globals.size(), 4u);
    EXPECT_EQ(r.tables.globals[1].value_type, type("long"));
    EXPECT_EQ(r.tables.globals[2].value_type, 0);
    EXPECT_EQ(r.tables.globals[3].init, kNoDatum);
    // The script of the second file, read before its error, still compiles.
    ASSERT_EQ(r.tables.scripts.size(), 1u);
    EXPECT_EQ(r.tables.scripts[0].name, "after");
    EXPECT_NE(r.tables.scripts[0].root, kNoDatum);
}

TEST(ScriptCompiler, UnknownTypesInTheCompilerItself) {
    // The parser knows only the kinds and types passed to it; a corpus whose
    // lists lack them leaves the checks to the collection pass.
    ScriptCorpus c = corpus();
    c.script_types.clear();
    auto r = compile({{"m", "(script startup a)"}}, c);
    EXPECT_EQ(messages(r), (std::vector<std::string>{"1 error: `startup` is not a script kind"}));
    EXPECT_TRUE(r.tables.scripts.empty());

    c = corpus();
    for (auto it = c.functions.begin(); it != c.functions.end();)
        it = it->second.name == "begin" ? c.functions.erase(it) : std::next(it);
    r = compile({{"m", "(script startup a (sleep 1))\n(script dormant b)"}}, c);
    EXPECT_EQ(messages(r), (std::vector<std::string>{"1 error: the function table has no `begin`",
                                                     "2 error: the function table has no `begin`"}));
    EXPECT_EQ(r.tables.scripts.size(), 2u);
    EXPECT_EQ(r.tables.scripts[0].root, kNoDatum);
    EXPECT_TRUE(r.tables.datums.empty());
}

TEST(ScriptCompiler, Interning) {
    auto r = compile("(script startup a (print \"begin\") (print \"x\") (print \"x\"))");
    ASSERT_TRUE(r.diagnostics.empty());
    // "begin" first at 1, shared by the function name and the string literal.
    EXPECT_EQ(r.tables.string_data, std::string("\0begin\0print\0x\0", 15));
    EXPECT_EQ(body_datum(r, 2).string_offset, 1u);
}

TEST(ScriptCompiler, LiteralTyping) {
    struct Case {
        const char* source;
        const char* type;
        std::uint32_t value;
        bool warning;
    };
    const Case cases[] = {
        {"(script startup a (sleep 30))", "short", 30, false},
        {"(script startup a 40000)", "long", 40000, false},
        {"(script startup a 2.5)", "real", bits(2.5f), false},
        {"(script startup a 3000000000)", "real", bits(3e9f), false},
        {"(script startup a -1)", "short", 65535, false},
        {"(script startup a \"text\")", "string", 0, false},
        {"(script startup a true)", "boolean", 1, false},
        {"(script startup a foo)", "string_id", 0, true},
        {"(script startup a none)", "string_id", kNoDatum, true},
        {"(script startup a (sleep true))", "boolean", 1, false},
        {"(script startup a (sleep 1.5))", "real", bits(1.5f), false},
        {"(script startup a (sleep 70000))", "long", 70000, false},
        {"(script startup a (not 1))", "boolean", 1, false},
        {"(script startup a (not 0))", "boolean", 0, false},
        {"(script startup a (not 2))", "short", 2, false},
        {"(script startup a (ai_place none))", "ai", kNoDatum, false},
        {"(script startup a (ai_place \"squad\"))", "ai", 0, false},
        {"(global real g 1)", "real", bits(1.0f), false},
        {"(global long g -2.75)", "real", bits(-2.75f), false},
        {"(global short g -2)", "short", 65534, false},
        {"(global long g 5)", "long", 5, false},
    };
    for (const auto& c : cases) {
        auto r = compile(c.source);
        SCOPED_TRACE(c.source);
        const bool global = !r.tables.globals.empty();
        const ScriptDatum& d =
            global ? r.tables.datums.at(0)
                   : r.tables.datums.back();  // the literal is the last datum made
        EXPECT_EQ(d.kind, DatumKind::Literal);
        EXPECT_EQ(d.value_type, type(c.type));
        EXPECT_EQ(d.opcode, type(c.type));
        EXPECT_EQ(d.value, c.value);
        EXPECT_EQ(r.diagnostics.size(), c.warning ? 1u : 0u);
        if (c.warning) EXPECT_TRUE(r.diagnostics[0].warning && script_diagnostics_ok(r));
    }
    auto r = compile("(script startup a\n foo)");
    EXPECT_EQ(messages(r),
              (std::vector<std::string>{"2 warning: nothing here says what type foo should be; compiled as `string_id`"}));
    EXPECT_EQ(r.tables.string_data, std::string("\0begin\0foo\0", 11));
    EXPECT_EQ(r.tables.datums.back().string_offset, 7u);
}

TEST(ScriptCompiler, LiteralFallbacksWithoutTheUsualTypes) {
    ScriptCorpus c = corpus();
    c.functions[opcode("print")].parameters[0].types = {{"void", 5}, {"string", 3}};
    auto r = compile({{"m", "(script startup a (print \"hi\"))"}}, c);
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(r.tables.datums.back().value_type, type("string"));

    // Without "string_id" the fallback is "string"; without "short" a small
    // number falls back too, and its value keeps the low 16 bits.
    c = corpus();
    c.value_types[type("string_id")] = "sid";
    c.value_types[type("short")] = "shrt";
    r = compile({{"m", "(script startup a foo -3)"}}, c);
    EXPECT_EQ(messages(r), (std::vector<std::string>{
                               "1 warning: nothing here says what type foo should be; compiled as `string`",
                               "1 warning: nothing here says what type -3 should be; compiled as `string`",
                           }));
    EXPECT_EQ(r.tables.datums.back().value, 65533u);
    EXPECT_EQ(r.tables.datums.back().value_type, type("string"));
}

TEST(ScriptCompiler, CallValueTypes) {
    // A slot that expects boolean first makes the call boolean, whatever it returns.
    auto r = compile("(global boolean g (+ 1 2))");
    ASSERT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(r.tables.datums[0].value_type, type("boolean"));
    // No expected type: the most frequent result type.
    r = compile("(script startup a (+ 1 2) (ai_place none 3))");
    EXPECT_EQ(body_datum(r, 0).value_type, type("real"));
    EXPECT_EQ(body_datum(r, 0).opcode, opcode("+"));
    // Several functions of a name: the lowest opcode, whatever the arguments.
    EXPECT_EQ(r.tables.datums[6].kind, DatumKind::Call);
    EXPECT_EQ(r.tables.datums[6].opcode, 370);
    // Its arguments beyond the parameters expect nothing: 3 is a short.
    EXPECT_EQ(r.tables.datums.back().value_type, type("short"));
}

TEST(ScriptCompiler, References) {
    auto r = compile(
        "(global short x 1)\n"
        "(global short y 2)\n"
        "(script static void (f (ai x) (real z)) (ai_place x) (sleep y) z)\n");
    ASSERT_TRUE(r.diagnostics.empty()) << messages(r)[0];
    const auto& d = r.tables.datums;
    // (ai_place x): x is the parameter, which shades the global.
    const ScriptDatum& px = d[2 + 2 + 2];
    EXPECT_EQ(px.kind, DatumKind::ParameterReference);
    EXPECT_EQ(px.value, 0u);
    EXPECT_EQ(px.value_type, type("ai"));
    EXPECT_EQ(px.opcode, type("ai"));
    EXPECT_EQ(r.tables.string_data.substr(px.string_offset, 2), std::string("x\0", 2));
    const ScriptDatum& gy = d[9];
    EXPECT_EQ(gy.kind, DatumKind::GlobalReference);
    EXPECT_EQ(gy.value, 1u);
    EXPECT_EQ(gy.value_type, type("short"));
    const ScriptDatum& pz = d[10];
    EXPECT_EQ(pz.kind, DatumKind::ParameterReference);
    EXPECT_EQ(pz.value, 1u);
    EXPECT_EQ(pz.value_type, type("real"));
}

TEST(ScriptCompiler, ScriptCallsChooseByArgumentCount) {
    auto r = compile(
        "(script static void my_script (sleep 1))\n"
        "(script static short (my_script (short a) (real b)) a)\n"
        "(script static void sleep)\n"
        "(script startup go (my_script 1 2) (my_script 1 2 3) (my_script) (sleep 5))\n");
    ASSERT_TRUE(r.diagnostics.empty()) << messages(r)[0];
    std::vector<std::pair<std::uint16_t, std::uint16_t>> calls;  // script index, value type
    for (const auto& d : r.tables.datums)
        if (d.kind == DatumKind::ScriptCall) calls.emplace_back(d.opcode, d.value_type);
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{
                         {2, type("void")}, {1, type("short")}, {0, type("void")}, {0, type("void")}, {2, type("void")}}));
    // The two-parameter overload types its arguments from its parameters.
    const auto go = r.tables.scripts[3].root;
    const ScriptDatum* first_call = script_datum_at(r.tables, r.tables.datums[go & 0xFFFF].value);
    const ScriptDatum* call = script_datum_at(r.tables, first_call->next);
    auto args = list_call_datums(r.tables, *call);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(script_datum_at(r.tables, args[0])->opcode, 1);  // the name datum carries the script index
    EXPECT_EQ(script_datum_at(r.tables, args[0])->value_type, type("function_name"));
    EXPECT_EQ(script_datum_at(r.tables, args[1])->value_type, type("short"));
    EXPECT_EQ(script_datum_at(r.tables, args[2])->value_type, type("real"));
}

TEST(ScriptCompiler, CallDiagnostics) {
    auto r = compile(
        "(global short g 1)\n"
        "(script static void (f (short x))\n"
        " (x 1)\n"
        " (g 2)\n"
        " ()\n"
        " (5 a)\n"
        " (nosuch 1)\n"
        " (sleep 1 (nosuch) 3)\n"
        " (cond)\n"
        " (cond x)\n"
        " (cond\n ()))\n");
    EXPECT_EQ(messages(r), (std::vector<std::string>{
                               "3 error: `x` is a value, not a function",
                               "4 error: `g` is a value, not a function",
                               "5 error: `()` is not an expression",
                               "6 error: a call must start with a name",
                               "7 error: `nosuch` is not a known function or script",
                               "8 error: `nosuch` is not a known function or script",
                               "9 error: `cond` needs at least one clause",
                               "10 error: a `cond` clause is written `(test body\xE2\x80\xA6)`",
                               "12 error: a `cond` clause needs a test",
                           }));
    // Failing heads compile none of their arguments; the sleep keeps its
    // other two arguments chained.
    const ScriptDatum& begin = r.tables.datums[1];
    auto body = list_call_datums(r.tables, begin);
    ASSERT_EQ(body.size(), 2u);  // the name datum and the sleep call
    auto args = list_call_datums(r.tables, *script_datum_at(r.tables, body[1]));
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(script_datum_at(r.tables, args[1])->value, 1u);
    EXPECT_EQ(script_datum_at(r.tables, args[2])->value, 3u);
    EXPECT_EQ(r.tables.datums.size(), 1u + 2u + 4u);
}

TEST(ScriptCompiler, CondIsRewrittenIntoIf) {
    auto a = compile("(script startup s (cond ((not true) (sleep 1) (sleep 2)) (false (print \"x\"))))");
    auto b = compile(
        "(script startup s (if (not true) (begin (sleep 1) (sleep 2)) (if false (begin (print \"x\")))))");
    ASSERT_TRUE(a.diagnostics.empty()) << messages(a)[0];
    ASSERT_TRUE(b.diagnostics.empty());
    EXPECT_EQ(without_lines(a.tables.datums), without_lines(b.tables.datums));
    EXPECT_EQ(a.tables.string_data, b.tables.string_data);

    // Lines: `if` and `begin` take the clause's line, the nested cond the
    // next clause's.
    auto c = compile("(script startup s (cond\n(true 1)\n(false 2)))");
    ASSERT_TRUE(c.diagnostics.empty());
    std::vector<std::uint16_t> lines;
    for (const auto& d : c.tables.datums) lines.push_back(d.line);
    EXPECT_EQ(lines, (std::vector<std::uint16_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3}));
}

TEST(ScriptCompiler, NestingLimit) {
    auto nested = [](int levels, const char* inner) {
        std::string s = "(script startup s ";
        for (int i = 0; i < levels; ++i) s += "(begin ";
        s += inner;
        s += std::string(std::size_t(levels), ')') + ")";
        return s;
    };
    // The body statement is depth 1, so 128 nested calls reach depth 128.
    EXPECT_TRUE(compile(nested(128, "")).diagnostics.empty());
    auto r = compile(nested(128, "1"));
    EXPECT_EQ(messages(r), (std::vector<std::string>{"1 error: expression nests too deeply"}));
    // A global's value starts at depth 0.
    std::string g = "(global short g ";
    for (int i = 0; i < 128; ++i) g += "(begin ";
    g += "1" + std::string(128, ')') + ")";
    EXPECT_TRUE(compile(g).diagnostics.empty());
}

TEST(ScriptCompiler, DatumLimit) {
    auto numbers = [](std::size_t n) {
        std::string s = "(script startup s\n";
        for (std::size_t i = 0; i < n; ++i) s += "1 ";
        return s + ")";
    };
    // 2 datums for the body's begin, then one per number.
    auto r = compile(numbers(65534));
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(r.tables.datums.size(), 65536u);
    EXPECT_EQ(r.tables.datums.back().salt, 58226);
    EXPECT_EQ(r.tables.datums[7309].salt, 1);

    r = compile(numbers(65536));
    EXPECT_EQ(messages(r),
              (std::vector<std::string>{"2 error: more than 65,535 expressions; a datum handle cannot address them"}));
    EXPECT_EQ(r.tables.datums.size(), 65536u);
}

// The next three tests give the compiler sources whose names it looks up
// very many times; a lookup that scans every parameter or every script of a
// name takes hours over them (their time limits are in time_limits.cmake).

TEST(ScriptCompiler, ParametersAreFoundByName) {
    // A script of 40,000 parameters whose body names the last one 200,000 times.
    std::string source = "(script static void (f";
    for (int i = 0; i < 40000; ++i) source += " (short p" + std::to_string(i) + ")";
    source += ")\n";
    for (int i = 0; i < 200000; ++i) source += " p39999";
    source += ")";
    auto r = compile(source);
    EXPECT_EQ(messages(r),
              (std::vector<std::string>{"2 error: more than 65,535 expressions; a datum handle cannot address them"}));
    ASSERT_EQ(r.tables.datums.size(), 65536u);
    EXPECT_EQ(r.tables.datums.back().kind, DatumKind::ParameterReference);
    EXPECT_EQ(r.tables.datums.back().value, 39999u);
}

TEST(ScriptCompiler, ScriptCallsFindTheirOverloadByName) {
    // 100,000 scripts named f without parameters and one with a parameter,
    // called 200,000 times with one argument.
    std::string source = "(script startup go";
    for (int i = 0; i < 200000; ++i) source += " (f 1)";
    source += ")\n";
    for (int i = 0; i < 100000; ++i) source += "(script dormant f)\n";
    source += "(script static void (f (short x)))\n";
    auto r = compile(source);
    EXPECT_EQ(messages(r),
              (std::vector<std::string>{"1 error: more than 65,535 expressions; a datum handle cannot address them"}));
    ASSERT_EQ(r.tables.scripts.size(), 100002u);
    const ScriptDatum& call = body_datum(r, 0);
    EXPECT_EQ(call.kind, DatumKind::ScriptCall);
    EXPECT_EQ(call.opcode, std::uint16_t(100001));  // the low 16 bits of the script's index
}

TEST(ScriptCompiler, LongCondIsNotCopiedPerClause) {
    // A cond of 100 clauses compiles as the ifs written out.
    std::string cond = "(script startup s (cond", ifs = "(script startup s ";
    for (int i = 0; i < 100; ++i) {
        cond += " ((> " + std::to_string(i) + " 1) (sleep 1))";
        ifs += "(if (> " + std::to_string(i) + " 1) (begin (sleep 1)) ";
    }
    cond += "))";
    ifs += std::string(100, ')') + ")";
    auto a = compile(cond), b = compile(ifs);
    ASSERT_TRUE(a.diagnostics.empty()) << messages(a)[0];
    ASSERT_TRUE(b.diagnostics.empty()) << messages(b)[0];
    EXPECT_EQ(without_lines(a.tables.datums), without_lines(b.tables.datums));

    // A cond of 20,000 clauses, the one on line n at depth n - 1, nests past
    // the limit from its 126th clause on; compiling it holds little more
    // than the source's own nodes.
    std::string text = "(script startup s (cond";
    for (int i = 0; i < 20000; ++i) text += "\n((> 2 1) (sleep 1) (sleep 2))";
    text += "))";
    brundax::testkit::HeapPeak peak;
    auto r = compile(text);
    const std::string too_deep = " error: expression nests too deeply";
    EXPECT_EQ(messages(r), (std::vector<std::string>{"127" + too_deep, "127" + too_deep, "128" + too_deep,
                                                     "128" + too_deep, "128" + too_deep, "128" + too_deep,
                                                     "129" + too_deep, "129" + too_deep, "130" + too_deep}));
    if (peak.counted()) EXPECT_LE(peak.bytes(), 64 * text.size());
}

TEST(ScriptCompiler, NamesChosenToCollideCostLinearWork) {
    // 1,024 globals and 1,024 scripts whose names share one std::hash value,
    // each declared and then named once by a script: with that hash every
    // lookup of a name compares it with all the names of its table, some
    // four million comparisons in all.
    const auto names = brundax::testkit::names_sharing_one_std_hash(2048);
    if (!brundax::testkit::share_one_std_hash(names)) GTEST_SKIP() << "this standard library hashes strings otherwise";
    std::string text, user = "(script startup user";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 2 == 0) {
            text += "(global short " + names[i] + " 0)\n";
            user += "\n(set " + names[i] + " 1)";
        } else {
            text += "(script static short " + names[i] + " 0)\n";
            user += "\n(" + names[i] + ")";
        }
    }
    text += user + ")\n";
    script_work() = {};
    auto r = compile(text);
    ASSERT_TRUE(script_diagnostics_ok(r)) << messages(r)[0];
    EXPECT_EQ(r.tables.globals.size(), 1024u);
    EXPECT_EQ(r.tables.scripts.size(), 1025u);
    EXPECT_LT(script_work().name_comparisons, 16 * names.size());
}

TEST(ScriptCompiler, DiagnosticsStopAtAHundredOfEachKind) {
    // 1 MiB of stray `)` in a file with a 255-character name, then a script
    // of 20,000 bare words: the first hundred errors and the first hundred
    // warnings, each list closed by one entry that counts the rest; the
    // messages left out are never built.
    const std::string file(255, 'f');
    std::string text(1024 * 1024, ')');
    text += "\n(script startup s";
    for (int i = 0; i < 20000; ++i) text += " w" + std::to_string(i);
    text += ")";
    brundax::testkit::HeapPeak peak;
    auto r = compile({{file, text}});
    std::vector<ScriptDiagnostic> errors, warnings;
    std::uint64_t bytes = 0;
    for (const auto& d : r.diagnostics) {
        (d.warning ? warnings : errors).push_back(d);
        bytes += d.message.size();
    }
    ASSERT_EQ(errors.size(), kMaxScriptDiagnostics + 1);
    ASSERT_EQ(warnings.size(), kMaxScriptDiagnostics + 1);
    EXPECT_EQ(errors[0].message, file + ": unmatched `)`");
    EXPECT_EQ(errors.back().message, "\xE2\x80\xA6 and 1,048,476 more errors");
    EXPECT_EQ(errors.back().line, 1u);
    EXPECT_EQ(warnings[0].message, "nothing here says what type w0 should be; compiled as `string_id`");
    EXPECT_EQ(warnings.back().message, "\xE2\x80\xA6 and 19,900 more warnings");
    EXPECT_EQ(warnings.back().line, 2u);
    EXPECT_FALSE(script_diagnostics_ok(r));
    EXPECT_LE(bytes, 2 * (kMaxScriptDiagnostics + 1) * (file.size() + 100));
    if (peak.counted()) {
        EXPECT_LE(peak.bytes(), 64 * (text.size() - 1024 * 1024) + 1024 * 1024);
    }

    // A longer name is cut to 255 bytes where it heads a message.
    auto cut = compile({{std::string(1000, 'g'), ")"}});
    ASSERT_EQ(cut.diagnostics.size(), 1u);
    EXPECT_EQ(cut.diagnostics[0].message, std::string(255, 'g') + "\xE2\x80\xA6: unmatched `)`");
}

TEST(ScriptCompiler, ReadingStopsPastTheNodeLimit) {
    // 8 MiB of two-byte words in one script, 4,194,304 nodes of some 80
    // bytes each: the reading stops at 1,048,576 of them, with one error, and
    // the compilation holds what those take, not 80 times the source.
    std::string words = "(global short g 1)\n(script startup s";
    while (words.size() < 8 * 1024 * 1024) words += " a";
    words += ")";
    std::vector<ScriptSource> sources{{"mission", std::move(words)}, {"after", "(global short h 1)"}};
    brundax::testkit::HeapPeak peak;
    auto r = compile_script_sources(new_script_compiler(corpus()), sources);
    if (peak.counted()) {
        EXPECT_LE(peak.bytes(), 160u * 1024 * 1024);
    }
    EXPECT_EQ(messages(r), (std::vector<std::string>{
                               "2 error: mission: more than 1,048,576 words, numbers, strings and lists in all, far more "
                               "than the 65,536 expressions a scenario holds; the rest is not read"}));
    EXPECT_EQ(r.tables.globals.size(), 1u);
    EXPECT_TRUE(r.tables.scripts.empty());
}

TEST(ScriptCompiler, TheNodeLimitHoldsForAllFilesTogether) {
    // Two files of 600,001 nodes each: either alone is read whole, the two
    // together pass the limit in the second.
    std::string numbers = "(script startup s\n";
    for (int i = 0; i < 600'000; ++i) numbers += "1 ";
    numbers += ")";
    const std::string too_many = "more than 1,048,576 words, numbers, strings and lists in all, far more than the "
                                 "65,536 expressions a scenario holds; the rest is not read";
    const std::string no_handle = "more than 65,535 expressions; a datum handle cannot address them";
    auto alone = compile({{"first", numbers}});
    EXPECT_EQ(messages(alone), (std::vector<std::string>{"2 error: " + no_handle}));
    auto both = compile({{"first", numbers}, {"second", numbers}});
    EXPECT_EQ(messages(both), (std::vector<std::string>{"2 error: second: " + too_many, "2 error: " + no_handle}));
}
