// The script commands against a synthetic installation: reading, rendering,
// exporting, compiling, keeping and forgetting script sets, with and without
// a project; and the project's script folders.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/script_commands.hpp"
#include "brundax/hsc/corpus.hpp"
#include "brundax/hsc/names.hpp"
#include "brundax/hsc/render.hpp"
#include "brundax/hsc/scenario_compile.hpp"
#include "brundax_testkit/colliding_names.hpp"
#include "brundax_testkit/heap_peak.hpp"
#include "brundax_testkit/scenario_builder.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Both dereferences are unchecked, so the name must be one the corpus lists as a value type. A
// misspelt name is undefined behaviour here, not a test failure.
std::uint16_t type(std::string_view name) { return *hsc::script_value_type_code(*hsc::script_corpus(), name); }

// Takes the value type and script kind names from the same corpus type() looks codes up in, so a
// code written into a datum, script or global names the same type in the built tag's layout.
testkit::ScenarioScripts scenario_base() {
    testkit::ScenarioScripts s;
    s.value_type_names = hsc::script_corpus()->value_types;
    s.script_kind_names = hsc::script_corpus()->script_types;
    return s;
}

// intro: (sleep 30) (print "hi"); helper takes an ai; a boolean global.
testkit::ScenarioScripts shipped_scenario() {
    auto s = scenario_base();
    // The length is passed because the literal holds NULs and would otherwise end at its first
    // byte. Offsets into it are what the datums use: 0 is the empty string, 1 begin, 7 sleep, 13
    // print, 19 hi, and the last NUL at 21 makes 22 bytes.
    std::string strings("\0begin\0sleep\0print\0hi\0", 22);
    s.string_data.assign(strings.begin(), strings.end());
    // A handle has a salt in its high half and a slot index in its low half: h(1) is 0xE3740001.
    // The salt must equal the first argument of the datum in that slot, so adding or moving a
    // datum means renumbering both.
    auto h = [](std::uint16_t i) { return (std::uint32_t(0xE373 + i) << 16) | i; };
    using testkit::scenario_datum;
    // The tree is read by following handles. Slot 0 is a call whose value, h(1), is its name node
    // begin; that node's next is h(2), the sleep call, and that call's next is h(5), the print
    // call. Each call again points at its name node, whose next is the argument: 30 for sleep, the
    // text at offset 19 for print. Slot 8 stands apart as the value of g_ready.
    s.datums = {
        scenario_datum(0xE373, 0, type("void"), 8, 0xFFFFFFFF, 0, h(1), 1),
        scenario_datum(0xE374, 0, type("function_name"), 9, h(2), 1, 0, 1),
        scenario_datum(0xE375, 22, type("void"), 8, h(5), 0, h(3), 2),
        scenario_datum(0xE376, 22, type("function_name"), 9, h(4), 7, 0, 2),
        scenario_datum(0xE377, 7, type("short"), 9, 0xFFFFFFFF, 0, 30, 2),
        scenario_datum(0xE378, 49, type("void"), 8, 0xFFFFFFFF, 0, h(6), 3),
        scenario_datum(0xE379, 49, type("function_name"), 9, h(7), 13, 0, 3),
        scenario_datum(0xE37A, 9, type("string"), 9, 0xFFFFFFFF, 19, 0, 3),
        scenario_datum(0xE37B, type("boolean"), type("boolean"), 9, 0xFFFFFFFF, 0, 1, 5),
        scenario_datum(0xE37C, 0xBABA, 0xBABA, 0xBABA, 0xFFFFFFFF, 0, 0, 0),  // a free slot
    };
    // The second member selects the script kind by position: 0 reads back as startup and 3 as
    // static. helper has no root expression, so what the view shows of it comes from its header
    // and from the stored source.
    s.scripts = {{"intro", 0, type("void"), h(0), {}}, {"helper", 3, type("short"), 0xFFFFFFFF, {{"who", type("ai")}}}};
    s.globals = {{"g_ready", type("boolean"), h(8)}};
    const std::string a = "; mission\n(global boolean g_ready true)\n\n(script startup intro\n\t(sleep 30)\n\t(print \"hi\"))\n";
    const std::string b = "(script static short (helper (ai who))\n  0)\n(script startup intro)\n";
    // The last member is a set of flag bits. 5 reads back as the two named flags the view test
    // expects, while 8 yields no name at all.
    s.source_files = {{"mission", testkit::Bytes(a.begin(), a.end()), 5}, {"extra", testkit::Bytes(b.begin(), b.end()), 8}};
    s.references = {"objects\\crate"};
    return s;
}

// Gives a tag whose layout lacks the script blocks. Under a group other than scenario it serves
// both the wrong-group errors and the compile that finds no shapes to build with.
testkit::ScenarioScripts no_scripts() {
    auto s = scenario_base();
    s.script_fields = false;
    return s;
}

// Turns each file into a plain array of strings, the [name, text] pair the commands take. The
// inner lists may have any length, so a test can also send a malformed entry.
nlohmann::json files_json(std::vector<std::vector<std::string>> files) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : files) out.push_back(nlohmann::json(f));
    return out;
}

