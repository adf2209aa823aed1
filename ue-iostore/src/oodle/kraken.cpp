// Kraken (decoder type 6) and Leviathan (decoder type 12) chunks, and the
// offset/length tail the two share.

#include <algorithm>
#include <array>
#include <type_traits>

#include "lz_copy.hpp"
#include "oodle_internal.hpp"

namespace brundax::iostore::oodle {
namespace {

constexpr std::uint32_t kBadDistance = 0xffffffffu;

inline std::uint32_t clamp_distance(std::uint64_t d) { return d > 0x7fffffffu ? kBadDistance : std::uint32_t(d); }

// Every distance the offset lists give is below 2^31 (larger ones become
// kBadDistance). The window a chunk matches into is cut to that reach, so
// that kBadDistance is out of reach from any position however large the
// output.
inline std::uint8_t* reachable_window(std::uint8_t* win, std::uint8_t* dst) {
    constexpr std::size_t kReach = 0x7fffffff;
    return std::size_t(dst - win) > kReach ? dst - kReach : win;
}

template <class Bits>
inline std::uint32_t read_classic_distance(Bits& br, std::uint32_t v) {
    br.refill();  // at least 57 bits: enough for the longest code (19 + 12)
    if (v < 0xf0) [[likely]] {
        unsigned n = (v >> 4) + 4;
        std::uint32_t x = br.read_nz(n);
        return ((((1u << n) | x) << 4) + (v & 15)) - 248;
    }
    unsigned n = v - 0xf0 + 4;
    std::uint64_t x = br.read_nz(n);
    std::uint64_t y = br.read_nz(12);
    return clamp_distance((((std::uint64_t(1) << n) | x) << 12) + y + 8322816);
}

template <class Bits>
bool read_long_length(Bits& br, std::uint32_t* out) {
    br.refill();
    unsigned n = br.leading_zeros();
    if (n > 12) return false;
    br.skip(n);
    br.refill();
    *out = br.read(n + 7) - 64;
    return true;
}

// The largest of n bytes.
inline std::uint8_t max_byte(const std::uint8_t* p, std::size_t n) {
    std::uint8_t m = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i v = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) v = _mm_max_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
    m = std::uint8_t(_mm_cvtsi128_si32(v));
#endif
    for (; i < n; ++i) m = std::max(m, p[i]);
    return m;
}

// Offset code tables: for a code byte c (exponent c >> 3, at most 26, and a
// 3-bit mantissa), the value without its extra bits, and the mask of as
// many low bits as it has extra bits.
struct OffsetCodeTables {
    std::array<std::uint32_t, 256> base{};
    std::array<std::uint64_t, 32> mask{};
};
constexpr OffsetCodeTables make_offset_code_tables() {
    OffsetCodeTables t;
    for (unsigned c = 0; c < 256; ++c) {
        const unsigned e = c >> 3;
        t.base[c] = e <= 26 ? (std::uint32_t(8 + (c & 7)) << e) - 8 : 0;
    }
    for (unsigned n = 0; n < 32; ++n) t.mask[n] = (std::uint64_t(1) << n) - 1;
    return t;
}
constexpr OffsetCodeTables kOffsetCodes = make_offset_code_tables();

// Offsets from codes with an exponent (at most 26) and a 3-bit mantissa,
// their extra bits taken alternately from the two ends of the bit area,
// and with Scaled, multiplied by the scale plus their low parts.
template <bool Scaled>
void read_scaled(FwdBits& a, BwdBits& b, const PackedTail& p, std::uint32_t* out) {
    const std::uint8_t* const codes = p.offs;
    const std::uint8_t* const low = p.low;
    const std::uint64_t scale = std::uint64_t(p.scale);
    auto one = [&](auto& br, std::size_t k) {
        const std::uint32_t c = codes[k];
        const unsigned e = c >> 3;
        const std::uint32_t v = kOffsetCodes.base[c] + br.read_rotl(e, kOffsetCodes.mask[e]);
        out[k] = Scaled ? clamp_distance(std::uint64_t(v) * scale + low[k]) : v;
    };
    // One refill holds two codes (2 * 26 bits). Batches of groups of four
    // whose refills stay inside the data skip the test for its end.
    std::size_t i = 0;
    for (;;) {
        std::size_t rounds = std::min({(p.noffs - i) / 4, a.unchecked_refills(), b.unchecked_refills()});
        if (rounds == 0) break;
        do {
            a.refill_unchecked();
            b.refill_unchecked();
            one(a, i);
            one(b, i + 1);
            one(a, i + 2);
            one(b, i + 3);
            i += 4;
        } while (--rounds);
    }
    for (; i + 4 <= p.noffs; i += 4) {
        a.refill();
        b.refill();
        one(a, i);
        one(b, i + 1);
        one(a, i + 2);
        one(b, i + 3);
    }
    for (; i < p.noffs; ++i) {
        if (i & 1) {
            b.refill();
            one(b, i);
        } else {
            a.refill();
            one(a, i);
        }
    }
}

// out[i] = in[i] + 3 for n bytes.
inline void widen_lengths(const std::uint8_t* in, std::size_t n, std::uint32_t* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i three = _mm_set1_epi32(3);
    for (; i + 16 <= n; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i lo = _mm_unpacklo_epi8(b, zero);
        const __m128i hi = _mm_unpackhi_epi8(b, zero);
        auto* o = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(o, _mm_add_epi32(_mm_unpacklo_epi16(lo, zero), three));
        _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_unpackhi_epi16(lo, zero), three));
        _mm_storeu_si128(o + 2, _mm_add_epi32(_mm_unpacklo_epi16(hi, zero), three));
        _mm_storeu_si128(o + 3, _mm_add_epi32(_mm_unpackhi_epi16(hi, zero), three));
    }
