// What the editor writes into a project folder it can open again: no save
// makes a file its own reader refuses, writes never follow a path whose
// folder was moved away, a creation cut short at any step leaves a folder
// that opens or is created again, a lock that is no file is refused, and no
// export lands on a name the project keeps.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/export_file.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/script_commands.hpp"
#include "brundax/app/texture_swap.hpp"
#include "open_install.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class ProjectKept : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        auto opened = testing::open_written_install(state, tmp / "game");
        ASSERT_TRUE(opened.install);
        install = opened.install;
        rifle = *find_tag(*install, "weapon", "objects/weapons/rifle");
    }

    SavedWork work() { return **state.work.lock(); }

    AppState state;
    std::shared_ptr<Install> install;
    std::uint64_t rifle = 0;
};

// A compact edits.json a little under the reader's cap, which would be over
// it written in the editor's own (indented) form: an edit that would make
// the editor write it so is refused before anything is written, memory
// included, and the project still opens with all it held.
TEST_F(ProjectKept, AnEditThatWouldMakeEditsJsonTooLargeToOpenIsNotKept) {
    const fs::path dir = tmp / "big";
    ASSERT_TRUE(create_project(dir, Meta{1, "Big", "big", "1.0.0", ""}));
    std::vector<SavedEdit> edits;
    std::string text = "{\"schema_version\":1,\"edits\":[";
    for (int i = 0; i < 140000; ++i) {
        edits.push_back(SavedEdit{"weapon", "objects/weapons/other", "field" + std::to_string(i), "1"});
        text += std::string(i ? "," : "") + "{\"group\":\"weapon\",\"tag\":\"objects/weapons/other\",\"field\":\"" +
                edits.back().field + "\",\"value\":\"1\"}";
    }
    text += "]}";
    ASSERT_LT(text.size(), kProjectJsonLimit);
    ASSERT_GT(render_edits_file(EditsFile{1, edits, {}, {}}).size(), kProjectJsonLimit);
    write_text(dir / "edits.json", text);

    ASSERT_TRUE(project_open(state, dir.string()));
    auto set = set_field(state, rifle, "damage", "20");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), (dir / "edits.json").string() +
                               " would be larger than 16 MiB, more than a project's file of its kind may hold; "
                               "the change was not kept");
    EXPECT_EQ(read_text(dir / "edits.json"), text);
    EXPECT_EQ(work().edits.count(TagKey{"weapon", "objects/weapons/rifle"}), 0u);
    EXPECT_EQ(work().edits.at(TagKey{"weapon", "objects/weapons/other"}).size(), 140000u);

    // A revert of one edit leaves it too large as well, and is not kept either;
    // one that makes it small enough is written, and the project opens.
    auto one = project_revert(state, "weapon", "objects/weapons/other", "field0");
    ASSERT_FALSE(one);
    EXPECT_TRUE(refused_as_too_large(one.error())) << one.error();
    EXPECT_EQ(work().edits.at(TagKey{"weapon", "objects/weapons/other"}).size(), 140000u);
    ASSERT_TRUE(project_revert(state, "weapon", "objects/weapons/other", std::nullopt));
    ASSERT_TRUE(project_close(state));
    auto reopened = project_open(state, dir.string());
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_TRUE(work().edits.empty());
}

// The writer holds every file to the cap its reader holds it to.
TEST_F(ProjectKept, TheWriterRefusesWhatTheReaderWouldRefuse) {
    const fs::path dir = tmp / "p";
    ASSERT_TRUE(create_project(dir, Meta{1, "P", "pp", "1.0.0", ""}));
    const std::string edits_before = read_text(dir / "edits.json");
    const std::string over(kProjectTextLimit + 1, 'x');
    EXPECT_FALSE(write_project_scripts(dir, "scenario", "a/b", {{"main", over}}));
    EXPECT_FALSE(fs::exists(dir / "scripts/scenario/a/b"));
    auto script = set_scripts(state, 0, {{"main", over}});
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error(), "main: the source is larger than 16 MiB, more than a project's script source may hold");
    auto text = write_project_file(dir, "edits.json", std::string_view("{}"), 1);
    ASSERT_FALSE(text);
    EXPECT_TRUE(refused_as_too_large(text.error()));
    EXPECT_EQ(read_text(dir / "edits.json"), edits_before);
}

