// The tag commands on the C++ side: the working copy's replay, the compile
// hook, saved-edit bookkeeping and edits.json, poisoned locks.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/sample/sample_install.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;

class TagCommands : public ::testing::Test {
protected:
    void SetUp() override {
        auto written = testkit::write_install(tmp_.path() / "game", sample::sample_install_spec());
        auto built = build_install(written.paks_dir.string(), "");
        ASSERT_TRUE(built);
        auto guard = state_.install.lock();
        **guard = std::move(*built);
        rifle_ = *find_tag(*(**guard), "weap", "objects/weapons/rifle");
        scenario_ = *find_tag(*(**guard), "scnr", "levels/solo/intro/intro");
    }

    void open_project() {
        auto project = std::make_shared<Project>();
        project->root = tmp_.path() / "project";
        fs::create_directories(project->root);
        auto guard = state_.work.lock();
        (*guard)->project = project;
    }

    std::string edits_json() {
        std::ifstream f(tmp_.path() / "project" / "edits.json");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::vector<FieldEdit> saved(std::uint64_t index) {
        auto key = tag_key(state_, index);
        return *tag_saved_edits(state_, *key);
    }

    std::string value_of(const TagView& view, const std::string& name) {
        for (const FieldNode& n : view.fields)
            if (n.name == name) return n.value;
        return "<missing>";
    }

    testkit::TempDir tmp_;
    AppState state_;
    std::uint64_t rifle_ = 0;
    std::uint64_t scenario_ = 0;
};

TEST_F(TagCommands, SetFieldKeepsOneEntryPerPathInOrderAndWritesEditsJson) {
    open_project();
    // A file that is there already keeps its other lists.
    std::ofstream(tmp_.path() / "project" / "edits.json")
        << R"({"schema_version": 1, "edits": [], "scripts": [{"group": "scnr", "tag": "t"}]})";
    ASSERT_TRUE(set_field(state_, rifle_, "damage", "1"));
    ASSERT_TRUE(set_field(state_, rifle_, "ammo", "2"));
    ASSERT_TRUE(set_field(state_, rifle_, "damage", "3"));
    auto list = saved(rifle_);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].field, "ammo");
    EXPECT_EQ(list[1].field, "damage");
    EXPECT_EQ(list[1].value, "3");
    EXPECT_EQ(edits_json(),
              "{\n  \"schema_version\": 1,\n  \"edits\": [\n    {\n      \"group\": \"weap\",\n      \"tag\": "
              "\"objects/weapons/rifle\",\n      \"field\": \"ammo\",\n      \"value\": \"2\"\n    },\n    {\n      "
              "\"group\": \"weap\",\n      \"tag\": \"objects/weapons/rifle\",\n      \"field\": \"damage\",\n      "
              "\"value\": \"3\"\n    }\n  ],\n  \"scripts\": [\n    {\n      \"group\": \"scnr\",\n      \"tag\": "
              "\"t\"\n    }\n  ]\n}\n");

    EXPECT_EQ(*revert_field(state_, rifle_, "ammo"), 1u);
    EXPECT_EQ(*revert_field(state_, rifle_, "damage"), 0u);
    auto guard = state_.work.lock();
    EXPECT_TRUE((*guard)->edits.empty());
}

TEST_F(TagCommands, EditsJsonThatDoesNotReadIsLeftAloneAndTheEditStays) {
    open_project();
    std::ofstream(tmp_.path() / "project" / "edits.json") << "{not json";
    auto r = set_field(state_, rifle_, "damage", "5");
    ASSERT_FALSE(r);
    EXPECT_EQ(edits_json(), "{not json");
    EXPECT_EQ(saved(rifle_).size(), 1u);
    EXPECT_EQ(value_of(*read_tag(state_, rifle_), "damage"), "5");
}

TEST_F(TagCommands, StaleEditsAreSkippedButListed) {
    {
        auto guard = state_.work.lock();
        auto& list = (*guard)->edits[TagKey{"weap", "objects/weapons/rifle"}];
        list = {{"gone", "1"}, {"damage", "2"}, {"class", "no such option"}, {"magazines[7].rounds", "1"},
                {"damage", "3"}, {"label", "\"kept\""}};
    }
    auto view = read_tag(state_, rifle_);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->edited.size(), 6u);
    EXPECT_EQ(value_of(*view, "damage"), "3");  // the later edit of the same bytes wins
    EXPECT_EQ(value_of(*view, "class"), "rifle (0)");
    EXPECT_EQ(value_of(*view, "label"), "\"kept\"");  // string ids are replayed too
    EXPECT_TRUE(view->data_exact);
}