#endif
    for (; i < n; ++i) out[i] = std::uint32_t(in[i]) + 3;
}

}  // namespace

bool unpack_tail(const std::uint8_t* src, const std::uint8_t* src_end, const PackedTail& p, std::uint32_t* offs_out,
                 std::uint32_t* lens_out) {
    FwdBits a(src, src_end);
    BwdBits b(src, src_end);
    b.refill();
    if (b.top32() < 0x2000) return false;
    unsigned n = b.leading_zeros();
    b.skip(n);
    b.refill();
    std::uint32_t nlong = b.read(n + 1) - 1;
    if (nlong > 512) return false;

    if (p.scale == 0) {
        std::size_t i = 0;
        for (; i + 2 <= p.noffs; i += 2) {
            offs_out[i] = read_classic_distance(a, p.offs[i]);
            offs_out[i + 1] = read_classic_distance(b, p.offs[i + 1]);
        }
        if (i < p.noffs) offs_out[i] = read_classic_distance(a, p.offs[i]);
    } else {
        // Codes of up to 26 bits after a 4-bit mantissa: the value fits in 32
        // bits. The exponents are checked for all codes at once.
        if (max_byte(p.offs, p.noffs) > (26 << 3 | 7)) return false;
        if (p.scale == 1)
            read_scaled<false>(a, b, p, offs_out);
        else
            read_scaled<true>(a, b, p, offs_out);
    }

    std::uint32_t longs[512];
    for (std::uint32_t i = 0; i < nlong; ++i) {
        bool ok = (i & 1) ? read_long_length(b, &longs[i]) : read_long_length(a, &longs[i]);
        if (!ok) return false;
    }
    if (a.overrun() || b.overrun()) return false;
    if (a.consumed_bytes() + b.consumed_bytes() != a.size()) return false;

    // A plain widening loop, then the escapes (byte 255) take their long
    // lengths in order.
    widen_lengths(p.lens, p.nlens, lens_out);
    std::uint32_t li = 0;
    for (std::size_t i = 0; i < p.nlens; ++i) {
        const void* hit = std::memchr(p.lens + i, 255, p.nlens - i);
        if (!hit) break;
        i = std::size_t(static_cast<const std::uint8_t*>(hit) - p.lens);
        if (li >= nlong) return false;
        lens_out[i] += longs[li++];
    }
    return li == nlong;
}

