// A texture swap belongs to the project that was open when it began: another
// project opened, the project closed or the texture reverted while it encodes
// means nothing is recorded. And a saved swap can be reverted by its path,
// also one whose texture the installation no longer has.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <latch>
#include <map>
#include <memory>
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
#include "brundax/app/runtime.hpp"
#include "brundax/app/texture_swap.hpp"
#include "runner_session.hpp"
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
        paks = installed.paks_dir;
        auto opened = open_install(installed.paks_dir.string(), "", state);
        ASSERT_TRUE(opened) << opened.error();

        const texture::RgbaImage image{64, 64, testkit::picture_rgba(testkit::Picture::Checker, 64, 64)};
        auto bytes = texture::encode_png_rgba(image);
        ASSERT_TRUE(bytes);
        png.assign(bytes->begin(), bytes->end());
        write_text(tmp / "new.png", png);
        for (const char* name : {"a", "b"})
            ASSERT_TRUE(create_project(tmp / name, Meta{1, name, std::string("mod-") + name, "1.0.0", ""}));

        // Another installation, whose texture 0 has another path.
        testkit::ContainerSpec other{.name = "pakchunk1-Windows"};
        other.files.push_back(testkit::texture_package("Textures/B_Other", t.package));
        other.files.push_back(testkit::texture_bulk("Textures/B_Other", t.bulk));
        testkit::InstallSpec other_spec;
        other_spec.containers.push_back(std::move(other));
        other_paks = testkit::write_install(tmp / "Other", other_spec).paks_dir;

        const texture::RgbaImage gradient{64, 64, testkit::picture_rgba(testkit::Picture::Gradient, 64, 64)};
        auto gradient_bytes = texture::encode_png_rgba(gradient);
        ASSERT_TRUE(gradient_bytes);
        second_png.assign(gradient_bytes->begin(), gradient_bytes->end());
        write_text(tmp / "second.png", second_png);
    }

    Answer call(const char* cmd, nlohmann::json args) { return dispatcher.invoke_sync(cmd, Payload(std::move(args))); }

    // The texture list of a project's edits.json.
    nlohmann::json listed(const char* name) {
        auto edits = nlohmann::json::parse(read_text(tmp / name / "edits.json"));
        return edits.contains("textures") ? edits["textures"] : nlohmann::json::array();
    }

    // Neither project's folder nor the work held in memory records a swap.
    // The paths of the swaps saved in memory, in key order.
    std::vector<std::string> saved_texture_paths() {
        std::vector<std::string> out;
        for (const auto& [path, bytes] : (**state.work.lock()).textures) out.push_back(path);
        return out;
    }

    void expect_no_swap_saved() {
        for (const char* name : {"a", "b"}) {
            EXPECT_EQ(listed(name), nlohmann::json::array()) << name;
            EXPECT_FALSE(fs::exists(tmp / name / "textures/Textures/A_Dxt1.png")) << name;
        }
        auto work = state.work.lock();
        ASSERT_TRUE(work);
        EXPECT_TRUE((**work).textures.empty());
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
    std::string png, second_png;
    fs::path paks, other_paks;
};

