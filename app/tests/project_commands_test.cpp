// The project commands on the sample installation: carrying work into a new
// project, opening one (which discards the work held before), the status with
// stored values and stale edits, metadata changes, reverts by name, closing,
// and the remembered folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brundax/app/catalog.hpp"
#include "brundax/app/catalog_commands.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "brundax_testkit/tag_builder.hpp"
#include "open_install.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const TagKey kRifle{"weapon", "objects/weapons/rifle"};
const std::vector<unsigned char> kPng = {0x89, 'P', 'N', 'G', 1, 2, 3};

class ProjectCommands : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        auto opened = testing::open_written_install(state, tmp / "game");
        ASSERT_TRUE(opened.install);
        paks = opened.written.paks_dir;
        install = opened.install;
        rifle = *find_tag(*install, kRifle.group, kRifle.tag);
        ASSERT_FALSE(install->textures.empty());
        texture = install->textures.front().path;
    }

    void close_install() { **state.install.lock() = nullptr; }

    SavedWork work() { return **state.work.lock(); }

    // A texture path that differs from the catalogue's in the case of its ASCII letters.
    std::string texture_other_case() const {
        std::string s = texture;
        for (char& c : s) c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
        return s;
    }

    std::string dir(const char* name) const { return (tmp / name).string(); }

    fs::path paks;
    std::shared_ptr<Install> install;
    std::string texture;
    AppState state;
    std::uint64_t rifle = 0;
};

TEST_F(ProjectCommands, WithoutAProjectTheStatusIsNull) {
    EXPECT_EQ(project_status(state).value(), std::nullopt);
    close_install();
    EXPECT_EQ(project_status(state).value(), std::nullopt);
}

// The status lists the first 1,000 test files, in name order, and counts
// them all.
TEST_F(ProjectCommands, TheStatusListsAThousandTestFilesAndCountsThemAll) {
    for (int i = 0; i < 1200; ++i) write_text(paks / ("pakchunk" + std::to_string(10000 + i) + "-BRUNDAXDEV-x.pak"), "");
    auto status = project_new(state, dir("mods/many"), "Many", "many", "0.1.0", "");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->test_file_count, 1200u);
    ASSERT_EQ(status->test_files.size(), 1000u);
    EXPECT_EQ(status->test_files.front(), "pakchunk10000-BRUNDAXDEV-x.pak");
    EXPECT_EQ(status->test_files.back(), "pakchunk10999-BRUNDAXDEV-x.pak");
}

