// Reading a 4 MiB tag with deep blocks: the parse (header, layout, data walk)
// and the display tree, in MB/s of tag bytes; rewriting it, replaying many
// saved edits of it, and resolving many field paths of a wide struct.

#include <benchmark/benchmark.h>

#include "blam_tag/blam_tag.hpp"
#include "brundax_testkit/tag_builder.hpp"

using namespace brundax;
using namespace brundax::testkit;

namespace {

// Five levels of nested blocks; every level holds a string id, a data
// section, a tag reference and plain values.
const Bytes& big_tag() {
    // Built by the first call and kept until the program ends, so the benchmarks share one tag and
    // the views they take of it stay valid. They call this before their timed loops, which keeps
    // the build out of the measurements.
    static const Bytes tag = [] {
        TagSchema s;
        // The data walk reads the root block as struct 0 of the layout, so the root is declared
        // before the level structs.
        const std::uint32_t root = s.declare_struct("root");
        std::vector<std::uint32_t> levels;
        // All five levels are declared before any is defined, because the definition of level i
        // refers to the index of level i + 1.
        for (int i = 0; i < 5; ++i) levels.push_back(s.declare_struct("level" + std::to_string(i)));
        const std::uint32_t opts = s.add_options({"a", "b", "c"});
        for (int i = 0; i < 5; ++i) {
            std::vector<FieldSpec> f = {field("name", "string id"), field("scale", "real"),
                                        field("pos", "real point 3d"), field("mode", "short enum", opts),
                                        field("blob", "data"), field("ref", "tag reference"),
                                        field("count", "long integer")};
            // Level 4 gets no children field, which ends the nesting; the value builder below
            // stops at the same depth, and the two limits must change together.
            if (i + 1 < 5) f.push_back(field("children", "block", s.add_block("children", levels[i + 1])));
            s.define_struct(levels[i], f);
        }
        s.define_struct(root, {field("version", "long integer"), field("top", "block", s.add_block("top", levels[0]))});
        TagBuilder b(s);
        // The lambda takes itself as an argument because it cannot name itself, and the written
        // return type is needed since the recursive call comes before any return statement it
        // could be deduced from.
        auto make = [&](auto&& self, int level, int fan) -> StructValue {
            StructValue v;
            v.set("name", StringIdValue{"name_" + std::to_string(level)});
            v.set("scale", FixedValue{f32_bytes(1.5f)});
            v.set("blob", DataValue{Bytes(48, std::uint8_t(level))});
            v.set("ref", TagRefValue{"weap", "objects\\weapons\\rifle"});
            if (level + 1 < 5) {
                BlockValue children;
                for (int i = 0; i < fan; ++i) children.elements.push_back(self(self, level + 1, fan));
                v.set("children", children);
            }
            return v;
        };
        StructValue r;
        BlockValue top;
        // With a fan of 4, each top element holds 1 + 4 + 16 + 64 + 256 = 341 structs, so the 60
        // of them make 20,460.
        for (int i = 0; i < 60; ++i) top.elements.push_back(make(make, 0, 4));
        r.set("top", top);
        return b.build(r);
    }();
    return tag;
}

void BM_ParseTag(benchmark::State& state) {
    // The local name hides the namespace of the same name, yet tag::ByteView still resolves, since
    // lookup before :: ignores variables.
    const Bytes& tag = big_tag();
    const tag::ByteView view(tag.data(), tag.size());
    for (auto _ : state) {
        auto split = tag::split_tag_container(view, view.size());
        auto layout = tag::read_tag_layout(split->payload);
        auto data = tag::read_tag_data(split->payload, *layout);
        if (!data) state.SkipWithError(tag::format_tag_error(data.error()).c_str());
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(tag.size()));
    state.counters["tag_bytes"] = double(tag.size());
}
BENCHMARK(BM_ParseTag)->Unit(benchmark::kMillisecond);

void BM_ParseAndTree(benchmark::State& state) {
    const Bytes& tag = big_tag();
    const tag::ByteView view(tag.data(), tag.size());
    std::uint64_t nodes = 0;
    for (auto _ : state) {
        auto split = tag::split_tag_container(view, view.size());
        auto layout = tag::read_tag_layout(split->payload);
        auto data = tag::read_tag_data(split->payload, *layout);
        const auto tree = tag::build_tag_field_tree(*layout, *data);
        // The count runs inside the timed loop, so its walk over the tree is part of the measured
        // time.
        nodes = tag::count_field_tree_nodes(tree);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(tag.size()));
    state.counters["tree_nodes"] = double(nodes);
}
BENCHMARK(BM_ParseAndTree)->Unit(benchmark::kMillisecond);

void BM_RewriteStringId(benchmark::State& state) {
    const Bytes& tag = big_tag();
    const tag::ByteView view(tag.data(), tag.size());
    // The tag is parsed once, outside the loop, so only the edit is timed and every iteration
    // starts from the same parse.
    auto split = tag::split_tag_container(view, view.size());
    auto layout = tag::read_tag_layout(split->payload);
    auto data = tag::read_tag_data(split->payload, *layout);
    for (auto _ : state) {
        // The path names a level 1 element, whose stored name is "name_1". Going from 6 to 25
        // characters changes the length of its section, so the bytes cannot simply be overwritten
        // in place. The indices must stay below 60 and 4, the counts big_tag builds.
        auto patch = tag::set_tag_field_rewriting(*layout, view, *data, "top[30].children[2].name",
                                                  tag::TextValue{"a longer name than before"});
        if (!patch) state.SkipWithError(tag::format_field_path_error(patch.error()).c_str());
        benchmark::DoNotOptimize(patch);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(tag.size()));
}
BENCHMARK(BM_RewriteStringId)->Unit(benchmark::kMillisecond);

// 500 saved edits of one string id, as a project may hold them: the replay
// that every command loading the working copy makes.
void BM_ReplayStringIdEdits(benchmark::State& state) {
    const Bytes& tag = big_tag();
    const tag::ByteView view(tag.data(), tag.size());
    auto split = tag::split_tag_container(view, view.size());
    auto layout = tag::read_tag_layout(split->payload);
    auto data = tag::read_tag_data(split->payload, *layout);
    std::vector<tag::FieldEdit> edits;
    // The values run from "value-0" to "value-499", 7 to 9 characters, so each differs in length
    // from the stored "name_1".
    for (int i = 0; i < 500; ++i)
        edits.push_back({"top[30].children[2].name", tag::TextValue{"value-" + std::to_string(i)}});
    for (auto _ : state) {
        auto replayed = tag::apply_tag_field_edits(*layout, view, *data, edits);
        if (!replayed) state.SkipWithError(tag::format_field_path_error(replayed.error()).c_str());
        benchmark::DoNotOptimize(replayed);
    }
    // The tag counts once per replay, however many edits are applied; the edits counter gives that
    // number.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(tag.size()));
    state.counters["edits"] = double(edits.size());
}
BENCHMARK(BM_ReplayStringIdEdits)->Unit(benchmark::kMillisecond);

// 10,000 paths to the last field of a struct of 20,000 fields.
void BM_ResolveWideStruct(benchmark::State& state) {
    static const Bytes tag = [] {
        TagSchema s;
        std::vector<FieldSpec> fields;
        // The names run from f0 to f19999, and the path resolved below must follow this count to
        // keep naming the last field.
        for (int i = 0; i < 20'000; ++i) fields.push_back(field("f" + std::to_string(i), "long integer"));
        s.define_struct(s.declare_struct("root"), fields);
        return TagBuilder(s).build(StructValue{});
    }();
    const tag::ByteView view(tag.data(), tag.size());
    auto split = tag::split_tag_container(view, view.size());
    auto layout = tag::read_tag_layout(split->payload);
    auto data = tag::read_tag_data(split->payload, *layout);
    for (auto _ : state) {
        // One iteration is the whole batch, so the reported time covers 10,000 resolutions: 1 ms
        // would mean 100 ns for each path.
        for (int i = 0; i < 10'000; ++i) {
            auto loc = tag::resolve_tag_field_path(*layout, view, *data, "f19999");
            if (!loc) state.SkipWithError(tag::format_field_path_error(loc.error()).c_str());
            benchmark::DoNotOptimize(loc);
        }
    }
    state.counters["paths"] = 10'000;
}
BENCHMARK(BM_ResolveWideStruct)->Unit(benchmark::kMillisecond);

}  // namespace
