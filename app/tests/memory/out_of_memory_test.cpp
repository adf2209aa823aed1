// Running out of memory is a refusal like any other: the command that ran out
// answers so, and every later command works, opening an installation included.
// The allocations fail through the seam of this executable (allocation_seam.hpp),
// which works alike with and without the sanitizers.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "allocation_seam.hpp"
#include "blam_tag/data.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/command_runner.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install.hpp"
#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "open_install.hpp"

namespace brundax::app {
namespace {

using testkit::Bytes;

// A tag whose root holds 2^32 - 1 array elements of no bytes, paid for by a
// data section of zeros after them: its walk would hold far more memory than
// its stored bytes.
Bytes padded_empty_elements(std::size_t padding) {
    testkit::TagSchema s;
    const std::uint32_t root = s.declare_struct("root");
    const std::uint32_t leaf = s.add_struct("leaf", {testkit::field("d", "data")});
    const std::uint32_t e = s.add_struct("e", {testkit::field("none", "array", s.add_array(leaf, 0))});
    s.define_struct(root, {testkit::field("many", "array", s.add_array(e, 0xFFFFFFFFu)), testkit::field("pad", "data")});
    testkit::StructValue v;
    v.set("pad", testkit::DataValue{Bytes(padding, 0)});
    return testkit::TagBuilder(s).build(v);
}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::ContainerSpec c;
        c.name = "pakchunk0";
        c.files.push_back(testkit::tag_file("good", "weap", sample::sample_weapon_tag()));
        c.files.push_back(testkit::tag_file("padded", "weap", padded_empty_elements(std::size_t(8) << 20)));
        testkit::InstallSpec spec;
        spec.containers.push_back(std::move(c));
        opened_ = testing::open_written_install(state_, tmp_.path() / "game", spec);
        ASSERT_TRUE(opened_.install);
        good_ = *find_tag(*opened_.install, "weap", "good");
        padded_ = *find_tag(*opened_.install, "weap", "padded");
    }

    nlohmann::json index(std::uint64_t i) { return nlohmann::json{{"index", i}}; }

    testkit::TempDir tmp_;
    AppState state_;
    testing::OpenedInstall opened_;
    std::uint64_t good_ = 0, padded_ = 0;
};

TEST_F(OutOfMemory, TheWalkOfAPaddedTagStopsAtItsCeilingOfNodes) {
    Dispatcher d(command_table(), state_, live::create_live_state());
    testkit::HeapPeak peak;
    const Answer a = d.invoke_sync("read_tag", index(padded_));
    ASSERT_TRUE(a) << a.error();
    const auto view = nlohmann::json::parse(*a);
    EXPECT_TRUE(view["error"].get<std::string>().ends_with("walk stopped at 1048576 nodes, more than any tag the editor reads holds"))
        << view["error"];
    if (peak.counted()) EXPECT_LE(peak.bytes(), std::size_t(400) << 20);
}

TEST_F(OutOfMemory, ACommandThatRunsOutLeavesEveryLaterCommandWorking) {
    Dispatcher d(command_table(), state_, live::create_live_state());
    const std::string paks = opened_.written.paks_dir.string();
    // The padded tag's walk would take far more than 32 MiB before its
    // ceiling: the allocation that passes the budget fails as a system out of
    // memory fails it, inside the walk, with the installation's lock held.
    {
        testing::AllocationBudget budget(std::size_t(32) << 20);
        const Answer a = d.invoke_sync("read_tag", index(padded_));
        EXPECT_TRUE(budget.ran_out());
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), "not enough memory to finish read_tag; the command was stopped");
    }
    EXPECT_FALSE(state_.install.marked());
    EXPECT_FALSE(state_.work.marked());
    // Every later command works: reading, listing, opening the installation again.
    for (const char* name : {"read_tag", "list_groups", "open_install", "read_tag"}) {
        const nlohmann::json args = std::string(name) == "read_tag"       ? index(good_)
                                    : std::string(name) == "open_install" ? nlohmann::json{{"paks", paks}, {"oodle", ""}}
                                                                          : nlohmann::json::object();
        const Answer a = d.invoke_sync(name, args);
        EXPECT_TRUE(a) << name << ": " << (a ? std::string() : a.error());
    }
    // And so does the runner's next line after a command that ran out.
    std::istringstream in("{\"cmd\": \"list_groups\", \"id\": 1}\n");
    std::string out;
    run_command_lines(in, d, [&](std::string_view line) { out += line; });
    EXPECT_TRUE(out.starts_with("{\"id\":1,\"ok\":")) << out;
}

TEST_F(OutOfMemory, ARequestTooLargeToHoldIsRefusedAndTheNextLineRuns) {
    // A line of 3 MB that is one string: read, it takes about 8 MB as its text
    // grows, and its parse as much again before the string's own 3 MB. Under
    // a budget of 12 MiB the parse runs out, the line is refused, and the next
    // line runs on what is left.
    Dispatcher d(command_table(), state_, live::create_live_state());
    std::string text = "{\"cmd\": \"list_groups\", \"id\": 1, \"args\": {\"x\": \"" + std::string(3'000'000, 'a') +
                       "\"}}\n{\"cmd\": \"list_groups\", \"id\": 2}\n";
    std::istringstream in(std::move(text));
    std::vector<std::string> lines;
    lines.reserve(4);
    {
        testing::AllocationBudget budget(std::size_t(12) << 20);
        EXPECT_NO_THROW(run_command_lines(in, d, [&](std::string_view line) { lines.emplace_back(line); }));
        EXPECT_TRUE(budget.ran_out());
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"error\":\"not enough memory to read the request; it was refused\"}");
    EXPECT_TRUE(lines[1].starts_with("{\"id\":2,\"ok\":")) << lines[1];
}

}  // namespace
}  // namespace brundax::app
