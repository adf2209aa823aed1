// The texture commands on textures the engine wrote (the shared test
// containers, opened as an installation) and their failures.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>
#include <unistd.h>
#include <zlib.h>

#include <set>

#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/result_encode.hpp"
#include "brundax/app/texture_commands.hpp"
#include "brundax/app/texture_swap.hpp"
#include "brundax/sample/sample_install.hpp"
#include "child_process.hpp"
#include "open_install.hpp"
#include "testkit/install.hpp"
#include "testkit/texture_builder.hpp"
#include "test_places.hpp"
#include "ue_texture/encode.hpp"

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

// A preview's `unsupported` against what a swap of the texture answered:
// nothing when the swap took it; else the format's reason when the format
// cannot be written (that comes first), or the swap's own refusal.
void expect_unsupported_is_refusal(const TexturePreview& preview,
                                   const Expected<TextureSwapResult, std::string>& swap) {
    if (swap) {
        EXPECT_EQ(preview.unsupported, std::nullopt);
    } else if (auto writable = texture::check_texture_writable(preview.format); !writable) {
        EXPECT_EQ(preview.unsupported, writable.error());
    } else {
        EXPECT_EQ(preview.unsupported, swap.error());
    }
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
    // Its mips all sit in the package, which a swap always refuses.
    EXPECT_EQ(plain["unsupported"], "texture has no bulk payload (inline mips)");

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
        // Called straight, not as the background command: a forked child has
        // none of the runtime's threads, and the export runs on the caller's.
        const auto refused = testing::in_child(way.setup, [&] {
            auto a = export_texture(state, 0, dest.string());
            return a ? "wrote " + std::to_string(*a) : a.error();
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

// The command answers with the preview record's own JSON, the data URL
// written straight into it: for every sample texture, and for a replaced one.
TEST(SampleTextures, TheCommandAnswersThePreviewRecordAsJson) {
    testing::TempDir tmp;
    AppState state;
    ASSERT_TRUE(testing::open_written_install(state, tmp.path() / "game").install);
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
    auto rows = list_textures(state, "");
    ASSERT_TRUE(rows);
    for (const bool replaced : {false, true}) {
        if (replaced) {
            auto work = state.work.lock();
            ASSERT_TRUE(work);
            (**work).textures[rows->front().path] = {0x89, 'P', 'N', 'G', 1, 2};
        }
        for (const TextureEntry& row : *rows) {
            SCOPED_TRACE(row.path);
            auto preview = read_texture(state, row.index);
            ASSERT_TRUE(preview) << preview.error();
            Answer answer = dispatcher.invoke_sync("read_texture", Payload(nlohmann::json{{"index", row.index}}));
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, to_json(*preview));
        }
    }
}

// Opens an installation of one texture, written in `tmp`.
void open_one_texture(AppState& state, const testing::TempDir& tmp, std::string_view path,
                      const testkit::TextureSpec& spec) {
    ASSERT_TRUE(testing::open_written_install(state, tmp.path() / "game", testkit::one_texture_install(path, spec)).install);
}

// What a preview keeps on its thread for the next one is at most a 4096 x 4096
// mip: a texture whose one mip is larger (previewed whole, being its last)
// gives the storage back, and a small one's pixels are kept.
TEST(TextureCommands, APreviewKeepsAtMost64MiBForTheNext) {
    testing::TempDir tmp;
    testkit::ContainerSpec media{.name = "pakchunk1-Windows"};
    const std::pair<const char*, testkit::TextureSpec> textures[] = {
        // 8192 x 2049 x 4 bytes: 32 KiB over 64 MiB.
        {"Textures/T_Large", {"PF_G8", 8192, 2049, 1, 0xFFFFFFFF, testkit::Picture::Gradient, 0}},
        {"Textures/T_Small", {"PF_G8", 64, 64, 1, 0xFFFFFFFF, testkit::Picture::Gradient, 0}},
    };
    for (const auto& [path, spec] : textures) {
        const testkit::BuiltTexture t = testkit::build_texture(spec);
        media.files.push_back(testkit::texture_package(path, t.package));
        media.files.push_back(testkit::texture_bulk(path, t.bulk));
    }
    testkit::InstallSpec spec;
    spec.containers.push_back(std::move(media));
    AppState state;
    ASSERT_TRUE(testing::open_written_install(state, tmp.path() / "game", spec).install);
    constexpr std::size_t kKept = std::size_t{64} << 20;
    for (const char* order : {"large, small", "small, large"}) {
        SCOPED_TRACE(order);
        for (const std::uint64_t index : order[0] == 'l' ? std::vector<std::uint64_t>{0, 1} : std::vector<std::uint64_t>{1, 0}) {
            auto preview = read_texture(state, index);
            ASSERT_TRUE(preview) << preview.error();
            EXPECT_EQ(preview->mip, 0u);
            EXPECT_LE(preview_pixels_held(), kKept) << "after " << preview->path;
            if (index == 1) EXPECT_EQ(preview_pixels_held(), 64u * 64 * 4);
        }
    }
}

// An export holds a few bands of pixels, not the mip: a 2048 x 2048 texture
// (16 MiB of pixels) is decoded, deflated and written band by band, each row
// once, with at most 8 MiB of pixels held; the file reads back as the mip.
// Through the dispatcher it runs as a background command.
TEST(TextureCommands, AnExportHoldsAFewBandsOfPixelsNotTheMip) {
    testing::TempDir tmp;
    AppState state;
    open_one_texture(state, tmp, "Textures/T_Big", {"PF_G8", 2048, 2048, 1, 0xFFFFFFFF, testkit::Picture::Gradient, 0});
    if (HasFatalFailure()) return;
    const fs::path dest = tmp.path() / "big.png";
    auto bytes = export_texture(state, 0, dest.string());
    ASSERT_TRUE(bytes) << bytes.error();
    const texture::PngExportWork work = last_texture_export_work();
    EXPECT_EQ(work.rows_encoded, 2048u);
    EXPECT_LE(work.rows_decoded, 2048u + 256) << "each row once, and one band looked at for alpha";
    EXPECT_GT(work.pixel_bytes, 0u);
    EXPECT_LE(work.pixel_bytes, std::uint64_t{8} << 20) << "the mip's pixels are 16 MiB";
    const std::string file = read_text(dest);
    EXPECT_EQ(*bytes, file.size());
    auto read = texture::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    ASSERT_TRUE(read) << read.error();
    {
        auto guard = state.install.lock();
        ASSERT_TRUE(guard);
        auto image = load_texture_image(*(**guard), 0, 0xFFFFFFFFu);
        ASSERT_TRUE(image) << image.error();
        EXPECT_TRUE(read->rgba == image->mip.rgba) << "pixels differ";
    }
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
    fs::remove(dest);
    Answer answered = dispatcher.invoke_sync("export_texture", Payload(nlohmann::json{{"index", 0}, {"dest", dest.string()}}));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, std::to_string(file.size()));
    EXPECT_EQ(read_text(dest), file);
}

// `unsupported` says why a swap of the texture is always refused: the sample's
// textures without a bulk chunk, with mips inline in the export and in the
// formats that cannot be written say it, the others are swapped.
TEST(SampleTextures, UnsupportedIsTheSwapsOwnRefusal) {
    testing::TempDir tmp;
    AppState state;
    ASSERT_TRUE(testing::open_written_install(state, tmp.path() / "game").install);
    auto rows = list_textures(state, "");
    ASSERT_TRUE(rows);
    std::set<std::string> refusals;
    for (const TextureEntry& row : *rows) {
        SCOPED_TRACE(row.path);
        auto preview = read_texture(state, row.index);
        ASSERT_TRUE(preview) << preview.error();
        const fs::path png = tmp.path() / "own.png";
        ASSERT_TRUE(export_texture(state, row.index, png.string()));
        auto swapped = swap_texture(state, row.index, png.string());
        expect_unsupported_is_refusal(*preview, swapped);
        if (!swapped) refusals.insert(swapped.error());
    }
    EXPECT_TRUE(refusals.count("texture has no bulk payload (inline mips)"));
    EXPECT_TRUE(refusals.count("this texture keeps its mips inline in the export, which cannot be rewritten yet"));
}

// On the engine's textures too, `unsupported` says why a swap of the texture's
// own export is refused, and nothing when the swap takes it.
TEST_P(EngineTextures, UnsupportedIsTheSwapsOwnRefusal) {
    auto rows = nlohmann::json::parse(*call("list_textures", {{"query", ""}}));
    std::size_t swapped = 0;
    for (const auto& row : rows) {
        const std::string path = row["path"];
        SCOPED_TRACE(path);
        auto preview = read_texture(state, row["index"]);
        if (!preview) continue;  // T_G16, whose format is not decoded
        const fs::path png = tmp / "own.png";
        ASSERT_TRUE(export_texture(state, row["index"], png.string()));
        auto swap = swap_texture(state, row["index"], png.string());
        expect_unsupported_is_refusal(*preview, swap);
        swapped += swap.has_value();
    }
    EXPECT_GT(swapped, 0u);
}

// The pixels of the mip each engine-written texture shows, pinned by the
// SHA-256 of their RGBA: a wrong bulk offset, mip or decoder changes them.
// Checked by eye once against the exported PNGs (BRUNDAX_TEXTURE_PNG_DIR).
TEST_P(EngineTextures, DecodedPixelsArePinned) {
    const std::map<std::string, std::string> pinned = {
        // name, SHA-256 of the RGBA (the first stored mip of each: none is over 4096)
        {"T_Array", "d7ef33cfaeae3f9fba1c0d6427302f1403062267670ac28b9a36865d4c558b1f"},      // B8G8R8A8 16x16
        {"T_BC1", "3e4d6c62773cd1933b8771d4f567939fe2f20a9d21448aff8e819d814f25977b"},        // DXT1 64x64
        {"T_BC3", "6cac73b12a8b0d6f92f15c066626eb253cb0b3799fe5691553e97fefe47f8976"},        // DXT5 64x64
        {"T_BC4", "aa941293b67c0092fd7ca2eaa83c4b9f7944f7ebcfbc370ee77c585aed32ec30"},        // BC4 64x64
        {"T_BC5", "758c4521ffbae55b635037a215628109b3b40de88b098c3e2e8a95bbbb517d02"},        // BC5 64x64
        {"T_BC6H", "0aa514c313baa693184b9a562e36978f56e6fbf7629c4c66abe34a9be644a86c"},       // BC6H 64x64
        {"T_BC7", "9ab8c840caa72f2d91746fe815cbb6488831b97d30cce316c4e0afa763dc1cd6"},        // BC7 64x64
        {"T_BGRA8", "363537f5e3ae7a224cc3f563e51a751f0518320a4e22e6ae4f658b1fca1fcc37"},      // B8G8R8A8 64x64
        {"T_Cube", "d7ef33cfaeae3f9fba1c0d6427302f1403062267670ac28b9a36865d4c558b1f"},       // B8G8R8A8 16x16
        {"T_CubeArray", "d7ef33cfaeae3f9fba1c0d6427302f1403062267670ac28b9a36865d4c558b1f"},  // B8G8R8A8 16x16
        {"T_CurveAtlas", "b3161b177fa966621fdd74eaaf1788423bc59fa37b17533bf3df0478b5d6ee1e"}, // FloatRGBA 64x1
        {"T_FloatRGBA", "a6315bfe37b64466c576a92c895e5f71fb15a8bd68741113c7f0c833976f930e"},  // FloatRGBA 16x16
        {"T_G8", "d92188364a8fd8159161f6b95f2edace74db2edb02eef15369f7445b81ce3f31"},         // G8 64x64
        {"T_IES", "f7721524360322232937cff69886be54d18f94dc172627061757855971b5db36"},        // G8 16x16
        {"T_Mips", "3e4d6c62773cd1933b8771d4f567939fe2f20a9d21448aff8e819d814f25977b"},       // DXT1 64x64
        {"T_R16F", "836e65020516cbaf53820059711246176ce21e9a81fedec599228901c548635b"},       // R16F 16x16
        {"T_Streaming", "6e4ea6c169f7afcae52fd0708b688d2ac78f0dfbc9aa525929b966546ca7f956"},  // DXT1 512x512
        {"T_UDIM", "6b00a1860d53a5e9ce27036768e9436ea29d96cc62dd5eec3ac35b686e19e6b9"},       // DXT1 256x256
        {"T_Virtual", "6e4ea6c169f7afcae52fd0708b688d2ac78f0dfbc9aa525929b966546ca7f956"},    // DXT1 512x512, virtual
        {"T_Volume", "2730c0cce5fd42c828c41b926f1b3d43264d32ebf60007b08d450c528a86ba40"},     // B8G8R8A8 8x8
    };
    auto rows = nlohmann::json::parse(*call("list_textures", {{"query", ""}}));
    std::size_t checked = 0;
    for (const auto& row : rows) {
        const std::string path = row["path"];
        const std::string name = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(name);
        Answer read = call("read_texture", {{"index", row["index"]}});
        if (!read) continue;  // T_G16, whose format is not decoded
        auto preview = nlohmann::json::parse(*read);
        const std::string png = base64_decode(preview["png"].get<std::string>().substr(22));
        auto image = texture::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
        ASSERT_TRUE(image) << image.error();
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, image->rgba.data(), image->rgba.size());
        char hex[2 * crypto_hash_sha256_BYTES + 1];
        sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
        auto it = pinned.find(name);
        if (it == pinned.end()) {
            ADD_FAILURE() << "no pinned pixels";
            continue;
        }
        EXPECT_EQ(hex, it->second);
        ++checked;
    }
    EXPECT_EQ(checked, pinned.size());
}