namespace {

// --------------------------------------------------------------- Kraken

// Values written into the slack after the unpacked offset and length lists:
// a distance and a length no command can use.
constexpr int kSentinels = 4;
void add_sentinels(std::uint32_t* offs_end, std::uint32_t* lens_end) {
    static_assert(kSentinels * 4 <= kPad);
    for (int i = 0; i < kSentinels; ++i) {
        offs_end[i] = kBadDistance;
        lens_end[i] = 0x3fffffff;
    }
}

// Unpacked offset and length lists of a chunk.
struct Lists {
    const std::uint32_t* offs = nullptr;
    std::size_t noffs = 0;
    const std::uint32_t* lens = nullptr;
    std::size_t nlens = 0;
};

struct KrakenTables {
    ByteArray lits, cmds;
    Lists lists;
};

// Match length of a command byte whose literal count and match length are
// both short (at most 2 literals, at most 16 match bytes), else 0.
constexpr std::array<std::uint8_t, 256> make_short_match_lengths() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned f = 0; f < 256; ++f) {
        const unsigned len = ((f >> 2) & 15) + 2;
        t[f] = (f & 3) == 3 || len == 17 ? 0 : std::uint8_t(len);
    }
    return t;
}
constexpr auto kShortMatchLength = make_short_match_lengths();

// Distance of Kraken command byte `f` from the three recent distances r0
// (most recent), r1, r2: its top two bits pick one of them or, with 3, the
// `fresh` one; the chosen one moves to the front. The choice is close to
// random, so it is made with conditional moves rather than branches.
inline std::size_t kraken_distance(std::uint32_t f, std::uint64_t fresh, std::size_t& r0, std::size_t& r1,
                                   std::size_t& r2) {
#if defined(__x86_64__) && defined(__GNUC__)
    std::size_t lo, hi;
    asm("mov %[r0], %[lo]\n\t"
        "mov %[r1], %[hi]\n\t"
        "test $0x80, %[f]\n\t"
        "cmovnz %[r2], %[lo]\n\t"
        "cmovnz %[fresh], %[hi]\n\t"
        "cmovnz %[r1], %[r2]\n\t"
        "test $0x40, %[f]\n\t"
        "cmovnz %[hi], %[lo]\n\t"
        "cmp $0x40, %[f]\n\t"
        "cmovae %[r0], %[r1]"
        : [lo] "=&r"(lo), [hi] "=&r"(hi), [r1] "+r"(r1), [r2] "+r"(r2)
        : [r0] "r"(r0), [f] "r"(f), [fresh] "rm"(fresh)
        : "cc");
    r0 = lo;
    return lo;
#else
    const std::size_t all[4] = {r0, r1, r2, std::size_t(fresh)};
    const std::size_t dist = all[f >> 6];
    r2 = f >= 0x80 ? r1 : r2;
    r1 = f >= 0x40 ? r0 : r1;
    r0 = dist;
    return dist;
#endif
}

