// The project folder: the metadata rules, the strict readers of mod.json and
// edits.json and their exact text, creating and opening a folder, the list
// savers, script and texture files, paths that must stay inside the project,
// and the test pak listing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "brundax/app/project.hpp"
#include "brundax/app/test_paks.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The defaults pass validate_meta, so a test overrides just the argument it is about and any error
// comes from that one. The leading 1 is the schema version, the value open_project accepts.
Meta meta(std::string name = "Faster Pistol", std::string slug = "faster-pistol", std::string version = "0.1.0",
          std::string summary = "") {
    return Meta{1, std::move(name), std::move(slug), std::move(version), std::move(summary)};
}

// An empty optional means no error; it becomes "ok" so that one table can hold accepted and
// refused input and compare both as strings.
std::string error_of(const std::optional<std::string>& e) { return e ? *e : "ok"; }

// The order of the checks matters as well as their limits, because a Meta with several faults
// reports one rule. An empty name with the slug "-bad" gives kNameRule, so the name is judged
// before the slug. The version "1" with a summary of 301 characters gives kSummaryRule, so a bad
// version does not hide a summary that is too long.
TEST(ProjectMeta, Rules) {
    const std::string n120(120, 'n'), n121(121, 'n'), s300(300, 's'), s301(301, 's');
    // 120 two-byte characters: a name of 240 bytes counts 120 characters.
    std::string wide;
    for (int i = 0; i < 120; ++i) wide += "\xC3\xA9";
    struct Case {
        Meta m;
        std::string want;
    };
    // A name of blanks alone is refused while "  spaced  " passes, so blanks around a name do no
    // harm as long as something else is in it. wide + "x" is 241 bytes but fails for being 121
    // characters. A slug has 2 to 64 characters, begins with a lowercase letter or a digit, and
    // may then hold hyphens too, even doubled or at the end.
    const Case cases[] = {
        {meta(), "ok"},
        {meta("   "), kNameRule},
        {meta("  spaced  "), "ok"},
        {meta(n120), "ok"},
        {meta(n121), kNameRule},
        {meta(wide), "ok"},
        {meta(wide + "x"), kNameRule},
        {meta("x", "x", "1.0.0", s300), kSlugRule},
        {meta("x", "ok", "1.0.0", s301), kSummaryRule},
        {meta("", "-bad"), kNameRule},
        {meta("x", "ab", "1", s301), kSummaryRule},
        {meta("x", "ab"), "ok"},
        {meta("x", "9lives"), "ok"},
        {meta("x", "ab-"), "ok"},
        {meta("x", "a--b"), "ok"},
        {meta("x", std::string(64, 'a')), "ok"},
        {meta("x", std::string(65, 'a')), kSlugRule},
        {meta("x", "a"), kSlugRule},
        {meta("x", "-ab"), kSlugRule},
        {meta("x", "Ab"), kSlugRule},
        {meta("x", "a_b"), kSlugRule},
        {meta("x", " ab"), kSlugRule},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(validate_meta(c.m)), c.want) << c.m.name << " / " << c.m.slug;

    // Looser than strict semantic versioning: leading zeros, as in "01.002.3", and an empty
    // pre-release part, as in "rc..1", both pass. The number with twenty digits does not fit in 64
    // bits, so a check that converted the parts to integers would wrongly refuse it.
    for (const char* good : {"1.2.0", "01.002.3", "0.0.0", "1.2.3-rc.1", "1.2.3-rc..1", "1.2.3--x", "1.2.3-Beta2",
                             "99999999999999999999.0.0"})
        EXPECT_EQ(error_of(check_semver(good)), "ok") << good;
    // Exactly three numeric parts are required, and a hyphen after them must be followed by
    // something. Build metadata after a plus sign is refused, with or without a pre-release part,
    // and so is a trailing space, since the text is not trimmed first.
    for (const char* bad : {"1.2", "1.2.3.4", "1..3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-beta+5", "1.2.3+5",
                            "1.2.3-rc_1", "-1.2.3", "", "1.2.3 ", ".1.2"})
        EXPECT_EQ(error_of(check_semver(bad)), kVersionRule) << bad;
}