// Installs three tags for each test: a10 with scripts and usable sources, b20 with a source that
// declares nothing, and crate with no script blocks. No project is open unless the test calls
// open_project().
class ScriptCommands : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        auto plain = scenario_base();
        // Six bytes, of which the last two are NUL padding: the view counts all six but shows only
        // the first four as text. The x is no declaration, so the file is listed without counting
        // as source.
        plain.source_files = {{"blank", testkit::Bytes{' ', 'x', ' ', '\n', 0, 0}, 0}};
        testkit::InstallSpec spec;
        spec.containers.push_back(
            {.name = "pakchunk0-Windows",
             .files = {testkit::tag_file("levels/a10/a10", "scenario", testkit::build_scenario_tag(shipped_scenario())),
                       testkit::tag_file("levels/b20/b20", "scenario", testkit::build_scenario_tag(plain)),
                       testkit::tag_file("objects/crate", "bloc", testkit::build_scenario_tag(no_scripts()))}});
        const auto written = testkit::write_install(dir.path() / "game", spec);
        auto install = build_install(written.paks_dir.string(), "");
        ASSERT_TRUE(install) << install.error();
        // Finds the indices by path and group, so the tests do not depend on how the install
        // orders its tags. This has to come before the install is moved into the state.
        for (std::size_t i = 0; i < (*install)->tags.size(); ++i) {
            const auto& t = (*install)->tags[i];
            if (t.path == "levels/a10/a10") a10 = i;
            if (t.path == "levels/b20/b20") b20 = i;
            if (t.group == "bloc") crate = i;
        }
        **state.install.lock() = std::move(*install);
    }

    // Creates the root folder on disk and then puts the project into the shared work state, so
    // commands run after this call see an open project.
    void open_project() {
        auto project = std::make_shared<Project>();
        project->root = dir.path() / "project";
        fs::create_directories(project->root);
        (*state.work.lock())->project = project;
    }

    // Declared before the state, so it is destroyed after it: the folder is still there while the
    // state is torn down.
    TempDir dir;
    AppState state;
    // Positions in the install's tag list, which is how the commands address a tag. SetUp fills
    // them in.
    std::uint64_t a10 = 0, b20 = 0, crate = 0;
};

TEST_F(ScriptCommands, ReadScriptsShowsStoredSources) {
    auto view = read_scripts(state, a10);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->path, "levels/a10/a10");
    ASSERT_EQ(view->source_files.size(), 2u);
    EXPECT_EQ(view->source_files[0].name, "mission");
    // Six newlines make six lines; the one that ends the text does not start a seventh.
    EXPECT_EQ(view->source_files[0].lines, 6u);
    EXPECT_EQ(view->source_files[0].flags, (std::vector<std::string>{"generated at runtime", "ai performances"}));
    EXPECT_TRUE(view->source_files[1].flags.empty());
    EXPECT_TRUE(view->has_source);
    EXPECT_FALSE(view->edited);
    ASSERT_EQ(view->scripts.size(), 2u);
    EXPECT_EQ(view->scripts[0].name, "intro");
    EXPECT_EQ(view->scripts[0].kind, "startup");
    EXPECT_EQ(view->scripts[0].file, std::optional<std::string>("mission"));
    EXPECT_EQ(view->scripts[0].line, std::optional<std::uint64_t>(4));
    EXPECT_EQ(view->scripts[1].kind, "static");
    EXPECT_EQ(view->scripts[1].return_type, "short");
    EXPECT_EQ(view->scripts[1].parameters, (std::vector<std::string>{"ai who"}));
    EXPECT_EQ(view->scripts[1].file, std::optional<std::string>("extra"));
    EXPECT_EQ(view->scripts[1].line, std::optional<std::uint64_t>(1));
    ASSERT_EQ(view->globals.size(), 1u);
    // mission holds the same text, but b20 and the wide scenarios show that initializers come from
    // the renderer: here from the boolean datum in slot 8.
    EXPECT_EQ(view->globals[0].initializer, "(global boolean g_ready true)");
    EXPECT_EQ(view->globals[0].line, std::optional<std::uint64_t>(2));
    EXPECT_EQ(view->references, (std::vector<std::string>{"objects\\crate"}));
    // The free slot is left out of the expressions but counted among the slots, hence 9 of 10.
    EXPECT_EQ(view->expressions, 9u);
    EXPECT_EQ(view->datum_slots, 10u);
    EXPECT_EQ(view->string_bytes, 22u);
}

TEST_F(ScriptCommands, ReadScriptsRendersWhenNoSourceIsUsable) {
    auto view = read_scripts(state, b20);
    ASSERT_TRUE(view) << view.error();
    EXPECT_FALSE(view->has_source);
    // The stored file stays in the list even though it is not usable, and the rendered listing is
    // added after it.
    ASSERT_EQ(view->source_files.size(), 2u);
    EXPECT_EQ(view->source_files[0].bytes, 6u);  // the trailing NULs count here only
    EXPECT_EQ(view->source_files[0].text, " x \n");
    EXPECT_EQ(view->source_files[1].name, "<decompiled>");
    EXPECT_EQ(view->source_files[1].flags, (std::vector<std::string>{"decompiled from the expression tree"}));
    EXPECT_EQ(view->source_files[1].bytes, view->source_files[1].text.size());
    EXPECT_TRUE(view->scripts.empty());

    auto other = read_scripts(state, crate);
    // A tag of another group and an index past the end are both errors with a message of their
    // own, not empty views.
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "bloc tags carry no script");
    EXPECT_EQ(read_scripts(state, 99).error(), "tag index out of range");
}

