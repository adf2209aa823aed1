/*
 * Gives tests a scratch folder that lives as long as its TempDir object, a SHA-256 helper and the
 * location of the shared test data.
 */
#pragma once
// Helpers shared by the component's tests.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "testkit/sha256.hpp"

namespace brundax::iostore::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        // The process id separates parallel test programs and the counter separates objects within
        // one. A leftover folder under a reused id is cleared first.
        path_ = std::filesystem::temp_directory_path() /
                ("brundax-iostore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form doesn't throw on a failed removal; an exception leaving a destructor
        // would end the program.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

using testkit::sha256_hex;

inline std::filesystem::path testdata_dir() {
    // A variable set at run time wins over the path built in at compile time.
    if (const char* env = std::getenv("BRUNDAX_TESTDATA_DIR")) return env;
    return BRUNDAX_TESTDATA_DIR;
}

}  // namespace brundax::iostore::test
