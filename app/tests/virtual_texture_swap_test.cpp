// Virtual textures through the swap command and the build's texture step: a
// texture whose mips lie in several chunks is written where its tiles lie, and
// a header that claims more than its payload holds, or a table that names one
// stored tile from millions of positions, is answered at once.

#include <gtest/gtest.h>

#include "brundax/app/build.hpp"
#include "brundax/app/install.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/texture_commands.hpp"
#include "brundax/app/texture_swap.hpp"
#include "open_install.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"
#include "testkit/texture_builder.hpp"
#include "ue_texture/encode.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testkit::Picture;

class VirtualTextureSwap : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        testkit::ContainerSpec media{.name = "pakchunk1-Windows"};
        auto add = [&](const std::string& path, const testkit::BuiltTexture& t) {
            media.files.push_back(testkit::texture_package(path, t.package));
            media.files.push_back(testkit::texture_bulk(path, t.bulk));
        };
        // Four mips over two chunks: mips 0 and 1 in chunk 0, mips 2 and 3 in chunk 1.
        add("Textures/V_Chunks",
            testkit::build_virtual_texture("PF_B8G8R8A8", 64, 64, 8, 2, 4, Picture::Checker, {.chunks = 2}));
        // 128 x 128 in four tiles of 64 (8 KiB), whose tables claim 2^32 - 1 tiles each way.
        add("Textures/V_Wide", testkit::build_virtual_texture("PF_DXT1", 128, 128, 64, 0, 1, Picture::Gradient,
                                                              {.claimed_tiles = 0xFFFFFFFF}));
        // The same tiles under a header of 65536 x 65536.
        add("Textures/V_Huge", testkit::build_virtual_texture("PF_DXT1", 128, 128, 64, 0, 1, Picture::Gradient,
                                                              {.claimed_size = 65536}));
        // 4,194,304 x 1 in PF_G8 tiles of 1 pixel with a border of 7 (225 bytes) and
        // of 31 (3,969 bytes), one tile stored, named by 4096 runs from every position.
        for (std::uint32_t border : {7u, 31u})
            add("Textures/V_Repeat" + std::to_string(border),
                testkit::build_virtual_texture("PF_G8", 4194304, 1, 1, border, 1, Picture::Gradient,
                                               {.repeated_runs = 4096}));
        testkit::InstallSpec spec;
        spec.containers.push_back(std::move(media));
        const testkit::WrittenInstall installed = testkit::write_install(tmp / "Game", spec);
        auto opened = open_install(installed.paks_dir.string(), "", state);
        ASSERT_TRUE(opened) << opened.error();
        auto rows = list_textures(state, "");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 5u);
        for (const TextureEntry& r : *rows) index[r.path] = r.index;
    }

    // The texture's metadata and bulk payload as the installation holds them.
    std::pair<texture::TextureMetadata, std::vector<std::uint8_t>> installed(const std::string& path) {
        auto guard = state.install.lock();
        const Install& in = ***guard;
        auto package = texture_package_bytes(in, index[path]);
        EXPECT_TRUE(package);
        auto header = texture::zen_header_size(*package);
        EXPECT_TRUE(header);
        auto meta = texture::parse_texture_metadata(std::span<const std::uint8_t>(*package).subspan(*header));
        EXPECT_TRUE(meta) << meta.error();
        auto bulk = texture_bulk_bytes(in, index[path]);
        EXPECT_TRUE(bulk);
        return {*meta, std::vector<std::uint8_t>(bulk->begin(), bulk->end())};
    }

    std::vector<unsigned char> png_of(const texture::RgbaImage& image) {
        auto png = texture::encode_png_rgba(image);
        EXPECT_TRUE(png);
        return {png->begin(), png->end()};
    }

    fs::path write_png(const std::string& name, const texture::RgbaImage& image) {
        const auto bytes = png_of(image);
        const fs::path p = tmp / name;
        testing::write_text(p, std::string(bytes.begin(), bytes.end()));
        return p;
    }

    std::map<std::string, std::uint64_t> index;
    AppState state;
};

texture::RgbaImage picture(std::uint32_t size, Picture p) { return {size, size, testkit::picture_rgba(p, size, size)}; }

