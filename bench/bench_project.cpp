// Reading a mod project's edits.json with the strict reader: 1 MiB of JSON of
// the shapes a downloaded project may hold (a wide object of unknown keys, a
// long edits list, deep nesting), each of which must read in linear time.

#include <benchmark/benchmark.h>

#include <string>

#include "brundax/app/project.hpp"

namespace {

using namespace brundax::app;

constexpr std::size_t kTarget = 1 << 20;

// {"schema_version": 1, "edits": [], "k0": 0, "k1": 0, ...} of about 1 MiB.
std::string wide_object() {
    std::string s = "{\"schema_version\": 1, \"edits\": []";
    for (std::size_t i = 0; s.size() < kTarget; ++i) s += ", \"unknown_key_" + std::to_string(i) + "\": 0";
    return s + "}\n";
}

// Saved edits of about 1 MiB.
std::string long_list() {
    std::string s = "{\"schema_version\": 1, \"edits\": [";
    for (std::size_t i = 0; s.size() < kTarget; ++i) {
        if (i) s += ", ";
        s += "{\"group\": \"weapon\", \"tag\": \"objects/weapons/w" + std::to_string(i) +
             "\", \"field\": \"damage\", \"value\": \"12.5\"}";
    }
    return s + "]}\n";
}

// An unknown member of objects nested 250 levels deep, each with many keys.
std::string deep_wide() {
    std::string s = "{\"schema_version\": 1, \"edits\": [], \"x\": ";
    const std::size_t per = kTarget / 250 / 16;
    for (int d = 0; d < 250; ++d) {
        s += "{";
        for (std::size_t i = 0; i < per; ++i) s += "\"k" + std::to_string(i) + "\": 0, ";
        s += "\"n\": ";
    }
    s += "0";
    for (int d = 0; d < 250; ++d) s += "}";
    return s + "}\n";
}

void read(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto file = parse_edits_file(text);
        if (!file) state.SkipWithError(file.error().c_str());
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadEditsWideObject1MiB(benchmark::State& state) { read(state, wide_object()); }
void BM_ReadEditsLongList1MiB(benchmark::State& state) { read(state, long_list()); }
void BM_ReadEditsDeepWide1MiB(benchmark::State& state) { read(state, deep_wide()); }
BENCHMARK(BM_ReadEditsWideObject1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEditsLongList1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEditsDeepWide1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
