// The registered commands against the command vocabulary: exact keys, kinds
// and order, the background commands, and the missing-key error of an empty
// arguments object naming each command's first key.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/settings.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

using K = ArgKind;
// One expected command. Its args are compared as a whole vector, so a key in another place or with
// another kind counts as a difference. Rows that leave out async expect false.
struct Row {
    std::vector<std::pair<std::string_view, ArgKind>> args;
    bool async = false;
};

// Every command the page may call, with its argument keys in decoding order.
const std::map<std::string_view, Row>& vocabulary() {
    // Built on the first call and shared by the tests through a reference. In each row the outer
    // braces are the Row and the next pair its args, so {{}} is a command without arguments and a
    // trailing true sets async. The map keeps one row per name: a name entered twice would
    // silently lose its second row.
    static const std::map<std::string_view, Row> rows = {
        {"list_groups", {{}}},
        {"list_tags", {{{"group", K::Text}}}},
        {"search_tags", {{{"query", K::Text}}}},
        {"read_tag", {{{"index", K::Index}}}},
        {"read_tag_bytes", {{{"index", K::Index}, {"limit", K::Limit}}}},
        {"set_field", {{{"index", K::Index}, {"path", K::Text}, {"value", K::Text}}}},
        {"revert_field", {{{"index", K::Index}, {"path", K::Text}}}},
        {"revert_tag", {{{"index", K::Index}}}},
        {"export_tag", {{{"index", K::Index}, {"dest", K::Text}}}},
        {"tag_links", {{{"index", K::Index}}}},
        {"list_dir", {{{"path", K::Text}}}},
        {"search_files", {{{"query", K::Text}}}},
        {"read_scripts", {{{"index", K::Index}}}},
        {"decompile_script", {{{"index", K::Index}, {"name", K::Text}}}},
        {"export_script", {{{"index", K::Index}, {"name", K::Text}, {"dest", K::Text}}}},
        {"compile_scripts", {{{"index", K::Index}, {"files", K::FileList}}}},
        {"set_scripts", {{{"index", K::Index}, {"files", K::FileList}}}},
        {"revert_scripts", {{{"index", K::Index}}}},
        {"list_textures", {{{"query", K::Text}}}},
        {"read_texture", {{{"index", K::Index}}}},
        {"export_texture", {{{"index", K::Index}, {"dest", K::Text}}, true}},
        {"swap_texture", {{{"index", K::Index}, {"image", K::Text}}, true}},
        {"revert_texture", {{{"index", K::OptionalIndex}, {"path", K::OptionalText}}}},
        {"list_sounds", {{{"query", K::Text}}}},
        {"read_sound", {{{"index", K::Index}}}},
        {"export_sound", {{{"index", K::Index}, {"dest", K::Text}}}},
        {"play_sound", {{{"index", K::Index}}}},
        {"detect_install", {{}}},
        {"open_install", {{{"paks", K::Text}, {"oodle", K::Text}}}},
        {"last_project", {{}}},
        {"project_new",
         {{{"dir", K::Text}, {"name", K::Text}, {"slug", K::Text}, {"version", K::Text}, {"summary", K::Text}}}},
        {"project_open", {{{"dir", K::Text}}}},
        {"project_close", {{}}},
        {"project_status", {{}}},
        {"project_set_meta", {{{"name", K::Text}, {"slug", K::Text}, {"version", K::Text}, {"summary", K::Text}}}},
        {"project_revert", {{{"group", K::Text}, {"tag", K::Text}, {"field", K::OptionalText}}}},
        {"project_export", {{}}},
        {"project_test", {{}}},
        {"project_untest", {{}}},
        {"project_publish", {{{"changelog", K::Text}}}},
        {"hub_status", {{}}},
        {"hub_set_key", {{{"key", K::Text}}}},
        {"hub_link_start", {{}}},
        {"hub_link_poll", {{}}},
        {"hub_unlink", {{}}},
        {"signing_status", {{}}},
        {"fetch_changelog", {{{"product", K::OptionalText}, {"since", K::OptionalText}}}},
        {"live_status", {{}}},
        {"live_forget", {{}}},
        {"live_poke", {{{"index", K::Index}, {"path", K::Text}, {"value", K::Text}}, true}},
    };
    return rows;
}

// Pins the size, so a row dropped, added or swallowed by a duplicate name shows up here; adding a
// command means changing this number too.
TEST(CommandVocabulary, HoldsFiftyCommands) { EXPECT_EQ(vocabulary().size(), 50u); }

