// A new project carries the work held in memory into its folder whole or not
// at all: a creation that fails (a full disk) or is killed leaves the program
// where it was and a folder that the same command creates again; a folder
// that already lists saved work keeps it beside the carried work; and the
// leftovers of writes cut short go once the folder is locked again.

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/settings.hpp"
#include "child_process.hpp"
#include "open_install.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const std::vector<unsigned char> kPng = {0x89, 'P', 'N', 'G', 4, 5, 6};
const TagKey kScenario{"scenario", "levels/solo/intro/intro"};
const std::vector<ScriptFile> kSources = {{"main", "(script startup s)"}};

class ProjectCarried : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        auto opened = testing::open_written_install(state, tmp / "game");
        ASSERT_TRUE(opened.install);
        install = opened.install;
        rifle = *find_tag(*install, "weapon", "objects/weapons/rifle");
        ASSERT_GE(install->textures.size(), 1u);
        texture = install->textures[0].path;
    }

    // An edit, a swap and a script set, in memory.
    void make_work(AppState& s) {
        ASSERT_TRUE(set_field(s, rifle, "damage", "20"));
        auto work = s.work.lock();
        (*work)->textures[texture] = kPng;
        (*work)->scripts[kScenario] = kSources;
    }

    // Whether `s` holds the work of make_work.
    static void expect_work(AppState& s, const std::string& texture) {
        auto work = s.work.lock();
        const auto& edits = (*work)->edits;
        ASSERT_EQ(edits.count(TagKey{"weapon", "objects/weapons/rifle"}), 1u);
        EXPECT_EQ(edits.at(TagKey{"weapon", "objects/weapons/rifle"}).back().value, "20");
        ASSERT_EQ((*work)->textures.count(texture), 1u);
        EXPECT_EQ((*work)->textures.at(texture), kPng);
        ASSERT_EQ((*work)->scripts.count(kScenario), 1u);
        EXPECT_EQ((*work)->scripts.at(kScenario).size(), 1u);
    }

    std::optional<fs::path> open_root() {
        auto work = state.work.lock();
        if (!(*work)->project) return std::nullopt;
        return (*work)->project->root;
    }

    // The folder opened in a program of its own holds all of make_work.
    void expect_opens_whole(const fs::path& dir) {
        AppState reopened;
        **reopened.install.lock() = install;
        auto status = project_open(reopened, dir.string());
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->warnings, std::vector<std::string>{});
        expect_work(reopened, texture);
        ASSERT_TRUE(project_close(reopened));
    }

    AppState state;
    std::shared_ptr<Install> install;
    std::uint64_t rifle = 0;
    std::string texture;
};

// The writes of project_new in their order, as the file seam names them; a
// script set is one folder swapped in whole, which the seam does not see.
std::vector<fs::path> creation_steps(const std::string& texture) {
    return {*texture_file_path(fs::path(), texture), "edits.json", "mod.json"};
}

// A full disk at any write of the creation: the answer says so, the program
// stays where it was (no project, or the project that was open, with every
// piece of work in memory, and the next edit goes to that project), and once
// the space is back the same folder is created with all the work.
TEST_F(ProjectCarried, ACreationThatFailsLeavesTheProgramWhereItWas) {
    const fs::path old_project = tmp / "old";
    int n = 0;
    for (bool from_project : {false, true}) {
        for (const fs::path& step : creation_steps(texture)) {
            SCOPED_TRACE(std::string(from_project ? "save as, " : "no project, ") + "full at " + step.string());
            ASSERT_TRUE(project_close(state));
            if (from_project) ASSERT_TRUE(project_new(state, (old_project / std::to_string(n)).string(), "Old", "old",
                                                      "1.0.0", ""));
            const std::optional<fs::path> before = open_root();
            make_work(state);
            const fs::path dir = tmp / ("new" + std::to_string(n++));

            set_project_file_change([&](const fs::path& relative) { return relative == step ? ENOSPC : 0; });
            auto made = project_new(state, dir.string(), "New", "new", "1.0.0", "");
            set_project_file_change(nullptr);
            ASSERT_FALSE(made);
            EXPECT_TRUE(made.error().ends_with("No space left on device (os error 28)")) << made.error();
            EXPECT_EQ(open_root(), before);
            expect_work(state, texture);
            EXPECT_FALSE(fs::exists(dir / "mod.json"));
            if (from_project) {
                ASSERT_TRUE(set_field(state, rifle, "damage", "21"));
                EXPECT_NE(read_text(*before / "edits.json").find("\"21\""), std::string::npos);
                EXPECT_EQ(read_text(dir / "edits.json").find("\"21\""), std::string::npos);
                ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
            }

            auto again = project_new(state, dir.string(), "New", "new", "1.0.0", "");
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(again->texture_count, 1u);
            EXPECT_EQ(open_root(), dir);
            expect_opens_whole(dir);
        }
    }
    ASSERT_TRUE(project_close(state));
}

