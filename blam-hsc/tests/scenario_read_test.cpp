// Reading script tables from whole synthetic scenario tags.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "blam_tag/tag.hpp"
#include "brundax/hsc/read.hpp"
#include "brundax/hsc/observe.hpp"
#include "brundax/hsc/render.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "brundax_testkit/scenario_builder.hpp"
#include "brundax_testkit/tag_builder.hpp"

using namespace brundax;
using namespace brundax::hsc;
using testkit::Bytes;
using testkit::scenario_datum;

namespace {

// Builds scenario tags in memory, reads their script tables back and checks the tables, the
// rendered text and the observed calls. sample() fills in what base() starts, a test changes a
// setting or two, build_scenario_tag makes the bytes, parse() decodes them and read() passes the
// result to read_script_tables. Parsed keeps the bytes beside the layout and data because the
// reader takes all three and the shape offsets index into those bytes. The last test describes its
// own schema instead of using sample().
struct Parsed {
    Bytes bytes;
    tag::TagLayout layout;
    tag::TagData data;
};

// The steps run in a fixed order: the container gives the payload, the payload gives the layout,
// and the data can be decoded only with that layout.
Parsed parse(Bytes bytes) {
    Parsed p;
    p.bytes = std::move(bytes);
    // The parameter has been moved from by now, so the split must work on p.bytes.
    auto split = tag::split_tag_container(p.bytes);
    EXPECT_TRUE(split) << tag::format_tag_error(split.error());
    auto layout = tag::read_tag_layout(split->payload);
    EXPECT_TRUE(layout) << tag::format_tag_error(layout.error());
    p.layout = std::move(*layout);
    auto data = tag::read_tag_data(split->payload, p.layout);
    EXPECT_TRUE(data) << tag::format_tag_error(data.error());
    p.data = std::move(*data);
    return p;
}

// Passes the bytes of the whole container, not just the payload, so the offsets in the shapes
// count from the first byte of the tag.
Expected<ScriptTables, HscError> read(const Parsed& p) {
    return read_script_tables(p.layout, p.data, tag::ByteView(p.bytes));
}

// Writes the corpus's own name lists into the tag, so the codes that type() looks up in the corpus
// mean the same types in the tag.
testkit::ScenarioScripts base() {
    testkit::ScenarioScripts s;
    s.value_type_names = script_corpus()->value_types;
    s.script_kind_names = script_corpus()->script_types;
    return s;
}

// The name must be one the corpus knows, since the lookup's result is dereferenced unchecked.
std::uint16_t type(std::string_view name) { return *script_value_type_code(*script_corpus(), name); }

// A small scenario: one startup script (sleep 30) (print "hi") and a global.
testkit::ScenarioScripts sample() {
    auto s = base();
    // The explicit length keeps the text past its first NUL. Offsets used below: begin 1, sleep 7,
    // print 13, hi 19, "30" 30, which with its NUL ends at 33. The literal is broken before 30
    // because "\030" would be read as one octal escape.
    std::string strings("\0begin\0sleep\0print\0hi\0g_ready\0" "30\0", 33);
    s.string_data.assign(strings.begin(), strings.end());
    // A handle holds the datum's index in its low half and 0xE373 plus that index in its high
    // half: h(2) is 0xE3750002. The high half must equal the first argument of the datum at that
    // index.
    auto h = [](std::uint16_t i) { return (std::uint32_t(0xE373 + i) << 16) | i; };
    // Calls (8) point to their first child through the seventh argument, and siblings are chained
    // through the fifth until 0xFFFFFFFF. From h(0): begin at 1, then the sleep call at 2, then
    // the print call at 5. The sleep call leads to its name at 3 and then to the literal 30 at 4.
    // Inserting a datum shifts every later handle.
    s.datums = {
        scenario_datum(0xE373, 0, type("void"), 8, 0xFFFFFFFF, 0, h(1), 1),         // 0 (begin ...)
        scenario_datum(0xE374, 0, type("function_name"), 9, h(2), 1, 0, 1),         // 1 begin
        scenario_datum(0xE375, 22, type("void"), 8, h(5), 0, h(3), 2),              // 2 (sleep 30)
        scenario_datum(0xE376, 22, type("function_name"), 9, h(4), 7, 0, 2),        // 3 sleep
        scenario_datum(0xE377, 7, type("short"), 9, 0xFFFFFFFF, 30, 30, 2),          // 4 30
        scenario_datum(0xE378, 49, type("void"), 8, 0xFFFFFFFF, 0, h(6), 3),        // 5 (print "hi")
        scenario_datum(0xE379, 49, type("function_name"), 9, h(7), 13, 0, 3),       // 6 print
        scenario_datum(0xE37A, 9, type("string"), 9, 0xFFFFFFFF, 19, 0, 3),         // 7 "hi"
        scenario_datum(0xE37B, 5, type("boolean"), 9, 0xFFFFFFFF, 0, 1, 5),         // 8 true
    };
    // The second script has no root expression, which covers a script with a parameter but an
    // empty body.
    s.scripts = {{"intro", 0, type("void"), h(0), {}}, {"helper", 3, type("short"), 0xFFFFFFFF, {{"who", type("ai")}}}};
    s.globals = {{"g_ready", type("boolean"), h(8)}};
    std::string text = "(script startup intro (sleep 30) (print \"hi\"))";
    // The two trailing NULs are stored with the source; source_file_text must leave them out.
    text.append(2, '\0');
    s.source_files = {{"mission", Bytes(text.begin(), text.end()), 3}};
    // The empty reference must keep its place in the list rather than be skipped.
    s.references = {"objects\\crate", ""};
    return s;
}

}  // namespace

