// Running out of memory is a refusal like any other: the command that ran out
// answers so, and every later command works, opening an installation included.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "blam_tag/data.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install.hpp"
#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "child_process.hpp"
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

// The address space this process maps now, from /proc/self/statm.
std::size_t mapped_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * std::size_t(::sysconf(_SC_PAGESIZE));
}

std::string text_of(const Answer& a) { return a ? "ok" : a.error(); }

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
    if (testkit::HeapPeak().counted())
        GTEST_SKIP() << "the address sanitizer maps terabytes of shadow memory and cannot run under an address-space limit";
    Dispatcher d(command_table(), state_, live::create_live_state());
    const std::string paks = opened_.written.paks_dir.string();
    // The child may map 48 MiB more than it has: far less than the padded
    // tag's walk would hold before its ceiling, far more than the rest needs.
    auto limit = [] {
        const rlim_t bytes = mapped_bytes() + (std::size_t(48) << 20);
        const rlimit l{bytes, bytes};
        return ::setrlimit(RLIMIT_AS, &l) == 0;
    };
    auto run = [&] {
        std::string out = text_of(d.invoke_sync("read_tag", index(padded_))) + "\n";
        out += text_of(d.invoke_sync("read_tag", index(good_))) + "\n";
        out += text_of(d.invoke_sync("list_groups", nlohmann::json::object())) + "\n";
        out += text_of(d.invoke_sync("open_install", nlohmann::json{{"paks", paks}, {"oodle", ""}})) + "\n";
        out += text_of(d.invoke_sync("read_tag", index(good_))) + "\n";
        return out;
    };
    const auto got = testing::in_child(limit, run);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "not enough memory to finish read_tag; the command was stopped\nok\nok\nok\nok\n");
}

}  // namespace
}  // namespace brundax::app
