// End to end through brundax-cmd: open the sample installation, browse, search,
// read a tag, edit a field of every kind of value, revert, export, and read the
// exported bytes back with the tag reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"
#include "blam_tag/value.hpp"
#include "brundax/sample/sample_install.hpp"
#include "runner_session.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Builds one request object. Callers pass the arguments in double braces, as in {{"path", ""}},
// which json reads as an object; a single pair of braces would give an array of two strings. A
// command without arguments still carries an empty "args" object.
json req(std::string cmd, json args = json::object()) {
    return json{{"cmd", std::move(cmd)}, {"args", std::move(args)}};
}

// Each test gets its own temporary directory holding a freshly written sample installation. SetUp
// only writes files and prepares the opening request; nothing is opened until session() sends it.
// A test hands over its whole list of requests before seeing any answer, so checks come afterwards
// and match answers to requests by position.
class CatalogEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        installed_ = testkit::write_install(tmp_.path() / "game", sample::sample_install_spec());
        open_ = req("open_install", {{"paks", installed_.paks_dir.string()}, {"oodle", ""}});
    }

    // Sends the requests to a fresh brundax-cmd; one answer per request.
    std::vector<json> run(const std::vector<json>& requests) { return testing::run_command_runner(tmp_.path(), requests); }

    // Runs `requests` after opening the installation; returns their answers.
    std::vector<json> session(std::vector<json> requests) {
        // The opening request must come first, because the runner starts with no installation open
        // and would refuse the others.
        requests.insert(requests.begin(), open_);
        auto answers = run(requests);
        // EXPECT is used because gtest's ASSERT macros work only in functions returning void. A
        // failed opening is therefore recorded here and the calling test carries on.
        EXPECT_TRUE(answers.at(0).contains("ok")) << answers.at(0).dump();
        // Dropping the opening answer lines the rest up again, so that answer i belongs to the
        // caller's request i.
        answers.erase(answers.begin());
        return answers;
    }

    // The field node of `path` in a read_tag answer ("magazines[1].rounds").
    static const json* node(const json& fields, std::string_view path) {
        // Walks one dotted part at a time: `list` holds the siblings to search and `found` the
        // node reached. "magazines[1].rounds" goes to "magazines", then its child "[1]", then that
        // child's "rounds". The result points into `fields`, so the answer must outlive it. An
        // empty path gives null.
        const json* list = &fields;
        const json* found = nullptr;
        std::string part;
        std::stringstream parts{std::string(path)};
        while (std::getline(parts, part, '.')) {
            std::string name = part, element;
            if (auto b = part.find('['); b != std::string::npos) {
                name = part.substr(0, b);
                // The brackets stay in `element` because element nodes are themselves named "[0]",
                // "[1]" and so on.
                element = part.substr(b);
            }
            // Without this reset, a part that matches nothing would leave the parent from the
            // previous step in place and return it as if it were the field.
            found = nullptr;
            // The search does not stop at a match, so the last of several siblings with one name
            // wins.
            for (const json& n : *list)
                if (n["name"] == name) found = &n;
            if (!found) return nullptr;
            if (!element.empty()) {
                const json* e = nullptr;
                for (const json& n : (*found)["children"])
                    if (n["name"] == element) e = &n;
                if (!e) return nullptr;
                found = e;
            }
            // This runs for the last part too, so even a leaf node must have a "children" key: the
            // const operator[] does not create a missing one.
            list = &(*found)["children"];
        }
        return found;
    }

    testkit::TempDir tmp_;
    testkit::WrittenInstall installed_;
    json open_;
};