TEST_F(ScriptCommands, DecompileAndExport) {
    auto text = decompile_script(state, a10, "intro");
    ASSERT_TRUE(text) << text.error();
    // The root begin is not printed: its children become the body, each on a tabbed line, and the
    // closing parenthesis gets a line to itself.
    EXPECT_EQ(*text, "(script startup intro\n\t(sleep 30)\n\t(print \"hi\")\n)");
    // Script names match by exact case. Asking a tag without scripts gives the same error as an
    // unknown name, unlike read_scripts, which refuses the group.
    EXPECT_EQ(decompile_script(state, a10, "Intro").error(), "no script named Intro");
    EXPECT_EQ(decompile_script(state, crate, "intro").error(), "no script named intro");

    const fs::path dest = dir.path() / "out.hsc";
    // The old content is longer than the export, so a write that did not truncate the file would
    // leave a tail behind and fail the comparison.
    write_text(dest, "old content that is longer than the new one ...........................................");
    auto n = export_script(state, a10, "extra", dest.string());
    ASSERT_TRUE(n) << n.error();
    const std::string extra = "(script static short (helper (ai who))\n  0)\n(script startup intro)\n";
    EXPECT_EQ(*n, extra.size());
    EXPECT_EQ(read_text(dest), extra);
    // The rendered listing can be exported only where the view offers it. a10 has usable source
    // and so no such file, while b20 has one.
    EXPECT_EQ(export_script(state, a10, "<decompiled>", dest.string()).error(), "no source file named <decompiled>");
    auto listing = export_script(state, b20, "<decompiled>", dest.string());
    ASSERT_TRUE(listing) << listing.error();
    auto missing = export_script(state, a10, "extra", (dir.path() / "no" / "such" / "x.hsc").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (dir.path() / "no" / "such" / "x.hsc").string() + ": No such file or directory (os error 2)");
    // Export does not create parent folders; a failed one leaves nothing on disk.
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

// A script error is part of a successful answer, with ok false and the errors listed. The command
// itself fails only when it cannot build a tag at all, as with valid source for crate, whose
// layout has no script blocks.
TEST_F(ScriptCommands, CompileScriptsReportsWithoutKeeping) {
    const std::vector<ScriptFile> bad = {{"m", "(script startup x (nosuch))"}};
    auto r = compile_scripts(state, crate, bad);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->ok);
    ASSERT_EQ(r->errors.size(), 1u);
    EXPECT_EQ(r->errors[0].message, "`nosuch` is not a known function or script");
    // Nothing was built, so the new size is 0, while the original size is reported either way.
    EXPECT_EQ(r->tag_bytes, 0u);
    EXPECT_GT(r->original_bytes, 0u);

    const std::vector<ScriptFile> good = {{"m", "(script startup x (sleep 1))"}};
    EXPECT_EQ(compile_scripts(state, crate, good).error(),
              "the block shapes are not known; read the section from a tag first");
    r = compile_scripts(state, a10, good);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->ok);
    // dropped lists the tag's scripts that the new set no longer declares. Here the only new
    // script is x, so both shipped names appear.
    EXPECT_EQ(r->dropped, (std::vector<std::string>{"intro", "helper"}));
    EXPECT_EQ(r->scripts, 1u);
    EXPECT_NE(r->tag_bytes, 0u);
    EXPECT_TRUE((*state.work.lock())->scripts.empty());
}

// Follows one kept set through its life: set, read back, a refused replacement, reverted, and
// finally an empty set. The steps share the state, so their order matters.
TEST_F(ScriptCommands, SetAndRevertWithoutAProject) {
    const std::vector<ScriptFile> files = {{"main", "(global short g_n 4)\n(script dormant later (sleep g_n))"}};
    auto r = set_scripts(state, a10, files);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->ok);
    EXPECT_EQ((*state.work.lock())->scripts.size(), 1u);

    // The saved set now shows compiled into the scenario; the shipped tag
    // still renders its own scripts.
    auto view = read_scripts(state, a10);
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->edited);
    ASSERT_EQ(view->scripts.size(), 1u);
    EXPECT_EQ(view->scripts[0].name, "later");
    EXPECT_EQ(view->scripts[0].line, std::optional<std::uint64_t>(2));
    ASSERT_EQ(view->source_files.size(), 1u);
    EXPECT_EQ(view->source_files[0].text, files[0].text);
    EXPECT_TRUE(decompile_script(state, a10, "intro"));

    // Sources that do not compile are not kept.
    auto bad = set_scripts(state, a10, {{"main", "(script dormant later (nosuch))"}});
    // Where compile_scripts answers with a report, set_scripts turns the same errors into a
    // failure, and the set kept before stays in place, as the check on its text shows.
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("the script does not compile (1 error(s)); first is"), std::string::npos) << bad.error();
    EXPECT_EQ((*state.work.lock())->scripts.begin()->second[0].text, files[0].text);

    ASSERT_TRUE(revert_scripts(state, a10));
    EXPECT_TRUE((*state.work.lock())->scripts.empty());
    EXPECT_FALSE(read_scripts(state, a10)->edited);
    ASSERT_TRUE(revert_scripts(state, a10));  // nothing to revert is no error

    // An empty set is kept, and reads as no set compiled in.
    ASSERT_TRUE(set_scripts(state, a10, {}));
    // The set is still edited even though it is empty, and the two scripts are the shipped intro
    // and helper.
    view = read_scripts(state, a10);
    EXPECT_TRUE(view->edited);
    EXPECT_EQ(view->scripts.size(), 2u);
}

