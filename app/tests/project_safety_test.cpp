// Nothing of a project is lost by accident: a texture revert cut short (a
// kill between its two steps, or a failing step) leaves a project that opens,
// a hand-deleted image costs only its own swap, a second program is kept off a
// project that one has open, and no export lands on the open project's files.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "brundax/app/build.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/script_commands.hpp"
#include "brundax/app/sounds.hpp"
#include "brundax/app/texture_commands.hpp"
#include "brundax/app/texture_swap.hpp"
#include "child_process.hpp"
#include "open_install.hpp"
#include "package_check.hpp"
#include "runner_session.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const std::vector<unsigned char> kPng = {0x89, 'P', 'N', 'G', 1, 2, 3};

class ProjectSafety : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        auto opened = testing::open_written_install(state, tmp / "game");
        ASSERT_TRUE(opened.install);
        paks = opened.written.paks_dir;
        install = opened.install;
        rifle = *find_tag(*install, "weapon", "objects/weapons/rifle");
        scenario = *find_tag(*install, "scenario", "levels/solo/intro/intro");
        ASSERT_GE(install->textures.size(), 2u);
        first = install->textures[0].path;
        second = install->textures[1].path;
    }

    // A new project in `dir` holding a field edit and, with `swaps`, two
    // texture swaps (whose images are not for building).
    void new_project(const fs::path& dir, bool swaps = true) {
        ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
        if (swaps) {
            auto work = state.work.lock();
            (*work)->textures[first] = kPng;
            (*work)->textures[second] = kPng;
        }
        auto made = project_new(state, dir.string(), "Mod", "mod", "1.0.0", "");
        ASSERT_TRUE(made) << made.error();
    }

    fs::path image_of(const fs::path& dir, const std::string& texture) const {
        return dir / *texture_file_path(fs::path(), texture);
    }

    std::vector<std::string> listed_textures(const fs::path& dir) const {
        std::vector<std::string> out;
        auto file = nlohmann::json::parse(read_text(dir / "edits.json"));
        for (const auto& t : file.value("textures", nlohmann::json::array())) out.push_back(t["path"]);
        return out;
    }

    std::vector<std::string> saved_textures(AppState& s) {
        std::vector<std::string> out;
        for (const auto& [path, bytes] : (**s.work.lock()).textures) out.push_back(path);
        return out;
    }

    AppState state;
    fs::path paks;
    std::shared_ptr<Install> install;
    std::uint64_t rifle = 0, scenario = 0;
    std::string first, second;
};

// The revert of a swap changes two files: the list (edits.json) and the
// image. Whatever stops it between them, the folder opens again, with its
// other work, and nothing it lists is missing.
TEST_F(ProjectSafety, ARevertCutShortLeavesAProjectThatOpens) {
    struct Case {
        const char* what;
        int stop_at;    // the change of a project file (1 or 2) at which the revert stops
        bool killed;    // by a kill -9 rather than by a failing step
        bool reverted;  // whether the swap is gone when the folder is opened again
    };
    const Case cases[] = {
        {"killed between the two steps", 2, true, true},
        {"the second step fails", 2, false, true},
        {"the first step fails", 1, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = tmp / ("mod" + std::to_string(n++));
        new_project(dir);
        int changes = 0;
        set_project_file_change([&](const fs::path&) {
            if (++changes != c.stop_at) return 0;
            if (c.killed) ::kill(::getpid(), SIGKILL);
            return EROFS;
        });
        if (c.killed) {
            // In a child of its own, which dies at the stop; this process's work stays as it was.
            EXPECT_FALSE(testing::in_child([] { return true; }, [&] {
                (void)revert_texture(state, 0);
                return std::string("not stopped");
            }));
        } else {
            auto r = revert_texture(state, 0);
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().ends_with(": Read-only file system (os error 30)")) << r.error();
        }
        set_project_file_change(nullptr);

        AppState reopened;
        **reopened.install.lock() = install;
        auto status = project_open(reopened, dir.string());
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->warnings, std::vector<std::string>{});
        const std::vector<std::string> left =
            c.reverted ? std::vector<std::string>{second} : std::vector<std::string>{first, second};
        EXPECT_EQ(saved_textures(reopened), left);
        EXPECT_EQ(listed_textures(dir), left);
        ASSERT_EQ(status->changes.size(), 1u);
        EXPECT_EQ(status->changes[0].edits[0].value, "20");
        // At worst an image that nothing lists stays behind.
        EXPECT_TRUE(fs::exists(image_of(dir, first)));
        ASSERT_TRUE(project_close(state));
    }
}

