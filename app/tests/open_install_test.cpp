// Opening an installation: resolution, the summary, the remembered choice,
// the exchange under the install lock, and what survives a failure.

#include <gtest/gtest.h>

#include "brundax/app/install.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/app/settings.hpp"
#include "test_places.hpp"
#include "testkit/iostore_builder.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Runs open_install on folders built below a temporary directory and checks where its result
// lands: the returned summary, the settings file and the installation held in state.install. The
// fixture's game() lays out a fake game folder and held() copies the shared pointer out under the
// lock, so a test can compare what was open before a call with what is open after it. The
// BuildInstall tests use neither the state nor the settings and call build_install or
// build_catalog directly.
const fs::path kGamePaks = fs::path("Meteorite") / "Content" / "Paks";

class OpenInstall : public testing::PlacesFixture {
protected:
    // A game folder whose Paks folder holds files named as containers.
    fs::path game(const std::string& name) {
        // None of these files parses: the folder is recognised by its file names, while the
        // installation built from it holds no containers.
        fs::path top = tmp / name;
        write_text(top / kGamePaks / "pakchunk0-Windows.utoc", "not a real table of contents");
        write_text(top / kGamePaks / "pakchunk0-Windows.ucas", "");
        write_text(top / kGamePaks / "audio.pak", "not a real archive");
        return top;
    }
    std::shared_ptr<Install> held() {
        auto guard = state.install.lock();
        // The first star unwraps the lock's result, the second reaches the shared_ptr. The copy
        // keeps the Install alive after the guard is released; a lock that cannot be taken gives
        // null.
        return guard ? **guard : nullptr;
    }
    AppState state;
};

TEST_F(OpenInstall, OpensTheGamesTopFolderAndRemembersTheResolvedFolder) {
    const fs::path top = game("Halo");
    auto summary = open_install(top.string(), "", state);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->paks, (top / kGamePaks).string());
    EXPECT_EQ(summary->decoder, "built-in");
    EXPECT_EQ(summary->groups, 0u);  // the catalogue of unreadable containers is empty
    EXPECT_EQ(summary->tags, 0u);
    Settings s = load_settings();
    EXPECT_EQ(s.paks, (top / kGamePaks).string());
    // An empty library text is remembered as no value, not as an empty string.
    EXPECT_EQ(s.oodle, std::nullopt);
    auto install = held();
    ASSERT_TRUE(install);
    EXPECT_EQ(install->paks_dir, top / kGamePaks);
    EXPECT_TRUE(install->containers.empty());  // containers that fail to open are left out
    EXPECT_TRUE(install->oodle_paths.empty());
}

TEST_F(OpenInstall, OpensTheFoldersContainersAndArchivesLeavingOutBrokenOnes) {
    const fs::path paks = game("Halo") / kGamePaks;  // holds a broken .utoc and .pak
    testkit::TocChunk chunk;
    chunk.id = 7;
    chunk.data = testkit::pattern_bytes(1000, 1);
    chunk.path = "Tags/elite.ubulk";
    // Written beside the broken pakchunk0 files from game(), so one open sees both kinds.
    testkit::write_container(paks, "pakchunk1-Windows", testkit::build_container({chunk}));
    testkit::PakFileSpec wem;
    wem.directory = "/";
    wem.name = "1.wem";
    wem.data = testkit::pattern_bytes(64, 2);
    testkit::write_file(paks / "pakchunk1-Windows.pak", testkit::build_pak({wem}));

    // The Paks folder itself is given here instead of the top folder above it; both forms are
    // accepted.
    ASSERT_TRUE(open_install(paks.string(), "", state));
    auto install = held();
    // Two .utoc files lie in the folder, so a count of one shows that the broken one was dropped
    // without failing the open. The same holds below for audio.pak among the two archives.
    ASSERT_EQ(install->containers.size(), 1u);
    EXPECT_EQ(install->containers[0].path, paks / "pakchunk1-Windows.utoc");
    EXPECT_EQ(install->containers[0].entries.size(), 1u);
    ASSERT_EQ(install->pak_files.size(), 1u);
    EXPECT_EQ(install->pak_files[0].path, paks / "pakchunk1-Windows.pak");
}

TEST_F(OpenInstall, OpensEngineWrittenContainersAndArchives) {
    const fs::path data = BRUNDAX_TESTDATA_DIR;
    if (!fs::is_directory(data / "iostore")) GTEST_SKIP() << "no third-party test data";
    // A game folder holding the engine's files (linked, never copied).
    const fs::path paks = tmp / "Game" / kGamePaks;
    fs::create_directories(paks);
    // The links keep just the file name, which puts the .utoc and its .ucas side by side under one
    // stem. A relative link target would be looked up from the link's own folder, so the test data
    // path has to be absolute.
    for (const char* f : {"iostore/ue5.8-zlib/CUE4ParseFixtures-Minimal-Zlib-Windows.utoc",
                          "iostore/ue5.8-zlib/CUE4ParseFixtures-Minimal-Zlib-Windows.ucas",
                          "pak/ue5.8/CUE4ParseFixtures-Minimal-Uncompressed.pak"})
        fs::create_symlink(data / f, paks / fs::path(f).filename());

    auto summary = open_install((tmp / "Game").string(), "", state);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->paks, paks.string());
    auto install = held();
    ASSERT_EQ(install->containers.size(), 1u);
    EXPECT_EQ(install->containers[0].entries.size(), 112u);
    EXPECT_EQ(install->pak_files.size(), 1u);
}