TEST_F(ScriptCommands, SetAndRevertKeepTheProjectInStep) {
    open_project();
    const fs::path root = dir.path() / "project";
    // The project already has a texture entry. It must survive both the set and the revert, which
    // rewrite only the scripts part of the file.
    write_text(root / "edits.json",
               "{\"schema_version\": 1, \"edits\": [], \"textures\": [{\"path\": \"Textures/T_Rock\"}]}");
    // The first name has a space and a dot, which both become underscores in the file name. The
    // second is empty, and a file without a name is not written to the folder.
    const std::vector<ScriptFile> files = {{"main file.v2", "(script dormant later (sleep 2))"},
                                           {"", "(script dormant skipped)"}};
    ASSERT_TRUE(set_scripts(state, a10, files));
    const fs::path folder = root / "scripts" / "scenario" / "levels" / "a10" / "a10";
    EXPECT_EQ(read_text(folder / "main_file_v2.hsc"), files[0].text);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    auto doc = nlohmann::json::parse(read_text(root / "edits.json"));
    // edits.json records only which tag has scripts; the texts themselves live in the .hsc files
    // under the tag's folder.
    EXPECT_EQ(doc["scripts"], nlohmann::json::parse(R"([{"group": "scenario", "tag": "levels/a10/a10"}])"));
    EXPECT_EQ(doc["textures"].size(), 1u);

    ASSERT_TRUE(revert_scripts(state, a10));
    EXPECT_FALSE(fs::exists(folder));
    // Only the tag's own folder goes. Its parents stay, since other tags may keep their scripts
    // below them.
    EXPECT_TRUE(fs::exists(root / "scripts" / "scenario" / "levels" / "a10"));
    doc = nlohmann::json::parse(read_text(root / "edits.json"));
    // With the last entry gone the key itself is removed, not left as an empty list.
    EXPECT_FALSE(doc.contains("scripts"));
    EXPECT_EQ(doc["textures"].size(), 1u);
}

// Runs the same commands through JSON arguments and answers, which covers the conversion in both
// directions as well as the commands' names.
TEST_F(ScriptCommands, ThroughTheDispatcher) {
    Dispatcher d(command_table(), state, live::create_live_state());
    auto answer = d.invoke_sync("compile_scripts",
                                nlohmann::json{{"index", a10}, {"files", files_json({{"m", "(script startup s foo)"}})}});
    ASSERT_TRUE(answer) << answer.error();
    auto report = nlohmann::json::parse(*answer);
    EXPECT_EQ(report["ok"], true);
    // An unknown bare word is only a warning: the script still compiles, with the word taken as a
    // string_id.
    EXPECT_EQ(report["warnings"][0]["message"], "nothing here says what type foo should be; compiled as `string_id`");
    EXPECT_EQ(report["warnings"][0]["line"], 1);
    auto view = d.invoke_sync("read_scripts", nlohmann::json{{"index", a10}});
    ASSERT_TRUE(view) << view.error();
    // The scripts still come from mission, so the compile above left the tag's own view alone.
    EXPECT_EQ(nlohmann::json::parse(*view)["scripts"][0]["file"], "mission");
    EXPECT_EQ(*d.invoke_sync("revert_scripts", nlohmann::json{{"index", a10}}), "null");
    // The entry has a name but no text, so it is not a valid pair and the call fails.
    auto bad = d.invoke_sync("set_scripts", nlohmann::json{{"index", a10}, {"files", files_json({{"only a name"}})}});
    EXPECT_FALSE(bad);
}

TEST_F(ScriptCommands, CompileAnswersAHundredDiagnosticsOfEachKind) {
    // 1 MiB of stray `)` in a file with a 255-character name: a hundred
    // errors and one entry for the rest, in the report's own shape.
    const std::string name(255, 'n');
    Dispatcher d(command_table(), state, live::create_live_state());
    // Made after the dispatcher, so that its command table is not counted. The request with its 1
    // MiB text is built later and does count towards the limit.
    testkit::HeapPeak peak;
    auto answer = d.invoke_sync(
        "compile_scripts",
        nlohmann::json{{"index", a10}, {"files", files_json({{name, std::string(1024 * 1024, ')')}})}});
    ASSERT_TRUE(answer) << answer.error();
    if (peak.counted()) {
        EXPECT_LE(peak.bytes(), 16u * 1024 * 1024);
    }
    // Each message is the 255-character name and 15 more characters, 270 in all, so a hundred come
    // to about 27,000 bytes plus JSON, well within the limit.
    EXPECT_LE(answer->size(), 64u * 1024);
    auto report = nlohmann::json::parse(*answer);
    EXPECT_EQ(report["ok"], false);
    // The limit is a hundred, and one more entry sums up the rest: 1,048,576 errors less 100
    // leaves the 1,048,476 it names.
    ASSERT_EQ(report["errors"].size(), hsc::kMaxScriptDiagnostics + 1);
    EXPECT_EQ(report["errors"][0], (nlohmann::json{{"line", 1}, {"message", name + ": unmatched `)`"}}));
    EXPECT_EQ(report["errors"].back(), (nlohmann::json{{"line", 1}, {"message", "\u2026 and 1,048,476 more errors"}}));
    EXPECT_TRUE(report["warnings"].empty());
}