TEST(ScenarioScripts, ReadsAndRendersASampleScenario) {
    Parsed p = parse(testkit::build_scenario_tag(sample()));
    auto t = read(p);
    ASSERT_TRUE(t) << format_hsc_error(t.error());
    EXPECT_EQ(t->value_type_names.size(), 69u);
    EXPECT_EQ(t->script_kind_names.size(), 6u);
    ASSERT_EQ(t->datums.size(), 9u);
    EXPECT_EQ(t->datums[7].kind, DatumKind::Literal);
    ASSERT_EQ(t->scripts.size(), 2u);
    EXPECT_EQ(t->scripts[0].name, "intro");
    EXPECT_EQ(t->scripts[1].parameters, (std::vector<ScriptParameter>{{"who", type("ai")}}));
    EXPECT_EQ(t->globals[0].name, "g_ready");
    ASSERT_EQ(t->source_files.size(), 1u);
    EXPECT_EQ(t->source_files[0].flags, 3u);
    EXPECT_EQ(source_file_text(t->source_files[0]), "(script startup intro (sleep 30) (print \"hi\"))");
    EXPECT_EQ(t->references, (std::vector<std::string>{"objects\\crate", ""}));

    // Shapes point at the fields and sections in the tag's bytes.
    EXPECT_EQ(t->shapes.expressions.element_size, 24u);
    EXPECT_EQ(t->shapes.expressions.max_count, 65535u);
    EXPECT_EQ(t->shapes.scripts.max_count, 1024u);
    EXPECT_EQ(t->shapes.scripts.element_size, 24u);
    EXPECT_EQ(t->shapes.parameters.element_size, 36u);
    EXPECT_EQ(t->shapes.source_files.element_size, 80u);
    EXPECT_NE(t->shapes.source_file_children.data_offset, 0u);
    for (auto* shape : {&t->shapes.expressions, &t->shapes.scripts, &t->shapes.globals, &t->shapes.source_files}) {
        ASSERT_GT(shape->field_offset, 0u);
        // A block field's own bytes begin with its element count.
        std::uint32_t count = tag::load_u32(p.bytes.data() + shape->field_offset);
        // The loop covers four blocks: 9 datums, 2 scripts, 1 global and 1 source file.
        EXPECT_TRUE(count == 9 || count == 2 || count == 1) << count;
        EXPECT_GT(shape->data_offset, shape->field_offset);
    }
    // The loop accepts any of the three counts, so this ties the expressions' offset to its own
    // block.
    EXPECT_EQ(tag::load_u32(p.bytes.data() + t->shapes.expressions.field_offset), 9u);
    EXPECT_NE(t->shapes.string_data.data_offset, 0u);
    // The added 1 steps over the NUL that opens the string data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.bytes.data()) + t->shapes.string_data.data_offset + 1, 5),
              "begin");

    // The outer begin does not show in the listing; its two arguments become the script's body
    // lines.
    auto r = new_script_decompiler(*t, *script_corpus());
    EXPECT_EQ(r.render_listing(),
              "; globals\n\n(global boolean g_ready true)\n\n; scripts\n\n"
              "(script startup intro\n\t(sleep 30)\n\t(print \"hi\")\n)\n\n"
              "(script static short (helper (ai who))\n\n)\n\n");
}