TEST_F(CatalogEndToEnd, BrowseSearchAndRead) {
    auto a = session({req("list_groups"), req("list_dir", {{"path", ""}}),
                      req("list_dir", {{"path", "/tags/objects/weapons/"}}), req("list_tags", {{"group", "weapon"}}),
                      req("search_tags", {{"query", "  RIFLE "}}), req("search_files", {{"query", "wem"}}),
                      req("read_tag", {{"index", 4}}), req("read_tag_bytes", {{"index", 4}, {"limit", 8}}),
                      req("tag_links", {{"index", 4}}), req("read_tag", {{"index", 5}}),
                      req("list_tags", {{"group", 5}}), req("nonsense")});
    // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
    // inserted. The counts add up to 1 + 1 + 1 + 2 = 5 tags, so the valid indices are 0 to 4.
    EXPECT_EQ(a[0]["ok"].dump(),
              R"j([{"group":"biped","four_cc":"bipd","count":1},{"group":"scenario","four_cc":"scnr","count":1},)j"
              R"j({"group":"vehicle","four_cc":"vehi","count":1},{"group":"weapon","four_cc":"weap","count":2}])j");
    ASSERT_EQ(a[1]["ok"].size(), 3u);
    EXPECT_EQ(a[1]["ok"][0]["name"], "sounds");
    // A folder counts the files at every depth below it, so this equals the five tags of the group
    // list rather than the number of direct subfolders.
    EXPECT_EQ(a[1]["ok"][1]["children"], 5);
    EXPECT_EQ(a[1]["ok"][2]["name"], "textures");
    ASSERT_EQ(a[2]["ok"].size(), 2u);
    // The size is copied from the answer itself, so this pins every part of the row except the
    // size.
    EXPECT_EQ(a[2]["ok"][1].dump(), R"j({"name":"rifle.weapon","path":"tags/objects/weapons/rifle.weapon","kind":"tag",)j"
                                    R"j("index":4,"size":)j" +
                                        std::to_string(a[2]["ok"][1]["size"].get<int>()) + R"j(,"children":null})j");
    ASSERT_EQ(a[3]["ok"].size(), 2u);
    EXPECT_EQ(a[3]["ok"][0]["short"], "objects/weapons/pistol");
    ASSERT_EQ(a[4]["ok"].size(), 1u);
    // The query matches after its outer spaces are trimmed and its capitals folded, so "  RIFLE "
    // finds the rifle.
    EXPECT_EQ(a[4]["ok"][0]["index"], 4);
    EXPECT_EQ(a[4]["ok"][0]["path"], "../../../Meteorite/Content/Tags/objects/weapons/rifle-weapon.ubulk");
    EXPECT_EQ(a[5]["ok"].size(), 3u);

    const json& view = a[6]["ok"];
    EXPECT_EQ(view["four_cc"], "weap");
    EXPECT_EQ(view["data_exact"], true);
    EXPECT_EQ(view["error"], nullptr);
    EXPECT_EQ(view["edited"], json::array());
    EXPECT_EQ(view["node_count"], 39);
    EXPECT_EQ((*node(view["fields"], "damage"))["value"], "12.5");
    // In this raw string the doubled backslash is JSON's escape for a single one. The ordinary
    // literals in the next test double it for C++ instead, and also mean one.
    EXPECT_EQ((*node(view["fields"], "model"))["reference"].dump(),
              R"j({"group":"hlmt","path":"objects\\weapons\\rifle\\rifle"})j");
    EXPECT_EQ((*node(view["fields"], "flags"))["selected"].dump(), R"j(["automatic","heavy"])j");
    EXPECT_EQ((*node(view["fields"], "magazines"))["count"], 2);
    EXPECT_EQ((*node(view["fields"], "magazines[1].rounds"))["value"], "60");

    EXPECT_EQ(a[7]["ok"].dump(), "[160,161,162,163,164,165,166,167]");
    // What "index" counts depends on "kind": for a tag it is the catalogue index, here 0 for elite
    // and 2 for warthog, while for a texture it is a row among the textures. A package that is
    // neither has a null index and is labelled by its last path part.
    EXPECT_EQ(
        a[8]["ok"].dump(),
        R"j([{"package":"/Game/Textures/T_Rifle","kind":"texture","index":1,"label":"T_Rifle"},)j"
        R"j({"package":"/Game/Tags/characters/elite-biped","kind":"tag","index":0,"label":"elite (biped)"},)j"
        R"j({"package":"/Game/Tags/objects/vehicles/warthog-vehicle","kind":"tag","index":2,"label":"warthog (vehicle)"},)j"
        R"j({"package":"/Script/Engine","kind":"asset","index":null,"label":"Engine"}])j");
    // Index 5 is the first one past the five tags.
    EXPECT_EQ(a[9]["error"], "tag index out of range");
    // The group was sent as the number 5 instead of a string. Only the start of the message is
    // compared, which leaves the detail after it free to change.
    EXPECT_TRUE(a[10]["error"].get<std::string>().starts_with("invalid args `group` for command `list_tags`"));
    EXPECT_EQ(a[11]["error"], "Command nonsense not found");
}

