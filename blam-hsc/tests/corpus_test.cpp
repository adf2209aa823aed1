/*
 * Checks the script corpus that is built into the library, from its raw text to the lookups made
 * on the parsed value. The shipped document reaches the tests through corpus(), and is compared
 * with fixed figures, with two JSON files in the data directory, and with the numbered table rules
 * that tie its counts together. A second group of tests parses kSmall, a hand-written document,
 * directly or after replace() has altered one spot, to pin down what the parser accepts, refuses
 * or skips. The parser checks form only, so the count rules are tested here against the shipped
 * data.
 */
#include "brundax/hsc/corpus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace brundax::hsc;

namespace {

// Every opcode and name the shipped table must carry, in opcode order.
constexpr const char* kFunctionList =
#include "function_list.inc"
    ;

// Binary mode keeps the CRLF pairs that the shipped text is compared on. A file that cannot be
// opened gives an empty string, so the failure shows up in the caller's comparison or JSON parse.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// script_corpus() reports failure only as null, so the text is parsed a second time to get the
// error message. ADD_FAILURE does not stop the run, and there is no object to return a reference
// to, hence the abort.
const ScriptCorpus& corpus() {
    const ScriptCorpus* c = script_corpus();
    if (!c) {
        auto r = parse_script_corpus(embedded_script_corpus_text());
        ADD_FAILURE() << "embedded corpus does not parse: " << (r ? "" : r.error());
        std::abort();
    }
    return *c;
}

// A small document that parses; tests replace parts of it.
const std::string kSmall = R"({
  "generator": "g", "build": "b", "derivation": "d",
  "value_types": ["void", "boolean", "short", "long", "real", "string"],
  "script_types": ["startup", "dormant"],
  "quoted_types": ["string", "string"],
  "quoted_evidence": {"string": {"quoted": 3, "bare": 1}},
  "quoted_threshold": 0.75,
  "functions": {
    "4": {"name": "if", "returns": {"boolean": 5, "void": 5}, "min_args": 2, "max_args": 3,
          "parameters": [{"types": {"short": 4, "long": 4, "real": 9}, "always_present": true,
                          "quoted": null}],
          "call_sites": 10, "scenarios": 1},
    "2": {"name": "if", "returns": {}, "min_args": 0, "max_args": 0, "parameters": [],
          "call_sites": 0, "scenarios": 1}
  }
}
)";

// Only the first match is changed, so a needle must be long enough to pick its spot: both
// functions in kSmall are named "if", and the text after the name tells them apart. A needle that
// is not found fails the test and returns the text unchanged, so a stale case cannot pass
// unnoticed.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    auto p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

}  // namespace