// Compares whole files byte for byte, so a change of key order, indentation, escaping or final
// newline fails here even if the JSON still means the same.
TEST(ProjectFiles, ExactText) {
    Meta m = meta("Caf\xC3\xA9 \"quoted\"", "cafe", "1.0.0", "tab\there");
    EXPECT_EQ(render_meta(m),
              "{\n  \"schema_version\": 1,\n  \"name\": \"Caf\xC3\xA9 \\\"quoted\\\"\",\n  \"slug\": \"cafe\",\n"
              "  \"version\": \"1.0.0\",\n  \"summary\": \"tab\\there\"\n}\n");
    // The edits key is written even when its list is empty, because the reader requires it. Empty
    // scripts and textures lists are left out, and the reader accepts their absence.
    EXPECT_EQ(render_edits_file(EditsFile{}), "{\n  \"schema_version\": 1,\n  \"edits\": []\n}\n");
    const EditsFile full{1, {{"weapon", "a/b", "damage", "1.5"}}, {{"scenario", "l/a"}}, {{"T/x"}}};
    EXPECT_EQ(render_edits_file(full),
              "{\n  \"schema_version\": 1,\n  \"edits\": [\n    {\n      \"group\": \"weapon\",\n      \"tag\": \"a/b\",\n"
              "      \"field\": \"damage\",\n      \"value\": \"1.5\"\n    }\n  ],\n  \"scripts\": [\n    {\n"
              "      \"group\": \"scenario\",\n      \"tag\": \"l/a\"\n    }\n  ],\n  \"textures\": [\n    {\n"
              "      \"path\": \"T/x\"\n    }\n  ]\n}\n");
    // Rendering and then parsing must give back an equal value, so a field added to one side only
    // is noticed once the sample above fills it.
    EXPECT_EQ(*parse_edits_file(render_edits_file(full)), full);
    EXPECT_EQ(parse_meta(render_meta(m))->name, m.name);
}

