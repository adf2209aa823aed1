// The project commands that run out of memory: each is refused as a whole.
// The state stays as it was before the command (the same project open with
// the same work, the same files), no lock is marked, and every later command
// works. Each command runs under a range of budgets, so that it runs out at
// each stage of its work in turn: reading, building, writing, putting in place.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "allocation_seam.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/test_paks.hpp"
#include "brundax/sample/sample_install.hpp"
#include "open_install.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRifle = "objects/weapons/rifle";

class ProjectOutOfMemory : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        opened_ = testing::open_written_install(state_, tmp / "game", sample::sample_install_spec());
        ASSERT_TRUE(opened_.install);
        rifle_ = *find_tag(*opened_.install, "weapon", kRifle);
    }

    Answer run(const char* name, json args = json::object()) { return d_.invoke_sync(name, std::move(args)); }

    void ok(const char* name, json args = json::object()) {
        const Answer a = run(name, std::move(args));
        ASSERT_TRUE(a) << name << ": " << a.error();
    }

    void make_project(const fs::path& dir) {
        ok("project_new", {{"dir", dir.string()}, {"name", "Mod"}, {"slug", "mod"}, {"version", "1.0.0"}, {"summary", ""}});
    }

    // A project whose edits.json holds `count` saved edits (of tags the
    // installation lacks, ten fields each) beside one of the rifle.
    void make_large_project(const fs::path& dir, std::size_t count) {
        make_project(dir);
        ok("project_close");
        std::vector<SavedEdit> edits;
        edits.reserve(count + 1);
        for (std::size_t i = 0; i < count; ++i)
            edits.push_back(SavedEdit{"weapon", "gone/" + std::to_string(i / 10), "f" + std::to_string(i % 10), "1"});
        edits.push_back(SavedEdit{"weapon", kRifle, "damage", "30"});
        ASSERT_TRUE(save_edits(dir, edits, {}, {}));
    }

    json status() {
        const Answer a = run("project_status");
        EXPECT_TRUE(a) << a.error();
        return a ? json::parse(*a) : json();
    }

    // What the refused command must leave as it was, and every later command working.
    void expect_refused_cleanly(const Answer& a, const char* name, const std::string& context) {
        ASSERT_FALSE(a) << context;
        EXPECT_EQ(a.error(), "not enough memory to finish " + std::string(name) + "; the command was stopped")
            << context;
        EXPECT_FALSE(state_.work.marked()) << context;
        EXPECT_FALSE(state_.install.marked()) << context;
        for (const char* later : {"project_status", "read_tag", "list_groups"}) {
            const Answer b = run(later, std::string(later) == "read_tag" ? json{{"index", rifle_}} : json::object());
            EXPECT_TRUE(b) << context << ", then " << later << ": " << (b ? std::string() : b.error());
        }
    }

    // Budgets from a tenth of the most the command held at once when it had
    // enough up to just below it, `steps` of them.
    static std::vector<std::size_t> budgets(std::size_t took, std::size_t steps) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < steps; ++i) out.push_back(took / 10 + (took - took / 10) * i / steps);
        return out;
    }

    AppState state_;
    Dispatcher d_{command_table(), state_, live::create_live_state()};
    testing::OpenedInstall opened_;
    std::uint64_t rifle_ = 0;
};

// Opening a large project over one with work of its own: refused for memory,
// the project that was open stays open with its work, and the lock stays usable
// (the status copies the edits while only reading them).
TEST_F(ProjectOutOfMemory, AnOpenThatRunsOutLeavesTheOpenProjectAndEveryLaterCommand) {
    const fs::path large = tmp / "large", own = tmp / "own";
    make_large_project(large, 20000);
    make_project(own);
    ok("set_field", {{"index", rifle_}, {"path", "damage"}, {"value", "42"}});
    const std::string own_status = status().dump();

    std::size_t took = 0;
    {
        testing::AllocationBudget enough(std::size_t(1) << 40);
        ok("project_open", {{"dir", large.string()}});
        took = enough.peak();
    }
    ok("project_open", {{"dir", own.string()}});
    std::size_t refused = 0;
    for (std::size_t budget : budgets(took, 24)) {
        const std::string context = "budget " + std::to_string(budget) + " of " + std::to_string(took);
        Answer a;
        {
            testing::AllocationBudget limit(budget);
            a = run("project_open", {{"dir", large.string()}});
        }
        if (a) {
            ok("project_open", {{"dir", own.string()}});
            continue;
        }
        ++refused;
        expect_refused_cleanly(a, "project_open", context);
        EXPECT_TRUE(status().dump() == own_status) << context;
        if (HasFailure()) break;
    }
    EXPECT_GE(refused, 20u);
    // And the large project opens once there is memory, and closes.
    ok("project_open", {{"dir", large.string()}});
    EXPECT_EQ(status()["edit_count"], 20001);
    ok("project_close");
    EXPECT_TRUE(status().is_null());
}

