// The Oodle decoder choice. The choice is made once per process, so every case
// that depends on it runs in a child process of its own (a death test in the
// "threadsafe" style re-runs this binary for just that case).
#include "test_util.hpp"

#include <testkit/iostore_builder.hpp>
#include <ue_iostore/container.hpp>
#include <ue_iostore/oodle.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace brundax::iostore {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using testkit::Bytes;

// The build supplies both library paths. The tests tell the library at this path from the built-in
// decoder by results: blocks made by block() decode through this library and fail in the built-in
// one.
const fs::path kFake = BRUNDAX_FAKE_OODLE;
const fs::path kFakeNoEntry = BRUNDAX_FAKE_OODLE_NO_ENTRY;

TEST(ParseOodleDllVersion, Names) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> version;
    };
    // The expected values fix the parsing rules: case is ignored, leading zeros and one plus sign
    // are accepted, and a minus sign, an empty number or trailing text after the extension is
    // refused. The number must fit 32 bits, so 4294967295 parses while 4294967296 gives nullopt
    // instead of wrapping to 0.
    const Case cases[] = {
        {"oo2core_9_win64.dll", 9u},
        {"OO2CORE_9_WIN64.DLL", 9u},
        {"oo2core_09_win64.dll", 9u},
        {"oo2core_+9_win64.dll", 9u},
        {"oo2core_4294967295_win64.dll", 4294967295u},
        {"oo2core__win64.dll", std::nullopt},
        {"oo2core_x9_win64.dll", std::nullopt},
        {"oo2core_-9_win64.dll", std::nullopt},
        {"oo2core_+_win64.dll", std::nullopt},
        {"oo2core_99999999999_win64.dll", std::nullopt},
        {"oo2core_4294967296_win64.dll", std::nullopt},
        {"oo2core_9_win64.dll.bak", std::nullopt},
        {"oo2core_9_win32.dll", std::nullopt},
        {"liboo2corelinux64.so.9", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_oodle_dll_version(c.name), c.version) << c.name;
}

TEST(ParseOodleSoVersion, Names) {
    EXPECT_EQ(parse_oodle_so_version("liboo2corelinux64.so.9"), 9u);
    EXPECT_EQ(parse_oodle_so_version("LIBOO2CORELINUX64.SO.9"), 9u);
    EXPECT_EQ(parse_oodle_so_version("liboo2corelinux64.so."), std::nullopt);
    // Everything after ".so." has to be one number, so a dotted version is refused rather than cut
    // down to 9.
    EXPECT_EQ(parse_oodle_so_version("liboo2corelinux64.so.9.1"), std::nullopt);
    EXPECT_EQ(parse_oodle_so_version("liboo2corelinux64.so"), std::nullopt);
    EXPECT_EQ(parse_oodle_so_version("oo2core_9_win64.dll"), std::nullopt);
}

// Two bytes are enough for scans that go by file name, but no loader accepts such a file as a
// library. Tests that need a successful load copy kFake instead.
void touch(const fs::path& p) { testkit::write_file(p, Bytes{'M', 'Z'}); }

TEST(ScanOodleDir, HighestVersionOfEitherFormWins) {
    TempDir dir;
    touch(dir / "OO2CORE_9_WIN64.DLL");
    touch(dir / "oo2core_8_win64.dll");
    touch(dir / "liboo2corelinux64.so.7");
    touch(dir / "readme.txt");
    auto best = scan_oodle_dir(dir.path());
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->first, 9u);
    EXPECT_EQ(best->second, dir / "OO2CORE_9_WIN64.DLL");
    // Versions compare as numbers and across both name forms: 10 beats 9 here, although as text
    // "10" sorts before "9".
    touch(dir / "liboo2corelinux64.so.10");
    best = scan_oodle_dir(dir.path());
    EXPECT_EQ(best->second, dir / "liboo2corelinux64.so.10");
}

TEST(ScanOodleDir, EqualVersionsKeepOneOfThemAndEmptyFoldersGiveNothing) {
    TempDir dir;
    EXPECT_FALSE(scan_oodle_dir(dir.path()).has_value());
    // A folder that does not exist gives the same empty result as one without a library, not an
    // exception.
    EXPECT_FALSE(scan_oodle_dir(dir / "missing").has_value());
    touch(dir / "oo2core_9_win64.dll");
    touch(dir / "oo2core_09_win64.dll");
    auto best = scan_oodle_dir(dir.path());
    ASSERT_TRUE(best.has_value());
    // Both names parse to 9, and folder iteration order is unspecified, so only the version is
    // checked and not which file was kept.
    EXPECT_EQ(best->first, 9u);
}

