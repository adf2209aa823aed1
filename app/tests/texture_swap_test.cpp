// The texture swap and revert commands through the dispatcher, on an
// installation of cooked textures: what a swap reports and records, what it
// refuses, and that the installation's files never change.

#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/app/texture_commands.hpp"
#include "brundax/app/texture_swap.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_io.hpp"
#include "brundax/sample/sample_install.hpp"
#include "open_install.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"
#include "testkit/texture_builder.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Each test gets its own installation, state and dispatcher. SetUp builds one container with four
// small textures, opens it through the real install code and maps each texture's path to its
// listed index, so a test names a texture by path and passes the index to a command.
class TextureSwap : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        testkit::ContainerSpec media{.name = "pakchunk1-Windows"};
        // The lambda adds to `media` by reference, so each add must come before `media` is moved
        // into the install spec. A texture is its package plus, when the builder yields one, a
        // separate bulk file; the inline texture is meant to go without.
        auto add = [&](const std::string& path, const testkit::TextureSpec& spec) {
            const testkit::BuiltTexture t = testkit::build_texture(spec);
            media.files.push_back(testkit::texture_package(path, t.package));
            if (!t.bulk.empty()) media.files.push_back(testkit::texture_bulk(path, t.bulk));
        };
        using testkit::Picture;
        // Nine mips is the full chain for 256 x 256: 256, 128, 64, 32, 16, 8, 4, 2, 1. The tests
        // below count on both the size and the nine.
        add("Textures/A_Dxt1", {"PF_DXT1", 256, 256, 9, 0xFFFFFFFF, Picture::Gradient, 0});
        add("Textures/B_Bc7", {"PF_BC7", 64, 64, 3, 0xFFFFFFFF, Picture::Rings, 0});
        add("Textures/C_Inline", {"PF_DXT5", 16, 16, 2, 0, Picture::Checker, 0});
        add("Textures/D_Bc4", {"PF_BC4", 32, 32, 6, 0xFFFFFFFF, Picture::Rings, 0});
        testkit::InstallSpec spec;
        spec.containers.push_back(std::move(media));
        installed = testkit::write_install(tmp / "Game", spec);
        auto opened = open_install(installed.paks_dir.string(), "", state);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
        // installation that did not open.
        ASSERT_TRUE(opened) << opened.error();
        auto rows = nlohmann::json::parse(*call("list_textures", {{"query", ""}}));
        // Four rows for four textures: the bulk files share their package's path and must not be
        // listed as textures of their own.
        ASSERT_EQ(rows.size(), 4u);
        for (const auto& r : rows) index[r["path"].get<std::string>()] = r["index"];
    }

    // Runs a command by name with JSON arguments and waits for it. A successful answer holds JSON
    // text, which the tests parse; a failed one holds the message in error().
    Answer call(const char* cmd, nlohmann::json args) { return dispatcher.invoke_sync(cmd, Payload(std::move(args))); }

    // A PNG of the picture at the given size, written to `name` in the temporary folder.
    fs::path write_png(const std::string& name, std::uint32_t w, std::uint32_t h,
                       testkit::Picture picture = testkit::Picture::Checker) {
        const texture::RgbaImage image{w, h, testkit::picture_rgba(picture, w, h)};
        // The check after this is an EXPECT because gtest's ASSERT macros return without a value,
        // and this function has to return a path.
        auto png = texture::encode_png_rgba(image);
        EXPECT_TRUE(png);
        const fs::path p = tmp / name;
        write_text(p, std::string(png->begin(), png->end()));
        return p;
    }

    // Joins the contents of the files directly in the paks folder, without their names. Two
    // results compare equal only if the folder is walked in the same order both times.
    std::string installed_bytes() {
        std::string all;
        for (const auto& f : fs::directory_iterator(installed.paks_dir)) all += read_text(f.path());
        return all;
    }

    testkit::WrittenInstall installed;
    // Texture path to list index. Looking up an unknown path with operator[] inserts it with index
    // 0, so a misspelt path would quietly select whichever texture is listed first.
    std::map<std::string, std::uint64_t> index;
    AppState state;
    // Declared after `state` because it is built from it: members are constructed in order of
    // declaration and destroyed in reverse.
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
};

