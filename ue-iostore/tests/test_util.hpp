#pragma once
// Helpers shared by the component's tests.

#include <sodium.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace brundax::iostore::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("brundax-iostore-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

inline std::filesystem::path testdata_dir() {
    if (const char* env = std::getenv("BRUNDAX_TESTDATA_DIR")) return env;
    return BRUNDAX_TESTDATA_DIR;
}

}  // namespace brundax::iostore::test

// Defined only by the placeholder of the built-in Oodle decoder; once the real
// decoder replaces it, the tests expect Oodle blocks to decode.
extern "C" {
__attribute__((weak)) extern const bool brundax_builtin_oodle_is_placeholder;
}

namespace brundax::iostore::test {
inline bool builtin_oodle_is_placeholder() {
    return &brundax_builtin_oodle_is_placeholder != nullptr;
}
}  // namespace brundax::iostore::test
