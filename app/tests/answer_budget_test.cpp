// Answers of the catalogue's list commands made to grow far past the bytes
// they come from (texts of control characters, each written as six bytes;
// name batches of an Oodle fill), counted as the dispatcher hands them over:
// the bytes answered and the bytes decoded for them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "brundax/app/catalog.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/sample/sample_install.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"
#include "testkit/iostore_builder.hpp"
#include "ue_iostore/work.hpp"

namespace brundax::app {
namespace {

using json = nlohmann::json;
using testkit::Bytes;

// What every list answer of the catalogue keeps to, escapes included.
constexpr std::size_t kListBudget = std::size_t{1} << 20;

// A tag package: the summary, whose header size lies past the batch, and the
// name batch at 52 of `names`, each given as its header's two bytes and its
// stored bytes.
Bytes package_with_batch(const std::vector<std::pair<std::uint16_t, Bytes>>& names) {
    Bytes out(52, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
    };
    put32(48, 52);
    Bytes batch(16 + 8 * names.size(), 0);
    for (int k = 0; k < 4; ++k) batch[std::size_t(k)] = std::uint8_t(names.size() >> (8 * k));
    out.insert(out.end(), batch.begin(), batch.end());
    for (const auto& [header, bytes] : names) {
        out.push_back(std::uint8_t(header >> 8));
        out.push_back(std::uint8_t(header));
    }
    for (const auto& [header, bytes] : names) out.insert(out.end(), bytes.begin(), bytes.end());
    put32(4, std::uint32_t(out.size()));
    return out;
}

// A list answer as the page reads it: the rows, and the number left out when
// the answer ends with one.
struct Listing {
    std::vector<json> rows;
    std::uint64_t left_out = 0;
};

Listing listing(const std::string& answer) {
    const json value = json::parse(answer);
    EXPECT_TRUE(value.is_array()) << answer.substr(0, 200);
    Listing out;
    for (const json& v : value) {
        if (v.is_number_unsigned()) {
            EXPECT_EQ(&v, &value.back()) << "only the last element counts what was left out";
            out.left_out = v.get<std::uint64_t>();
        } else {
            EXPECT_TRUE(v.is_object());
            out.rows.push_back(v);
        }
    }
    return out;
}

class AnswerBudget : public testing::PlacesFixture {
protected:
    static constexpr std::size_t kFolderChars = 20'000;
    static constexpr int kFolderTags = 40;
    static constexpr std::size_t kFillNames = 64;

    void SetUp() override {
        PlacesFixture::SetUp();
        const testkit::WrittenInstall written = testkit::write_install(tmp / "game", sample::sample_install_spec());

        // 40 tags in one folder named by 20,000 control characters, each
        // written as six bytes: a row writes the folder twice (path and
        // short), 240 KB.
        testkit::ContainerSpec folder;
        folder.name = "pakchunk80-Mod";
        const std::string name(kFolderChars, '\x01');
        for (int k = 0; k < kFolderTags; ++k)
            folder.files.push_back(testkit::tag_file(name + "/t" + std::to_string(k), "ctlx", Bytes(64, 1)));

        // Tags whose packages name many packages:
        // - links/fill: 64 wide names of 32,767 zero characters, 4 MiB of
        //   Oodle fills of 64 KiB, a few KB stored;
        // - links/many: 4,096 names of 255 control characters stored as they
        //   stand (1 MB stored, 12.8 MB answered as rows);
        // - links/plain: 100 names of 1,000 letters stored as they stand, a
        //   batch that runs past the first read and is paid for by its bytes.
        testkit::ContainerSpec fill;
        fill.name = "pakchunk81-Mod";
        fill.compression = testkit::BlockCompression::Oodle;
        std::vector<std::pair<std::uint16_t, Bytes>> zeros(kFillNames, {0xFFFF, Bytes(2 * 0x7FFF, 0)});
        fill.files = {testkit::tag_file("links/fill", "weap", sample::sample_weapon_tag()),
                      testkit::tag_package("links/fill", "weap", package_with_batch(zeros))};
        testkit::ContainerSpec stored;
        stored.name = "pakchunk82-Mod";
        std::vector<std::pair<std::uint16_t, Bytes>> controls(4096, {255, Bytes(255, 1)});
        std::vector<std::pair<std::uint16_t, Bytes>> letters;
        for (int k = 0; k < 100; ++k) {
            Bytes text = testkit::pattern_bytes(1000, std::uint32_t(k));
            for (auto& b : text) b = std::uint8_t('a' + b % 26);
            letters.emplace_back(1000, text);
        }
        stored.files = {testkit::tag_file("links/many", "weap", sample::sample_weapon_tag()),
                        testkit::tag_package("links/many", "weap", package_with_batch(controls)),
                        testkit::tag_file("links/plain", "weap", sample::sample_weapon_tag()),
                        testkit::tag_package("links/plain", "weap", package_with_batch(letters))};
        for (const auto* spec : {&folder, &fill, &stored})
            testkit::write_container(written.paks_dir, spec->name, testkit::build_install_container(*spec));

        auto opened = open_install(written.paks_dir.string(), "", state);
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto guard = state.install.read();
        ASSERT_TRUE(guard.has_value());
        install = **guard;
    }