TEST_F(TextureSwap, ASwapReportsTheRewriteAndRecordsThePngUntilReverted) {
    const std::string before = installed_bytes();
    // 300 x 200 matches neither the texture's size nor its shape, so the swap has to rescale the
    // picture before encoding it.
    const fs::path png = write_png("new.png", 300, 200);
    const std::uint64_t i = index["Textures/A_Dxt1"];
    Answer swapped = call("swap_texture", {{"index", i}, {"image", png.string()}});
    ASSERT_TRUE(swapped) << swapped.error();
    auto result = nlohmann::json::parse(*swapped);
    EXPECT_EQ(result["mips"], 9);
    // The lower-case query has to find A_Dxt1, so the search must ignore case. The listed size is
    // then the yardstick: a rewrite fills exactly the payload the texture already had.
    const std::uint64_t bulk = nlohmann::json::parse(*call("list_textures", {{"query", "a_dxt1"}}))[0]["size"];
    EXPECT_EQ(result["payload"], bulk);
    // A checker written over a gradient must alter something, and the count of changes cannot
    // exceed the payload.
    EXPECT_GT(result["changed"].get<std::uint64_t>(), 0u);
    EXPECT_LE(result["changed"].get<std::uint64_t>(), bulk);
    EXPECT_GE(result["error"].get<double>(), 0.0);
    EXPECT_LE(result["error"].get<double>(), 12.0);
    const std::string file = read_text(png);
    // The span only points into `file`, which therefore has to stay alive and unmodified during
    // the call.
    const std::string user_url = png_data_url(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    const std::string url = result["png"];
    EXPECT_TRUE(url.starts_with("data:image/png;base64,"));
    EXPECT_NE(url, user_url) << "the report shows the rewritten mip 0, not the user's file";

    // Unlike the swap's report, the preview of a replaced texture is the user's PNG byte for byte,
    // not the picture decoded from the rewritten payload.
    auto preview = nlohmann::json::parse(*call("read_texture", {{"index", i}}));
    EXPECT_TRUE(preview["replaced"].get<bool>());
    EXPECT_EQ(preview["png"], user_url);
    {
        // The enclosing block releases this guard before revert_texture is called, so the command
        // does not run while the test still holds the work state.
        auto work = state.work.lock();
        ASSERT_TRUE(work);
        ASSERT_EQ((**work).textures.count("Textures/A_Dxt1"), 1u);
        EXPECT_EQ((**work).textures.at("Textures/A_Dxt1"), std::vector<unsigned char>(file.begin(), file.end()));
    }
    EXPECT_EQ(installed_bytes(), before) << "the installation's files never change";

    Answer reverted = call("revert_texture", {{"index", i}});
    ASSERT_TRUE(reverted) << reverted.error();
    // A revert has nothing to report, so its answer is the JSON text null; the effect shows in the
    // preview, which no longer counts as replaced.
    EXPECT_EQ(*reverted, "null");
    EXPECT_FALSE(nlohmann::json::parse(*call("read_texture", {{"index", i}}))["replaced"].get<bool>());
    // Reverting what was never swapped changes nothing and succeeds.
    EXPECT_TRUE(call("revert_texture", {{"index", index["Textures/D_Bc4"]}}));
}

// An image of another aspect ratio is stretched to the texture's size: the
// result says so, and says nothing of an image of the texture's own shape.
TEST_F(TextureSwap, AStretchedImageIsNamedInTheResult) {
    const std::uint64_t i = index["Textures/A_Dxt1"];  // 256 x 256
    struct Case {
        std::uint32_t w, h;
        bool warned;
    };
    // The last two cases bracket the tolerance. 300 / 298 is about 1.007 and passes as square,
    // while 300 / 290 is about 1.034 and is warned about. 512 x 512 and 64 x 64 show that size
    // alone does not matter.
    for (const Case c : {Case{300, 100, true}, Case{100, 300, true}, Case{512, 512, false}, Case{64, 64, false},
                         Case{300, 298, false}, Case{300, 290, true}}) {
        const fs::path png = write_png("shape.png", c.w, c.h);
        Answer swapped = call("swap_texture", {{"index", i}, {"image", png.string()}});
        ASSERT_TRUE(swapped) << swapped.error();
        // On a non-const nlohmann object, operator[] gives null for an absent key, so the null
        // check below accepts a result with no warning field as well as one set to null.
        const auto warning = nlohmann::json::parse(*swapped)["warning"];
        if (!c.warned) {
            EXPECT_TRUE(warning.is_null()) << c.w << " x " << c.h << ": " << warning;
            continue;
        }
        ASSERT_TRUE(warning.is_string()) << c.w << " x " << c.h;
        EXPECT_EQ(warning.get<std::string>(),
                  "The image (" + std::to_string(c.w) + " \u00d7 " + std::to_string(c.h) +
                      ") was stretched to the texture's 256 \u00d7 256: their aspect ratios differ, so it looks "
                      "squashed in game.");
    }
}

TEST(TextureSwapCommands, TheAspectWarningComparesRatiosNotSizes) {
    EXPECT_EQ(swap_aspect_warning(300, 100, 256, 256),
              "The image (300 \u00d7 100) was stretched to the texture's 256 \u00d7 256: their aspect ratios differ, "
              "so it looks squashed in game.");
    // Both are 2:1, so scaling down by four is no distortion.
    EXPECT_FALSE(swap_aspect_warning(2048, 1024, 512, 256));
    EXPECT_FALSE(swap_aspect_warning(1, 1, 4294967295u, 4294967295u));
    // The largest 32-bit sides guard against overflow. If the ratios were compared by
    // cross-multiplying in 32 bits, 4294967295 x 4294967295 would wrap to 1 and equal 1 x 1,
    // hiding the most extreme mismatch there is.
    EXPECT_TRUE(swap_aspect_warning(4294967295u, 1, 1, 4294967295u));
    // An empty image has no ratio to compare, so it gives no warning.
    EXPECT_FALSE(swap_aspect_warning(0, 0, 256, 256));
}

TEST_F(TextureSwap, RefusedSwapsRecordNothing) {
    const fs::path png = write_png("new.png", 64, 64);
    write_text(tmp / "notes.txt", "just some text");
    const fs::path grey = tmp / "grey.png";
    {
        // Mid-grey has 128 in each channel, but BC4 stores a single channel. With the other two
        // colours lost, the mean error is (0 + 128 + 128) / 3 = 85.33, the figure in the message
        // expected below.
        const texture::RgbaImage mid{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 128)};
        auto bytes = texture::encode_png_rgba(mid);
        ASSERT_TRUE(bytes);
        write_text(grey, std::string(bytes->begin(), bytes->end()));
    }
    const std::string missing = (tmp / "nowhere" / "x.png").string();
    // One byte more than a project keeps of a saved swap's PNG (a sparse file: nothing is written).
    const fs::path huge = tmp / "huge.png";
    // The file starts as a valid PNG, so its size is the only reason left to refuse it.
    write_text(huge, read_text(png));
    fs::resize_file(huge, kProjectImageLimit + 1);
    struct Case {
        std::uint64_t index;
        std::string image;
        std::string error;  // exact, or a prefix when it ends in "…"
    };
    const Case cases[] = {
        {index["Textures/A_Dxt1"], missing, missing + ": No such file or directory (os error 2)"},
        {index["Textures/A_Dxt1"], (tmp / "notes.txt").string(), "not a PNG: …"},
        {index["Textures/A_Dxt1"], huge.string(),
         huge.string() + ": the image is larger than 160 MiB, more than a texture swap may hold"},
        {index["Textures/C_Inline"], png.string(), "texture has no bulk payload (inline mips)"},
        {index["Textures/B_Bc7"], png.string(),
         "PF_BC7 cannot be written yet \u2014 it needs a BPTC encoder. Textures in DXT1, DXT5, BC4, BC5 and the "
         "uncompressed formats can be swapped."},
        {index["Textures/D_Bc4"], grey.string(),
         "the rewritten payload does not decode back to the image that went in (mean error 85.33) \u2014 the tile "
         "layout is wrong, refusing to write it"},
        {99, png.string(), "texture index out of range"},
    };
    for (const Case& c : cases) {
        Answer a = call("swap_texture", {{"index", c.index}, {"image", c.image}});
        ASSERT_FALSE(a) << c.image;
        // The ellipsis takes several bytes in UTF-8, so the prefix is cut by the marker's own byte
        // length rather than by one character.
        if (c.error.ends_with("…"))
            EXPECT_TRUE(a.error().starts_with(c.error.substr(0, c.error.size() - std::string("…").size()))) << a.error();
        else
            EXPECT_EQ(a.error(), c.error);
    }
    // Checked once after all the refusals, including the grey image's, which is found out only by
    // decoding the rewritten payload. A failed check at any stage must leave the map empty.
    auto work = state.work.lock();
    ASSERT_TRUE(work);
    EXPECT_TRUE((**work).textures.empty());
}