// A creation cut short at any of its writes, by a full disk or a kill, leaves
// a folder that is created again, and once it has its mod.json, one that opens.
TEST_F(ProjectKept, ACreationCutShortLeavesAFolderThatIsCreatedAgain) {
    for (const char* step : {"edits.json", "README.md", "mod.json"}) {
        SCOPED_TRACE(step);
        const fs::path dir = tmp / (std::string("cut-") + step);
        set_project_file_change([&](const fs::path& relative) { return relative == step ? ENOSPC : 0; });
        auto made = create_project(dir, Meta{1, "Cut", "cut", "1.0.0", ""});
        set_project_file_change(nullptr);
        // A README is no part of what must be there; any other step fails the creation.
        EXPECT_EQ(bool(made), std::string_view(step) == "README.md");
        made = unexpected(std::string());  // its lock goes
        if (!fs::exists(dir / "mod.json")) {
            auto again = project_new(state, dir.string(), "Cut", "cut", "1.0.0", "");
            ASSERT_TRUE(again) << again.error();
        }
        ASSERT_TRUE(project_close(state));
        auto opened = project_open(state, dir.string());
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(project_close(state));
    }
}

// A project whose folder is moved away while open, and a new project made at
// its old path: the old window's writes never land in the new folder.
TEST_F(ProjectKept, WritesAfterTheFolderWasMovedAreRefused) {
    const fs::path dir = tmp / "p", moved = tmp / "p-moved";
    ASSERT_TRUE(create_project(dir, Meta{1, "P", "pp", "1.0.0", ""}));
    write_text(dir / "textures/Textures/A.png", "png");
    ASSERT_TRUE(save_edits(dir, {}, {}, {{"Textures/A"}}));
    ASSERT_TRUE(project_open(state, dir.string()));
    fs::rename(dir, moved);
    {
        // Another window's new project at the old path, with an edit saved.
        auto other = create_project(dir, Meta{1, "Q", "qq", "1.0.0", ""});
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(save_project_edit_list(dir, {{"weapon", "objects/weapons/rifle", "damage", "5"}}));
    }
    const std::string mod_before = read_text(dir / "mod.json"), edits_before = read_text(dir / "edits.json");
    const std::string refused =
        dir.string() + ": the project folder was moved or replaced while open; open it again";
    auto set = set_field(state, rifle, "damage", "20");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), refused);
    auto meta = project_set_meta(state, "P2", "pp", "1.0.1", "");
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), refused);
    auto reverted = revert_texture(state, std::nullopt, std::string("Textures/A"));
    ASSERT_FALSE(reverted);
    EXPECT_EQ(reverted.error(), refused);
    EXPECT_EQ(read_text(dir / "mod.json"), mod_before);
    EXPECT_EQ(read_text(dir / "edits.json"), edits_before);
    EXPECT_FALSE(fs::exists(dir / "textures"));
    EXPECT_TRUE(fs::exists(moved / "textures/Textures/A.png"));

    // Opened again at its path, the folder there is the project.
    auto opened = project_open(state, dir.string());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->meta.name, "Q");
    ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
    EXPECT_NE(read_text(dir / "edits.json").find("\"20\""), std::string::npos);
}