TEST_F(CatalogEndToEnd, SampleTagsHoldValuesThatFitTheirNames) {
    // The catalogue's order: 0 elite, 1 intro, 2 warthog, 3 pistol, 4 rifle.
    struct Case {
        int index;
        std::string path, value;
    };
    // The values are display text: strings keep their quotes, an enum shows its name and number,
    // and a reference shows its path and then its group.
    const Case cases[] = {
        {3, "name", "\"Pistol\""},
        {3, "class", "pistol (1)"},
        {3, "damage", "12.5"},  // the README's walkthrough edits it
        {3, "model", "objects\\weapons\\pistol\\pistol (hlmt)"},
        {3, "label", "\"pistol\""},
        {3, "magazines[0].rounds", "12"},
        {4, "name", "\"Assault Rifle\""},
        {4, "class", "rifle (0)"},
        {4, "model", "objects\\weapons\\rifle\\rifle (hlmt)"},
        {2, "seats", "3"},
        {2, "driver", "characters\\elite (bipd)"},
        {2, "display name", "\"warthog\""},
        {0, "weapon", "objects\\weapons\\rifle (weap)"},
        {0, "display name", "\"elite\""},
    };
    std::vector<json> requests;
    // Each tag is read once, however many cases use it. A case for another index needs that index
    // added here, or its view below would be a null pointer.
    for (int index : {0, 2, 3, 4}) requests.push_back(req("read_tag", {{"index", index}}));
    auto a = session(requests);
    ASSERT_EQ(a.size(), 4u);
    std::map<int, const json*> views;
    // The key comes from the request's own arguments, so the order of the list above does not
    // matter. The pointers refer into `a`, which must not be resized while they are in use.
    for (std::size_t i = 0; i < a.size(); ++i) views[requests[i]["args"]["index"].get<int>()] = &a[i]["ok"];
    for (const Case& c : cases) {
        const json* n = node((*views[c.index])["fields"], c.path);
        ASSERT_NE(n, nullptr) << c.index << " " << c.path;
        EXPECT_EQ((*n)["value"], c.value) << c.index << " " << c.path;
    }
}

// Calls run() directly, since session() would open the installation first. Index 0 exists in the
// sample, so the refusals come from the missing installation and not from a bad index.
TEST_F(CatalogEndToEnd, CommandsBeforeAnyInstallation) {
    auto a = run({req("list_groups"), req("read_tag", {{"index", 0}}),
                  req("set_field", {{"index", 0}, {"path", "x"}, {"value", "1"}}),
                  req("export_tag", {{"index", 0}, {"dest", "/tmp/x"}}), req("tag_links", {{"index", 0}}),
                  req("list_dir", {{"path", ""}}), req("revert_tag", {{"index", 0}})});
    for (const json& answer : a) EXPECT_EQ(answer["error"], "no installation is open") << answer.dump();
}