TEST_F(OpenInstall, OodleTextIsTrimmedForTheInstallAndStoredAsGiven) {
    const fs::path top = game("Halo");
    const fs::path lib = tmp / "lib" / "oo2core_9_win64.dll";
    write_text(lib, "not a library");
    // Two blanks before and one after: the settings must keep all three, while oodle_paths must
    // hold the bare path.
    const std::string text = "  " + lib.string() + " ";
    // The folder comes wrapped in double quotes, as a pasted path may be, and still resolves.
    auto first = open_install("\"" + top.string() + "\"", text, state);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(load_settings().oodle, text);
    // The file is no library, yet its path is listed and the open succeeds: a library that cannot
    // be used does not stop an installation from opening.
    EXPECT_EQ(held()->oodle_paths, std::vector<fs::path>{lib});
    // The decoder is chosen once per process: another library text reports the same.
    auto second = open_install(top.string(), (tmp / "elsewhere.dll").string(), state);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->decoder, first->decoder);
    // Blanks only clear the remembered library.
    ASSERT_TRUE(open_install(top.string(), " \t", state));
    EXPECT_EQ(load_settings().oodle, std::nullopt);
}

TEST_F(OpenInstall, FailuresKeepTheOpenInstallationAndTheSettings) {
    const fs::path top = game("Halo");
    ASSERT_TRUE(open_install(top.string(), "", state));
    // Kept for a comparison of pointers at the end, which would fail even if an equal installation
    // had been built anew.
    auto before = held();
    const std::string settings_before = testing::read_text(config() / "tag-editor.json");

    struct Case {
        std::string paks;
        std::string want;
    };
    const std::string advice =
        ". Choose the folder holding Halo Campaign Evolved, or its Meteorite/Content/Paks folder.";
    // The message echoes the input with its outer blanks and line breaks trimmed but its quotes
    // kept. Empty input leaves nothing between "under " and the full stop, so that message reads
    // "under . Choose".
    const Case cases[] = {
        {"  " + (tmp / "missing").string() + "\n", "No game containers under " + (tmp / "missing").string() + advice},
        {" \"" + (tmp / "missing").string() + "\" ",
         "No game containers under \"" + (tmp / "missing").string() + "\"" + advice},
        {"", "No game containers under " + advice},
    };
    for (const auto& c : cases) {
        auto r = open_install(c.paks, "", state);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    EXPECT_EQ(held(), before);
    EXPECT_EQ(testing::read_text(config() / "tag-editor.json"), settings_before);
}

TEST_F(OpenInstall, ReplacesTheInstallationAsAWholeAndLeavesTheWorkAlone) {
    ASSERT_TRUE(open_install(game("First").string(), "", state));
    auto first = held();
    {
        // The inner scope releases the work lock before the next open_install runs.
        auto work = state.work.lock();
        ASSERT_TRUE(work);
        (*work)->edits[TagKey{"biped", "objects/elite"}].push_back(FieldEdit{"health", "2"});
    }
    ASSERT_TRUE(open_install(game("Second").string(), "", state));
    auto second = held();
    // The slot receives a new Install object; the old one is not rewritten in place, which is why
    // its paks_dir still names First below.
    EXPECT_NE(first, second);
    EXPECT_EQ(second->paks_dir, tmp / "Second" / kGamePaks);
    EXPECT_EQ(first->paks_dir, tmp / "First" / kGamePaks);  // a reader's copy stays valid
    auto work = state.work.lock();
    ASSERT_TRUE(work);
    EXPECT_EQ((*work)->edits.size(), 1u);
}

TEST_F(OpenInstall, PoisonedLockFailsAfterTheChoiceIsRemembered) {
    const fs::path top = game("Halo");
    // Puts the lock in the state that a task failing while it held the lock would leave.
    state.install.mark();
    auto r = open_install(top.string(), "", state);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
    // The call failed and yet the new folder is in the settings, which pins the order: the choice
    // is saved before the install lock is taken.
    EXPECT_EQ(load_settings().paks, (top / kGamePaks).string());
}

TEST(BuildInstall, FolderThatCannotBeListed) {
    // Calling build_install directly passes by the search for a Paks folder, so the error is that
    // of the listing and not the "No game containers" advice.
    auto r = build_install("/nonexistent-brundax-folder", "");
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix; the system's own text after it is left open.
    EXPECT_EQ(r.error().rfind("io error: ", 0), 0u) << r.error();
}

TEST(BuildInstall, GroupSummaryCountsTagsByGroupInByteOrder) {
    // Containers whose partitions are missing: no header reads, every count stays.
    Install install;
    iostore::Container c;
    c.path = "/nonexistent-brundax-folder/a.utoc";
    c.mount_point = "../../../";
    // The group is the part of the file name between the hyphen and the extension: a-weapon.ubulk
    // counts towards weapon.
    const char* files[] = {"Meteorite/Content/Tags/a-weapon.ubulk", "Meteorite/Content/Tags/b-biped.ubulk",
                           "Meteorite/Content/Tags/c-weapon.ubulk", "Meteorite/Content/Tags/d-Zeta.ubulk"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        c.entries.push_back(iostore::ContainerEntry{i, 0, 100, i, 0, 2});
        // Each path maps to the index of its entry, so entries and files have to be filled in
        // step.
        c.files.insert_or_assign(files[i], i);
    }
    install.containers.push_back(std::move(c));
    // Must run after the containers are in place and before the summary, which reads the catalogue
    // built here.
    build_catalog(install);
    auto groups = tag_group_summary(install);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 3u);
    // Byte order puts capitals first: 'Z' is 0x5A and 'b' is 0x62. A sort that ignored case would
    // put Zeta last.
    EXPECT_EQ((*groups)[0].group, "Zeta");
    EXPECT_EQ((*groups)[1].group, "biped");
    EXPECT_EQ((*groups)[2].group, "weapon");
    EXPECT_EQ((*groups)[2].count, 2u);
    EXPECT_EQ((*groups)[2].four_cc, "");
}

}  // namespace
}  // namespace brundax::app
