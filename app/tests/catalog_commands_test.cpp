// The tag commands on the C++ side: the working copy's replay, the compile
// hook, saved-edit bookkeeping and edits.json, poisoned locks.

#include "brundax/app/catalog_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "blam_tag/work.hpp"
#include "brundax/app/build.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/script_commands.hpp"
#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "open_install.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;

// Fixture for tests on a small written installation. GoogleTest builds a new object for each test,
// so edits, project files and poisoned locks from one test do not reach the next.
class TagCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The written files lie under tmp_, and opening them fills state_. A failed ASSERT in
        // SetUp keeps the test body from running, so the tests can rely on both indices having
        // been looked up.
        auto opened = testing::open_written_install(state_, tmp_.path() / "game");
        ASSERT_TRUE(opened.install);
        rifle_ = *find_tag(*opened.install, "weapon", "objects/weapons/rifle");
        scenario_ = *find_tag(*opened.install, "scenario", "levels/solo/intro/intro");
    }

    // Attaches a project to the working copy, with its root directory created first because an
    // ofstream does not create directories. Tests that look at edits.json call this before their
    // first edit; set_field itself also works without it.
    void open_project() {
        auto project = std::make_shared<Project>();
        project->root = tmp_.path() / "project";
        fs::create_directories(project->root);
        auto guard = state_.work.lock();
        (*guard)->project = project;
    }

    // Returns the file's exact text so that tests can compare layout as well as content. A missing
    // file gives an empty string.
    std::string edits_json() {
        std::ifstream f(tmp_.path() / "project" / "edits.json");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // Saved edits are filed by group and path, not by index, so the index is turned into a key
    // first. Both results are dereferenced unchecked: call this with a valid index and with no
    // lock poisoned.
    std::vector<FieldEdit> saved(std::uint64_t index) {
        auto key = tag_key(state_, index);
        return *tag_saved_edits(state_, *key);
    }

    // Returns the text of the first field with this name. An absent field gives a marker instead
    // of a failure, so the comparing EXPECT prints what went wrong.
    std::string value_of(const TagView& view, const std::string& name) {
        for (const FieldNode& n : view.fields)
            if (n.name == name) return n.value;
        return "<missing>";
    }

    // Declared before state_, so it is destroyed after it: the directory outlives the state opened
    // on its files.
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
    // The list goes from [damage=1] to [damage=1, ammo=2] and then to [ammo=2, damage=3]. Editing
    // a path again drops its old entry and appends the new one, so order follows the latest edit
    // of each path.
    ASSERT_TRUE(set_field(state_, rifle_, "damage", "1"));
    ASSERT_TRUE(set_field(state_, rifle_, "ammo", "2"));
    ASSERT_TRUE(set_field(state_, rifle_, "damage", "3"));
    auto list = saved(rifle_);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].field, "ammo");
    EXPECT_EQ(list[1].field, "damage");
    EXPECT_EQ(list[1].value, "3");
    // The whole text is compared: two-space indents, key order and the final newline are part of
    // the expectation, and the seeded scripts entry must come through unchanged.
    EXPECT_EQ(edits_json(),
              "{\n  \"schema_version\": 1,\n  \"edits\": [\n    {\n      \"group\": \"weapon\",\n      \"tag\": "
              "\"objects/weapons/rifle\",\n      \"field\": \"ammo\",\n      \"value\": \"2\"\n    },\n    {\n      "
              "\"group\": \"weapon\",\n      \"tag\": \"objects/weapons/rifle\",\n      \"field\": \"damage\",\n      "
              "\"value\": \"3\"\n    }\n  ],\n  \"scripts\": [\n    {\n      \"group\": \"scnr\",\n      \"tag\": "
              "\"t\"\n    }\n  ]\n}\n");

    // The result is the number of edits the tag still has: one after ammo is reverted, none after
    // damage.
    EXPECT_EQ(*revert_field(state_, rifle_, "ammo"), 1u);
    EXPECT_EQ(*revert_field(state_, rifle_, "damage"), 0u);
    auto guard = state_.work.lock();
    // Reverting the last edit must remove the tag's entry from the map, not leave an empty list
    // behind.
    EXPECT_TRUE((*guard)->edits.empty());
}

