// The catalogue on a large installation: 100,000 tags (each with its package),
// 20,000 textures, 20,000 sounds and one tag of 1 MiB, generated into a
// temporary folder at start. Measures opening the installation, the searches,
// listing the root folder and reading the large tag with its JSON encoding,
// and reports the heap's peak while the installation opens. Crafted Paks
// folders (the sample installation beside containers made to be costly: many
// containers holding one tag, many records naming one event package) are
// opened, listed and read as well, each written on first use.
//
//     build/bin/bench_catalog [benchmark options]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/app/sounds.hpp"
#include "brundax/sample/sample_install.hpp"
#include "heap_count.hpp"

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
        const std::int64_t before = bench::restart_heap_peak();
        auto summary = open_install(f.paks, "", f.state);
        if (!summary) st.SkipWithError("open failed");
        peak = std::max(peak, bench::heap_peak() - before);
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

// ---- crafted Paks folders ----

// The sample installation with more containers beside its own, written by
// `write` into its Paks folder on first use and kept for the run.
const std::string& crafted_paks(const std::string& name, const std::function<void(const std::string&)>& write) {
    struct Folder {
        testkit::TempDir dir;
        std::string paks;
    };
    static std::map<std::string, std::unique_ptr<Folder>> folders;
    std::unique_ptr<Folder>& f = folders[name];
    if (!f) {
        f = std::make_unique<Folder>();
        ::setenv("XDG_CONFIG_HOME", (f->dir.path() / "config").c_str(), 1);  // where opening remembers the folder
        f->paks = testkit::write_install(f->dir.path() / "game", sample::sample_install_spec()).paks_dir.string();
        write(f->paks);
    }
    return f->paks;
}

// `n` containers, each of one tag file and its package, both the same in all.
const std::string& copies_of_one_tag(int n) {
    return crafted_paks("copies" + std::to_string(n), [n](const std::string& paks) {
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "mod%05d", i);
            testkit::ContainerSpec c;
            c.name = name;
            c.files = testkit::tag_files("a/x", "weap", testkit::Bytes(64, 1));
            testkit::write_container_files(paks, c);
        }
    });
}

// One container whose directory index lists `n` audio packages at one table
// entry: an event package naming the sample's Media/200.wem (and, with
// `sources`, 4,000 source names of 250 characters), padded to `size` bytes and
// stored in one zlib block of 8 MiB.
const std::string& one_shared_event(int n, bool sources, std::size_t size) {
    const std::string name = "events" + std::to_string(n) + (sources ? "s" : "") + std::to_string(size);
    return crafted_paks(name, [=](const std::string& paks) {
        std::vector<std::string> names = {"Media/200.wem"};
        if (sources)
            for (int i = 0; i < 4000; ++i) {
                const std::string k = std::to_string(i);
                names.push_back(std::string(246 - k.size(), 'a') + k + ".wav");
            }
        testkit::Bytes package(52, 0);
        auto put32 = [&](std::uint32_t v) {
            for (int b = 0; b < 4; ++b) package.push_back(std::uint8_t(v >> (8 * b)));
        };
        put32(std::uint32_t(names.size()));
        package.resize(package.size() + 12 + 8 * names.size(), 0);
        for (const std::string& s : names) {
            package.push_back(std::uint8_t(s.size() >> 8));
            package.push_back(std::uint8_t(s.size()));
        }
        for (const std::string& s : names) package.insert(package.end(), s.begin(), s.end());
        package.resize(std::max(package.size(), size), 0);
        testkit::ContainerFile f = testkit::audio_package("Events/Play_Fan000000", package);
        for (int i = 1; i < n; ++i) {
            char path[80];
            std::snprintf(path, sizeof path, "Meteorite/Content/Audio/Events/Play_Fan%06d.uasset", i);
            f.aliases.push_back(path);
        }
        testkit::ContainerSpec c;
        c.name = "events";
        c.compression = testkit::BlockCompression::Zlib;
        c.block_size = 8 << 20;
        c.files = {f};
        testkit::write_container_files(paks, c);
    });
}

// Opening a folder of `n` containers that hold the same tag: a row per copy.
void BM_OpenCopiesOfOneTag(benchmark::State& st) {
    const std::string& paks = copies_of_one_tag(int(st.range(0)));
    std::size_t tags = 0;
    for (auto _ : st) {
        AppState state;
        if (!open_install(paks, "", state)) st.SkipWithError("open failed");
        tags = (**state.install.lock())->tags.size();
    }
    st.counters["tags"] = double(tags);
}
BENCHMARK(BM_OpenCopiesOfOneTag)->Arg(5000)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first list_sounds of an installation (which builds the event index) and
// the first read_sound of Media/200.wem, when `n` records name one event package.
template <bool Read>
void BM_SoundsOfOneSharedEvent(benchmark::State& st, bool sources, std::size_t size) {
    const std::string& paks = one_shared_event(int(st.range(0)), sources, size);
    std::size_t bytes = 0, events = 0;
    std::int64_t peak = 0;
    for (auto _ : st) {
        st.PauseTiming();
        AppState state;
        if (!open_install(paks, "", state)) st.SkipWithError("open failed");
        const std::int64_t before = bench::restart_heap_peak();
        st.ResumeTiming();
        if constexpr (Read) {
            auto view = read_sound(state, 0);  // Media/200.wem sorts first
            if (!view) {
                st.SkipWithError(view.error().c_str());
                break;
            }
            events = view->events.size();
            bytes = to_json(*view).size();
        } else {
            auto rows = list_sounds(state, "");
            if (!rows) {
                st.SkipWithError(rows.error().c_str());
                break;
            }
            bytes = to_json(*rows).size();
        }
        peak = std::max(peak, bench::heap_peak() - before);
    }
    if (Read) st.counters["events"] = double(events);
    st.counters["answer_bytes"] = double(bytes);
    st.counters["peak_heap_MiB"] = double(peak) / (1 << 20);
}
constexpr auto BM_ListSoundsOfOneSharedEvent = BM_SoundsOfOneSharedEvent<false>;
constexpr auto BM_ReadSoundOfOneSharedEvent = BM_SoundsOfOneSharedEvent<true>;
// The 8 MiB package of the reproductions, and one of its name batch's own size.
BENCHMARK_CAPTURE(BM_ListSoundsOfOneSharedEvent, package_8MiB, false, std::size_t(8) << 20)
    ->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadSoundOfOneSharedEvent, sources_4000_package_8MiB, true, std::size_t(8) << 20)
    ->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadSoundOfOneSharedEvent, sources_4000_package_1MiB, true, std::size_t(0))
    ->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