// Walks from the registered table to the vocabulary: each registered command needs a row, while a
// row without a registered command does not fail here.
TEST(CommandVocabulary, RegisteredCommandsHaveTheirExactKeysKindsAndMode) {
    const auto table = command_table();
    // With an empty table the loop below would check nothing and pass.
    EXPECT_FALSE(table.empty());
    for (const CommandSpec& c : table) {
        auto row = vocabulary().find(c.name);
        // Must be an ASSERT: the lines below dereference row, which is not allowed for the end
        // iterator.
        ASSERT_NE(row, vocabulary().end()) << "not a command of the vocabulary: " << c.name;
        std::vector<std::pair<std::string_view, ArgKind>> got;
        for (const ArgSpec& a : c.args) got.emplace_back(a.key, a.kind);
        EXPECT_EQ(got, row->second.args) << c.name;
        EXPECT_EQ(c.async, row->second.async) << c.name;
    }
}

// Ties the decoder to the vocabulary's order. With {} as input, project_revert must complain of
// group, its first key, and not of tag.
TEST(CommandVocabulary, EmptyArgumentsNameTheFirstRequiredKey) {
    for (const CommandSpec& c : command_table()) {
        auto decoded = decode_args(c, Payload(nlohmann::json::object()));
        const auto& args = vocabulary().at(c.name).args;
        // Optional kinds are passed over because their absence is no error. For revert_texture,
        // whose two keys are both optional, this yields end().
        auto first_required = std::find_if(args.begin(), args.end(),
                                           [](const auto& a) {
                                               return a.second != K::OptionalText && a.second != K::OptionalIndex;
                                           });
        if (first_required == args.end()) {
            EXPECT_TRUE(decoded.has_value()) << c.name;  // nothing is required
            continue;
        }
        // Stops here on success, since error() may only be read when decoding failed.
        ASSERT_FALSE(decoded.has_value()) << c.name;
        const std::string key(first_required->first), name(c.name);
        // The full text is pinned. For set_field it reads: invalid args `index` for command
        // `set_field`: command set_field missing required key index.
        EXPECT_EQ(decoded.error(),
                  "invalid args `" + key + "` for command `" + name + "`: command " + name + " missing required key " + key);
    }
}

class InstallCommands : public testing::PlacesFixture {
protected:
    AppState state;
    // Declared after state because members are initialised in declaration order and this
    // initialiser takes state.
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
};

// The command has no argument keys, so an unknown key, an array and a bare number must all get the
// same answer as an empty object.
TEST_F(InstallCommands, DetectInstallAnswersThroughTheDispatcherWhateverItIsSent) {
    for (const char* args : {"{}", R"({"paks":5})", "[]", "7"}) {
        Answer a = dispatcher.invoke_sync("detect_install", Payload(nlohmann::json::parse(args)));
        ASSERT_TRUE(a) << a.error();
        auto v = nlohmann::json::parse(*a);
        // On a non-const json, operator[] yields null for an absent key too, so this holds for a
        // null and for a missing key; note below has to be present.
        EXPECT_TRUE(v["paks"].is_null());
        EXPECT_TRUE(v["oodle"].is_null());
        EXPECT_TRUE(v["note"].is_string());
    }
}

TEST_F(InstallCommands, OpenInstallThroughTheDispatcher) {
    // One byte of text is enough for Paks to be accepted as a container folder, yet it adds no
    // groups or tags, hence the zeros expected below.
    testing::write_text(tmp / "Game" / "Paks" / "a.utoc", "x");
    const std::string folder = (tmp / "Game").string();
    Answer ok = dispatcher.invoke_sync("open_install", Payload(nlohmann::json{{"paks", folder}, {"oodle", ""}}));
    ASSERT_TRUE(ok) << ok.error();
    // The parent folder was sent, but the answer names the Paks folder inside it. The whole string
    // is compared, key order included, and dump() gives the path the quoting and escaping it has
    // in JSON.
    EXPECT_EQ(*ok, R"({"groups":0,"tags":0,"decoder":"built-in","paks":)" + nlohmann::json((tmp / "Game" / "Paks").string()).dump() + "}");
    // The settings keep the folder that was found, not the one that was sent.
    EXPECT_EQ(load_settings().paks, (tmp / "Game" / "Paks").string());

    // The page sends an empty text when it knows no library: null does not decode.
    Answer null_oodle = dispatcher.invoke_sync("open_install", Payload(nlohmann::json{{"paks", folder}, {"oodle", nullptr}}));
    ASSERT_FALSE(null_oodle);
    EXPECT_TRUE(null_oodle.error().starts_with("invalid args `oodle` for command `open_install`: ")) << null_oodle.error();

    // This folder is never created, so the arguments decode and the error comes from the command
    // itself; only its opening words are pinned.
    Answer missing = dispatcher.invoke_sync("open_install", Payload(nlohmann::json{{"paks", (tmp / "none").string()}, {"oodle", ""}}));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("No game containers under ")) << missing.error();
}

}  // namespace
}  // namespace brundax::app