    std::uint64_t tag(const std::string& group, const std::string& path) {
        auto found = find_tag(*install, group, path);
        EXPECT_TRUE(found.has_value()) << path;
        return found.value_or(0);
    }

    std::string invoke(const std::string& name, const json& args) {
        Answer a = dispatcher.invoke_sync(name, Payload(args));
        EXPECT_TRUE(a.has_value()) << a.error();
        return a.value_or("null");
    }

    AppState state;
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
    std::shared_ptr<Install> install;
};

// The rows of a list answer stop where the answer would pass its budget, as
// the rows are written (escapes and every member counted), and the answer
// ends with the number of rows left out: 40 rows of 240 KB answered 9.6 MB.
TEST_F(AnswerBudget, ListsAreCutAtTheirBudgetAsWrittenAndCountWhatWasLeft) {
    struct Case {
        const char* command;
        json args;
        std::size_t rows;  // how many rows the list has uncut
    };
    const Case cases[] = {
        {"search_tags", {{"query", "ctlx"}}, kFolderTags},
        {"list_tags", {{"group", "ctlx"}}, kFolderTags},
        {"search_files", {{"query", "ctlx"}}, kFolderTags},
        {"tag_links", {{"index", tag("weap", "links/many")}}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string answer = invoke(c.command, c.args);
        EXPECT_LE(answer.size(), kListBudget);
        const Listing got = listing(answer);
        EXPECT_GT(got.rows.size(), 0u);
        EXPECT_LT(got.rows.size(), c.rows);
        EXPECT_EQ(got.rows.size() + got.left_out, c.rows);
    }

    // A list within its budget is answered whole, with no count after it.
    const Listing plain = listing(invoke("tag_links", {{"index", tag("weap", "links/plain")}}));
    EXPECT_EQ(plain.rows.size(), 100u);
    EXPECT_EQ(plain.left_out, 0u);
    EXPECT_EQ(plain.rows.front()["package"].get<std::string>().size(), 1000u);
}

// A name batch is read past the package's first read only as far as the
// stored bytes of the blocks that hold it pay for: 64 names of 32,767 wide
// zeros, 4 MiB of Oodle fills, were decoded whole and answered as 25 MB of
// rows (each zero written as six bytes, each name twice); now the first read
// alone, and no rows, as for any batch that does not read.
TEST_F(AnswerBudget, ANameBatchIsReadOnlyAsFarAsItsStoredBytesPayFor) {
    const std::uint64_t index = tag("weap", "links/fill");
    const std::uint64_t before = iostore::reader_work().bytes_decoded;
    const std::string answer = invoke("tag_links", {{"index", index}});
    const std::uint64_t decoded = iostore::reader_work().bytes_decoded - before;
    EXPECT_TRUE(answer == "[]") << answer.size() << " bytes answered";
    // The first read of 64 KiB decodes at most the 256 KiB stream block that holds it.
    EXPECT_LE(decoded, std::uint64_t{256} << 10);
    EXPECT_GT(decoded, 0u);

    // A batch its stored bytes pay for is read on past the first read.
    EXPECT_EQ(listing(invoke("tag_links", {{"index", tag("weap", "links/plain")}})).rows.size(), 100u);
}

}  // namespace
}  // namespace brundax::app