// A project saved as a new one: refused for memory at any stage (the lists,
// the status, the files), the project that was open stays open with its work,
// the new folder holds no mod.json, and the same folder is created once there
// is memory.
TEST_F(ProjectOutOfMemory, ANewProjectThatRunsOutLeavesTheOpenProjectAndCanBeMadeAgain) {
    const fs::path large = tmp / "large";
    make_large_project(large, 20000);
    ok("project_open", {{"dir", large.string()}});
    const std::string large_status = status().dump();
    auto args = [](const fs::path& dir) {
        return json{{"dir", dir.string()}, {"name", "Copy"}, {"slug", "copy"}, {"version", "1.0.0"}, {"summary", ""}};
    };

    std::size_t took = 0;
    {
        testing::AllocationBudget enough(std::size_t(1) << 40);
        ok("project_new", args(tmp / "measured"));
        took = enough.peak();
    }
    ok("project_open", {{"dir", large.string()}});
    std::size_t refused = 0;
    int n = 0;
    for (std::size_t budget : budgets(took, 24)) {
        const std::string context = "budget " + std::to_string(budget) + " of " + std::to_string(took);
        const fs::path copy = tmp / ("copy" + std::to_string(n++));
        Answer a;
        {
            testing::AllocationBudget limit(budget);
            a = run("project_new", args(copy));
        }
        if (a) {
            ok("project_open", {{"dir", large.string()}});
            continue;
        }
        ++refused;
        expect_refused_cleanly(a, "project_new", context);
        EXPECT_TRUE(status().dump() == large_status) << context;
        EXPECT_FALSE(fs::exists(copy / "mod.json")) << context;
        // Once there is memory, the same folder becomes the project, with every edit.
        const Answer again = run("project_new", args(copy));
        ASSERT_TRUE(again) << context << ": " << again.error();
        EXPECT_EQ(json::parse(*again)["edit_count"], 20001) << context;
        ok("project_open", {{"dir", large.string()}});
        if (HasFailure()) break;
    }
    EXPECT_GE(refused, 20u);
}

// An edit beside many saved ones: refused for memory while edits.json is
// made, the edit is neither in memory nor in the file, the program goes on
// (the file's document is never built, so nothing asks for memory while it
// unwinds), and the next edit is saved.
TEST_F(ProjectOutOfMemory, AnEditThatRunsOutWhileSavingChangesNothing) {
    const fs::path large = tmp / "large";
    make_large_project(large, 20000);
    ok("project_open", {{"dir", large.string()}});

    std::size_t took = 0;
    {
        testing::AllocationBudget enough(std::size_t(1) << 40);
        ok("set_field", {{"index", rifle_}, {"path", "damage"}, {"value", "77"}});
        took = enough.peak();
    }
    ok("set_field", {{"index", rifle_}, {"path", "damage"}, {"value", "30"}});
    // The file as the program writes it (its edits in the order of the map).
    const std::string file = testing::read_text(large / "edits.json");
    const std::string before = status().dump();
    ASSERT_NE(file.find("\"30\""), std::string::npos);

    std::size_t refused = 0;
    for (std::size_t budget : budgets(took, 24)) {
        const std::string context = "budget " + std::to_string(budget) + " of " + std::to_string(took);
        Answer a;
        {
            testing::AllocationBudget limit(budget);
            a = run("set_field", {{"index", rifle_}, {"path", "damage"}, {"value", "77"}});
        }
        if (a) {
            ok("set_field", {{"index", rifle_}, {"path", "damage"}, {"value", "30"}});
            continue;
        }
        ++refused;
        expect_refused_cleanly(a, "set_field", context);
        EXPECT_TRUE(testing::read_text(large / "edits.json") == file) << context;
        EXPECT_TRUE(status().dump() == before) << context;
        if (HasFailure()) break;
    }
    EXPECT_GE(refused, 20u);
    ok("set_field", {{"index", rifle_}, {"path", "damage"}, {"value", "77"}});
    EXPECT_NE(testing::read_text(large / "edits.json").find("\"77\""), std::string::npos);
}

// A test install that runs out of memory, while it builds or while it writes:
// the installation's lock stays usable, nothing of the mod is left in the
// Paks folder, and the next test install goes in whole.
TEST_F(ProjectOutOfMemory, ATestInstallThatRunsOutLeavesNothingAndNoMark) {
    make_project(tmp / "mod");
    ok("set_field", {{"index", rifle_}, {"path", "damage"}, {"value", "42"}});
    const fs::path paks = opened_.written.paks_dir;

    std::size_t took = 0;
    {
        testing::AllocationBudget enough(std::size_t(1) << 40);
        ok("project_test");
        took = enough.peak();
    }
    ASSERT_EQ(list_test_paks(paks).size(), 3u);
    ok("project_untest");

    std::size_t refused = 0;
    for (std::size_t budget : budgets(took, 24)) {
        const std::string context = "budget " + std::to_string(budget) + " of " + std::to_string(took);
        Answer a;
        {
            testing::AllocationBudget limit(budget);
            a = run("project_test");
        }
        if (a) {
            ok("project_untest");
            continue;
        }
        ++refused;
        expect_refused_cleanly(a, "project_test", context);
        EXPECT_EQ(list_test_paks(paks), std::vector<std::string>()) << context;
        if (HasFailure()) break;
    }
    EXPECT_GE(refused, 20u);
    ok("project_test");
    EXPECT_EQ(list_test_paks(paks).size(), 3u);
}

}  // namespace
}  // namespace brundax::app
