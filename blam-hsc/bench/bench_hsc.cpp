// Script corpus loading, tokenizing and parsing, and rendering large tables.
#include <benchmark/benchmark.h>

#include <string>

#include "brundax/hsc/corpus.hpp"
#include "brundax/hsc/parse.hpp"
#include "brundax/hsc/render.hpp"

using namespace brundax::hsc;

namespace {

// Each script takes five lines with its own number in every name, and includes a trailing comment
// and a string, so the tokenizer meets both. The text grows linearly with the count.
std::string big_source(int scripts) {
    std::string s;
    for (int i = 0; i < scripts; ++i) {
        s += "(script dormant s" + std::to_string(i) + "\n";
        s += "\t(sleep_until (volume_test_players tv_" + std::to_string(i) + ") 5)\n";
        s += "\t(ai_place sq_" + std::to_string(i) + ") ; spawn\n";
        s += "\t(print \"script " + std::to_string(i) + " done\")\n)\n";
    }
    return s;
}

// One script whose body is a balanced tree of calls over `n` datums.
ScriptTables big_tables(std::uint32_t calls) {
    ScriptTables t;
    // The explicit length 9 keeps the embedded NULs; without it the string would end at the first
    // one. Offset 0 is the empty string, 1 is "begin" and 7 is "f", the offsets passed to add
    // below.
    t.string_data = std::string("\0begin\0f\0", 9);
    // The type numbers passed to add are positions in this list: 2 is function_name, 4 is void, 7
    // is short.
    t.value_type_names = {"unparsed", "special_form", "function_name", "passthrough", "void", "boolean", "real",
                          "short"};
    t.script_kind_names = {"startup", "dormant"};
    auto add = [&](DatumKind kind, std::uint16_t type, std::uint32_t str, std::uint32_t value, std::uint16_t line) {
        ScriptDatum d;
        auto index = std::uint32_t(t.datums.size());
        d.salt = std::uint16_t(index + 1);
        d.kind = kind;
        d.flags = datum_flags_for(kind, 0);
        d.value_type = type;
        d.string_offset = str;
        d.value = value;
        d.line = line;
        t.datums.push_back(d);
        // A handle carries the salt in its upper 16 bits and the index in its lower 16, so the
        // first datum is 0x00010000. Indexes must stay below 65,536: 16,000 leaves make 48,004
        // datums, which fits.
        return (std::uint32_t(d.salt) << 16) | index;
    };
    // The reference points into the vector, so it holds only until the next add, which may
    // reallocate.
    auto at = [&](std::uint32_t h) -> ScriptDatum& { return t.datums[h & 0xFFFF]; };
    std::vector<std::uint32_t> level;
    for (std::uint32_t i = 0; i < calls; ++i) level.push_back(add(DatumKind::Literal, 7, 0, i, std::uint16_t(i)));
    // Each pass pairs neighbours under a new call, halving the level: 1,000, 500, 250, 125, 63 and
    // so on down to 1.
    while (level.size() > 1) {
        std::vector<std::uint32_t> up;
        for (std::size_t i = 0; i < level.size(); i += 2) {
            auto c = add(DatumKind::Call, 4, 0, 0, at(level[i]).line);
            auto n = add(DatumKind::Literal, 2, 7, 0, at(level[i]).line);
            // A call's value leads to its function name, whose next leads to the first argument,
            // and that one's next to the second. An odd node at the end gets a call with one
            // argument.
            at(c).value = n;
            at(n).next = level[i];
            if (i + 1 < level.size()) at(level[i]).next = level[i + 1];
            up.push_back(c);
        }
        level = up;
    }
    auto root = add(DatumKind::Call, 4, 0, 0, 1);
    auto name = add(DatumKind::Literal, 2, 1, 0, 1);
    at(root).value = name;
    // There must be at least one leaf, or level[0] would not exist.
    at(name).next = level[0];
    t.scripts.push_back({"big", {}, root, 1, 4});
    return t;
}

void BM_ParseCorpus(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_script_corpus(embedded_script_corpus_text()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(embedded_script_corpus_text().size()));
}
BENCHMARK(BM_ParseCorpus);

void BM_ReadAndParseSource(benchmark::State& state) {
    const std::string text = big_source(int(state.range(0)));
    const auto& c = *script_corpus();
    std::set<std::string, std::less<>> types(c.value_types.begin(), c.value_types.end());
    std::set<std::string, std::less<>> kinds(c.script_types.begin(), c.script_types.end());
    for (auto _ : state) {
        // The forms are moved into the parser, so they are read afresh on each pass and both
        // stages are timed.
        auto forms = read_script_forms(text);
        benchmark::DoNotOptimize(parse_script_declarations(std::move(forms.forms), types, kinds));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ReadAndParseSource)->Arg(100)->Arg(2000);

void BM_RenderListing(benchmark::State& state) {
    const ScriptTables t = big_tables(std::uint32_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(new_default_script_decompiler(t).render_listing());
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(t.datums.size()));
}
BENCHMARK(BM_RenderListing)->Arg(1000)->Arg(16000);

}  // namespace
