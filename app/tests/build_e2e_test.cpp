// End to end through brundax-cmd: create a project, edit fields of several
// kinds in tags of two containers, export, and read the built containers back
// with the container and tag readers; deploy test paks, open the installation
// again and see the edits through read_tag; remove them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "runner_session.hpp"
#include "built_tag.hpp"
#include "brundax/app/install.hpp"
#include "brundax/sample/sample_install.hpp"
#include "package_check.hpp"
#include "testkit/install.hpp"
#include "testkit/texture_builder.hpp"
#include "ue_iostore/container.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Builds one request without an id. session() numbers the whole batch, so a request made here is
// only complete once it has passed through there. Commands that take no arguments, such as
// project_export, send an empty object.
json req(std::string cmd, json args = json::object()) { return json{{"cmd", std::move(cmd)}, {"args", std::move(args)}}; }

// Holds a sample installation on disk plus the tag indices and container entries the test needs.
// They are taken from the shipped containers in SetUp, before any project or test pak exists. Each
// session() call is a process of its own, so one session can affect the next only through files:
// the project folder and the Paks folder.
class BuildEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        sample::SampleOptions options;
        options.extra_tags = 20;
        installed_ = testkit::write_install(tmp_.path() / "game", sample::sample_install_spec(options));
        // The catalogue is built in this process only to look things up. The indices found are
        // later sent to other processes, so they rely on the same folder giving the same tag order
        // there.
        auto install = build_install(installed_.paks_dir.string(), "");
        ASSERT_TRUE(install);
        rifle_ = *find_tag(**install, "weapon", "objects/weapons/rifle");
        pistol_ = *find_tag(**install, "weapon", "objects/weapons/pistol");
        generated_ = *find_tag(**install, "weap", "generated/area0/set0/item0");
        // Entries are kept by value because the installation goes away when SetUp returns. The
        // order of the list fixes what entries_[0], [1] and [2] mean in the test.
        for (std::uint64_t i : {rifle_, pistol_, generated_}) entries_.push_back((*install)->tags[i].data.entry);
        for (std::size_t i = 0; i < (*install)->textures.size(); ++i)
            if ((*install)->textures[i].path == "Characters/T_Skin") skin_ = i;
        const CatalogTexture& skin = (*install)->textures[skin_];
        ASSERT_TRUE(skin.bulk);
        skin_bulk_ = skin.bulk->entry;
        auto package = texture_package_bytes(**install, skin_);
        ASSERT_TRUE(package);
        auto header = texture::zen_header_size(*package);
        ASSERT_TRUE(header);
        // The metadata parser is given the bytes after the package's header, so the header size
        // has to be found first.
        auto meta = texture::parse_texture_metadata(std::span<const std::uint8_t>(*package).subspan(*header));
        ASSERT_TRUE(meta);
        skin_meta_ = *meta;
    }

    // One brundax-cmd process: opens the installation, then runs the requests.
    std::vector<json> session(std::vector<json> requests) {
        // Opening comes first and takes id 0, which leaves ids 1 to n for the caller's requests in
        // their order.
        requests.insert(requests.begin(), req("open_install", {{"paks", installed_.paks_dir.string()}, {"oodle", ""}}));
        int id = 0;
        for (json& r : requests) r["id"] = id++;
        std::vector<json> answers = testing::run_command_runner(tmp_.path(), requests);
        // The texture swap answers when its task ends: put every answer back in request order.
        std::sort(answers.begin(), answers.end(), [](const json& x, const json& y) { return x["id"] < y["id"]; });
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function
        // returns one. A failed opening is recorded and the answers are still handed back.
        EXPECT_TRUE(!answers.empty() && answers[0].contains("ok")) << (answers.empty() ? json() : answers[0]);
        // With the opening's answer dropped, answer i belongs to the caller's request i. Erasing
        // from an empty list would be undefined, hence the check.
        if (!answers.empty()) answers.erase(answers.begin());
        return answers;
    }

    // Looks through the top-level fields only, without descending into nested ones, and returns
    // the first match. The view must already hold "fields", since indexing a const json does not
    // add a missing key. The fallback text equals no value expected here, so an absent field fails
    // its comparison readably.
    static std::string field_of(const json& view, const std::string& name) {
        for (const json& n : view["fields"])
            if (n["name"] == name) return n["value"];
        return "<missing>";
    }

    testkit::TempDir tmp_;
    testkit::WrittenInstall installed_;
    std::uint64_t rifle_ = 0, pistol_ = 0, generated_ = 0;
    std::vector<iostore::ContainerEntry> entries_;  // rifle, pistol, generated
    std::uint64_t skin_ = 0;
    iostore::ContainerEntry skin_bulk_;
    texture::TextureMetadata skin_meta_;
};

