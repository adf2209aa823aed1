#pragma once
// Runs app/tests/check_package.py (Python's zipfile and PyNaCl, independent of
// the program) on an archive and returns what it found.

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "brundax/app/signing.hpp"

namespace brundax::app::testing {

inline std::string hex_of(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// The checker's JSON, or a null value when it could not run.
inline nlohmann::json check_package(const std::filesystem::path& archive) {
    const std::string cmd =
        "/usr/bin/python3 '" BRUNDAX_SOURCE_DIR "/app/tests/check_package.py' '" + archive.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return nullptr;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) return nullptr;
    return nlohmann::json::parse(out, nullptr, false);
}

}  // namespace brundax::app::testing
