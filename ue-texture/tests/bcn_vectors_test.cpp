// The block decoders against the independent vectors in testdata/bcn: every
// output byte must match (8-bit RGBA, and BC6H's own half-float output).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bcn.hpp"
#include "ue_texture/texture.hpp"

namespace {

using brundax::texture::ByteList;

// The environment variable wins over the compile-time macro of the same name, so a built test can
// be pointed at another directory. A variable that is set but empty still counts as set and gives
// the path /bcn/. The trailing slash lets callers append plain file names.
std::string testdata() {
    const char* env = std::getenv("BRUNDAX_TESTDATA_DIR");
    return std::string(env ? env : BRUNDAX_TESTDATA_DIR) + "/bcn/";
}

// A file that cannot be opened gives an empty list, not an error. The test below catches that with
// its check on blocks, and for the wanted output through the size comparison.
ByteList slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return ByteList((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Row {
    std::string name, format, output;
    std::uint32_t width = 0, height = 0;
};

// A manifest that cannot be opened gives no rows, which the row count check in the test turns into
// a failure. A width or height that is not a number makes std::stoul throw.
std::vector<Row> manifest() {
    std::ifstream in(testdata() + "MANIFEST.tsv");
    std::vector<Row> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) cols.push_back(c);
        // Column 7 is the highest one read, so a row needs eight. Blank and short lines are
        // skipped silently.
        if (cols.size() < 8) continue;
        rows.push_back({cols[0], cols[1], cols[7], static_cast<std::uint32_t>(std::stoul(cols[3])),
                        static_cast<std::uint32_t>(std::stoul(cols[4]))});
    }
    return rows;
}

// First differing pixel, for a readable failure.
std::string first_difference(const ByteList& got, const ByteList& want, std::size_t bytes_per_pixel) {
    // Must come first: the loop indexes both lists with one counter and would read past the end of
    // a shorter want.
    if (got.size() != want.size()) return "sizes differ: " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            return "pixel " + std::to_string(i / bytes_per_pixel) + " byte " + std::to_string(i % bytes_per_pixel) +
                   ": got " + std::to_string(got[i]) + " want " + std::to_string(want[i]);
        }
    }
    return "";
}

TEST(BcnVectors, EveryOutputMatches) {
    const auto rows = manifest();
    // Without this floor an empty or cut manifest would pass, as the loop would compare little or
    // nothing.
    ASSERT_GE(rows.size(), 30u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        const ByteList blocks = slurp(testdata() + row.name + ".blocks");
        const ByteList want = slurp(testdata() + row.output);
        ASSERT_FALSE(blocks.empty());
        if (row.format == "BC6H_UF16" || row.format == "BC6H_SF16") {
            const bool is_signed = row.format == "BC6H_SF16";
            ByteList got(std::size_t{row.width} * row.height * 6);
            // Partial blocks count as whole ones: a width of 5 gives (5 + 3) / 4 = 2 blocks.
            const std::uint32_t bw = (row.width + 3) / 4, bh = (row.height + 3) / 4;
            for (std::uint32_t by = 0; by < bh; ++by) {
                for (std::uint32_t bx = 0; bx < bw; ++bx) {
                    std::uint16_t half[48];
                    brundax::texture::bcn::decode_bc6h_half(blocks.data() + 16 * (by * bw + bx), is_signed, half);
                    for (std::uint32_t t = 0; t < 16; ++t) {
                        const std::uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
                        // Texels of an edge block that lie outside the image have no place in the
                        // output and are dropped.
                        if (x >= row.width || y >= row.height) continue;
                        for (int c = 0; c < 3; ++c) {
                            const std::size_t at = (std::size_t{y} * row.width + x) * 6 + c * 2;
                            // Low byte first, whatever the host's own byte order.
                            got[at] = static_cast<std::uint8_t>(half[t * 3 + c]);
                            got[at + 1] = static_cast<std::uint8_t>(half[t * 3 + c] >> 8);
                        }
                    }
                }
            }
            EXPECT_EQ(first_difference(got, want, 6), "");
            continue;
        }
        auto values = brundax::texture::decode_mip_blocks(row.format, blocks, row.width, row.height);
        ASSERT_TRUE(values) << values.error();
        ByteList got(values->size() * 4);
        for (std::size_t i = 0; i < values->size(); ++i) {
            const std::uint32_t v = (*values)[i];
            // The alpha byte moves from the top of the value to the end of the pixel: 0x80112233
            // is stored as 11 22 33 80.
            got[4 * i] = static_cast<std::uint8_t>(v >> 16);
            got[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            got[4 * i + 2] = static_cast<std::uint8_t>(v);
            got[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
        }
        EXPECT_EQ(first_difference(got, want, 4), "");
    }
}

}  // namespace
