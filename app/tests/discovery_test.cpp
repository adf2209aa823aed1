// Installation discovery: Paks folder resolution, Steam libraries, the Oodle
// library search and the whole detect_install, all inside a temporary home.

#include <gtest/gtest.h>

#include "brundax/app/discovery.hpp"
#include "brundax/app/settings.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Builds small folder trees in a temporary home and checks which Paks folder and which Oodle
// library the search picks from them. A test creates files and links first, then changes `places`
// or `env`; install() has to follow such a change before current_places() is read, while saved
// settings take effect without it. The early tests call the single steps with tables of inputs.
// The later ones run detect_install and remove or add one source at a time, so that the order of
// the sources shows in the result. Expected paths under Steam libraries are canonical, because
// links to one installation must give one entry.
const fs::path kGamePaks = fs::path("Halo Campaign Evolved") / "Meteorite" / "Content" / "Paks";

class Discovery : public testing::PlacesFixture {
protected:
    // Callers pass paths whose folders do not exist yet, so this relies on write_text creating the
    // parents. Handing the path back lets a test create a file and name it in one expression.
    fs::path touch(const fs::path& p) {
        write_text(p, "x");
        return p;
    }
    // An existing folder is accepted, so a test may call this again on part of a tree it has
    // already built.
    fs::path mkdir(const fs::path& p) {
        fs::create_directories(p);
        return p;
    }
    // A Steam library with the game installed in it; returns the Paks folder.
    fs::path steam_game(const fs::path& library) {
        // For a library /lib this gives /lib/steamapps/common/Halo Campaign
        // Evolved/Meteorite/Content/Paks. The one .utoc file put there is what makes the folder
        // count as holding containers.
        fs::path paks = library / "steamapps" / "common" / kGamePaks;
        touch(paks / "pakchunk0-Windows.utoc");
        return paks;
    }
    // `places.home` is optional and is read here without a check, so the fixture must have set it
    // before a test body runs.
    fs::path home() const { return *places.home; }
};

// The answer depends on the names directly inside the folder: the extension is compared without
// regard to case, and a folder with a fitting name counts like a file. A bare ".pak" has no stem
// and is refused.
TEST_F(Discovery, DirHasContainers) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        bool want;
    };
    const Case cases[] = {
        {"a pak", {"pakchunk0.pak"}, {}, true},
        {"a utoc in capitals", {"GLOBAL.UTOC"}, {}, true},
        {"a folder named like a pak", {}, {"x.pak"}, true},
        {"only a dot-pak name", {".pak"}, {}, false},
        {"partitions only", {"a.ucas", "b.sig"}, {}, false},
        {"containers only in a subfolder", {}, {"sub"}, false},
        {"empty", {}, {}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The running number gives case0, case1 and so on, so files of one case cannot influence
        // the next.
        fs::path d = mkdir(tmp / ("case" + std::to_string(n++)));
        for (const auto& f : c.files) touch(d / f);
        for (const auto& s : c.dirs) mkdir(d / s);
        // The table can describe files and empty folders but not a file inside a subfolder, so
        // this case is recognised by its text. Changing the text here or in the table alone would
        // leave `sub` empty, and the case would still pass without testing anything.
        if (std::string(c.what) == "containers only in a subfolder") touch(d / "sub" / "a.pak");
        EXPECT_EQ(dir_has_containers(d), c.want) << c.what;
    }
    // A folder that does not exist is answered with false, not with an exception.
    EXPECT_FALSE(dir_has_containers(tmp / "missing"));
}