template <bool Delta>
bool kraken_run(const KrakenTables& t, std::uint8_t* win, std::uint8_t* d, std::uint8_t* chunk_end,
                std::uint8_t* buf_end) {
    const std::uint8_t* cmd = t.cmds.data;
    const std::uint8_t* const cmd_end = cmd + t.cmds.size;
    const std::uint8_t* lit = t.lits.data;
    const std::uint8_t* const lit_end = lit + t.lits.size;
    // Both lists are followed by sentinels (see add_sentinels): an entry read
    // past the end is too large for the fast path, and the careful path then
    // sees the overrun.
    const std::uint32_t* offs = t.lists.offs;
    const std::uint32_t* const offs_end = offs + t.lists.noffs;
    const std::uint32_t* lens = t.lists.lens;
    const std::uint32_t* const lens_end = lens + t.lists.nlens;
    // The most recent distance is also the previous command's, which delta
    // literals add to.
    std::size_t r0 = 8, r1 = 8, r2 = 8;
    std::uint8_t* const wide_end = wide_limit(win, chunk_end, buf_end);
    std::size_t lit_n = 0, mlen = 0, dist = 0, prev = 8;

    auto next_command = [&] {
        const std::uint32_t f = *cmd++;
        lit_n = f & 3;
        const std::size_t next_len = *lens;
        const bool long_lit = lit_n == 3;
        lit_n = long_lit ? next_len : lit_n;
        lens += long_lit;
        prev = r0;
        dist = kraken_distance(f, *offs, r0, r1, r2);
        offs += f >= 0xc0;
        mlen = ((f >> 2) & 15) + 2;
        if (mlen == 17) mlen = std::size_t(*lens++) + 14;
    };

    // Fast loop: every command lies well inside the buffer and matches from
    // at least 8 bytes back.
    while (cmd < cmd_end) {
        // Short commands (at most 2 literals, at most 16 match bytes) move the
        // output by at most 18 bytes, so a batch of them needs no room checks.
        std::size_t batch = 0;
        if (wide_end > d && lit_end >= lit)
            batch = std::min({std::size_t(cmd_end - cmd), std::size_t(wide_end - d) / 18,
                              std::size_t(lit_end - lit) / 2});
        const std::uint8_t* const batch_end = cmd + batch;
        bool careful = false;
        while (cmd < batch_end) {
            const std::uint32_t f = *cmd;
            mlen = kShortMatchLength[f];
            if (mlen == 0) break;
            ++cmd;
            lit_n = f & 3;
            prev = r0;
            dist = kraken_distance(f, *offs, r0, r1, r2);
            offs += f >= 0xc0;
            if (dist - 8 > std::size_t(d - win) + lit_n - 8) {
                careful = true;
                break;
            }
            if (Delta)
                delta8(d, lit, prev);
            else
                copy8(d, lit);
            d += lit_n;
            lit += lit_n;
            copy8(d, d - dist);
            copy8(d + 8, d - dist + 8);
            d += mlen;
        }
        if (!careful) {
            if (batch != 0 && cmd == batch_end) continue;
            if (cmd >= cmd_end) break;
            next_command();
            if (std::ptrdiff_t(lit_n + mlen) <= wide_end - d && lit_n <= std::size_t(lit_end - lit) &&
                dist - 8 <= std::size_t(d - win) + lit_n - 8) {
                if (Delta)
                    delta_fast(d, lit, prev, lit_n);
                else
                    lits_fast(d, lit, lit_n);
                d += lit_n;
                lit += lit_n;
                match_fast(d, dist, mlen);
                d += mlen;
                continue;
            }
        }
        // Careful loop for the rest of the chunk, starting with this command.
        for (;;) {
            if (lens > lens_end || offs > offs_end) return false;
            const std::size_t room = std::size_t(chunk_end - d);
            if (lit_n > std::size_t(lit_end - lit) || lit_n > room || mlen > room - lit_n) return false;
            if (Delta)
                delta_exact(d, lit, prev, lit_n);
            else
                std::memcpy(d, lit, lit_n);
            d += lit_n;
            lit += lit_n;
            if (dist == 0 || dist > std::size_t(d - win)) return false;
            match_exact(d, dist, mlen);
            d += mlen;
            if (cmd >= cmd_end) break;
            next_command();
        }
        break;
    }
    if (offs != offs_end || lens != lens_end) return false;
    std::size_t rest = std::size_t(chunk_end - d);
    if (rest != std::size_t(lit_end - lit)) return false;
    if (Delta)
        delta_exact(d, lit, r0, rest);
    else
        std::memcpy(d, lit, rest);
    return true;
}

// The offset and length lists of a Kraken or Leviathan chunk: packed arrays
// (an optional scale byte, offset codes, low parts, length bytes), then the
// bit area of the chunk's tail that completes them.
struct OffsetsAndLengths {
    PackedTail pt;
    ByteArray offs, low, lens;

    std::ptrdiff_t read_packed(const std::uint8_t* src, const std::uint8_t* src_end, std::size_t offs_cap,
                               std::size_t lens_cap, Arena& tmp) {
        const std::uint8_t* p = src;
        if (p < src_end && (p[0] & 0x80)) {
            pt.scale = p[0] - 127;
            ++p;
        }
        std::ptrdiff_t used = decode_array_into(p, src_end, offs_cap, tmp, &offs);
        if (used < 0) return -1;
        p += used;
        if (pt.scale > 1) {
            used = decode_array_into(p, src_end, offs.size, tmp, &low);
            if (used < 0 || low.size != offs.size) return -1;
            p += used;
        }
        used = decode_array_into(p, src_end, lens_cap, tmp, &lens);
        if (used < 0) return -1;
        return (p + used) - src;
    }

