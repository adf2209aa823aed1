// Compiling into whole synthetic scenarios: the compile core, the write and
// its read-back, and round trips between rendering and compiling.
#include "brundax/hsc/scenario_compile.hpp"

#include <gtest/gtest.h>

#include <random>

#include "blam_tag/tag.hpp"
#include "brundax/hsc/emit.hpp"
#include "brundax/hsc/read.hpp"
#include "brundax/hsc/render.hpp"
#include "brundax_testkit/scenario_builder.hpp"

using namespace brundax;
using namespace brundax::hsc;
using testkit::Bytes;

namespace {

// Checks that script sources compiled into a scenario tag can be read back unchanged, and that a
// rendered listing compiles to the same code again. The helpers build synthetic scenario bytes,
// compile sources on their own to get the expected tables, and compare those tables with what the
// tag reader returns. Fixed cases cover the written tag, the report, refusals and block layouts.
// Seeded random sources then go through the whole chain: compile, write, read, render, compile.
// Line numbers are set aside when a listing is compared with its source, because rendering lays
// the text out anew.
const ScriptCorpus& corpus() { return *script_corpus(); }

// Starts from the corpus's own value type and script kind names, so a scenario built here carries
// the same name lists the compiler works from. Tests change the returned copy, so no state passes
// between them.
testkit::ScenarioScripts base() {
    testkit::ScenarioScripts s;
    s.value_type_names = corpus().value_types;
    s.script_kind_names = corpus().script_types;
    return s;
}

// A scenario built from compiled tables, as the builder lays them out.
testkit::ScenarioScripts from_tables(const ScriptTables& t, testkit::ScenarioScripts s = base()) {
    // Replaces strings, datums, scripts and globals, and keeps everything else from the scenario
    // passed in, such as its name lists and layout settings. Since that scenario arrives by value,
    // the caller's copy stays as it was.
    s.string_data.assign(t.string_data.begin(), t.string_data.end());
    s.datums.clear();
    for (const auto& d : t.datums) {
        auto b = encode_script_datum(d);
        s.datums.emplace_back(b.begin(), b.end());
    }
    s.scripts.clear();
    for (const auto& r : t.scripts) {
        testkit::ScenarioScript x{r.name, r.kind, r.return_type, r.root, {}};
        for (const auto& p : r.parameters) x.parameters.emplace_back(p.name, p.value_type);
        s.scripts.push_back(std::move(x));
    }
    s.globals.clear();
    for (const auto& g : t.globals) s.globals.push_back({g.name, g.value_type, g.init});
    return s;
}

// Passes the buffer's own length as the declared size, because the reader is told the size
// separately from the bytes.
Expected<ScriptTables, std::string> read_tables(const Bytes& bytes) { return read_tag_script_tables(bytes, bytes.size()); }

// Compiles without touching a tag, which gives the expected tables against which a written and
// reread tag is compared. Each call makes a new compiler, so names from one compile can't reach
// the next.
CompileResult compile(const std::vector<ScriptSource>& sources) {
    return compile_script_sources(new_script_compiler(corpus()), sources);
}

// Uses EXPECT rather than ASSERT, so one run reports every table that differs. Source files,
// references and name lists are not compared; tests that care about them check them separately.
void expect_same_code(const ScriptTables& a, const ScriptTables& b) {
    EXPECT_EQ(a.string_data, b.string_data);
    EXPECT_EQ(a.datums, b.datums);
    EXPECT_EQ(a.scripts, b.scripts);
    EXPECT_EQ(a.globals, b.globals);
}

// Takes its argument by value, so the caller's datums keep their lines. Zeroing both sides leaves
// every other datum field in the comparison.
std::vector<ScriptDatum> without_lines(std::vector<ScriptDatum> v) {
    for (auto& d : v) d.line = 0;
    return v;
}

// Holds four scripts and three globals, counts that other tests rely on. It mixes a script with
// parameters, a call to it, a two-clause cond, a global used as a test, and a script whose body is
// just a global's name.
const char* const kMission =
    "; the mission's scripts\n"
    "(global boolean g_ready false)\n"
    "(global short g_count 3)\n"
    "(global real g_speed 2.5)\n"
    "(script static void (announce (string what) (short times))\n"
    "\t(print what)\n"
    "\t(sleep times))\n"
    "(script startup intro\n"
    "\t(sleep 30)\n"
    "\t(announce \"hello\" 2)\n"
    "\t(cond\n"
    "\t\t(g_ready (set g_count 4))\n"
    "\t\t((not g_ready) (print \"waiting\") (set g_ready true))))\n"
    "(script dormant later (ai_place none) (sleep (random_range 1 g_count)))\n"
    "(script static short helper g_count)\n";

}  // namespace