// `png` (one IHDR, one IDAT, IEND, as stored_png writes it) with its image
// data deflated at the best compression.
std::vector<std::uint8_t> recompressed(const std::vector<std::uint8_t>& png, std::size_t filtered_bytes) {
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    constexpr std::size_t kIdat = 33;  // after the signature and IHDR
    std::vector<std::uint8_t> filtered(filtered_bytes);
    uLongf size = filtered.size();
    EXPECT_EQ(uncompress(filtered.data(), &size, png.data() + kIdat + 8, be32(kIdat)), Z_OK);
    std::vector<std::uint8_t> data(compressBound(filtered.size()));
    uLongf used = data.size();
    EXPECT_EQ(compress2(data.data(), &used, filtered.data(), size, 9), Z_OK);
    std::vector<std::uint8_t> out(png.begin(), png.begin() + kIdat);
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(used >> (8 * i)));
    const std::size_t start = out.size();
    out.insert(out.end(), {'I', 'D', 'A', 'T'});
    out.insert(out.end(), data.begin(), data.begin() + std::ptrdiff_t(used));
    const std::uint32_t crc = std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(crc >> (8 * i)));
    out.insert(out.end(), png.end() - 12, png.end());  // IEND
    return out;
}

// A texture's saved image is previewed no larger than its pixels as 8-bit
// RGBA: a file of 16 bits a sample stored without compression (a project may
// keep one of up to 160 MiB) or padded past its pixels is decoded and sent as
// a preview's mip is encoded; a file within that is sent as it is, and so is
// one that does not decode up to 64 KiB, while a larger one sends no image.
// The other fields stay the texture's.
TEST(TextureCommands, ASavedImageIsSentNoLargerThanItsPixelsAs8BitRgba) {
    testing::TempDir tmp;
    AppState state;
    open_one_texture(state, tmp, "Textures/T_Swapped",
                     {"PF_B8G8R8A8", 64, 64, 1, 0xFFFFFFFF, testkit::Picture::Gradient, 0});
    if (HasFatalFailure()) return;
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
    constexpr std::uint32_t kSide = 512;
    const std::vector<std::uint8_t> rgba = testkit::picture_rgba(testkit::Picture::Rings, kSide, kSide);
    // The file's rows as 8-bit RGBA, unfiltered and stored, with their framing.
    const std::uint64_t rows = (std::uint64_t{kSide} * 4 + 1) * kSide;
    const std::uint64_t bound = rows + rows / 256 + (64 << 10);
    std::vector<std::uint8_t> padded = testkit::stored_png(16, 16, testkit::picture_rgba(testkit::Picture::Rings, 16, 16));
    padded.resize(padded.size() + (1 << 20), 0);
    const std::vector<std::uint8_t> deep =
        recompressed(testkit::stored_png(kSide, kSide, rgba, 16), (std::size_t{kSide} * 8 + 1) * kSide);
    ASSERT_LT(deep.size(), bound / 2);
    // More pixels than a PNG may decode into: the header gives no size to
    // judge the file by.
    std::vector<std::uint8_t> huge_header = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                             0,    0,   0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 8, 6, 0, 0, 0};
    huge_header.resize(1 << 20, 0);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        bool as_is;
        std::uint32_t side;  // of the image sent, 0 for none
    };
    const Case cases[] = {
        {"16 bits a sample, stored", testkit::stored_png(kSide, kSide, rgba, 16), false, kSide},
        {"8 bits a sample, stored", testkit::stored_png(kSide, kSide, rgba), true, kSide},
        {"padded past its pixels", padded, false, 16},
        {"not a PNG", {0x89, 'P', 'N', 'G', 1, 2}, true, 0},
        {"a large file that is not a PNG", std::vector<std::uint8_t>(1 << 20, 0x89), false, 0},
        {"16 bits a sample, compressed under its pixels as 8-bit RGBA", deep, false, kSide},
        {"a header of 65,535 x 65,535 pixels on a large file that does not decode", huge_header, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto work = state.work.lock();
            ASSERT_TRUE(work);
            (**work).textures["Textures/T_Swapped"] = std::vector<unsigned char>(c.file.begin(), c.file.end());
        }
        Answer answer = dispatcher.invoke_sync("read_texture", Payload(nlohmann::json{{"index", 0}}));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_LE(answer->size(), bound / 3 * 4 + 1024) << "the file is " << c.file.size() << " bytes";
        const auto preview = nlohmann::json::parse(*answer);
        EXPECT_EQ(preview["width"], 64);
        EXPECT_EQ(preview["format"], "PF_B8G8R8A8");
        EXPECT_EQ(preview["replaced"], true);
        const std::string url = preview["png"];
        ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
        const std::string png = base64_decode(url.substr(22));
        if (c.as_is) EXPECT_EQ(png, std::string(c.file.begin(), c.file.end()));
        else EXPECT_LE(png.size(), c.side == 0 ? 0 : bound);
        if (c.side == 0) continue;
        auto sent = texture::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
        ASSERT_TRUE(sent) << sent.error();
        auto saved = texture::decode_png_rgba(c.file);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(sent->width, c.side);
        EXPECT_EQ(sent->rgba, saved->rgba);
        EXPECT_EQ(png.at(24), 8) << "the image sent has 8 bits a sample";
    }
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
    EXPECT_EQ(png_data_url(std::span(bytes, 2)), "data:image/png;base64,//4=");
    // Lengths around the pieces the encoder writes at a time, against libsodium.
    std::vector<std::uint8_t> noise(10000);
    randombytes_buf(noise.data(), noise.size());
    for (const std::size_t n : {3071u, 3072u, 3073u, 6145u, 10000u}) {
        std::string want(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(want.data(), want.size(), noise.data(), n, sodium_base64_VARIANT_ORIGINAL);
        want.pop_back();
        EXPECT_EQ(png_data_url(std::span(noise.data(), n)), "data:image/png;base64," + want) << n;
    }
}

}  // namespace
}  // namespace brundax::app
