/*
 * Loads a tab-separated manifest into one Entry per row, with helpers that read a whole file into
 * memory and hash bytes to hex. The header row is read first, because it fixes which column fills
 * which field of the rows after it. The functions share no state, so they can be called in any
 * order.
 */
#pragma once
// Reading the Oodle test-vector folders (MANIFEST.tsv plus NAME.oodle files)
// for the decoder's tests and benchmark.

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brundax::iostore::oodle_vectors {

struct Entry {
    std::string name;
    std::string codec;
    std::size_t raw_size = 0;
    std::string raw_sha256;  // lower-case hex
};

inline std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
    // Binary mode keeps the bytes as stored, with no newline translation. An empty file gives an
    // empty vector, not nullopt.
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The rows of FOLDER/MANIFEST.tsv (columns found by their header names).
inline std::optional<std::vector<Entry>> read_manifest(const std::string& folder) {
    std::ifstream f(folder + "/MANIFEST.tsv");
    if (!f) return std::nullopt;
    std::string line;
    if (!std::getline(f, line)) return std::nullopt;
    // Empty fields between tabs are kept, but one after a final tab is dropped: "a\t\tb" gives
    // three columns, "a\t" only one.
    auto split = [](const std::string& s) {
        std::vector<std::string> cols;
        std::stringstream ss(s);
        std::string c;
        while (std::getline(ss, c, '\t')) cols.push_back(c);
        return cols;
    };
    std::vector<std::string> head = split(line);
    auto col = [&](const char* n) -> int {
        for (std::size_t i = 0; i < head.size(); ++i)
            if (head[i] == n) return int(i);
        return -1;
    };
    int c_name = col("name"), c_codec = col("codec"), c_size = col("raw_size"), c_sha = col("raw_sha256");
    if (c_name < 0 || c_codec < 0 || c_size < 0 || c_sha < 0) return std::nullopt;
    std::vector<Entry> out;
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cols = split(line);
        // The highest column index in use: with the fields at 0, 1, 2 and 5, a row needs at least
        // six columns. One shorter row rejects the whole manifest.
        int need = std::max(std::max(c_name, c_codec), std::max(c_size, c_sha));
        if (int(cols.size()) <= need) return std::nullopt;
        Entry e;
        e.name = cols[std::size_t(c_name)];
        e.codec = cols[std::size_t(c_codec)];
        e.raw_size = std::stoull(cols[std::size_t(c_size)]);
        e.raw_sha256 = cols[std::size_t(c_sha)];
        out.push_back(std::move(e));
    }
    return out;
}

inline std::string sha256_hex(const std::uint8_t* data, std::size_t size) {
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, data, size);
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : h) {
        // High four bits first, so 0xAF becomes "af".
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace brundax::iostore::oodle_vectors