    bool unpack(const std::uint8_t* src, const std::uint8_t* src_end, Arena& tmp, Lists* out) {
        auto* o = reinterpret_cast<std::uint32_t*>(tmp.take(offs.size * 4));
        // The length list has sentinels before it as well (Leviathan reads
        // it from both ends).
        std::uint8_t* lmem = tmp.take(kSentinels * 4 + lens.size * 4);
        if (!o || !lmem) return false;
        auto* l = reinterpret_cast<std::uint32_t*>(lmem) + kSentinels;
        add_sentinels(o + offs.size, l + lens.size);
        std::copy(l + lens.size, l + lens.size + kSentinels, l - kSentinels);
        pt.offs = offs.data;
        pt.noffs = offs.size;
        pt.low = low.data;
        pt.lens = lens.data;
        pt.nlens = lens.size;
        *out = Lists{o, offs.size, l, lens.size};
        return unpack_tail(src, src_end, pt, o, l);
    }
};

}  // namespace

bool kraken_chunk(int mode, const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* win,
                  std::uint8_t* dst, std::size_t n, std::uint8_t* buf_end, Arena tmp) {
    if (mode > 1 || src_end - src < 13) return false;
    std::uint8_t* d = dst;
    if (!take_stream_start(src, d, win, n)) return false;
    win = reachable_window(win, dst);
    if (*src & 0x80) return false;  // "extra bytes" form: not produced by known encoders

    KrakenTables t{};
    std::ptrdiff_t used = decode_array_into(src, src_end, n, tmp, &t.lits);
    if (used < 0) return false;
    src += used;
    used = decode_array_into(src, src_end, n, tmp, &t.cmds);
    if (used < 0) return false;
    src += used;
    if (src_end - src < 3) return false;
    OffsetsAndLengths ol;
    used = ol.read_packed(src, src_end, t.cmds.size, n >> 2, tmp);
    if (used < 0) return false;
    src += used;
    if (!ol.unpack(src, src_end, tmp, &t.lists)) return false;
    std::uint8_t* chunk_end = dst + n;
    return mode == 0 ? kraken_run<true>(t, win, d, chunk_end, buf_end)
                     : kraken_run<false>(t, win, d, chunk_end, buf_end);
}

// ------------------------------------------------------------- Leviathan

namespace {

struct LevTables {
    ByteArray lits[16];
    ByteArray cmds[8];
    bool multi_cmd = false;
    std::size_t ncmds = 0;
    Lists lists;
};

// Literal modes: 0 delta, 1 raw, 2 delta with a separate first-literal
// array, 3 delta with four arrays by position, 4 raw with sixteen arrays by
// the previous byte's high nibble, 5 delta with sixteen arrays by position.

// Modes 0 to 2: one array (and in mode 2 the first literal of each command
// from a second one), each held in registers. Modes 0 and 1 check each
// command's literals against the array; mode 2's two arrays lie in a buffer
// with room for twice the chunk from its start (see LevSlotLits), so they
// are checked once, after the run.
template <int Mode>
struct LevLinearLits {
    // Modes whose wide copy adds literals to the bytes `last` back eight at
    // a time, which needs `last` to be at least 8.
    static constexpr bool kWideDelta = Mode != 1;
    static constexpr bool kCheckedAfter = Mode == 2;

    const std::uint8_t* p0;
    const std::uint8_t* e0;
    const std::uint8_t* p1;
    const std::uint8_t* e1;

    LevLinearLits(const LevTables& t, std::uint8_t*)
        : p0(t.lits[0].data),
          e0(t.lits[0].data + t.lits[0].size),
          p1(t.lits[1].data),
          e1(t.lits[1].data + t.lits[1].size) {}

