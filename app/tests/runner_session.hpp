#pragma once
// Test scaffolding: one run of the headless command runner over a list of requests.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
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

}  // namespace brundax::app::testing
