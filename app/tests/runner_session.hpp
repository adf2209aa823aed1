#pragma once
// Test scaffolding: one run of the headless command runner over a list of requests.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace brundax::app::testing {

// Sends `requests` (one JSON line each) to a fresh build/bin/brundax-cmd whose
// settings and home lie under `home`, and returns its answers in the order it
// wrote them; expects a clean exit and one answer per request.
template <class Json>
std::vector<Json> run_command_runner(const std::filesystem::path& home, const std::vector<Json>& requests) {
    const std::filesystem::path in = home / "requests.jsonl";
    {
        std::ofstream f(in);
        for (const Json& r : requests) f << r.dump() << "\n";
    }
    const std::string command = "XDG_CONFIG_HOME='" + (home / "config").string() + "' HOME='" + home.string() +
                                "' '" BRUNDAX_BINARY_DIR "/bin/brundax-cmd' < '" + in.string() + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[65536];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) EXPECT_EQ(::pclose(p), 0);
    std::vector<Json> answers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) answers.push_back(Json::parse(line));
    EXPECT_EQ(answers.size(), requests.size()) << out;
    return answers;
}

// A brundax-cmd that the test talks to a line at a time: requests are sent
// when the test chooses, and its answers read as they come, so that a test
// can act between them. Settings and home lie under `home`; `env` adds
// variables ("NAME=value") to its environment.
class RunnerProcess {
public:
    RunnerProcess(const std::filesystem::path& home, const std::vector<std::string>& env) {
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
        // Everything the child needs is made before the fork: between fork and
        // exec it only moves descriptors.
        std::vector<std::string> vars = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()};
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            const std::string_view name = entry.substr(0, entry.find('='));
            if (name != "HOME" && name != "XDG_CONFIG_HOME") envp.push_back(*e);
        }
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = BRUNDAX_BINARY_DIR "/bin/brundax-cmd";
        char* argv[] = {program.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to[0], 0);
            ::dup2(from[1], 1);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        in_ = to[1];
        out_ = from[0];
    }
    ~RunnerProcess() {
        end_input();
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    bool started() const { return pid_ > 0 && in_ >= 0 && out_ >= 0; }

    // Sends the requests in one write, one line each.
    template <class Json>
    void send(const std::vector<Json>& requests) {
        std::string text;
        for (const Json& r : requests) text += r.dump() + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ASSERT_GT(n, 0) << "the runner stopped reading";
            done += std::size_t(n);
        }
    }

    // The end of input: the runner answers what is pending and exits.
    void end_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    // The next answer line; none at the end of the runner's output.
    std::optional<std::string> answer() {
        for (;;) {
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, std::size_t(n));
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace brundax::app::testing
