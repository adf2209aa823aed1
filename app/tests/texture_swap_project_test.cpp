// A texture swap belongs to the project that was open when it began: another
// project opened, the project closed or the texture reverted while it encodes
// means nothing is recorded. And a saved swap can be reverted by its path,
// also one whose texture the installation no longer has.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "brundax/app/build.hpp"
#include "brundax/app/command_table.hpp"
#include "brundax/app/dispatcher.hpp"
#include "brundax/app/install_commands.hpp"
#include "brundax/app/project.hpp"
#include "brundax/app/project_commands.hpp"
#include "brundax/app/texture_swap.hpp"
#include "test_places.hpp"
#include "testkit/install.hpp"
#include "testkit/texture_builder.hpp"
#include "ue_texture/texture.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class SwapInProject : public testing::PlacesFixture {
protected:
    void SetUp() override {
        PlacesFixture::SetUp();
        testkit::ContainerSpec media{.name = "pakchunk1-Windows"};
        const testkit::BuiltTexture t =
            testkit::build_texture({"PF_DXT1", 64, 64, 7, 0xFFFFFFFF, testkit::Picture::Gradient, 0});
        media.files.push_back(testkit::texture_package("Textures/A_Dxt1", t.package));
        media.files.push_back(testkit::texture_bulk("Textures/A_Dxt1", t.bulk));
        testkit::InstallSpec spec;
        spec.containers.push_back(std::move(media));
        const auto installed = testkit::write_install(tmp / "Game", spec);
        auto opened = open_install(installed.paks_dir.string(), "", state);
        ASSERT_TRUE(opened) << opened.error();

        const texture::RgbaImage image{64, 64, testkit::picture_rgba(testkit::Picture::Checker, 64, 64)};
        auto bytes = texture::encode_png_rgba(image);
        ASSERT_TRUE(bytes);
        png.assign(bytes->begin(), bytes->end());
        write_text(tmp / "new.png", png);
        for (const char* name : {"a", "b"})
            ASSERT_TRUE(create_project(tmp / name, Meta{1, name, std::string("mod-") + name, "1.0.0", ""}));
    }

    Answer call(const char* cmd, nlohmann::json args) { return dispatcher.invoke_sync(cmd, Payload(std::move(args))); }

    // The texture list of a project's edits.json.
    nlohmann::json listed(const char* name) {
        auto edits = nlohmann::json::parse(read_text(tmp / name / "edits.json"));
        return edits.contains("textures") ? edits["textures"] : nlohmann::json::array();
    }

    // A swap whose image is a FIFO: it waits for the image's bytes, which are
    // sent only after `meanwhile` ran. Opening the FIFO for writing returns
    // once the swap opened it for reading, so by then the swap has begun.
    Expected<TextureSwapResult, std::string> swap_with(const std::function<void()>& meanwhile) {
        const fs::path fifo = tmp / "slow.png";
        fs::remove(fifo);
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::optional<Expected<TextureSwapResult, std::string>> result;
        std::thread swap([&] { result = swap_texture(state, 0, fifo.string()); });
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        meanwhile();
        EXPECT_EQ(::write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
        ::close(fd);
        swap.join();
        return std::move(*result);
    }

    AppState state;
    Dispatcher dispatcher{command_table(), state, live::create_live_state()};
    std::string png;
};

TEST_F(SwapInProject, ASwapIsRecordedOnlyInTheProjectItBeganIn) {
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"another project opened", [this] { ASSERT_TRUE(project_open(state, (tmp / "b").string())); }},
        {"the project closed", [this] { ASSERT_TRUE(project_close(state)); }},
        {"the texture reverted", [this] { ASSERT_TRUE(revert_texture(state, 0)); }},
        {"the texture reverted by path",
         [this] { ASSERT_TRUE(call("revert_texture", {{"path", "Textures/A_Dxt1"}})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(project_open(state, (tmp / "a").string()));
        auto refused = swap_with(c.meanwhile);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the mod project changed while the texture was encoding; nothing was saved");
        for (const char* name : {"a", "b"}) {
            EXPECT_EQ(listed(name), nlohmann::json::array()) << name;
            EXPECT_FALSE(fs::exists(tmp / name / "textures/Textures/A_Dxt1.png")) << name;
        }
        auto work = state.work.lock();
        ASSERT_TRUE(work);
        EXPECT_TRUE((**work).textures.empty());
    }

    // Nothing changing meanwhile, the swap lands in the open project.
    ASSERT_TRUE(project_open(state, (tmp / "a").string()));
    auto swapped = swap_with([] {});
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(listed("a"), nlohmann::json::parse(R"([{"path": "Textures/A_Dxt1"}])"));
    EXPECT_EQ(read_text(tmp / "a/textures/Textures/A_Dxt1.png"), png);
}

// The changes list's "×" on a texture row: the saved swap goes by its path,
// also when the installation has no such texture (a stale swap that a build
// refuses until it is reverted).
TEST_F(SwapInProject, ASavedSwapIsRevertedByItsPath) {
    write_text(tmp / "a/textures/Textures/Gone.png", png);
    write_text(tmp / "a/edits.json", render_edits_file(EditsFile{1, {}, {}, {{"Textures/Gone"}}}));
    ASSERT_TRUE(project_open(state, (tmp / "a").string()));
    ASSERT_TRUE(swap_texture(state, 0, (tmp / "new.png").string()));
    auto status = project_status(state);
    ASSERT_TRUE(status && *status);
    ASSERT_EQ((*status)->textures.size(), 2u);
    EXPECT_EQ((*status)->textures[1].path, "Textures/Gone");
    EXPECT_FALSE((*status)->textures[1].index.has_value());
    EXPECT_EQ(build_mod_package(state, false).error(),
              "Textures/Gone: not present in this installation \u2014 revert the stale swap first");

    Answer reverted = call("revert_texture", {{"path", "Textures/Gone"}});
    ASSERT_TRUE(reverted) << reverted.error();
    EXPECT_EQ(*reverted, "null");
    EXPECT_FALSE(fs::exists(tmp / "a/textures/Textures/Gone.png"));
    EXPECT_EQ(listed("a"), nlohmann::json::parse(R"([{"path": "Textures/A_Dxt1"}])"));
    status = project_status(state);
    ASSERT_EQ((*status)->textures.size(), 1u);
    EXPECT_TRUE(build_mod_package(state, false)) << "the stale swap no longer stops the build";

    // The path as the saved work names it; a path with no swap changes nothing.
    ASSERT_TRUE(call("revert_texture", {{"path", "Textures/Nothing"}}));
    EXPECT_EQ(listed("a"), nlohmann::json::parse(R"([{"path": "Textures/A_Dxt1"}])"));
    ASSERT_TRUE(call("revert_texture", {{"path", "Textures/A_Dxt1"}, {"index", nullptr}}));
    EXPECT_EQ(listed("a"), nlohmann::json::array());

    // An index or a path: one of them.
    EXPECT_EQ(call("revert_texture", nlohmann::json::object()).error(), kRevertTextureNeedsOne);
    EXPECT_EQ(call("revert_texture", {{"index", 0}, {"path", "Textures/A_Dxt1"}}).error(), kRevertTextureNeedsOne);
    EXPECT_EQ(call("revert_texture", {{"index", -1}}).error().rfind("invalid args `index` for command `revert_texture`", 0),
              0u);
}

}  // namespace
}  // namespace brundax::app