TEST_F(TagCommands, EditsJsonThatDoesNotReadIsLeftAloneAndTheEditStays) {
    open_project();
    std::ofstream(tmp_.path() / "project" / "edits.json") << "{not json";
    // The edit is made in memory before the file is merged and saved, and is not rolled back when
    // that fails. The caller gets an error, yet later reads show the new value. Overwriting the
    // unreadable file would lose whatever other lists it held.
    auto r = set_field(state_, rifle_, "damage", "5");
    ASSERT_FALSE(r);
    EXPECT_EQ(edits_json(), "{not json");
    EXPECT_EQ(saved(rifle_).size(), 1u);
    EXPECT_EQ(value_of(*read_tag(state_, rifle_), "damage"), "5");
}

TEST_F(TagCommands, StaleEditsAreSkippedButListed) {
    {
        auto guard = state_.work.lock();
        // The list is filled directly because set_field keeps one entry per path and could not
        // produce the two damage entries.
        auto& list = (*guard)->edits[TagKey{"weapon", "objects/weapons/rifle"}];
        list = {{"gone", "1"},   {"damage", "2"},      {"class", "no such option"}, {"magazines[7].rounds", "1"},
                {"damage", "3"}, {"label", "\"kept\""}};
    }
    auto view = read_tag(state_, rifle_);
    ASSERT_TRUE(view) << view.error();
    // Skipped edits are still reported, and the repeated path counts twice, so the view shows the
    // saved list as it stands and not just what took effect.
    EXPECT_EQ(view->edited.size(), 6u);
    EXPECT_EQ(value_of(*view, "damage"), "3");  // the later edit of the same bytes wins
    // An option name that does not resolve leaves the field at its stored value, shown as the
    // option's name and number.
    EXPECT_EQ(value_of(*view, "class"), "rifle (0)");
    EXPECT_EQ(value_of(*view, "label"), "\"kept\"");  // string ids are replayed too
    EXPECT_TRUE(view->data_exact);
}

TEST(WorkingCopy, ManyRewritingEditsAreReplayedInOnePass) {
    // A 200 KB tag whose string id a project edits 300 times (a project's
    // edits.json may list one field any number of times): reading the tag
    // and the build's apply stage walk and write it a fixed number of times,
    // not once for every edit.
    testkit::TempDir tmp;
    AppState state;
    sample::SampleOptions options;
    options.big_tag_bytes = 200'000;
    auto opened = testing::open_written_install(state, tmp.path() / "game", sample::sample_install_spec(options));
    ASSERT_TRUE(opened.install);
    const std::uint64_t big = *find_tag(*opened.install, "blob", "objects/big/payload");
    // The work limits below are multiples of this length, so they hold for any tag size and fail
    // once the work grows with the number of edits.
    const std::uint64_t size = opened.install->tags[big].data.entry.length;
    std::vector<FieldEdit> edits;
    // Each value is different, so the value read back shows which edit won. Replay follows list
    // order, which makes it value-299.
    for (int i = 0; i < 300; ++i) edits.push_back({"name", "value-" + std::to_string(i)});
    const TagKey key{"blob", "objects/big/payload"};
    (*state.work.lock())->edits[key] = edits;

    // The counters accumulate, so they are cleared just before each measured stage; otherwise
    // opening the installation would count against the limits.
    tag::tag_work() = {};
    auto view = read_tag(state, big);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->fields.at(0).name, "name");
    EXPECT_EQ(view->fields.at(0).value, "\"value-299\"");
    // For a tag of about 200 KB this allows roughly 800 KB of walking. One walk for each of the
    // 300 edits would take about 60 MB.
    EXPECT_LE(tag::tag_work().walked_bytes, 4 * size);
    EXPECT_LE(tag::tag_work().written_bytes, 2 * size);

    tag::tag_work() = {};
    // The build stage works from its own copy of the saved work, so the same edits are handed over
    // again here instead of being taken from state.
    SavedWorkCopy work;
    work.edits[key] = edits;
    auto applied = apply_saved_edits(*opened.install, work);
    ASSERT_TRUE(applied) << applied.error();
    // The 300 edits give 300 warnings but a single chunk: the tag is emitted once, with the edits
    // already combined.
    EXPECT_EQ(applied->warnings.size(), 300u);
    ASSERT_EQ(applied->chunks.size(), 1u);
    EXPECT_LE(tag::tag_work().walked_bytes, 6 * size);
    EXPECT_LE(tag::tag_work().written_bytes, 2 * size);
}

