// Where the file dialogs start and what a typed path in a folder chooser names.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "brundax/platform/dialog_folders.hpp"

namespace brundax::platform {
namespace {

namespace fs = std::filesystem;

// A made-up file system: only the listed folders exist.
IsFolder folders(std::set<std::string> existing) {
    return [existing = std::move(existing)](const fs::path& p) { return existing.contains(p.string()); };
}

TEST(DialogKind, FoldersByTitleAndFilesByExtension) {
    const std::vector<std::string> png{"png"}, oodle{"dll", "so", "so.*"}, any{"*"}, none;
    struct Case {
        bool folder;
        std::string title;
        const std::vector<std::string>* filters;
        std::string name;
        std::string kind;
    } cases[] = {
        {true, "", &none, "", "folder:"},
        {true, "Open a mod project folder", &none, "", "folder:Open a mod project folder"},
        {false, "", &png, "", "file:png"},
        {false, "", &none, "T_Rock.PNG", "file:png"},  // an export and a replacement share their folder
        {false, "", &oodle, "", "file:dll"},
        {false, "", &any, "intro.hsc", "file:hsc"},
        {false, "", &none, "assault_rifle", "file:"},
        {false, "", &none, ".hidden", "file:"},
        {false, "", &none, "dir.d/name", "file:"},
        {false, "", &none, "name.", "file:"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dialog_kind(c.folder, c.title, *c.filters, c.name), c.kind) << c.title << " " << c.name;
}

TEST(DialogFolders, StartInTheLastFolderOfTheKindElseHomeNeverTheWorkingDirectory) {
    const auto exists = folders({"/home/me", "/home/me/mods", "/data/textures", "/"});
    const std::optional<fs::path> home = fs::path("/home/me");
    DialogFolders dialogs;
    // Nothing chosen yet: home, whatever the working directory is.
    EXPECT_EQ(dialogs.start("file:png", home, exists), "/home/me");
    EXPECT_EQ(dialogs.start("folder:", home, exists), "/home/me");

    dialogs.chose("file:png", "/data/textures/rock.png");
    dialogs.chose("folder:Open a mod project folder", "/home/me/mods/faster-pistol/");
    EXPECT_EQ(dialogs.start("file:png", home, exists), "/data/textures");
    EXPECT_EQ(dialogs.start("folder:Open a mod project folder", home, exists), "/home/me/mods");
    // Another kind keeps its own start.
    EXPECT_EQ(dialogs.start("file:hsc", home, exists), "/home/me");

    // The latest choice wins; a folder that has gone gives way to home.
    dialogs.chose("file:png", "/gone/away.png");
    EXPECT_EQ(dialogs.start("file:png", home, exists), "/home/me");
    // No usable home: the root folder, still not the working directory.
    EXPECT_EQ(dialogs.start("file:png", std::nullopt, exists), "/");
    EXPECT_EQ(dialogs.start("file:png", fs::path("relative"), folders({"relative"})), "/");
    EXPECT_EQ(dialogs.start("file:png", fs::path("/nohome"), exists), "/");
    // A relative choice is not remembered; a choice of "/" is held by "/".
    dialogs.chose("file:hsc", "scripts/intro.hsc");
    EXPECT_EQ(dialogs.start("file:hsc", home, exists), "/home/me");
    dialogs.chose("folder:", "/");
    EXPECT_EQ(dialogs.start("folder:", home, exists), "/");
}

TEST(TypedFolder, ResolvesAbsoluteHomeAndRelativeTexts) {
    const auto exists = folders({"/home/me", "/home/me/mods", "/games/hce", "/games/hce/sub", "/"});
    const std::optional<fs::path> home = fs::path("/home/me");
    struct Case {
        std::string text;
        std::optional<std::string> folder;
    } cases[] = {
        {"/games/hce", "/games/hce"},
        {"/games/hce/", "/games/hce"},  // the chooser's completion adds the slash
        {"  /games/hce  ", "/games/hce"},
        {"/games/./hce/sub/..", "/games/hce"},
        {"~", "/home/me"},
        {"~/mods/", "/home/me/mods"},
        {"hce/sub", "/games/hce/sub"},  // under the shown folder
        {"/", "/"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"/games/none", std::nullopt},
        {"~someone/mods", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = typed_folder(c.text, "/games", home, exists);
        ASSERT_EQ(got.has_value(), c.folder.has_value()) << c.text;
        if (got) EXPECT_EQ(got->string(), *c.folder) << c.text;
    }
    EXPECT_FALSE(typed_folder("~/mods", "/games", std::nullopt, exists));
    EXPECT_FALSE(typed_folder("mods", "", home, exists));
}

}  // namespace
}  // namespace brundax::platform
