/*
 * Splits a run of bytes into back-to-back chunks and turns code words and raw bytes into text. A
 * chunk is a 12-byte header, with its code word first and its body size at byte 8, followed by the
 * body. Splitting stops without an error at the first header that is cut short, has an unprintable
 * code or claims more bytes than are left, so a caller gets the chunks read up to there.
 */
#include "blam_tag/chunk.hpp"

namespace brundax::tag {

namespace {
constexpr bool printable(std::uint8_t b) noexcept { return b >= 0x20 && b <= 0x7E; }
}  // namespace

bool four_cc_printable(std::uint32_t word) noexcept {
    return printable(std::uint8_t(word)) && printable(std::uint8_t(word >> 8)) &&
           printable(std::uint8_t(word >> 16)) && printable(std::uint8_t(word >> 24));
}

std::string render_four_cc(std::array<std::uint8_t, 4> stored) {
    std::string text(4, '.');
    for (int i = 0; i < 4; ++i) {
        // The word's top byte comes first in the text, so the stored bytes are read backwards: t,
        // s, g, t in storage shows as "tgst".
        const std::uint8_t b = stored[3 - i];
        if (printable(b)) text[i] = char(b);
    }
    return text;
}

std::string render_four_cc(std::uint32_t word) {
    return render_four_cc({std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
                           std::uint8_t(word >> 24)});
}

std::vector<TagChunk> read_tag_chunks(ByteView bytes, std::uint64_t start) {
    std::vector<TagChunk> chunks;
    const std::uint64_t n = bytes.size();
    std::uint64_t p = start;
    // Testing p <= n first keeps n - p from wrapping when start lies past the end.
    while (p <= n && n - p >= 12) {
        const std::uint32_t word = load_u32(bytes.data() + p);
        if (!four_cc_printable(word)) break;
        const std::uint32_t size = load_u32(bytes.data() + p + 8);
        if (std::uint64_t(size) > n - p - 12) break;
        // The offset kept counts from the start of bytes, not from start. A chunk at 0 with size 5
        // puts the next header at 17.
        chunks.push_back(TagChunk{bytes.subspan(p + 12, size), p, word, load_u32(bytes.data() + p + 4), size});
        p += 12 + std::uint64_t(size);
    }
    return chunks;
}

bool chunk_signature_is(const TagChunk& chunk, std::string_view text) noexcept {
    if (text.size() != 4) return false;
    // The text form shows unprintable bytes as "."; a literal "." therefore
    // matches such a byte, as the text comparison would.
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t b = std::uint8_t(chunk.four_cc >> (8 * (3 - i)));
        const char shown = printable(b) ? char(b) : '.';
        if (shown != text[i]) return false;
    }
    return true;
}

std::string hex_excerpt(ByteView bytes, std::size_t max_bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const std::size_t n = bytes.size() < max_bytes ? bytes.size() : max_bytes;
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out.push_back(' ');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace brundax::tag