// An entry named as the lock file that is no file cannot hold the lock: the
// project is refused, with what to remove, instead of opening unlocked.
TEST_F(ProjectKept, ALockThatIsNoFileIsRefusedWithWhatToRemove) {
    struct Case {
        const char* kind;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a symbolic link", [&](const fs::path& p) { fs::create_symlink(tmp / "elsewhere", p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path dir = tmp / ("locked" + std::to_string(n++));
        ASSERT_TRUE(create_project(dir, Meta{1, "L", "ll", "1.0.0", ""}));
        fs::remove(dir / kLockFile);
        c.make(dir / kLockFile);
        const std::string refused = (dir / kLockFile).string() + " is " + c.kind +
                                    ", where the editor keeps the lock that keeps a second window off the project "
                                    "\u2014 remove it and try again";
        auto opened = project_open(state, dir.string());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), refused);
        fs::remove(dir / "mod.json");
        auto made = project_new(state, dir.string(), "L", "ll", "1.0.0", "");
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), refused);
        EXPECT_FALSE(work().project);
        fs::remove(dir / kLockFile);
        ASSERT_TRUE(project_new(state, dir.string(), "L", "ll", "1.0.0", ""));
        ASSERT_TRUE(project_close(state));
    }
}

// Exports judge the folder they write into, and the names the project keeps
// there whether or not they exist yet.
TEST_F(ProjectKept, ExportsRefuseTheProjectsNamesThatDoNotExistYet) {
    const fs::path dir = tmp / "p";
    auto made = project_new(state, dir.string(), "P", "pp", "1.0.0", "");
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(fs::remove(dir / "README.md"));
    ASSERT_FALSE(fs::exists(dir / "build"));
    ASSERT_FALSE(fs::exists(dir / "textures"));
    fs::create_symlink(dir, tmp / "link-to-p");
    for (const fs::path& dest : {dir / "README.md", dir / "build", dir / "textures", dir / "scripts",
                                 tmp / "link-to-p/README.md", dir / "build/x.bin"}) {
        SCOPED_TRACE(dest.string());
        auto r = export_tag(state, rifle, dest.string());
        ASSERT_FALSE(r);
        if (dest.filename() != "x.bin")
            EXPECT_EQ(r.error(), dest.string() + ": this is part of the open mod project, whose files only the "
                                                 "editor writes \u2014 choose another destination");
        EXPECT_FALSE(fs::exists(dest));
    }
    // Beside them, a file of the user's own goes in.
    ASSERT_TRUE(export_tag(state, rifle, (dir / "rifle.tag").string()));
    ASSERT_TRUE(export_tag(state, rifle, (tmp / "link-to-p/rifle2.tag").string()));
    EXPECT_TRUE(fs::exists(dir / "rifle2.tag"));
}

// The destination's folder is the one judged and written into: a link
// flipped between another folder and the project while exports run never
// puts an export into the project's files.
TEST_F(ProjectKept, AnExportIsWrittenIntoTheFolderItJudged) {
    const fs::path dir = tmp / "p", other = tmp / "other", flip = tmp / "flip";
    ASSERT_TRUE(project_new(state, dir.string(), "P", "pp", "1.0.0", ""));
    fs::create_directories(other);
    const std::string mod_before = read_text(dir / "mod.json");
    fs::create_symlink(other, flip);
    const Install* install = (**state.install.lock()).get();
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        // Each flip is one rename of a ready link over the other.
        const fs::path to_dir = tmp / "to-dir", to_other = tmp / "to-other";
        std::error_code ec;
        fs::create_symlink(dir, to_dir, ec);
        fs::create_symlink(other, to_other, ec);
        for (bool at_dir = false; !done; at_dir = !at_dir) {
            const fs::path& next = at_dir ? to_other : to_dir;
            fs::remove(next, ec);
            fs::create_symlink(at_dir ? other : dir, next, ec);
            ::rename(next.c_str(), flip.c_str());
        }
    });
    int written = 0;
    for (int i = 0; i < 3000; ++i)
        if (write_export_file(install, dir, flip / "mod.json", std::vector<unsigned char>{'x'})) ++written;
    done = true;
    flipper.join();
    EXPECT_GT(written, 0);
    EXPECT_EQ(read_text(dir / "mod.json"), mod_before);
}

}  // namespace
}  // namespace brundax::app