TEST(ScenarioCompile, WritesAndReadsBack) {
    auto before = base();
    // Repeated names exercise the dropped list. `intro` is defined again by the new sources, so it
    // isn't reported; the three `old_one` entries then follow one another and are reported once.
    before.scripts = {{"old_one", 0, 4, 0xFFFFFFFF, {}}, {"intro", 1, 4, 0xFFFFFFFF, {}},
                      {"old_one", 1, 4, 0xFFFFFFFF, {}}, {"old_one", 1, 4, 0xFFFFFFFF, {}}};
    // The old source file has flags 7 and a different name, so any of it left after the write
    // would show up in the source file checks below.
    before.source_files = {{"old", Bytes{'x', 0}, 7}};
    const Bytes tag = testkit::build_scenario_tag(before);

    // Two sources show that scripts are gathered across files: four from the mission and `tick`
    // from the second make the five expected in the report.
    const std::vector<ScriptSource> sources = {{"mission", kMission}, {"extra", "(script continuous tick (sleep 1))"}};
    auto r = compile_scenario_scripts(tag, tag.size(), sources);
    ASSERT_TRUE(r) << r.error();
    const CompileReport& report = r->report;
    EXPECT_TRUE(report.ok);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(report.scripts, 5u);
    EXPECT_EQ(report.globals, 3u);
    EXPECT_EQ(report.original_bytes, tag.size());
    EXPECT_EQ(report.tag_bytes, r->tag.size());
    EXPECT_EQ(report.dropped, (std::vector<std::string>{"old_one"}));

    auto compiled = compile(sources);
    EXPECT_EQ(report.expressions, compiled.tables.datums.size());
    auto back = read_tables(r->tag);
    ASSERT_TRUE(back) << back.error();
    expect_same_code(*back, compiled.tables);
    ASSERT_EQ(back->source_files.size(), 2u);
    EXPECT_EQ(back->source_files[0].name, "mission");
    // Source text is stored with one terminating zero byte, so the raw field is one character
    // longer than the source.
    EXPECT_EQ(back->source_files[0].text, std::string(kMission) + '\0');
    EXPECT_EQ(back->source_files[0].flags, 0u);
    EXPECT_EQ(back->source_files[1].name, "extra");
    EXPECT_EQ(back->value_type_names, corpus().value_types);
    // The rest of the scenario is untouched.
    auto old = read_tables(tag);
    // The references come from outside the rewritten script tables, so comparing them with the
    // original tag's shows that the write left them alone.
    EXPECT_EQ(back->references, old->references);

    // The rewritten tag compiles again into the same bytes.
    auto again = compile_scenario_scripts(r->tag, r->tag.size(), sources);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->tag, r->tag);
    // On the second pass the tag already holds exactly the scripts being compiled, so no old name
    // is left to report.
    EXPECT_TRUE(again->report.dropped.empty());
}

