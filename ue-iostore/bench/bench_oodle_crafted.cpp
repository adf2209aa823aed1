// bench_oodle_crafted FOLDER...: times the built-in decoder on hand-built
// blocks of 256 KiB made of nothing but tiny arrays (the worst work per byte
// the format lets a stream ask for) beside the shared streams of FOLDERs.
// Prints the slowest shared stream's time per 256 KiB of output, then one
// line per crafted block: name, refused or ok, microseconds, times the
// slowest shared stream, decoding-table entries built; then the number of crafted blocks
// and of those over 20 times. Exits 1 when any is over.

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "oodle_crafted.hpp"
#include "oodle_manifest.hpp"
#include "ue_iostore/oodle_builtin.hpp"

namespace ov = brundax::iostore::oodle_vectors;
namespace oc = brundax::iostore::oodle_crafted;
using brundax::iostore::builtin_oodle_decode;

namespace {

constexpr std::size_t kBlock = 0x40000;

// Seconds per decode, best of five rounds of at least 0.05 s each.
double seconds_per_decode(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, bool* ok) {
    using clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        std::size_t runs = 0;
        double seconds = 0;
        const auto start = clock::now();
        do {
            *ok = builtin_oodle_decode(in, out);
            ++runs;
            seconds = std::chrono::duration<double>(clock::now() - start).count();
        } while (seconds < 0.05);
        best = std::min(best, seconds / double(runs));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_oodle_crafted FOLDER...\n");
        return 2;
    }
    if (sodium_init() < 0) return 2;
    double slowest = 0;
    std::string slowest_name;
    for (int i = 1; i < argc; ++i) {
        const std::string folder = argv[i];
        auto manifest = ov::read_manifest(folder);
        if (!manifest) {
            std::fprintf(stderr, "cannot read %s/MANIFEST.tsv\n", folder.c_str());
            return 2;
        }
        for (const ov::Entry& e : *manifest) {
            if (e.raw_size < kBlock) continue;  // streams of at least one whole block
            auto data = ov::read_file(folder + "/" + e.name + ".oodle");
            if (!data) continue;
            std::vector<std::uint8_t> out(e.raw_size);
            bool ok = false;
            const double per_block = seconds_per_decode(*data, out, &ok) * double(kBlock) / double(e.raw_size);
            if (ok && per_block > slowest) {
                slowest = per_block;
                slowest_name = e.name;
            }
        }
    }
    if (slowest_name.empty()) {
        std::fprintf(stderr, "no stream of 256 KiB or more\n");
        return 2;
    }
    std::printf("slowest\t%s\t%.1f\n", slowest_name.c_str(), slowest * 1e6);

    struct Case {
        const char* name;
        oc::Bytes block;
    };
    const Case cases[] = {
        {"rle-leaf", oc::tiled_block(oc::rle_leaf(), oc::kRleLeafOut, kBlock)},
        {"rle-padded", oc::tiled_block(oc::rle_padded('r', 63), 63, kBlock)},
        {"rle-most-commands", oc::tiled_block(oc::rle_padded('r', 19, 68), 19, kBlock)},
        {"rle-memset", oc::tiled_block(oc::rle_plain('m', 2), 2, kBlock)},
        {"tans-2048", oc::tiled_block(oc::tans_leaf(), oc::kTansLeafOut, kBlock)},
        {"huffman-2", oc::tiled_block(oc::huffman_leaf_small(), oc::kHuffmanSmallOut, kBlock)},
        {"huffman-2048", oc::tiled_block(oc::huffman_leaf_2048(), oc::kHuffman2048Out, kBlock)},
    };
    int over = 0;
    std::vector<std::uint8_t> out(kBlock);
    for (const Case& c : cases) {
        bool ok = false;
        const double t = seconds_per_decode(c.block, out, &ok);
        brundax::iostore::builtin_oodle_take_work();
        builtin_oodle_decode(c.block, out);
        const double ratio = t / slowest;
        if (ratio > 20) ++over;
        std::printf("%s\t%s\t%.1f\t%.1fx\t%llu\n", c.name, ok ? "ok" : "refused", t * 1e6, ratio,
                    static_cast<unsigned long long>(brundax::iostore::builtin_oodle_take_work().table_entries));
    }
    std::printf("%zu crafted blocks\t%d over 20x\n", std::size(cases), over);
    return over ? 1 : 0;
}
