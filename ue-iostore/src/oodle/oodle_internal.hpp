#pragma once
// Shared pieces of the Oodle decoder: byte access, the working-memory arena,
// bit readers and the entry points of the entropy and LZ layers.
//
// Memory rules every part follows:
//  - Compressed bytes are always read from a buffer that has at least kPad
//    readable bytes before and after the current quantum. Bit readers load
//    8 bytes at a time and may stand up to 8 bytes past the limits of their
//    array; every loop re-checks its pointers once per refill, so no load
//    ever reaches more than 16 bytes beyond an array.
//  - Every arena allocation is followed by kPad bytes of slack, so decoded
//    arrays can be read (never written) a little past their end.
//  - The caller's output buffer has no slack: LZ loops only use wide stores
//    when the whole command plus the store width lies inside it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brundax::iostore::oodle {

static_assert(std::endian::native == std::endian::little, "the Oodle decoder assumes a little-endian host");

inline constexpr std::size_t kPad = 64;
inline constexpr std::size_t kBlockSize = 0x40000;  // output bytes per block
inline constexpr std::size_t kChunkSize = 0x20000;  // output bytes per LZ chunk
inline constexpr int kMaxDepth = 16;                // nesting limit of entropy arrays

inline std::uint16_t le16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline std::uint32_t le24(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}
inline std::uint32_t le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
inline std::uint32_t be24(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}
inline std::uint32_t be32(const std::uint8_t* p) { return __builtin_bswap32(le32(p)); }
inline std::uint64_t be64(const std::uint8_t* p) { return __builtin_bswap64(le64(p)); }

// Decoding tables cost work that neither the input nor the output pays for:
// a tANS or Huffman array builds a table of up to 2048 entries for however
// few bytes it holds. A quantum may build kWorkBase entries plus kWorkPerByte
// per output byte. The streams of the vendor's library and of an independent
// encoder build at most 51,000 on a 256 KiB quantum (0.2 per byte, a tenth of
// the allowance) and 2.6 per byte on a tiny one (where the base covers it);
// a crafted quantum of nothing but tiny arrays, each with a full table, is
// stopped at the allowance instead of costing a table for every few bytes.
// Everything else the decoder does is bounded by its input and output bytes.
inline constexpr std::size_t kWorkBase = 65536;
inline constexpr std::size_t kWorkPerByte = 2;

struct Work {
    std::size_t left = 0;            // table entries the current quantum may still build
    std::uint64_t spent = 0;         // table entries built since builtin_oodle_take_work
    std::uint64_t rle_commands = 0;  // run-length commands executed since then
};

// This thread's allowance and figures. (A thread-local of its own rather
// than a member of the arena, which stays two pointers that calls pass in
// registers.)
inline constinit thread_local Work t_work{};

// False when the current quantum may not build `entries` more table entries.
inline bool spend_table(std::size_t entries) {
    Work& w = t_work;
    if (entries > w.left) return false;
    w.left -= entries;
    w.spent += entries;
    return true;
}

// Bump allocator over the decoder's fixed working memory. It is passed by
// value: whatever a callee takes is given back when the callee returns.
struct Arena {
    std::uint8_t* cur = nullptr;
    std::uint8_t* end = nullptr;

    std::uint8_t* take(std::size_t n) {
        std::size_t need = (n + kPad + 15) & ~std::size_t(15);
        if (std::size_t(end - cur) < need) return nullptr;
        std::uint8_t* r = cur;
        cur += need;
        return r;
    }
};

// MSB-first bit reader over [begin, end). Forward readers take bytes in
// ascending order, backward readers from end-1 downwards. Bytes outside the
// range read as zero; over-reading is detected through consumed().
template <bool Backward>
class MsbBits {
public:
    MsbBits(const std::uint8_t* begin, const std::uint8_t* end)
        : begin_(begin), end_(end), len_(std::size_t(end - begin)) {
        refill();
    }

