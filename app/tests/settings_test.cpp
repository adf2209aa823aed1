// The settings file: the strict reader, the exact layout, the accessors and
// the private, atomic write.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "brundax/app/settings.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "child_process.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

using testing::read_text;
using testing::write_text;

using Text = std::optional<std::string>;
// Arguments are positional and go into Settings in member order, so a new or moved member must be
// matched here. Left-out ones stay absent: S("/p") sets paks alone, and S(std::nullopt, "") sets
// an empty oodle.
Settings S(Text paks = {}, Text oodle = {}, Text project = {}, Text hub_key = {}, Text id = {}, Text user = {}) {
    return Settings{paks, oodle, project, hub_key, id, user};
}

// hub_key stays absent here; the layout test adds one to see its extra line appear.
Settings full() {
    return Settings{"/g/Paks", "/o/oo2core_9_win64.dll", "/mods/x", std::nullopt, "42", "ann"};
}

TEST(SettingsRead, AcceptedAndRejectedFiles) {
    struct Case {
        const char* what;
        std::string text;
        Settings want;
    };
    // The parser reports no error of its own: a refused file reads as a record with nothing set.
    // Most refused texts hold a good paks member too, so keeping part of a bad file would show as
    // a mismatch.
    const Settings empty;
    // The texts with a NUL byte need their length spelled out, or the string would end at the NUL.
    // {"paks":"/p"} is 13 bytes, so 14 takes in the NUL, and 26 also takes the 12 bytes of
    // {"garbage":[ behind it.
    const Case cases[] = {
        {"all six", R"({"paks":"/p","oodle":"/o","project":"/m","hub_key":"k","hub_author_id":"1","hub_author_username":"u"})",
         Settings{"/p", "/o", "/m", "k", "1", "u"}},
        {"nulls and missing keys read as absent", R"({"paks":null,"project":"/m"})",
         Settings{std::nullopt, std::nullopt, "/m", std::nullopt, std::nullopt, std::nullopt}},
        {"white space around the value", " \t\r\n{\"paks\":\"/p\"}\r\n\t ", S("/p")},
        {"unknown member of any shape is passed over",
         R"({"theme":{"a":[1,{"b":null}],"paks":5},"paks":"/p","x":[true,false]})", S("/p")},
        {"an empty text is kept, not absent", R"({"oodle":""})", S(std::nullopt, "")},
        {"escapes are decoded", R"({"paks":"C:\\Games\\\"x\"\u00e9"})", S("C:\\Games\\\"x\"\xC3\xA9")},
        {"array of exactly six", R"(["/p",null,"/m",null,"1","u"])",
         Settings{"/p", std::nullopt, "/m", std::nullopt, "1", "u"}},
        {"keys are case-sensitive", R"({"Paks":"/p"})", empty},
        {"a known key with a number", R"({"paks":"/p","project":5})", empty},
        {"a known key with a boolean", R"({"oodle":true})", empty},
        {"a known key with an object", R"({"oodle":{}})", empty},
        {"a known key with an array", R"({"oodle":["x"]})", empty},
        {"a known key twice", R"({"paks":"/a","paks":"/b"})", empty},
        {"a known key twice, once null", R"({"paks":null,"paks":"/b"})", empty},
        {"byte-order mark", "\xEF\xBB\xBF{\"paks\":\"/p\"}", empty},
        {"trailing text", R"({"paks":"/p"} x)", empty},
        {"a second value", R"({"paks":"/p"}{})", empty},
        {"trailing comma", R"({"paks":"/p",})", empty},
        {"comment", "{\"paks\":\"/p\"} // c", empty},
        {"invalid UTF-8", "{\"paks\":\"/p\xFF\"}", empty},
        {"invalid UTF-8 in an unknown key", "{\"\xC0\xAF\":1,\"paks\":\"/p\"}", empty},
        {"not an object", R"("paks")", empty},
        {"number", "5", empty},
        {"array of five", R"(["/p",null,null,null,null])", empty},
        {"array of seven", R"(["/p",null,null,null,null,null,null])", empty},
        {"array with a number", R"([1,null,null,null,null,null])", empty},
        {"array with a nested array", R"([[],null,null,null,null,null])", empty},
        {"empty file", "", empty},
        {"truncated", R"({"paks":"/p")", empty},
        {"text after a NUL byte", std::string("{\"paks\":\"/p\"}\0{\"garbage\":[", 26), empty},
        {"a NUL byte after the value", std::string("{\"paks\":\"/p\"}\0", 14), empty},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_settings(c.text), c.want) << c.what;
}

// Five members are written as null when absent, but hub_key is left out altogether, so its line
// shows up only in the second rendering. The text ends at the closing brace, without a newline.
TEST(SettingsWrite, ExactLayout) {
    EXPECT_EQ(render_settings(Settings{}),
              "{\n  \"paks\": null,\n  \"oodle\": null,\n  \"project\": null,\n  \"hub_author_id\": null,\n"
              "  \"hub_author_username\": null\n}");
    Settings legacy = full();
    legacy.hub_key = "k\"\\\n\x01\xC3\xA9";
    EXPECT_EQ(render_settings(legacy),
              "{\n  \"paks\": \"/g/Paks\",\n  \"oodle\": \"/o/oo2core_9_win64.dll\",\n  \"project\": \"/mods/x\",\n"
              "  \"hub_key\": \"k\\\"\\\\\\n\\u0001\xC3\xA9\",\n  \"hub_author_id\": \"42\",\n"
              "  \"hub_author_username\": \"ann\"\n}");
    // What is written reads back as the same record.
    EXPECT_EQ(parse_settings(render_settings(legacy)), legacy);
}

