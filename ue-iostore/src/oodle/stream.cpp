// Stream framing: 256 KiB blocks with their headers, quanta (compressed,
// stored or memset) and the 128 KiB chunks inside a quantum; and the
// per-thread decoder behind builtin_oodle_decode.

#include <algorithm>
#include <memory>
#include <new>

#include "oodle_internal.hpp"
#include "ue_iostore/oodle_builtin.hpp"

namespace brundax::iostore {
namespace oodle {
namespace {

enum : int { kKraken = 6, kMermaid = 10, kLeviathan = 12 };

// Working memory of one thread's decoder. The arena bounds every array a
// chunk can hold (each at most 2^18 bytes by its header) with room for the
// nested forms; untouched pages cost nothing.
constexpr std::size_t kArenaSize = std::size_t(8) << 20;
constexpr std::size_t kQuantumBuf = kPad + kBlockSize + kPad;

struct Decoder {
    std::unique_ptr<std::uint8_t[]> quantum;  // padded copy of a quantum's payload
    std::unique_ptr<std::uint8_t[]> arena;

    bool ready() {
        if (arena) return true;
        quantum.reset(new (std::nothrow) std::uint8_t[kQuantumBuf]());
        arena.reset(new (std::nothrow) std::uint8_t[kArenaSize]);
        if (!quantum || !arena) {
            quantum.reset();
            arena.reset();
            return false;
        }
        return true;
    }
    // Working memory and table allowance for a quantum of `n` output bytes.
    Arena fresh_arena(std::size_t n) {
        t_work.left = kWorkBase + kWorkPerByte * n;
        return Arena{arena.get(), arena.get() + kArenaSize};
    }
};

Decoder& thread_decoder() {
    thread_local Decoder decoder;
    return decoder;
}

bool decode_quantum(int type, const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* win,
                    std::uint8_t* dst, std::size_t n, std::uint8_t* buf_end, Arena arena) {
    const std::uint8_t* p = src;
    std::uint8_t* d = dst;
    std::uint8_t* end = dst + n;
    while (d < end) {
        std::size_t cn = std::min(kChunkSize, std::size_t(end - d));
        if (src_end - p < 4) return false;
        std::uint32_t h = be24(p);
        if (!(h & 0x800000)) {
            // The whole chunk is one entropy-coded array.
            ByteArray a;
            std::ptrdiff_t used = decode_array(p, src_end, d, cn, arena, 0, &a, false);
            if (used < 0 || a.size != cn) return false;
            p += used;
        } else {
            p += 3;
            std::size_t size = h & 0x7ffff;
            int mode = int(h >> 19) & 15;
            if (std::size_t(src_end - p) < size) return false;
            if (size < cn) {
                bool ok = false;
                if (type == kKraken)
                    ok = kraken_chunk(mode, p, p + size, win, d, cn, buf_end, arena);
                else if (type == kMermaid)
                    ok = mermaid_chunk(mode, p, p + size, win, d, cn, buf_end, arena);
                else
                    ok = leviathan_chunk(mode, p, p + size, win, d, cn, buf_end, arena);
                if (!ok) return false;
            } else if (size > cn || mode != 0) {
                return false;
            } else {
                std::memcpy(d, p, cn);
            }
            p += size;
        }
        d += cn;
    }
    return p == src_end;
}

// Decodes the first out.size() bytes of a stream of `whole` bytes: out.size()
// is `whole` or a multiple of the block size below it, so that every block is
// framed as in the whole stream. Only a whole decode must use up the input.
// A decode may start where an earlier one stopped: `in_pos` input bytes used
// and `out_pos` output bytes made (at the end of a block); both are moved on.
bool decode_stream(Decoder& dec, std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::size_t whole,
                   std::size_t& in_pos, std::size_t& out_pos) {
    if (out.empty()) return in.empty() || whole > 0;
    if (in_pos > in.size() || out_pos > out.size()) return false;
    const std::uint8_t* const begin = in.data();
    const std::uint8_t* s = begin + in_pos;
    const std::uint8_t* const se = begin + in.size();
    std::uint8_t* const win = out.data();
    const std::size_t total = out.size();
    std::size_t pos = out_pos;
    struct Note {
        const std::uint8_t*& s;
        const std::uint8_t* begin;
        std::size_t& pos;
        std::size_t& in_pos;
        std::size_t& out_pos;
        ~Note() {
            in_pos = std::size_t(s - begin);
            out_pos = pos;
        }
    } note{s, begin, pos, in_pos, out_pos};
    while (pos < total) {
        if (se - s < 2) return false;
        const std::uint32_t b0 = s[0], b1 = s[1];
        s += 2;
        if ((b0 & 0x0f) != 0x0c || (b0 & 0x30) != 0) return false;
        const bool stored = (b0 & 0x40) != 0;
        const int type = int(b1 & 0x7f);
        const bool checksums = (b1 & 0x80) != 0;
        if (type != kKraken && type != kMermaid && type != kLeviathan) return false;
        const std::size_t bn = std::min(kBlockSize, total - pos);
        if (stored) {
            if (std::size_t(se - s) < bn) return false;
            std::memcpy(win + pos, s, bn);
            s += bn;
            pos += bn;
            continue;
        }
        if (se - s < 3) return false;
        const std::uint32_t v = be24(s);
        s += 3;
        if ((v & 0x3ffff) == 0x3ffff) {
            if ((v >> 18) != 1 || s == se) return false;
            std::memset(win + pos, *s++, bn);
            pos += bn;
            continue;
        }
        const std::size_t c = (v & 0x3ffff) + 1;
        if (checksums) {
            // The payload checksum's algorithm is not public; it is skipped.
            if (se - s < 3) return false;
            s += 3;
        }
        if (c > bn || std::size_t(se - s) < c) return false;
        if (c == bn) {
            std::memcpy(win + pos, s, bn);
        } else {
            const std::uint8_t* q = s;
            if (std::size_t(s - begin) < kPad || std::size_t(se - (s + c)) < kPad) {
                std::uint8_t* buf = dec.quantum.get() + kPad;
                std::memcpy(buf, s, c);
                std::memset(buf + c, 0, kPad);
                q = buf;
            }
            if (!decode_quantum(type, q, q + c, win, win + pos, bn, win + total, dec.fresh_arena(bn))) return false;
        }
        s += c;
        pos += bn;
    }
    return total < whole || s == se;
}

}  // namespace
}  // namespace oodle

bool builtin_oodle_decode(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    oodle::Decoder& dec = oodle::thread_decoder();
    if (!dec.ready()) return false;
    std::size_t in_pos = 0, out_pos = 0;
    return oodle::decode_stream(dec, src, dst, dst.size(), in_pos, out_pos);
}

static_assert(kOodleStreamBlock == oodle::kBlockSize);

bool builtin_oodle_decode_prefix(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t whole) {
    std::size_t in_pos = 0, out_pos = 0;
    return builtin_oodle_decode_more(src, dst, whole, in_pos, out_pos);
}

bool builtin_oodle_decode_more(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t whole,
                               std::size_t& in_pos, std::size_t& out_pos) {
    if (dst.size() > whole || (dst.size() < whole && dst.size() % oodle::kBlockSize != 0)) return false;
    if (out_pos % oodle::kBlockSize != 0 && out_pos != whole) return false;
    oodle::Decoder& dec = oodle::thread_decoder();
    if (!dec.ready()) return false;
    return oodle::decode_stream(dec, src, dst, whole, in_pos, out_pos);
}

BuiltinOodleWork builtin_oodle_take_work() {
    oodle::Work& w = oodle::t_work;
    const BuiltinOodleWork taken{w.spent, w.rle_commands};
    w.spent = 0;
    w.rle_commands = 0;
    return taken;
}

}  // namespace brundax::iostore