TEST(ScenarioCompile, GameShapedBlocks) {
    // Datum and global bodies without element sections, as the game's are.
    auto before = base();
    before.datum_flags_word = 1;
    before.global_flags_word = 1;
    before.scripts = {{"shipped", 0, 4, 0xFFFFFFFF, {}}};  // the parameters block's shape comes from a script
    const Bytes tag = testkit::build_scenario_tag(before);
    auto r = compile_scenario_scripts(tag, tag.size(), std::vector<ScriptSource>{{"m", kMission}});
    ASSERT_TRUE(r) << r.error();
    auto back = read_tables(r->tag);
    ASSERT_TRUE(back) << back.error();
    expect_same_code(*back, compile({{"m", kMission}}).tables);
    EXPECT_EQ(back->shapes.expressions.flags_word, 1u);
}

TEST(ScenarioCompile, ElementsTheLayoutMakesHugeAreRefused) {
    // A layout whose globals block, holding none, declares elements of
    // nearly 4 GiB: 300 compiled globals would take over a terabyte.
    auto before = base();
    // 0xFFFFFF00 is 4294967040, the element size quoted in the error. The limit is 16 times the 40
    // bytes written, or 640, so the write is refused instead of producing a huge tag.
    before.global_size = 0xFFFFFF00u;
    const Bytes tag = testkit::build_scenario_tag(before);
    std::string source;
    for (int i = 0; i < 300; ++i) source += "(global short g" + std::to_string(i) + " 1)\n";
    auto r = compile_scenario_scripts(tag, tag.size(), std::vector<ScriptSource>{{"m", source}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the globals block's elements are 4294967040 bytes, more than 16 times the 40 written into each");
}

TEST(ScenarioCompile, ReportsAndErrors) {
    const Bytes tag = testkit::build_scenario_tag(base());
    {
        // Errors: the tag is not read at all, even when it is no tag.
        const Bytes junk{1, 2, 3};
        auto r = compile_scenario_scripts(junk, 3,
                                          std::vector<ScriptSource>{{"m", "(script startup a (nosuch) foo)"}, {"n", "("}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->report.ok);
        EXPECT_TRUE(r->tag.empty());
        EXPECT_EQ(r->report.tag_bytes, 0u);
        EXPECT_EQ(r->report.original_bytes, 3u);
        ASSERT_EQ(r->report.errors.size(), 2u);
        // The unclosed parenthesis in the second source is listed ahead of the unknown name in the
        // first, so errors don't simply follow source order. `foo` accounts for the one warning,
        // as the next case shows by itself.
        EXPECT_EQ(r->report.errors[0].message, "n: `(` is never closed");
        EXPECT_EQ(r->report.errors[1].message, "`nosuch` is not a known function or script");
        ASSERT_EQ(r->report.warnings.size(), 1u);
        EXPECT_TRUE(r->report.dropped.empty());
    }
    {
        // Warnings only: written.
        auto r = compile_scenario_scripts(tag, tag.size(), std::vector<ScriptSource>{{"m", "(script startup a foo)"}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->report.ok);
        EXPECT_EQ(r->report.warnings.size(), 1u);
        EXPECT_EQ(r->report.tag_bytes, r->tag.size());
    }
    {
        // Nothing to compile: every old script is dropped.
        auto s = base();
        s.scripts = {{"a", 0, 4, 0xFFFFFFFF, {}}, {"a", 0, 4, 0xFFFFFFFF, {}}, {"b", 0, 4, 0xFFFFFFFF, {}},
                     {"a", 0, 4, 0xFFFFFFFF, {}}};
        const Bytes t = testkit::build_scenario_tag(s);
        auto r = compile_scenario_scripts(t, t.size(), {});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->report.ok);
        EXPECT_EQ(r->report.scripts + r->report.globals + r->report.expressions, 0u);
        // Only neighbouring repeats collapse: a, a, b, a becomes a, b, a. The last `a` stays
        // because `b` stands between it and the earlier ones.
        EXPECT_EQ(r->report.dropped, (std::vector<std::string>{"a", "b", "a"}));
        auto back = read_tables(r->tag);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->scripts.empty() && back->datums.empty() && back->source_files.empty());
        // An empty string table is still one zero byte long, not zero bytes.
        EXPECT_EQ(back->string_data, std::string(1, '\0'));
    }
    const std::vector<ScriptSource> fine = {{"m", "(script startup a (sleep 1))"}};
    {
        auto s = base();
        s.script_fields = false;
        const Bytes t = testkit::build_scenario_tag(s);
        auto r = compile_scenario_scripts(t, t.size(), fine);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the block shapes are not known; read the section from a tag first");
    }
    {
        // The size argument is one more than the tag's real length, so the size check fails before
        // any script is written.
        auto r = compile_scenario_scripts(tag, tag.size() + 1, fine);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "declared payload size " + std::to_string(tag.size()) + " does not match chunk size " +
                                 std::to_string(tag.size() + 1));
    }
    {
        auto s = base();
        s.max_scripts = 1;
        const Bytes t = testkit::build_scenario_tag(s);
        auto r = compile_scenario_scripts(t, t.size(), std::vector<ScriptSource>{{"m", kMission}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "4 scripts exceed the 1 the definitions allow");
    }
    {
        // This variant takes the corpus as an argument, so a null one can stand for a corpus that
        // failed to load while the shared one stays intact.
        auto r = compile_scenario_scripts_with(nullptr, tag, tag.size(), fine);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the scripting corpus did not parse; cannot compile");
    }
}

// Builder-made scenarios: the rendered listing compiles back into the same
// tables, apart from the lines the listing moved.
TEST(ScenarioCompile, RenderThenCompileGivesBackTheTables) {
    auto first = compile({{"mission", kMission}});
    ASSERT_TRUE(script_diagnostics_ok(first));
    // Here the builder lays out the tag instead of the compiler's writer, so the reader and
    // renderer are checked apart from the write path.
    const Bytes tag = testkit::build_scenario_tag(from_tables(first.tables));
    auto read = read_tables(tag);
    ASSERT_TRUE(read) << read.error();
    expect_same_code(*read, first.tables);

    const std::string listing = new_script_decompiler(*read, corpus()).render_listing();
    auto second = compile({{"listing", listing}});
    // This is stricter than the check on the first compile: a rendered listing may not cause even
    // a warning. The message is evaluated only on failure, when the list has a first entry to
    // show.
    ASSERT_TRUE(second.diagnostics.empty()) << second.diagnostics[0].message << "\n" << listing;
    EXPECT_EQ(without_lines(second.tables.datums), without_lines(first.tables.datums));
    EXPECT_EQ(second.tables.string_data, first.tables.string_data);
    EXPECT_EQ(second.tables.scripts, first.tables.scripts);
    EXPECT_EQ(second.tables.globals, first.tables.globals);

    // From the listing on, the round trip is exact, lines included.
    const Bytes tag2 = testkit::build_scenario_tag(from_tables(second.tables));
    auto read2 = read_tables(tag2);
    ASSERT_TRUE(read2);
    const std::string listing2 = new_script_decompiler(*read2, corpus()).render_listing();
    // Rendering must settle: the tables compiled from a listing render to that same listing,
    // character for character, which is why lines can be compared from here on.
    EXPECT_EQ(listing2, listing);
    expect_same_code(compile({{"listing", listing2}}).tables, second.tables);
}

namespace {

// Random, well-typed script sources over a small vocabulary.
class SourceGenerator {
public:
    // A seed repeats the same sources with a given standard library. The engine's sequence is
    // fixed by the C++ standard, but the distribution's mapping is not, so another library may
    // produce different text for the same seed.
    explicit SourceGenerator(std::uint32_t seed) : rng_(seed) {}

    std::string source() {
        std::string out;
        // Names are cleared for each source, so a new one can't refer to globals or scripts
        // declared in an earlier one. The random engine isn't reset, so a second call continues
        // its sequence.
        globals_.clear();
        statics_.clear();
        const int globals = pick(0, 4);
        for (int i = 0; i < globals; ++i) {
            const char* types[] = {"boolean", "short", "long", "real", "string"};
            const std::string type = types[pick(0, 4)];
            const std::string name = "g_" + std::to_string(i);
            out += "(global " + type + " " + name + " " + literal(type) + ")\n";
            globals_.emplace_back(name, type);
        }
        const int scripts = pick(1, 5);
        for (int i = 0; i < scripts; ++i) {
            const std::string name = "s_" + std::to_string(i);
            // Parameters belong to one script. Clearing them here keeps a later body from using a
            // name such as `p0` that its own header doesn't declare.
            params_.clear();
            std::string head;
            if (pick(0, 2) == 0) {
                const int n = pick(0, 2);
                head = "static void ";
                // The header form depends on the count: with none it is `static void s_1`, with
                // one it is `static void (s_1 (short p0))`.
                if (n == 0) {
                    head += name;
                } else {
                    head += "(" + name;
                    for (int p = 0; p < n; ++p) {
                        const std::string pn = "p" + std::to_string(p);
                        head += " (short " + pn + ")";
                        params_.push_back(pn);
                    }
                    head += ")";
                }
            } else {
                const char* kinds[] = {"startup", "dormant", "continuous"};
                head = std::string(kinds[pick(0, 2)]) + " " + name;
            }
            out += "(script " + head;
            const int statements = pick(0, 4);
            for (int s = 0; s < statements; ++s) out += "\n\t" + statement(2);
            out += ")\n";
            // A static script is recorded after its body is generated, so calls go only to earlier
            // scripts: `s_2` may call `s_0` but never itself. The stored parameter count tells
            // callers how many arguments to write.
            if (head.rfind("static", 0) == 0) statics_.emplace_back(name, int(params_.size()));
        }
        return out;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string literal(const std::string& type) {
        if (type == "boolean") return pick(0, 1) ? "true" : "false";
        if (type == "short") return std::to_string(pick(-200, 3000));
        // Long literals begin at 40000, above the largest signed 16-bit value, 32767, so they
        // can't be mistaken for values that would fit a short.
        if (type == "long") return std::to_string(pick(40000, 900000));
        if (type == "real") return std::to_string(pick(-50, 50)) + "." + std::to_string(pick(1, 9));
        return "\"text" + std::to_string(pick(0, 5)) + "\"";
    }

    std::string short_value(int depth) {
        // At depth 0 the choice is limited to 0 or 1, which ends the nesting of `random_range`.
        // Choosing 1 without parameters falls through to the plain number at the end.
        const int k = pick(0, depth > 0 ? 3 : 1);
        if (k == 0) return std::to_string(pick(2, 300));
        if (k == 1 && !params_.empty()) return params_[std::size_t(pick(0, int(params_.size()) - 1))];
        if (k == 2) return "(random_range " + short_value(depth - 1) + " " + short_value(depth - 1) + ")";
        return std::to_string(pick(2, 30));
    }

    std::string test(int depth) {
        const int k = pick(0, depth > 0 ? 2 : 0);
        if (k == 0) return pick(0, 1) ? "true" : "false";
        // Each boolean global gets a coin flip, and if none is taken the result is a `not` around
        // a shallower test. Depth 0 yields a literal, so the recursion ends.
        for (const auto& [name, type] : globals_)
            if (type == "boolean" && pick(0, 1)) return name;
        return "(not " + test(depth - 1) + ")";
    }

    std::string statement(int depth) {
        // At depth 0 only the first three forms, which hold no nested statement, can be chosen.
        // The others need a positive depth and pass on one less, so nesting is bounded and depth
        // never goes negative.
        const int k = pick(0, depth > 0 ? 7 : 2);
        switch (k) {
        case 0: return "(sleep " + short_value(depth) + ")";
        case 1: return "(print \"msg" + std::to_string(pick(0, 9)) + "\")";
        case 2: return "(ai_place none)";
        case 3: return "(if " + test(depth - 1) + " " + statement(depth - 1) + " " + statement(depth - 1) + ")";
        case 4: {
            std::string s = "(cond";
            for (int i = pick(1, 3); i > 0; --i) s += " (" + test(depth - 1) + " " + statement(depth - 1) + ")";
            return s + ")";
        }
        case 5: return "(begin " + statement(depth - 1) + " " + statement(depth - 1) + ")";
        case 6:
            if (!statics_.empty()) {
                const auto& [name, n] = statics_[std::size_t(pick(0, int(statics_.size()) - 1))];
                std::string s = "(" + name;
                // Writes exactly as many arguments as the script declares. Its parameters are all
                // shorts, so any short value fits.
                for (int i = 0; i < n; ++i) s += " " + short_value(depth - 1);
                return s + ")";
            }
            return "(sleep 1)";
        default:
            // Assigns to the first boolean global, with a boolean expression to match its type.
            // Without such a global it falls back to a plain sleep.
            for (const auto& [name, type] : globals_)
                if (type == "boolean") return "(set " + name + " " + test(depth - 1) + ")";
            return "(sleep 2)";
        }
    }

    std::mt19937 rng_;
    std::vector<std::pair<std::string, std::string>> globals_;
    std::vector<std::pair<std::string, int>> statics_;
    std::vector<std::string> params_;
};

}  // namespace

// Generated sources: compile, write into a scenario, read back, render, and
// compile the rendering into the same code.
TEST(ScenarioCompile, GeneratedScriptsSurviveTheRoundTrip) {
    auto shell = base();
    shell.scripts = {{"shipped", 3, 4, 0xFFFFFFFF, {{"x", 7}}}};
    // Every seed compiles into these same unmodified bytes, so a failing seed can be studied
    // without running the ones before it.
    const Bytes tag = testkit::build_scenario_tag(shell);
    std::size_t datums = 0, calls = 0;
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        SourceGenerator gen(seed);
        const std::string text = gen.source();
        // Attaches the generated source to any failure in this iteration, so the failing input can
        // be read straight from the test output.
        SCOPED_TRACE(text);
        const std::vector<ScriptSource> sources = {{"generated", text}};
        auto first = compile(sources);
        ASSERT_TRUE(script_diagnostics_ok(first)) << first.diagnostics[0].message;
        datums += first.tables.datums.size();
        for (const auto& d : first.tables.datums) calls += d.kind == DatumKind::ScriptCall ? 1 : 0;

        auto written = compile_scenario_scripts(tag, tag.size(), sources);
        ASSERT_TRUE(written) << written.error();
        ASSERT_TRUE(written->report.ok);
        auto back = read_tables(written->tag);
        ASSERT_TRUE(back) << back.error();
        expect_same_code(*back, first.tables);
        ASSERT_EQ(back->source_files.size(), 1u);
        EXPECT_EQ(source_file_text(back->source_files[0]), text);

        const std::string listing = new_script_decompiler(*back, corpus()).render_listing();
        auto second = compile({{"listing", listing}});
        ASSERT_TRUE(second.diagnostics.empty()) << second.diagnostics[0].message << "\n" << listing;
        EXPECT_EQ(without_lines(second.tables.datums), without_lines(first.tables.datums)) << listing;
        EXPECT_EQ(second.tables.string_data, first.tables.string_data);
        EXPECT_EQ(second.tables.scripts, first.tables.scripts);
        EXPECT_EQ(second.tables.globals, first.tables.globals);
        // EXPECT failures don't end the test, so this stops at the first bad seed instead of
        // repeating similar output. After an early stop the totals below may fall short too.
        if (HasFailure()) break;
    }
    // The generator reaches past trivial scripts.
    EXPECT_GT(datums, 5000u);
    EXPECT_GT(calls, 20u);
}