// An image within the pixel limit swaps in however its file is stored: a
// 1 x 16777216 gradient written without compression is a file of 80 MiB and
// more (five bytes a row), past the pixels' 64 MiB, and is taken whole into
// the texture's 9 mips, its scaling costing what its pixels do.
TEST_F(TextureSwap, AnImageWithinThePixelLimitSwapsHoweverItIsStored) {
    constexpr std::uint32_t kTall = 16777216;
    std::vector<std::uint8_t> rgba(std::size_t{kTall} * 4);
    // 256 bands of 65536 rows make up the 16777216 rows, with red rising by one per band. Scaled
    // to 256 rows, each texture row covers one band, so the result is still a smooth gradient.
    for (std::uint32_t band = 0; band < 256; ++band) {
        const std::uint8_t pixel[4] = {std::uint8_t(band), 128, 64, 255};
        for (std::size_t y = std::size_t{band} << 16; y < (std::size_t{band} + 1) << 16; ++y)
            std::memcpy(&rgba[y * 4], pixel, 4);
    }
    const fs::path tall = tmp / "tall.png";
    {
        // Each row is one filter byte and four RGBA bytes, so the rows alone take 16777216 x 5
        // bytes, exactly 80 MiB. The PNG's own framing pushes the file above that, hence the
        // strict comparison.
        const std::vector<std::uint8_t> png = testkit::stored_png(1, kTall, rgba);
        ASSERT_GT(png.size(), std::uint64_t{80} << 20);
        write_text(tall, std::string(png.begin(), png.end()));
    }
    rgba = {};
    Answer a = call("swap_texture", {{"index", index["Textures/A_Dxt1"]}, {"image", tall.string()}});
    ASSERT_TRUE(a) << a.error();
    const auto result = nlohmann::json::parse(*a);
    EXPECT_EQ(result["mips"], 9);
    EXPECT_LE(result["error"].get<double>(), 12.0);
}