// These parsers judge the form of the text: JSON syntax, required keys, value types and repeated
// keys. Whether the values obey the project's rules is decided later, by validate_meta and
// open_project.
TEST(ProjectFiles, StrictReaderRefusesDamagedFiles) {
    struct Case {
        std::string text;
        std::string want;  // a part of the error, or "" when the file reads
    };
    // One valid edit to put ahead of a bad one, so that the error has to name edits[1] and prove
    // that the position is counted from zero.
    const std::string ok_edit = R"({"group":"g","tag":"t","field":"f","value":"v"})";
    // Schema version 7 and unknown keys at any depth read without error; open_project is what
    // refuses other schemas. 4294967296 is 2^32, one more than an unsigned 32-bit integer holds,
    // and 1.0 is refused although its value is whole. In the first trailing-text case the object
    // fills columns 1 to 31 and a blank column 32, so the x is reported at column 33. Texts with a
    // NUL inside a literal are built with an explicit length, as std::string would otherwise stop
    // at that byte.
    const Case edits_cases[] = {
        {R"({"schema_version":1,"edits":[]})", ""},
        {R"({"schema_version":7,"edits":[],"extra":{"deep":[1,2]},"scripts":[{"group":"g","tag":"t","x":1}]})", ""},
        {"  {\"schema_version\":1,\"edits\":[]}\n\t ", ""},
        {"\xEF\xBB\xBF{\"schema_version\":1,\"edits\":[]}", "byte-order mark"},
        {R"({"schema_version":1,"edits":[]} x)", "line 1, column 33"},
        {R"({"schema_version":1,"edits":[]}{})", "line 1"},
        {"{\"schema_version\":1,\n\"edits\":[],\n\"edits\":[]}", "the key \"edits\" appears twice in the top-level object"},
        {R"({"schema_version":1,"edits":[{"group":"g","group":"h","tag":"t","field":"f","value":"v"}]})",
         "the key \"group\" appears twice in edits[0]"},
        {R"({"schema_version":1})", "missing key \"edits\""},
        {R"({"edits":[]})", "missing key \"schema_version\""},
        {R"({"schema_version":"1","edits":[]})", "schema_version must be an unsigned 32-bit integer, not a string"},
        {R"({"schema_version":-1,"edits":[]})", "not a negative number"},
        {R"({"schema_version":1.0,"edits":[]})", "not a fractional number"},
        {R"({"schema_version":4294967296,"edits":[]})", "unsigned 32-bit"},
        {R"({"schema_version":1,"edits":{}})", "edits must be a list, not an object"},
        {R"({"schema_version":1,"edits":[)" + ok_edit + R"(,[]]})", "edits[1] must be an object, not a list"},
        {R"({"schema_version":1,"edits":[{"group":"g","tag":"t","field":"f"}]})", "edits[0]: missing key \"value\""},
        {R"({"schema_version":1,"edits":[{"group":"g","tag":"t","field":"f","value":3}]})",
         "edits[0].value must be a string, not a number"},
        {R"({"schema_version":1,"edits":[],"scripts":null})", "scripts must be a list, not null"},
        {R"({"schema_version":1,"edits":[],"textures":[{"path":true}]})", "textures[0].path must be a string"},
        {R"([1,2])", "one JSON object, not a list"},
        {"", "line 1, column 1"},
        {"{\"schema_version\":1,\"edits\":[{\"group\":\"\xFF\"}]}", "UTF-8"},
        {std::string(300, '[') + std::string(300, ']'), "more than 256 levels"},
        // A NUL byte does not end the text: after the value it is refused like any other text.
        {std::string(R"({"schema_version":1,"edits":[]})") + '\0' + R"({"garbage":[)",
         "parse error at line 1, column 32: syntax error while parsing value - a NUL byte; expected end of input"},
        {std::string("{\"schema_version\":1,\n\"edits\":[]}\n\0", 34), "line 3, column 1:"},
        {std::string("\0{\"schema_version\":1,\"edits\":[]}", 32), "line 1, column 1:"},
        {std::string("{\"schema_version\":1,\"edits\":[],\"x\":\"a\0\"}", 40), "U+0000"},
    };
    for (const Case& c : edits_cases) {
        auto r = parse_edits_file(c.text);
        if (c.want.empty()) {
            // GoogleTest evaluates the streamed message only when the expectation fails, so
            // r.error() is not asked of a result that holds a value.
            EXPECT_TRUE(r) << c.text << ": " << r.error();
        } else {
            // This has to be an ASSERT: the next line reads r.error(), which exists only when the
            // parse failed.
            ASSERT_FALSE(r) << c.text;
            EXPECT_NE(r.error().find(c.want), std::string::npos) << c.text << " gave " << r.error();
        }
    }
    // The slug "s" and version "v" break the metadata rules and still parse, because parse_meta
    // checks form alone. A missing summary is accepted, but one that is present must be a string,
    // so null is refused.
    const Case meta_cases[] = {
        {R"({"schema_version":1,"name":"n","slug":"s","version":"v"})", ""},
        {R"({"schema_version":1,"name":"n","slug":"s"})", "missing key \"version\""},
        {R"({"schema_version":1,"name":"n","slug":"s","version":"v","summary":null})", "summary must be a string"},
        {R"({"schema_version":1,"name":"n","name":"m","slug":"s","version":"v"})", "\"name\" appears twice"},
        {std::string(R"({"schema_version":1,"name":"T","slug":"tt","version":"0.1.0","summary":""})") + '\0' +
             R"({"garbage":[)",
         "line 1, column 75: syntax error while parsing value - a NUL byte"},
    };
    for (const Case& c : meta_cases) {
        auto r = parse_meta(c.text);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.text << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_NE(r.error().find(c.want), std::string::npos) << c.text << " gave " << r.error();
        }
    }
}