// ---- the once-per-process choice, one child process per case ---------------------------

// Runs `body` in a child process; the child exits 0 when every check in it held.
void in_own_process(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failed checks inside the child do not reach the parent as test failures, so they are turned
    // into exit code 1, which fails the match on 0. The streams are flushed first because _Exit
    // does not do it, and the child's failure messages could be lost. Locals of the body, such as
    // its TempDir, are already destroyed by then.
    EXPECT_EXIT(
        {
            body();
            std::fflush(nullptr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The first byte selects what the fake library does and the second is its argument. As the tests
// below expect, 'F' fills the output with the second byte, 'S' reports one byte less than asked
// for, and 'X' reports 0.
Bytes block(char kind, std::uint8_t fill = 0) { return Bytes{static_cast<std::uint8_t>(kind), fill}; }

// Folds a decode result into one string, so a single comparison covers both success and the exact
// error. An empty path means an empty candidate list, which is enough once the process has made
// its choice. The size must be above zero, since the "filled" text reads the first output byte.
std::string decode_text(const fs::path& candidate_or_empty, const Bytes& data, std::uint64_t size) {
    std::vector<fs::path> c;
    if (!candidate_or_empty.empty()) c.push_back(candidate_or_empty);
    auto r = oodle_decompress(data, size, c);
    if (!r) return format_container_error(r.error());
    return r->size() == size && std::all_of(r->begin(), r->end(), [&](std::uint8_t b) { return b == (*r)[0]; })
               ? "filled " + std::to_string((*r)[0])
               : "other";
}

TEST(OodleChoice, NoCandidatesMeansTheBuiltInDecoder) {
    in_own_process([] {
        const std::vector<fs::path> none;
        EXPECT_EQ(oodle_dll_path(none), std::nullopt);
        // The built-in decoder rejects the fake library's block format, so this error text shows
        // which decoder ran.
        EXPECT_EQ(decode_text({}, block('F', 7), 100), "Oodle decode failed: OozError");
    });
}

TEST(OodleChoice, AFileCandidateLoadsWhateverItsName) {
    in_own_process([] {
        TempDir dir;
        fs::copy_file(kFake, dir / "renamed.bin");
        const std::vector<fs::path> c{dir / "renamed.bin"};
        EXPECT_EQ(oodle_dll_path(c), std::optional<fs::path>(dir / "renamed.bin"));
        EXPECT_EQ(decode_text(dir / "renamed.bin", block('F', 7), 100), "filled 7");
        // The candidate list is empty from here on, yet the library chosen by the first call still
        // answers. A byte count other than the requested size is an error, even when it is short
        // by only one.
        EXPECT_EQ(decode_text({}, block('S'), 65536), "Oodle decompress returned 65535, expected 65536");
        EXPECT_EQ(decode_text({}, block('X'), 100), "Oodle decompress returned 0, expected 100");
    });
}

TEST(OodleChoice, FolderScanAcceptsTheLinuxName) {
    in_own_process([] {
        TempDir dir;
        fs::copy_file(kFake, dir / "liboo2corelinux64.so.9");
        fs::copy_file(kFake, dir / "liboo2corelinux64.so.8");
        const std::vector<fs::path> c{dir.path()};
        EXPECT_EQ(oodle_dll_path(c), std::optional<fs::path>(dir / "liboo2corelinux64.so.9"));
    });
}

TEST(OodleChoice, WindowsLibraryDoesNotLoadHereSoTheBuiltInDecoderIsUsed) {
    in_own_process([] {
        TempDir dir;
        touch(dir / "oo2core_9_win64.dll");
        fs::copy_file(kFake, dir / "liboo2corelinux64.so.8");
        const std::vector<fs::path> c{dir.path()};
        // The scan settles on version 9 by name alone. When that file fails to load, version 8 in
        // the same folder is not tried, although it would load.
        EXPECT_EQ(oodle_dll_path(c), std::nullopt);
        EXPECT_EQ(decode_text({}, block('F', 1), 10), "Oodle decode failed: OozError");
    });
}

TEST(OodleChoice, AFolderWithoutALibraryPassesToTheNextCandidate) {
    in_own_process([] {
        TempDir dir;
        fs::create_directories(dir / "empty");
        // An empty folder and a missing path are both skipped, unlike a file that exists but
        // cannot be loaded, which stops the search.
        const std::vector<fs::path> c{dir / "empty", dir / "missing", kFake};
        EXPECT_EQ(oodle_dll_path(c), std::optional<fs::path>(kFake));
    });
}

TEST(OodleChoice, ARelativeFileNameLoadsThatFile) {
    in_own_process([] {
        TempDir dir;
        fs::copy_file(kFake, dir / "oodle.so");
        // The working directory belongs to the whole process, so changing it is harmless only
        // because this body runs in its own child. The name has no slash, and dlopen would look up
        // such a name in the system library paths, not in the current folder. The path is reported
        // back as it was given.
        fs::current_path(dir.path());
        const std::vector<fs::path> c{"oodle.so"};
        EXPECT_EQ(oodle_dll_path(c), std::optional<fs::path>("oodle.so"));
        EXPECT_EQ(decode_text({}, block('F', 5), 10), "filled 5");
    });
}

TEST(OodleChoice, AnUnloadableFileEndsTheSearch) {
    in_own_process([] {
        TempDir dir;
        touch(dir / "broken.so");
        const std::vector<fs::path> c{dir / "broken.so", kFake};
        // The usable kFake comes second but is never reached: the broken file settles the choice
        // on the built-in decoder.
        EXPECT_EQ(oodle_dll_path(c), std::nullopt);
    });
}

TEST(OodleChoice, ALibraryWithoutTheEntryIsNotUsed) {
    in_own_process([] {
        const std::vector<fs::path> c{kFakeNoEntry};
        EXPECT_EQ(oodle_dll_path(c), std::nullopt);
        EXPECT_EQ(decode_text({}, block('F', 1), 10), "Oodle decode failed: OozError");
    });
}

TEST(OodleChoice, TheFirstChoiceStaysForTheProcess) {
    in_own_process([] {
        const std::vector<fs::path> none, fake{kFake};
        // Asking for the path is itself enough to fix the choice. The empty list selects the
        // built-in decoder, and the valid candidate in the next two calls changes nothing.
        EXPECT_EQ(oodle_dll_path(none), std::nullopt);
        EXPECT_EQ(oodle_dll_path(fake), std::nullopt);
        EXPECT_EQ(decode_text(kFake, block('F', 3), 10), "Oodle decode failed: OozError");
    });
}

TEST(OodleChoice, ConcurrentFirstCallsAllSeeOneChoice) {
    in_own_process([] {
        const std::vector<fs::path> fake{kFake};
        std::vector<std::thread> threads;
        // Sized before the threads start, so the elements never move and each thread writes only
        // its own slot without a lock. The strings are read only after every join.
        std::vector<std::string> seen(8);
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = decode_text(kFake, block('F', 9), 1000); });
        for (auto& t : threads) t.join();
        for (const auto& s : seen) EXPECT_EQ(s, "filled 9");
    });
}

TEST(OodleChoice, ContainerBlocksGoThroughTheLibrary) {
    in_own_process([] {
        TempDir dir;
        const std::vector<fs::path> fake{kFake};
        // A container whose one block is an "Oodle" block of the fake library.
        testkit::TocOptions o;
        o.method = "";
        auto built = testkit::build_container({{1, 0, 1, block('F', 0x42), "a.bin", false}}, o);
        const auto path = testkit::write_container(dir.path(), "o", built);
        auto c = open_container(path);
        ASSERT_TRUE(c.has_value());
        // The container is edited in memory after opening, while the stored data stays the two
        // bytes 'F', 0x42. Method 1 has to resolve to the name appended here.
        c->methods.push_back("OODLE");
        c->blocks[0].method = 1;
        // The block size and the entry length must agree: the two stored bytes are now expected to
        // expand to 5000 bytes of 0x42.
        c->blocks[0].uncompressed_size = 5000;
        c->entries[0].length = 5000;
        auto r = read_container_chunk(*c, c->entries[0], std::nullopt, fake);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, Bytes(5000, 0x42));
    });
}

TEST(OodleDecompress, ImplausibleSizesAreRefusedBeforeAllocating) {
    in_own_process([] {
        const std::vector<fs::path> none;
        // Two input bytes claim 2^40 bytes of output, which is 1 TiB. The call has to return the
        // ordinary decode error rather than attempt that allocation and throw.
        auto r = oodle_decompress(Bytes{1, 2}, 1ull << 40, none);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(format_container_error(r.error()), "Oodle decode failed: OozError");
    });
}

}  // namespace
}  // namespace brundax::iostore