TEST_F(ScriptCommands, AKeptSetThatDoesNotCompileIsRefusedByItsFirstError) {
    // A kept source of 4 MiB of stray `)`: reading the scenario compiles it
    // into the working copy and refuses with its first error and the count
    // of all, holding a small part of what four million messages took.
    auto key = tag_key(state, a10);
    // The set is put straight into the work state under this key, because set_scripts would refuse
    // a source that does not compile.
    ASSERT_TRUE(key) << key.error();
    (*state.work.lock())->scripts[*key] = {{"big", std::string(4 * 1024 * 1024, ')')}};
    // Started once the 4 MiB text exists, so only what the read itself allocates is measured.
    testkit::HeapPeak peak;
    auto view = read_scripts(state, a10);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(), "the script does not compile (4194304 error(s)); first is line 1: big: unmatched `)`");
    if (peak.counted()) {
        EXPECT_LE(peak.bytes(), 16u * 1024 * 1024);
    }
}

// Scenarios whose datums share what they name: `wide_text` has one script
// whose body is (begin ...) over 6,000 string literals that all name one
// 8,000-byte text; `wide_globals` has 1,000 globals whose initial values all
// name one call of 20,000 short literals, and a stored source.
testkit::ScenarioScripts shared_scenario(std::size_t literals, std::size_t text_length, std::size_t globals) {
    // Builds a small tag that would render to a very large text. 6,000 literals of 8,000 bytes
    // make some 48 MB from one stored string, and 1,000 globals sharing a call of 20,000 literals
    // at two bytes each make some 40 MB. A non-zero text_length selects string literals, zero
    // selects the short value 1.
    auto s = scenario_base();
    std::string strings("\0begin\0", 7);
    // The strings before it are a NUL, begin and a NUL, so the shared text starts at offset 7.
    const auto text_offset = std::uint32_t(strings.size());
    strings += std::string(text_length, 'x');
    strings.push_back('\0');
    s.string_data.assign(strings.begin(), strings.end());
    // Here the salt is the slot index plus one, so h(0) is 0x00010000. The datums below pass the
    // same salt as their first argument.
    auto h = [](std::size_t i) { return (std::uint32_t(i + 1) << 16) | std::uint32_t(i); };
    const std::uint16_t literal_type = text_length > 0 ? type("string") : type("short");
    s.datums.push_back(testkit::scenario_datum(1, 0, type("void"), 8, 0xFFFFFFFF, 0, h(1), 1));
    s.datums.push_back(testkit::scenario_datum(2, 0, type("function_name"), 9, h(2), 1, 0, 1));
    // Slots 0 and 1 are the begin call and its name, so the literals fill slots 2 to literals + 1.
    // Each links to the next and the last ends the chain: with 6,000 literals, slot 6001 has no
    // successor.
    for (std::size_t i = 2; i < literals + 2; ++i)
        s.datums.push_back(testkit::scenario_datum(std::uint16_t(i + 1), literal_type, literal_type, 9,
                                                   i + 1 < literals + 2 ? h(i + 1) : 0xFFFFFFFF,
                                                   text_length > 0 ? text_offset : 0, 1, 1));
    s.scripts = {{"wide", 1, type("void"), h(0), {}}};
    // All globals use the root call as their initial value, so each one renders the whole list of
    // literals again.
    for (std::size_t g = 0; g < globals; ++g) s.globals.push_back({"g" + std::to_string(g), type("short"), h(0)});
    s.max_globals = std::uint32_t(std::max<std::size_t>(globals, 1024));
    // With a stored source the view shows that instead of rendering the scripts, which leaves the
    // globals as the only rendered part.
    if (globals > 0) {
        const std::string source = "(global short g0 1)\n";
        s.source_files = {{"mission", testkit::Bytes(source.begin(), source.end()), 0}};
    }
    return s;
}

