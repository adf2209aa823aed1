// The hub key file: trimmed storage, deletion, the legacy move out of the
// settings, and unreadable files reading as no key.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "brundax/app/hub_key.hpp"
#include "brundax/app/settings.hpp"
#include "brundax/platform/protect.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

using testing::read_text;
using testing::write_text;

// The tests work on two real files in the configuration folder: the protected key file and the
// settings, which may still hold a plain legacy key. Reading can move the key from the second to
// the first, so the order of reads and checks matters in the tests below.
class HubKey : public testing::PlacesFixture {
protected:
    std::filesystem::path key_file() const { return config() / "hub-key.dpapi"; }
    std::filesystem::path settings_file() const { return config() / "tag-editor.json"; }
    static std::span<const unsigned char> bytes(std::string_view s) {
        return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
    }
    // Makes protection fail: the per-user key is readable by others.
    void spoil_protection_key() {
        // Protecting any text brings the per-user key file into being, and chmod needs that file
        // to exist.
        auto blob = dpapi_protect(bytes("x"));
        ASSERT_TRUE(blob);
        ::chmod((config() / platform::kProtectionKeyFile).c_str(), 0644);
    }
};

TEST_F(HubKey, SavedTrimmedReadBackAndNeverInTheClear) {
    // Blanks, tabs and both kinds of line ending are trimmed from the two ends.
    ASSERT_TRUE(save_hub_key(" \n\thub_0123456789\r\n "));
    EXPECT_EQ(hub_key_path(), key_file());
    EXPECT_EQ(read_hub_key(), "hub_0123456789");
    const std::string stored = read_text(key_file());
    EXPECT_EQ(stored.find("hub_0123456789"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No legacy key was held, so the settings file was not written.
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(HubKey, EmptyKeyDeletesTheFile) {
    ASSERT_TRUE(save_hub_key("k"));
    // Text of white space alone trims to nothing, so it deletes the stored key just as an empty
    // string does.
    ASSERT_TRUE(save_hub_key("  \n"));
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(read_hub_key(), std::nullopt);
    EXPECT_TRUE(save_hub_key(""));  // nothing to delete: still success
}

TEST_F(HubKey, FailedDeletionIsReported) {
    // The child keeps the folder from being empty, so a removal call that accepts empty folders
    // fails too.
    std::filesystem::create_directories(key_file() / "inside");  // a folder cannot be unlinked
    auto r = save_hub_key("");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(key_file().string() + ": ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(")")) << r.error();
}

TEST_F(HubKey, LegacyKeyMovesIntoTheFile) {
    write_text(settings_file(), R"({"paks":"/g","hub_key":"  legacy-key  ","hub_author_id":"1","hub_author_username":"u"})");
    // This first read returns the legacy text untrimmed and, as a side effect, moves it. The
    // settings checks that follow depend on it having run.
    EXPECT_EQ(read_hub_key(), "  legacy-key  ");  // as the settings held it
    Settings after = load_settings();
    EXPECT_EQ(after.hub_key, std::nullopt);
    EXPECT_EQ(after.paks, "/g");
    EXPECT_EQ(after.hub_author_id, "1");
    // The member's name must be gone from the text as well, not left behind with a null value.
    EXPECT_EQ(read_text(settings_file()).find("hub_key"), std::string::npos);
    EXPECT_EQ(read_hub_key(), "legacy-key");  // now from the file, trimmed
}

TEST_F(HubKey, LegacyKeyStaysWhenProtectionFails) {
    spoil_protection_key();
    write_text(settings_file(), R"({"hub_key":"legacy"})");
    // The move cannot store a protected copy, so the read still returns the legacy key and leaves
    // it in the settings. Removing it first would lose the key.
    EXPECT_EQ(read_hub_key(), "legacy");
    EXPECT_EQ(load_settings().hub_key, "legacy");
    // Reading falls back quietly, but an explicit save reports the failure and leaves no key file.
    auto r = save_hub_key("new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("DPAPI protect failed: ")) << r.error();
    EXPECT_FALSE(std::filesystem::exists(key_file()));
}

TEST_F(HubKey, UnreadableFilesReadAsNoKey) {
    struct Case {
        const char* what;
        std::string content;
    };
    // Protection takes any bytes. This blob therefore opens correctly and fails only at the later
    // text check, as 0xFF cannot occur in UTF-8.
    auto non_utf8 = dpapi_protect(bytes("\xFF\xFE"));
    ASSERT_TRUE(non_utf8);
    const Case cases[] = {
        {"damaged", "garbage that is not a blob"},
        {"not UTF-8 inside", std::string(non_utf8->begin(), non_utf8->end())},
    };
    for (const auto& c : cases) {
        write_text(key_file(), c.content);
        EXPECT_EQ(read_hub_key(), std::nullopt) << c.what;
    }
    // `read_hub_key` turns both failures into no key. `load_hub_key` takes the blob itself and
    // tells them apart by message.
    auto loaded = load_hub_key(*non_utf8);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "stored secret is not valid UTF-8");
    auto garbage = load_hub_key(bytes("garbage"));
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("DPAPI unprotect failed: "));
}

TEST_F(HubKey, KeyFromAnotherUsersProfileReadsAsNoKey) {
    ASSERT_TRUE(save_hub_key("mine"));
    // Another profile: same file, different per-user key.
    std::filesystem::remove(config() / platform::kProtectionKeyFile);
    // Protecting something puts a new per-user key in place, so the read below meets a wrong key
    // and not a missing one.
    ASSERT_TRUE(dpapi_protect(bytes("other user's key")));
    EXPECT_EQ(read_hub_key(), std::nullopt);
}

TEST_F(HubKey, NoConfigurationFolder) {
    places.config_dir.reset();
    // The changed places are installed again so that the code under test sees them.
    install();
    EXPECT_EQ(hub_key_path(), std::nullopt);
    EXPECT_EQ(read_hub_key(), std::nullopt);
    auto r = save_hub_key("k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no config directory");
    EXPECT_EQ(dpapi_protect(bytes("k")).error(), "DPAPI protect failed: no config directory");
}

TEST_F(HubKey, FolderThatCannotBeMade) {
    // Makes the parent alone, leaving the configuration folder's own path free for the plain file
    // written next.
    std::filesystem::create_directories(config().parent_path());
    write_text(config(), "a file where the folder should be");
    auto r = save_hub_key("k");
    ASSERT_FALSE(r);
    // The error names the folder that could not be made, not the key file meant to go inside it.
    EXPECT_EQ(r.error(), config().string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace brundax::app