TEST(ProjectFiles, CreateWritesTheFolder) {
    TempDir dir;
    const fs::path root = dir / "a/b/mod";
    // Neither a nor b exists yet, so create_project has to make the parent folders as well.
    auto made = create_project(root, meta());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->root, root);
    EXPECT_EQ(read_text(root / "mod.json"), render_meta(meta()));
    EXPECT_EQ(read_text(root / "edits.json"), "{\n  \"schema_version\": 1,\n  \"edits\": []\n}\n");
    // The heading is the mod's name. The summary is empty here, and the placeholder sentence
    // stands as the body.
    EXPECT_EQ(read_text(root / "README.md"), "# Faster Pistol\n\nDescribe your mod here.\n");
    // stat also reports the file type in st_mode; the mask 0777 keeps just the permission bits.
    // 0644 lets the owner write and everyone else read.
    struct stat st {};
    ASSERT_EQ(::stat((root / "mod.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // No temporary file is left beside them; the fourth entry is the folder's empty lock file.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 4);
    EXPECT_EQ(fs::file_size(root / kLockFile), 0u);

    // A folder that holds a project is refused and left as it was.
    write_text(root / "mod.json", "{}");
    // The text "{}" is not valid metadata, yet the folder still counts as holding a project: the
    // presence of mod.json decides, not whether it can be read.
    auto again = create_project(root, meta("Other"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), root.string() + " already holds a mod project; open it instead");
    EXPECT_EQ(read_text(root / "mod.json"), "{}");

    // A bad Meta writes nothing at all.
    EXPECT_EQ(create_project(dir / "none", meta("x", "X")).error(), kSlugRule);
    // The metadata must be validated before the first folder is made; the other order would leave
    // an empty folder behind after a refusal.
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(ProjectFiles, CreateKeepsWhatTheFolderHolds) {
    TempDir dir;
    // The CRLF ending shows that an existing README is left byte for byte, not read and written
    // again with other line ends.
    write_text(dir / "readme/README.md", "mine\r\n");
    ASSERT_TRUE(create_project(dir / "readme", meta("N", "nn", "1.0.0", "Sum")));
    EXPECT_EQ(read_text(dir / "readme/README.md"), "mine\r\n");

    // No mod.json is here, so this folder is not yet a project, but its edits.json is readable and
    // its three lists must survive the creation.
    write_text(dir / "lists/edits.json",
               R"({"schema_version":1,"edits":[{"group":"g","tag":"t","field":"f","value":"v"}],)"
               R"("scripts":[{"group":"scenario","tag":"x"}],"textures":[{"path":"T/a"}]})");
    ASSERT_TRUE(create_project(dir / "lists", meta()));
    auto kept = load_edits_file(dir / "lists");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->edits, (std::vector<SavedEdit>{{"g", "t", "f", "v"}}));
    EXPECT_EQ(kept->scripts, (std::vector<SavedScript>{{"scenario", "x"}}));
    EXPECT_EQ(kept->textures, (std::vector<SavedTexture>{{"T/a"}}));

    // An edits.json that does not parse is replaced by an empty one, so creating a project loses
    // its content. The list savers act differently and refuse to touch such a file.
    write_text(dir / "broken/edits.json", "{broken");
    ASSERT_TRUE(create_project(dir / "broken", meta()));
    EXPECT_EQ(read_text(dir / "broken/edits.json"), render_edits_file(EditsFile{}));
}

TEST(ProjectFiles, OpenChecksBothFiles) {
    TempDir dir;
    const fs::path root = dir / "p";
    ASSERT_TRUE(create_project(root, meta()));
    // Both entries address the same field. Opening keeps the two in file order and does not merge
    // them, so whoever applies the list sees "1" and then "2".
    write_text(root / "edits.json",
               R"({"schema_version":1,"edits":[{"group":"g","tag":"t","field":"f","value":"1"},)"
               R"({"group":"g","tag":"t","field":"f","value":"2"}]})");
    // Leaves out the optional summary, which must open as an empty string, and adds the unknown
    // key x, which must not stop the project from opening.
    write_text(root / "mod.json", R"({"schema_version":1,"name":"N","slug":"nn","version":"1.0.0","x":1})");
    auto opened = open_project(root);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->project.meta.summary, "");
    ASSERT_EQ(opened->edits.size(), 2u);
    EXPECT_EQ(opened->edits[1].value, "2");
    // mod.json is rendered anew from the Meta fields, so a key the reader ignored is gone after
    // the first save.
    ASSERT_TRUE(save_meta(opened->project));
    EXPECT_EQ(read_text(root / "mod.json").find("\"x\""), std::string::npos);

    struct Case {
        std::string mod;
        std::string want;
    };
    // Schemas 0 and 2 lie on either side of 1 and both are refused. Schema and rule errors are the
    // bare message, while an error from reading the text has the file's path in front.
    const Case cases[] = {
        {R"({"schema_version":2,"name":"N","slug":"nn","version":"1.0.0"})",
         "this project was written by a newer editor (schema 2)"},
        {R"({"schema_version":0,"name":"N","slug":"nn","version":"1.0.0"})",
         "this project was written by a newer editor (schema 0)"},
        {R"({"schema_version":1,"name":"N","slug":"N N","version":"1.0.0"})", kSlugRule},
        {R"({"schema_version":1,"name":"N","slug":"nn"})", (root / "mod.json").string() + ": missing key \"version\""},
    };
    // Only mod.json changes between the cases; edits.json stays readable, so each error can come
    // from nothing else.
    for (const Case& c : cases) {
        write_text(root / "mod.json", c.mod);
        EXPECT_EQ(open_project(root).error(), c.want);
    }
    // Text after a NUL byte is read, and refused, in either file.
    const std::string nul_then_garbage = std::string(1, '\0') + R"({"garbage":[)";
    write_text(root / "mod.json", R"({"schema_version":1,"name":"T","slug":"tt","version":"0.1.0","summary":""})" +
                                      nul_then_garbage);
    // The object takes up columns 1 to 74, which puts the NUL byte at column 75. A reader that
    // treated the text as a C string would stop there and accept the file.
    EXPECT_EQ(open_project(root).error(), (root / "mod.json").string() +
                                              ": parse error at line 1, column 75: syntax error while parsing value "
                                              "- a NUL byte; expected end of input");
    // mod.json must be valid again first, or its error would be returned in place of the one
    // expected from edits.json.
    write_text(root / "mod.json", render_meta(meta()));
    write_text(root / "edits.json", render_edits_file(EditsFile{}) + nul_then_garbage);
    EXPECT_TRUE(open_project(root).error().starts_with((root / "edits.json").string() + ": parse error at line 5"))
        << open_project(root).error();
    write_text(root / "edits.json", "\xEF\xBB\xBF{\"schema_version\":1,\"edits\":[]}");
    EXPECT_TRUE(open_project(root).error().starts_with((root / "edits.json").string() + ": "));
    fs::remove(root / "edits.json");
    // A missing edits.json is an error when a project is opened, but load_edits_file takes it as
    // an empty list file. That lets the savers work in a folder that has none yet.
    EXPECT_EQ(open_project(root).error(), (root / "edits.json").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(load_edits_file(root).value(), EditsFile{});
    // With both files missing the error names mod.json, so that is the file reported first.
    EXPECT_EQ(open_project(dir / "nothing").error(),
              (dir / "nothing/mod.json").string() + ": No such file or directory (os error 2)");
}

// save_edits replaces all three lists. The script and texture savers replace their own list and
// the edits, and save_project_edit_list the edits alone; what a saver does not take as an argument
// is read from the file and written back.
TEST(ProjectFiles, ListSaversKeepTheOtherLists) {
    TempDir dir;
    const fs::path root = dir.path();
    const std::vector<SavedEdit> edits = {{"g", "t", "f", "v"}};
    ASSERT_TRUE(save_edits(root, {}, {{"scenario", "s"}}, {{"T/a"}}));
    ASSERT_TRUE(save_project_script_list(root, edits, {{"scenario", "z"}}));
    EXPECT_EQ(*load_edits_file(root), (EditsFile{1, edits, {{"scenario", "z"}}, {{"T/a"}}}));
    // The empty edit list passed here is not read as "unchanged": it clears the edit saved one
    // step before, while the script entry z stays.
    ASSERT_TRUE(save_project_texture_list(root, {}, {{"T/b"}}));
    EXPECT_EQ(*load_edits_file(root), (EditsFile{1, {}, {{"scenario", "z"}}, {{"T/b"}}}));
    ASSERT_TRUE(save_project_edit_list(root, edits));
    EXPECT_EQ(*load_edits_file(root), (EditsFile{1, edits, {{"scenario", "z"}}, {{"T/b"}}}));

    // A file that does not read stays as it is.
    write_text(root / "edits.json", R"({"schema_version":1,"edits":[],"edits":[]})");
    // The scripts and textures to carry over cannot be read from this file, so saving has to fail;
    // writing the edits alone would drop them.
    auto failed = save_project_edit_list(root, edits);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("appears twice"), std::string::npos);
    EXPECT_EQ(read_text(root / "edits.json"), R"({"schema_version":1,"edits":[],"edits":[]})");

    // A write that cannot land leaves the old file and says why, with the system's error number.
    fs::remove(root / "edits.json");
    // A folder under the file's name is a simple way to make the write fail, since a file cannot
    // take the place of a directory.
    fs::create_directories(root / "edits.json");
    auto blocked = save_edits(root, edits, {}, {});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with((root / "edits.json").string() + ": ")) << blocked.error();
    EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
    // The one entry is the folder put in the way, so the failed save left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST(ProjectFiles, ScriptSources) {
    TempDir dir;
    const fs::path root = dir.path();
    // The source with the empty name is skipped without an error, so three of the four are
    // written.
    ASSERT_TRUE(write_project_scripts(root, "scenario", "l/a", {{"b", "B"}, {"a", "A"}, {"C", "c"}, {"", "skip"}}));
    const fs::path folder = root / "scripts/scenario/l/a";
    // Reading takes files that end in lowercase .hsc; neither of these two may raise the count of
    // three.
    write_text(folder / "x.HSC", "no");
    write_text(folder / "x.txt", "no");
    auto read = read_project_scripts(root, "scenario", "l/a");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 3u);
    // The order is by byte value, not alphabetical: uppercase C (0x43) comes before a (0x61) and b
    // (0x62).
    EXPECT_EQ((*read)[0].name, "C");
    EXPECT_EQ((*read)[1].name, "a");
    EXPECT_EQ((*read)[2].text, "B");

    // A write replaces the tag's whole set, so a, b and C must be gone afterwards. Blanks and dots
    // in a name become underscores, and it is this changed name that is read back.
    ASSERT_TRUE(write_project_scripts(root, "scenario", "l/a", {{"intro cutscene.old", "x"}}));
    read = read_project_scripts(root, "scenario", "l/a");
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].name, "intro_cutscene_old");
    // A tag without a script folder reads as an empty list, not as an error.
    EXPECT_TRUE(read_project_scripts(root, "scenario", "none")->empty());

    // 0xFF cannot occur in UTF-8. One such file fails the whole read, even though the other source
    // beside it is fine.
    write_text(folder / "bad.hsc", "\xFF");
    EXPECT_FALSE(read_project_scripts(root, "scenario", "l/a"));
    EXPECT_TRUE(remove_project_scripts(root, "scenario", "none"));
}