TEST_F(VirtualTextureSwap, AVirtualTextureOverTwoChunksSwapsAndBuildsWithEveryMipInPlace) {
    const auto [meta, bulk] = installed("Textures/V_Chunks");
    const auto& vt = std::get<texture::VirtualTextureLayout>(meta.layout);
    ASSERT_EQ(vt.chunk_sizes.size(), 2u);
    EXPECT_EQ(vt.chunk_index, (std::vector<std::uint32_t>{0, 0, 1, 1}));
    // Every mip of the installed texture decodes to the picture it was made from.
    for (std::uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("installed mip " + std::to_string(k));
        auto mip = texture::decode_texture_mip(meta, bulk, k);
        ASSERT_TRUE(mip) << mip.error();
        EXPECT_EQ(mip->rgba, testkit::picture_rgba(Picture::Checker, 64 >> k, 64 >> k));
    }

    const texture::RgbaImage image = picture(64, Picture::Rings);
    auto swapped = swap_texture(state, index["Textures/V_Chunks"], write_png("rings.png", image).string());
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(swapped->mips, 4u);
    EXPECT_EQ(swapped->error, 0.0);

    // The build writes every mip where the decoder reads it.
    SavedTextureMap saved{{"Textures/V_Chunks", png_of(image)}};
    std::vector<EditedChunk> chunks;
    {
        auto guard = state.install.lock();
        auto applied = apply_texture_swap(***guard, saved, chunks);
        ASSERT_TRUE(applied) << applied.error();
    }
    ASSERT_EQ(chunks.size(), 1u);
    const std::vector<std::uint8_t>& built = chunks[0].chunk.payload;
    ASSERT_EQ(built.size(), bulk.size());
    texture::RgbaImage level = texture::resize_rgba_area(image, 64, 64);
    for (std::uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("built mip " + std::to_string(k));
        if (k > 0) level = texture::resize_rgba_area(level, 64 >> k, 64 >> k);
        auto mip = texture::decode_texture_mip(meta, built, k);
        ASSERT_TRUE(mip) << mip.error();
        EXPECT_EQ(mip->rgba, level.rgba);
    }
    // The bytes that lead each chunk are not tiles and stay as they were.
    for (std::size_t at : {std::size_t{0}, std::size_t{vt.chunk_sizes[0]}})
        EXPECT_TRUE(std::equal(built.begin() + at, built.begin() + at + 32, bulk.begin() + at)) << at;
}

TEST_F(VirtualTextureSwap, AHeaderThatClaimsMoreThanItsPayloadIsAnsweredAtOnce) {
    const texture::RgbaImage black{128, 128, std::vector<std::uint8_t>(128 * 128 * 4, 0)};
    const fs::path png = write_png("black.png", black);

    // Four tiles lie inside the mip; the table's claim is not walked.
    auto wide = swap_texture(state, index["Textures/V_Wide"], png.string());
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(wide->mips, 1u);

    auto huge = swap_texture(state, index["Textures/V_Huge"], png.string());
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "virtual-texture mip 0 (65536x65536) is too large to rewrite");

    // The build's texture step runs the same rewrite.
    for (const char* path : {"Textures/V_Wide", "Textures/V_Huge"}) {
        SCOPED_TRACE(path);
        SavedTextureMap saved{{path, png_of(black)}};
        std::vector<EditedChunk> chunks;
        auto guard = state.install.lock();
        auto applied = apply_texture_swap(***guard, saved, chunks);
        if (std::string(path) == "Textures/V_Wide") {
            ASSERT_TRUE(applied) << applied.error();
            EXPECT_EQ(chunks.size(), 1u);
        } else {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error(), "Textures/V_Huge: virtual-texture mip 0 (65536x65536) is too large to rewrite");
        }
    }
}

// The table's addresses keep 12 bits of each coordinate, so past tile 4095 the
// runs start over and the one stored tile lands at every one of the 4,194,304
// positions. The preview, the export, the swap and the build refuse such a grid
// before walking it.
TEST_F(VirtualTextureSwap, ATableThatNamesOneTileFromMillionsOfPositionsIsRefusedAtOnce) {
    const std::string refusal = "implausible virtual-texture header";
    const texture::RgbaImage grey{4, 4, std::vector<std::uint8_t>(64, 128)};
    const fs::path png = write_png("grey.png", grey);
    for (const char* path : {"Textures/V_Repeat7", "Textures/V_Repeat31"}) {
        SCOPED_TRACE(path);
        auto preview = read_texture(state, index[path]);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error(), refusal);
        auto exported = export_texture(state, index[path], (tmp / "out.png").string());
        ASSERT_FALSE(exported);
        EXPECT_EQ(exported.error(), refusal);
        EXPECT_FALSE(fs::exists(tmp / "out.png"));
        auto swapped = swap_texture(state, index[path], png.string());
        ASSERT_FALSE(swapped);
        EXPECT_EQ(swapped.error(), refusal);

        // A swap of it saved in a project stops the build with the same reason.
        const fs::path root = tmp / (std::string("mod-") + (path + 10));
        ASSERT_TRUE(create_project(root, Meta{1, "Repeat", "repeat", "1.0.0", ""}));
        const auto bytes = png_of(grey);
        testing::write_text(root / "textures" / (std::string(path) + ".png"), std::string(bytes.begin(), bytes.end()));
        testing::write_text(root / "edits.json", render_edits_file(EditsFile{1, {}, {}, {{path}}}));
        auto opened = project_open(state, root.string());
        ASSERT_TRUE(opened) << opened.error();
        auto built = build_mod_package(state, false);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), std::string(path) + ": " + refusal);
    }
}

}  // namespace
}  // namespace brundax::app
