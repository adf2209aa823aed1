// crafted_events DIR: writes installations whose Paks folders hold, beside the
// sample installation, audio packages crafted to make the sound event index
// (the first list_sounds or read_sound) cost far more than their bytes, for
// measuring brundax-cmd on them. Each goes to DIR/<name>; its Paks folder is
// DIR/<name>/Meteorite/Content/Paks.
//   sample                 the sample installation alone
//   own-oodle-blocks       2,000 event packages of 4 MiB of zeros, each at the start
//                          of an Oodle block of 8 MiB of its own (fills: 400 stored
//                          bytes a package, 0.8 MB of .ucas)
//   batch-to-the-end       2,000 event packages of 4 MiB, each a zlib block of its
//                          own, whose name batch claims 64 names of zeros that
//                          reach the package's end (4 KB stored a package, 8 MB)
//   batch-in-its-allowance the same with batches that end as far past the first read
//                          as the stored bytes of the package's block allow
// crafted_events --index PAKS: opens the installation of PAKS and builds its sound
// event index, and prints the blocks and bytes that decoded, and the time it took.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/sound_index.hpp"
#include "brundax/sample/sample_install.hpp"
#include "testkit/install.hpp"
#include "ue_iostore/work.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brundax;

constexpr int kPackages = 2000;
constexpr std::size_t kPackageBytes = 4u << 20;

fs::path sample_paks(const fs::path& root) {
    return testkit::write_install(root, sample::sample_install_spec()).paks_dir;
}

std::vector<std::string> event_paths() {
    std::vector<std::string> paths;
    for (int k = 0; k < kPackages; ++k)
        paths.push_back(testkit::audio_package("Events/Play_Crafted" + std::to_string(k), {}).path);
    return paths;
}

int measure_index(const std::string& paks) {
    auto install = app::build_install(paks, "");
    if (!install) {
        std::fprintf(stderr, "%s\n", install.error().c_str());
        return 1;
    }
    const iostore::ReaderWork before = iostore::reader_work();
    const auto start = std::chrono::steady_clock::now();
    const app::SoundEventIndex& index = app::sound_index(**install);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu events, %llu blocks and %llu bytes decoded, %.3f s\n", index.all_events.size(),
                static_cast<unsigned long long>(iostore::reader_work().blocks_decoded - before.blocks_decoded),
                static_cast<unsigned long long>(iostore::reader_work().bytes_decoded - before.bytes_decoded),
                took.count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--index") return measure_index(argv[2]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: crafted_events DIR | crafted_events --index PAKS\n");
        return 2;
    }
    const fs::path dir = argv[1];
    sample_paks(dir / "sample");
    testkit::write_container(sample_paks(dir / "own-oodle-blocks"), "pakchunk98-Mod",
                             testkit::build_repeated_container("pakchunk98-Mod", event_paths(),
                                                               testkit::Bytes(8u << 20, 0),
                                                               testkit::BlockCompression::Oodle, kPackageBytes));
    testkit::write_container(sample_paks(dir / "batch-to-the-end"), "pakchunk98-Mod",
                             testkit::build_repeated_container("pakchunk98-Mod", event_paths(),
                                                               testkit::name_batch_to_the_end(kPackageBytes),
                                                               testkit::BlockCompression::Zlib, kPackageBytes));
    // A batch that ends as far past the first read as the allowance of its stored bytes reaches.
    const testkit::BuiltContainer one = testkit::build_repeated_container(
        "pakchunk98-Mod", {event_paths().front()}, testkit::name_batch_to_the_end(kPackageBytes),
        testkit::BlockCompression::Zlib, kPackageBytes);
    const std::uint64_t stored = one.partitions.front().size() - 16;  // less the rounding to 16 bytes, at most
    const std::size_t reach = (app::kFirstPackageRead + app::kBatchBytesPerStoredByte * stored - 1) & ~std::size_t{1};
    testkit::write_container(sample_paks(dir / "batch-in-its-allowance"), "pakchunk98-Mod",
                             testkit::build_repeated_container("pakchunk98-Mod", event_paths(),
                                                               testkit::name_batch_to_the_end(kPackageBytes, reach),
                                                               testkit::BlockCompression::Zlib, kPackageBytes));
    for (const char* name : {"sample", "own-oodle-blocks", "batch-to-the-end", "batch-in-its-allowance"})
        std::printf("%s\n", (dir / name / "Meteorite/Content/Paks").c_str());
    return 0;
}