TEST(ProjectFiles, RemovalsNeverFollowALinkOutOfTheProject) {
    TempDir dir;
    const fs::path root = dir / "project";
    write_text(dir / "outside/levels/a/keep.hsc", "mine");
    fs::create_directories(root / "scripts");
    // The link sits above the tag's folder, so scripts/scenario/levels/a looks like an ordinary
    // path inside the project but leads to keep.hsc outside. Testing the last part of the path
    // alone would miss it.
    fs::create_directory_symlink(dir / "outside", root / "scripts/scenario");
    auto removed = remove_project_scripts(root, "scenario", "levels/a");
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().find("symbolic link"), std::string::npos);
    // Writing must refuse too: it replaces the folder's sources, and so would delete keep.hsc as
    // well as add a file outside.
    EXPECT_FALSE(write_project_scripts(root, "scenario", "levels/a", {{"n", "t"}}));
    EXPECT_EQ(read_text(dir / "outside/levels/a/keep.hsc"), "mine");

    write_text(dir / "outside/T_a.png", "png");
    // Here the textures folder itself is the link, so the file for T_a would be the outside
    // T_a.png.
    fs::create_directory_symlink(dir / "outside", root / "textures");
    EXPECT_FALSE(remove_project_texture(root, "T_a"));
    EXPECT_TRUE(fs::exists(dir / "outside/T_a.png"));
}