TEST(WorkingCopy, APaddedLayoutCostsTheCommandsAboutOneCopyOfTheTagPerRebuild) {
    // A 16 MiB tag whose layout's names lie between NULs, stored in a few
    // kilobytes. Reading it reads the names, not the padding; an edit holds
    // the working copy and, where a saved or new edit rewrites, the rebuilt
    // tag: each edit held the tag three times and 8 bytes a byte of the blob.
    constexpr std::uint32_t kPad = 16u << 20;
    testkit::TempDir tmp;
    AppState state;
    testkit::InstallSpec spec = sample::sample_install_spec();
    testkit::ContainerSpec padded;
    padded.name = "pakchunk99-Mod";
    // Compression is what lets the long runs of NULs take so little room on disk, while the loaded
    // tag is still full size.
    padded.compression = testkit::BlockCompression::Zlib;
    padded.files = testkit::tag_files("crafted/nul-blob", "weapon", testkit::nul_padded_layout_tag(kPad));
    spec.containers.push_back(std::move(padded));
    auto opened = testing::open_written_install(state, tmp.path() / "game", spec);
    ASSERT_TRUE(opened.install);
    const std::uint64_t index = *find_tag(*opened.install, "weapon", "crafted/nul-blob");
    const std::uint64_t size = opened.install->tags[index].data.entry.length;
    // Checks that the padding really is part of the tag; the memory limits below mean little if
    // the tag is small.
    ASSERT_GT(size, kPad);
    // Does the work of the fixture's value_of, which a plain TEST cannot reach.
    auto value = [&](const TagView& view, std::string_view name) {
        for (const FieldNode& n : view.fields)
            if (n.name == name) return n.value;
        return std::string("<missing>");
    };

    {
        tag::tag_work() = {};
        // Measures heap use from this point on, so it is created right before the call. The limit
        // applies only where counting is available.
        testkit::HeapPeak peak;
        auto view = read_tag(state, index);
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ(value(*view, "damage"), "40");
        // The names themselves fit in 1 KiB; reading the padding between them would add about 16
        // MiB to this counter.
        EXPECT_LE(tag::tag_work().name_bytes, 1024u);
        // One copy of the tag plus an eighth for everything else: about 18 MiB for a 16 MiB tag. A
        // second copy would break the limit.
        if (peak.counted()) EXPECT_LE(peak.bytes(), size + size / 8);
    }
    struct Case {
        const char* path;
        const char* value;
        std::uint64_t copies;  // of the tag held at once
    };
    // The order of the rows matters, because each edit stays saved and is replayed by the next.
    // The last row needs two copies only because the label edit before it has to be replayed as a
    // rewrite; on its own a damage edit is done in place.
    const Case cases[] = {
        {"damage", "41", 1},         // in place, into the working copy
        {"rate", "3.5", 1},          // the saved edit replayed in place too
        {"label", "renamed", 2},     // a rewrite: the working copy and the rebuilt tag
        {"damage", "42", 2},         // the saved rewrite replayed, then a write in place
    };
    for (const Case& c : cases) {
        testkit::HeapPeak peak;
        auto changed = set_field(state, index, c.path, c.value);
        ASSERT_TRUE(changed) << c.path << ": " << changed.error();
        // With two copies the limit is about 34 MiB, again with an eighth of the tag to spare.
        if (peak.counted()) EXPECT_LE(peak.bytes(), c.copies * size + size / 8) << c.path;
    }
    auto view = read_tag(state, index);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(value(*view, "damage"), "42");
    EXPECT_EQ(value(*view, "rate"), "3.5");
    EXPECT_EQ(value(*view, "label"), "\"renamed\"");
    EXPECT_TRUE(view->data_exact);
}