    // Copies n literals at d: with wide stores when the command lies well
    // inside the buffer, else with exact ones.
    template <bool Wide>
    bool copy_lits(std::uint8_t*& d, std::size_t n, std::size_t last) {
        if (n == 0) return true;
        if constexpr (Mode == 2) {
            *d = std::uint8_t(*p1++ + d[-std::ptrdiff_t(last)]);
            ++d;
            --n;
        }
        if (!kCheckedAfter && n > std::size_t(e0 - p0)) return false;
        if constexpr (Mode == 1) {
            if constexpr (Wide)
                lits_fast(d, p0, n);
            else
                std::memcpy(d, p0, n);
        } else {
            if constexpr (Wide)
                delta_fast(d, p0, last, n);
            else
                delta_exact(d, p0, last, n);
        }
        d += n;
        p0 += n;
        return true;
    }
    bool copy_wide(std::uint8_t*& d, std::size_t n, std::size_t last) { return copy_lits<true>(d, n, last); }
    bool copy(std::uint8_t*& d, std::size_t n, std::size_t last) { return copy_lits<false>(d, n, last); }

    // Every literal was used (and so none read past its array's end).
    bool used_up() const { return p0 == e0 && (Mode != 2 || p1 == e1); }
};

// Modes 3 to 5: the array changes from byte to byte, so the arrays are not
// checked byte by byte: they lie in a buffer with room for twice the chunk
// from its start, which no run of at most a chunk's literals can read past,
// and used_up() tells afterwards whether every array was read exactly to its
// end.
template <int Mode>
struct LevSlotLits {
    static constexpr bool kWideDelta = false;
    static constexpr bool kCheckedAfter = true;
    static constexpr int kArrays = Mode == 3 ? 4 : 16;

    // Modes 3 and 5 pick the array by the position in the chunk; their
    // arrays are kept indexed by the output address instead (rotated by the
    // chunk's start), which saves a subtraction per byte.
    const std::uint8_t* p[16];
    const std::uint8_t* e[16];

    LevSlotLits(const LevTables& t, std::uint8_t* chunk_start) {
        const std::size_t rot = Mode == 4 ? 0 : reinterpret_cast<std::uintptr_t>(chunk_start);
        for (int i = 0; i < 16; ++i) {
            const std::size_t k = i < kArrays ? (std::size_t(i) + rot) & (kArrays - 1) : std::size_t(i);
            p[k] = t.lits[i].data;
            e[k] = t.lits[i].data + t.lits[i].size;
        }
    }

    bool copy_wide(std::uint8_t*& d, std::size_t n, std::size_t last) { return copy(d, n, last); }

    bool copy(std::uint8_t*& d, std::size_t n, std::size_t last) {
        if constexpr (Mode == 4) {
            std::uint32_t ctx = d[-1];
            for (std::size_t i = 0; i < n; ++i) {
                ctx = *p[ctx >> 4]++;
                *d++ = std::uint8_t(ctx);
            }
        } else {
            constexpr std::size_t mask = Mode == 3 ? 3 : 15;
            for (std::size_t i = 0; i < n; ++i) {
                *d = std::uint8_t(*p[reinterpret_cast<std::uintptr_t>(d) & mask]++ + d[-std::ptrdiff_t(last)]);
                ++d;
            }
        }
        return true;
    }

