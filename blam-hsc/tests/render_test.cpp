#include "brundax/hsc/render.hpp"

#include <gtest/gtest.h>

#include "brundax/hsc/compile.hpp"

#include <cmath>
#include <cstring>

using namespace brundax::hsc;

namespace {

// Script tables assembled by hand, datum by datum.
struct Tables {
    ScriptTables t;

    Tables() {
        t.string_data.assign(1, '\0');
        t.value_type_names = script_corpus()->value_types;
        t.script_kind_names = script_corpus()->script_types;
    }

    std::uint16_t type(std::string_view name) const { return *script_value_type_code(*script_corpus(), name); }

    std::uint32_t text(std::string_view s) {
        if (s.empty()) return 0;
        auto off = std::uint32_t(t.string_data.size());
        t.string_data.append(s);
        t.string_data.push_back('\0');
        return off;
    }

    std::uint32_t add(DatumKind kind, std::string_view type_name, std::string_view s, std::uint32_t value,
                      std::uint16_t line, std::uint16_t opcode = 0) {
        ScriptDatum d;
        auto index = std::uint32_t(t.datums.size());
        d.salt = std::uint16_t(0x1000 + index);
        d.kind = kind;
        d.flags = datum_flags_for(kind, 0);
        d.value_type = type(type_name);
        d.opcode = opcode;
        d.string_offset = text(s);
        d.value = value;
        d.line = line;
        t.datums.push_back(d);
        return (std::uint32_t(d.salt) << 16) | index;
    }
    ScriptDatum& at(std::uint32_t h) { return t.datums[h & 0xFFFF]; }