TEST_F(ProjectCommands, NewProjectCarriesTheWorkDoneWithoutOne) {
    ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
    ASSERT_TRUE(set_field(state, rifle, "damage", "30"));
    {
        auto w = state.work.lock();
        (*w)->scripts[TagKey{"scenario", "levels/solo/intro/intro"}] = {{"main", "(script startup s (sleep 1))"}};
        (*w)->textures[texture_other_case()] = kPng;
        (*w)->textures["Textures/NotThere"] = {1, 2};
    }
    write_text(paks / "pakchunk999-BRUNDAXDEV-x.utoc", "");
    write_text(paks / "a-BRUNDAXDEV-b.pak", "");

    auto status = project_new(state, dir("mods/new"), "  Faster Pistol ", "faster-pistol", "0.1.0", " \t ");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->meta.name, "Faster Pistol");
    EXPECT_EQ(status->meta.summary, "");
    EXPECT_EQ(status->root, dir("mods/new"));
    ASSERT_EQ(status->changes.size(), 1u);
    const TagChanges& c = status->changes[0];
    EXPECT_EQ(c.index, rifle);
    ASSERT_EQ(c.edits.size(), 1u);
    EXPECT_EQ(c.edits[0].value, "30");
    EXPECT_EQ(c.edits[0].before, "12.5");  // the stored value, not the first edit's
    EXPECT_FALSE(c.edits[0].stale);
    ASSERT_EQ(status->textures.size(), 2u);
    EXPECT_EQ(status->textures[0].path, "Textures/NotThere");
    EXPECT_EQ(status->textures[0].index, std::nullopt);
    EXPECT_EQ(status->textures[0].bytes, 2u);
    EXPECT_EQ(status->textures[1].index, 0u);
    EXPECT_EQ(status->textures[1].bytes, kPng.size());
    EXPECT_EQ(status->test_files, (std::vector<std::string>{"a-BRUNDAXDEV-b.pak", "pakchunk999-BRUNDAXDEV-x.utoc"}));

    const fs::path root = dir("mods/new");
    EXPECT_EQ(read_text(root / "scripts/scenario/levels/solo/intro/intro/main.hsc"), "(script startup s (sleep 1))");
    auto file = load_edits_file(root);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->edits, (std::vector<SavedEdit>{{"weapon", "objects/weapons/rifle", "damage", "30"}}));
    EXPECT_EQ(file->scripts, (std::vector<SavedScript>{{"scenario", "levels/solo/intro/intro"}}));
    EXPECT_EQ(file->textures.size(), 2u);
    EXPECT_EQ(*read_project_texture(root, texture_other_case()), kPng);
    EXPECT_EQ(load_last_project(), dir("mods/new"));
    EXPECT_EQ(last_project(), dir("mods/new"));

    // Later edits land in the folder at once.
    ASSERT_TRUE(set_field(state, rifle, "ammo", "7"));
    EXPECT_EQ(load_edits_file(root)->edits.size(), 2u);
}

TEST_F(ProjectCommands, NewProjectRefusedChangesNothing) {
    ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
    EXPECT_EQ(project_new(state, dir("bad"), "N", " faster", "0.1.0", "").error(), kSlugRule);
    EXPECT_EQ(project_new(state, dir("bad"), "   ", "ok", "0.1.0", "").error(), kNameRule);
    EXPECT_FALSE(fs::exists(dir("bad")));
    EXPECT_EQ(work().edits.size(), 1u);
    EXPECT_EQ(work().project, nullptr);
    EXPECT_EQ(load_last_project(), std::nullopt);
}