    // Every literal was used (and so none read past its array's end).
    bool used_up() const {
        for (int i = 0; i < kArrays; ++i)
            if (p[i] != e[i]) return false;
        return true;
    }
};

template <int Mode>
using LevLits = std::conditional_t<(Mode <= 2), LevLinearLits<Mode>, LevSlotLits<Mode>>;

// Room the literal and command buffers of a chunk of n bytes take (see
// LevLits): twice the chunk where reads are checked only after the run.
inline std::size_t lev_buffer_size(std::size_t n, bool checked_after) { return checked_after ? 2 * n : n; }
constexpr bool lev_lits_checked_after(int mode) { return mode >= 2; }
static_assert(LevLits<1>::kCheckedAfter == lev_lits_checked_after(1));
static_assert(LevLits<2>::kCheckedAfter == lev_lits_checked_after(2));
static_assert(LevLits<3>::kCheckedAfter == lev_lits_checked_after(3));

template <int Mode, bool MultiCmd>
bool leviathan_run(const LevTables& t, std::uint8_t* win, std::uint8_t* chunk, std::uint8_t* d,
                   std::uint8_t* chunk_end, std::uint8_t* buf_end) {
    using Lits = LevLits<Mode>;
    Lits lits(t, chunk);
    // The offset list is followed by sentinels (see add_sentinels): a
    // distance taken from past its end is further back than any position
    // (see leviathan_chunk), so the command fails its distance test before
    // the list is read any further.
    const std::uint32_t* offs = t.lists.offs;
    const std::uint32_t* const offs_end = offs + t.lists.noffs;
    // Literal lengths come from the front of the length list, long match
    // lengths from its back. The list has sentinels on both sides, lengths
    // too long for any command, so neither end is read past them; whether
    // the two ends crossed is checked at the end.
    const std::uint32_t* lens = t.lists.lens;
    const std::uint32_t* lens_back = lens + t.lists.nlens;
    // rec[8..14]: recent distances (most recent first); rec[15]: the next new
    // one; rec[0..7] is room for the shift below.
    std::uint32_t rec[16] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 0};
    const std::size_t wide_at = std::size_t(wide_limit(win, chunk_end, buf_end) - win);
    // The wide limit for the next command: 0 after a command whose distance
    // is too short for the next one's wide delta copy (only a command that
    // took the exact path can have one).
    std::size_t wide_next = wide_at;

    // With several command arrays the array changes from command to command;
    // like the literal arrays of modes 3 to 5 they are checked after the run
    // (their buffer has room for twice the chunk). The array of a command is
    // the one of its position in the chunk modulo 8; they are kept indexed
    // by the output address modulo 8, which saves a subtraction. A single
    // array is read through its own pointer; it holds exactly t.ncmds
    // commands.
    const std::uint8_t* cp[8];
    const std::uint8_t* ce[8];
    const std::size_t rot = reinterpret_cast<std::uintptr_t>(chunk);
    for (std::size_t i = 0; i < 8; ++i) {
        cp[(i + rot) & 7] = t.cmds[i].data;
        ce[(i + rot) & 7] = t.cmds[i].data + t.cmds[i].size;
    }
    const std::uint8_t* single = t.cmds[0].data;
    for (std::size_t left = t.ncmds; left; --left) {
        std::uint32_t f;
        if (MultiCmd)
            f = *cp[reinterpret_cast<std::uintptr_t>(d) & 7]++;
        else
            f = *single++;
        // The escapes (all field bits set) are found with additions that
        // carry into the next bit, so no flags are needed. A long literal
        // count comes from the length list, whose entries are at least 3: a
        // command that announces literals always has some.
        const std::size_t lit_short = (f >> 3) & 3;
        const std::size_t long_lit = (lit_short + 1) >> 2;
        const std::size_t next_len = *lens;  // list or sentinel
        const std::size_t lit_n = long_lit ? next_len : lit_short;
        lens += long_lit;
        // Long matches (7) take their length from the back of the list
        // without a branch: they are common and irregular.
        const std::size_t m = f & 7;
        const std::size_t long_match = (m + 1) >> 3;
        const std::size_t back_len = lens_back[-1];
        lens_back -= long_match;
        const std::size_t mlen = long_match ? back_len + 6 : m + 2;
        // The previous command's distance, which delta literals add to.
        const std::size_t last = rec[8];
        std::uint32_t* const r = rec + (f >> 5);
        rec[15] = *offs;
        offs += (f + 0x20) >> 8;
        const std::size_t dist = r[8];
        std::uint32_t lo[4], hi[4];
        std::memcpy(lo, r, 16);
        std::memcpy(hi, r + 4, 16);
        std::memcpy(r + 1, lo, 16);
        std::memcpy(r + 5, hi, 16);
        rec[8] = std::uint32_t(dist);

        // Position after the literals; the match must start at least 8 bytes
        // into the window, and the command must end before the wide limit.
        const std::size_t at = std::size_t(d - win) + lit_n;
        if (at + mlen <= wide_next && dist - 8 <= at - 8) [[likely]] {
            if (!lits.copy_wide(d, lit_n, last)) return false;
            match_fast(d, dist, mlen);
        } else {
            const std::size_t room = std::size_t(chunk_end - d);
            if (lit_n > room || mlen > room - lit_n) return false;
            if (!lits.copy(d, lit_n, last)) return false;
            if (dist == 0 || dist > std::size_t(d - win)) return false;
            match_exact(d, dist, mlen);
            if (Lits::kWideDelta) wide_next = dist >= 8 ? wide_at : 0;
        }
        d += mlen;
    }
    if (offs != offs_end || lens != lens_back) return false;
    if (MultiCmd) {
        for (int i = 0; i < 8; ++i)
            if (cp[i] != ce[i]) return false;
    }
    // The final literals fill the rest of the chunk; like the commands and
    // distances, the literals must be used up exactly.
    std::size_t rest = std::size_t(chunk_end - d);
    return lits.copy(d, rest, rec[8]) && lits.used_up();
}

