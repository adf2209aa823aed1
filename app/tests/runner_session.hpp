#pragma once
// Test scaffolding: the headless command runner, run over a list of requests
// or spoken to a line at a time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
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
// variables ("NAME=value") to the environment it inherits, in place of any
// inherited one of the same name.
class RunnerProcess {
public:
    RunnerProcess(const std::filesystem::path& home, const std::vector<std::string>& env = {}) {
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the runner's pipes");
        std::vector<std::string> vars = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()};
        vars.insert(vars.end(), env.begin(), env.end());
        auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) {
            const std::string_view name = name_of(*e);
            if (std::none_of(vars.begin(), vars.end(), [&](const std::string& v) { return name_of(v) == name; }))
                envp.push_back(*e);
        }
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = BRUNDAX_BINARY_DIR "/bin/brundax-cmd";
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, to[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, from[1], 1);
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(to[0]);
        ::close(from[1]);
        in_ = to[1];
        out_ = from[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start brundax-cmd");
        }
    }
    ~RunnerProcess() {
        end_input();
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (out_ >= 0) ::close(out_);
    }
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    bool started() const { return pid_ > 0 && out_ >= 0; }

    // Sends the requests in one write, one line each.
    void send(const std::vector<nlohmann::json>& requests) {
        std::string text;
        for (const nlohmann::json& r : requests) text += r.dump() + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("the runner stopped reading");
            done += std::size_t(n);
        }
    }
    void send(const nlohmann::json& request) { send(std::vector<nlohmann::json>{request}); }

    // Ends the runner at once, as a crash would (kill -9).
    void kill_now() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    // The end of input: the runner answers what is pending and exits.
    void end_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    // The next answer line; none at the end of the runner's output, or when
    // none came within `timeout_ms` (with a timeout).
    std::optional<std::string> answer(int timeout_ms = -1) {
        for (;;) {
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, std::size_t(n));
        }
    }

    // The next answer, parsed; none as for answer().
    std::optional<nlohmann::json> next_answer(int timeout_ms) {
        auto line = answer(timeout_ms);
        if (!line) return std::nullopt;
        return nlohmann::json::parse(*line);
    }

    // One request and its answer.
    nlohmann::json call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
        send(nlohmann::json{{"cmd", cmd}, {"args", std::move(args)}});
        auto got = next_answer(120000);
        if (!got) throw std::runtime_error("brundax-cmd did not answer");
        return *got;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace brundax::app::testing