TEST(ScriptCorpus, EmbeddedDocumentCarriesTheVocabulary) {
    const auto& c = corpus();
    // Fatal on mismatch, because the lines below index up to element 68.
    ASSERT_EQ(c.value_types.size(), 69u);
    EXPECT_EQ(c.value_types[0], "unparsed");
    EXPECT_EQ(c.value_types[11], "string_id");
    EXPECT_EQ(c.value_types[41], "any_tag");
    EXPECT_EQ(c.value_types[68], "effect_scenery_name");
    EXPECT_EQ(c.script_types,
              (std::vector<std::string>{"startup", "dormant", "continuous", "static", "command_script", "stub"}));
    EXPECT_EQ(c.quoted_types, (std::set<std::string>{"animation_graph", "damage", "effect", "string",
                                                     "unit_seat_mapping", "user_interface_objective"}));
    ASSERT_EQ(c.quoted_evidence.size(), 41u);
    EXPECT_EQ(c.quoted_evidence.at("string"), (QuotedEvidence{3593, 48}));
    EXPECT_EQ(c.quoted_evidence.at("string_id"), (QuotedEvidence{531, 382}));
    EXPECT_EQ(c.quoted_evidence.at("user_interface_objective"), (QuotedEvidence{271, 64}));
    EXPECT_EQ(c.quoted_evidence.at("ai"), (QuotedEvidence{0, 5174}));
    EXPECT_FLOAT_EQ(c.quoted_threshold, 0.75f);
    EXPECT_EQ(c.generator, "brundax 0.1.0");
    EXPECT_EQ(c.build, "2026.06.26.1097863.1-Rel-i343-Meteorite-2606-CU2");

    // The table is flattened to one string such as "49 print", with "; " between entries, so a
    // missing, extra, renamed or misplaced function fails a single comparison.
    std::string expected = kFunctionList, actual;
    for (const auto& [op, f] : c.functions) {
        if (!actual.empty()) actual += "; ";
        actual += std::to_string(op) + " " + f.name;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(c.functions.size(), 483u);
}

TEST(ScriptCorpus, TellingRowsStandWordForWord) {
    const auto& c = corpus();
    const FunctionDef& begin = c.functions.at(0);
    EXPECT_EQ(begin.returns.at("void"), 8276u);
    // Up to 78 arguments were counted, yet only 8 parameter records exist: the records stop at
    // eight while max_args does not.
    EXPECT_EQ(begin.max_args, 78u);
    ASSERT_EQ(begin.parameters.size(), 8u);
    // Three sightings, none quoted, give a share of 0 / 3 = 0, which is under the 0.75 threshold,
    // so the answer is a definite false.
    EXPECT_EQ(begin.parameters[0].quoted, false);
    EXPECT_EQ(begin.parameters[0].quoting, (QuotedEvidence{0, 3}));
    EXPECT_EQ(begin.parameters[4].quoting, (QuotedEvidence{0, 1}));
    // A single sighting is too little to decide on, so quoted stays empty, which is different from
    // false.
    EXPECT_FALSE(begin.parameters[4].quoted.has_value());
    EXPECT_EQ(c.functions.at(49).parameters[0].quoting, (QuotedEvidence{1986, 26}));
    EXPECT_EQ(c.functions.at(371).scenarios, 6u);

    // All ten rows against the transcription kept beside the document.
    auto told = nlohmann::json::parse(read_file(BRUNDAX_HSC_DATA_DIR "/telling_rows.json"));
    // The count is fixed first; otherwise an empty or shortened file would let the loop pass with
    // little or nothing compared.
    ASSERT_EQ(told.size(), 10u);
    for (auto& [key, row] : told.items()) {
        SCOPED_TRACE(key);
        const FunctionDef& f = c.functions.at(std::uint16_t(std::stoi(key)));
        EXPECT_EQ(f.name, row["name"]);
        EXPECT_EQ(f.returns, (row["returns"].get<std::map<std::string, std::uint32_t>>()));
        EXPECT_EQ(f.min_args, row["min_args"]);
        EXPECT_EQ(f.max_args, row["max_args"]);
        EXPECT_EQ(f.call_sites, row["call_sites"]);
        EXPECT_EQ(f.scenarios, row["scenarios"]);
        // Fatal on mismatch, since the loop uses one index for both parameter lists.
        ASSERT_EQ(f.parameters.size(), row["parameters"].size());
        for (std::size_t i = 0; i < f.parameters.size(); ++i) {
            const auto& p = row["parameters"][i];
            EXPECT_EQ(f.parameters[i].types, (p["types"].get<std::map<std::string, std::uint32_t>>()));
            EXPECT_EQ(f.parameters[i].always_present, p["always_present"]);
            EXPECT_EQ(f.parameters[i].quoted.has_value(), p.contains("quoted"));
            if (p.contains("quoted")) {
                EXPECT_EQ(*f.parameters[i].quoted, p["quoted"]);
            }
            // A row without "quoting" stands for zero counts on both sides, which is how the
            // parsed record shows it too.
            QuotedEvidence q;
            if (p.contains("quoting")) q = {p["quoting"]["quoted"], p["quoting"]["bare"]};
            EXPECT_EQ(f.parameters[i].quoting, q);
        }
    }
}

TEST(ScriptCorpus, WholeDocumentKeepsTheTableRules) {
    const auto& c = corpus();
    // Quoted share of all sightings. With no sightings it is 0 / 0, a NaN, and any >= test on it
    // is false, so such a type never counts as quoted.
    auto share = [&](QuotedEvidence e) { return double(e.quoted) / double(e.quoted + e.bare); };
    std::set<std::string> types(c.value_types.begin(), c.value_types.end());
    for (const auto& [op, f] : c.functions) {
        SCOPED_TRACE(std::to_string(op) + " " + f.name);
        // The counts are 32 bits wide; adding them in 64 bits keeps a large sum from wrapping
        // round to a match.
        std::uint64_t sum = 0;
        for (const auto& [t, n] : f.returns) {
            sum += n;
            EXPECT_TRUE(types.count(t)) << t;
        }
        EXPECT_EQ(sum, f.call_sites);                                               // rule 1
        EXPECT_LE(f.parameters.size(), 8u);                                         // rule 4
        EXPECT_LE(f.parameters.size(), f.max_args);
        EXPECT_LE(f.min_args, f.max_args);
        for (std::size_t i = 0; i < f.parameters.size(); ++i) {
            const auto& p = f.parameters[i];
            std::uint64_t n = 0;
            for (const auto& [t, k] : p.types) {  // rule 7
                n += k;
                EXPECT_TRUE(types.count(t)) << t;
            }
            // Each call site that passes the argument adds one to one type's count. An argument
            // that is always there must therefore add up to call_sites exactly, and an optional
            // one must fall short of it.
            if (p.always_present) {  // rule 2
                EXPECT_EQ(n, f.call_sites);
            } else {
                EXPECT_LT(n, f.call_sites);
            }
            // Required arguments come first: with min_args 2, parameters 0 and 1 are always
            // present and parameter 2 is not.
            EXPECT_EQ(p.always_present, i < f.min_args);                                  // rule 3
            std::uint64_t seen = std::uint64_t(p.quoting.quoted) + p.quoting.bare;        // rule 5
            // Two sightings are the least that yield a verdict; below that the optional must be
            // empty.
            EXPECT_EQ(p.quoted.has_value(), seen >= 2);
            if (p.quoted) {
                EXPECT_EQ(*p.quoted, share(p.quoting) >= c.quoted_threshold);
            }
        }
        EXPECT_GE(f.scenarios, 1u);                                                 // rule 8
        EXPECT_LE(f.scenarios, 13u);
    }
    // The set of quoted types is worked out again from the evidence. For example string has 3593 /
    // 3641, about 0.99, and user_interface_objective 271 / 335, about 0.81, so both are in, while
    // string_id with 531 / 913, about 0.58, stays out.
    std::set<std::string> quoted;                                                   // rule 6
    for (const auto& [t, e] : c.quoted_evidence)
        if (share(e) >= c.quoted_threshold) quoted.insert(t);
    EXPECT_EQ(quoted, c.quoted_types);

    // Rules 5 and 7 on the text itself: where "quoting" stands, and key order.
    auto doc = nlohmann::ordered_json::parse(embedded_script_corpus_text());
    // Needs ordered_json, which keeps the keys as written; the plain json type sorts them and
    // would hide a wrong order. The comparison is strict, so equal neighbours fail, and the first
    // key is accepted whatever it is.
    auto sorted = [](const nlohmann::ordered_json& m) {
        std::string prev;
        bool first = true;
        for (auto& [k, v] : m.items()) {
            if (!first && !(prev < k)) return false;
            prev = k, first = false;
        }
        return true;
    };
    EXPECT_TRUE(sorted(doc["quoted_evidence"]));
    // Function keys are compared as numbers, because as strings "10" would sort before "2".
    // Starting at -1 lets opcode 0 come first.
    long prev = -1;
    for (auto& [k, f] : doc["functions"].items()) {
        EXPECT_LT(prev, std::stol(k));
        prev = std::stol(k);
        EXPECT_TRUE(sorted(f["returns"])) << k;
        for (auto& p : f["parameters"]) {
            EXPECT_TRUE(sorted(p["types"])) << k;
            if (p.contains("quoting")) {
                // A "quoting" member must hold at least one sighting; zero evidence is written by
                // leaving the member out.
                EXPECT_GT(p["quoting"]["quoted"].get<int>() + p["quoting"]["bare"].get<int>(), 0) << k;
            }
        }
    }
    // Shipped text form: CRLF line ends, two-space indentation, ASCII.
    auto text = embedded_script_corpus_text();
    EXPECT_EQ(text.substr(0, 5), "{\r\n  ");
    EXPECT_EQ(text.substr(text.size() - 3), "}\r\n");
    EXPECT_EQ(text.find_first_of(std::string_view("\x80\t")), std::string_view::npos);
    EXPECT_EQ(text, read_file(BRUNDAX_HSC_DATA_DIR "/script_corpus.json"));
}

TEST(ScriptCorpus, Lookups) {
    const auto& c = corpus();
    // Opcodes are unsigned 16-bit values, so -1 can stand for "not found" without clashing with
    // one.
    auto find = [&](const char* name) -> int {
        auto r = find_script_function(c, name);
        return r ? r->first : -1;
    };
    EXPECT_EQ(find("ai_place"), 370);
    EXPECT_EQ(find("cs_shoot"), 738);
    EXPECT_EQ(find("AI_PLACE"), -1);
    EXPECT_EQ(find("print"), 49);
    EXPECT_EQ(find("cond"), -1);
    EXPECT_EQ(find("player_set_profile"), 1672);
    // Opcodes have gaps, and a gap gives null rather than a neighbouring record.
    EXPECT_EQ(script_function_by_opcode(c, 5), nullptr);
    ASSERT_NE(script_function_by_opcode(c, 1690), nullptr);
    EXPECT_EQ(script_function_by_opcode(c, 1690)->name, "player_action_test_secondary_trigger");
    EXPECT_EQ(script_function_by_opcode(c, 1691), nullptr);
    EXPECT_EQ(script_value_type_code(c, "short"), 7);
    EXPECT_EQ(script_value_type_code(c, "Short"), std::nullopt);
    // The code is the position in script_types: "stub" is the sixth entry, so 5.
    EXPECT_EQ(script_kind_code(c, "stub"), 5);
    EXPECT_EQ(script_corpus(), &c);  // one value for the life of the process

    auto begin = parameter_type_order(c.functions.at(0).parameters[0]);
    EXPECT_EQ(std::vector<std::string>(begin.begin(), begin.end()),
              (std::vector<std::string>{"void", "boolean", "unit", "short", "ai", "real", "long", "point_reference",
                                        "cutscene_flag"}));
}

// kSmall parses although it breaks the table rules: its parameter counts add up to 4 + 4 + 9 = 17
// against 10 call sites, and opcode 4 stands before 2.
TEST(ScriptCorpus, SmallDocumentSemantics) {
    auto r = parse_script_corpus(kSmall);
    ASSERT_TRUE(r) << r.error();
    // The name is listed twice in the text and collapses to one entry.
    EXPECT_EQ(r->quoted_types, (std::set<std::string>{"string"}));
    const FunctionDef& f = r->functions.at(4);
    EXPECT_EQ(function_result_type(f), "void");  // boolean 5, void 5: the last name wins
    // Highest count first, and equal counts in name order: real 9, then long 4 before short 4.
    // This tie rule runs opposite to the result type's, where the later name wins.
    auto order = parameter_type_order(f.parameters[0]);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.end()),
              (std::vector<std::string>{"real", "long", "short"}));
    EXPECT_FALSE(f.parameters[0].quoted.has_value());           // null reads as absent
    EXPECT_EQ(f.parameters[0].quoting, (QuotedEvidence{0, 0}));  // absent quoting
    EXPECT_EQ(function_result_type(r->functions.at(2)), std::nullopt);
    auto found = find_script_function(*r, "if");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 2);  // the lower of two opcodes sharing a name
}

