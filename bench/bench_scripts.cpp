// Scripts at scale: compiling a script set of about 50,000 expressions and
// writing it into a scenario (with the read-back check), and rendering a
// scenario of the same size.
#include <benchmark/benchmark.h>

#include <string>

#include "blam_tag/tag.hpp"
#include "brundax/hsc/read.hpp"
#include "brundax/hsc/render.hpp"
#include "brundax/hsc/scenario_compile.hpp"
#include "brundax_testkit/scenario_builder.hpp"

using namespace brundax;
using namespace brundax::hsc;

namespace {

// 18 datums per round, 2 more per script.
std::string script_set(std::size_t expressions) {
    std::string s = "(global boolean g_done false)\n";
    // Starts at 1 for the initial value of g_done, so a request for 0 or 1 expressions yields the
    // global alone.
    std::size_t made = 1;
    for (std::size_t script = 0; made < expressions; ++script) {
        s += "(script dormant s" + std::to_string(script);
        made += 2;
        // The count is tested before each round, so the total passes the target by at most 17. For
        // 50000, 274 full scripts of 182 bring it to 49869, and the last script stops after 8
        // rounds at 50015.
        for (int round = 0; round < 10 && made < expressions; ++round, made += 18) {
            // Ten numbers are set aside per script, so no two print strings in the set are alike:
            // script 3, round 4 gives 34.
            const std::string n = std::to_string(script * 10 + std::size_t(round));
            s += "\n\t(print \"step " + n + "\")";
            s += "\n\t(sleep (random_range 1 " + std::to_string(round + 2) + "))";
            s += "\n\t(if (not g_done) (set g_done true))";
        }
        s += ")\n";
    }
    return s;
}

tag::Bytes scenario_shell() {
    testkit::ScenarioScripts s;
    // The names come from the same corpus that BM_ReadAndRender hands to the renderer.
    s.value_type_names = script_corpus()->value_types;
    s.script_kind_names = script_corpus()->script_types;
    s.datum_flags_word = 1;
    s.global_flags_word = 1;
    s.scripts = {{"shipped", 3, 4, 0xFFFFFFFF, {{"x", 7}}}};
    return testkit::build_scenario_tag(s);
}

void BM_CompileAndWrite(benchmark::State& state) {
    // Built once outside the timed loop and const, so each iteration compiles into the same shell,
    // not into the output of the one before.
    const tag::Bytes tag = scenario_shell();
    const std::vector<ScriptSource> sources = {{"mission", script_set(std::size_t(state.range(0)))}};
    std::uint64_t datums = 0, bytes = 0;
    for (auto _ : state) {
        auto r = compile_scenario_scripts(tag, tag.size(), sources);
        // The report can be read only when r holds a value, hence the order of the tests.
        // SkipWithError does not leave the loop by itself, so the return is needed.
        if (!r || !r->report.ok) {
            state.SkipWithError("the script set did not compile");
            return;
        }
        datums = r->report.expressions;
        bytes = r->report.tag_bytes;
        benchmark::DoNotOptimize(r->tag.data());
    }
    state.counters["expressions"] = double(datums);
    state.counters["tag_bytes"] = double(bytes);
    // datums holds the count of one iteration, not a sum, so it is multiplied by the iterations to
    // get the total behind the rate.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(datums));
}
BENCHMARK(BM_CompileAndWrite)->Arg(50000)->Unit(benchmark::kMillisecond);

// Reading the script tables of the compiled scenario and rendering the listing.
void BM_ReadAndRender(benchmark::State& state) {
    const tag::Bytes shell = scenario_shell();
    const std::vector<ScriptSource> sources = {{"mission", script_set(std::size_t(state.range(0)))}};
    // Compiled once before timing starts, so the loop measures only reading and rendering.
    auto compiled = compile_scenario_scripts(shell, shell.size(), sources);
    if (!compiled || !compiled->report.ok) {
        state.SkipWithError("the script set did not compile");
        return;
    }
    // A reference into compiled, which has to stay alive and unchanged through the loop.
    const tag::Bytes& tag = compiled->tag;
    std::size_t datums = 0, text = 0;
    for (auto _ : state) {
        // Each step needs the result of the one before, and all are redone per iteration, so the
        // time covers parsing the container as well as rendering.
        auto split = tag::split_tag_container(tag, tag.size());
        auto layout = tag::read_tag_layout(split->payload);
        auto data = tag::read_tag_data(split->payload, *layout);
        auto tables = read_script_tables(*layout, *data, tag);
        const std::string listing = new_script_decompiler(*tables, *script_corpus()).render_listing();
        datums = tables->datums.size();
        text = listing.size();
        benchmark::DoNotOptimize(listing.data());
    }
    state.counters["expressions"] = double(datums);
    state.counters["listing_bytes"] = double(text);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(datums));
}
BENCHMARK(BM_ReadAndRender)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