TEST(ScenarioScripts, Variants) {
    {
        auto s = base();
        s.script_fields = false;
        // The Parsed temporary ends with this statement, so the checks below need tables that own
        // their data.
        auto t = read(parse(testkit::build_scenario_tag(s)));
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->datums.empty() && t->scripts.empty() && t->globals.empty() && t->source_files.empty() &&
                    t->references.empty() && t->string_data.empty());
        EXPECT_EQ(t->value_type_names.size(), 69u);
        // Without script fields the read succeeds, and the shapes keep their default values.
        EXPECT_EQ(t->shapes, ScriptBlockShapes{});
    }
    {
        auto s = base();
        // A wrong datum size is accepted while the block is empty and refused once it holds one
        // datum.
        s.datum_size = 20;
        auto empty = read(parse(testkit::build_scenario_tag(s)));
        EXPECT_TRUE(empty);
        s.datums = {Bytes(20, 1)};
        auto t = read(parse(testkit::build_scenario_tag(s)));
        ASSERT_FALSE(t);
        EXPECT_EQ(format_hsc_error(t.error()), "an expression datum is 20 bytes, expected 24");
    }
    {
        auto s = sample();
        // With elements of 36 bytes the name and type are still read, but init, h(8) in the
        // sample, comes back as 0.
        s.global_size = 36;
        auto t = read(parse(testkit::build_scenario_tag(s)));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->globals[0].value_type, type("boolean"));
        EXPECT_EQ(t->globals[0].init, 0u);
    }
    {
        auto s = sample();
        s.earlier_globals_field = true;
        auto t = read(parse(testkit::build_scenario_tag(s)));
        ASSERT_TRUE(t);
        ASSERT_EQ(t->globals.size(), 1u);  // the later field of the name is read
        EXPECT_EQ(t->globals[0].name, "g_ready");
    }
    {
        auto s = sample();
        s.option_fields = false;
        auto t = read(parse(testkit::build_scenario_tag(s)));
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->value_type_names.empty());
        EXPECT_TRUE(t->script_kind_names.empty());
        EXPECT_EQ(new_default_script_decompiler(*t).render_global(t->globals[0]), "(global unknown g_ready \"\")");  // value 1, no text
    }
    {
        auto s = sample();
        // The name has 36 characters, 26 letters and 10 digits; 32 come back, so the last four
        // digits are lost.
        s.globals = {{"abcdefghijklmnopqrstuvwxyz0123456789", type("short"), 0xFFFFFFFF}};
        auto t = read(parse(testkit::build_scenario_tag(s)));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->globals[0].name, "abcdefghijklmnopqrstuvwxyz012345");
    }
}

// A field whose name only starts with a script field's name ("globals extra"
// before "globals") is not that field: the tables' counts and sections are
// the script field's own.
TEST(ScenarioScripts, AFieldNamedWithAScriptFieldsNameAndMoreIsNotIt) {
    auto s = sample();
    s.prefixed_globals_field = true;
    const Parsed p = parse(testkit::build_scenario_tag(s));
    const ScriptLayoutFacts facts = gather_script_layout_facts(p.layout, p.data, tag::ByteView(p.bytes));
    ASSERT_TRUE(facts.max_counts.contains("globals"));
    EXPECT_EQ(facts.max_counts.at("globals"), s.max_globals);
    EXPECT_FALSE(facts.max_counts.contains("globals extra"));
    auto t = read(p);
    ASSERT_TRUE(t) << format_hsc_error(t.error());
    ASSERT_EQ(t->globals.size(), 1u);
    EXPECT_EQ(t->globals[0].name, "g_ready");
}