TEST_F(ProjectCommands, OpenReplacesTheWorkHeldBefore) {
    const fs::path root = dir("saved");
    ASSERT_TRUE(create_project(root, Meta{1, "Saved", "saved", "1.0.0", ""}));
    ASSERT_TRUE(save_edits(root,
                           {{"weapon", "objects/weapons/rifle", "damage", "1"},
                            {"weapon", "objects/weapons/rifle", "damage", "2"},
                            {"aaa", "gone/tag", "x", "1"}},
                           {{"scenario", "levels/solo/intro/intro"}, {"scenario", "levels/no/files"}},
                           {{texture}}));
    ASSERT_TRUE(write_project_scripts(root, "scenario", "levels/solo/intro/intro", {{"b", "B"}, {"a", "A"}}));
    ASSERT_TRUE(write_project_texture(root, texture, kPng));

    ASSERT_TRUE(set_field(state, rifle, "ammo", "9"));  // made without a project: discarded
    auto status = project_open(state, root.string());
    ASSERT_TRUE(status) << status.error();
    const SavedWork w = work();
    ASSERT_EQ(w.edits.size(), 2u);
    EXPECT_EQ(w.edits.at(kRifle).size(), 2u);  // both pairs, in file order
    EXPECT_EQ(w.edits.at(kRifle)[1].value, "2");
    ASSERT_EQ(w.scripts.size(), 1u);  // the scenario without files has no set
    EXPECT_EQ(w.scripts.begin()->second[0].name, "a");
    EXPECT_EQ(w.textures.at(texture), kPng);

    // Changes ordered by group bytes: the missing tag's group sorts first.
    ASSERT_EQ(status->changes.size(), 2u);
    EXPECT_EQ(status->changes[0].group, "aaa");
    EXPECT_EQ(status->changes[0].index, std::nullopt);
    EXPECT_TRUE(status->changes[0].edits[0].stale);
    EXPECT_EQ(status->changes[0].edits[0].before, std::nullopt);
    EXPECT_EQ(load_last_project(), root.string());

    // A folder that does not open changes nothing.
    auto bad = project_open(state, dir("nothing"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(work().edits.size(), 2u);
    EXPECT_EQ(load_last_project(), root.string());

    // An opened project with no saved work still discards what was held.
    ASSERT_TRUE(create_project(dir("empty"), Meta{1, "E", "ee", "1.0.0", ""}));
    ASSERT_TRUE(project_open(state, dir("empty")));
    EXPECT_TRUE(work().edits.empty());
    EXPECT_TRUE(work().scripts.empty());
    EXPECT_TRUE(work().textures.empty());
}

TEST_F(ProjectCommands, OpenReadsMetadataPastANulByte) {
    const fs::path root = dir("nul");
    ASSERT_TRUE(create_project(root, Meta{1, "T", "tt", "0.1.0", ""}));
    write_text(root / "mod.json",
               std::string(R"({"schema_version":1,"name":"T","slug":"tt","version":"0.1.0","summary":""})") + '\0' +
                   R"({"garbage":[)");
    ASSERT_TRUE(set_field(state, rifle, "damage", "20"));
    auto opened = project_open(state, root.string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), (root / "mod.json").string() +
                                  ": parse error at line 1, column 75: syntax error while parsing value - a NUL byte; "
                                  "expected end of input");
    EXPECT_EQ(work().project, nullptr);
    EXPECT_EQ(work().edits.size(), 1u);
    EXPECT_EQ(load_last_project(), std::nullopt);
}

TEST_F(ProjectCommands, OpenReadsEachListedFolderAndImageOnce) {
    // An edits.json that lists one scenario's scripts and one texture 2,000
    // times each (a downloaded project may list anything): the folder and the
    // image are read once.
    const fs::path root = dir("repeated");
    ASSERT_TRUE(create_project(root, Meta{1, "R", "rr", "1.0.0", ""}));
    const std::vector<SavedScript> scripts(2000, SavedScript{"scenario", "levels/solo/intro/intro"});
    const std::vector<SavedTexture> textures(2000, SavedTexture{texture});
    ASSERT_TRUE(save_edits(root, {}, scripts, textures));
    const std::string source = "(script startup s (sleep 1))" + std::string(64 * 1024, ' ');
    ASSERT_TRUE(write_project_scripts(root, "scenario", "levels/solo/intro/intro", {{"main", source}}));
    const std::vector<unsigned char> image(256 * 1024, 7);
    ASSERT_TRUE(write_project_texture(root, texture, image));

    project_work() = {};
    auto status = project_open(state, root.string());
    ASSERT_TRUE(status) << status.error();
    const std::uint64_t listed = fs::file_size(root / "edits.json") + fs::file_size(root / "mod.json");
    EXPECT_LE(project_work().bytes_read, 4 * listed + source.size() + image.size());
    const SavedWork w = work();
    ASSERT_EQ(w.scripts.size(), 1u);
    EXPECT_EQ(w.scripts.begin()->second.at(0).text, source);
    ASSERT_EQ(w.textures.size(), 1u);
    EXPECT_EQ(w.textures.at(texture), image);
}

TEST_F(ProjectCommands, OpenRefusesAnImageThatIsOneFileUnderManyNames) {
    // Forty swaps whose images are hard links to one file of 4 MiB, as an
    // unpacked archive may leave them: the project is refused at the first
    // image, before any image is read, where each name read and held the
    // file again (160 MiB).
    const fs::path root = dir("linked");
    ASSERT_TRUE(create_project(root, Meta{1, "L", "ll", "1.0.0", ""}));
    std::vector<SavedTexture> textures;
    for (int k = 0; k < 40; ++k) textures.push_back(SavedTexture{"Textures/T_Linked" + std::to_string(10 + k)});
    ASSERT_TRUE(save_edits(root, {}, {}, textures));
    const std::vector<unsigned char> image(4u << 20, 7);
    ASSERT_TRUE(write_project_texture(root, textures[0].path, image));
    const fs::path first = root / "textures/Textures/T_Linked10.png";
    ASSERT_TRUE(fs::exists(first));
    for (std::size_t k = 1; k < textures.size(); ++k)
        fs::create_hard_link(first, root / ("textures/Textures/T_Linked" + std::to_string(10 + k) + ".png"));

    project_work() = {};
    auto opened = project_open(state, root.string());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), first.string() + " is one of 40 names of one file (a hard link); a project's files "
                                               "must be plain files of one name each");
    EXPECT_LE(project_work().bytes_read, fs::file_size(root / "edits.json") + fs::file_size(root / "mod.json"));
    EXPECT_EQ(work().project, nullptr);
}

