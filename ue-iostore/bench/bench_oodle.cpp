// bench_oodle FOLDER: decodes every stream of FOLDER/MANIFEST.tsv many times
// on one thread with the built-in decoder, checks size and SHA-256, and
// prints one line per stream: name, codec, MB/s of output (10^6 bytes per
// second, best of five rounds), ok (or FAIL and the reason); then the
// number of streams and of failures.

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "oodle_manifest.hpp"
#include "ue_iostore/oodle_builtin.hpp"

namespace ov = brundax::iostore::oodle_vectors;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_oodle FOLDER\n");
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "libsodium failed to initialise\n");
        return 2;
    }
    const std::string folder = argv[1];
    auto manifest = ov::read_manifest(folder);
    if (!manifest) {
        std::fprintf(stderr, "cannot read %s/MANIFEST.tsv\n", folder.c_str());
        return 2;
    }
    int failures = 0;
    for (const ov::Entry& e : *manifest) {
        auto fail = [&](const char* why) {
            std::printf("%s\t%s\tFAIL\t%s\n", e.name.c_str(), e.codec.c_str(), why);
            ++failures;
        };
        auto data = ov::read_file(folder + "/" + e.name + ".oodle");
        if (!data) {
            fail("cannot read the stream");
            continue;
        }
        std::vector<std::uint8_t> out(e.raw_size);
        if (!brundax::iostore::builtin_oodle_decode(*data, out)) {
            fail("decode failed");
            continue;
        }
        if (ov::sha256_hex(out.data(), out.size()) != e.raw_sha256) {
            fail("SHA-256 mismatch");
            continue;
        }
        // Five rounds of at least 0.1 s (or 32 MiB of output) each; the
        // fastest round counts, which keeps other load on the machine out of
        // the figure as far as possible.
        using clock = std::chrono::steady_clock;
        const std::size_t per_run = e.raw_size ? e.raw_size : 1;
        bool ok = true;
        double best = 0;
        for (int round = 0; round < 5 && ok; ++round) {
            std::size_t runs = 0;
            double seconds = 0;
            auto start = clock::now();
            do {
                ok = brundax::iostore::builtin_oodle_decode(*data, out);
                ++runs;
                seconds = std::chrono::duration<double>(clock::now() - start).count();
            } while (ok && seconds < 0.1 && runs * per_run < (std::size_t(32) << 20));
            if (seconds > 0) best = std::max(best, double(runs) * double(e.raw_size) / seconds / 1e6);
        }
        if (!ok || ov::sha256_hex(out.data(), out.size()) != e.raw_sha256) {
            fail("repeated decode differs");
            continue;
        }
        std::printf("%s\t%s\t%.1f\tok\n", e.name.c_str(), e.codec.c_str(), best);
    }
    std::printf("%zu streams\t%d failures\n", manifest->size(), failures);
    return failures ? 1 : 0;
}