TEST(ScenarioScripts, ObservingCallsForTheCorpus) {
    auto s = sample();
    std::string text = "(script startup intro\n\t(sleep 30)\n\t(print \"hi\"))\n";
    s.source_files = {{"mission", Bytes(text.begin(), text.end()), 0}};
    Parsed p = parse(testkit::build_scenario_tag(s));
    auto t = read(p);
    ASSERT_TRUE(t);
    CorpusObservations o;
    observe_script_calls(*t, o);
    // Observing the same tables twice shows that counts add up across calls: one print per pass
    // gives 2 call sites in 2 scenarios.
    observe_script_calls(*t, o);
    EXPECT_EQ(o.scenarios, 2u);
    ASSERT_EQ(o.functions.size(), 3u);  // begin, sleep, print
    // Functions are keyed by the number in the datum's second argument: 0 begin, 22 sleep, 49
    // print.
    const ObservedFunction& print = o.functions.at(49);
    EXPECT_EQ(print.name, "print");
    EXPECT_EQ(print.call_sites, 2u);
    EXPECT_EQ(print.scenarios, 2u);
    EXPECT_EQ(print.returns, (std::map<std::string, std::uint32_t>{{"void", 2}}));
    ASSERT_EQ(print.parameters.size(), 1u);
    EXPECT_EQ(print.parameters[0].quoted, 2u);
    EXPECT_EQ(print.parameters[0].bare, 0u);
    const ObservedFunction& sleep = o.functions.at(22);
    EXPECT_EQ(sleep.parameters[0].bare, 2u);
    // A minimum does not add up: begin takes the sleep and print calls, 2 arguments in both
    // passes.
    EXPECT_EQ(o.functions.at(0).min_args, 2u);
    EXPECT_EQ(o.quoted_evidence.at("string"), (QuotedEvidence{2, 0}));
    EXPECT_EQ(o.quoted_evidence.at("short"), (QuotedEvidence{0, 2}));

    auto json = corpus_observations_json(o);
    EXPECT_NE(json.find("\"49\": {\n      \"name\": \"print\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"quoting\": {\n            \"quoted\": 2"), std::string::npos) << json;
    // The file is written only when the variable is set, so an ordinary run leaves nothing behind.
    if (const char* out = std::getenv("BRUNDAX_HSC_OBSERVATIONS_OUT")) {
        std::FILE* f = std::fopen(out, "wb");
        std::fwrite(json.data(), 1, json.size(), f);
        std::fclose(f);
    }
}

TEST(ScenarioScripts, LayoutNamesAreComparedNotCopied) {
    // 2,000 structs, 2,000 fields of hs_scripts_block and 2,000 root fields,
    // all named one 32 KiB text: the reader looks for the names it wants
    // without copying, or reading through, the others.
    const std::string long_name(32 * 1024, 'n');
    testkit::TagSchema schema;
    // The root is declared first and defined later, because its fields refer to a block that is
    // added in between.
    const std::uint32_t root = schema.declare_struct("scenario");
    std::vector<testkit::FieldSpec> root_fields(2000, testkit::field(long_name, "long integer"));
    for (int i = 0; i < 2000; ++i) schema.add_struct(long_name, {});
    std::vector<testkit::FieldSpec> script_fields(2000, testkit::field(long_name, "long integer"));
    // The wanted field comes last, so the reader has to pass 2,000 others. The tag holds no script
    // elements, so the two names must come from the layout.
    script_fields.push_back(testkit::field("return type", "short enum", schema.add_options({"void", "short"})));
    const std::uint32_t scripts = schema.add_struct("hs_scripts_block", script_fields);
    root_fields.push_back(testkit::field("scripts", "block", schema.add_block("hs_scripts_block", scripts, 1024)));
    schema.define_struct(root, root_fields);
    testkit::TagBuilder builder(std::move(schema));
    builder.group = "scnr";
    Parsed p = parse(builder.build(testkit::StructValue{}));

    // Counting starts after parse(), which leaves the cost of building and decoding the tag out of
    // the measure.
    testkit::HeapPeak peak;
    auto t = read(p);
    ASSERT_TRUE(t) << format_hsc_error(t.error());
    EXPECT_EQ(t->value_type_names, (std::vector<std::string>{"void", "short"}));
    // One copy of each of the 6,000 long names would take 6,000 x 32 KiB, or 187.5 MiB.
    if (peak.counted()) EXPECT_LE(peak.allocated(), 1024 * 1024 + 4 * p.bytes.size());
}