// The requests form a script whose order matters, since later ones act on the state left by
// earlier ones. Answers are taken with a running i++, so adding or moving a request means changing
// its check in the same place. The 20 edits fill answers 0 to 19 and the 13 requests after them 20
// to 32.
TEST_F(CatalogEndToEnd, EditEveryKindRevertAndExport) {
    // One edit per kind of value; each value is what the field shows afterwards.
    const std::vector<std::tuple<std::string, std::string, std::string>> edits = {
        {"name", "Battle Rifle", "\"Battle Rifle\""},
        {"flags", "silenced", "silenced (0x2)"},
        {"class", "launcher", "launcher (2)"},
        {"damage", "40.25", "40.25"},
        {"rounds", "-7", "-7"},
        {"tick", "9", "9"},
        {"ammo", "123456", "123456"},
        {"spread", "(1, 3)", "(1, 3)"},
        {"aim", "(3, 2, 1)", "(3, 2, 1)"},
        {"tint", "(0, 0.5, 1)", "(0, 0.5, 1)"},
        {"glow", "#80102030", "#80102030"},
        {"range", "(-2, 5)", "(-2, 5)"},
        {"code", "vehi", "vehi"},
        {"magazine", "1", "#1"},
        {"magazines[1].rounds", "99", "99"},
        {"magazines[0].mode", "burst", "burst (1)"},
        {"barrel.heat", "0.75", "0.75"},
        {"offsets[2].x", "-1.5", "-1.5"},
        {"model", " bipd : characters\\elite ", "characters\\elite (bipd)"},
        {"label", "\"\"battle_rifle\"", "\"battle_rifle\""},
    };
    std::vector<json> requests;
    for (const auto& [path, value, shown] : edits)
        requests.push_back(req("set_field", {{"index", 4}, {"path", path}, {"value", value}}));
    requests.push_back(req("read_tag", {{"index", 4}}));
    const fs::path exported = tmp_.path() / "rifle.weap";
    // The export must come before the reverts, because the end of the test expects the file to
    // hold all twenty edits.
    requests.push_back(req("export_tag", {{"index", 4}, {"dest", exported.string()}}));
    requests.push_back(req("revert_field", {{"index", 4}, {"path", "damage"}}));
    requests.push_back(req("revert_field", {{"index", 4}, {"path", "no such field"}}));
    requests.push_back(req("read_tag", {{"index", 4}}));
    requests.push_back(req("revert_tag", {{"index", 4}}));
    requests.push_back(req("read_tag", {{"index", 4}}));
    requests.push_back(req("set_field", {{"index", 4}, {"path", "damage"}, {"value", "lots"}}));
    requests.push_back(req("set_field", {{"index", 4}, {"path", "nothing"}, {"value", "1"}}));
    requests.push_back(req("set_field", {{"index", 4}, {"path", "model"}, {"value", "no colon"}}));
    // This is the shipped damage, and revert_tag has already run, so setting it changes no bytes.
    // Placed before the revert, it would replace 40.25 and count as a change.
    requests.push_back(req("set_field", {{"index", 4}, {"path", "damage"}, {"value", "12.5"}}));
    // The folder "missing" is never created, so the file cannot be written.
    requests.push_back(req("export_tag", {{"index", 4}, {"dest", (tmp_.path() / "missing" / "x").string()}}));
    requests.push_back(req("read_tag_bytes", {{"index", 4}, {"limit", 1000000}}));
    auto a = session(requests);

    std::size_t i = 0;
    for (const auto& [path, value, shown] : edits) {
        const json& answer = a[i++];
        ASSERT_TRUE(answer.contains("ok")) << path << ": " << answer.dump();
        EXPECT_EQ(answer["ok"]["path"], path);
        // The shown text can differ from the input: the spaces around the group and path of
        // "model" go, and the surplus quote typed for "label" is dropped.
        EXPECT_EQ(answer["ok"]["after"], shown) << path;
        // Each edit must differ from the shipped value, or no byte would change and this would
        // fail.
        EXPECT_GT(answer["ok"]["changed_bytes"].get<std::uint64_t>(), 0u) << path;
    }
    const json& edited = a[i++]["ok"];
    ASSERT_EQ(edited["edited"].size(), edits.size());
    // Reading all fields back after the last edit shows that no edit disturbed another.
    for (const auto& [path, value, shown] : edits) {
        const json* n = node(edited["fields"], path);
        ASSERT_NE(n, nullptr) << path;
        EXPECT_EQ((*n)["value"], shown) << path;
    }
    EXPECT_EQ(edited["data_exact"], true);
    const std::uint64_t exported_size = a[i++]["ok"].get<std::uint64_t>();
    // Reverting "damage" leaves 20 - 1 = 19 edited fields.
    EXPECT_EQ(a[i++]["ok"], edits.size() - 1);
    // Reverting an unknown field is not an error: it changes nothing and answers with the same 19.
    EXPECT_EQ(a[i++]["ok"], edits.size() - 1);
    const json& after_revert = a[i++]["ok"];
    EXPECT_EQ((*node(after_revert["fields"], "damage"))["value"], "12.5");
    EXPECT_EQ((*node(after_revert["fields"], "ammo"))["value"], "123456");
    EXPECT_EQ(a[i++]["ok"], nullptr);
    const json& reverted = a[i++]["ok"];
    EXPECT_EQ(reverted["edited"], json::array());
    EXPECT_EQ((*node(reverted["fields"], "label"))["value"], "\"assault_rifle\"");
    EXPECT_EQ(a[i++]["error"], "\"lots\" is not a valid real");
    EXPECT_TRUE(a[i++].contains("error"));
    EXPECT_EQ(a[i++]["error"], "a tag reference is written as <group>:<path>");
    const json& same = a[i++]["ok"];
    EXPECT_EQ(same["changed_bytes"], 0);
    EXPECT_EQ(same["before"], same["after"]);
    EXPECT_TRUE(a[i++]["error"].get<std::string>().starts_with((tmp_.path() / "missing" / "x").string() + ": "));
    const json& raw = a[i++]["ok"];

    // The exported file is the whole edited tag, and the tag reader reads it.
    std::ifstream f(exported, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // A file that could not be opened gives no bytes and stops the test here, before anything is
    // parsed.
    ASSERT_EQ(bytes.size(), exported_size);
    auto split = tag::split_tag_container(bytes, bytes.size());
    ASSERT_TRUE(split) << tag::format_tag_error(split.error());
    auto layout = tag::read_tag_layout(split->payload);
    ASSERT_TRUE(layout);
    auto data = tag::read_tag_data(split->payload, *layout);
    ASSERT_TRUE(data) << tag::format_tag_error(data.error());
    // The same expected texts are checked a third time, now through the tag library directly on
    // the exported bytes instead of through the runner's answers.
    for (const auto& [path, value, shown] : edits) {
        auto loc = tag::resolve_tag_field_path(*layout, bytes, *data, path);
        ASSERT_TRUE(loc) << path;
        EXPECT_EQ(tag::format_field_value(loc->value), shown) << path;
    }
    // The stored bytes never change: the raw view still shows the shipped tag.
    const std::vector<std::uint8_t> stored = sample::sample_weapon_tag();
    EXPECT_EQ(raw.get<std::vector<std::uint8_t>>(), stored);
}

}  // namespace
}  // namespace brundax::app