TEST_F(TagCommands, ScriptSetsGoThroughTheCompileHook) {
    // load_working_tag takes the installation by reference, so the guard is held for the whole
    // test to keep that reference valid.
    auto guard = state_.install.lock();
    // The first star unwraps the result of lock, the second reaches the guarded pointer and the
    // third the installation itself.
    const Install& in = ***guard;
    const std::vector<ScriptFile> none;
    const std::vector<ScriptFile> one{{"main", "(script startup go (sleep 1))"}};
    // Loaded with an empty script list, this is the baseline that the compiled results are
    // compared with.
    auto plain = load_working_tag(in, scenario_, {}, &none);
    ASSERT_TRUE(plain);
    // The built-in hook is the script compiler itself.
    auto built_in = load_working_tag(in, scenario_, {}, &one);
    ASSERT_TRUE(built_in) << built_in.error();
    EXPECT_NE(*built_in, *plain);
    const std::vector<ScriptFile> frob{{"m", "(script startup go (frob))"}};
    auto failing = load_working_tag(in, scenario_, {}, &frob);
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(),
              "the script does not compile (1 error(s)); first is line 1: `frob` is not a known function or script");

    // The hook is shared by the whole process. This one picks its outcome from the first file's
    // name: "bad" gives a report with errors, "broken" fails outright, and other names return the
    // tag with one zero byte added.
    set_compile_scenario_scripts([](std::span<const std::uint8_t> tag, std::uint64_t length,
                                    const std::vector<ScriptFile>& files) -> Expected<ScenarioCompile, std::string> {
        EXPECT_EQ(tag.size(), length);
        ScenarioCompile c;
        if (files[0].name == "bad") {
            c.report.errors = {{3, "unknown function frob"}, {4, "x"}};
            return c;
        }
        if (files[0].name == "broken")
            return unexpected(std::string("the scripting corpus did not parse; cannot compile"));
        c.report.ok = true;
        c.bytes.assign(tag.begin(), tag.end());
        c.bytes.push_back(0);
        return c;
    });
    auto compiled = load_working_tag(in, scenario_, {}, &one);
    ASSERT_TRUE(compiled);
    // The extra byte shows that the hook's output became the working tag.
    EXPECT_EQ(compiled->size(), plain->size() + 1);
    const std::vector<ScriptFile> bad{{"bad", ""}}, broken{{"broken", ""}};
    EXPECT_EQ(load_working_tag(in, scenario_, {}, &bad).error(),
              "the script does not compile (2 error(s)); first is line 3: unknown function frob");
    EXPECT_EQ(load_working_tag(in, scenario_, {}, &broken).error(),
              "the scripting corpus did not parse; cannot compile");
    set_compile_scenario_scripts(compile_script_set);  // the built-in compiler again, for the other tests
    EXPECT_EQ(load_working_tag(in, 999, {}, nullptr).error(), "tag index out of range");
}

TEST_F(TagCommands, PoisonedLocksFailTheCommands) {
    // The lock becomes poisoned because the exception leaves the scope while the guard is alive.
    // Later attempts to lock then fail, and the commands return that as an ordinary error.
    try {
        auto guard = state_.work.lock();
        throw std::runtime_error("fails inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(read_tag(state_, rifle_).error(), kPoisonedLock);
    EXPECT_EQ(revert_tag(state_, rifle_).error(), kPoisonedLock);
    // Each lock is poisoned separately. This check has to come before the next block, which
    // poisons the install lock as well.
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
    // Flattens a success to group|path and a failure to its message, so that one string comparison
    // covers both.
    auto ref = [](std::string_view t) {
        auto r = tag_reference_value(t);
        return r ? r->group + "|" + r->path : r.error();
    };
    // Empty text, blanks and "none" in any letter case mean an empty reference, which is a valid
    // value and not an error.
    EXPECT_EQ(ref(""), "|");
    EXPECT_EQ(ref("  "), "|");
    EXPECT_EQ(ref("NoNe"), "|");
    // The text is split at the first colon only, so the path may contain more of them. Blanks
    // around both parts are trimmed.
    EXPECT_EQ(ref(" weap : a:b "), "weap|a:b");
    EXPECT_EQ(ref("weap"), "a tag reference is written as <group>:<path>");
}

TEST_F(TagCommands, ReadTagBytesLimits) {
    // A limit of zero is valid and gives no bytes. A limit beyond the end, as in the third check,
    // gives the whole tag without padding.
    EXPECT_TRUE(read_tag_bytes(state_, rifle_, 0)->empty());
    EXPECT_EQ(read_tag_bytes(state_, rifle_, 10)->size(), 10u);
    const auto whole = sample::sample_weapon_tag();
    EXPECT_EQ(*read_tag_bytes(state_, rifle_, 1'000'000), whole);
    EXPECT_EQ(read_tag_bytes(state_, 999, 10).error(), "tag index out of range");
}

}  // namespace
}  // namespace brundax::app