TEST_F(TagCommands, ScriptSetsGoThroughTheCompileHook) {
    auto guard = state_.install.lock();
    const Install& in = ***guard;
    const std::vector<ScriptFile> none;
    const std::vector<ScriptFile> one{{"main", "(script startup go (sleep 1))"}};
    auto plain = load_working_tag(in, scenario_, {}, &none);
    ASSERT_TRUE(plain);
    // Until the script compiler is installed, a set fails as a failed compile.
    auto refused = load_working_tag(in, scenario_, {}, &one);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the script does not compile (0 error(s)); first is compilation failed");

    set_compile_scenario_scripts([](std::span<const std::uint8_t> tag, std::uint64_t length,
                                    const std::vector<ScriptFile>& files) -> Expected<ScenarioCompile, std::string> {
        EXPECT_EQ(tag.size(), length);
        ScenarioCompile c;
        if (files[0].name == "bad") {
            c.report.errors = {{3, "unknown function frob"}, {4, "x"}};
            return c;
        }
        if (files[0].name == "broken") return unexpected(std::string("the scripting corpus did not parse; cannot compile"));
        c.report.ok = true;
        c.bytes.assign(tag.begin(), tag.end());
        c.bytes.push_back(0);
        return c;
    });
    auto compiled = load_working_tag(in, scenario_, {}, &one);
    ASSERT_TRUE(compiled);
    EXPECT_EQ(compiled->size(), plain->size() + 1);
    const std::vector<ScriptFile> bad{{"bad", ""}}, broken{{"broken", ""}};
    EXPECT_EQ(load_working_tag(in, scenario_, {}, &bad).error(),
              "the script does not compile (2 error(s)); first is line 3: unknown function frob");
    EXPECT_EQ(load_working_tag(in, scenario_, {}, &broken).error(),
              "the scripting corpus did not parse; cannot compile");
    set_compile_scenario_scripts([](std::span<const std::uint8_t>, std::uint64_t, const std::vector<ScriptFile>&)
                                     -> Expected<ScenarioCompile, std::string> { return ScenarioCompile{}; });
    EXPECT_EQ(load_working_tag(in, 999, {}, nullptr).error(), "tag index out of range");
}

TEST_F(TagCommands, PoisonedLocksFailTheCommands) {
    try {
        auto guard = state_.work.lock();
        throw std::runtime_error("fails inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(read_tag(state_, rifle_).error(), kPoisonedLock);
    EXPECT_EQ(revert_tag(state_, rifle_).error(), kPoisonedLock);
    EXPECT_TRUE(list_groups(state_));  // the install lock is fine
    try {
        auto guard = state_.install.lock();
        throw std::runtime_error("fails inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(list_dir(state_, "").error(), kPoisonedLock);
    EXPECT_EQ(tag_key(state_, 0).error(), kPoisonedLock);
}

TEST_F(TagCommands, TagReferenceText) {
    auto ref = [](std::string_view t) {
        auto r = tag_reference_value(t);
        return r ? r->group + "|" + r->path : r.error();
    };
    EXPECT_EQ(ref(""), "|");
    EXPECT_EQ(ref("  "), "|");
    EXPECT_EQ(ref("NoNe"), "|");
    EXPECT_EQ(ref(" weap : a:b "), "weap|a:b");
    EXPECT_EQ(ref("weap"), "a tag reference is written as <group>:<path>");
}

TEST_F(TagCommands, ReadTagBytesLimits) {
    EXPECT_TRUE(read_tag_bytes(state_, rifle_, 0)->empty());
    EXPECT_EQ(read_tag_bytes(state_, rifle_, 10)->size(), 10u);
    const auto whole = sample::sample_weapon_tag();
    EXPECT_EQ(*read_tag_bytes(state_, rifle_, 1'000'000), whole);
    EXPECT_EQ(read_tag_bytes(state_, 999, 10).error(), "tag index out of range");
}

}  // namespace
}  // namespace brundax::app