TEST_F(ProjectCommands, OpenRefusesTwoEntriesKeptInOneFile) {
    // Two scenario paths with one folder of sources: each would hold a copy
    // of what one of them saved. (Two textures whose images have one file
    // cost the second its swap, said in a warning: SharedImageFile.)
    struct Case {
        const char* name;
        std::vector<SavedScript> scripts;
        std::vector<SavedTexture> textures;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"scripts",
         {{"scenario", "a/b"}, {"scenario", "a/b"}, {"scenario", "a//b/"}},
         {},
         ": the scripts of scenario tag \"a/b\" and of scenario tag \"a//b/\" are kept in one folder, "
         "scripts/scenario/a/b"},
    };
    for (const Case& c : cases) {
        const fs::path root = dir(c.name);
        ASSERT_TRUE(create_project(root, Meta{1, "R", "rr", "1.0.0", ""}));
        ASSERT_TRUE(save_edits(root, {{"weapon", "objects/weapons/rifle", "damage", "1"}}, c.scripts, c.textures));
        ASSERT_TRUE(write_project_texture(root, "Textures/T:A", kPng));
        auto opened = project_open(state, root.string());
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), (root / "edits.json").string() + c.message);
        EXPECT_EQ(work().project, nullptr) << c.name;
    }
}

TEST_F(ProjectCommands, StatusFindsSavedTexturesInOnePassOverTheCatalogue) {
    // 3,000 saved textures against a catalogue of 3,000: each saved path is
    // looked up in the catalogue's table, not compared with every catalogue
    // path in turn.
    sample::SampleOptions options;
    options.extra_textures = 3000;
    auto many = testing::open_written_install(state, tmp / "many", sample::sample_install_spec(options));
    ASSERT_TRUE(many.install);
    const auto& catalogue = many.install->textures;
    ASSERT_GE(catalogue.size(), 3000u);
    std::string other_case = catalogue[0].path.str();
    for (char& c : other_case) c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
    ASSERT_TRUE(project_new(state, dir("many-project"), "M", "mm", "1.0.0", ""));
    {
        auto w = state.work.lock();
        for (int i = 0; i < 3000; ++i) (*w)->textures["Textures/Missing" + std::to_string(i)] = kPng;
        (*w)->textures[other_case] = kPng;
        (*w)->textures[catalogue[2].path.str()] = kPng;
    }
    const CatalogWork before = catalog_work();
    auto status = project_status(state);
    ASSERT_TRUE(status) << status.error();
    EXPECT_LE(catalog_work().key_compares - before.key_compares, 40 * (catalogue.size() + 3002));
    std::map<std::string, std::optional<std::uint64_t>> found;
    for (const TextureChange& t : (*status)->textures) found[t.path] = t.index;
    EXPECT_EQ(found.at(other_case), 0u);
    EXPECT_EQ(found.at(catalogue[2].path.str()), 2u);
    EXPECT_EQ(found.at("Textures/Missing17"), std::nullopt);
}

