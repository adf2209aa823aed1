// The result encoders: exact member order, nulls, empty lists, numbers and
// texts, on every record.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "brundax/app/result_encode.hpp"

namespace brundax::app {
namespace {

// One row of a comparison table. `got` is filled by calling the encoder in the table's
// initialiser, so every encoder in a table has already run when the loop makes its first
// comparison. `want` is compared by content up to its first NUL, which is enough because a NUL in
// a text comes out as an escape, never raw. `what` is printed on a mismatch to tell which row
// failed.
struct Case {
    const char* what;
    std::string got;
    const char* want;
};

// Sets just the three texts and leaves all else at the defaults of `FieldNode`. The expected JSON
// relies on those defaults: kind "field", offset and size 0, null for the optional members and
// empty lists.
FieldNode leaf(std::string name, std::string type, std::string value) {
    FieldNode n;
    n.name = std::move(name);
    n.type = std::move(type);
    n.value = std::move(value);
    return n;
}

// Results that are not records become bare JSON values. Empty optionals and empty vectors still
// need their element type spelled out, since that type selects the `to_json` overload.
TEST(Encode, PlainResults) {
    // The largest count is 2^64 - 1, which a double cannot hold exactly, so this row fails if
    // counts ever pass through floating point. Bytes must come out as an array of numbers, not as
    // a text.
    const Case cases[] = {
        {"nothing", to_json(Nothing{}), "null"},
        {"count", to_json(std::uint64_t{42}), "42"},
        {"largest count", to_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"text", to_json(std::string("levels/b30")), R"("levels/b30")"},
        {"optional text absent", to_json(std::optional<std::string>{}), "null"},
        {"optional record absent", to_json(std::optional<ProjectStatus>{}), "null"},
        {"bytes", to_json(std::vector<unsigned char>{0, 7, 255}), "[0,7,255]"},
        {"empty bytes", to_json(std::vector<unsigned char>{}), "[]"},
        {"empty list", to_json(std::vector<TagEntry>{}), "[]"},
        {"list of texts", to_json(std::vector<std::string>{"a", ""}), R"(["a",""])"},
    };
    // `EXPECT_EQ` does not stop the loop, so one run reports every row that differs.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Malformed UTF-8 is replaced by U+FFFD (EF BF BD), and the rows fix how many replacements appear.
// E2 80 is a correct start that merely ends early, so both bytes share one. In ED A0 80 the second
// byte is already not allowed after ED, so no valid prefix is longer than one byte and each of the
// three gets its own. C0 AF gives two and F4 90 80 80 gives four for the same reason.
TEST(Encode, TextsAreEscapedAndAlwaysValidUtf8) {
    // The NUL row must pass the length 3: built from the bare literal, the string would end after
    // "a" and the escape would never be exercised.
    const Case cases[] = {
        {"quote and backslash", to_json(std::string("a\"b\\c")), R"("a\"b\\c")"},
        {"named controls", to_json(std::string("\b\f\n\r\t")), R"("\b\f\n\r\t")"},
        {"other controls", to_json(std::string("\x01\x1f", 2)), R"("\u0001\u001f")"},
        {"nul", to_json(std::string("a\0b", 3)), R"("a\u0000b")"},
        {"valid multibyte kept", to_json(std::string("\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80")),
         "\"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\""},
        {"lone continuation", to_json(std::string("a\x80z")), "\"a\xEF\xBF\xBDz\""},
        {"truncated sequence at end", to_json(std::string("a\xE2\x80")), "\"a\xEF\xBF\xBD\""},
        {"overlong form", to_json(std::string("\xC0\xAF")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", to_json(std::string("\xED\xA0\x80")), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", to_json(std::string("\xF4\x90\x80\x80")),
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"invalid inside a key's record", to_json(TagRefValue{"sky\xFF", ""}),
         "{\"group\":\"sky\xEF\xBF\xBD\",\"path\":\"\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        // A second check that does not depend on the handwritten `want`: the library's parser also
        // rejects malformed UTF-8, so a wrong expectation copied from wrong output would still
        // fail here.
        EXPECT_TRUE(nlohmann::json::accept(c.got)) << c.what;
    }
}

// JSON has no form for NaN or infinity, so both become null and the text stays parseable. An
// integral double loses its fraction: 0.0 is written as 0, not 0.0.
TEST(Encode, FloatingPointIsShortestRoundTripOrNull) {
    // Varies `error` alone, so any difference between the rows comes from how the double is
    // written.
    auto swap = [](double e) { return to_json(TextureSwapResult{3, 10, 4096, e, "data:image/png;base64,", std::nullopt}); };
    const Case cases[] = {
        {"shortest", swap(2.41),
         R"({"mips":3,"changed":10,"payload":4096,"error":2.41,"png":"data:image/png;base64,","warning":null})"},
        {"integral", swap(0.0), R"({"mips":3,"changed":10,"payload":4096,"error":0,"png":"data:image/png;base64,","warning":null})"},
        {"nan", swap(std::nan("")),
         R"({"mips":3,"changed":10,"payload":4096,"error":null,"png":"data:image/png;base64,","warning":null})"},
        {"infinite", swap(std::numeric_limits<double>::infinity()),
         R"({"mips":3,"changed":10,"payload":4096,"error":null,"png":"data:image/png;base64,","warning":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // The same record with its optional `warning` present: it changes from null to a quoted text,
    // and the quotes inside it must be escaped.
    TextureSwapResult stretched{3, 10, 4096, 1.5, "data:image/png;base64,", "stretched \"wide\""};
    EXPECT_EQ(to_json(stretched),
              R"({"mips":3,"changed":10,"payload":4096,"error":1.5,"png":"data:image/png;base64,",)"
              R"("warning":"stretched \"wide\""})");
    // One third has no finite decimal form, so it shows whether enough digits are written. The
    // comparison is deliberately exact, with no tolerance: the parsed value must be the very same
    // double.
    const double third = 1.0 / 3.0;
    EXPECT_EQ(nlohmann::json::parse(swap(third))["error"].get<double>(), third);
}

// The records are built by position, so reordering the members of a struct changes what these
// initialisers mean. The expected texts separately fix the names and order in the JSON. An absent
// optional is written as null, never left out.
TEST(Encode, CatalogueRecords) {
    // The two nodes complement each other: the folder has `children` but no `index`, the file has
    // `index` but no `children`. Together they cover both optionals in both states.
    DirNode dir{"b30", "tags/levels/b30", "dir", std::nullopt, 123, 4};
    DirNode file{"b30.scenario", "tags/levels/b30/b30.scenario", "tag", 7, 99, std::nullopt};
    // Rows whose text contains a parenthesis directly before a quote, such as "elite (hlmt)", use
    // the `R"J(` delimiter. With a plain raw string, that pair of characters would end the literal
    // early.
    const Case cases[] = {
        {"GroupEntry", to_json(GroupEntry{"scenario", "scnr", 2}), R"({"group":"scenario","four_cc":"scnr","count":2})"},
        {"TagEntry", to_json(TagEntry{5, "biped", "Game/Tags/elite.ubulk", "objects/elite", 1024}),
         R"({"index":5,"group":"biped","path":"Game/Tags/elite.ubulk","short":"objects/elite","size":1024})"},
        {"FieldChange", to_json(FieldChange{"health", "real", "1", "2.5", 4}),
         R"({"path":"health","type":"real","before":"1","after":"2.5","changed_bytes":4})"},
        {"TagLink asset", to_json(TagLink{"/Game/Tags/x", "asset", std::nullopt, "x"}),
         R"({"package":"/Game/Tags/x","kind":"asset","index":null,"label":"x"})"},
        {"TagLink tag", to_json(TagLink{"/Game/Tags/elite", "tag", 3, "elite (hlmt)"}),
         R"J({"package":"/Game/Tags/elite","kind":"tag","index":3,"label":"elite (hlmt)"})J"},
        {"DirNode folder", to_json(dir),
         R"({"name":"b30","path":"tags/levels/b30","kind":"dir","index":null,"size":123,"children":4})"},
        {"DirNode file", to_json(file),
         R"({"name":"b30.scenario","path":"tags/levels/b30/b30.scenario","kind":"tag","index":7,"size":99,"children":null})"},
        {"TextureEntry", to_json(TextureEntry{1, "Textures/rock", 0}), R"({"index":1,"path":"Textures/rock","size":0})"},
        {"SoundEntry shared", to_json(SoundEntry{2, "Media/12/1.wem", std::nullopt, 10, std::nullopt}),
         R"({"index":2,"path":"Media/12/1.wem","language":null,"size":10,"event":null})"},
        {"SoundEntry", to_json(SoundEntry{2, "Media/English(US)/1.wem", "English(US)", 10, "Play_x"}),
         R"J({"index":2,"path":"Media/English(US)/1.wem","language":"English(US)","size":10,"event":"Play_x"})J"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Every node is written with the full set of members whatever its kind, so a plain field still
// carries `block`, `max_count`, `count` and `children`. Those that do not apply are null or empty.
TEST(Encode, TagViewAndFieldNodes) {
    // A reference with a group but an empty path is still written as an object. Null is kept for
    // nodes that have no reference at all.
    FieldNode ref = leaf("model", "tag reference", "");
    ref.reference = TagRefValue{"hlmt", ""};
    // Options are held through a shared pointer to a constant list. Nodes that never set it, like
    // the others in this test, are written with an empty `options` list.
    FieldNode en = leaf("team", "short enum", "7");
    en.options = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"default", "player"});  // the value has no name: nothing selected
    // `count` is 3 while a single child is added below, so the expected text proves that the
    // encoder writes the stored count and does not derive it from `children`.
    FieldNode block;
    block.kind = NodeKind::Block;
    block.name = "seats";
    block.type = "block";
    block.block = "seat_block";
    block.max_count = 16;
    block.count = 3;  // cut: fewer children than count
    FieldNode element;
    element.kind = NodeKind::Element;
    element.name = "[0]";
    element.children.push_back(leaf("label", "string id", "driver"));
    // This copies `element`, so its own child has to be in place first; anything added to
    // `element` afterwards would not reach the block.
    block.children.push_back(element);

    // The braces copy `ref`, `en` and `block` into the view, so all three must be complete by now.
    // The node count of 5 includes nested nodes: three at the top, one element and the label
    // inside it.
    TagView view{"Game/Tags/x.ubulk", "vehicle", "vehi", 3, 500, 200, true, std::nullopt, 5, {"health"},
                 {ref, en, block}};
    EXPECT_EQ(to_json(view),
              R"({"path":"Game/Tags/x.ubulk","group":"vehicle","four_cc":"vehi","version":3,"chunk_size":500,)"
              R"("data_size":200,"data_exact":true,"error":null,"node_count":5,"edited":["health"],"fields":[)"
              R"({"kind":"field","name":"model","type":"tag reference","offset":0,"size":0,"value":"",)"
              R"("reference":{"group":"hlmt","path":""},"options":[],"selected":[],"block":null,"max_count":null,)"
              R"("count":null,"children":[]},)"
              R"({"kind":"field","name":"team","type":"short enum","offset":0,"size":0,"value":"7","reference":null,)"
              R"("options":["default","player"],"selected":[],"block":null,"max_count":null,"count":null,"children":[]},)"
              R"({"kind":"block","name":"seats","type":"block","offset":0,"size":0,"value":"","reference":null,)"
              R"("options":[],"selected":[],"block":"seat_block","max_count":16,"count":3,"children":[)"
              R"({"kind":"element","name":"[0]","type":"","offset":0,"size":0,"value":"","reference":null,)"
              R"("options":[],"selected":[],"block":null,"max_count":null,"count":null,"children":[)"
              R"({"kind":"field","name":"label","type":"string id","offset":0,"size":0,"value":"driver",)"
              R"("reference":null,"options":[],"selected":[],"block":null,"max_count":null,"count":null,)"
              R"("children":[]}]}]}]})");

    // The failed counterpart: `error` holds a text and `data_exact` is false, yet both lists are
    // still written, as empty arrays.
    TagView broken{"p", "g", "....", 0, 1, 0, false, "unexpected end of data", 0, {}, {}};
    EXPECT_EQ(to_json(broken),
              R"({"path":"p","group":"g","four_cc":"....","version":0,"chunk_size":1,"data_size":0,)"
              R"("data_exact":false,"error":"unexpected end of data","node_count":0,"edited":[],"fields":[]})");
}

TEST(Encode, ALargeTreeIsWrittenInOnePass) {
    // 200,000 nodes: 1,000 blocks of 199 elements each holding no fields, plus the blocks.
    TagView view;
    view.path = "big";
    for (int b = 0; b < 1000; ++b) {
        FieldNode block;
        block.kind = NodeKind::Block;
        block.name = "b" + std::to_string(b);
        block.count = 199;
        // Sized once, so the loop below fills the elements in place.
        block.children.resize(199);
        for (int e = 0; e < 199; ++e) {
            block.children[e].kind = NodeKind::Element;
            block.children[e].name = "[" + std::to_string(e) + "]";
        }
        // Moving hands over the 199 children without copying them. `block` is declared inside the
        // loop, so the next round starts from a fresh one.
        view.fields.push_back(std::move(block));
    }
    // Set by hand to match the tree, as 1,000 blocks plus 1,000 times 199 elements. The check
    // below counts the nodes in the text instead of trusting this number.
    view.node_count = 200'000;
    const std::string text = to_json(view);
    EXPECT_TRUE(nlohmann::json::accept(text));
    std::size_t nodes = 0;
    // Each node writes the `kind` key once and no name or value here contains that text, so the
    // matches equal the nodes. Searching from `at + 1` steps past the match just found.
    for (std::size_t at = text.find("\"kind\":"); at != std::string::npos; at = text.find("\"kind\":", at + 1)) ++nodes;
    EXPECT_EQ(nodes, 200'000u);
    // Checks the very end of the text: the last element of the last block, then the brackets that
    // close the block's `children`, the block, the view's `fields` and the view. Output that
    // stopped early or closed out of order would fail here.
    EXPECT_TRUE(text.ends_with(R"("name":"[198]","type":"","offset":0,"size":0,"value":"","reference":null,)"
                               R"("options":[],"selected":[],"block":null,"max_count":null,"count":null,"children":[]}]}]})"));
}

// The budget counts the answer as it is written, escapes and every member
// included: a list stops before the element that would pass it, whole
// elements only, and a list answer ends with the number it left out.
TEST(Encode, AnAnswerKeepsToItsBudgetAsWritten) {
    // The same text goes into `path` and `short`. The characters 1 to 4 have no short escape, so
    // each grows from one byte to six, and a budget that counted stored bytes would let too many
    // rows through.
    const auto entry = [](std::string text) { return TagEntry{7, "ctlx", text, text, 1}; };
    // A row of four control characters in path and short: 24 bytes of escapes for 8 stored.
    const std::string row = to_json(entry("\x01\x02\x03\x04"));
    const std::vector<TagEntry> rows(10, entry("\x01\x02\x03\x04"));
    const std::string whole = to_json(rows);
    // Two brackets, ten rows and nine commas. This is an `ASSERT` because the budgets below are
    // computed from these sizes and mean nothing if the sum is wrong.
    ASSERT_EQ(whole.size(), 2 + 10 * row.size() + 9);
    struct Cut {
        std::uint64_t budget;
        std::size_t listed;
    };
    // A row is 104 bytes, so the whole is 1051. The third budget is 3 * 105 + 22 = 337: three
    // rows, each followed by a comma, the two brackets, and 20 bytes for the count, as many digits
    // as the largest 64-bit number has. At 336 the third row no longer fits beside that room,
    // though the real count has one digit.
    const Cut cuts[] = {
        {whole.size(), 10},     // the whole answer fits: no count after it
        {whole.size() - 1, 9},  // one byte less: the last row goes, a count takes its place
        {3 * (row.size() + 1) + 22, 3},  // the bracket, three rows and their commas, and the count's room
        {3 * (row.size() + 1) + 21, 2},
        {2, 0},                          // no room for a row: the count alone
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.budget);
        const std::string text = to_json(rows, c.budget);
        // With a budget of 2 the answer is still `[10]`, which takes four bytes. The count is
        // written even when it passes the budget, hence the floor of 4.
        EXPECT_LE(text.size(), std::max<std::uint64_t>(c.budget, 4));
        const auto value = nlohmann::json::parse(text);
        ASSERT_TRUE(value.is_array());
        // A cut list has one more element than the rows it kept: the trailing count. A complete
        // list has none.
        const std::size_t counted = c.listed < 10 ? 1 : 0;
        // Must stop the test on failure: `value` is const, and indexing a const JSON array past
        // its end, or calling `back()` on an empty one, is undefined.
        ASSERT_EQ(value.size(), c.listed + counted);
        for (std::size_t i = 0; i < c.listed; ++i) EXPECT_EQ(value[i]["path"], "\x01\x02\x03\x04");
        // For example, with three rows listed the last element must be 7.
        if (counted) EXPECT_EQ(value.back(), 10 - c.listed);
    }

    // A list in a record is cut where the answer's budget is spent; the
    // record's own counts (here `node_count`) say how much there was.
    TagView view;
    view.path = "v";
    view.node_count = 1000;
    // Each name is 100 control characters, which take 600 bytes once escaped, so fewer than 110 of
    // the 1,000 nodes can fit into 64 KiB.
    for (int k = 0; k < 1000; ++k) view.fields.push_back(leaf(std::string(100, '\x1f'), "real", "1"));
    const std::string cut = to_json(view, 64 * 1024);
    const auto value = nlohmann::json::parse(cut);
    EXPECT_LE(cut.size(), 64u * 1024 + 1);
    // Both bounds matter: an encoder that dropped the whole list would pass the size check, and
    // the upper bound proves that a cut really took place.
    EXPECT_GT(value["fields"].size(), 0u);
    EXPECT_LT(value["fields"].size(), 1000u);
    EXPECT_EQ(value["node_count"], 1000);
}

TEST(Encode, MediaProjectHubAndInstallRecords) {
    // The format tag is written in decimal, 65535. The NaN duration and the absent sample count
    // both end up as null, so a reader of the JSON cannot tell them apart. The trailing space in
    // "fmt " must survive.
    SoundInfo info{"Wwise Vorbis", 0xFFFF, 2, 48000, 12000, std::nullopt, std::nan(""), 100, {"fmt ", "data"}};
    // The bank has an error and events but no `info`; the media file below has `info` and neither
    // of the others. Between them each optional part is seen both present and missing.
    SoundView bank{"Media/1.bnk", std::nullopt, 5, std::nullopt, "sound bank, not a media file",
                   {SoundEvent{"Play_x", "pkg", {"a\\b.wav"}}}};
    SoundView media{"Media/1.wem", "English(US)", 5, info, std::nullopt, {}};
    // The totals are deliberately not the lengths of the lists: `edit_count` is 3 beside one
    // listed edit, and `tag_count` is 2 beside one listed tag. They must be written as stored. The
    // four totals at the end also differ from one another, so swapped members would show.
    ProjectStatus project{"/mods/x",
                          Meta{1, "X", "x", "1.0.0", "s"},
                          {TagChanges{"biped", "objects/gone", std::nullopt, {EditView{"health", "2", std::nullopt, true}}, 3}},
                          {TextureChange{"Textures/rock", 4, 77}},
                          {},
                          {},
                          2,
                          4,
                          1,
                          0};
    // The two `SigningStatus` rows keep null and false apart for `registered`: an absent optional
    // flag must not be written as false. In the `PlaybackSource` rows, `cut` changes from null to
    // a nested object.
    const Case cases[] = {
        {"TexturePreview",
         to_json(TexturePreview{"Textures/rock", 256, 128, "PF_DXT1", 0, 9, "data:image/png;base64,AA==", std::nullopt, false}),
         R"({"path":"Textures/rock","width":256,"height":128,"format":"PF_DXT1","mip":0,"num_mips":9,)"
         R"("png":"data:image/png;base64,AA==","unsupported":null,"replaced":false})"},
        {"SoundView bank", to_json(bank),
         R"({"path":"Media/1.bnk","language":null,"size":5,"info":null,"error":"sound bank, not a media file",)"
         R"("events":[{"name":"Play_x","package":"pkg","sources":["a\\b.wav"]}]})"},
        {"SoundView media", to_json(media),
         R"J({"path":"Media/1.wem","language":"English(US)","size":5,"info":{"codec":"Wwise Vorbis","format_tag":65535,)J"
         R"("channels":2,"sample_rate":48000,"avg_bytes_per_sec":12000,"sample_count":null,"duration_secs":null,)"
         R"("data_size":100,"chunks":["fmt ","data"]},"error":null,"events":[]})"},
        {"PlaybackSource", to_json(PlaybackSource{"data:audio/wav;base64,", "PCM, played as-is", 44, std::nullopt}),
         R"({"src":"data:audio/wav;base64,","via":"PCM, played as-is","bytes":44,"cut":null})"},
        {"PlaybackSource cut", to_json(PlaybackSource{"data:audio/ogg;base64,", "aoTuV 6.03", 9, PlaybackCut{300, 4260.5}}),
         R"({"src":"data:audio/ogg;base64,","via":"aoTuV 6.03","bytes":9,"cut":{"played_secs":300,"full_secs":4260.5}})"},
        {"ProjectStatus", to_json(project),
         R"({"root":"/mods/x","meta":{"schema_version":1,"name":"X","slug":"x","version":"1.0.0","summary":"s"},)"
         R"("changes":[{"group":"biped","tag":"objects/gone","index":null,"edits":[{"field":"health","value":"2",)"
         R"("before":null,"stale":true}],"edit_count":3}],"textures":[{"path":"Textures/rock","index":4,"bytes":77}],)"
         R"("test_files":[],"warnings":[],"tag_count":2,"edit_count":4,"texture_count":1,"test_file_count":0})"},
        {"ExportSummary", to_json(ExportSummary{"/mods/x/build/x-1.0.0.brundax", 900, {"a"}, 3, false, true, "ab", {}}),
         R"({"archive":"/mods/x/build/x-1.0.0.brundax","size":900,"containers":["a"],"chunk_count":3,"resized":false,)"
         R"("signed":true,"signer_fingerprint":"ab","warnings":[]})"},
        {"TestDeploySummary", to_json(TestDeploySummary{{"f.utoc"}, true, {"W."}}),
         R"({"files":["f.utoc"],"resized":true,"warnings":["W."]})"},
        {"SigningStatus without key", to_json(SigningStatus{std::nullopt, std::nullopt, "this device"}),
         R"({"fingerprint":null,"registered":null,"label":"this device"})"},
        {"SigningStatus", to_json(SigningStatus{"ff", false, "pc"}), R"({"fingerprint":"ff","registered":false,"label":"pc"})"},
        {"InstallSummary", to_json(InstallSummary{2, 10, "built-in", "/g/Paks"}),
         R"({"groups":2,"tags":10,"decoder":"built-in","paks":"/g/Paks"})"},
        {"DetectedInstall found", to_json(DetectedInstall{"/g/Paks", "/o.dll", std::nullopt}),
         R"({"paks":"/g/Paks","oodle":"/o.dll","note":null})"},
        {"DetectedInstall nothing", to_json(DetectedInstall{}), R"({"paks":null,"oodle":null,"note":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Encode, ScriptLiveAndHubRecords) {
    // The global has neither file nor line, which gives two nulls, while the script has both. The
    // three sizes and the two closing flags differ from each other, so members written under the
    // wrong key would be noticed.
    ScriptsView sv{"p",
                   {SourceFileView{"a.hsc", "(script)", 1, 8, {}}},
                   {ScriptDecl{"main", "startup", "void", {}, "a.hsc", 1}},
                   {GlobalDecl{"g", "short", "0", std::nullopt, std::nullopt}},
                   {},
                   10,
                   2,
                   30,
                   true,
                   false};
    // `CompileReport` uses 1 to 5 for its neighbouring numbers for the same purpose. The
    // `LinkStart` row also fixes that slashes, the question mark and the equals sign in a URL are
    // written without escapes.
    const Case cases[] = {
        {"ScriptsView", to_json(sv),
         R"J({"path":"p","source_files":[{"name":"a.hsc","text":"(script)","lines":1,"bytes":8,"flags":[]}],)J"
         R"("scripts":[{"name":"main","kind":"startup","return_type":"void","parameters":[],"file":"a.hsc","line":1}],)"
         R"("globals":[{"name":"g","value_type":"short","initializer":"0","file":null,"line":null}],"references":[],)"
         R"("expressions":10,"datum_slots":2,"string_bytes":30,"has_source":true,"edited":false})"},
        {"CompileReport", to_json(CompileReport{false, {ScriptDiagnostic{3, "bad"}}, {}, 1, 2, 3, 4, 5, {"old"}}),
         R"({"ok":false,"errors":[{"line":3,"message":"bad"}],"warnings":[],"scripts":1,"globals":2,"expressions":3,)"
         R"("tag_bytes":4,"original_bytes":5,"dropped":["old"]})"},
        {"LiveStatus", to_json(LiveStatus{false, std::nullopt, 0}), R"({"running":false,"pid":null,"located":0})"},
        {"PokeResult", to_json(PokeResult{"1", "2", true, "0x7ff0"}),
         R"({"was":"1","now":"2","scanned":true,"base":"0x7ff0"})"},
        {"HubStatus", to_json(HubStatus{"https://hub", true, std::nullopt}),
         R"({"base":"https://hub","has_key":true,"username":null})"},
        {"LinkStart", to_json(LinkStart{"AB-CD", "https://hub/link?code=AB-CD", 5, 600}),
         R"({"user_code":"AB-CD","verification_url":"https://hub/link?code=AB-CD","interval":5,"expires_in":600})"},
        {"LinkPoll", to_json(LinkPoll{"pending", std::nullopt}), R"({"status":"pending","username":null})"},
        {"PublishResult", to_json(PublishResult{"x", "1.0.0", "published", {Finding{"error", "E1", "m"}}, "https://hub/x"}),
         R"({"slug":"x","version":"1.0.0","status":"published","findings":[{"level":"error","code":"E1","message":"m"}],)"
         R"("url":"https://hub/x"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace brundax::app
