// Packs, writes and verifies a mod container of many chunks and compares the rate
// with a plain copy of the same bytes.
//
//   bench_pack [chunks] [MiB] [folder]     defaults: 10000 chunks, 256 MiB, a temporary folder

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "blam_pack/pack.hpp"
#include "testkit/install.hpp"

namespace {

using namespace brundax;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void save(const fs::path& path, const pack::Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// A buffered copy, as a file manager would make it.
void plain_copy(const fs::path& from, const fs::path& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!in || !out) std::exit(1);
    std::vector<char> buf(1 << 20);
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;)
        if (std::fwrite(buf.data(), 1, n, out) != n) std::exit(1);
    std::fclose(in);
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t chunk_count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const std::uint64_t total = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256) << 20;
    testkit::TempDir tmp;
    const fs::path dir = argc > 3 ? fs::path(argv[3]) : tmp.path();
    fs::create_directories(dir);

    // Chunk sizes between 1/4 and 7/4 of the mean, summing exactly to the total.
    std::vector<std::uint64_t> sizes(chunk_count);
    const std::uint64_t mean = total / chunk_count;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < chunk_count; ++i) {
        sizes[i] = mean / 4 + (i * 2654435761u) % (mean * 3 / 2 + 1);
        sum += sizes[i];
    }
    for (std::size_t i = 0; sum != total; i = (i + 1) % chunk_count) {  // spread the difference
        const std::uint64_t step = std::min<std::uint64_t>(sum > total ? sum - total : total - sum, 4096);
        if (sum > total && sizes[i] > step)
            sizes[i] -= step, sum -= step;
        else if (sum < total)
            sizes[i] += step, sum += step;
    }

    // The source container: the same chunk ids, each beside its package (not timed).
    testkit::ContainerSpec source;
    source.name = "source";
    for (std::size_t i = 0; i < chunk_count; ++i)
        source.files.push_back(testkit::tag_file("bench/t" + std::to_string(i), "weap", pack::Bytes(16, 1)));
    auto container = iostore::open_container(testkit::write_container_files(dir, source));
    if (!container) {
        std::fprintf(stderr, "%s\n", iostore::format_container_error(container.error()).c_str());
        return 1;
    }
    std::vector<pack::EditedChunk> edits(chunk_count);
    pack::Bytes concatenated;
    concatenated.reserve(total);
    for (std::size_t i = 0; i < chunk_count; ++i) {
        const auto& path = source.files[i].path;
        edits[i].name = path;
        edits[i].payload = testkit::noise(sizes[i], i);
        edits[i].entry = container->entries.at(container->files.at(path));
        edits[i].old_len = sizes[i];
        concatenated.insert(concatenated.end(), edits[i].payload.begin(), edits[i].payload.end());
    }
    save(dir / "plain.bin", concatenated);
    concatenated = {};

    const double mb = static_cast<double>(total) / 1e6;
    std::printf("%zu chunks, %.1f MB\n", chunk_count, mb);

    // Each side runs twice, into fresh files, and the second run counts: the first warms
    // the page cache and the allocator.
    double copy_s = 0;
    for (int run = 0; run < 2; ++run) {
        fs::remove(dir / "plain-copy.bin");
        const auto t0 = Clock::now();
        plain_copy(dir / "plain.bin", dir / "plain-copy.bin");
        copy_s = seconds_since(t0);
    }

    double pack_s = 0, write_s = 0, verify_s = 0;
    for (int run = 0; run < 2; ++run) {
        fs::remove(dir / "mod.utoc");
        fs::remove(dir / "mod.ucas");
        std::vector<pack::EditedChunk> input = run == 0 ? edits : std::move(edits);
        auto t0 = Clock::now();
        // The build gives its payloads up to the packer, which moves them instead of copying.
        auto packed = pack::pack_edited_chunks(*container, {}, std::move(input));
        if (!packed) {
            std::fprintf(stderr, "%s\n", packed.error().c_str());
            return 1;
        }
        pack_s = seconds_since(t0);
        t0 = Clock::now();
        save(dir / "mod.utoc", packed->toc);
        save(dir / "mod.ucas", packed->ucas);
        write_s = seconds_since(t0);
        t0 = Clock::now();
        auto verified = pack::verify_packed_container(dir / "mod.utoc", {}, packed->payloads);
        if (!verified) {
            std::fprintf(stderr, "%s\n", verified.error().c_str());
            return 1;
        }
        verify_s = seconds_since(t0);
    }
    const double total_s = pack_s + write_s + verify_s;

    std::printf("plain copy           %8.3f s %9.1f MB/s\n", copy_s, mb / copy_s);
    std::printf("pack (in memory)     %8.3f s %9.1f MB/s\n", pack_s, mb / pack_s);
    std::printf("write .utoc/.ucas    %8.3f s %9.1f MB/s\n", write_s, mb / write_s);
    std::printf("verify (read back)   %8.3f s %9.1f MB/s\n", verify_s, mb / verify_s);
    std::printf("pack+write+verify    %8.3f s %9.1f MB/s  (%.2fx the copy's time)\n", total_s, mb / total_s,
                total_s / copy_s);
    return 0;
}