// A user may type any of several places around the game, and each must lead to the one Paks
// folder. The tree under `game` serves the cases from above, below and beside that folder; the
// three smaller trees hold shorter layouts.
TEST_F(Discovery, ResolvePaksDir) {
    const fs::path game = tmp / "Games";
    const fs::path paks = steam_game(game);  // game/steamapps/common/Halo.../Paks
    const fs::path top = game / "steamapps" / "common" / "Halo Campaign Evolved";
    touch(top / "HaloCampaignEvolved.exe");
    const fs::path only_content = mkdir(tmp / "other");
    touch(only_content / "Content" / "Paks" / "a.pak");
    const fs::path bare = mkdir(tmp / "bare");
    touch(bare / "Paks" / "a.utoc");
    // Holds two possible answers: the folder itself, through a subfolder named x.pak, and a real
    // Paks folder below it. Expecting `odd` fixes that the given folder is tested before the
    // folders under it.
    const fs::path odd = mkdir(tmp / "odd");
    mkdir(odd / "x.pak");
    mkdir(odd / "Paks");
    touch(odd / "Paks" / "a.pak");

    struct Case {
        const char* what;
        std::string text;
        std::optional<fs::path> want;
    };
    // Surrounding blanks and quotes are stripped before the path is looked up, and text with
    // nothing left after that gives no result, as does an empty one. The last row creates its
    // folder while the table is being built, so that it exists but holds nothing.
    const Case cases[] = {
        {"the Paks folder itself", paks.string(), paks},
        {"the game's top folder", top.string(), paks},
        {"the folder above the game", (game / "steamapps" / "common").string(), paks},
        {"the game's executable", (top / "HaloCampaignEvolved.exe").string(), paks},
        {"a file inside Paks", (paks / "pakchunk0-Windows.utoc").string(), paks},
        {"Content/Paks", only_content.string(), only_content / "Content" / "Paks"},
        {"Paks", bare.string(), bare / "Paks"},
        {"a subfolder named x.pak counts for the folder itself", odd.string(), odd},
        {"quotes and blanks", "  \"" + top.string() + "\"\t\n", paks},
        {"quotes and blanks only", " \"\" ", std::nullopt},
        {"empty", "", std::nullopt},
        {"missing", (tmp / "nope").string(), std::nullopt},
        {"a folder without containers", mkdir(tmp / "empty").string(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_paks_dir(c.text), c.want) << c.what;
}

// Each line is judged alone, without the surrounding braces. The key must be exactly `path` in
// quotes, and case matters.
TEST(DiscoveryParse, LibraryFolderLines) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<std::string> want;
    };
    // The strings are escaped once more for C++: four backslashes in the first row are two in the
    // line and one in the result. Blanks inside the quotes belong to the value and must survive,
    // since a folder name may contain them.
    const Case cases[] = {
        {"doubled backslashes", "\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"", "D:\\SteamLibrary"},
        {"a Linux path", "\"path\"  \"/mnt/games/SteamLibrary\"", "/mnt/games/SteamLibrary"},
        {"key in another case", "\"Path\"\t\t\"D:\\\\SteamLibrary\"", std::nullopt},
        {"another key", "\"label\"\t\t\"Games\"", std::nullopt},
        {"no value", "\"path\"", std::nullopt},
        {"value kept untrimmed", "\"path\" \" /a b \"", " /a b "},
        {"not quoted", "path /x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_library_folder_line(c.line), c.want) << c.what;
}

TEST(DiscoveryParse, OodleLibraryNames) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> want;
    };
    // An empty `want` means that the name is refused. The number may carry a plus sign but not a
    // minus or a trailing letter, and 99999999999 is refused because it exceeds 4294967295, the
    // largest 32-bit value. Text after the expected ending, as in .bak, refuses the name too.
    const Case cases[] = {
        {"oo2core_9_win64.dll", 9},         {"OO2CORE_9_WIN64.DLL", 9},   {"oo2core_+9_win64.dll", 9},
        {"liboo2corelinux64.so.9", 9},      {"oo2core__win64.dll", {}},   {"oo2core_9b_win64.dll", {}},
        {"oo2core_-9_win64.dll", {}},       {"oo2core_99999999999_win64.dll", {}},
        {"liboo2corelinux64.so", {}},       {"oo2core_9_win64.dll.bak", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_oodle_library_version(c.name), c.want) << c.name;
}

TEST_F(Discovery, SteamLibrariesFromEveryRootAndTheirLists) {
    const fs::path native = home() / ".local/share/Steam";
    steam_game(native);
    // ~/.steam/steam is a link to the same installation: one entry.
    mkdir(home() / ".steam");
    // Both names lead to the same folder, so the search must compare resolved paths; comparing the
    // spelling would list this library twice.
    fs::create_directory_symlink(native, home() / ".steam" / "steam");
    // A Flatpak installation listing a further library on another volume.
    const fs::path flatpak = home() / ".var/app/com.valvesoftware.Steam/.local/share/Steam";
    // This installation has a library folder but no game, so it must appear in the list of
    // libraries without being chosen by game_paks_dir.
    mkdir(flatpak / "steamapps" / "common");
    const fs::path volume = mkdir(tmp / "mnt" / "games");
    const fs::path listed = mkdir(volume / "MyLibrary");
    mkdir(listed / "steamapps" / "common");
    // The list is written with CRLF line ends, tabs and nested braces, so the reader has to pass
    // over lines that are no path entry and must not keep the carriage return as part of the path.
    write_text(flatpak / "config" / "libraryfolders.vdf",
               "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n\t\t\"path\"\t\t\"" + listed.string() + "\"\r\n\t}\r\n}\r\n");
    // A library on a volume root found by its usual name.
    places.volume_roots = {volume};
    mkdir(volume / "SteamLibrary" / "steamapps" / "common");
    install();

    // fs::canonical fails on a path that does not exist, so the expected list can be built only
    // after the folders above.
    std::vector<fs::path> want = {
        fs::canonical(native / "steamapps/common"), fs::canonical(flatpak / "steamapps/common"),
        fs::canonical(listed / "steamapps/common"), fs::canonical(volume / "SteamLibrary/steamapps/common")};
    // The function returns its folders sorted, so the expected list is sorted too instead of
    // following the order of the roots.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(steam_library_dirs(places), want);
    EXPECT_EQ(game_paks_dir(steam_library_dirs(places)), fs::canonical(native / "steamapps/common") / kGamePaks);
}

TEST_F(Discovery, EachLibraryListIsReadOnceAndAnOversizedOneNotAtAll) {
    // One installation under three names, its list naming a library twice over
    // and with many lines; the game and the library are nowhere, so the whole
    // search passes the Steam libraries for both.
    const fs::path native = mkdir(home() / ".local/share/Steam/steamapps/common").parent_path().parent_path();
    mkdir(home() / ".steam");
    fs::create_directory_symlink(native, home() / ".steam" / "steam");
    fs::create_directory_symlink(native, home() / ".steam" / "root");
    // Going up two parents turns .../steamapps/common back into the library's own folder, which is
    // the form a list names.
    const fs::path listed = mkdir(tmp / "lib" / "steamapps" / "common").parent_path().parent_path();
    std::string list = "\"libraryfolders\"\n{\n";
    // A thousand lines name one existing library and the next thousand name folders gone0 to
    // gone999 that were never created. Together they may add just one entry to the result.
    for (int i = 0; i < 1000; ++i) list += "\t\"path\"\t\"" + listed.string() + "\"\n";
    for (int i = 0; i < 1000; ++i) list += "\t\"path\"\t\"" + (tmp / ("gone" + std::to_string(i))).string() + "\"\n";
    list += "}\n";
    write_text(native / "steamapps" / "libraryfolders.vdf", list);
    // A Flatpak installation whose list is larger than any Steam writes.
    const fs::path flatpak = mkdir(home() / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/common")
                                 .parent_path().parent_path();
    const fs::path far = mkdir(tmp / "far" / "steamapps" / "common").parent_path().parent_path();
    // The valid path line comes first and 1048577 blanks follow, which puts the file above one
    // MiB. If the reader took the beginning of such a file, `far` would turn up among the
    // libraries.
    write_text(flatpak / "config" / "libraryfolders.vdf",
               "\"path\" \"" + far.string() + "\"\n" + std::string((1 << 20) + 1, ' '));

    // The byte counter is added to as lists are read, so it has to be cleared before each
    // measurement.
    discovery_work() = {};
    const DetectedInstall d = detect_install(*current_places());
    EXPECT_EQ(d.paks, std::nullopt);
    // The sum equals one reading of the native list, although that list is reachable by three
    // names and both the game and the library search need it. The oversized list adds nothing to
    // it.
    EXPECT_EQ(discovery_work().library_list_bytes, list.size());
    std::vector<fs::path> want = {fs::canonical(native / "steamapps/common"), fs::canonical(flatpak / "steamapps/common"),
                                  fs::canonical(listed / "steamapps/common")};
    std::sort(want.begin(), want.end());
    discovery_work() = {};
    EXPECT_EQ(steam_library_dirs(places), want);
    EXPECT_EQ(discovery_work().library_list_bytes, list.size());
}

TEST_F(Discovery, OodleSearch) {
    const fs::path root = mkdir(tmp / "epic");
    touch(root / "A" / "Engine" / "oo2core_9_win64.dll");
    touch(root / "B" / "oo2core_10_win64.dll");
    touch(root / "C" / "Saved" / "oo2core_99_win64.dll");             // never entered
    touch(root / "C" / "DerivedDataCache" / "oo2core_98_win64.dll");  // never entered
    touch(root / "C" / "SavedGames" / "oo2core_7_win64.dll");         // entered, but lower
    touch(tmp / "linked" / "oo2core_97_win64.dll");
    fs::create_directory_symlink(tmp / "linked", root / "D");         // links are not followed
    // Versions are compared as numbers: 10 beats 9, which a comparison of text would rank the
    // other way round. The copies numbered 97, 98 and 99 would win if a link or one of the two
    // skipped folders were entered.
    EXPECT_EQ(find_oodle_dll({root}, 8), root / "B" / "oo2core_10_win64.dll");
    // The second argument counts folder levels with the root as the first. With 2, the file in B
    // is reached while the one in A/Engine is a level too deep.
    EXPECT_EQ(find_oodle_dll({root}, 2), root / "B" / "oo2core_10_win64.dll");
    EXPECT_EQ(find_oodle_dll({root}, 1), std::nullopt);  // the root alone
    EXPECT_EQ(find_oodle_dll({root / "C"}, 8), root / "C" / "SavedGames" / "oo2core_7_win64.dll");

    // Equal versions: the first met breadth-first wins.
    const fs::path eq = mkdir(tmp / "eq");
    touch(eq / "z" / "oo2core_5_win64.dll");
    // "05" is read as 5, so both files have the same version and only the order of the search
    // decides. The file directly in `eq` is met before the one in `z`.
    touch(eq / "oo2core_05_win64.dll");
    EXPECT_EQ(find_oodle_dll({eq}, 3), eq / "oo2core_05_win64.dll");
    // The Linux build's name counts too.
    const fs::path so = mkdir(tmp / "so");
    touch(so / "liboo2corelinux64.so.9");
    // Version 9 from the first root beats version 5 from the second, so one result is chosen
    // across the given roots.
    EXPECT_EQ(find_oodle_dll({so, eq}, 1), so / "liboo2corelinux64.so.9");
    EXPECT_EQ(find_oodle_dll({tmp / "missing"}, 8), std::nullopt);

    // A named file is taken whatever its name; a named folder is searched one level.
    const fs::path any = touch(tmp / "renamed.bin");
    EXPECT_EQ(resolve_oodle_path("  " + any.string() + " "), any);
    EXPECT_EQ(resolve_oodle_path(eq.string()), eq / "oo2core_05_win64.dll");
    // The libraries under `root` lie at least one folder deeper, out of reach of the one-level
    // search.
    EXPECT_EQ(resolve_oodle_path(root.string()), std::nullopt);
    EXPECT_EQ(resolve_oodle_path(""), std::nullopt);
}

TEST_F(Discovery, EpicRootsOnLinux) {
    const fs::path heroic = mkdir(home() / "Games" / "Heroic");
    const fs::path wine = mkdir(home() / ".wine/drive_c/Program Files/Epic Games");
    const fs::path lutris = mkdir(home() / "Games/epic-games-store/drive_c/Program Files (x86)/Epic Games");
    const fs::path volume = mkdir(tmp / "vol");
    const fs::path vol_epic = mkdir(volume / "Epic Games");
    places.volume_roots = {volume};
    // The order is part of the result here: the folders under the home come first, then those on
    // the volume roots. `places` is passed directly, so no install() is needed.
    EXPECT_EQ(epic_roots(places), (std::vector<fs::path>{heroic, wine, lutris, vol_epic}));
}

TEST_F(Discovery, NothingFoundGivesBothNotes) {
    DetectedInstall d = detect_install(*current_places());
    EXPECT_EQ(d.paks, std::nullopt);
    EXPECT_EQ(d.oodle, std::nullopt);
    // When both searches fail, the two notes are joined by one blank, with the game's note first.
    EXPECT_EQ(d.note, std::string(kGameNote) + " " + kLibraryNote);
    EXPECT_NE(std::string(kGameNote).find("below \xE2\x80\x94 the game"), std::string::npos);
}

TEST_F(Discovery, GameSourcesInOrder) {
    // The Steam copy, the last choice, is there from the start, so each earlier source has to win
    // against it.
    const fs::path steam_paks = steam_game(home() / ".local/share/Steam");
    const fs::path env_game = mkdir(tmp / "env-game");
    touch(env_game / "Paks" / "a.pak");
    const fs::path remembered = mkdir(tmp / "remembered");
    touch(remembered / "a.utoc");
    // The first member of Settings is the Paks folder and the second the Oodle library; the others
    // stay unset.
    save_settings(Settings{remembered.string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    env["BRUNDAX_GAME_DIR"] = env_game.string();
    install();

    EXPECT_EQ(detect_install(*current_places()).paks, remembered.string());
    // A remembered folder that was deleted: the environment, and the settings keep the old text.
    fs::remove_all(remembered);
    EXPECT_EQ(detect_install(*current_places()).paks, (env_game / "Paks").string());
    // Detection must not write its fallback into the settings, or a folder that is only absent for
    // a while would be forgotten.
    EXPECT_EQ(load_settings().paks, remembered.string());
    env.erase("BRUNDAX_GAME_DIR");
    install();
    // The remembered text still names the deleted folder and the variable is gone, so the search
    // reaches Steam. Its path comes back canonical, hence the conversion.
    EXPECT_EQ(detect_install(*current_places()).paks, (fs::canonical(home() / ".local/share/Steam/steamapps/common") / kGamePaks).string());
    (void)steam_paks;
}

TEST_F(Discovery, LibrarySourcesInOrder) {
    steam_game(home() / ".local/share/Steam");
    const fs::path program = mkdir(tmp / "bin");
    touch(program / "oo2core_8_win64.dll");
    touch(program / "sub" / "oo2core_9_win64.dll");  // below the program's folder: not searched
    places.program_dir = program;
    const fs::path epic = mkdir(home() / "Games" / "Heroic");
    // Version 11 is higher than the 8 beside the program, yet the program's copy is expected. The
    // order of the sources comes first, and versions are compared only within a source.
    touch(epic / "Game" / "Engine" / "Binaries" / "oo2core_11_win64.dll");
    install();

    DetectedInstall d = detect_install(*current_places());
    EXPECT_EQ(d.oodle, (program / "oo2core_8_win64.dll").string());
    // The note stays empty because the Steam game was created at the top of the test; without it
    // the game's note would appear.
    EXPECT_EQ(d.note, std::nullopt);  // both found

    // BRUNDAX_OODLE naming any existing file comes first.
    const fs::path named = touch(tmp / "my-oodle-copy");
    env["BRUNDAX_OODLE"] = named.string();
    install();
    EXPECT_EQ(detect_install(*current_places()).oodle, named.string());

    // Then the remembered library; then, without the program's copy, the Epic folders.
    env.clear();
    // Without this the copy beside the program would be found first and hide the Epic folders.
    places.program_dir.reset();
    install();
    EXPECT_EQ(detect_install(*current_places()).oodle, (epic / "Game/Engine/Binaries/oo2core_11_win64.dll").string());
    save_settings(Settings{std::nullopt, named.string(), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // The remembered file wins over the Epic copy although its name carries no version, so it is
    // taken as it is.
    EXPECT_EQ(detect_install(*current_places()).oodle, named.string());
}

TEST_F(Discovery, DownloadedLibraryIsNamedButNeverChosen) {
    places.downloads = mkdir(home() / "Downloads");
    places.desktop = mkdir(home() / "Desktop");
    // The file lies in `tools`, the second level counting the Desktop as the first, which is as
    // deep as this search goes.
    const fs::path dl = touch(*places.desktop / "tools" / "oo2core_9_win64.dll");
    install();
    DetectedInstall d = detect_install(*current_places());
    EXPECT_EQ(d.oodle, std::nullopt);
    ASSERT_TRUE(d.note);
    EXPECT_EQ(*d.note, std::string(kGameNote) + " " + downloaded_library_note(dl));
    EXPECT_NE(d.note->find(dl.string()), std::string::npos);
    // Deeper than two levels it is not met at all.
    fs::remove_all(*places.desktop / "tools");
    // Here `b` is the third level, so the note falls back to the general one that names no file.
    touch(*places.downloads / "a" / "b" / "oo2core_9_win64.dll");
    EXPECT_EQ(detect_install(*current_places()).note, std::string(kGameNote) + " " + kLibraryNote);
}

TEST(DiscoveryName, ComputerName) {
    // Builds a Places with only a host name and a lookup that answers just COMPUTERNAME, so the
    // machine running the test has no influence.
    auto with = [](std::optional<std::string> computername, std::optional<std::string> host) {
        platform::Places p;
        p.host_name = std::move(host);
        p.env = [computername](std::string_view n) -> std::optional<std::string> {
            return n == "COMPUTERNAME" ? computername : std::nullopt;
        };
        return computer_name(p);
    };
    // The variable wins over the host name; with neither, a fixed text is returned so the name is
    // never empty.
    EXPECT_EQ(with("DESKTOP-1", "deck"), "DESKTOP-1");
    EXPECT_EQ(with(std::nullopt, "deck"), "deck");
    EXPECT_EQ(with(std::nullopt, std::nullopt), "this device");
}

}  // namespace
}  // namespace brundax::app