// The first half computes paths without touching the disk. Slashes separate folders and empty
// parts are dropped; blanks, colons and backslashes become underscores, and so does each dot of a
// pair.
TEST(ProjectFiles, TextureFiles) {
    const fs::path root = "/p";
    EXPECT_EQ(*texture_file_path(root, "a/b c//d..e"), fs::path("/p/textures/a/b_c/d__e.png"));
    // Pairs of dots are replaced from the left: the first two of "..." become "__", the third
    // stays, and ".png" follows it, which gives "__..png".
    EXPECT_EQ(*texture_file_path(root, "x/..."), fs::path("/p/textures/x/__..png"));
    // With ".." turned into "__", a texture path cannot climb out of the textures folder.
    EXPECT_EQ(*texture_file_path(root, "../../etc/passwd"), fs::path("/p/textures/__/__/etc/passwd.png"));
    EXPECT_EQ(*texture_file_path(root, "a\\..\\b:c"), fs::path("/p/textures/a____b_c.png"));
    EXPECT_EQ(*texture_file_path(root, "Caf\xC3\xA9/T"), fs::path("/p/textures/Caf\xC3\xA9/T.png"));
    // Neither input leaves a part to name the file by, so there is no path to return.
    EXPECT_FALSE(texture_file_path(root, ""));
    EXPECT_FALSE(texture_file_path(root, "//"));

    TempDir dir;
    const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G'};
    ASSERT_TRUE(write_project_texture(dir.path(), "Textures/T_Rock", png));
    EXPECT_EQ(*read_project_texture(dir.path(), "Textures/T_Rock"), png);
    ASSERT_TRUE(remove_project_texture(dir.path(), "Textures/T_Rock"));
    // Removing a texture that is already gone succeeds, so a removal may be repeated. Reading it,
    // further down, is an error.
    EXPECT_TRUE(remove_project_texture(dir.path(), "Textures/T_Rock"));
    // Removal deletes the file and leaves its folder in place, even when that is now empty.
    EXPECT_TRUE(fs::is_directory(dir / "textures/Textures"));
    auto missing = read_project_texture(dir.path(), "Textures/T_Rock");
    EXPECT_EQ(missing.error(), (dir / "textures/Textures/T_Rock.png").string() + ": No such file or directory (os error 2)");
}

