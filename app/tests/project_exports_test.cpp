// No export lands on a name that any mod project keeps, whoever has it open:
// another window with no project or another project, another program, or no
// one at all. The refusal names the project's folder as the system finds it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/script_commands.hpp"
#include "brundax/app/sounds.hpp"
#include "brundax/app/texture_commands.hpp"
#include "open_install.hpp"
#include "runner_session.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class ProjectExports : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        auto opened = testing::open_written_install(state, tmp / "game");
        ASSERT_TRUE(opened.install);
        paks = opened.written.paks_dir;
        install = opened.install;
        rifle = *find_tag(*install, "weapon", "objects/weapons/rifle");
        scenario = *find_tag(*install, "scenario", "levels/solo/intro/intro");
        ASSERT_GE(install->textures.size(), 1u);
        texture = install->textures[0].path;
    }

    // A window of its own on the same installation.
    std::unique_ptr<AppState> window() {
        auto s = std::make_unique<AppState>();
        **s->install.lock() = install;
        return s;
    }

    static std::string refusal(const fs::path& dest, const fs::path& project) {
        return dest.string() + ": this is part of the mod project in " + fs::canonical(project).string() +
               ", whose files only the editor writes \u2014 choose another destination";
    }

    AppState state;
    fs::path paks;
    std::shared_ptr<Install> install;
    std::uint64_t rifle = 0, scenario = 0;
    std::string texture;
};

// Window A has project P open with a swap and a script set. Windows with no
// project, or with a project of their own, export onto P's names, and onto
// those of a project no one has open and of a folder a window is creating (it
// holds only the lock): every export is refused, naming the project, and
// leaves its files as they were. Beside them, and in folders that hold no
// project, exports go on.
TEST_F(ProjectExports, ExportsRefuseTheNamesOfAnyProject) {
    const fs::path p = tmp / "p", q = tmp / "q", locked = tmp / "locked", plain = tmp / "plain";
    // A source of the installation's own, which every window exports.
    auto scripts = read_scripts(state, scenario);
    ASSERT_TRUE(scripts) << scripts.error();
    ASSERT_FALSE(scripts->source_files.empty());
    const std::string source = scripts->source_files.front().name;

    ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
    {
        auto work = state.work.lock();
        (*work)->textures[texture] = {0x89, 'P', 'N', 'G'};
        (*work)->scripts[TagKey{"scenario", "levels/solo/intro/intro"}] = {{"main", "(script startup s)"}};
    }
    ASSERT_TRUE(project_new(state, p.string(), "P", "pp", "1.0.0", ""));
    const fs::path image = p / *texture_file_path(fs::path(), texture);
    ASSERT_TRUE(fs::exists(image));
    ASSERT_TRUE(create_project(q, Meta{1, "Q", "qq", "1.0.0", ""}));
    write_text(locked / kLockFile, "");
    write_text(plain / "textures/x.png", "mine");
    fs::create_symlink(p, tmp / "link-to-p");

    const std::vector<std::pair<fs::path, fs::path>> refused = {
        {p / "mod.json", p},
        {p / "edits.json", p},
        {p / "README.md", p},
        {p / kLockFile, p},
        {image, p},
        {image.parent_path() / "T_Other.png", p},
        {p / "scripts/scenario/levels/solo/intro/intro/main.hsc", p},
        {p / "scripts/new.hsc", p},
        {p / "build", p},
        {tmp / "link-to-p/edits.json", p},
        {p / "textures/../edits.json", p},
        {q / "mod.json", q},
        {q / "edits.json", q},
        {locked / "edits.json", locked},
        {locked / "textures", locked},
    };
    const std::vector<fs::path> allowed = {p / "notes.bin", plain / "edits.json", plain / "textures/x.png"};

    std::unique_ptr<AppState> none = window();
    std::unique_ptr<AppState> own = window();
    ASSERT_TRUE(project_new(*own, (tmp / "r").string(), "R", "rr", "1.0.0", ""));
    for (AppState* other : {none.get(), own.get()}) {
        SCOPED_TRACE(other == none.get() ? "a window with no project" : "a window with a project of its own");
        struct Export {
            const char* command;
            std::function<Expected<std::uint64_t, std::string>(const fs::path&)> run;
        };
        const Export exports[] = {
            {"export_tag", [&](const fs::path& d) { return export_tag(*other, rifle, d.string()); }},
            {"export_sound", [&](const fs::path& d) { return export_sound(*other, 0, d.string()); }},
            {"export_texture", [&](const fs::path& d) { return export_texture(*other, 0, d.string()); }},
            {"export_script",
             [&](const fs::path& d) { return export_script(*other, scenario, source, d.string()); }},
        };
        for (const Export& e : exports) {
            for (const auto& [dest, project] : refused) {
                SCOPED_TRACE(std::string(e.command) + " onto " + dest.string());
                const bool existed = fs::exists(dest);
                const std::string before = existed && fs::is_regular_file(dest) ? read_text(dest) : std::string();
                auto r = e.run(dest);
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), refusal(dest, project));
                EXPECT_EQ(fs::exists(dest), existed);
                if (existed && fs::is_regular_file(dest)) EXPECT_EQ(read_text(dest), before);
            }
            for (const fs::path& dest : allowed) {
                auto r = e.run(dest);
                ASSERT_TRUE(r) << e.command << " onto " << dest << ": " << r.error();
                EXPECT_EQ(fs::file_size(dest), *r);
            }
        }
    }
    // A's project is whole: its next edit is saved, and it opens with all it held.
    ASSERT_TRUE(set_field(state, rifle, "damage", "30"));
    ASSERT_TRUE(project_close(state));
    auto reopened = project_open(state, p.string());
    ASSERT_TRUE(reopened) << reopened.error();
    ASSERT_EQ(reopened->changes.size(), 1u);
    EXPECT_EQ(reopened->changes[0].edits[0].value, "30");
    EXPECT_EQ(reopened->texture_count, 1u);
    EXPECT_EQ((**state.work.lock()).scripts.size(), 1u);
}

// The same from a second program, through its command lines.
TEST_F(ProjectExports, AnotherProgramsExportIsRefused) {
    const fs::path p = tmp / "p";
    ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
    ASSERT_TRUE(project_new(state, p.string(), "P", "pp", "1.0.0", ""));
    const std::string edits_before = read_text(p / "edits.json");
    fs::create_directories(tmp / "home");
    testing::RunnerProcess other(tmp / "home");
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.call("open_install", {{"paks", paks.string()}, {"oodle", ""}}).contains("ok"));
    const fs::path image = p / *texture_file_path(fs::path(), texture);
    fs::create_directories(image.parent_path());
    for (const auto& [command, dest] : {std::pair<const char*, fs::path>{"export_tag", p / "edits.json"},
                                        {"export_texture", image}}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(other.call(command, {{"index", 0}, {"dest", dest.string()}}),
                  nlohmann::json({{"error", refusal(dest, p)}}));
    }
    EXPECT_EQ(read_text(p / "edits.json"), edits_before);
    EXPECT_FALSE(fs::exists(image));
    ASSERT_TRUE(set_field(state, rifle, "damage", "21"));
}

}  // namespace
}  // namespace brundax::app