namespace brundax::app {
namespace {

using testkit::Bytes;

// An installation of odd tags and packages, each made to show one rule.
class OddTags : public ::testing::Test {
protected:
    // Adds tags a to f, which get the indices 0 to 5 that the tests use. Each spoils one thing in
    // the tag, the package or both, so a change in the order of the add calls shifts the meaning
    // of the indices.
    void SetUp() override {
        testkit::InstallSpec spec;
        testkit::ContainerSpec c;
        c.name = "pakchunk0";
        // Adds a tag under the group "odd", along with its package if one is given. Passing
        // nullopt makes a tag that has no package at all.
        auto add = [&](std::string path, Bytes tag, std::optional<Bytes> package) {
            c.files.push_back(testkit::tag_file(path, "odd", std::move(tag)));
            if (package) c.files.push_back(testkit::tag_package(path, "odd", std::move(*package)));
        };
        const Bytes good = sample::sample_weapon_tag();
        Bytes no_blam = good;
        // The signature is looked for at 0x3C, so changing its first byte is enough to make the
        // tag unreadable.
        no_blam[0x3C] = 'X';
        Bytes wrong_size = good;
        // Flipping one bit makes the declared payload size disagree with the real one, while the
        // signature stays intact.
        wrong_size[0x48] ^= 1;
        const Bytes no_data = testkit::tag_container("odd!", testkit::TagSchema().layout_chunk());
        Bytes batch_at_header = sample::sample_tag_package(0, {"/Script/Engine"});
        // Bytes 4 to 7 hold the header size and bytes 48 to 51 the offset of the name batch.
        // Making them equal leaves no room for a batch inside the header.
        for (int i = 0; i < 4; ++i) batch_at_header[4 + i] = batch_at_header[48 + i];  // header size = batch offset
        Bytes negative = sample::sample_tag_package(0, {"/Script/Engine"});
        // Four 0xFF bytes read as -1 when the offset is taken as a signed number.
        for (int i = 0; i < 4; ++i) negative[48 + i] = 0xFF;
        Bytes cut = sample::sample_tag_package(0, {"/Script/Engine", "/Game/Tags/a-odd"});
        // Without its last byte the package ends before the name batch is complete.
        cut.pop_back();
        // The names are out of order, differ in case from the tag they refer to, and include a
        // duplicate, so that sorting, matching and repeats are tested together.
        add("a", good,
            sample::sample_tag_package(0,
                                       {"/Script/Engine", "/Game/Tags/B-odd", "/Game/Tags/a-odd", "/Game/Tags/a-odd"}));
        // Forty bytes end before offset 48, so the batch offset itself cannot be read.
        add("b", no_blam, Bytes(40, 0));
        add("c", wrong_size, batch_at_header);
        add("d", no_data, negative);
        add("e", Bytes(10, 0), cut);
        add("f", good, std::nullopt);
        spec.containers.push_back(std::move(c));
        auto written = testkit::write_install(tmp_.path() / "game", spec);
        // A blank Oodle path counts as none given, which the check on oodle_paths confirms.
        auto built = build_install(written.paks_dir.string(), "  ");
        ASSERT_TRUE(built);
        EXPECT_TRUE((*built)->oodle_paths.empty());
        auto guard = state_.install.lock();
        **guard = std::move(*built);
    }
    testkit::TempDir tmp_;
    AppState state_;
};

TEST_F(OddTags, ReadingReportsOrCarriesTheFailure) {
    const std::string file = "../../../Meteorite/Content/Tags/";
    // rfind with position 0 tests for a prefix. read_tag puts the file's path before the reason;
    // export_tag, further down, reports the reason alone.
    EXPECT_EQ(read_tag(state_, 1).error().rfind(file + "b-odd.ubulk: missing BLAM signature at 0x3C", 0), 0u);
    EXPECT_EQ(read_tag(state_, 2).error().rfind(file + "c-odd.ubulk: declared payload size ", 0), 0u);
    auto no_data = read_tag(state_, 3);
    ASSERT_TRUE(no_data) << no_data.error();
    // A missing data section does not fail the read: the view comes back with the reason in its
    // error field, no fields, and the header's four-character code still filled in. Callers have
    // to look at that field as well as at the result.
    EXPECT_EQ(no_data->error, "tag has no bdat data section");
    EXPECT_EQ(no_data->data_size, 0u);
    EXPECT_FALSE(no_data->data_exact);
    EXPECT_EQ(no_data->node_count, 0u);
    EXPECT_TRUE(no_data->fields.empty());
    EXPECT_EQ(no_data->four_cc, "odd!");
    // A tag whose chunk is too short still exports byte for byte.
    EXPECT_EQ(*export_tag(state_, 4, (tmp_.path() / "e.bin").string()), 10u);
    // Saved edits on a tag that does not read fail the load.
    {
        auto guard = state_.work.lock();
        (*guard)->edits[TagKey{"odd", "b"}] = {{"damage", "1"}};
    }
    // Export needs to parse the tag only when there are edits to replay. Tag 4 has none and is
    // copied although it is unreadable, whereas the saved edit on this one forces a parse, which
    // fails.
    EXPECT_EQ(export_tag(state_, 1, (tmp_.path() / "b.bin").string()).error().rfind("missing BLAM signature", 0), 0u);
}

TEST_F(OddTags, LinksAndGroups) {
    auto links = tag_links(state_, 0);
    ASSERT_TRUE(links) << links.error();
    // Four names give four rows: the repeated name is kept, and the name that matches no tag still
    // gets a row.
    ASSERT_EQ(links->size(), 4u);
    EXPECT_EQ((*links)[0].label, "B (odd)");  // case-insensitive path, batch order among equal labels
    EXPECT_EQ((*links)[0].index, 1u);
    EXPECT_EQ((*links)[1].label, "a (odd)");
    EXPECT_EQ((*links)[2].label, "a (odd)");
    // Asset rows come after tag rows, although /Script/Engine is first in the batch.
    EXPECT_EQ((*links)[3].kind, "asset");
    // A package whose name batch cannot be read gives an empty list, not an error. Having no
    // package at all, as tag 5 does, is an error.
    for (std::uint64_t i : {1, 2, 3, 4}) {
        auto none = tag_links(state_, i);
        ASSERT_TRUE(none) << i << ": " << none.error();
        EXPECT_TRUE(none->empty()) << i;
    }
    EXPECT_EQ(tag_links(state_, 5).error(), "tag has no package header");
    EXPECT_EQ(tag_links(state_, 6).error(), "tag index out of range");

    auto groups = list_groups(state_);
    ASSERT_EQ(groups->size(), 1u);
    // Grouping does not depend on the contents: the tags that fail to read are counted too.
    EXPECT_EQ((*groups)[0].count, 6u);
}

}  // namespace
}  // namespace brundax::app

