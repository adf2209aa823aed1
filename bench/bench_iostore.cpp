// Opening a folder of IoStore containers holding 200,000 chunks in all, measured
// against a plain read of the same .utoc bytes, and reading chunks at random; and
// the crafted containers and archives that must cost no more than their bytes.
//   build/bin/bench_iostore [--benchmark_filter=...]
// Counters: `peak_over_tables` is the open's peak heap use divided by the .utoc
// bytes; `kept_over_tables` what the opened containers keep, divided likewise.
#include <testkit/iostore_builder.hpp>
#include <ue_iostore/container.hpp>
#include <ue_iostore/pak.hpp>
#include <ue_iostore/work.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <unistd.h>

#include "heap_count.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brundax;

constexpr std::size_t kContainers = 4;
constexpr std::size_t kChunksPerContainer = 50000;

struct Folder {
    fs::path dir;
    std::uint64_t utoc_bytes = 0;
    Folder() {
        dir = fs::temp_directory_path() / ("brundax-bench-iostore-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::uint32_t seed = 1;
        for (std::size_t k = 0; k < kContainers; ++k) {
            std::vector<testkit::TocChunk> chunks;
            chunks.reserve(kChunksPerContainer);
            for (std::size_t i = 0; i < kChunksPerContainer; ++i, ++seed) {
                testkit::TocChunk c;
                c.id = (std::uint64_t{k} << 40) | i;
                c.chunk_type = static_cast<std::uint8_t>(1 + i % 2);
                c.data = testkit::pattern_bytes(64 + seed % 400, seed);
                c.path = "Meteorite/Content/Blam/Group" + std::to_string(i % 37) + "/Sub" + std::to_string(i % 11) +
                         "/tag_" + std::to_string(i) + (i % 2 ? ".ubulk" : ".uasset");
                c.compress = i % 5 != 0;
                chunks.push_back(std::move(c));
            }
            testkit::TocOptions o;
            o.mount_point = "../../../";
            auto built = testkit::build_container(chunks, o);
            utoc_bytes += built.utoc.size();
            testkit::write_container(dir, "pakchunk" + std::to_string(k) + "-Windows", built);
        }
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_PlainReadOfUtocBytes(benchmark::State& state) {
    auto& f = folder();
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(f.dir))
        if (e.path().extension() == ".utoc") paths.push_back(e.path());
    for (auto _ : state) {
        std::uint64_t n = 0;
        for (const auto& p : paths) {
            std::ifstream in(p, std::ios::binary);
            std::vector<char> bytes(fs::file_size(p));
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            n += bytes.size();
            benchmark::DoNotOptimize(bytes.data());
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.utoc_bytes));
}
BENCHMARK(BM_PlainReadOfUtocBytes)->Unit(benchmark::kMillisecond);

void BM_OpenContainerDir(benchmark::State& state) {
    auto& f = folder();
    std::int64_t peak = 0, kept = 0;
    for (auto _ : state) {
        const auto before = bench::restart_heap_peak();
        auto list = iostore::open_container_dir(f.dir);
        peak = bench::heap_peak() - before;
        kept = bench::heap_live() - before;
        if (!list || list->size() != kContainers) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(list);
        // Releasing the containers is not part of the open.
        state.PauseTiming();
        list = std::vector<iostore::Container>{};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.utoc_bytes));
    state.counters["chunks"] = static_cast<double>(kContainers * kChunksPerContainer);
    state.counters["utoc_bytes"] = static_cast<double>(f.utoc_bytes);
    state.counters["peak_over_tables"] = static_cast<double>(peak) / static_cast<double>(f.utoc_bytes);
    state.counters["kept_over_tables"] = static_cast<double>(kept) / static_cast<double>(f.utoc_bytes);
}
BENCHMARK(BM_OpenContainerDir)->Unit(benchmark::kMillisecond);

void read_random(benchmark::State& state, std::optional<std::uint64_t> limit) {
    auto list = iostore::open_container_dir(folder().dir);
    if (!list) {
        state.SkipWithError("open failed");
        return;
    }
    std::mt19937_64 rng(42);
    const std::vector<fs::path> no_oodle;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const auto& c = (*list)[rng() % list->size()];
        const auto& e = c.entries[rng() % c.entries.size()];
        auto r = iostore::read_container_chunk(c, e, limit, no_oodle);
        if (!r) {
            state.SkipWithError("read failed");
            break;
        }
        bytes += r->size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ReadRandomChunk(benchmark::State& state) { read_random(state, std::nullopt); }
BENCHMARK(BM_ReadRandomChunk)->Unit(benchmark::kMicrosecond);

void BM_ReadRandomChunkHeader(benchmark::State& state) { read_random(state, 76); }
BENCHMARK(BM_ReadRandomChunkHeader)->Unit(benchmark::kMicrosecond);

// Crafted inputs. A chunk of 250 blocks that all name one stored zlib block of
// 8 MiB of zeros (8 KiB in the .ucas): a 2 GiB chunk, read whole as a tag would be.
// Counters: `out_bytes` what the read gave (0 when it was refused), `peak_bytes`
// the read's peak heap use.
void BM_ReadChunkOfBlocksNamingOneStoredBlock(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("brundax-bench-alias-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    testkit::TocChunk chunk;
    chunk.id = 1;
    chunk.chunk_type = 2;
    chunk.data.assign(std::size_t{8} << 20, 0);
    chunk.path = "Meteorite/Content/Tags/big/huge-weap.ubulk";
    testkit::TocOptions o;
    o.block_size = 8u << 20;
    auto opened = iostore::open_container(testkit::write_container(dir, "alias", testkit::build_container({chunk}, o)));
    if (!opened || opened->blocks.size() != 1) {
        state.SkipWithError("container failed");
        return;
    }
    iostore::Container c = std::move(*opened);
    c.blocks.assign(250, c.blocks[0]);
    iostore::ContainerEntry e = c.entries[0];
    e.length = std::uint64_t{250} << 23;
    const std::vector<fs::path> no_oodle;
    std::uint64_t out = 0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        const auto before = bench::restart_heap_peak();
        auto r = iostore::read_container_chunk(c, e, std::nullopt, no_oodle);
        out = r ? r->size() : 0;
        peak = bench::heap_peak() - before;
    }
    state.counters["out_bytes"] = static_cast<double>(out);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_ReadChunkOfBlocksNamingOneStoredBlock)->Unit(benchmark::kMillisecond)->Iterations(1);

// Crafted inputs. 76-byte header reads of chunks that each start a 15 MiB block
// of zeros (zlib: 15 KB stored; Oodle: 60 fill quanta of 6 bytes), as a tag
// scan reads them; against the same reads of 64 KiB blocks (arg 0: zlib, 1:
// Oodle). Counter: `decoded_per_read` the bytes decoded per read.
void read_headers(benchmark::State& state, std::uint32_t block_size) {
    const bool oodle = state.range(0) != 0;
    const fs::path dir = fs::temp_directory_path() / ("brundax-bench-heads-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<testkit::TocChunk> chunks;
    for (std::uint64_t k = 0; k < 16; ++k) {
        testkit::TocChunk chunk;
        chunk.id = k + 1;
        chunk.data.assign(block_size, 0);
        chunk.path = "Meteorite/Content/Tags/t" + std::to_string(k) + "-weap.ubulk";
        chunks.push_back(std::move(chunk));
    }
    testkit::TocOptions o;
    o.block_size = block_size;
    o.method = oodle ? "Oodle" : "Zlib";
    auto opened = iostore::open_container(testkit::write_container(dir, "heads", testkit::build_container(chunks, o)));
    if (!opened) {
        state.SkipWithError("container failed");
        return;
    }
    const std::vector<fs::path> no_oodle;
    const std::uint64_t before = iostore::reader_work().bytes_decoded;
    std::uint64_t reads = 0;
    for (auto _ : state)
        for (const iostore::ContainerEntry& e : opened->entries) {
            benchmark::DoNotOptimize(iostore::read_container_chunk(*opened, e, 76, no_oodle));
            ++reads;
        }
    state.counters["decoded_per_read"] =
        static_cast<double>(iostore::reader_work().bytes_decoded - before) / static_cast<double>(reads);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
void BM_HeaderReadsOfLargeBlocks(benchmark::State& state) { read_headers(state, 15u << 20); }
BENCHMARK(BM_HeaderReadsOfLargeBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
void BM_HeaderReadsOfRealSizedBlocks(benchmark::State& state) { read_headers(state, 64u << 10); }
BENCHMARK(BM_HeaderReadsOfRealSizedBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A .pak whose full directory index lists N files that all name one encoded entry
// of 65,535 blocks (256 KiB of block lengths). Counters: `pak_bytes` the archive's
// size, `peak_bytes` and `kept_bytes` the open's peak heap use and what the opened
// archive holds.
void BM_OpenPakOfOneEntryNamedByManyFiles(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / ("brundax-bench-entry-" + std::to_string(::getpid()) + ".pak");
    testkit::PakOptions o;
    for (std::int64_t i = 1; i < state.range(0); ++i) o.records.push_back({"Other/", std::to_string(i) + ".bin", 0});
    const testkit::Bytes pak =
        testkit::build_pak({{"Other/", "0.bin", testkit::Bytes(65535, 0), true, 1, false}}, o);
    testkit::write_file(path, pak);
    std::int64_t peak = 0, kept = 0;
    for (auto _ : state) {
        const auto before = bench::restart_heap_peak();
        auto opened = iostore::read_pak_index(path);
        peak = bench::heap_peak() - before;
        kept = bench::heap_live() - before;
        if (!opened || opened->entries.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("open failed");
            break;
        }
        state.PauseTiming();
        opened = iostore::PakFile{};
        state.ResumeTiming();
    }
    state.counters["pak_bytes"] = static_cast<double>(pak.size());
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["kept_bytes"] = static_cast<double>(kept);
    std::error_code ec;
    fs::remove(path, ec);
}
BENCHMARK(BM_OpenPakOfOneEntryNamedByManyFiles)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
