// The two codebook forms: every book of the built-in library survives the trip
// to the full form and back, and an ordered book whose length runs count more
// entries than it has is refused in either form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wwise_audio/codebooks.hpp"

namespace brundax::wwise {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Codebooks, LibraryBooksRoundTripThroughTheFullForm) {
    const CodebookLibrary& library = aotuv_codebooks();
    ASSERT_GT(library.count(), 0u);
    for (std::uint32_t id = 0; id < library.count(); ++id) {
        SCOPED_TRACE(id);
        Bytes full;
        {
            BitWriter w(full);
            ASSERT_TRUE(write_library_codebook(library, id, w));
        }
        Bytes copied;
        {
            BitReader r(full);
            BitWriter w(copied);
            ASSERT_TRUE(copy_full_codebook(r, w));
        }
        EXPECT_EQ(copied, full);
        BitReader r(full);
        auto packed = pack_codebook(r);
        ASSERT_TRUE(packed) << packed.error();
        const auto book = library.book(id);
        EXPECT_EQ(*packed, Bytes(book.begin(), book.end()));
    }
}

// An ordered book of one dimension and four entries, no lookup table; its one
// length run counts `run` entries.
Bytes ordered_full_book(std::uint32_t run) {
    Bytes out;
    BitWriter w(out);
    w.write(0x564342, 24);
    w.write(1, 16);  // dimensions
    w.write(4, 24);  // entries
    w.write_bit(true);
    w.write(2, 5);    // first length - 1
    w.write(run, 3);  // ilog(4) bits
    w.write(0, 4);    // lookup type
    w.flush();
    return out;
}

Bytes ordered_packed_book(std::uint32_t run) {
    Bytes out;
    BitWriter w(out);
    w.write(1, 4);   // dimensions
    w.write(4, 14);  // entries
    w.write_bit(true);
    w.write(2, 5);
    w.write(run, 3);
    w.write(0, 1);  // lookup type
    w.flush();
    return out;
}

TEST(Codebooks, OrderedLengthsMustNotOverrunTheEntries) {
    for (std::uint32_t run : {4u, 5u, 7u}) {
        SCOPED_TRACE(run);
        const bool fits = run == 4;
        const Bytes full = ordered_full_book(run);
        const Bytes packed = ordered_packed_book(run);

        Bytes out;
        BitWriter w(out);
        BitReader copy_in(full);
        auto copied = copy_full_codebook(copy_in, w);
        BitReader pack_in(full);
        auto repacked = pack_codebook(pack_in);
        BitReader unpack_in(packed);
        auto unpacked = unpack_codebook(unpack_in, w);
        EXPECT_EQ(bool(copied), fits);
        EXPECT_EQ(bool(repacked), fits);
        EXPECT_EQ(bool(unpacked), fits);
        if (fits) {
            EXPECT_EQ(*repacked, packed);
        } else {
            for (const std::string& error : {copied.error(), repacked.error(), unpacked.error()})
                EXPECT_EQ(error, "codebook lengths overrun its entries");
        }
    }
}

TEST(Codebooks, LookupValuesAreTheLargestWholeRoot) {
    struct Case {
        std::uint32_t entries, dims, values;
    };
    const Case cases[] = {
        {0, 3, 0},      {5, 0, 0},       {1, 5, 1},          {2, 30, 1},       {81, 4, 3},
        {624, 4, 4},    {625, 4, 5},     {6561, 8, 3},       {6560, 8, 2},     {65535, 2, 255},
        {65536, 2, 256}, {16777215, 1, 16777215}, {16777215, 2, 4095}, {16777216, 3, 256}, {16777215, 3, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(lookup1_values(c.entries, c.dims), c.values) << c.entries << " " << c.dims;
}

}  // namespace
}  // namespace brundax::wwise
