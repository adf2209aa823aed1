/*
 * Starts a helper program as a child process and steers it through two pipes, one to its standard
 * input and one from its standard output. The constructor hands it a tag file and waits for a
 * "ready" line with an address; from then on a command is one line of text answered by one line.
 * base_ follows the address reported by the commands that relocate the data, so callers should
 * take it afresh after those. stop(), which the destructor also calls, ends the child and then
 * removes the directory made for it.
 */
#include "brundax_testkit/fake_game.hpp"
#include "testkit/iostore_builder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace brundax::testkit {

namespace {

// Takes "ready 0x7f00" for the word "ready" and returns 0x7f00: the 3 skips the space and "0x".
// Searching backwards from position 0 tests the start of the line alone.
std::uint64_t parse_address(const std::string& line, const std::string& word) {
    if (line.rfind(word + " 0x", 0) != 0) throw std::runtime_error("fake_game answered \"" + line + "\"");
    return std::stoull(line.substr(word.size() + 3), nullptr, 16);
}

}  // namespace

FakeGame::FakeGame(const std::filesystem::path& program, const std::vector<std::uint8_t>& tag,
                   const std::filesystem::path& work, FakeGameOptions options) {
    std::filesystem::create_directories(work);
    const std::filesystem::path tag_file = work / "fake_game.tag";
    write_file(tag_file, tag);
    int in[2], out[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child. If it inherited the
    // write end of its own input, it would not see end of input when stop() closes ours. The
    // copies made onto 0 and 1 below do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string program_text = program.string();
    // argv holds pointers into these strings, so they must live until posix_spawn has returned.
    const std::string noise = std::to_string(options.noise_mib), decoys = std::to_string(options.decoys),
                      seed = std::to_string(options.seed), reserve = std::to_string(options.reserve_gib),
                      file = tag_file.string();
    std::vector<const char*> argv = {kFakeGameArgv0, "--noise-mib", noise.c_str(), "--decoys", decoys.c_str(),
                                     "--seed", seed.c_str(), "--reserve-gib", reserve.c_str(), file.c_str(), nullptr};
    // posix_spawn execs the program with argv[0] as given (as execv does).
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = ::posix_spawn(&pid_, program_text.c_str(), &actions, nullptr,
                                      const_cast<char* const*>(argv.data()), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, which is why strerror gets that value and not
    // errno.
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program_text + ": " + std::strerror(spawned));
    }
    ::close(in[0]);
    ::close(out[1]);
    to_game_ = in[1];
    from_game_ = out[0];
    const std::string ready = read_line();
    base_ = parse_address(ready, "ready");

    // Builds a directory laid out like /proc with a single process in it: its one entry, named by
    // the pid, links to the real /proc directory of the child.
    proc_dir_ = work / ("proc-" + std::to_string(pid_));
    std::filesystem::create_directories(proc_dir_);
    std::filesystem::create_directory_symlink("/proc/" + std::to_string(pid_), proc_dir_ / std::to_string(pid_));
}

FakeGame::~FakeGame() {
    try {
        stop();
    } catch (...) {
    }
}

// Returns one line without its newline. Bytes that arrived after the newline stay in pending_ for
// the next call, since one read may bring more than a line.
std::string FakeGame::read_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("fake_game did not answer");
        pollfd p{from_game_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        char buf[4096];
        const ssize_t n = ::read(from_game_, buf, sizeof buf);
        // Zero bytes means that the other end of the pipe is closed, which happens when the child
        // exits.
        if (n == 0) throw std::runtime_error("fake_game ended");
        if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
    }
}

// The answer is matched to the command by order alone, so every command has to read its line
// before the next is sent.
std::string FakeGame::command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_game_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write to fake_game");
    return read_line();
}

std::string FakeGame::read_hex(std::uint64_t offset, std::uint64_t length) {
    const std::string answer = command("read " + std::to_string(offset) + " " + std::to_string(length));
    if (answer.rfind("bytes ", 0) != 0) throw std::runtime_error("fake_game answered \"" + answer + "\"");
    return answer.substr(6);
}

// Reports the address from the answer but leaves base_ as it was, unlike move().
std::uint64_t FakeGame::duplicate() { return parse_address(command("dup"), "dup"); }

// base_ changes after the answer has been parsed, so an unexpected answer throws and leaves the
// old address in place.
std::uint64_t FakeGame::move() {
    base_ = parse_address(command("move"), "moved");
    return base_;
}

void FakeGame::keep(std::uint64_t offset, std::uint64_t length) {
    if (command("keep " + std::to_string(offset) + " " + std::to_string(length)) != "kept")
        throw std::runtime_error("fake_game did not keep the bytes");
}

void FakeGame::restore() {
    if (command("restore") != "restored") throw std::runtime_error("fake_game did not restore the bytes");
}

void FakeGame::share() {
    if (command("share") != "shared") throw std::runtime_error("fake_game did not share the block's pages");
}

std::uint64_t FakeGame::straddle(std::uint64_t offset) {
    base_ = parse_address(command("straddle " + std::to_string(offset)), "straddled");
    return base_;
}

std::uint64_t FakeGame::move_into_reserve() {
    base_ = parse_address(command("into-reserve"), "moved");
    return base_;
}

// The pattern travels in a file beside the proc directory, because a command is a single line of
// text and could not carry arbitrary bytes.
void FakeGame::flood(std::uint64_t mib, const std::vector<std::uint8_t>& pattern) {
    const std::filesystem::path file = proc_dir_.parent_path() / "fake_game.flood";
    write_file(file, pattern);
    if (command("flood " + std::to_string(mib) + " " + file.string()) != "flooded")
        throw std::runtime_error("fake_game did not flood its memory");
}

// Can be called again: once the child is reaped, pid_ is -1 and the call returns at once.
void FakeGame::stop() {
    if (pid_ <= 0) return;
    if (to_game_ >= 0) {
        ::close(to_game_);
        to_game_ = -1;
    }
    // End of input ends it; a game that does not end within a few seconds is killed.
    int status = 0;
    // Up to 500 checks 10 ms apart, about five seconds. A successful waitpid also reaps the child,
    // after which the pid must not be used again.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        ::usleep(10000);
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Closed after the child is gone, so that a last write of the child does not hit a pipe
    // without a reader.
    if (from_game_ >= 0) {
        ::close(from_game_);
        from_game_ = -1;
    }
    std::error_code ec;
    // remove_all deletes the symbolic link itself and does not follow it into /proc. The error
    // code form keeps a failed removal from throwing.
    if (!proc_dir_.empty()) std::filesystem::remove_all(proc_dir_, ec);
}

}  // namespace brundax::testkit