    // Guarantees at least 57 buffered bits.
    void refill() {
        if (pos_ + 8 <= len_) [[likely]] {
            refill_unchecked();
            return;
        }
        while (avail_ <= 56) {
            std::uint64_t b = 0;
            if (pos_ < len_) b = Backward ? end_[-1 - std::ptrdiff_t(pos_)] : begin_[pos_];
            buf_ |= b << (56 - avail_);
            ++pos_;
            avail_ += 8;
        }
    }
    // How many refills in a row may skip the test for the end of the data
    // (each loads 8 bytes and moves on by at most 7).
    std::size_t unchecked_refills() const { return pos_ + 8 <= len_ ? (len_ - pos_ - 8) / 7 + 1 : 0; }
    void refill_unchecked() {
        std::uint64_t v = Backward ? le64(end_ - pos_ - 8) : be64(begin_ + pos_);
        buf_ |= v >> avail_;
        pos_ += (63 - avail_) >> 3;
        avail_ |= 56;
    }
    // n in [0, 32]; the caller has refilled since consuming more than 25 bits.
    std::uint32_t peek(unsigned n) const { return n ? std::uint32_t(buf_ >> (64 - n)) : 0; }
    void skip(unsigned n) {
        buf_ <<= n;
        avail_ -= n;
    }
    std::uint32_t read(unsigned n) {
        std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // n in [1, 32].
    std::uint32_t read_nz(unsigned n) {
        std::uint32_t v = std::uint32_t(buf_ >> (64 - n));
        skip(n);
        return v;
    }
    // n in [0, 32], without a test for zero.
    std::uint32_t read_any(unsigned n) {
        std::uint32_t v = std::uint32_t((buf_ >> (63 - n)) >> 1);
        skip(n);
        return v;
    }
    // n in [0, 32], by rotating the next n bits to the bottom; `low_mask` is
    // (1 << n) - 1.
    std::uint32_t read_rotl(unsigned n, std::uint64_t low_mask) {
        const std::uint64_t x = std::rotl(buf_, int(n));
        const std::uint64_t v = x & low_mask;
        buf_ = x ^ v;
        avail_ -= n;
        return std::uint32_t(v);
    }
    std::uint32_t bit() { return read_nz(1); }
    // Number of zero bits before the next one bit (64 when none is buffered).
    unsigned leading_zeros() const { return buf_ ? unsigned(std::countl_zero(buf_)) : 64; }
    std::uint32_t top32() const { return std::uint32_t(buf_ >> 32); }
    // Bits buffered (at least 56 after a refill); the ones beyond are zero
    // or the next bytes.
    unsigned available() const { return avail_; }
    std::size_t consumed_bits() const { return pos_ * 8 - avail_; }
    // Bytes touched so far (a partly read byte counts as read).
    std::size_t consumed_bytes() const { return (consumed_bits() + 7) >> 3; }
    bool overrun() const { return consumed_bits() > len_ * 8; }
    std::size_t size() const { return len_; }

private:
    const std::uint8_t* begin_;
    const std::uint8_t* end_;
    std::size_t len_;
    std::size_t pos_ = 0;  // bytes loaded
    std::uint64_t buf_ = 0;
    unsigned avail_ = 0;
};

using FwdBits = MsbBits<false>;
using BwdBits = MsbBits<true>;

// A decoded byte array: either inside working memory or, for stored arrays,
// directly inside the compressed input.
struct ByteArray {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Decodes one entropy-coded byte array that starts at `src` (and may not
// extend past `src_end`). At most `cap` bytes are written to `out`, and never
// beyond the decoded size. With `may_alias`, a stored array is not copied and
// `res->data` points into the input. Returns the bytes consumed, or -1.
std::ptrdiff_t decode_array(const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* out,
                            std::size_t cap, Arena tmp, int depth, ByteArray* res, bool may_alias);

// decode_array into `cap` bytes of fresh working memory taken from `tmp`
// (stored arrays stay in the input).
inline std::ptrdiff_t decode_array_into(const std::uint8_t* src, const std::uint8_t* src_end, std::size_t cap,
                                        Arena& tmp, ByteArray* res) {
    std::uint8_t* buf = tmp.take(cap);
    if (!buf) return -1;
    return decode_array(src, src_end, buf, cap, tmp, 0, res, true);
}

// The first chunk of a stream starts with its first 8 output bytes as they
// are; moves `src` and `d` past them.
inline bool take_stream_start(const std::uint8_t*& src, std::uint8_t*& d, const std::uint8_t* win, std::size_t n) {
    if (d != win) return true;
    if (n < 8) return false;
    std::memcpy(d, src, 8);
    d += 8;
    src += 8;
    return true;
}

// Decodes a group of entropy arrays that are dealt out, interval by
// interval, into `count` output arrays laid out one after another in `out`.
std::ptrdiff_t decode_array_group(const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* out,
                                  std::size_t cap, Arena tmp, int depth, ByteArray* arrays, int count,
                                  std::size_t* total);

// Offsets and lengths of Kraken and Leviathan chunks, unpacked from their
// packed arrays and the two-ended bit area at the chunk's tail.
struct PackedTail {
    const std::uint8_t* offs = nullptr;  // packed offset codes
    std::size_t noffs = 0;
    const std::uint8_t* low = nullptr;  // low parts for scaled offsets (scale > 1)
    int scale = 0;                      // 0: classic codes
    const std::uint8_t* lens = nullptr;  // packed lengths
    std::size_t nlens = 0;
};
bool unpack_tail(const std::uint8_t* src, const std::uint8_t* src_end, const PackedTail& p, std::uint32_t* offs_out,
                 std::uint32_t* lens_out);

// One LZ chunk of at most kChunkSize output bytes at `dst`. `win` is the
// start of the stream's output (matches may reach back to it) and `buf_end`
// the end of the caller's output buffer.
bool kraken_chunk(int mode, const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* win,
                  std::uint8_t* dst, std::size_t n, std::uint8_t* buf_end, Arena tmp);
bool mermaid_chunk(int mode, const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* win,
                   std::uint8_t* dst, std::size_t n, std::uint8_t* buf_end, Arena tmp);
bool leviathan_chunk(int mode, const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* win,
                     std::uint8_t* dst, std::size_t n, std::uint8_t* buf_end, Arena tmp);

}  // namespace brundax::iostore::oodle