// An image deleted by hand costs its own swap, said in the answer the page
// shows; the project's other work opens, and opening writes nothing.
TEST_F(ProjectSafety, AListedImageThatIsMissingIsLeftOutAndSaid) {
    const fs::path dir = tmp / "mod";
    new_project(dir);
    ASSERT_TRUE(project_close(state));
    ASSERT_TRUE(fs::remove(image_of(dir, first)));
    const std::string edits_before = read_text(dir / "edits.json");

    auto status = project_open(state, dir.string());
    ASSERT_TRUE(status) << status.error();
    const std::string said = first + ": the replacement image " + image_of(dir, first).string() +
                             " is missing, so the swap was left out \u2014 swap the texture again to keep it";
    EXPECT_EQ(status->warnings, std::vector<std::string>{said});
    EXPECT_EQ(saved_textures(state), std::vector<std::string>{second});
    ASSERT_EQ(status->textures.size(), 1u);
    EXPECT_EQ(status->textures[0].path, second);
    ASSERT_EQ(status->changes.size(), 1u);
    EXPECT_EQ(read_text(dir / "edits.json"), edits_before);

    // The page reads them from the command's answer; the status alone has none.
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
    Answer opened = dispatcher.invoke_sync("project_open", Payload(nlohmann::json{{"dir", dir.string()}}));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(nlohmann::json::parse(*opened)["warnings"], nlohmann::json::array({said}));
    Answer polled = dispatcher.invoke_sync("project_status", Payload(nlohmann::json::object()));
    ASSERT_TRUE(polled);
    EXPECT_EQ(nlohmann::json::parse(*polled)["warnings"], nlohmann::json::array());
}

// Two programs on one project: the second is refused while the first has it
// open, and may take it once the first closes it, or dies.
TEST_F(ProjectSafety, AProjectOpenInAnotherProcessIsRefused) {
    const fs::path dir = tmp / "mod";
    ASSERT_TRUE(create_project(dir, Meta{1, "Mod", "mod", "1.0.0", ""}));
    const std::string mod_before = read_text(dir / "mod.json"), edits_before = read_text(dir / "edits.json");
    const std::string refused = dir.string() + ": the project is open in another window \u2014 close it there first";

    fs::create_directories(tmp / "home");
    auto other = std::make_unique<testing::RunnerProcess>(tmp / "home");
    ASSERT_TRUE(other->started());
    ASSERT_TRUE(other->call("open_install", {{"paks", paks.string()}, {"oodle", ""}}).contains("ok"));
    ASSERT_TRUE(other->call("project_open", {{"dir", dir.string()}}).contains("ok"));

    auto opened = project_open(state, dir.string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), refused);
    auto made = project_new(state, dir.string(), "Mod", "mod", "1.0.0", "");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), refused);
    EXPECT_FALSE((**state.work.lock()).project);

    // Closed there, it opens here, and then the other one is refused.
    ASSERT_TRUE(other->call("project_close").contains("ok"));
    ASSERT_TRUE(project_open(state, dir.string()));
    EXPECT_EQ(other->call("project_open", {{"dir", dir.string()}}), nlohmann::json({{"error", refused}}));
    // Opening it again here is no second window.
    ASSERT_TRUE(project_open(state, dir.string()));
    ASSERT_TRUE(project_close(state));

    // A new project holds its folder from the start.
    const fs::path fresh = tmp / "fresh";
    ASSERT_TRUE(other->call("project_new", {{"dir", fresh.string()},
                                            {"name", "Fresh"},
                                            {"slug", "fresh"},
                                            {"version", "1.0.0"},
                                            {"summary", ""}})
                    .contains("ok"));
    auto held = project_open(state, fresh.string());
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), fresh.string() + ": the project is open in another window \u2014 close it there first");

    // A crash leaves nothing stale.
    ASSERT_TRUE(other->call("project_open", {{"dir", dir.string()}}).contains("ok"));
    other->kill_now();
    other.reset();
    ASSERT_TRUE(project_open(state, dir.string()));
    ASSERT_TRUE(project_open(state, fresh.string()));

    // The files keep their form, and the lock goes into no build or package.
    EXPECT_EQ(read_text(dir / "mod.json"), mod_before);
    EXPECT_EQ(read_text(dir / "edits.json"), edits_before);
    ASSERT_TRUE(project_open(state, dir.string()));
    ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
    auto built = build_mod_package(state, false);
    ASSERT_TRUE(built) << built.error();
    for (const auto& e : fs::directory_iterator(dir / "build"))
        EXPECT_NE(e.path().filename(), kLockFile) << e.path();
    auto found = testing::check_package(built->archive);
    ASSERT_TRUE(found.is_object());
    for (const auto& m : found["members"])
        EXPECT_EQ(m["name"].get<std::string>().find("lock"), std::string::npos) << m["name"];
}