// A creation killed before any of its writes leaves a folder that the same
// command, run again with the same work, creates whole; so does one killed in
// the middle of writing a file, whose temporary file goes.
TEST_F(ProjectCarried, ACreationKilledAtAnyStepIsCreatedAgain) {
    make_work(state);
    int n = 0;
    for (const fs::path& step : creation_steps(texture)) {
        SCOPED_TRACE("killed at " + step.string());
        const fs::path dir = tmp / ("new" + std::to_string(n++));
        set_project_file_change([&](const fs::path& relative) {
            if (relative == step) ::kill(::getpid(), SIGKILL);
            return 0;
        });
        EXPECT_FALSE(testing::in_child([] { return true; }, [&] {
            (void)project_new(state, dir.string(), "New", "new", "1.0.0", "");
            return std::string("not stopped");
        }));
        set_project_file_change(nullptr);
        ASSERT_FALSE(fs::exists(dir / "mod.json"));
        // What a kill in the middle of that write leaves beside the file.
        const fs::path half = (dir / step).parent_path() / ".brundax-tmp-00000000deadbeef";
        write_text(half, "half an image");

        auto again = project_new(state, dir.string(), "New", "new", "1.0.0", "");
        ASSERT_TRUE(again) << again.error();
        EXPECT_FALSE(fs::exists(half));
        expect_opens_whole(dir);
        ASSERT_TRUE(project_close(state));
        make_work(state);
    }
}

// A folder with an edits.json and no mod.json (a creation cut short, or one
// put together by hand): what a readable edits.json lists stays, beside the
// carried work, which wins where both hold the same field, script set or
// image. One that does not read is replaced.
TEST_F(ProjectCarried, ANewProjectKeepsWhatTheFoldersEditsJsonLists) {
    ASSERT_GE(install->textures.size(), 2u);
    const std::string other_texture = std::string(install->textures[1].path);
    const TagKey other_scenario{"scenario", "levels/solo/other/other"};
    const fs::path dir = tmp / "listed";
    write_text(dir / "edits.json",
               nlohmann::json{{"schema_version", 1},
                              {"edits",
                               {{{"group", "weapon"}, {"tag", "objects/weapons/rifle"}, {"field", "damage"},
                                 {"value", "5"}},
                                {{"group", "weapon"}, {"tag", "objects/weapons/rifle"}, {"field", "rate"},
                                 {"value", "7"}},
                                {{"group", "weapon"}, {"tag", "objects/weapons/pistol"}, {"field", "ammo"},
                                 {"value", "9"}}}},
                              {"scripts", {{{"group", "scenario"}, {"tag", other_scenario.tag}}}},
                              {"textures", {{{"path", other_texture}}, {{"path", texture}}}}}
                       .dump());
    write_text(dir / "scripts/scenario/levels/solo/other/other/kept.hsc", "(script startup kept)");
    write_text(dir / *texture_file_path(fs::path(), other_texture), "kept image");
    write_text(dir / *texture_file_path(fs::path(), texture), "older image");
    make_work(state);

    auto made = project_new(state, dir.string(), "Listed", "listed", "1.0.0", "");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->tag_count, 2u);
    EXPECT_EQ(made->edit_count, 3u);
    EXPECT_EQ(made->texture_count, 2u);
    {
        auto work = state.work.lock();
        const auto& rifle_edits = (*work)->edits.at(TagKey{"weapon", "objects/weapons/rifle"});
        ASSERT_EQ(rifle_edits.size(), 2u);
        EXPECT_EQ(rifle_edits[0].field, "rate");
        EXPECT_EQ(rifle_edits[1].value, "20");  // the carried edit, over the folder's 5
        EXPECT_EQ((*work)->textures.at(texture), kPng);
        const std::string kept_image = "kept image";
        EXPECT_EQ((*work)->textures.at(other_texture), std::vector<unsigned char>(kept_image.begin(), kept_image.end()));
        EXPECT_EQ((*work)->scripts.size(), 2u);
    }
    // The folder says the same to a program of its own.
    AppState reopened;
    **reopened.install.lock() = install;
    ASSERT_TRUE(project_close(state));
    auto status = project_open(reopened, dir.string());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->edit_count, 3u);
    EXPECT_EQ(status->texture_count, 2u);
    EXPECT_EQ((**reopened.work.lock()).scripts.at(other_scenario).at(0).text, "(script startup kept)");
    EXPECT_EQ((**reopened.work.lock()).scripts.at(kScenario).at(0).text, kSources[0].text);
    ASSERT_TRUE(project_close(reopened));

    // An edits.json that does not read holds nothing to keep.
    const fs::path broken = tmp / "broken";
    write_text(broken / "edits.json", "{broken");
    make_work(state);
    ASSERT_TRUE(project_new(state, broken.string(), "Broken", "broken", "1.0.0", ""));
    ASSERT_TRUE(project_close(state));
    expect_opens_whole(broken);
}