    std::uint32_t lit(std::string_view type_name, std::string_view s, std::uint16_t line = 0,
                      std::uint32_t value = 0) {
        return add(DatumKind::Literal, type_name, s, value, line);
    }
    std::uint32_t num(std::string_view type_name, std::uint32_t value, std::uint16_t line = 0) {
        return add(DatumKind::Literal, type_name, "", value, line);
    }
    std::uint32_t call(std::string_view name, std::vector<std::uint32_t> args, std::uint16_t line = 0,
                       std::uint16_t opcode = 0, DatumKind kind = DatumKind::Call) {
        auto c = add(kind, "void", "", 0, line, opcode);
        auto n = add(DatumKind::Literal, "function_name", name, 0, line, opcode);
        at(c).value = n;
        auto prev = n;
        for (auto a : args) {
            at(prev).next = a;
            prev = a;
        }
        return c;
    }
    std::string render(std::uint32_t h, std::uint32_t depth = 0) {
        return new_default_script_decompiler(t).render_expression(h, depth, {}).value_or("<none>");
    }
};

float bits_to_float(std::uint32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
std::uint32_t float_bits(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

}  // namespace

TEST(ScriptRender, Literals) {
    Tables b;
    EXPECT_EQ(b.render(b.num("long", std::uint32_t(-7))), "-7");
    EXPECT_EQ(b.render(b.num("short", 0x0001FFFF)), "-1");
    EXPECT_EQ(b.render(b.num("boolean", 0x100)), "false");
    EXPECT_EQ(b.render(b.num("boolean", 1)), "true");
    EXPECT_EQ(b.render(b.num("void", 0)), "<none>");
    EXPECT_EQ(b.render(b.num("unparsed", 0)), "<none>");
    EXPECT_EQ(b.render(b.lit("string", "abc")), "\"abc\"");
    EXPECT_EQ(b.render(b.lit("object_name", "abc")), "abc");
    EXPECT_EQ(b.render(b.lit("object_name", "", 0, 0xFFFFFFFF)), "none");
    EXPECT_EQ(b.render(b.lit("object_name", "", 0, 5)), "\"\"");
    EXPECT_EQ(b.render(b.lit("string", "", 0, 0xFFFFFFFF)), "\"\"");
    auto unknown = b.lit("string", "x");
    b.at(unknown).value_type = 999;
    EXPECT_EQ(b.render(unknown), "x");
    auto other = b.lit("object_name", "thing");
    b.at(other).kind = DatumKind::Other;
    b.at(other).flags = 12;
    EXPECT_EQ(b.render(other), "thing");
    auto global = b.add(DatumKind::GlobalReference, "short", "g_count", 0, 0);
    EXPECT_EQ(b.render(global), "g_count");
    EXPECT_EQ(b.render(b.add(DatumKind::ParameterReference, "short", "", 0, 0)), "none");

    struct Real {
        float value;
        const char* text;
    };
    const Real reals[] = {{1.0f, "1.0"}, {2.5f, "2.5"}, {1e20f, "100000000000000000000.0"},
                          {1e-7f, "0.0000001"}, {-0.0f, "-0.0"}, {NAN, "NaN"}, {INFINITY, "inf"},
                          {-INFINITY, "-inf"}, {0.1f, "0.1"}};
    for (const auto& r : reals) EXPECT_EQ(b.render(b.num("real", float_bits(r.value))), r.text) << r.text;
    EXPECT_EQ(bits_to_float(float_bits(2.5f)), 2.5f);
}

TEST(ScriptRender, CallsAndLineBreaks) {
    Tables b;
    auto a = b.num("short", 1, 3), c = b.num("short", 2, 3), d = b.num("short", 3, 4);
    EXPECT_EQ(b.render(b.call("f", {a, c, d}, 3), 1), "(f 1 2\n\t\t3\n\t)");

    // No line break when the argument or the name datum has no line.
    // (Its subtree then leaves the running line at 0, so the next one follows too.)
    auto z1 = b.num("short", 1, 0), z2 = b.num("short", 2, 9);
    EXPECT_EQ(b.render(b.call("g", {z1, z2}, 3)), "(g 1 2)");
    auto n1 = b.num("short", 1, 7), n2 = b.num("short", 2, 7);
    EXPECT_EQ(b.render(b.call("h", {n1, n2}, 0)), "(h 1 2)");
    auto m1 = b.num("short", 1, 7), m2 = b.num("short", 2, 9);
    EXPECT_EQ(b.render(b.call("h", {m1, m2}, 0)), "(h 1\n\t2\n)");

    // An argument reaching line 10 then one on line 4 (a new line, resetting to 4) then one on 4.
    auto deep = b.call("inner", {b.num("short", 5, 10)}, 9);
    auto p4 = b.num("short", 4, 4), q4 = b.num("short", 6, 4);
    EXPECT_EQ(b.render(b.call("k", {deep, p4, q4}, 9)), "(k (inner\n\t\t5\n\t)\n\t4 6\n)");

    // A nested call spanning 5 to 7, then an argument on 7 stays, on 6 breaks.
    auto span1 = b.call("s", {b.num("short", 1, 7)}, 5);
    EXPECT_EQ(b.render(b.call("m", {span1, b.num("short", 2, 7)}, 5)), "(m (s\n\t\t1\n\t) 2)");
    auto span2 = b.call("s", {b.num("short", 1, 7)}, 5);
    EXPECT_EQ(b.render(b.call("m", {span2, b.num("short", 2, 6)}, 5)), "(m (s\n\t\t1\n\t)\n\t2\n)");

    // A void literal disappears with its separator.
    EXPECT_EQ(b.render(b.call("v", {b.num("void", 0, 3), b.num("short", 1, 3)}, 3)), "(v 1)");

    // Name without text: the opcode in its place.
    EXPECT_EQ(b.render(b.call("", {}, 0, 42)), "(<opcode 0x002a>)");

    // A call without a valid name datum renders as none.
    auto broken = b.call("x", {});
    b.at(broken).value = kNoDatum;
    EXPECT_EQ(b.render(broken), "<none>");
    auto wrong_salt = b.call("x", {});
    b.at(wrong_salt).value ^= 0x00010000;
    EXPECT_EQ(b.render(wrong_salt), "<none>");
}

TEST(ScriptRender, QuotingFollowsTheCorpus) {
    Tables b;
    const ScriptCorpus& corpus = *script_corpus();
    // Opcode 49 (print) marks its first parameter quoted; opcode 740's second is bare.
    auto print = b.call("print", {b.lit("string", "hi")}, 0, 49);
    EXPECT_EQ(new_script_decompiler(b.t, corpus).render_expression(print, 0, {}), "(print \"hi\")");
    auto shoot = b.call("cs_shoot", {b.num("boolean", 1), b.lit("string", "target")}, 0, 740);
    EXPECT_EQ(new_script_decompiler(b.t, corpus).render_expression(shoot, 0, {}), "(cs_shoot true target)");
    // Inside a script call the quoted types decide.
    auto sc = b.call("my_script", {b.num("boolean", 1), b.lit("string", "target")}, 0, 740, DatumKind::ScriptCall);
    EXPECT_EQ(new_script_decompiler(b.t, corpus).render_expression(sc, 0, {}), "(my_script true \"target\")");
    // Corpus quoted types: effect is quoted, object_name is not.
    auto fx = b.call("unknown_fn", {b.lit("effect", "fx\\boom"), b.lit("object_name", "crate")}, 0, 5);
    EXPECT_EQ(new_script_decompiler(b.t, corpus).render_expression(fx, 0, {}),
              "(unknown_fn \"fx\\boom\" crate)");
    EXPECT_EQ(new_default_script_decompiler(b.t).render_expression(fx, 0, {}), "(unknown_fn fx\\boom crate)");

    ScriptCorpus empty;
    EXPECT_EQ(new_script_decompiler(b.t, empty).quoted_types(), (std::set<std::string>{"string"}));
}

TEST(ScriptRender, Declarations) {
    Tables b;
    ScriptRecord s;
    s.name = "intro";
    s.kind = 0;  // startup
    s.return_type = b.type("short");
    s.root = b.call("begin", {b.call("sleep", {b.num("short", 30, 2)}, 2), b.num("void", 0, 3),
                              b.lit("string", "done", 4)}, 1);
    auto r = new_default_script_decompiler(b.t);
    EXPECT_EQ(r.render_script(s), "(script startup intro\n\t(sleep 30)\n\t\n\t\"done\"\n)");

    s.kind = 3;  // static
    s.parameters = {{"a", b.type("short")}, {"who", b.type("ai")}};
    s.root = b.call("begin", {});
    EXPECT_EQ(r.render_script(s), "(script static short (intro (short a) (ai who))\n\n)");
    s.kind = 5;  // stub
    s.parameters.clear();
    s.root = kNoDatum;
    EXPECT_EQ(r.render_script(s), "(script stub short intro\n\n)");
    s.kind = 77;
    s.root = b.num("void", 0);
    EXPECT_EQ(r.render_script(s), "(script unknown intro\n\tnone\n)");
    s.root = b.call("sleep", {b.num("short", 5)});
    EXPECT_EQ(r.render_script(s), "(script unknown intro\n\t(sleep 5)\n)");

    GlobalRecord g{"g_ready", b.num("boolean", 1), b.type("boolean")};
    EXPECT_EQ(r.render_global(g), "(global boolean g_ready true)");
    g.init = kNoDatum;
    EXPECT_EQ(r.render_global(g), "(global boolean g_ready none)");
}

TEST(ScriptRender, Listing) {
    Tables b;
    EXPECT_EQ(new_default_script_decompiler(b.t).render_listing(), "");
    b.t.globals.push_back({"a", b.num("short", 1), b.type("short")});
    b.t.globals.push_back({"b", kNoDatum, b.type("ai")});
    EXPECT_EQ(new_default_script_decompiler(b.t).render_listing(),
              "; globals\n\n(global short a 1)\n(global ai b none)\n\n");
    b.t.scripts.push_back({"s", {}, b.call("begin", {b.num("short", 2)}), 1, 4});
    EXPECT_EQ(new_default_script_decompiler(b.t).render_listing(),
              "; globals\n\n(global short a 1)\n(global ai b none)\n\n; scripts\n\n(script dormant s\n\t2\n)\n\n");
}

TEST(ScriptRender, DepthLimit) {
    Tables b;
    // A chain of nested calls 140 deep under a script body.
    std::uint32_t inner = b.num("short", 7);
    for (int i = 0; i < 140; ++i) inner = b.call("f", {inner});
    ScriptRecord s{"deep", {}, b.call("begin", {inner}), 1, 4};
    std::string text = new_default_script_decompiler(b.t).render_script(s);
    // Body expressions are depth 1; the value at depth 129 is the marker.
    std::string expected_inner = "(f ";
    std::string open;
    for (int i = 0; i < 128; ++i) open += "(f ";
    EXPECT_EQ(text, "(script dormant deep\n\t" + open + kTooDeepMarker + std::string(128, ')') + "\n)");
}

TEST(ScriptRender, SharedChainsStayLinear) {
    // Each call's arguments are the same two datums: 2^n paths through n datums.
    Tables b;
    std::uint32_t node = b.num("short", 1, 1);
    for (int i = 0; i < 120; ++i) {
        auto c = b.call("f", {}, std::uint16_t(i + 2));
        b.at(b.at(c).value).next = node;
        auto second = b.call("g", {}, std::uint16_t(i + 2));
        b.at(b.at(second).value).next = node;
        b.at(node).next = kNoDatum;
        // f's chain: name -> node; link a second argument sharing node's subtree.
        auto wrap = b.call("both", {}, std::uint16_t(i + 2));
        b.at(b.at(wrap).value).next = c;
        b.at(c).next = second;
        node = wrap;
    }
    ScriptRecord s{"wide", {}, node, 1, 4};
    std::string text = new_default_script_decompiler(b.t).render_script(s);
    // Each of at most 2 x datums + 16 values adds two indentations and a marker or a head.
    EXPECT_LT(text.size(), (2 * kMaxRenderDepth + 64) * (2 * b.t.datums.size() + 16));
    EXPECT_NE(text.find(kTooDeepMarker), std::string::npos);

    // A chain that loops back to its first argument ends.
    Tables c;
    auto x = c.num("short", 1), y = c.num("short", 2);
    auto call = c.call("loop", {x, y});
    c.at(y).next = x;
    auto out = c.render(call);
    EXPECT_EQ(out.substr(0, 12), "(loop 1 2 1 ");
    EXPECT_EQ(list_call_datums(c.t, c.at(call)).size(), c.t.datums.size() + 1);
}

TEST(ScriptRender, LargeDamagedTablesStayLinear) {
    // 1,000 scripts whose bodies all reach one chain of 40,000 literals that
    // loops back on itself: each render is bounded by the datums, and the
    // listing by one budget for all of them.
    Tables b;
    std::vector<std::uint32_t> chain;
    for (int i = 0; i < 40000; ++i) chain.push_back(b.num("short", std::uint32_t(i), std::uint16_t(1 + i % 3)));
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) b.at(chain[i]).next = chain[i + 1];
    b.at(chain.back()).next = chain.front();
    for (int s = 0; s < 1000; ++s) {
        auto c = b.call("f", {}, 1);
        b.at(b.at(c).value).next = chain[std::size_t(s) * 7];
        b.t.scripts.push_back({"s" + std::to_string(s), {}, c, 1, 4});
        b.t.globals.push_back({"g" + std::to_string(s), c, b.type("short")});
    }
    const auto r = new_default_script_decompiler(b.t);
    const std::size_t n = b.t.datums.size();
    std::string one = r.render_script(b.t.scripts[0]);
    EXPECT_LT(one.size(), 16 * (2 * n + 32));  // the looping chain ends after datums + 1 entries
    std::string all = r.render_listing();
    EXPECT_NE(all.find(kTooDeepMarker), std::string::npos);
    EXPECT_LT(all.size(), 64 * (2 * n + 16 * 2002));
}

TEST(ScriptRender, SharedLongTextStaysNearTheTablesSize) {
    // 6,000 string literals that all name one 8,000-byte text: a proper tree,
    // but its text would be written 6,000 times over.
    Tables b;
    const std::string long_text(8000, 'x');
    const std::uint32_t shared = b.text(long_text);
    std::vector<std::uint32_t> args;
    for (int i = 0; i < 6000; ++i) {
        args.push_back(b.lit("string", "", 1));
        b.at(args.back()).string_offset = shared;
    }
    const ScriptRecord s{"wide", {}, b.call("begin", args, 1), 1, 4};
    b.t.scripts.push_back(s);
    b.t.globals.push_back({"g_wide", s.root, b.type("short")});
    const std::size_t held = b.t.string_data.size() + 24 * b.t.datums.size();
    const auto r = new_default_script_decompiler(b.t);
    const auto view = r.render_view(true);
    const std::string quoted = "\"" + long_text + "\"";
    const struct {
        const char* what;
        std::string text;
        std::string start;
    } cases[] = {
        {"script", r.render_script(s), "(script dormant wide\n\t" + quoted + "\n\t" + quoted + "\n"},
        {"expression", r.render_expression(s.root, 1, {}).value_or(""), "(begin " + quoted + " " + quoted + " "},
        {"global", r.render_global(b.t.globals[0]), "(global short g_wide (begin " + quoted + " " + quoted + " "},
        {"listing", r.render_listing(), "; globals\n\n(global short g_wide (begin " + quoted + " " + quoted + " "},
        {"view's global", view.globals.at(0), "(global short g_wide (begin " + quoted + " " + quoted + " "},
        {"view's listing", view.listing, "; globals\n\n(global short g_wide (begin " + quoted + " " + quoted + " "},
    };
    for (const auto& c : cases) {
        // What fits is written whole, the rest is marked.
        EXPECT_EQ(c.text.substr(0, c.start.size()), c.start) << c.what;
        EXPECT_LT(c.text.size(), 8 * held) << c.what;
        EXPECT_NE(c.text.find(kTooDeepMarker), std::string::npos) << c.what;
    }
}

TEST(ScriptRender, OneBudgetForTheWholeView) {
    // 1,000 globals whose initial values all name one call of 20,000 arguments:
    // the view's globals and listing draw on one budget together.
    Tables b;
    std::vector<std::uint32_t> args;
    for (int i = 0; i < 20000; ++i) args.push_back(b.num("short", 1, 1));
    const std::uint32_t wide = b.call("begin", args, 1);
    for (int g = 0; g < 1000; ++g) b.t.globals.push_back({"g" + std::to_string(g), wide, b.type("short")});
    b.t.scripts.push_back({"s", {}, wide, 1, 4});
    const std::size_t held = b.t.string_data.size() + 24 * b.t.datums.size() + 40 * b.t.globals.size();
    const auto r = new_default_script_decompiler(b.t);

    std::string all_args;
    for (int i = 0; i < 20000; ++i) all_args += " 1";
    for (const bool with_listing : {false, true}) {
        const auto view = r.render_view(with_listing);
        ASSERT_EQ(view.globals.size(), 1000u);
        EXPECT_EQ(view.globals.front(), "(global short g0 (begin" + all_args + "))");
        EXPECT_EQ(view.globals.back(), "(global short g999 " + std::string(kTooDeepMarker) + ")");
        std::size_t total = view.listing.size();
        for (const auto& g : view.globals) total += g.size();
        EXPECT_LT(total, 8 * held) << with_listing;
        if (with_listing) {
            EXPECT_EQ(view.listing.substr(0, 11 + view.globals[0].size()), "; globals\n\n" + view.globals[0]);
            EXPECT_NE(view.listing.find("; scripts\n\n" + std::string(kTooDeepMarker)), std::string::npos);
        } else {
            EXPECT_EQ(view.listing, "");
        }
    }
}

TEST(ScriptRender, LargeCompiledScenarioRendersWhole) {
    // A campaign-sized script set near the datum limit, laid out over many
    // lines and nested eight deep, whose long names repeat from one
    // encounter to the next (the string data keeps each name once).
    std::string source;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        const std::string squad = "squads_encounter_" + n + "_covenant_elite_fireteam_alpha_reinforcements";
        source += "(global boolean g_encounter_" + n + "_done false)\n";
        source += "(script dormant encounter_" + n + "\n";
        source += "\t(sleep_until\n\t\t(or\n\t\t\t(volume_test_players tv_encounter_entrance_from_the_north_corridor)\n";
        source += "\t\t\t(> (ai_living_count " + squad + ") 0))\n\t\t5)\n";
        source += "\t(ai_place " + squad + ")\n";
        source += "\t(if (and (not g_encounter_" + n + "_done)\n\t\t\t(> (ai_living_count " + squad + ") 2))\n";
        source += "\t\t(begin\n\t\t\t(object_create crate_of_the_long_named_objects_that_repeat)\n";
        source += "\t\t\t(set g_encounter_" + n + "_done true)\n";
        source += "\t\t\t(if (> (random_range 1 10) 5)\n\t\t\t\t(begin\n\t\t\t\t\t(sleep (random_range 30 90))\n";
        source += "\t\t\t\t\t(print \"the encounter's long message that every encounter prints the same way\")))))\n)\n";
    }
    const std::vector<ScriptSource> sources{{"mission", source}};
    const CompileResult compiled = compile_script_sources(new_script_compiler(*script_corpus()), sources);
    for (const auto& d : compiled.diagnostics) ASSERT_TRUE(d.warning) << d.line << ": " << d.message;
    const ScriptTables& t = compiled.tables;
    ASSERT_GT(t.datums.size(), 50000u);
    const auto r = new_script_decompiler(t, *script_corpus());
    const auto view = r.render_view(true);
    EXPECT_EQ(view.listing, r.render_listing());
    EXPECT_EQ(view.listing.find(kTooDeepMarker), std::string::npos);
    for (std::size_t i = 0; i < t.globals.size(); ++i) EXPECT_EQ(view.globals[i], r.render_global(t.globals[i]));
    EXPECT_EQ(r.render_script(t.scripts.back()).find(kTooDeepMarker), std::string::npos);
}