// The marker -BRUNDAXDEV- must match in case, so x-brundaxdev-y.pak is left out. The extension
// plays no part: Z-BRUNDAXDEV- has none and is listed.
TEST(TestPaks, ListedByMarkerInByteOrder) {
    TempDir dir;
    for (const char* name : {"pakchunk999-BRUNDAXDEV-b.utoc", "zz-BRUNDAXDEV-x.pak", "Z-BRUNDAXDEV-", "a-BRUNDAXHUB-x.pak",
                             "pakchunk0-Windows.utoc", "x-brundaxdev-y.pak"})
        write_text(dir / name, "");
    // Only what a removal of the test paks removes: plain files, not a folder
    // or a link that carries the marker.
    fs::create_directories(dir / "folder-BRUNDAXDEV-");
    // The link leads to a plain file, so a check that follows links would list it by mistake; the
    // entry itself has to be examined.
    fs::create_symlink(dir / "pakchunk0-Windows.utoc", dir / "link-BRUNDAXDEV-x.utoc");
    fs::create_symlink(dir / "folder-BRUNDAXDEV-", dir / "dirlink-BRUNDAXDEV-");
    // Byte order puts Z (0x5A) before p (0x70) and z (0x7A); an order that ignored case would
    // begin with pakchunk999.
    EXPECT_EQ(list_test_paks(dir.path()),
              (std::vector<std::string>{"Z-BRUNDAXDEV-", "pakchunk999-BRUNDAXDEV-b.utoc", "zz-BRUNDAXDEV-x.pak"}));
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(list_test_paks(dir / "missing").empty());
}

}  // namespace
}  // namespace brundax::app