TEST(ScriptCorpus, StrictRulesFailTheDocument) {
    // One edit of kSmall: the first "from" becomes "to", and "parses" says whether the result must
    // still be accepted.
    struct Case {
        const char* what;
        std::string from, to;
        bool parses;
    };
    // Several rows come in pairs that mark a limit: function keys end at 65535, counts at
    // 4294967295, min_args at 2^64-1. Counts must be written as plain integers, so 1e1 is refused
    // though it equals 10. A repeated known member fails the document, whereas an unknown member
    // is skipped whole, even with a repeated key inside it. The threshold may be any JSON number,
    // including one beyond the range of a double.
    const Case cases[] = {
        {"missing build", R"("build": "b", )", "", false},
        {"member twice", R"("build": "b", )", R"("build": "b", "build": "c", )", false},
        {"member twice in a function", R"("call_sites": 10,)", R"("call_sites": 10, "call_sites": 10,)", false},
        {"function key too large", R"("4": {)", R"("65536": {)", false},
        {"function key with a letter", R"("4": {)", R"("4a": {)", false},
        {"empty function key", R"("4": {)", R"("": {)", false},
        {"function key 65535", R"("4": {)", R"("65535": {)", true},
        {"count -1", R"("call_sites": 10)", R"("call_sites": -1)", false},
        {"count 1.5", R"("call_sites": 10)", R"("call_sites": 1.5)", false},
        {"count with exponent", R"("call_sites": 10)", R"("call_sites": 1e1)", false},
        {"count 4294967296", R"("call_sites": 10)", R"("call_sites": 4294967296)", false},
        {"count 4294967295", R"("call_sites": 10)", R"("call_sites": 4294967295)", true},
        {"min_args 2^64-1", R"("min_args": 2)", R"("min_args": 18446744073709551615)", true},
        {"min_args 2^64", R"("min_args": 2)", R"("min_args": 18446744073709551616)", false},
        {"count as string", R"("call_sites": 10)", R"("call_sites": "10")", false},
        {"wrong type for name", R"("name": "if", "returns": {"boolean")", R"("name": 4, "returns": {"boolean")", false},
        {"quoted as number", R"("quoted": null)", R"("quoted": 1)", false},
        {"missing always_present", R"("always_present": true,)", "", false},
        {"unknown members skipped", R"("generator": "g",)",
         R"("generator": "g", "extra": [1, {"a": null, "a": 2}, -3.5e9],)", true},
        {"unknown member in a parameter", R"("always_present": true,)", R"("always_present": true, "x": {},)", true},
        {"threshold any number", R"("quoted_threshold": 0.75)", R"("quoted_threshold": -1e400)", true},
        {"trailing text", "}\n}\n", "}\n}\nx", false},
        {"trailing white space", "}\n}\n", "}\n}\n \t\r\n", true},
        {"malformed json", R"("derivation": "d",)", R"("derivation": "d",,)", false},
        {"lone surrogate", R"("derivation": "d")", R"("derivation": "\ud800")", false},
        {"control character", R"("derivation": "d")", "\"derivation\": \"a\x01\"", false},
        {"invalid utf-8", R"("derivation": "d")", "\"derivation\": \"\xff\"", false},
    };
    for (const auto& c : cases) {
        auto r = parse_script_corpus(replace(kSmall, c.from, c.to));
        EXPECT_EQ(bool(r), c.parses) << c.what << (r ? "" : ": " + r.error());
    }

    // A functions key given twice: the later record replaces the earlier.
    auto twice = replace(kSmall, R"("2": {"name": "if")", R"("4": {"name": "later")");
    // Renaming key "2" makes two records for opcode 4. Unlike a repeated member, this is accepted,
    // and one function remains.
    auto r = parse_script_corpus(twice);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->functions.size(), 1u);
    EXPECT_EQ(r->functions.at(4).name, "later");

    // Nesting in skipped members is bounded.
    auto deep = replace(kSmall, R"("generator": "g",)",
                        "\"generator\": \"g\", \"x\": " + std::string(100000, '[') + std::string(100000, ']') + ",");
    // The 100000 brackets balance, so it is the depth alone that gets the document refused.
    EXPECT_FALSE(parse_script_corpus(deep));
}