// Keeps every worker of the runtime busy until let_go(), so that a task
// spawned meanwhile starts only after what the test does in between.
class HeldWorkers {
public:
    HeldWorkers() {
        Dispatcher::wait_idle();
        Runtime& runtime = Runtime::get();
        const std::size_t n = runtime.worker_count();
        std::shared_future<void> go = release_.get_future().share();
        auto holding = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(n));
        for (std::size_t i = 0; i < n; ++i)
            runtime.spawn([go, holding] {
                holding->count_down();
                go.wait();
            });
        holding->wait();  // a worker that holds takes no other task, so all of them hold
    }
    ~HeldWorkers() { let_go(); }
    void let_go() {
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

// A swap belongs to the project open when it was asked for, not to the one
// open when its task gets to run: a command that follows it (and runs first,
// being synchronous) is judged as coming after it.
TEST_F(SwapInProject, ASwapBelongsToTheProjectOpenWhenItWasAskedFor) {
    struct Case {
        const char* what;
        const char* next;
        nlohmann::json args;
        bool lands;
    };
    const Case cases[] = {
        {"another project opened", "project_open", {{"dir", (tmp / "b").string()}}, false},
        {"the project closed", "project_close", nlohmann::json::object(), false},
        {"the texture reverted", "revert_texture", {{"index", 0}}, false},
        {"nothing changed", "project_status", nlohmann::json::object(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(call("project_open", {{"dir", (tmp / "a").string()}}));
        std::promise<Answer> swapped;
        {
            HeldWorkers held;
            dispatcher.invoke("swap_texture", nlohmann::json{{"index", 0}, {"image", (tmp / "new.png").string()}},
                              Responder([&](Answer a) { swapped.set_value(std::move(a)); }));
            Answer next = call(c.next, c.args);
            EXPECT_TRUE(next) << next.error();
        }
        Answer swap = swapped.get_future().get();
        if (c.lands) {
            ASSERT_TRUE(swap) << swap.error();
            EXPECT_EQ(listed("a"), nlohmann::json::parse(R"([{"path": "Textures/A_Dxt1"}])"));
            EXPECT_EQ(read_text(tmp / "a/textures/Textures/A_Dxt1.png"), png);
            continue;
        }
        ASSERT_FALSE(swap);
        EXPECT_EQ(swap.error(), kProjectChangedDuringSwap);
        expect_no_swap_saved();
    }
}

// A request line for the command runner.
nlohmann::json req(const char* id, const char* cmd, nlohmann::json args) {
    return nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// The same through the command runner, which reads the swap and the next
// project_open before the swap's task runs: its one worker is held by a swap
// whose image is a FIFO until project_open has answered.
TEST_F(SwapInProject, ThroughTheRunnerASwapStaysWithTheProjectItWasAskedIn) {
    const fs::path fifo = tmp / "hold.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(tmp / "home");
    testing::RunnerProcess runner(tmp / "home", {"BRUNDAX_WORKER_THREADS=1"});
    ASSERT_TRUE(runner.started());
    runner.send(std::vector<nlohmann::json>{
        req("install", "open_install", {{"paks", paks.string()}, {"oodle", ""}}),
        req("a", "project_open", {{"dir", (tmp / "a").string()}}),
        req("hold", "swap_texture", {{"index", 0}, {"image", fifo.string()}}),
        req("swap", "swap_texture", {{"index", 0}, {"image", (tmp / "new.png").string()}}),
        req("b", "project_open", {{"dir", (tmp / "b").string()}}),
    });
    std::map<std::string, nlohmann::json> answers;
    auto take = [&] {
        auto line = runner.answer();
        if (!line) return false;
        auto a = nlohmann::json::parse(*line);
        answers[a.value("id", "")] = a;
        return true;
    };
    while (!answers.contains("b") && take()) {
    }
    // The held swap's image ends empty, which frees the worker for the other
    // swap. (Without an answer to "b" the runner has ended: no one would
    // open the FIFO.)
    ASSERT_TRUE(answers.contains("b"));
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    runner.end_input();
    while (take()) {
    }
    for (const char* id : {"install", "a", "b"}) EXPECT_TRUE(answers[id].contains("ok")) << answers[id];
    EXPECT_TRUE(answers["hold"].contains("error")) << answers["hold"];
    EXPECT_EQ(answers["swap"], nlohmann::json({{"id", "swap"}, {"error", kProjectChangedDuringSwap}}));
    for (const char* name : {"a", "b"}) {
        EXPECT_EQ(listed(name), nlohmann::json::array()) << name;
        EXPECT_FALSE(fs::exists(tmp / name / "textures/Textures/A_Dxt1.png")) << name;
    }
}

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
        expect_no_swap_saved();
    }

    // Nothing changing meanwhile, the swap lands in the open project.
    ASSERT_TRUE(project_open(state, (tmp / "a").string()));
    auto swapped = swap_with([] {});
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(listed("a"), nlohmann::json::parse(R"([{"path": "Textures/A_Dxt1"}])"));
    EXPECT_EQ(read_text(tmp / "a/textures/Textures/A_Dxt1.png"), png);
}

// A swap belongs to the installation open when it was asked for: another one
// opened before its task reads the texture is not read from (its texture 0 is
// another texture), and nothing is saved.
TEST_F(SwapInProject, ASwapBelongsToTheInstallationOpenWhenItWasAskedFor) {
    ASSERT_TRUE(call("project_open", {{"dir", (tmp / "a").string()}}));
    std::promise<Answer> swapped;
    {
        HeldWorkers held;
        dispatcher.invoke("swap_texture", nlohmann::json{{"index", 0}, {"image", (tmp / "new.png").string()}},
                          Responder([&](Answer a) { swapped.set_value(std::move(a)); }));
        Answer opened = call("open_install", {{"paks", other_paks.string()}, {"oodle", ""}});
        ASSERT_TRUE(opened) << opened.error();
    }
    Answer swap = swapped.get_future().get();
    ASSERT_FALSE(swap);
    EXPECT_EQ(swap.error(), "Textures/A_Dxt1: another installation was opened after this swap was asked for; "
                            "nothing was saved");
    expect_no_swap_saved();
    EXPECT_FALSE(fs::exists(tmp / "a/textures/Textures/B_Other.png"));

    // Asked for in the installation open now, it lands.
    Answer again = call("swap_texture", {{"index", 0}, {"image", (tmp / "new.png").string()}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(listed("a"), nlohmann::json::parse(R"([{"path": "Textures/B_Other"}])"));
}

// Of two swaps of one texture, the one asked for last is kept: the earlier,
// held on its image until the later has been saved, lands after it and is
// refused, as a revert would refuse it.
TEST_F(SwapInProject, TheSwapAskedForLastIsKeptWhicheverLandsLast) {
    ASSERT_TRUE(call("project_open", {{"dir", (tmp / "a").string()}}));
    const fs::path fifo = tmp / "first.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::promise<Answer> first;
    dispatcher.invoke("swap_texture", nlohmann::json{{"index", 0}, {"image", fifo.string()}},
                      Responder([&](Answer a) { first.set_value(std::move(a)); }));
    Answer second = call("swap_texture", {{"index", 0}, {"image", (tmp / "second.png").string()}});
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the first swap reads it
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        EXPECT_EQ(::write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
        ::close(fd);
    }
    Answer late = first.get_future().get();
    ASSERT_TRUE(second) << second.error();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Textures/A_Dxt1: a swap of this texture asked for later was saved first; "
                            "this one was not saved");
    EXPECT_EQ(read_text(tmp / "a/textures/Textures/A_Dxt1.png"), second_png);
    {
        auto work = state.work.lock();
        ASSERT_TRUE(work);
        EXPECT_EQ((**work).textures.at("Textures/A_Dxt1"), std::vector<unsigned char>(second_png.begin(), second_png.end()));
    }
    // In the order they were asked for, both land and the second stays.
    ASSERT_TRUE(call("swap_texture", {{"index", 0}, {"image", (tmp / "new.png").string()}}));
    ASSERT_TRUE(call("swap_texture", {{"index", 0}, {"image", (tmp / "second.png").string()}}));
    EXPECT_EQ(read_text(tmp / "a/textures/Textures/A_Dxt1.png"), second_png);
}

// Both through the command runner, which reads the requests before their
// tasks run: a swap held on a FIFO image keeps the installation it was asked
// in and gives way to a later swap of its texture.
TEST_F(SwapInProject, ThroughTheRunnerASwapKeepsItsInstallationAndGivesWayToALaterOne) {
    const fs::path hold = tmp / "hold.png", first = tmp / "first.png";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    fs::create_directories(tmp / "home");
    testing::RunnerProcess runner(tmp / "home", {"BRUNDAX_WORKER_THREADS=2"});
    ASSERT_TRUE(runner.started());
    std::map<std::string, nlohmann::json> answers;
    auto take_until = [&](const char* id) {
        while (!answers.contains(id)) {
            auto line = runner.answer();
            if (!line) return false;
            auto a = nlohmann::json::parse(*line);
            answers[a.value("id", "")] = a;
        }
        return true;
    };
    auto feed = [](const fs::path& fifo, const std::string& bytes) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        if (fd < 0) return;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    runner.send(std::vector<nlohmann::json>{
        req("install", "open_install", {{"paks", paks.string()}, {"oodle", ""}}),
        req("a", "project_open", {{"dir", (tmp / "a").string()}}),
        req("first", "swap_texture", {{"index", 0}, {"image", first.string()}}),
        req("second", "swap_texture", {{"index", 0}, {"image", (tmp / "second.png").string()}}),
    });
    ASSERT_TRUE(take_until("second"));
    feed(first, png);
    ASSERT_TRUE(take_until("first"));
    EXPECT_EQ(answers["first"], nlohmann::json({{"id", "first"},
                                                {"error", "Textures/A_Dxt1: a swap of this texture asked for later "
                                                          "was saved first; this one was not saved"}}));
    EXPECT_TRUE(answers["second"].contains("ok")) << answers["second"];
    EXPECT_EQ(read_text(tmp / "a/textures/Textures/A_Dxt1.png"), second_png);

    // Both workers held by swaps on FIFO images (answered "not a PNG" once
    // let go), so that the swap after them runs once the other installation
    // has been opened.
    runner.send(std::vector<nlohmann::json>{
        req("hold", "swap_texture", {{"index", 0}, {"image", hold.string()}}),
        req("hold2", "swap_texture", {{"index", 0}, {"image", first.string()}}),
        req("other", "swap_texture", {{"index", 0}, {"image", (tmp / "new.png").string()}}),
        req("b", "open_install", {{"paks", other_paks.string()}, {"oodle", ""}}),
    });
    ASSERT_TRUE(take_until("b"));
    feed(hold, "");
    feed(first, "");
    runner.end_input();
    ASSERT_TRUE(take_until("other"));
    EXPECT_TRUE(answers["b"].contains("ok")) << answers["b"];
    EXPECT_EQ(answers["other"], nlohmann::json({{"id", "other"},
                                                {"error", "Textures/A_Dxt1: another installation was opened after "
                                                          "this swap was asked for; nothing was saved"}}));
    EXPECT_EQ(listed("a"), nlohmann::json::parse(R"([{"path": "Textures/A_Dxt1"}])"));
    EXPECT_FALSE(fs::exists(tmp / "a/textures/Textures/B_Other.png"));
    EXPECT_EQ(read_text(tmp / "a/textures/Textures/A_Dxt1.png"), second_png);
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

// Two texture paths whose images would be kept in one file ("A_Dxt1" and
// "A(Dxt1" both make A_Dxt1.png): the second swap is refused while the first
// is saved, and a project that lists both opens without the second.
TEST_F(SwapInProject, ASecondSwapIntoATakenImageFileIsRefused) {
    const fs::path dir = tmp / "a";
    const std::string file = "textures/Textures/A_Dxt1.png", old_image = "old";
    write_text(dir / file, old_image);
    ASSERT_TRUE(save_edits(dir, {}, {}, {{"Textures/A(Dxt1"}}));
    const std::string edits_before = read_text(dir / "edits.json");
    ASSERT_TRUE(project_open(state, dir.string()));
    auto swapped = swap_texture(state, 0, (tmp / "new.png").string());
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), "Textures/A_Dxt1: its image would be kept in the same file as the saved swap of "
                               "\"Textures/A(Dxt1\", " + file + " \u2014 revert that swap first");
    EXPECT_EQ(saved_texture_paths(), std::vector<std::string>{"Textures/A(Dxt1"});
    EXPECT_EQ(read_text(dir / "edits.json"), edits_before);
    EXPECT_EQ(read_text(dir / file), old_image);
    // Once that one is reverted, the swap goes in.
    ASSERT_TRUE(revert_texture(state, std::nullopt, std::string("Textures/A(Dxt1")));
    ASSERT_TRUE(swap_texture(state, 0, (tmp / "new.png").string()));
    EXPECT_EQ(saved_texture_paths(), std::vector<std::string>{"Textures/A_Dxt1"});
}

TEST_F(SwapInProject, OpeningLeavesOutTheSecondOfTwoSwapsInOneImageFileAndSaysSo) {
    const fs::path dir = tmp / "a";
    const fs::path file = dir / "textures/Textures/A_Dxt1.png";
    write_text(file, png);
    ASSERT_TRUE(save_edits(dir, {{"weapon", "objects/weapons/rifle", "damage", "1"}}, {},
                           {{"Textures/A_Dxt1"}, {"Textures/A(Dxt1"}}));
    auto opened = project_open(state, dir.string());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->warnings,
              std::vector<std::string>{"Textures/A(Dxt1: the texture keeps its image in the same file as "
                                       "\"Textures/A_Dxt1\", " + file.string() +
                                       ", so its swap was left out \u2014 swap the texture again to keep it"});
    EXPECT_EQ(saved_texture_paths(), std::vector<std::string>{"Textures/A_Dxt1"});
    EXPECT_EQ((**state.work.lock()).edits.size(), 1u);
}

}  // namespace
}  // namespace brundax::app