namespace brundax::app {
namespace {

// The lookups the texture and sound commands use, on the sample installation.
TEST_F(TagCommands, MediaLookups) {
    auto guard = state_.install.lock();
    const Install& in = ***guard;
    ASSERT_EQ(in.textures.size(), 14u);
    EXPECT_EQ(texture_rows(in, "   ", kRowLimit).size(), 14u);  // a blank query keeps every row
    // Queries match part of the path and ignore case. Each row pairs the texture's index in the
    // installation with its record, and that index is what the byte lookups expect.
    auto skin = texture_rows(in, "t_SKIN", kRowLimit);
    ASSERT_EQ(skin.size(), 1u);
    EXPECT_EQ(skin[0].second->path, "Characters/T_Skin");
    EXPECT_EQ(texture_bulk_bytes(in, skin[0].first)->size(), 8192u);
    EXPECT_EQ(texture_package_bytes(in, skin[0].first)->size(), 512u);
    auto icon = texture_rows(in, "icon", kRowLimit);
    ASSERT_EQ(icon.size(), 1u);
    EXPECT_EQ(texture_bulk_bytes(in, icon[0].first).error(), "texture has no bulk payload (inline mips)");
    // With 14 textures the last valid index is 13, so this is the first one out of range.
    EXPECT_EQ(texture_bulk_bytes(in, 14).error(), "texture index out of range");
    EXPECT_EQ(texture_package_bytes(in, 14).error(), "texture index out of range");

    EXPECT_EQ(sound_rows(in, "", kRowLimit).size(), 4u);
    auto french = sound_rows(in, "FRENCH", kRowLimit);
    ASSERT_EQ(french.size(), 1u);
    EXPECT_EQ(french[0].second->language, "French(France)");
    // The limit caps the result at 512 bytes of a 9,644-byte file. A larger limit returns the file
    // as it is, and nullopt sets no limit.
    EXPECT_EQ(sound_file_bytes(in, french[0].first, 512)->size(), 512u);
    EXPECT_EQ(sound_file_bytes(in, french[0].first, 1'000'000)->size(), 9644u);
    auto shared = sound_rows(in, "200.wem", kRowLimit);  // stored compressed
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(sound_file_bytes(in, shared[0].first, std::nullopt)->size(), 4844u);
    EXPECT_EQ(sound_file_bytes(in, 4, std::nullopt).error(), "sound index out of range");
    EXPECT_EQ(tag_package_bytes(in, 99).error(), "tag index out of range");
    ASSERT_EQ(in.audio_packages.size(), 1u);
}

TEST_F(TagCommands, SoundArchiveNotLoaded) {
    auto guard = state_.install.lock();
    // Works on a copy, so clearing the archives does not touch the shared installation. The sound
    // records remain, so index 0 passes the range check and the lookup fails at the missing
    // archive.
    Install copy = ***guard;
    copy.pak_files.clear();
    EXPECT_EQ(sound_file_bytes(copy, 0, std::nullopt).error(), "sound archive is not loaded");
}

// A package of 4,096 names against an installation of thousands of tags and
// textures: each name is looked up in the tables of names, comparing about
// one record, rather than compared with every tag and texture.
TEST(TagLinks, ManyNamesCompareFewRecordsEach) {
    constexpr int kTags = 3000, kTextures = 1000, kNames = 4096;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) {
        const std::string n = std::to_string(i);
        // Of each four names one points at a tag, one at a texture and two at nothing. The letter
        // case differs from the stored paths on purpose, so matches depend on case-insensitive
        // lookup.
        names.push_back(i % 4 == 0   ? "/Game/Tags/Set/T" + n + "-weap"
                        : i % 4 == 1 ? "/Game/textures/t_" + n
                                     : "/Game/Tags/missing/" + n + "-weap");
    }
    testkit::ContainerSpec c{.name = "pakchunk0"};
    c.files.push_back(testkit::tag_file("links", "weap", Bytes(10, 0)));
    c.files.push_back(testkit::tag_package("links", "weap", sample::sample_tag_package(0, names)));
    for (int i = 0; i < kTags; ++i) c.files.push_back(testkit::tag_file("set/t" + std::to_string(i), "weap", Bytes(10, 0)));
    for (int i = 0; i < kTextures; ++i)
        c.files.push_back(testkit::texture_package("Textures/T_" + std::to_string(i), Bytes(10, 0)));
    testkit::TempDir tmp;
    testkit::InstallSpec spec;
    spec.containers.push_back(std::move(c));
    AppState state;
    const std::shared_ptr<Install> install = testing::open_written_install(state, tmp.path() / "game", spec).install;
    ASSERT_TRUE(install);
    const std::uint64_t links = *find_tag(*install, "weap", "links");

