// The playback conversion of Wwise media: every .wem of a folder goes through
// the same path as play_sound (inspection, the rebuild into Ogg Vorbis with the
// codebook sets in order, the decode check), repeated until it has run for a
// while, and the speed is reported in megabytes of input per second of
// processor time (one core).
//
//     build/bin/bench_wwise [FOLDER] [--out DIR]
//
// FOLDER defaults to ../shared/testdata/wwise. With --out each playable result
// is also written as DIR/NAME.ogg (or .wav) for a stock player or decoder.
// Output: "name<TAB>MB/s<TAB>via|error" per file, then a summary line.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "brundax/app/sounds.hpp"
#include "brundax/platform/files.hpp"

namespace fs = std::filesystem;

// Processor time of this process: the figure stays honest on a busy machine.
static double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
    fs::path folder = "../shared/testdata/wwise";
    std::optional<fs::path> out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) out = argv[++i];
        else if (arg.starts_with("--")) {
            std::fprintf(stderr, "usage: bench_wwise [FOLDER] [--out DIR]\n");
            return 2;
        } else folder = arg;
    }
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".wem") files.push_back(entry.path());
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());
    if (out) fs::create_directories(*out, ec);

    double total_bytes = 0, total_seconds = 0;
    std::size_t converted = 0;
    for (const fs::path& file : files) {
        auto text = brundax::platform::read_file(file);
        if (!text) {
            std::printf("%s\t0\t%s\n", file.filename().c_str(), text.error().c_str());
            continue;
        }
        const std::vector<std::uint8_t> bytes(text->begin(), text->end());
        auto first = brundax::app::playable_sound(bytes);
        if (!first) {
            std::printf("%s\t0\t%s\n", file.filename().c_str(), first.error().c_str());
            continue;
        }
        // Repeat for at least 0.3 s so that small files measure steadily.
        std::size_t runs = 0;
        const double start = cpu_seconds();
        double seconds = 0;
        do {
            auto again = brundax::app::playable_sound(bytes);
            if (!again) break;
            ++runs;
            seconds = cpu_seconds() - start;
        } while (seconds < 0.3);
        const double mbps = runs ? double(bytes.size()) * double(runs) / seconds / 1e6 : 0;
        total_bytes += double(bytes.size()) * double(runs);
        total_seconds += seconds;
        ++converted;
        std::printf("%s\t%.1f\t%s\n", file.filename().c_str(), mbps, first->via.c_str());
        if (out) {
            const fs::path dest = *out / (file.stem().string() + (first->mime == "audio/ogg" ? ".ogg" : ".wav"));
            if (auto written = brundax::platform::write_file_atomic(dest, first->bytes, 0644); !written)
                std::fprintf(stderr, "%s\n", written.error().c_str());
        }
    }
    std::printf("summary\t%.1f\t%zu of %zu files converted (MB/s of input over all runs)\n",
                total_seconds > 0 ? total_bytes / total_seconds / 1e6 : 0.0, converted, files.size());
    return converted == files.size() ? 0 : 1;
}