namespace {

std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The bytes the tables hold, as a render's budget counts them: the string
// data, 24 bytes a datum, and the records of globals, scripts and parameters.
std::uint64_t tables_bytes(const ScriptTables& t) {
    std::uint64_t n = t.string_data.size() + 24 * std::uint64_t(t.datums.size()) + 40 * std::uint64_t(t.globals.size());
    for (const auto& s : t.scripts) {
        n += 24 + s.name.size();
        for (const auto& p : s.parameters) n += 36 + p.name.size();
    }
    return n;
}

std::uint64_t render_budget(const ScriptTables& t) { return 64 * 1024 + 4 * tables_bytes(t); }

}  // namespace

TEST(ScriptRender, OnlyBeginItselfIsABody) {
    // A root call whose name starts like `begin` renders as the call it is.
    Tables b;
    ScriptRecord s{"pick", {}, b.call("begin_random", {b.num("short", 1, 2), b.num("short", 2, 3)}, 1), 1, 4};
    const auto r = new_default_script_decompiler(b.t);
    EXPECT_EQ(r.render_script(s), "(script dormant pick\n\t(begin_random\n\t\t1\n\t\t2\n\t)\n)");
    s.root = b.call("begin", {b.num("short", 1, 2), b.num("short", 2, 3)}, 1);
    EXPECT_EQ(r.render_script(s), "(script dormant pick\n\t1\n\t2\n)");
}

