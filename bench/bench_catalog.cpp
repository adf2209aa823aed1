// The catalogue on a large installation: 100,000 tags (each with its package),
// 20,000 textures, 20,000 sounds and one tag of 1 MiB, generated into a
// temporary folder at start. Measures opening the installation, the searches,
// listing the root folder and reading the large tag with its JSON encoding,
// and reports the heap's peak while the installation opens.
//
//     build/bin/bench_catalog [benchmark options]

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/sample/sample_install.hpp"

// ---- heap accounting: live bytes and their peak ----

namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(void* p) {
    if (!p) return;
    const std::int64_t now =
        g_live.fetch_add(std::int64_t(malloc_usable_size(p))) + std::int64_t(malloc_usable_size(p));
    std::int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
void note_free(void* p) {
    if (p) g_live.fetch_sub(std::int64_t(malloc_usable_size(p)));
}
}  // namespace

// The replacements below pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace brundax;
using namespace brundax::app;

struct Fixture {
    testkit::TempDir dir;
    std::string paks;
    AppState state;
    std::uint64_t big = 0;

    Fixture() {
        ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        sample::SampleOptions options;
        options.extra_tags = 100'000;
        options.extra_textures = 20'000;
        options.extra_sounds = 20'000;
        options.big_tag_bytes = 1 << 20;
        paks = testkit::write_install(dir.path() / "game", sample::sample_install_spec(options)).paks_dir.string();
        if (!open_install(paks, "", state)) std::abort();
        auto guard = state.install.lock();
        big = *find_tag(***guard, "blob", "objects/big/payload");
        std::printf("installation: %zu tags, %zu textures, %zu sounds, %zu files\n", (**guard)->tags.size(),
                    (**guard)->textures.size(), (**guard)->sounds.size(), (**guard)->files.size());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OpenInstall(benchmark::State& st) {
    Fixture& f = fixture();
    std::int64_t peak = 0;
    for (auto _ : st) {
        // The old installation goes first, so that the peak is the new one's.
        {
            auto guard = f.state.install.lock();
            (**guard).reset();
        }
        const std::int64_t before = g_live.load();
        g_peak.store(before);
        auto summary = open_install(f.paks, "", f.state);
        if (!summary) st.SkipWithError("open failed");
        peak = std::max(peak, g_peak.load() - before);
        benchmark::DoNotOptimize(summary);
    }
    st.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
}
BENCHMARK(BM_OpenInstall)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(false);

// The parts of the open: reading the containers' tables, the pak indexes, and the catalogue build.
void BM_OpenParts(benchmark::State& st) {
    Fixture& f = fixture();
    double containers = 0, paks = 0, catalog = 0;
    for (auto _ : st) {
        Install in;
        auto t0 = std::chrono::steady_clock::now();
        in.containers = *iostore::open_container_dir(f.paks);
        auto t1 = std::chrono::steady_clock::now();
        in.pak_files = *iostore::open_pak_dir(f.paks);
        auto t2 = std::chrono::steady_clock::now();
        build_catalog(in);
        auto t3 = std::chrono::steady_clock::now();
        containers += std::chrono::duration<double, std::milli>(t1 - t0).count();
        paks += std::chrono::duration<double, std::milli>(t2 - t1).count();
        catalog += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    st.counters["containers_ms"] = containers / double(st.iterations());
    st.counters["paks_ms"] = paks / double(st.iterations());
    st.counters["catalog_ms"] = catalog / double(st.iterations());
}
BENCHMARK(BM_OpenParts)->Unit(benchmark::kMillisecond)->Iterations(3);

// One search command, with the number of rows it gives.
template <auto Search>
void BM_Search(benchmark::State& st, const char* query) {
    Fixture& f = fixture();
    std::size_t rows = 0;
    for (auto _ : st) {
        auto r = Search(f.state, query);
        rows = r->size();
        benchmark::DoNotOptimize(r);
    }
    st.counters["rows"] = double(rows);
}
constexpr auto BM_SearchTags = BM_Search<search_tags>;
constexpr auto BM_SearchFiles = BM_Search<search_files>;

BENCHMARK_CAPTURE(BM_SearchTags, common_500, "item")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchTags, rare, "item99999")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchTags, group, "proj")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchTags, none, "no such tag")->Unit(benchmark::kMicrosecond);
// In every tag's full path but in none of their paths: the worst case of a
// search that skips the text between the paths.
BENCHMARK_CAPTURE(BM_SearchTags, outside_paths, "meteorite")->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(BM_SearchFiles, common_500, "t_gen")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchFiles, rare, "300123.wem")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchFiles, none, "no such file")->Unit(benchmark::kMicrosecond);

void BM_ListDirRoot(benchmark::State& st) {
    Fixture& f = fixture();
    for (auto _ : st) benchmark::DoNotOptimize(list_dir(f.state, ""));
}
BENCHMARK(BM_ListDirRoot)->Unit(benchmark::kMillisecond);

void BM_ListDirLarge(benchmark::State& st) {
    Fixture& f = fixture();
    for (auto _ : st) benchmark::DoNotOptimize(list_dir(f.state, "tags/generated/area7/set3"));
}
BENCHMARK(BM_ListDirLarge)->Unit(benchmark::kMicrosecond);

void BM_ReadBigTagJson(benchmark::State& st) {
    Fixture& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto view = read_tag(f.state, f.big);
        if (!view) {
            st.SkipWithError(view.error().c_str());
            break;
        }
        const std::string json = to_json(*view);
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    st.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_ReadBigTagJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