TEST_F(BuildEndToEnd, ExportDeployReopenRemove) {
    const fs::path project = tmp_.path() / "mods/e2e";
    fs::create_directories(project);
    auto made = session({
        req("project_new", {{"dir", project.string()}, {"name", "End To End"}, {"slug", "end-to-end"},
                            {"version", "1.0.0"}, {"summary", "Edits of every kind"}}),
        req("set_field", {{"index", rifle_}, {"path", "damage"}, {"value", "99.5"}}),
        req("set_field", {{"index", rifle_}, {"path", "rounds"}, {"value", "45"}}),
        req("set_field", {{"index", rifle_}, {"path", "class"}, {"value", "pistol"}}),
        req("set_field", {{"index", rifle_}, {"path", "magazines[1].rounds"}, {"value", "61"}}),
        req("set_field", {{"index", rifle_}, {"path", "label"}, {"value", "plasma_rifle"}}),
        req("set_field", {{"index", generated_}, {"path", "seats"}, {"value", "9"}}),
    });
    // Seven answers: project_new and six set_field, the opening's being dropped already.
    ASSERT_EQ(made.size(), 7u);
    for (const json& m : made) ASSERT_TRUE(m.contains("ok")) << m.dump();

    // A second process opens the project and builds it.
    auto a = session({
        req("project_open", {{"dir", project.string()}}),
        req("project_export"),
        req("project_test"),
        req("project_status"),
    });
    ASSERT_EQ(a.size(), 4u);
    ASSERT_TRUE(a[0].contains("ok")) << a[0].dump();

    // When the command failed, indexing "ok" yields null, so the is_object check below stops the
    // test and prints the answer.
    const json& summary = a[1]["ok"];
    ASSERT_TRUE(summary.is_object()) << a[1].dump();
    // Built containers are numbered among themselves, not by their source: no texture is swapped
    // here, so the generated tag's container is number 2.
    EXPECT_EQ(summary["archive"], (project / "build/end-to-end-1.0.0.brundax").string());
    // Tags in the first container, the texture in the second, generated tags in the third.
    EXPECT_EQ(summary["containers"], json({"end-to-end_P", "end-to-end-2_P"}));
    EXPECT_EQ(summary["chunk_count"], 3);  // the rifle, its package (the string table grew), the generated tag
    EXPECT_EQ(summary["resized"], true);
    EXPECT_EQ(summary["signed"], true);
    EXPECT_EQ(summary["signer_fingerprint"].get<std::string>().size(), 64u);
    // Of the six edits only "label" sets a string id, so it alone warns.
    ASSERT_EQ(summary["warnings"].size(), 1u);
    EXPECT_TRUE(summary["warnings"][0].get<std::string>().starts_with("objects/weapons/rifle.weapon: \"label\" sets"));

    const fs::path built = project / "build";
    EXPECT_EQ(testing::tag_field_in_container(built / "end-to-end_P.utoc", entries_[0], "damage"), "99.5");
    EXPECT_EQ(testing::tag_field_in_container(built / "end-to-end_P.utoc", entries_[0], "rounds"), "45");
    // The enum was set by name and reads back as name and number; likewise the label below was set
    // without quotes and reads back with them.
    EXPECT_EQ(testing::tag_field_in_container(built / "end-to-end_P.utoc", entries_[0], "class"), "pistol (1)");
    EXPECT_EQ(testing::tag_field_in_container(built / "end-to-end_P.utoc", entries_[0], "magazines[1].rounds"), "61");
    EXPECT_EQ(testing::tag_field_in_container(built / "end-to-end_P.utoc", entries_[0], "label"), "\"plasma_rifle\"");
    // The pistol was never edited, so its chunk must not be packed along with the rifle's.
    EXPECT_EQ(testing::tag_field_in_container(built / "end-to-end_P.utoc", entries_[1], "damage"), "<absent>");
    EXPECT_EQ(testing::tag_field_in_container(built / "end-to-end-2_P.utoc", entries_[2], "seats"), "9");

    auto found = testing::check_package(summary["archive"].get<std::string>());
    ASSERT_TRUE(found.is_object());
    EXPECT_TRUE(found["signature"]["with_marker"].get<bool>());
    // Checked as a pair with the line above: one must hold and the other must not, so a checker
    // that accepts everything would fail here.
    EXPECT_FALSE(found["signature"]["statement_alone"].get<bool>());
    EXPECT_TRUE(found["signature"]["digests_ok"].get<bool>());

    const json& deployed = a[2]["ok"];
    ASSERT_TRUE(deployed.is_object()) << a[2].dump();
    // Two containers of three files each: .utoc, .ucas and a stub .pak.
    EXPECT_EQ(deployed["files"].size(), 6u);
    EXPECT_EQ(deployed["files"][0], "pakchunk999-BRUNDAXDEV-end-to-end_P.utoc");
    EXPECT_EQ(a[3]["ok"]["test_files"].size(), 6u);

    // A new process opens the installation with the test paks in place: read_tag
    // shows what the game will load. Then the test paks go.
    auto b = session({req("project_status"), req("read_tag", {{"index", rifle_}}),
                      req("read_tag", {{"index", generated_}}), req("project_untest"),
                      req("read_tag", {{"index", rifle_}})});
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(field_of(b[1]["ok"], "damage"), "99.5");
    EXPECT_EQ(field_of(b[1]["ok"], "label"), "\"plasma_rifle\"");
    // This session never sends project_open and the tag lists no edits, so the 99.5 above comes
    // from the test containers, not from saved edits.
    EXPECT_EQ(b[1]["ok"]["edited"], json::array());
    EXPECT_EQ(field_of(b[2]["ok"], "seats"), "9");
    EXPECT_EQ(b[3]["ok"], 6);
    // Read by the same process that removed the test paks: it must go back to the shipped
    // containers without a new open_install.
    EXPECT_EQ(field_of(b[4]["ok"], "damage"), "12.5");
    for (const auto& e : fs::directory_iterator(installed_.paks_dir))
        EXPECT_EQ(e.path().filename().string().find("-BRUNDAXDEV-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace brundax::app
