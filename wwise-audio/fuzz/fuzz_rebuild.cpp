// The rebuilder and the decode check under arbitrary media bytes.
//
// An input that starts with "BOOK" instead describes compactly the setup header
// of media that store their three Vorbis headers whole, and the target writes
// the media: one byte of the book count - 1, then three bytes per book (its
// codeword length, 2^length entries; its dimensions; a lookup table when the
// lowest bit is set and the table holds at most 65536 values), 0 past the end
// of the input. A dozen bytes reach books of millions of entries and setups of
// hundreds of large books, which random changes to a real setup header hardly
// ever find.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "testkit/wwise_media.hpp"
#include "wwise_audio/codebooks.hpp"
#include "wwise_audio/rebuild.hpp"

namespace {

std::vector<std::uint8_t> expand(const std::uint8_t* data, std::size_t size) {
    auto at = [&](std::size_t i) -> std::uint32_t { return i < size ? data[i] : 0; };
    std::vector<brundax::testkit::UniformCodebook> books(at(0) + 1);
    for (std::size_t i = 0; i < books.size(); ++i) {
        books[i].length = at(1 + 3 * i) % 24 + 1;
        books[i].dims = at(2 + 3 * i);
        books[i].lookup = (at(3 + 3 * i) & 1) && brundax::wwise::lookup1_values(1u << books[i].length, books[i].dims) <= 65536;
    }
    return brundax::testkit::wwise_vorbis_around_setup(brundax::testkit::vorbis_setup_header(books));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brundax::wwise;
    std::vector<std::uint8_t> described;
    std::span<const std::uint8_t> media(data, size);
    if (size >= 4 && std::memcmp(data, "BOOK", 4) == 0) {
        described = expand(data + 4, size - 4);
        media = described;
    }
    auto ogg = rebuild_ogg_vorbis(media, aotuv_codebooks());
    if (ogg) (void)check_ogg_vorbis(*ogg);
    return 0;
}
