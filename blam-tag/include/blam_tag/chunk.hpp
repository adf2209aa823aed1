#pragma once
// Chunks and four-character codes: the framing of everything inside a tag.
//
// A chunk is a 12-byte header {four-CC, version, size} followed by `size`
// bytes of body; the next chunk follows directly. A four-CC is stored as a
// little-endian word whose bytes are the code's text reversed ("bdat" is
// stored as the bytes "tadb").

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brundax::tag {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// One chunk found by a walk: a view into the scanned bytes, owning nothing.
struct TagChunk {
    ByteView body;             // the `size` bytes after the header
    std::uint64_t offset = 0;  // offset of the header from the start of the scanned bytes
    std::uint32_t four_cc = 0; // the stored four-CC word
    std::uint32_t version = 0; // the header's second word
    std::uint32_t size = 0;    // the header's third word (equals body.size())
};

// Little-endian word at `p` (caller guarantees four readable bytes).
inline std::uint32_t load_u32(const std::uint8_t* p) noexcept {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// The stored word of a four-CC text of exactly four characters ("bdat" ->
// the word whose little-endian bytes are t, a, d, b).
constexpr std::uint32_t four_cc_word(std::string_view text) noexcept {
    if (text.size() != 4) return 0;
    return std::uint32_t(std::uint8_t(text[3])) | (std::uint32_t(std::uint8_t(text[2])) << 8) |
           (std::uint32_t(std::uint8_t(text[1])) << 16) | (std::uint32_t(std::uint8_t(text[0])) << 24);
}

// True when each of the four bytes of the word lies in 0x20..0x7E.
bool four_cc_printable(std::uint32_t word) noexcept;

// Text of a stored four-CC: the four stored bytes from the last to the first,
// each byte outside 0x20..0x7E shown as ".".
std::string render_four_cc(std::array<std::uint8_t, 4> stored);
std::string render_four_cc(std::uint32_t word);

// Every chunk from `start` on, stopping silently at fewer than 12 remaining
// bytes, an unprintable four-CC or a body that runs past the end.
std::vector<TagChunk> read_tag_chunks(ByteView bytes, std::uint64_t start = 0);

// True when the text of the chunk's four-CC equals `text`.
bool chunk_signature_is(const TagChunk& chunk, std::string_view text) noexcept;

// Lower-case hexadecimal bytes separated by single blanks ("0a ff 00").
std::string hex_excerpt(ByteView bytes, std::size_t max_bytes);

}  // namespace brundax::tag
