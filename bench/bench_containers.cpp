// bench_containers FOLDER: opens every .utoc and .pak of a folder, reads every
// file of their directory indexes and prints one line per file,
//   path<TAB>size<TAB>sha256 (or the error)
// sorted by path, then a last line with the count, the total bytes and MB/s.
// The Oodle library, when wanted, is named by BRUNDAX_OODLE.
#include <ue_iostore/container.hpp>
#include <ue_iostore/pak.hpp>

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace brundax::iostore;

// Writes two lowercase digits per byte, high half first, so 0x0a becomes "0a" and the 32-byte
// digest becomes 64 characters.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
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

// One output row. On success, size is the number of bytes read and result the digest; on failure,
// size is the length the index declares and result the error text.
struct Line {
    std::string path;
    std::uint64_t size;
    std::string result;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // libsodium returns 1 when it is already initialised, so only a negative value is a failure.
    if (sodium_init() < 0) return 1;
    const std::filesystem::path folder = argv[1];
    std::vector<std::filesystem::path> oodle;
    // An unset or empty variable leaves the list empty, and the reads below then get no library
    // path.
    if (const char* env = std::getenv("BRUNDAX_OODLE"); env && *env) oodle.emplace_back(env);

    const auto start = std::chrono::steady_clock::now();
    auto containers = open_container_dir(folder);
    if (!containers) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), format_container_error(containers.error()).c_str());
        return 1;
    }
    auto paks = open_pak_dir(folder);
    if (!paks) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), format_container_error(paks.error()).c_str());
        return 1;
    }

    // Opening and reading are timed; hashing and printing are not.
    std::chrono::steady_clock::duration reading = std::chrono::steady_clock::now() - start;
    std::vector<Line> lines;
    std::uint64_t total = 0;
    for (const auto& c : *containers) {
        // The index maps a path to a position in c.entries, so a chunk without a path is not read,
        // and one listed under two paths is read and counted twice.
        for (const auto& [path, index] : c.files) {
            const ContainerEntry& e = c.entries[index];
            const auto t0 = std::chrono::steady_clock::now();
            auto bytes = read_container_chunk(c, e, std::nullopt, oodle);
            // Added before the outcome is checked, so a failed read costs time but adds no bytes,
            // which lowers the printed rate.
            reading += std::chrono::steady_clock::now() - t0;
            if (bytes) {
                total += bytes->size();
                lines.push_back({join_container_path(c, path), bytes->size(), sha256_hex(*bytes)});
            } else {
                // A failed read becomes a row and the run goes on.
                lines.push_back({join_container_path(c, path), e.length, format_container_error(bytes.error())});
            }
        }
    }
    for (const auto& pak : *paks) {
        for (const auto& [key, entry] : pak.entries) {
            const auto t0 = std::chrono::steady_clock::now();
            auto bytes = read_pak_entry(pak, entry, std::nullopt, oodle);
            reading += std::chrono::steady_clock::now() - t0;
            if (bytes) {
                total += bytes->size();
                lines.push_back({join_pak_path(pak, key), bytes->size(), sha256_hex(*bytes)});
            } else {
                lines.push_back({join_pak_path(pak, key), entry.uncompressed_size, format_container_error(bytes.error())});
            }
        }
    }
    const double seconds = std::chrono::duration<double>(reading).count();

    // Rows with equal paths keep their reading order, containers before paks.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.path < b.path; });
    for (const auto& l : lines) std::printf("%s\t%llu\t%s\n", l.path.c_str(), static_cast<unsigned long long>(l.size), l.result.c_str());
    // MB here means 1,000,000 bytes: 250,000,000 bytes in 2 s print as 125.0. A zero duration
    // prints 0.0 instead of dividing by it.
    std::printf("%zu entries\t%llu bytes\t%.1f MB/s\n", lines.size(), static_cast<unsigned long long>(total),
                seconds > 0 ? static_cast<double>(total) / seconds / 1e6 : 0.0);
    // Failed reads don't change the exit code; they show only in their rows.
    return 0;
}
