// The texture commands on textures the engine wrote (the shared test
// containers, opened as an installation) and their failures.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <unistd.h>

#include <set>

#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/texture_commands.hpp"
#include "brundax/sample/sample_install.hpp"
#include "child_process.hpp"
#include "open_install.hpp"
#include "testkit/install.hpp"
#include "test_places.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

const fs::path kGamePaks = fs::path("Meteorite") / "Content" / "Paks";

// Width, height, format and mip count of the first stored mip, by texture name.
struct Expect {
    const char* name;
    std::uint32_t width, height;
    const char* format;
};

class EngineTextures : public testing::PlacesFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        const fs::path data = BRUNDAX_TESTDATA_DIR;
        const fs::path folder = data / "iostore" / GetParam();
        if (!fs::is_directory(folder)) GTEST_SKIP() << "no third-party test data";
        const fs::path paks = tmp / "Game" / kGamePaks;
        fs::create_directories(paks);
        for (const auto& f : fs::directory_iterator(folder)) fs::create_symlink(f.path(), paks / f.path().filename());
        auto opened = open_install((tmp / "Game").string(), "", state);
        ASSERT_TRUE(opened) << opened.error();
    }
    Answer call(const char* cmd, nlohmann::json args) { return dispatcher.invoke_sync(cmd, Payload(std::move(args))); }

    AppState state;
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
};

// The PNG's IHDR width and height.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    auto be = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
    };
    return {be(16), be(20)};
}

std::string base64_decode(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return {};
    }
    out.resize(len);
    return out;
}

TEST_P(EngineTextures, EveryTexturePreviewsAndExportsButG16) {
    Answer listed = call("list_textures", {{"query", ""}});
    ASSERT_TRUE(listed) << listed.error();
    auto rows = nlohmann::json::parse(*listed);
    ASSERT_EQ(rows.size(), 21u);
    const fs::path out_dir = tmp / "out";
    fs::create_directories(out_dir);
    // BRUNDAX_TEXTURE_PNG_DIR keeps the exports for a person to look at.
    const char* keep = std::getenv("BRUNDAX_TEXTURE_PNG_DIR");
    std::set<std::string> formats;
    for (const auto& row : rows) {
        const std::string path = row["path"];
        const std::string name = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(name);
        Answer read = call("read_texture", {{"index", row["index"]}});
        const fs::path dest = (keep ? fs::path(keep) : out_dir) / (std::string(GetParam()) + "-" + name + ".png");
        Answer exported = call("export_texture", {{"index", row["index"]}, {"dest", dest.string()}});
        if (name == "T_G16") {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), "PF_G16 is not supported yet");
            ASSERT_FALSE(exported);
            EXPECT_EQ(exported.error(), "PF_G16 is not supported yet");
            continue;
        }
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(exported) << exported.error();
        auto preview = nlohmann::json::parse(*read);
        formats.insert(preview["format"]);
        const std::string url = preview["png"];
        ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
        const std::string png = base64_decode(url.substr(22));
        ASSERT_GT(png.size(), 24u);
        // The preview shows mip `mip`; the export the first stored mip, as large as the texture.
        const std::uint32_t w = preview["width"], h = preview["height"], mip = preview["mip"];
        EXPECT_EQ(png_size(png), std::make_pair(std::max(1u, w >> mip), std::max(1u, h >> mip)));
        const std::string file = read_text(dest);
        EXPECT_EQ(nlohmann::json::parse(*exported).get<std::uint64_t>(), file.size());
        EXPECT_EQ(png_size(file), std::make_pair(w, h));
        EXPECT_FALSE(preview["replaced"].get<bool>());
    }
    // Every format of the fixtures decodes, floats included.
    for (const char* f : {"PF_DXT1", "PF_DXT5", "PF_BC4", "PF_BC5", "PF_BC6H", "PF_BC7", "PF_B8G8R8A8", "PF_G8",
                          "PF_FloatRGBA", "PF_R16F"}) {
        EXPECT_TRUE(formats.count(f)) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, EngineTextures, ::testing::Values("ue5.8-zlib", "ue5.8-oodle"));

