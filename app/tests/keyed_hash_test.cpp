// The keyed hash of the tables whose keys come from outside: its key is drawn
// afresh by each process, so that keys chosen to collide in one process do not
// collide in another.

#include <gtest/gtest.h>

#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "brundax/keyed_hash.hpp"

extern char** environ;

namespace brundax {
namespace {

constexpr std::string_view kText = "Meteorite/Content/Tags/a-weap.ubulk";

// The hash of kText in a fresh process of this test program, as it prints it.
std::string hash_in_another_process() {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string filter = "--gtest_filter=KeyedHash.PrintsItsHashForAnotherProcess";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    std::string flag = "BRUNDAX_PRINT_KEYED_HASH=1";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(flag.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buf, sizeof buf)) != 0;)
        if (n > 0) out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const std::size_t at = out.find("keyed hash: ");
    return at == std::string::npos ? std::string() : out.substr(at + 12, out.find('\n', at) - at - 12);
}

// Run by the test below in a process of its own (and, run alone, checks that
// the hash holds still within one process).
TEST(KeyedHash, PrintsItsHashForAnotherProcess) {
    EXPECT_EQ(keyed_hash(kText), keyed_hash(kText));
    if (std::getenv("BRUNDAX_PRINT_KEYED_HASH")) std::printf("keyed hash: %016llx\n", (unsigned long long)keyed_hash(kText));
}

TEST(KeyedHash, EachProcessDrawsItsOwnKey) {
    const std::string one = hash_in_another_process(), two = hash_in_another_process();
    ASSERT_EQ(one.size(), 16u) << one;
    ASSERT_EQ(two.size(), 16u) << two;
    EXPECT_NE(one, two) << "two processes hash alike";

    // Nor is it the hash of a key never drawn (all zeros).
    ASSERT_GE(sodium_init(), 0);
    std::array<unsigned char, crypto_shorthash_KEYBYTES> zero{};
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(kText.data()), kText.size(), zero.data());
    std::uint64_t unkeyed = 0;
    std::memcpy(&unkeyed, out, sizeof unkeyed);
    EXPECT_NE(keyed_hash(kText), unkeyed);
}

}  // namespace
}  // namespace brundax
