// make_sample_install: writes a small synthetic game installation, so that the
// tool can be tried without the game.
//
//     make_sample_install DIR [--tags N] [--textures N] [--sounds N] [--big-tag BYTES]
//
// DIR receives Meteorite/Content/Paks/ with the sample's containers and archives;
// point the program at DIR (BRUNDAX_GAME_DIR=DIR) or at its Paks folder.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "brundax/sample/sample_install.hpp"

namespace {

constexpr const char* kUsage =
    "usage: make_sample_install DIR [--tags N] [--textures N] [--sounds N] [--big-tag BYTES]\n"
    "Writes a synthetic installation (DIR/Meteorite/Content/Paks) with tags of several groups,\n"
    "a scenario with scripts, textures and Wwise sounds. The options add that many generated\n"
    "tags, textures and sounds (at most 1000000 each), and one tag of the given size (at most\n"
    "100000000 bytes).\n";

// The largest counts the generator makes: the whole installation is built in
// memory before it is written, at a few kilobytes per generated tag, texture
// or sound and about forty bytes per byte of the big tag.
constexpr std::size_t kMaxGenerated = 1'000'000;
constexpr std::size_t kMaxBigTagBytes = 100'000'000;

bool parse_count(const char* text, std::size_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!text[0] || *end || text[0] < '0' || text[0] > '9' || errno == ERANGE) return false;
    out = std::size_t(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    brundax::sample::SampleOptions options;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const std::size_t most = a == "--big-tag" ? kMaxBigTagBytes : kMaxGenerated;
        std::size_t* target = a == "--tags"       ? &options.extra_tags
                              : a == "--textures" ? &options.extra_textures
                              : a == "--sounds"   ? &options.extra_sounds
                              : a == "--big-tag"  ? &options.big_tag_bytes
                                                  : nullptr;
        if (target) {
            if (i + 1 >= argc || !parse_count(argv[i + 1], *target)) {
                std::fprintf(stderr, "make_sample_install: %s needs a number\n%s", argv[i], kUsage);
                return 2;
            }
            if (*target > most) {
                std::fprintf(stderr, "make_sample_install: %s takes at most %zu, not %s\n", argv[i], most, argv[i + 1]);
                return 2;
            }
            ++i;
        } else if (!a.starts_with("-") && dir.empty()) {
            dir = std::string(a);
        } else {
            std::fprintf(stderr, "make_sample_install: unexpected argument %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (dir.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const auto written = brundax::testkit::write_install(dir, brundax::sample::sample_install_spec(options));
        std::printf("%s\n", written.paks_dir.string().c_str());
    } catch (const std::bad_alloc&) {
        std::fputs("make_sample_install: not enough memory for the installation asked for\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_install: %s\n", e.what());
        return 1;
    }
    return 0;
}