TEST_F(ProjectCommands, StatusShowsALongValueBeforeTheEditsCut) {
    // A string id of 100,000 characters, edited 500 times: each listed edit
    // shows the value before it, cut after 4,096 bytes, so that the answer does
    // not hold the long value once for every edit.
    using namespace testkit;
    TagSchema s;
    s.define_struct(s.declare_struct("root"), {field("name", "string id"), field("id", "long integer")});
    StructValue v;
    v.set("name", StringIdValue{std::string(100'000, 'x')});
    v.set("id", FixedValue{u32_bytes(5)});
    const Bytes tag = TagBuilder(s).build(v);
    testkit::InstallSpec spec = sample::sample_install_spec();
    spec.containers.front().files.push_back(testkit::tag_file("test/long", "blob", tag));
    spec.containers.front().files.push_back(
        testkit::tag_package("test/long", "blob", sample::sample_tag_package(std::uint32_t(tag.size()), {})));
    ASSERT_TRUE(testing::open_written_install(state, tmp / "long", spec).install);
    ASSERT_TRUE(project_new(state, dir("long-project"), "L", "ll", "1.0.0", ""));
    {
        auto w = state.work.lock();
        auto& list = (*w)->edits[TagKey{"blob", "test/long"}];
        list.push_back({"id", "7"});
        for (int i = 0; i < 500; ++i) list.push_back({"name", "v" + std::to_string(i)});
    }
    auto status = project_status(state);
    ASSERT_TRUE(status) << status.error();
    const auto& edits = (*status)->changes.at(0).edits;
    EXPECT_EQ((*status)->changes.at(0).edit_count, 501u);
    ASSERT_EQ(edits.size(), 100u);  // a tag lists its first hundred edits
    EXPECT_EQ(edits[0].before, "5");
    EXPECT_EQ(edits[99].before, "\"" + std::string(4095, 'x') + "\u2026");
}

TEST_F(ProjectCommands, StatusHoldsFewValuesOfTagsItReadsOutOfListOrder) {
    // Twenty tags stored in the reverse of their names' order, each with a
    // hundred edits of a string id of 100,000 characters: the status reads
    // them in stored order, and would hold 8 MiB of values before the edits
    // (4 KiB an edit) to list the first megabyte in name order. It holds at
    // most 2 MiB of them, and reads again the listed tags it let go of.
    using namespace testkit;
    TagSchema schema;
    schema.define_struct(schema.declare_struct("root"), {field("name", "string id"), field("id", "long integer")});
    StructValue v;
    v.set("name", StringIdValue{std::string(100'000, 'x')});
    v.set("id", FixedValue{u32_bytes(5)});
    const Bytes tag = TagBuilder(schema).build(v);
    testkit::InstallSpec spec = sample::sample_install_spec();
    constexpr int kTags = 20;
    for (int k = kTags - 1; k >= 0; --k) {
        const std::string path = "test/long_" + std::to_string(10 + k);
        spec.containers.front().files.push_back(testkit::tag_file(path, "blob", tag));
        spec.containers.front().files.push_back(
            testkit::tag_package(path, "blob", sample::sample_tag_package(std::uint32_t(tag.size()), {})));
    }
    ASSERT_TRUE(testing::open_written_install(state, tmp / "long", spec).install);
    ASSERT_TRUE(project_new(state, dir("long-project"), "L", "ll", "1.0.0", ""));
    {
        auto w = state.work.lock();
        for (int k = 0; k < kTags; ++k) {
            auto& list = (*w)->edits[TagKey{"blob", "test/long_" + std::to_string(10 + k)}];
            for (int i = 0; i < 100; ++i) list.push_back({"name", "v" + std::to_string(i)});
        }
    }
    testkit::HeapPeak peak;
    auto status = project_status(state);
    const std::size_t held = peak.bytes();
    ASSERT_TRUE(status) << status.error();
    if (peak.counted()) EXPECT_LE(held, std::size_t{4} << 20);
    const ProjectStatus& s = **status;
    EXPECT_EQ(s.tag_count, std::uint64_t{kTags});
    ASSERT_GE(s.changes.size(), 2u);
    ASSERT_LT(s.changes.size(), std::size_t{kTags});
    const std::string cut = "\"" + std::string(4095, 'x') + "\u2026";
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        EXPECT_EQ(s.changes[i].tag, "test/long_" + std::to_string(10 + i));
        if (i + 1 < s.changes.size()) EXPECT_EQ(s.changes[i].edits.size(), 100u);
        for (const EditView& e : s.changes[i].edits) {
            EXPECT_EQ(e.before, cut);
            EXPECT_FALSE(e.stale);
        }
    }
}

TEST_F(ProjectCommands, AStatusListsTheFirstChangesAndCountsThemAll) {
    // 200,000 saved edits of 2,000 tags (a 16 MiB edits.json holds as many):
    // the answer lists what fits in about a megabyte, in order, a tag at most
    // a hundred of its edits, and counts every tag, edit and swap. Each listed
    // tag that the installation has is read once; the rest are not read.
    ASSERT_TRUE(project_new(state, dir("big"), "B", "bb", "1.0.0", ""));
    constexpr int kTags = 2000, kEditsPerTag = 100;
    {
        auto w = state.work.lock();
        auto& rifle_edits = (*w)->edits[kRifle];
        rifle_edits.push_back({"damage", "1"});
        for (int i = 0; i < 999; ++i) rifle_edits.push_back({"field_" + std::to_string(i), "2"});
        for (int t = 0; t < kTags; ++t) {
            auto& list = (*w)->edits[TagKey{"weapon", "zz/missing_" + std::to_string(100000 + t)}];
            for (int i = 0; i < kEditsPerTag; ++i) list.push_back({"barrels[" + std::to_string(i) + "].rate", "3"});
        }
        for (int i = 0; i < 20000; ++i) (*w)->textures["Textures/Swapped_" + std::to_string(100000 + i)] = kPng;
    }
    auto status = project_status(state);
    ASSERT_TRUE(status) << status.error();
    const ProjectStatus& s = **status;
    EXPECT_EQ(s.tag_count, kTags + 1u);
    EXPECT_EQ(s.edit_count, 1000u + kTags * kEditsPerTag);
    EXPECT_EQ(s.texture_count, 20000u);
    const std::string answer = to_json(s);
    EXPECT_LE(answer.size(), (1u << 20) + (256u << 10) + 4096);
    EXPECT_GE(answer.size(), 1u << 20);

    // The rifle first, with its first hundred edits of its thousand.
    ASSERT_GE(s.changes.size(), 2u);
    EXPECT_EQ(s.changes[0].tag, kRifle.tag);
    EXPECT_EQ(s.changes[0].edit_count, 1000u);
    ASSERT_EQ(s.changes[0].edits.size(), 100u);
    EXPECT_EQ(s.changes[0].edits[0].before, "12.5");
    EXPECT_EQ(s.changes[0].edits[99].field, "field_98");
    // Then the missing tags in order, every listed one whole but maybe the last.
    ASSERT_LT(s.changes.size(), std::size_t(kTags));
    for (std::size_t i = 1; i < s.changes.size(); ++i) {
        EXPECT_EQ(s.changes[i].tag, "zz/missing_" + std::to_string(100000 + i - 1));
        EXPECT_EQ(s.changes[i].edit_count, std::uint64_t(kEditsPerTag));
        if (i + 1 < s.changes.size()) EXPECT_EQ(s.changes[i].edits.size(), std::size_t(kEditsPerTag));
        EXPECT_TRUE(s.changes[i].edits.empty() || s.changes[i].edits.back().stale);
    }
    ASSERT_FALSE(s.textures.empty());
    ASSERT_LT(s.textures.size(), 20000u);
    EXPECT_EQ(s.textures.back().path, "Textures/Swapped_" + std::to_string(100000 + s.textures.size() - 1));
}

TEST_F(ProjectCommands, StatusMarksStaleEditsOneByOne) {
    ASSERT_TRUE(project_new(state, dir("p"), "P", "pp", "1.0.0", ""));
    {
        auto w = state.work.lock();
        (*w)->edits[kRifle] = {{"damage", "1"},      {"no_such_field", "2"}, {"ammo", "not a number"},
                               {"damage", "1e400"},  {"damage", "nan"},      {"ammo", "99999999999"},
                               {"ammo", "650"},      {"damage", "-3.5e38"}};
    }
    auto status = project_status(state);
    ASSERT_TRUE(status) << status.error();
    const auto& edits = (*status)->changes.at(0).edits;
    ASSERT_EQ(edits.size(), 8u);
    EXPECT_EQ(edits[0].before, "12.5");
    EXPECT_TRUE(edits[1].stale);
    EXPECT_EQ(edits[1].before, std::nullopt);
    // A value that no longer sets its field is as stale as a path that no longer resolves: one that
    // does not parse, a real that is not finite as a float, an integer beyond the field's width.
    const std::vector<bool> stale = {false, true, true, true, true, true, false, true};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        EXPECT_EQ(edits[i].stale, stale[i]) << edits[i].field << " = " << edits[i].value;
        if (stale[i]) EXPECT_EQ(edits[i].before, std::nullopt) << edits[i].value;
    }
    EXPECT_EQ(edits[6].before, "600");

    close_install();
    EXPECT_EQ(project_status(state).error(), kNoInstall);
    // The project still changes; then the status reports the missing installation.
    EXPECT_EQ(project_set_meta(state, "Q", "qq", "2.0.0", "").error(), kNoInstall);
    EXPECT_EQ(work().project->meta.name, "Q");
}

TEST_F(ProjectCommands, SetMetaKeepsTheOldMetaWhenRefused) {
    EXPECT_EQ(project_set_meta(state, "N", "nn", "1.0.0", "").error(), kNoProject);
    ASSERT_TRUE(project_new(state, dir("p"), "P", "pp", "1.0.0", "first"));
    const std::string before = read_text(dir("p") + "/mod.json");
    EXPECT_EQ(project_set_meta(state, "New", "new-slug", "1.0", "s").error(), kVersionRule);
    EXPECT_EQ(work().project->meta.name, "P");
    EXPECT_EQ(read_text(dir("p") + "/mod.json"), before);

    auto changed = project_set_meta(state, " New ", "new-slug", "1.1.0", " s ");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->meta.name, "New");
    EXPECT_EQ(changed->meta.summary, "s");
    EXPECT_EQ(parse_meta(read_text(dir("p") + "/mod.json"))->version, "1.1.0");
    EXPECT_EQ(read_text(dir("p") + "/README.md"), "# P\n\nfirst\n");  // written once
}

TEST_F(ProjectCommands, RevertByName) {
    {
        auto w = state.work.lock();
        (*w)->edits[kRifle] = {{"damage", "1"}, {"ammo", "2"}, {"damage", "3"}};
        (*w)->edits[TagKey{"weapon", "gone"}] = {{"x", "1"}};
    }
    ASSERT_TRUE(project_new(state, dir("p"), "P", "pp", "1.0.0", ""));
    ASSERT_TRUE(project_revert(state, "weapon", "objects/weapons/rifle", "damage"));
    EXPECT_EQ(work().edits.at(kRifle).size(), 1u);
    ASSERT_TRUE(project_revert(state, "weapon", "objects/weapons/rifle", "ammo"));
    EXPECT_EQ(work().edits.count(kRifle), 0u);
    ASSERT_TRUE(project_revert(state, "weapon", "no/such/tag", "x"));  // nothing to do, still written
    ASSERT_TRUE(project_revert(state, "weapon", "gone", std::nullopt));
    EXPECT_TRUE(work().edits.empty());
    EXPECT_TRUE(load_edits_file(dir("p"))->edits.empty());
    EXPECT_TRUE(project_status(state).value()->changes.empty());

    // The map change stays when edits.json cannot be rewritten.
    (*state.work.lock())->edits[kRifle] = {{"damage", "1"}};
    write_text(dir("p") + "/edits.json", "not json");
    EXPECT_FALSE(project_revert(state, "weapon", "objects/weapons/rifle", std::nullopt));
    EXPECT_TRUE(work().edits.empty());
    EXPECT_EQ(read_text(dir("p") + "/edits.json"), "not json");
}

TEST_F(ProjectCommands, CloseForgetsEverything) {
    ASSERT_TRUE(project_new(state, dir("p"), "P", "pp", "1.0.0", ""));
    ASSERT_TRUE(set_field(state, rifle, "damage", "3"));
    ASSERT_TRUE(project_close(state));
    EXPECT_EQ(work().project, nullptr);
    EXPECT_TRUE(work().edits.empty());
    EXPECT_EQ(load_last_project(), std::nullopt);
    EXPECT_EQ(last_project(), std::nullopt);
    EXPECT_EQ(load_edits_file(dir("p"))->edits.size(), 1u);  // the folder keeps its work

    // Reopening brings it back; a remembered folder without mod.json is not offered but stays remembered.
    ASSERT_TRUE(project_open(state, dir("p")));
    EXPECT_EQ(work().edits.at(kRifle)[0].value, "3");
    fs::remove(dir("p") + "/mod.json");
    EXPECT_EQ(last_project(), std::nullopt);
    EXPECT_EQ(load_last_project(), dir("p"));
    ASSERT_TRUE(project_close(state));  // with nothing to close, still empties and forgets
}

TEST_F(ProjectCommands, PoisonedLock) {
    state.work.mark();
    EXPECT_EQ(project_status(state).error(), kPoisonedLock);
    EXPECT_EQ(project_close(state).error(), kPoisonedLock);
    EXPECT_EQ(project_revert(state, "a", "b", std::nullopt).error(), kPoisonedLock);
}

TEST_F(ProjectCommands, ThroughTheDispatcher) {
    Dispatcher d(command_table(), state, live::create_live_state());
    EXPECT_EQ(*d.invoke_sync("project_status", nlohmann::json::object()), "null");
    EXPECT_EQ(*d.invoke_sync("last_project", nlohmann::json::object()), "null");
    auto made = d.invoke_sync("project_new", nlohmann::json{{"dir", dir("d")},
                                                            {"name", "Mod"},
                                                            {"slug", "mod"},
                                                            {"version", "0.1.0"},
                                                            {"summary", ""}});
    ASSERT_TRUE(made) << made.error();
    auto json = nlohmann::json::parse(*made);
    EXPECT_EQ(json["meta"]["slug"], "mod");
    EXPECT_EQ(json["changes"], nlohmann::json::array());
    EXPECT_EQ(nlohmann::json::parse(*d.invoke_sync("last_project", nlohmann::json::object())), dir("d"));
    EXPECT_EQ(*d.invoke_sync("project_revert", nlohmann::json{{"group", "g"}, {"tag", "t"}}), "null");
    EXPECT_EQ(*d.invoke_sync("project_revert", nlohmann::json{{"group", "g"}, {"tag", "t"}, {"field", nullptr}}), "null");
    EXPECT_FALSE(d.invoke_sync("project_open", nlohmann::json::object()));
    EXPECT_EQ(*d.invoke_sync("project_close", nlohmann::json::object()), "null");
}

}  // namespace
}  // namespace brundax::app