class SharedScriptData : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        wide_text = testkit::build_scenario_tag(shared_scenario(6000, 8000, 0));
        wide_globals = testkit::build_scenario_tag(shared_scenario(20000, 0, 1000));
        testkit::InstallSpec spec;
        spec.containers.push_back({.name = "pakchunk0-Windows",
                                   .files = {testkit::tag_file("levels/wide/text", "scenario", wide_text),
                                             testkit::tag_file("levels/wide/globals", "scenario", wide_globals)}});
        const auto written = testkit::write_install(dir.path() / "game", spec);
        auto install = build_install(written.paks_dir.string(), "");
        ASSERT_TRUE(install) << install.error();
        // The conditional picks which member to assign. That works because the install has just
        // these two tags: whatever is not the text scenario is the globals one.
        for (std::size_t i = 0; i < (*install)->tags.size(); ++i)
            ((*install)->tags[i].path == "levels/wide/text" ? text_index : globals_index) = i;
        **state.install.lock() = std::move(*install);
    }

    // Everything a view holds that the renderer wrote.
    static std::size_t rendered_bytes(const ScriptsView& view) {
        std::size_t n = 0;
        for (const auto& f : view.source_files) n += f.text.size();
        for (const auto& g : view.globals) n += g.initializer.size();
        return n;
    }

    TempDir dir;
    AppState state;
    // The built tags are kept because the size limits in the tests are multiples of their length.
    testkit::Bytes wide_text, wide_globals;
    std::uint64_t text_index = 0, globals_index = 0;
};

TEST_F(SharedScriptData, AnswersStayNearTheTagsSize) {
    const std::string marker = hsc::kTooDeepMarker;
    const std::string quoted = "\"" + std::string(8000, 'x') + "\"";

    auto text = decompile_script(state, text_index, "wide");
    ASSERT_TRUE(text) << text.error();
    // The header, newline and tab are 22 bytes, and the newline and tab between the literals 2
    // more, which gives the 24 beside the two quoted texts. The first literals must appear whole,
    // before the marker takes over.
    EXPECT_EQ(text->substr(0, 24 + 2 * quoted.size()), "(script dormant wide\n\t" + quoted + "\n\t" + quoted);
    EXPECT_LT(text->size(), 8 * wide_text.size());
    EXPECT_NE(text->find(marker), std::string::npos);

    auto view = read_scripts(state, text_index);
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ(view->source_files.size(), 1u);
    EXPECT_LT(rendered_bytes(*view), 8 * wide_text.size());
    EXPECT_NE(view->source_files[0].text.find(marker), std::string::npos);

    // The stored source is shown, so only the globals are rendered, on one budget.
    auto globals = read_scripts(state, globals_index);
    ASSERT_TRUE(globals) << globals.error();
    ASSERT_TRUE(globals->has_source);
    ASSERT_EQ(globals->globals.size(), 1000u);
    std::string all_args;
    for (int i = 0; i < 20000; ++i) all_args += " 1";
    // The globals are rendered in order from a budget they share. The first fits in full, about
    // 40,000 bytes, and by the last only the marker is left in place of the value, with type and
    // name still written.
    EXPECT_EQ(globals->globals.front().initializer, "(global short g0 (begin" + all_args + "))");
    EXPECT_EQ(globals->globals.back().initializer, "(global short g999 " + marker + ")");
    EXPECT_LT(rendered_bytes(*globals), 8 * wide_globals.size());
}

TEST(ScriptFolders, RefusePathsThatLeaveTheProject) {
    const fs::path root = "/project";
    // Empty path components are dropped, so a doubled slash gives the same folder as a single one.
    EXPECT_EQ(*script_file_path(root, "scenario", "levels//a10/a10"), fs::path("/project/scripts/scenario/levels/a10/a10"));
    // Covers the ways a path is refused: dot components in group or tag, a colon or backslash, an
    // empty group, a tag with no component left, and a slash in the group. The error must quote
    // the tag, so the user can tell which one was refused.
    for (auto [group, tag] : std::vector<std::pair<std::string, std::string>>{
             {"scenario", "../../x"}, {"scenario", "levels/./a"}, {"..", "a"}, {".", "a"}, {"scen:ario", "a"},
             {"scenario", "a\\b"}, {"scenario", "a:b"}, {"", "a"}, {"scenario", ""}, {"scenario", "//"}, {"a/b", "c"}}) {
        auto p = script_file_path(root, group, tag);
        ASSERT_FALSE(p) << group << " " << tag;
        EXPECT_NE(p.error().find(group + " tag \"" + tag + "\""), std::string::npos) << p.error();
    }
    TempDir dir;
    write_text(dir.path() / "keep.txt", "x");
    // From project/scripts/scenario three steps up is the temporary folder itself, so following
    // this path would delete keep.txt along with everything else.
    EXPECT_FALSE(remove_project_scripts(dir.path() / "project", "scenario", "../../.."));
    // The refusal comes before anything is created: the project folder must not exist afterwards.
    EXPECT_FALSE(write_project_scripts(dir.path() / "project", "scenario", "..", {{"a", "b"}}));
    EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "project"));
}

TEST(ScriptFolders, FileNames) {
    EXPECT_EQ(sanitize_script_name("intro cutscene.old"), "intro_cutscene_old");
    EXPECT_EQ(sanitize_script_name("a-b_c/d\\e"), "a-b_c_d_e");
    // The two bytes of the accented letter are kept as they are; only the space is replaced.
    EXPECT_EQ(sanitize_script_name("caf\xC3\xA9 2"), "caf\xC3\xA9_2");
}

}  // namespace
}  // namespace brundax::app