TEST_P(EngineTextures, PreviewFieldsAndReplacement) {
    auto rows = nlohmann::json::parse(*call("list_textures", {{"query", "  t_bc7 "}}));
    ASSERT_EQ(rows.size(), 1u);
    auto preview = nlohmann::json::parse(*call("read_texture", {{"index", rows[0]["index"]}}));
    EXPECT_EQ(preview["format"], "PF_BC7");
    EXPECT_EQ(preview["unsupported"],
              "PF_BC7 cannot be written yet — it needs a BPTC encoder. Textures in DXT1, DXT5, BC4, BC5 and the "
              "uncompressed formats can be swapped.");
    auto dxt1 = nlohmann::json::parse(*call("list_textures", {{"query", "T_BC1"}}));
    auto plain = nlohmann::json::parse(*call("read_texture", {{"index", dxt1[0]["index"]}}));
    EXPECT_TRUE(plain["unsupported"].is_null());

    // A saved replacement is shown as it is; the rest still describes the installed texture.
    {
        auto work = state.work.lock();
        (**work).textures[std::string(dxt1[0]["path"])] = {1, 2, 3};
    }
    auto replaced = nlohmann::json::parse(*call("read_texture", {{"index", dxt1[0]["index"]}}));
    EXPECT_EQ(replaced["png"], "data:image/png;base64,AQID");
    EXPECT_TRUE(replaced["replaced"].get<bool>());
    EXPECT_EQ(replaced["width"], plain["width"]);
    EXPECT_EQ(replaced["format"], "PF_DXT1");

    // The decode still runs: a texture that does not decode fails even when replaced.
    auto g16 = nlohmann::json::parse(*call("list_textures", {{"query", "T_G16"}}));
    ASSERT_EQ(g16.size(), 1u);
    {
        auto work = state.work.lock();
        (**work).textures[std::string(g16[0]["path"])] = {1, 2, 3};
    }
    Answer failed = call("read_texture", {{"index", g16[0]["index"]}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "PF_G16 is not supported yet");
}

TEST_P(EngineTextures, Failures) {
    const std::uint64_t count = nlohmann::json::parse(*call("list_textures", {{"query", ""}})).size();
    Answer read = call("read_texture", {{"index", count}});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "texture index out of range");
    Answer exported = call("export_texture", {{"index", count}, {"dest", (tmp / "x.png").string()}});
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), "texture index out of range");

    const std::string missing = (tmp / "no-such-folder" / "a.png").string();
    Answer bad_dest = call("export_texture", {{"index", 0}, {"dest", missing}});
    ASSERT_FALSE(bad_dest);
    EXPECT_TRUE(bad_dest.error().starts_with(missing + ": ")) << bad_dest.error();

    // The installation's own files are never an export's destination.
    const fs::path own = tmp / "Game" / kGamePaks / (std::string("CUE4ParseFixtures-Minimal-") +
                                                     (std::string(GetParam()) == "ue5.8-zlib" ? "Zlib" : "Oodle") +
                                                     "-Windows.ucas");
    Answer into_game = call("export_texture", {{"index", 0}, {"dest", own.string()}});
    ASSERT_FALSE(into_game);
    EXPECT_TRUE(fs::is_symlink(own));

    // A failed write leaves an earlier file whole, and nothing beside it: in a
    // folder whose mode refuses the write (to a child without the superuser's
    // way past it), and when the file cannot grow (a child with a size limit).
    const fs::path dest = tmp / "keep.png";
    testing::write_text(dest, "earlier");
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp.path())) out.insert(e.path().filename().string());
        return out;
    };
    const std::set<std::string> before = names();
    struct Way {
        const char* name;
        std::function<bool()> setup;
        fs::perms folder;
    };
    const Way ways[] = {
        {"unwritable folder", testing::drop_file_privileges, fs::perms::owner_read | fs::perms::owner_exec},
        {"file size limit", testing::file_size_limit(0), fs::perms::owner_all},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        fs::permissions(tmp.path(), way.folder);
        const auto refused = testing::in_child(way.setup, [&] {
            Answer a = call("export_texture", {{"index", 0}, {"dest", dest.string()}});
            return a ? "wrote " + *a : a.error();
        });
        fs::permissions(tmp.path(), fs::perms::owner_all);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->starts_with(dest.string() + ": ")) << *refused;
        EXPECT_EQ(read_text(dest), "earlier");
        EXPECT_EQ(names(), before);
    }
}

// The sample installation: every texture previews at the size the preview
// rule picks and exports its first mip; the 8192-wide one previews mip 1.
TEST(SampleTextures, PreviewAndExport) {
    testing::TempDir tmp;
    AppState state;
    ASSERT_TRUE(testing::open_written_install(state, tmp.path() / "game").install);
    auto rows = list_textures(state, "");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 14u);
    std::set<std::string> formats;
    for (const TextureEntry& row : *rows) {
        SCOPED_TRACE(row.path);
        auto preview = read_texture(state, row.index);
        ASSERT_TRUE(preview) << preview.error();
        formats.insert(preview->format);
        const std::uint32_t expect_mip = std::max(preview->width, preview->height) > 4096 ? 1 : 0;
        EXPECT_EQ(preview->mip, expect_mip);
        const std::string png = base64_decode(preview->png.substr(22));
        EXPECT_EQ(png_size(png), std::make_pair(preview->width >> expect_mip, preview->height >> expect_mip));
        const fs::path dest = tmp.path() / "out.png";
        auto bytes = export_texture(state, row.index, dest.string());
        ASSERT_TRUE(bytes) << bytes.error();
        const std::string file = read_text(dest);
        EXPECT_EQ(*bytes, file.size());
        EXPECT_EQ(png_size(file), std::make_pair(preview->width, preview->height));
    }
    EXPECT_EQ(formats, (std::set<std::string>{"PF_G8", "PF_A8", "PF_B8G8R8A8", "PF_DXT1", "PF_DXT3", "PF_DXT5",
                                              "PF_BC4", "PF_BC5", "PF_BC6H", "PF_BC7"}));
}

TEST(TextureCommands, NeedAnInstallation) {
    AppState state;
    EXPECT_EQ(list_textures(state, "").error(), "no installation is open");
    EXPECT_EQ(read_texture(state, 0).error(), "no installation is open");
    EXPECT_EQ(export_texture(state, 0, "/tmp/x.png").error(), "no installation is open");
}

TEST(TextureCommands, PngDataUrl) {
    const std::uint8_t bytes[] = {0xFF, 0xFE, 0x00, 'a'};
    EXPECT_EQ(png_data_url({}), "data:image/png;base64,");
    EXPECT_EQ(png_data_url(std::span(bytes, 1)), "data:image/png;base64,/w==");
    EXPECT_EQ(png_data_url(bytes), "data:image/png;base64,//4AYQ==");
}

}  // namespace
}  // namespace brundax::app
