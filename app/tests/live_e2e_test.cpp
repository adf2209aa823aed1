// End to end through brundax-cmd: open the sample installation, start the
// stand-in game, ask the live status, poke a field, see the game's memory hold
// the new bytes, poke again through the cached base, move the tag and see the
// rescan. The runner is shown the stand-in game alone (BRUNDAX_PROC_DIR).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "blam_tag/path.hpp"
#include "blam_tag/tag.hpp"
#include "brundax/app/catalog.hpp"
#include "brundax/app/install.hpp"
#include "brundax/sample/sample_install.hpp"
#include "brundax_testkit/fake_game.hpp"
#include "runner_session.hpp"

namespace brundax::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The sample installation written to a temporary folder, and the rifle's bytes in it.
class LiveEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        written = testkit::write_install(tmp.path() / "game", sample::sample_install_spec());
        auto built = build_install(written.paks_dir.string(), "");
        ASSERT_TRUE(built);
        auto found = find_tag(**built, "weapon", "objects/weapons/rifle");
        ASSERT_TRUE(found);
        rifle = *found;
        auto read = tag_chunk_bytes(**built, (*built)->tags[rifle], false);
        ASSERT_TRUE(read);
        bytes = std::move(*read);
        fs::create_directories(tmp.path() / "home");
    }

    testkit::TempDir tmp;
    testkit::WrittenInstall written;
    std::uint64_t rifle = 0;
    std::vector<std::uint8_t> bytes;
};