// Every export refuses the open project's own files, however they are
// spelt, and leaves them as they were.
TEST_F(ProjectSafety, ExportsRefuseTheOpenProjectsFiles) {
    const fs::path dir = tmp / "mod";
    new_project(dir, false);
    write_text(dir / "README.md", "# Mod\n");
    auto built = build_mod_package(state, false);
    ASSERT_TRUE(built) << built.error();
    // A saved swap's image and a script set's source (the build has no use for them).
    ASSERT_TRUE(write_project_texture(dir, first, kPng));
    ASSERT_TRUE(write_project_scripts(dir, "scenario", "levels/solo/intro/intro", {{"main", "(script startup s)"}}));
    ASSERT_TRUE(fs::exists(dir / "build/mod_P.utoc"));
    ASSERT_TRUE(fs::exists(dir / kLockFile));
    fs::create_symlink(dir / "mod.json", tmp / "link-to-mod.json");
    fs::create_symlink(dir, tmp / "link-to-mod");
    fs::create_hard_link(dir / "edits.json", tmp / "hard-edits.json");

    auto scripts = read_scripts(state, scenario);
    ASSERT_TRUE(scripts) << scripts.error();
    ASSERT_FALSE(scripts->source_files.empty());
    const std::string source = scripts->source_files.front().name;
    struct Export {
        const char* command;
        std::function<Expected<std::uint64_t, std::string>(const fs::path&)> run;
    };
    const Export exports[] = {
        {"export_tag", [&](const fs::path& d) { return export_tag(state, rifle, d.string()); }},
        {"export_sound", [&](const fs::path& d) { return export_sound(state, 0, d.string()); }},
        {"export_texture", [&](const fs::path& d) { return export_texture(state, 0, d.string()); }},
        {"export_script", [&](const fs::path& d) { return export_script(state, scenario, source, d.string()); }},
    };
    const fs::path refused[] = {
        dir / "mod.json",
        dir / "edits.json",
        dir / "README.md",
        dir / kLockFile,
        image_of(dir, first),
        dir / "scripts/scenario/levels/solo/intro/intro/main.hsc",
        dir / "scripts/new.hsc",  // not there yet, but in the project's own folder
        dir / "build/mod_P.utoc",
        built->archive,
        tmp / "link-to-mod.json",
        tmp / "link-to-mod/edits.json",
        dir / "textures/../mod.json",
        tmp / "hard-edits.json",
    };
    for (const Export& e : exports) {
        for (const fs::path& dest : refused) {
            SCOPED_TRACE(std::string(e.command) + " onto " + dest.string());
            const bool existed = fs::exists(dest);
            const std::string before = existed ? read_text(dest) : std::string();
            auto r = e.run(dest);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), dest.string() + ": this is part of the open mod project, whose files only the "
                                                 "editor writes \u2014 choose another destination");
            EXPECT_EQ(fs::exists(dest), existed);
            if (existed) EXPECT_EQ(read_text(dest), before);
        }
        // Beside the project's files, and anywhere else, exports go on as before,
        // also under a name of 250 characters.
        for (const fs::path& dest : {dir / "notes.bin", tmp / (std::string(246, 'x') + ".bin")}) {
            auto r = e.run(dest);
            ASSERT_TRUE(r) << e.command << " onto " << dest << ": " << r.error();
            EXPECT_EQ(fs::file_size(dest), *r);
        }
    }
    EXPECT_TRUE(fs::is_symlink(tmp / "link-to-mod.json"));
}

}  // namespace
}  // namespace brundax::app