TEST(ScriptRender, BytesRunOutThroughIndentationAndShortLiterals) {
    // A proper tree: 120 nested calls, each followed by a literal 8 on a line
    // of its own, and in the innermost 8,000 literals 7, each on a line of
    // its own, the script's body ending in a literal 9. It renders well
    // inside the value budget, but its lines of over 120 tabs outgrow the
    // bytes: the budget runs out among the 7s, and the marker stands there
    // once, with nothing after it but the closing parentheses.
    Tables b;
    std::vector<std::uint32_t> sevens;
    for (std::uint16_t line = 1; line <= 8000; ++line) sevens.push_back(b.num("short", 7, line));
    std::uint32_t chain = b.call("inner", sevens, 60000);
    for (std::uint16_t i = 0; i < 120; ++i)
        chain = b.call("f", {chain, b.num("short", 8, std::uint16_t(30001 + 2 * i))}, std::uint16_t(30000 + 2 * i));
    const ScriptRecord s{"deep", {}, b.call("begin", {chain, b.num("short", 9, 65000)}, 64000), 1, 4};
    b.t.scripts.push_back(s);
    const std::uint64_t budget = render_budget(b.t);
    const auto r = new_default_script_decompiler(b.t);
    const std::string marker = kTooDeepMarker;

    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"script", r.render_script(s)},
        {"listing", r.render_listing()},
        {"expression", r.render_expression(chain, 1, {}).value_or("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_of(c.text, marker), 1u) << c.what;
        // What the closing parentheses add after the marker: at most a line
        // of indentation for each of the 128 levels.
        EXPECT_LE(c.text.size(), budget + 130 * 130) << c.what;
        const std::size_t at = c.text.find(marker);
        ASSERT_NE(at, std::string::npos) << c.what;
        // Where it ran out: a line of the innermost call, indented 122 tabs.
        EXPECT_EQ(c.text.substr(at - 123, 123), "\n" + std::string(122, '\t')) << c.what;
        const std::size_t sevens_written = count_of(c.text, "7");
        EXPECT_GT(sevens_written, 4000u) << c.what;
        EXPECT_LT(sevens_written, 8000u) << c.what;
        EXPECT_EQ(c.text.find_first_of("89"), std::string::npos) << c.what;
        EXPECT_EQ(c.text.find_first_not_of("()\n\t ", at + marker.size()), std::string::npos) << c.what;
    }
}

