/*
 * Runs a single test again in a fresh process and reads values from what it prints. The running
 * executable is started with a filter for that test and with the flag set in its environment; the
 * text it returns can then go to printed_value.
 */
#include "brundax_testkit/own_process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

extern char** environ;

namespace brundax::testkit {

std::string output_of_test_in_own_process(const std::string& test_name, const std::string& flag) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string filter = "--gtest_filter=" + test_name;
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    std::string setting = flag + "=1";
    std::vector<char*> env;
    // Only pointers are copied, so setting and filter must live until the spawn.
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(setting.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // The output is drained before waitpid, because a child facing a full pipe would never exit.
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0) out.append(buf, std::size_t(n));
        else if (errno != EINTR) break;
    }
    ::close(fds[0]);
    int status = 0;
    // A child that failed or was killed yields an empty string, even if it printed something.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return out;
}

std::string printed_value(const std::string& output, const std::string& label) {
    const std::string start = label + ": ";
    for (std::size_t at = output.find(start); at != std::string::npos; at = output.find(start, at + 1)) {
        if (at != 0 && output[at - 1] != '\n') continue;
        std::string value;
        // Stops at the first character that is no hex digit: "sum: 1f2e" followed by a newline
        // gives "1f2e".
        for (std::size_t i = at + start.size(); i < output.size() && std::isxdigit(static_cast<unsigned char>(output[i])); ++i)
            value += output[i];
        return value;
    }
    return {};
}

}  // namespace brundax::testkit