TEST_F(TextureSwap, SwappingAgainReplacesTheEntry) {
    const fs::path first = write_png("first.png", 32, 32, testkit::Picture::Checker);
    const fs::path second = write_png("second.png", 16, 16, testkit::Picture::Gradient);
    const std::uint64_t i = index["Textures/A_Dxt1"];
    Answer a = call("swap_texture", {{"index", i}, {"image", first.string()}});
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(call("swap_texture", {{"index", i}, {"image", second.string()}}));
    auto work = state.work.lock();
    ASSERT_TRUE(work);
    // The map is keyed by texture path, so a second swap overwrites the first entry instead of
    // adding one. The two PNGs differ in size and picture, so their bytes tell which was kept.
    ASSERT_EQ((**work).textures.size(), 1u);
    const std::string bytes = read_text(second);
    EXPECT_EQ((**work).textures.begin()->second, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

TEST(TextureSwapCommands, NeedAnInstallation) {
    AppState state;
    // The image is read before the installation is looked for, so with both missing the file's
    // error is the one reported.
    EXPECT_EQ(swap_texture(state, 0, "/nonexistent.png").error(),
              "/nonexistent.png: No such file or directory (os error 2)");
    EXPECT_EQ(revert_texture(state, 0).error(), "no installation is open");
    // Taking the request works without an installation; the error comes only from the loading step
    // that follows.
    EXPECT_EQ(load_texture_for_swap(state, *take_swap_request(state, 0)).error(), "no installation is open");
}

}  // namespace
}  // namespace brundax::app