namespace brundax::app {
namespace {

// Scenarios whose layout gives one 32 KiB name to every value type a script
// view shows: `globals_tag` has 1,024 globals of that type; `scripts_tag`
// adds 128 static scripts returning it, each with 16 parameters of it; and
// `options_tag` lists that name 2,000 times as the value types, with one
// script of its own.
testkit::ScenarioScripts long_type_scenario(std::size_t globals, std::size_t scripts, std::size_t repeats) {
    testkit::ScenarioScripts s;
    // Type code 0, used for every global, parameter and return type below, is therefore the 32 KiB
    // name.
    s.value_type_names.assign(repeats, std::string(32 * 1024, 't'));
    s.script_kind_names = hsc::script_corpus()->script_types;
    s.string_data = {0};
    for (std::size_t g = 0; g < globals; ++g) s.globals.push_back({"g" + std::to_string(g), 0, 0xFFFFFFFF});
    // 128 scripts with 16 parameters and a return type, with the 1,024 globals, mention the type
    // 3,200 times. Written out in full that would be 100 MiB.
    for (std::size_t i = 0; i < scripts; ++i) {
        testkit::ScenarioScript script{"s" + std::to_string(i), 3, 0, 0xFFFFFFFF, {}};
        for (int p = 0; p < 16; ++p) script.parameters.push_back({"p" + std::to_string(p), 0});
        s.scripts.push_back(std::move(script));
    }
    // Only the options scenario has neither globals nor scripts; it gets one script so that there
    // is something to render.
    if (scripts == 0 && globals == 0) s.scripts.push_back({"s", 1, 0, 0xFFFFFFFF, {}});
    return s;
}

class LongLayoutNames : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        tags = {testkit::build_scenario_tag(long_type_scenario(1024, 0, 1)),
                testkit::build_scenario_tag(long_type_scenario(1024, 128, 1)),
                testkit::build_scenario_tag(long_type_scenario(0, 0, 2000))};
        testkit::InstallSpec spec;
        spec.containers.push_back({.name = "pakchunk0-Windows",
                                   .files = {testkit::tag_file("levels/long/a_globals", "scenario", tags[0]),
                                             testkit::tag_file("levels/long/b_scripts", "scenario", tags[1]),
                                             testkit::tag_file("levels/long/c_options", "scenario", tags[2])}});
        const auto written = testkit::write_install(dir.path() / "game", spec);
        auto install = build_install(written.paks_dir.string(), "");
        ASSERT_TRUE(install) << install.error();
        // The prefixes a_, b_ and c_ make the index of each tag in the install equal to its index
        // in tags, and the tests rely on that.
        ASSERT_EQ((*install)->tags.size(), 3u);  // listed in path order
        **state.install.lock() = std::move(*install);
    }

    TempDir dir;
    AppState state;
    std::vector<testkit::Bytes> tags;
};

TEST_F(LongLayoutNames, ScriptViewsStayWithinTheirBudget) {
    const std::string long_name(32 * 1024, 't');
    const std::string marker = hsc::kTooDeepMarker;
    Dispatcher d(command_table(), state, live::create_live_state());
    for (std::uint64_t index : {0, 1}) {
        const std::uint64_t tag_bytes = tags[index].size();
        testkit::HeapPeak peak;
        auto view = read_scripts(state, index);
        ASSERT_TRUE(view) << view.error();
        // Every text the view writes, the rows' names included: at most the
        // budget (64 KiB and four times the tag's bytes), and a marker where
        // a text did not fit.
        std::uint64_t written = 0, texts = 0;
        // Sums the length of a text and counts it, because the limit below allows room for one
        // marker per text on top of the budget.
        auto add = [&](const std::string& text) {
            written += text.size();
            ++texts;
        };
        for (const auto& f : view->source_files) written += f.text.size();
        for (const auto& s : view->scripts) {
            add(s.kind);
            add(s.return_type);
            for (const auto& p : s.parameters) add(p);
        }
        for (const auto& g : view->globals) {
            add(g.value_type);
            written += g.initializer.size();
            ++texts;
        }
        EXPECT_LE(written, 64 * 1024 + 4 * tag_bytes + texts * (marker.size() + 4)) << index;
        ASSERT_EQ(view->globals.size(), 1024u);
        // Compared inside EXPECT_TRUE so that a failure does not print two 32 KiB strings.
        if (index == 0) EXPECT_TRUE(view->globals.front().value_type == long_name);
        EXPECT_EQ(view->globals.back().value_type, marker) << index;
        // The type name comes before the global's name, so when it no longer fits the marker
        // replaces the whole rest of the form.
        EXPECT_EQ(view->globals.back().initializer, "(global " + marker + ")") << index;
        if (peak.counted()) EXPECT_LE(peak.bytes(), 1024 * 1024 + 16 * tag_bytes) << index;

        // The whole answer, record names and JSON included.
        auto answer = d.invoke_sync("read_scripts", nlohmann::json{{"index", index}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_LE(answer->size(), 64 * 1024 + 8 * tag_bytes) << index;
    }
}

TEST_F(LongLayoutNames, OptionNamesAreNotCopiedOncePerEntry) {
    // 2,000 entries naming one 32 KiB text: the tables keep no more of them
    // than the layout's string blob holds and 64 KiB.
    auto tables = hsc::read_tag_script_tables(tags[2], tags[2].size());
    ASSERT_TRUE(tables) << tables.error();
    std::uint64_t copied = 0;
    // One copy per entry would be 2,000 times 32 KiB, about 62 MiB, far above the limit. Fewer
    // names than entries are accepted, but at least one must be there.
    for (const auto& n : tables->value_type_names) copied += n.size();
    EXPECT_GE(tables->value_type_names.size(), 1u);
    EXPECT_LE(copied, 64 * 1024 + tags[2].size());

    testkit::HeapPeak peak;
    auto text = decompile_script(state, 2, "s");
    ASSERT_TRUE(text) << text.error();
    // The script has no root expression, so its body is empty and leaves a blank line between the
    // header and the closing parenthesis.
    EXPECT_EQ(*text, "(script dormant s\n\n)");
    if (peak.counted()) EXPECT_LE(peak.bytes(), 1024 * 1024 + 16 * tags[2].size());
}

}  // namespace
}  // namespace brundax::app