    // The counter is cumulative, so it is sampled after find_tag and the difference covers
    // tag_links alone.
    const CatalogWork before = catalog_work();
    auto rows = tag_links(state, links);
    const std::uint64_t compares = catalog_work().key_compares - before.key_compares;
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), std::size_t(kNames));
    std::size_t tags = 0, textures = 0;
    for (const TagLink& row : *rows) {
        if (row.kind == "tag") {
            ++tags;
            // "set/t" is 5 characters long, so the rest of the path is the number: "set/t8" gives
            // "8" and rebuilds the name with T8. For textures the prefix "Textures/T_" has 11.
            // This proves that each row points at the right record.
            EXPECT_EQ("/Game/Tags/Set/T" + std::string(install->tags[*row.index].path.substr(5)) + "-weap", row.package);
        } else if (row.kind == "texture") {
            ++textures;
            EXPECT_EQ("/Game/textures/t_" + std::string(install->textures[*row.index].path.substr(11)), row.package);
        }
    }
    // Tag names use multiples of 4, and 0 to 2996 gives 750 that exist. Texture names use 1, 5, 9
    // and so on, and 1 to 997 gives 250. Higher numbers find no record.
    EXPECT_EQ(tags, std::size_t(kTags + 3) / 4);
    EXPECT_EQ(textures, std::size_t(kTextures + 2) / 4);
    // At most 8,192 comparisons. Scanning 4,000 records for each name would come to around 16
    // million.
    EXPECT_LE(compares, 2u * kNames);
}