template <int Mode>
bool leviathan_dispatch_cmd(const LevTables& t, std::uint8_t* win, std::uint8_t* chunk, std::uint8_t* d,
                            std::uint8_t* chunk_end, std::uint8_t* buf_end) {
    return t.multi_cmd ? leviathan_run<Mode, true>(t, win, chunk, d, chunk_end, buf_end)
                       : leviathan_run<Mode, false>(t, win, chunk, d, chunk_end, buf_end);
}

}  // namespace

bool leviathan_chunk(int mode, const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* win,
                     std::uint8_t* dst, std::size_t n, std::uint8_t* buf_end, Arena tmp) {
    if (mode > 5 || src_end - src < 13) return false;
    std::uint8_t* d = dst;
    if (!take_stream_start(src, d, win, n)) return false;
    win = reachable_window(win, dst);
    OffsetsAndLengths ol;
    std::ptrdiff_t used = ol.read_packed(src, src_end, n / 3, n / 5, tmp);
    if (used < 0) return false;
    src += used;

    LevTables t{};
    std::uint8_t* buf = tmp.take(lev_buffer_size(n, lev_lits_checked_after(mode)));
    if (!buf) return false;
    if (mode <= 1) {
        used = decode_array(src, src_end, buf, n, tmp, 0, &t.lits[0], true);
    } else {
        int count = mode == 2 ? 2 : mode == 3 ? 4 : 16;
        std::size_t total = 0;
        used = decode_array_group(src, src_end, buf, n, tmp, 0, t.lits, count, &total);
    }
    if (used < 0) return false;
    src += used;
    if (src >= src_end) return false;

    if (src[0] & 0x80) {
        if (src[0] != 0x83) return false;
        t.multi_cmd = true;
    }
    buf = tmp.take(lev_buffer_size(n, t.multi_cmd));
    if (!buf) return false;
    if (!t.multi_cmd) {
        used = decode_array(src, src_end, buf, n, tmp, 0, &t.cmds[0], true);
        t.ncmds = t.cmds[0].size;
    } else {
        ++src;
        used = decode_array_group(src, src_end, buf, n, tmp, 0, t.cmds, 8, &t.ncmds);
    }
    if (used < 0) return false;
    src += used;
    if (!ol.unpack(src, src_end, tmp, &t.lists)) return false;

    std::uint8_t* chunk_end = dst + n;
    switch (mode) {
        case 0: return leviathan_dispatch_cmd<0>(t, win, dst, d, chunk_end, buf_end);
        case 1: return leviathan_dispatch_cmd<1>(t, win, dst, d, chunk_end, buf_end);
        case 2: return leviathan_dispatch_cmd<2>(t, win, dst, d, chunk_end, buf_end);
        case 3: return leviathan_dispatch_cmd<3>(t, win, dst, d, chunk_end, buf_end);
        case 4: return leviathan_dispatch_cmd<4>(t, win, dst, d, chunk_end, buf_end);
        default: return leviathan_dispatch_cmd<5>(t, win, dst, d, chunk_end, buf_end);
    }
}

}  // namespace brundax::iostore::oodle