TEST(ScriptRender, NamesFromTheLayoutCountAgainstTheBudget) {
    // One 32 KiB type name, given to 1,024 globals and to the return type
    // and the 16 parameters of 64 static scripts: every place that writes it
    // draws on the one budget, and what does not fit becomes the marker.
    Tables b;
    const std::string long_name(32 * 1024, 't');
    b.t.value_type_names = {long_name};
    b.t.script_kind_names = {"static"};
    for (int g = 0; g < 1024; ++g) b.t.globals.push_back({"g" + std::to_string(g), kNoDatum, 0});
    for (int i = 0; i < 64; ++i) {
        ScriptRecord s{"s" + std::to_string(i), {}, kNoDatum, 0, 0};
        for (int p = 0; p < 16; ++p) s.parameters.push_back({"p" + std::to_string(p), 0});
        b.t.scripts.push_back(std::move(s));
    }
    const std::uint64_t budget = render_budget(b.t);
    const std::string marker = kTooDeepMarker;
    const auto r = new_default_script_decompiler(b.t);

    const auto view = r.render_view(true);
    ASSERT_EQ(view.globals.size(), 1024u);
    // Each declaration is whole, or the marker where the budget ran out.
    // (Long texts are compared as booleans, so that a failure does not print them.)
    for (std::size_t g = 0; g < view.globals.size(); ++g) {
        const std::string& text = view.globals[g];
        EXPECT_TRUE(text == "(global " + long_name + " g" + std::to_string(g) + " none)" ||
                    text == "(global " + marker + ")")
            << g;
    }
    EXPECT_EQ(view.globals.back(), "(global " + marker + ")");
    std::uint64_t written = view.listing.size();
    for (const auto& g : view.globals) written += g.size();
    // At most one marker and its closing parenthesis past the budget per text.
    EXPECT_LE(written, budget + (view.globals.size() + 1) * (marker.size() + 4));
    EXPECT_TRUE(view.listing.starts_with("; globals\n\n" + view.globals.front()));

    // One script's declaration, as decompile_script asks for it: its header
    // ends where the budget runs out, and so does the declaration.
    const std::string one = r.render_script(b.t.scripts.front());
    EXPECT_TRUE(one.starts_with("(script static " + long_name + " (s0 (" + long_name + " p0)"));
    EXPECT_LE(one.size(), budget + marker.size() + 4);
    EXPECT_EQ(count_of(one, marker), 1u);
    EXPECT_TRUE(one.ends_with(marker + "\n\n)"));
}
