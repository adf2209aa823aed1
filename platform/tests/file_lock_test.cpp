// The advisory file lock between processes: refused while another process
// holds it, free again once that process lets it go or ends (a kill -9
// included), shared within one process.

#include "brundax/platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir_test.hpp"

namespace brundax::platform {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public TempDirTest {};

// A child process that takes the lock on `file` (created) and keeps it until
// it reads a byte, or until it is killed. Started before this process asks
// for any lock, so it shares nothing with it.
class Holder {
public:
    explicit Holder(const fs::path& file) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const FileLock lock = lock_file(file, true);
            const char state = lock.state == FileLock::State::held ? 'h' : 'x';
            if (::write(ready[1], &state, 1) != 1) ::_exit(3);
            char byte;
            (void)::read(go[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char state = 0;
        held_ = ::read(ready[0], &state, 1) == 1 && state == 'h';
        ::close(ready[0]);
    }
    ~Holder() { end(SIGKILL); }
    bool held() const { return pid_ > 0 && held_; }
    // Lets the child end by itself, or by the signal.
    void end(int signal = 0) {
        if (pid_ <= 0) return;
        if (signal) ::kill(pid_, signal);
        ::close(go_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool held_ = false;
};

TEST_F(FileLockTest, AnotherProcessHoldsItUntilItEnds) {
    const fs::path file = dir / ".lock";
    for (int signal : {0, SIGKILL}) {
        SCOPED_TRACE(signal);
        Holder other(file);
        ASSERT_TRUE(other.held());
        const FileLock refused = lock_file(file, true);
        EXPECT_EQ(refused.state, FileLock::State::busy);
        EXPECT_EQ(refused.handle, nullptr);
        other.end(signal);
        const FileLock mine = lock_file(file, true);
        ASSERT_EQ(mine.state, FileLock::State::held);
        EXPECT_NE(mine.handle, nullptr);
    }
}

// Whether a process that did not take the lock (a child that asks the system
// directly, on a descriptor of its own) could take it now.
bool free_elsewhere(const fs::path& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FileLockTest, SharedWithinTheProcessAndFreedWithTheLastHandle) {
    const fs::path file = dir / ".lock";
    FileLock first = lock_file(file, true);
    ASSERT_EQ(first.state, FileLock::State::held);
    EXPECT_TRUE(first.fresh);
    FileLock again = lock_file(dir / "." / ".lock", false);  // another spelling, the same file
    ASSERT_EQ(again.state, FileLock::State::held);
    EXPECT_FALSE(again.fresh) << "the process held it already";
    EXPECT_FALSE(free_elsewhere(file));
    first.handle.reset();
    EXPECT_FALSE(free_elsewhere(file)) << "the second handle still holds it";
    again.handle.reset();
    EXPECT_TRUE(free_elsewhere(file));
    EXPECT_TRUE(lock_file(file, false).fresh);
}

TEST_F(FileLockTest, WhatCannotBeLocked) {
    // Missing and not to be made; a link; a folder; a FIFO: nothing is opened or made.
    EXPECT_EQ(lock_file(dir / "missing", false).state, FileLock::State::unavailable);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(lock_file(dir / "no-folder" / ".lock", true).error, ENOENT);
    std::ofstream(dir / "target") << "kept";
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"link", "folder", "fifo"}) {
        const FileLock lock = lock_file(dir / name, true);
        EXPECT_EQ(lock.state, FileLock::State::unavailable) << name;
        EXPECT_EQ(lock.handle, nullptr) << name;
    }
    EXPECT_EQ(lock_file(dir / "link", true).error, ELOOP);

    // Never opened: a FIFO opened for reading blocks until a writer comes, and a
    // device may act on being opened. The kernel tells every opening of it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir / "fifo").c_str(), IN_OPEN), 0);
    EXPECT_EQ(lock_file(dir / "fifo", true).state, FileLock::State::unavailable);
    EXPECT_EQ(lock_file(dir / "fifo", false).state, FileLock::State::unavailable);
    alignas(inotify_event) char events[4096];
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "the FIFO was opened";
    EXPECT_EQ(errno, EAGAIN);
    ::close(watch);

    std::ifstream kept(dir / "target");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace brundax::platform