TEST_F(LiveEndToEnd, PokeThroughTheRunnerIntoTheStandInGame) {
    fs::create_directories(tmp.path() / "no-game");
    testkit::FakeGame game(BRUNDAX_FAKE_GAME, bytes, tmp.path() / "fake");
    testing::RunnerProcess runner(tmp.path() / "home", {"BRUNDAX_PROC_DIR=" + game.proc_dir().string()});

    ASSERT_TRUE(runner.call("open_install", {{"paks", written.paks_dir.string()}, {"oodle", ""}}).contains("ok"));
    json status = runner.call("live_status");
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    EXPECT_EQ(status["ok"], (json{{"running", true}, {"pid", game.pid()}, {"located", 0}}));

    // The field's offset in the tag's bytes.
    auto split = tag::split_tag_container(bytes);
    auto layout = tag::read_tag_layout(split->payload);
    auto data = tag::read_tag_data(split->payload, *layout);
    auto field = tag::resolve_tag_field_path(*layout, bytes, *data, "ammo");
    ASSERT_TRUE(field);
    const std::uint64_t ammo = field->offset;
    const std::string before = game.read_hex(ammo, 4);

    json first = runner.call("live_poke", {{"index", rifle}, {"path", "ammo"}, {"value", "601"}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_EQ(first["ok"]["was"], before);
    EXPECT_EQ(first["ok"]["now"], "59020000");
    EXPECT_EQ(first["ok"]["scanned"], true);
    char base[32];
    std::snprintf(base, sizeof base, "0x%llX", static_cast<unsigned long long>(game.base()));
    EXPECT_EQ(first["ok"]["base"], base);
    EXPECT_EQ(game.read_hex(ammo, 4), "59020000");
    EXPECT_EQ(runner.call("live_status")["ok"]["located"], 1);

    json second = runner.call("live_poke", {{"index", rifle}, {"path", "ammo"}, {"value", "602"}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_EQ(second["ok"]["scanned"], false);
    EXPECT_EQ(second["ok"]["base"], base);
    EXPECT_EQ(game.read_hex(ammo, 4), "5a020000");

    game.move();
    json third = runner.call("live_poke", {{"index", rifle}, {"path", "ammo"}, {"value", "603"}});
    ASSERT_TRUE(third.contains("ok")) << third.dump();
    EXPECT_EQ(third["ok"]["scanned"], true);
    EXPECT_NE(third["ok"]["base"], base);
    EXPECT_EQ(game.read_hex(ammo, 4), "5b020000");

    // Nothing of a poke is saved as an edit.
    EXPECT_EQ(runner.call("read_tag", {{"index", rifle}})["ok"]["edited"], json::array());
    EXPECT_EQ(runner.call("live_forget"), (json{{"ok", nullptr}}));
    EXPECT_EQ(runner.call("live_status")["ok"]["located"], 0);
    EXPECT_EQ(runner.call("live_poke", {{"index", rifle}, {"path", "label"}, {"value", "x"}})["error"],
              "label is a string id stored in a trailing section, so changing it resizes the tag. That cannot be "
              "poked into a running game \u2014 test it with a rebuild.");
}

// A folder laid out like /proc that shows the stand-in game, except that its
// memory map is a pipe: whoever lists the game's memory waits until the test
// feeds it (then it reads the game's real map). The test so holds a scan in
// its first step for as long as it likes.
class HeldMaps {
public:
    HeldMaps(const fs::path& dir, pid_t pid) : pid_(pid) {
        const fs::path own = dir / std::to_string(pid);
        fs::create_directories(own);
        {
            // Files under /proc claim a size of 0: copy what reading gives.
            std::ifstream from("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            std::ofstream(own / "cmdline", std::ios::binary) << from.rdbuf();
        }
        fs::create_symlink("/proc/" + std::to_string(pid) + "/mem", own / "mem");
        fifo_ = own / "maps";
        if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    }
    ~HeldMaps() { stop(); }

    // From now on every reader of the map gets the game's real one.
    void release() {
        if (feeder_.joinable()) return;
        feeder_ = std::thread([this] {
            // A reader that stops early gives this thread EPIPE, not the process a signal.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            for (;;) {
                const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) return;
                if (stopping_) {
                    ::close(fd);
                    return;
                }
                std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps", std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
                for (std::size_t done = 0; done < text.size();) {
                    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                    if (n <= 0) break;
                    done += static_cast<std::size_t>(n);
                }
                ::close(fd);
            }
        });
    }

    void stop() {
        if (!feeder_.joinable()) return;
        stopping_ = true;
        // A reader of our own lets a feeder waiting to open the pipe go on and see the stop.
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        feeder_.join();
        if (fd >= 0) ::close(fd);
    }

private:
    pid_t pid_;
    fs::path fifo_;
    std::thread feeder_;
    std::atomic<bool> stopping_{false};
};

// With one runtime worker, a poke whose scan is held must leave that worker
// free: a second command answers while the first is still scanning.
TEST_F(LiveEndToEnd, AScanLeavesTheOnlyWorkerFree) {
    testkit::FakeGame game(BRUNDAX_FAKE_GAME, bytes, tmp.path() / "fake");
    HeldMaps held(tmp.path() / "held-proc", game.pid());
    testing::RunnerProcess runner(tmp.path() / "home",
                                  {"BRUNDAX_PROC_DIR=" + (tmp.path() / "held-proc").string(), "BRUNDAX_WORKER_THREADS=1"});
    ASSERT_TRUE(runner.call("open_install", {{"paks", written.paks_dir.string()}, {"oodle", ""}}).contains("ok"));

    runner.send(json{{"cmd", "live_poke"}, {"id", 1}, {"args", {{"index", rifle}, {"path", "ammo"}, {"value", "601"}}}});
    // Fails in its preparation, on the same (only) worker.
    runner.send(json{{"cmd", "live_poke"}, {"id", 2}, {"args", {{"index", rifle}, {"path", "label"}, {"value", "x"}}}});
    // The scan of the first waits for the map, which comes only after the
    // first answer (or after a minute, should no answer come).
    auto first = runner.next_answer(60000);
    held.release();
    if (!first) first = runner.next_answer(120000);
    ASSERT_TRUE(first);
    auto second = runner.next_answer(120000);
    ASSERT_TRUE(second);
    held.stop();

    EXPECT_EQ((*first)["id"], 2) << "the second command waited for the first one's scan";
    EXPECT_EQ((*first)["error"],
              "label is a string id stored in a trailing section, so changing it resizes the tag. That cannot be "
              "poked into a running game \u2014 test it with a rebuild.");
    EXPECT_EQ((*second)["id"], 1);
    ASSERT_TRUE(second->contains("ok")) << second->dump();
    EXPECT_EQ((*second)["ok"]["scanned"], true);
    EXPECT_EQ((*second)["ok"]["now"], "59020000");
}

}  // namespace
}  // namespace brundax::app
