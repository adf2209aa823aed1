// End to end through brundax-cmd: open the sample installation, start the
// stand-in game, ask the live status, poke a field, see the game's memory hold
// the new bytes, poke again through the cached base, move the tag and see the
// rescan. The runner is shown the stand-in game alone (BRUNDAX_PROC_DIR).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/fake_game.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// One brundax-cmd process, spoken to line by line.
class Runner {
public:
    Runner(const fs::path& home, const fs::path& proc_dir) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> env_text = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                             "BRUNDAX_PROC_DIR=" + proc_dir.string()};
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string program = BRUNDAX_BINARY_DIR "/bin/brundax-cmd";
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start brundax-cmd");
    }
    ~Runner() {
        ::close(to_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(from_);
    }

    json call(const std::string& cmd, json args = json::object()) {
        const std::string line = json{{"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
        for (;;) {
            const auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                json answer = json::parse(pending_.substr(0, nl));
                pending_.erase(0, nl + 1);
                return answer;
            }
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 120000) <= 0) throw std::runtime_error("brundax-cmd did not answer");
            char buf[65536];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("brundax-cmd ended");
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

TEST(LiveEndToEnd, PokeThroughTheRunnerIntoTheStandInGame) {
    testkit::TempDir tmp;
    auto written = testkit::write_install(tmp.path() / "game", sample::sample_install_spec());
    auto built = build_install(written.paks_dir.string(), "");
    ASSERT_TRUE(built);
    auto rifle = find_tag(**built, "weapon", "objects/weapons/rifle");
    ASSERT_TRUE(rifle);
    auto bytes = tag_chunk_bytes(**built, (*built)->tags[*rifle], false);
    ASSERT_TRUE(bytes);

    fs::create_directories(tmp.path() / "home");
    fs::create_directories(tmp.path() / "no-game");
    testkit::FakeGame game(BRUNDAX_FAKE_GAME, *bytes, tmp.path() / "fake");
    Runner runner(tmp.path() / "home", game.proc_dir());

    ASSERT_TRUE(runner.call("open_install", {{"paks", written.paks_dir.string()}, {"oodle", ""}}).contains("ok"));
    json status = runner.call("live_status");
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    EXPECT_EQ(status["ok"], (json{{"running", true}, {"pid", game.pid()}, {"located", 0}}));

    // The field's offset in the tag's bytes.
    auto split = tag::split_tag_container(*bytes);
    auto layout = tag::read_tag_layout(split->payload);
    auto data = tag::read_tag_data(split->payload, *layout);
    auto field = tag::resolve_tag_field_path(*layout, *bytes, *data, "ammo");
    ASSERT_TRUE(field);
    const std::uint64_t ammo = field->offset;
    const std::string before = game.read_hex(ammo, 4);

    json first = runner.call("live_poke", {{"index", *rifle}, {"path", "ammo"}, {"value", "601"}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_EQ(first["ok"]["was"], before);
    EXPECT_EQ(first["ok"]["now"], "59020000");
    EXPECT_EQ(first["ok"]["scanned"], true);
    char base[32];
    std::snprintf(base, sizeof base, "0x%llX", static_cast<unsigned long long>(game.base()));
    EXPECT_EQ(first["ok"]["base"], base);
    EXPECT_EQ(game.read_hex(ammo, 4), "59020000");
    EXPECT_EQ(runner.call("live_status")["ok"]["located"], 1);

    json second = runner.call("live_poke", {{"index", *rifle}, {"path", "ammo"}, {"value", "602"}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_EQ(second["ok"]["scanned"], false);
    EXPECT_EQ(second["ok"]["base"], base);
    EXPECT_EQ(game.read_hex(ammo, 4), "5a020000");

    game.move();
    json third = runner.call("live_poke", {{"index", *rifle}, {"path", "ammo"}, {"value", "603"}});
    ASSERT_TRUE(third.contains("ok")) << third.dump();
    EXPECT_EQ(third["ok"]["scanned"], true);
    EXPECT_NE(third["ok"]["base"], base);
    EXPECT_EQ(game.read_hex(ammo, 4), "5b020000");

    // Nothing of a poke is saved as an edit.
    EXPECT_EQ(runner.call("read_tag", {{"index", *rifle}})["ok"]["edited"], json::array());
    EXPECT_EQ(runner.call("live_forget"), (json{{"ok", nullptr}}));
    EXPECT_EQ(runner.call("live_status")["ok"]["located"], 0);
    EXPECT_EQ(runner.call("live_poke", {{"index", *rifle}, {"path", "label"}, {"value", "x"}})["error"],
              "label is a string id stored in a trailing section, so changing it resizes the tag. That cannot be "
              "poked into a running game \u2014 test it with a rebuild.");
}

}  // namespace
}  // namespace brundax::app