// Opening a project, or creating one in a folder, removes what writes cut
// short left there (temporary files, half-made script folders) in the folder
// and below its scripts, textures and build folders; nothing else, nothing
// reached through a link, and nothing while this program has the folder open
// already, whose own writes may be under way.
TEST_F(ProjectCarried, LeftoversOfWritesCutShortGoWhenTheFolderIsLocked) {
    const fs::path dir = tmp / "p", outside = tmp / "outside";
    ASSERT_TRUE(create_project(dir, Meta{1, "P", "pp", "1.0.0", ""}));
    const std::string hex = "0123456789abcdef";
    const std::vector<fs::path> leftovers = {
        dir / (".brundax-tmp-" + hex),
        dir / "textures/World/Textures" / (".brundax-tmp-" + hex),
        dir / "scripts/scenario/levels" / (".brundax-new-" + hex) / "main.hsc",
        dir / "build" / (".brundax-tmp-" + hex),
    };
    const std::vector<fs::path> kept = {
        dir / ".brundax-tmp-0123",                         // not a name the editor makes
        dir / (".brundax-old-" + hex),                      // a set stepped aside, maybe the only copy
        dir / "notes" / (".brundax-tmp-" + hex),            // not a folder the editor writes
        outside / (".brundax-tmp-" + hex),                  // reached through a link
        dir / "textures/World/Textures/T_Paint_DXT5.png",
    };
    for (const fs::path& p : leftovers) write_text(p, "left");
    for (const fs::path& p : kept) write_text(p, "mine");
    fs::create_symlink(outside, dir / "textures/linked");

    auto opened = project_open(state, dir.string());
    ASSERT_TRUE(opened) << opened.error();
    for (const fs::path& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_FALSE(fs::exists(dir / "scripts/scenario/levels" / (".brundax-new-" + hex)));
    for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;

    // Open here already: this program's own writes may be under way.
    write_text(leftovers[1], "being written");
    ASSERT_TRUE(project_open(state, dir.string()));
    EXPECT_TRUE(fs::exists(leftovers[1]));
    ASSERT_TRUE(project_close(state));
    ASSERT_TRUE(project_open(state, dir.string()));
    EXPECT_FALSE(fs::exists(leftovers[1]));
    ASSERT_TRUE(project_close(state));
}

// The configuration folder's leftovers go when the settings are next
// written, once they are older than any write of its files could take;
// younger ones may belong to a write under way in another program.
TEST_F(ProjectCarried, StaleLeftoversOfTheConfigurationFolderGo) {
    const fs::path dir = config();
    const std::vector<std::string> stale = {".tag-editor.json.tmp-a1B2c3", ".signing-key.dpapi.tmp-zzzzzz",
                                            ".protection.key.new-Q9x8Y7", ".hub-key.dpapi.tmp-000000"};
    const std::vector<std::string> others = {"tag-editor.json.bak", ".tag-editor.json.tmp-abc",
                                             "signing-key.dpapi.unusable-20260101T000000Z"};
    const std::int64_t now = std::int64_t(std::time(nullptr));
    auto age = [&](const fs::path& p, std::int64_t seconds) {
        const timespec times[2] = {{now - seconds, 0}, {now - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    for (const std::string& n : stale) {
        write_text(dir / n, "old");
        age(dir / n, kConfigWriteSeconds + 60);
        write_text(dir / (n.substr(0, n.size() - 6) + "young1"), "being written");
    }
    for (const std::string& n : others) {
        write_text(dir / n, "mine");
        age(dir / n, 10 * kConfigWriteSeconds);
    }
    ASSERT_TRUE(project_close(state));  // forgets the project: the settings are written
    for (const std::string& n : stale) {
        EXPECT_FALSE(fs::exists(dir / n)) << n;
        EXPECT_TRUE(fs::exists(dir / (n.substr(0, n.size() - 6) + "young1"))) << n;
    }
    for (const std::string& n : others) EXPECT_TRUE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::exists(dir / kSettingsFile));
}

}  // namespace
}  // namespace brundax::app
