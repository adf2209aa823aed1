// Run by hand: finds, for every codebook of a packed codebook library, an
// encoder setting of libvorbisenc whose setup header holds the same book, and
// prints the table (settings, then "id setting position" per book) that the
// build uses to rebuild the library without shipping it.
//
//   derive_aotuv_table LIBRARY > wwise-audio/data/aotuv_books.txt

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "encoder_books.hpp"
#include "wwise_audio/codebooks.hpp"

using namespace brundax::wwise;
using namespace brundax::wwise::tools;

// Works greedily in one pass: candidates are tried in list order, and each library book keeps the
// first setting and position that match it. Results go to stdout and diagnostics to stderr, so
// redirecting the table keeps it free of messages.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: derive_aotuv_table LIBRARY\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto library = CodebookLibrary::parse(std::move(bytes));
    if (!library) {
        std::fprintf(stderr, "%s\n", library.error().c_str());
        return 1;
    }
    std::vector<EncoderSetting> candidates;
    // Order decides the result, because earlier candidates win. These loops give 3 * 2 * 11 = 66
    // VBR settings, with q = -1 meaning quality -0.1 and q = 9 meaning 0.9. Whole tenths matter,
    // since text() prints a single decimal.
    for (long rate : {8000L, 16000L, 32000L})
        for (int channels : {1, 2})
            for (int q = -1; q <= 9; ++q)
                candidates.push_back(EncoderSetting{false, rate, channels, float(q) / 10.0f, 0});
    // Adds 721 managed settings, reached only while books are still unmatched after the VBR ones.
    for (long nominal = 16000; nominal <= 160000; nominal += 200)
        candidates.push_back(EncoderSetting{true, 32000, 2, 0, nominal});

    std::map<std::vector<std::uint8_t>, std::pair<std::size_t, std::size_t>> found;  // book -> (candidate, position)
    std::vector<std::size_t> used;
    std::vector<int> where(library->count(), -1);
    std::vector<std::pair<std::size_t, std::size_t>> place(library->count());
    std::size_t missing = library->count();
    for (std::size_t c = 0; c < candidates.size() && missing > 0; ++c) {
        // A setting the encoder refuses yields no books, so it matches nothing and never enters
        // the table.
        const auto books = encoder_books(candidates[c]);
        bool useful = false;
        for (std::size_t id = 0; id < library->count(); ++id) {
            if (where[id] >= 0) continue;
            const auto want = library->book(id);
            for (std::size_t pos = 0; pos < books.size(); ++pos) {
                // The size test must come first: std::equal takes its length from want alone and
                // would read past a shorter candidate book.
                if (books[pos].size() == want.size() && std::equal(want.begin(), want.end(), books[pos].begin())) {
                    // A setting gets its table number at its first match only. If candidates 0 and
                    // 5 are the first two to match anything, they become settings 0 and 1, and
                    // place stores those compact numbers, not candidate indices.
                    if (!useful) {
                        used.push_back(c);
                        useful = true;
                    }
                    where[id] = int(used.size() - 1);
                    place[id] = {used.size() - 1, pos};
                    --missing;
                    break;
                }
            }
        }
    }
    std::printf("# Where each book of the aoTuV 6.03 packed codebook library lies in the setup\n");
    std::printf("# headers that Debian's libvorbisenc 1.3.7 writes. Made by derive_aotuv_table.\n");
    std::printf("# setting lines: S <n> <vbr RATE CHANNELS QUALITY | managed RATE CHANNELS NOMINAL>\n");
    std::printf("# book lines: <id> <setting n> <position of the book in that setup header>\n");
    std::printf("books %zu\n", library->count());
    for (std::size_t i = 0; i < used.size(); ++i) std::printf("S %zu %s\n", i, candidates[used[i]].text().c_str());
    for (std::size_t id = 0; id < library->count(); ++id) {
        if (where[id] < 0) {
            std::printf("%zu missing\n", id);
            continue;
        }
        std::printf("%zu %zu %zu\n", id, place[id].first, place[id].second);
    }
    std::fprintf(stderr, "%zu settings, %zu books not found\n", used.size(), missing);
    // The table is already printed by now, so a failing status can accompany an incomplete one.
    return missing == 0 ? 0 : 1;
}
