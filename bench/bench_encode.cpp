// Encoding a read_tag result of 200,000 field nodes, the largest tree the tag
// view produces, into its compact JSON answer.

#include <benchmark/benchmark.h>

#include "brundax/app/result_encode.hpp"

namespace {

using namespace brundax::app;

// Builds 1000 blocks of 199 elements each: 1000 * (1 + 199) = 200,000 nodes, which node_count must
// match if either loop bound changes.
TagView big_view() {
    TagView view;
    view.path = "Game/Tags/levels/b30/b30.ubulk";
    view.group = "scenario";
    for (int b = 0; b < 1000; ++b) {
        FieldNode block;
        block.kind = NodeKind::Block;
        block.name = "block_" + std::to_string(b);
        block.type = "block";
        block.block = "scenario_object_block";
        block.count = 199;
        for (int e = 0; e < 199; ++e) {
            FieldNode element;
            element.kind = NodeKind::Element;
            element.name = "[" + std::to_string(e) + "]";
            element.value = "real point 3d 1.5, -2.25, 3";
            block.children.push_back(std::move(element));
        }
        // Moving hands over the 199 children without copying them.
        view.fields.push_back(std::move(block));
    }
    view.node_count = 200'000;
    return view;
}

// The tree is built once, before the timed loop, so only the encoding and the release of its
// string are measured.
void BM_EncodeTagView200k(benchmark::State& state) {
    const TagView view = big_view();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = to_json(view);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Each pass encodes the same view, so the last size times the iterations is the total.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeTagView200k)->Unit(benchmark::kMillisecond);

// Each path mixes a two-byte UTF-8 letter, a tab, quotes and 0xFF, a byte that valid UTF-8 never
// contains, so the encoder can't copy these strings through unchanged.
void BM_EncodeEscapedNames(benchmark::State& state) {
    std::vector<TagEntry> entries(20'000);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = TagEntry{i, "biped", "Game/Tags/objects/\xC3\xA9lite\t\"" + std::to_string(i) + "\"\xFF.ubulk",
                              "objects/elite", 4096};
    for (auto _ : state) benchmark::DoNotOptimize(to_json(entries));
}
BENCHMARK(BM_EncodeEscapedNames)->Unit(benchmark::kMillisecond);

}  // namespace