class SettingsFile : public testing::PlacesFixture {
protected:
    // Spelled out here rather than taken from settings_path(), so that the tests would notice a
    // renamed file.
    std::filesystem::path file() const { return config() / "tag-editor.json"; }
};

TEST_F(SettingsFile, NothingRememberedWithoutAFile) {
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(load_last_project(), std::nullopt);
    EXPECT_EQ(load_hub_author(), std::nullopt);
}

TEST_F(SettingsFile, SaveWritesPrivatelyAndAtomically) {
    save_settings(full());
    EXPECT_EQ(settings_path(), file());
    EXPECT_EQ(read_text(file()), render_settings(full()));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(config().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No temporary file is left beside it.
    std::size_t entries = 0;
    // Only the count matters: one entry is the settings file itself, and a forgotten temporary
    // file would make it two.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(config())) ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(load_settings(), full());
}

TEST_F(SettingsFile, Accessors) {
    save_install_choice("/g/Paks", "  /o/lib.dll  ");
    EXPECT_EQ(load_settings().oodle, "  /o/lib.dll  ");  // stored with its blanks
    // The em space is three bytes in UTF-8, so trimming ASCII blanks alone would leave it behind
    // and store it as a path.
    save_install_choice("/g/Paks", " \t\xE2\x80\x83");   // blanks only (an em space too): cleared
    EXPECT_EQ(load_settings().oodle, std::nullopt);
    // Cleared means null in the file, not an empty string, which the reader would keep as a value.
    EXPECT_NE(read_text(file()).find("\"oodle\": null"), std::string::npos);

    save_last_project("/mods/x");
    EXPECT_EQ(load_last_project(), "/mods/x");
    save_last_project(std::nullopt);
    EXPECT_EQ(load_last_project(), std::nullopt);

    // This replaces the whole file, so the paks and oodle saved above are gone from disk from here
    // on.
    write_text(file(), R"({"hub_author_id":"7"})");
    // The author is both values or nothing: an id alone does not give a pair with an empty name.
    EXPECT_EQ(load_hub_author(), std::nullopt);  // the user name is missing
    save_hub_author("7", "ann");
    EXPECT_EQ(load_hub_author(), (std::pair<std::string, std::string>{"7", "ann"}));
    // Saving the author starts from what the file holds now. Settings remembered in memory from
    // the earlier calls would bring /g/Paks back.
    EXPECT_EQ(load_settings().paks, std::nullopt);
}

TEST_F(SettingsFile, MalformedFileIsLeftAloneUntilTheNextSave) {
    write_text(file(), R"({"paks":"/a","paks":"/b"})");
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(read_text(file()), R"({"paks":"/a","paks":"/b"})");
    // The save starts from the empty record that the malformed file reads as, so neither /a nor /b
    // survives and only the project is set.
    save_last_project("/m");
    EXPECT_EQ(load_settings(), S(std::nullopt, std::nullopt, "/m"));
}

TEST_F(SettingsFile, AFileOverTheCapIsNotRead) {
    // A valid file whose unknown member fills it up to the cap, and one byte past.
    auto padded = [](std::size_t size) {
        std::string text = R"({"paks":"/g","x":")";
        // The opening text is 18 bytes and the closing quote and brace are 2, so a size of 100
        // gets 80 letters. The size must be at least 20, or the unsigned subtraction wraps.
        text.append(size - text.size() - 2, 'a');
        return text + "\"}";
    };
    // The cap is inclusive: a file of exactly kMaxSettingsBytes still loads.
    write_text(file(), padded(kMaxSettingsBytes));
    EXPECT_EQ(load_settings().paks, "/g");
    write_text(file(), padded(kMaxSettingsBytes + 1));
    // Started after the file is written, so the padded text built for it is not part of what the
    // load is charged for.
    testkit::HeapPeak peak;
    EXPECT_EQ(load_settings(), Settings{});
    // 64 << 10 is 65,536 bytes of heap for turning the file away; the check is skipped where
    // allocations are not counted.
    if (peak.counted()) EXPECT_LT(peak.bytes(), std::size_t(64) << 10);
    // Left alone, as a malformed file is, until the next save.
    EXPECT_EQ(read_text(file()).size(), kMaxSettingsBytes + 1);
}

TEST_F(SettingsFile, UnwritableFolderChangesNothingAndReportsNothing) {
    save_settings(full());
    // Without the write bit no entry can be added or renamed in the folder, while the settings
    // file in it stays readable.
    std::filesystem::permissions(config(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The child gives up what lets the superuser write into the folder anyway.
    const auto saved = testing::in_child(testing::drop_file_privileges, [] {
        save_last_project("/other");  // silently fails
        // The returned word shows that the save came back normally instead of ending the child.
        return std::string("returned");
    });
    // Write access is given back before the checks, so that a failing one cannot leave a locked
    // folder behind.
    std::filesystem::permissions(config(), std::filesystem::perms::owner_all);
    EXPECT_EQ(saved, "returned");
    EXPECT_EQ(load_settings(), full());
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(config())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(SettingsFile, FolderThatCannotBeMadeIsSilent) {
    // The parent must exist for a plain file to be put at the folder's own path, where it blocks
    // making the folder.
    std::filesystem::create_directories(config().parent_path());
    write_text(config(), "not a folder");
    save_settings(full());
    EXPECT_EQ(read_text(config()), "not a folder");
    EXPECT_EQ(load_settings(), Settings{});
}

TEST_F(SettingsFile, NoConfigurationFolder) {
    places.config_dir.reset();
    // The changed places take effect only through install(), so it has to follow the reset.
    install();
    EXPECT_EQ(settings_path(), std::nullopt);
    save_settings(full());  // nothing happens
    EXPECT_EQ(load_settings(), Settings{});
}

}  // namespace
}  // namespace brundax::app