namespace brundax::app {
namespace {

// Stored sources that the declaration index reads, each scenario in an
// installation of its own.
class StoredSourceIndex : public testing::PlacesFixture {
protected:
    // Called by each test with its own scenario, which becomes the only tag, at index 0. A failed
    // ASSERT in here returns from this helper only, not from the test that called it.
    void open(const testkit::ScenarioScripts& scenario) {
        tag = testkit::build_scenario_tag(scenario);
        testkit::InstallSpec spec;
        spec.containers.push_back(
            {.name = "pakchunk0-Windows", .files = {testkit::tag_file("levels/stored/s", "scenario", tag)}});
        const auto written = testkit::write_install(dir.path() / "game", spec);
        auto install = build_install(written.paks_dir.string(), "");
        ASSERT_TRUE(install) << install.error();
        **state.install.lock() = std::move(*install);
    }

    TempDir dir;
    AppState state;
    testkit::Bytes tag;
};

TEST_F(StoredSourceIndex, DeclarationsLookUpTheirTypeOnce) {
    // 150,000 static script declarations, and a layout listing 400,000 value
    // types (all the empty name). Each declaration asks whether its third
    // word is a value type; a scan of every name per declaration takes
    // hours (this test's time limit is in time_limits.cmake).
    auto s = scenario_base();
    // None of the names equals b, so a scan could not stop early: 150,000 declarations against
    // 400,000 names would be 60 billion comparisons.
    s.value_type_names.assign(400000, std::string());
    std::string text;
    for (int i = 0; i < 150000; ++i) text += "(script static a" + std::to_string(i) + " b)\n";
    s.source_files = {{"mission", testkit::Bytes(text.begin(), text.end()), 0}};
    open(s);
    auto view = read_scripts(state, 0);
    ASSERT_TRUE(view) << view.error();
    EXPECT_TRUE(view->has_source);
}

TEST_F(StoredSourceIndex, SourcesAreIndexedWithoutHoldingTheirTokens) {
    // 1 MiB of "(": a token a byte.
    auto s = scenario_base();
    // No parenthesis is ever closed, so there is no declaration to find, and the text must still
    // be shown in full.
    s.source_files = {{"mission", testkit::Bytes(1024 * 1024, '('), 0}};
    open(s);
    testkit::HeapPeak peak;
    auto view = read_scripts(state, 0);
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ(view->source_files.size(), 1u);
    EXPECT_EQ(view->source_files[0].text.size(), 1024u * 1024);
    // The stored source is part of the tag, so eight times its size is roughly eight bytes per
    // token on top of the fixed 1 MiB.
    if (peak.counted()) EXPECT_LE(peak.bytes(), 1024 * 1024 + 8 * tag.size());
}

}  // namespace
}  // namespace brundax::app

namespace brundax::app {
namespace {

TEST_F(StoredSourceIndex, NamesChosenToCollideCostLinearWork) {
    // 2,048 globals whose names share one std::hash value, each declared in
    // the stored source: with that hash, indexing the declarations and
    // placing each global compares some four million names.
    const auto names = testkit::names_sharing_one_std_hash(2048);
    // The names collide only under the hash they were built for. With another standard library the
    // test would prove nothing, so it is skipped.
    if (!testkit::share_one_std_hash(names)) GTEST_SKIP() << "this standard library hashes strings otherwise";
    auto s = scenario_base();
    std::string text;
    for (const auto& n : names) {
        text += "(global short " + n + " 0)\n";
        s.globals.push_back({n, type("short"), 0xFFFFFFFF});
    }
    s.max_globals = std::uint32_t(names.size());
    s.source_files = {{"mission", testkit::Bytes(text.begin(), text.end()), 0}};
    open(s);
    // The counter is reset right before the read, so comparisons made while building the install
    // do not count.
    hsc::script_work() = {};
    auto view = read_scripts(state, 0);
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ(view->globals.size(), names.size());
    EXPECT_EQ(view->globals.back().file, "mission");
    EXPECT_EQ(view->globals.back().line, names.size());
    // The limit is 16,384 comparisons, where quadratic work would need millions. Counting them
    // instead of taking the time keeps the result independent of the machine's speed.
    EXPECT_LT(hsc::script_work().name_comparisons, 8 * names.size());
}

}  // namespace
}  // namespace brundax::app