namespace brundax::app {
namespace {

// Every texture of the sample installation takes its own exported PNG back, in
// every format that can be written; the others say why not.
TEST(SampleTextureSwaps, EachTextureTakesItsOwnExportBack) {
    testing::TempDir tmp;
    AppState state;
    ASSERT_TRUE(testing::open_written_install(state, tmp.path() / "game").install);
    // Maps texture path to the exact refusal. Each entry must match a listed texture, or the count
    // after the loop will not add up.
    const std::map<std::string, std::string> refused = {
        {"Textures/T_Rifle", "PF_BC7 cannot be written yet \u2014 it needs a BPTC encoder. Textures in DXT1, DXT5, "
                             "BC4, BC5 and the uncompressed formats can be swapped."},
        {"UI/Textures/icon_ammo", "texture has no bulk payload (inline mips)"},
        {"World/Textures/T_Gradient_DXT5", "this texture keeps its mips inline in the export, which cannot be rewritten yet"},
        {"World/Textures/T_Sky_BC6H", "PF_BC6H cannot be written yet \u2014 it needs a BPTC encoder. Textures in DXT1, "
                                      "DXT5, BC4, BC5 and the uncompressed formats can be swapped."},
    };
    auto rows = list_textures(state, "");
    ASSERT_TRUE(rows);
    std::size_t swapped = 0;
    for (const TextureEntry& row : *rows) {
        SCOPED_TRACE(row.path);
        const fs::path png = tmp.path() / "export.png";
        // Export must succeed even for textures that cannot be swapped, since this runs before the
        // refusals are looked up. The same file is overwritten for each texture.
        ASSERT_TRUE(export_texture(state, row.index, png.string()));
        auto result = swap_texture(state, row.index, png.string());
        if (auto r = refused.find(row.path); r != refused.end()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), r->second);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        // This bound is tighter than the 12.0 used elsewhere: the exported picture already has the
        // texture's size and has been through its format once, so encoding it again should lose
        // little.
        EXPECT_LT(result->error, 6.0);
        EXPECT_EQ(result->payload, row.size);
        ++swapped;
    }
    // Catches a stale table: a refused path that is no longer listed would leave `swapped` higher
    // than this difference.
    EXPECT_EQ(swapped, rows->size() - refused.size());
    auto work = state.work.lock();
    ASSERT_TRUE(work);
    EXPECT_EQ((**work).textures.size(), swapped);
}

}  // namespace
}  // namespace brundax::app

namespace brundax::app {
namespace {

// With a project open, a swap writes the PNG into the project's textures
// folder and lists the texture in edits.json; a revert removes both. Without
// one, the project folder is not touched.
TEST_F(TextureSwap, AnOpenProjectKeepsTheSwapInItsFolder) {
    const fs::path root = tmp / "mod";
    fs::create_directories(root);
    // The swap updates an existing edits.json, so the project starts with a valid one that has no
    // "textures" key.
    write_text(root / "edits.json", "{\n  \"schema_version\": 1,\n  \"edits\": []\n}\n");
    const fs::path png = write_png("new.png", 64, 64);
    const std::uint64_t i = index["Textures/A_Dxt1"];
    {
        // The project is put straight into the work state instead of being opened by a command.
        // The block ends the lock before the swap runs.
        auto work = state.work.lock();
        ASSERT_TRUE(work);
        (**work).project = std::make_shared<Project>(Project{root, Meta{1, "Mod", "mod", "1.0.0", ""}});
    }
    ASSERT_TRUE(call("swap_texture", {{"index", i}, {"image", png.string()}}));
    // The texture's whole path is kept below the project's textures folder, so Textures/A_Dxt1
    // ends up at mod/textures/Textures/A_Dxt1.png.
    const fs::path saved = root / "textures" / "Textures" / "A_Dxt1.png";
    EXPECT_EQ(read_text(saved), read_text(png));
    auto edits = nlohmann::json::parse(read_text(root / "edits.json"));
    EXPECT_EQ(edits["textures"], nlohmann::json::parse(R"([{"path": "Textures/A_Dxt1"}])"));

    ASSERT_TRUE(call("revert_texture", {{"index", i}}));
    EXPECT_FALSE(fs::exists(saved));
    // Once the last swap is gone the key itself disappears; no empty list is left behind.
    EXPECT_FALSE(nlohmann::json::parse(read_text(root / "edits.json")).contains("textures"));
    // Reverting again rewrites edits.json with the same lists.
    ASSERT_TRUE(call("revert_texture", {{"index", i}}));
    EXPECT_FALSE(nlohmann::json::parse(read_text(root / "edits.json")).contains("textures"));

    // An edits.json that does not read fails the swap after the map took it.
    write_text(root / "edits.json", "{ not json");
    Answer broken = call("swap_texture", {{"index", i}, {"image", png.string()}});
    ASSERT_FALSE(broken);
    auto work = state.work.lock();
    ASSERT_TRUE(work);
    // The reverts above had emptied this entry, so it comes from the failed swap. Unlike the
    // refused swaps, an error while saving to the project leaves the new PNG recorded in memory.
    EXPECT_EQ((**work).textures.count("Textures/A_Dxt1"), 1u);
}

}  // namespace
}  // namespace brundax::app