// A package of 4 MiB whose name batch lies in its first bytes, and one whose
// batch lies 100,000 bytes in: links read the start of the package that holds
// the batch, not the whole package.
TEST(TagLinks, OnlyTheStartOfThePackageThatHoldsTheBatchIsRead) {
    Bytes early = sample::sample_tag_package(0, {"/Game/Tags/late-weap"});
    // The zeros go after the batch and the header fields stay as they were, so the package grows
    // without its useful part moving.
    early.resize(4 << 20, 0);
    Bytes late = sample::sample_tag_package(0, {});
    late.resize(100'000, 0);
    const std::uint32_t batch_at = std::uint32_t(late.size());
    Bytes batch = sample::sample_tag_package(0, {"/Game/Tags/early-weap", "/Script/Engine"});
    // The batch starts at byte 64 of the generated package. Only that part is appended, which
    // places it at offset 100,000.
    late.insert(late.end(), batch.begin() + 64, batch.end());
    // Both header fields are rewritten in little-endian order to match the move: the header size
    // now runs to the end of the batch, and the batch offset is 100,000.
    for (int i = 0; i < 4; ++i) {
        late[4 + i] = std::uint8_t(late.size() >> (8 * i));
        late[48 + i] = std::uint8_t(batch_at >> (8 * i));
    }
    // Taken before the package grows to 3 MiB, this is the header's true length and the basis of
    // the read limit below.
    const std::size_t late_size = late.size();
    late.resize(3 << 20, 0);
    testkit::ContainerSpec c{.name = "pakchunk0"};
    c.files.push_back(testkit::tag_file("early", "weap", Bytes(10, 0)));
    c.files.push_back(testkit::tag_package("early", "weap", std::move(early)));
    c.files.push_back(testkit::tag_file("late", "weap", Bytes(10, 0)));
    c.files.push_back(testkit::tag_package("late", "weap", std::move(late)));
    testkit::TempDir tmp;
    testkit::InstallSpec spec;
    spec.containers.push_back(std::move(c));
    AppState state;
    const std::shared_ptr<Install> install = testing::open_written_install(state, tmp.path() / "game", spec).install;
    ASSERT_TRUE(install);

    CatalogWork before = catalog_work();
    auto rows = tag_links(state, *find_tag(*install, "weap", "early"));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].label, "late (weap)");
    // The batch lies within the first read, so one read of at most 64 KiB has to be enough for the
    // 4 MiB package.
    EXPECT_EQ(catalog_work().chunk_reads - before.chunk_reads, 1u);
    EXPECT_LE(catalog_work().chunk_bytes - before.chunk_bytes, 64u * 1024);

    before = catalog_work();
    rows = tag_links(state, *find_tag(*install, "weap", "late"));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].label, "early (weap)");
    EXPECT_EQ((*rows)[1].label, "Engine");
    // Here the first read does not reach the batch, so a few more are allowed. The byte limit
    // comes to roughly 366,000, well below the 3 MiB of the whole package.
    EXPECT_LE(catalog_work().chunk_reads - before.chunk_reads, 4u);
    EXPECT_LE(catalog_work().chunk_bytes - before.chunk_bytes, 64u * 1024 + 3 * late_size);
}

}  // namespace
}  // namespace brundax::app
