// Entropy-coded byte arrays: stored, tANS, Huffman (three and six streams),
// run-length, and the recursive forms (n-way concatenation and the
// interval-dealing array group).

#include <algorithm>
#include <array>

#include "oodle_internal.hpp"

namespace brundax::iostore::oodle {
namespace {

constexpr unsigned kHuffBits = 11;
constexpr unsigned kHuffSlots = 1u << kHuffBits;

constexpr std::array<std::uint16_t, kHuffSlots> make_reverse11() {
    std::array<std::uint16_t, kHuffSlots> r{};
    for (unsigned i = 0; i < kHuffSlots; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < kHuffBits; ++b)
            if (i & (1u << b)) v |= 1u << (kHuffBits - 1 - b);
        r[i] = std::uint16_t(v);
    }
    return r;
}
constexpr auto kReverse11 = make_reverse11();

inline int zigzag(std::uint32_t v) { return int(v >> 1) ^ -int(v & 1); }

// Truncated binary value in [0, 2 * min(257 - n, n)).
int read_fluff(FwdBits& br, int num_symbols) {
    if (num_symbols == 256) return 0;
    int x = std::min(257 - num_symbols, num_symbols) * 2;
    unsigned y = unsigned(std::bit_width(unsigned(x - 1)));
    br.refill();
    std::uint32_t v = br.peek(y);
    std::uint32_t z = (1u << y) - std::uint32_t(x);
    if ((v >> 1) >= z) {
        br.skip(y);
        return int(v - z);
    }
    br.skip(y - 1);
    return int(v >> 1);
}

// `count` unary values (zeros before a one).
bool read_unary(FwdBits& reader, std::uint8_t* dst, int count) {
    FwdBits br = reader;  // a local copy stays in registers
    for (int i = 0; i < count; ++i) {
        // A value takes at most 33 bits; most take a few, so a refill
        // serves several.
        if (br.available() < 33) br.refill();
        unsigned z = br.leading_zeros();
        if (z > 32) return false;
        br.skip(z + 1);
        dst[i] = std::uint8_t(z);
    }
    reader = br;
    // Past the end the reader supplies zero bits, which end the loop above
    // at once, and the overrun can only grow: one test at the end suffices.
    return !br.overrun();
}

struct SymRange {
    int symbol;
    int count;
};

// Turns the gap/run values following the symbol count into symbol ranges.
int read_ranges(FwdBits& reader, SymRange* ranges, int num_symbols, int fluff, const std::uint8_t* vals) {
    FwdBits br = reader;  // a local copy stays in registers
    int num_ranges = fluff >> 1;
    int sym = 0;
    if (fluff & 1) {
        br.refill();
        int v = *vals++;
        if (v >= 8) return -1;
        sym = int(br.read(unsigned(v + 1))) + (1 << (v + 1)) - 1;
    }
    int used = 0;
    for (int i = 0; i < num_ranges; ++i) {
        if (br.available() < 17) br.refill();  // a range takes at most 17 bits
        int v = vals[0];
        if (v >= 9) return -1;
        int num = int(br.read(unsigned(v))) + (1 << v);
        v = vals[1];
        if (v >= 8) return -1;
        int space = int(br.read(unsigned(v + 1))) + (1 << (v + 1)) - 1;
        ranges[i] = {sym, num};
        used += num;
        sym += num + space;
        vals += 2;
        if (sym > 512) return -1;
    }
    if (sym >= 256 || used >= num_symbols || sym + num_symbols - used > 256) return -1;
    ranges[num_ranges] = {sym, num_symbols - used};
    reader = br;
    return num_ranges + 1;
}

// ---------------------------------------------------------------- Huffman

struct HuffTable {
    std::uint8_t sym[256 + 16];
    std::uint8_t len[256 + 16];
    int n = 0;
};

bool read_huff_old(FwdBits& br, HuffTable& t) {
    br.refill();
    if (br.bit()) {
        // Dense: runs of used and unused symbols, lengths as deltas.
        unsigned forced = br.read(2);
        unsigned max_lz = 20u >> forced;
        int avg_x4 = 32;
        int sym = 0;
        bool skip_zeros = br.bit();
        for (;;) {
            if (!skip_zeros) {
                br.refill();
                unsigned lz = br.leading_zeros();
                if (lz > 7) return false;
                sym += int(br.read(2 * (lz + 1))) - 1;
                if (sym >= 256) break;
            }
            skip_zeros = false;
            br.refill();
            unsigned lz = br.leading_zeros();
            if (lz > 7) return false;
            int n = int(br.read(2 * (lz + 1))) - 1;
            if (sym + n > 256) return false;
            for (; n > 0; --n) {
                br.refill();
                lz = br.leading_zeros();
                if (lz > max_lz) return false;
                br.skip(lz + 1);
                std::uint32_t v = (std::uint32_t(lz) << forced) + br.read(forced);
                int codelen = zigzag(v) + ((avg_x4 + 2) >> 2);
                if (codelen < 1 || codelen > 11) return false;
                avg_x4 = codelen + ((3 * avg_x4 + 2) >> 2);
                t.sym[t.n] = std::uint8_t(sym);
                t.len[t.n] = std::uint8_t(codelen);
                ++t.n;
                ++sym;
            }
            if (sym == 256) break;
        }
        return sym == 256 && t.n >= 2 && !br.overrun();
    }
    // Sparse: explicit (symbol, length) pairs.
    int num = int(br.read(8));
    if (num == 0) return false;
    if (num == 1) {
        t.sym[0] = std::uint8_t(br.read(8));
        t.len[0] = 0;
        t.n = 1;
        return !br.overrun();
    }
    unsigned width = br.read(3);
    if (width > 4) return false;
    for (int i = 0; i < num; ++i) {
        br.refill();
        t.sym[i] = std::uint8_t(br.read(8));
        t.len[i] = std::uint8_t(br.read(width) + 1);
    }
    t.n = num;
    return !br.overrun();
}

bool read_huff_new(FwdBits& br, HuffTable& t) {
    br.refill();
    unsigned forced = br.read(2);
    int num = int(br.read(8)) + 1;
    int fluff = read_fluff(br, num);
    std::uint8_t vals[512 + 16];
    if (!read_unary(br, vals, num + fluff)) return false;
    int code[256];
    if (forced == 0) {
        for (int i = 0; i < num; ++i) code[i] = vals[i];
    } else {
        FwdBits b = br;  // a local copy stays in registers
        for (int i = 0; i < num; ++i) {
            if (b.available() < 3) b.refill();
            code[i] = int((std::uint32_t(vals[i]) << forced) | b.read_nz(forced));
        }
        br = b;
    }
    int running = 0x1e;
    for (int i = 0; i < num; ++i) {
        int v = zigzag(std::uint32_t(code[i]));
        int len = v + (running >> 2) + 1;
        if (len < 1 || len > 11) return false;
        code[i] = len;
        running += v;
        if (running < 0) return false;
    }
    SymRange ranges[130];
    int nr = read_ranges(br, ranges, num, fluff, vals + num);
    if (nr <= 0 || br.overrun()) return false;
    int k = 0;
    for (int r = 0; r < nr; ++r) {
        for (int j = 0; j < ranges[r].count; ++j) {
            t.sym[k] = std::uint8_t(ranges[r].symbol + j);
            t.len[k] = std::uint8_t(code[k]);
            ++k;
        }
    }
    t.n = num;
    return true;
}

// Lookup table indexed by the next `bits` bits (LSB first), where `bits` is
// the longest code length (at most 11), so small tables are cheap to build:
// entries are (symbol << 8) | length. Codes are canonical: shorter codes
// first, equal lengths in table order. Returns the index mask, or 0.
unsigned build_huff_lut(const HuffTable& t, std::uint16_t* lut) {
    unsigned count[kHuffBits + 1] = {};
    unsigned bits = 1;
    for (int i = 0; i < t.n; ++i) {
        if (t.len[i] < 1 || t.len[i] > kHuffBits) return 0;
        ++count[t.len[i]];
        bits = std::max<unsigned>(bits, t.len[i]);
    }
    const unsigned slots = 1u << bits;
    unsigned next[kHuffBits + 1];
    unsigned slot = 0;
    for (unsigned len = 1; len <= bits; ++len) {
        next[len] = slot;
        slot += count[len] << (bits - len);
        if (slot > slots) return 0;
    }
    if (slot != slots) return 0;
    // Table order within each length.
    unsigned at[kHuffBits + 2];
    at[1] = 0;
    for (unsigned len = 1; len <= bits; ++len) at[len + 1] = at[len] + count[len];
    std::uint8_t order[256];
    {
        unsigned put[kHuffBits + 1];
        std::copy(at, at + kHuffBits + 1, put);
        for (int i = 0; i < t.n; ++i) order[put[t.len[i]]++] = std::uint8_t(i);
    }
    // The table grows one bit at a time: the first 2^len entries hold every
    // code of up to len bits at its reading-order index (entries of longer
    // codes are placeholders). Doubling the table repeats each code at its
    // continuations; the codes of the new length then fill their own slots,
    // which a complete code leaves only to them.
    for (unsigned len = 1; len <= bits; ++len) {
        if (len > 1) std::memcpy(lut + (1u << (len - 1)), lut, sizeof(std::uint16_t) << (len - 1));
        for (unsigned j = at[len]; j < at[len + 1]; ++j) {
            const unsigned i = order[j];
            const unsigned first = next[len];
            next[len] += 1u << (bits - len);
            const unsigned r = kReverse11[first << (kHuffBits - bits)];
            lut[r] = std::uint16_t(t.sym[i] << 8 | len);
        }
    }
    return slots - 1;
}

// LSB-first readers of the Huffman and tANS streams. `cnt` counts the
// buffered bits; a refill tops them up to at least 56 (five symbols of at
// most 11 bits each) and moves `p` to the next unloaded byte. Bits above
// `cnt` are the next bytes, which the next refill loads again. The load
// address does not depend on the symbols being decoded, so loads run ahead.
template <bool Backward>
struct LsbBits {
    const std::uint8_t* p;
    std::uint64_t bits = 0;
    std::uint8_t cnt = 0;  // a byte, so that taking a length from a table entry is one subtraction

    // The address of the 8 bytes the next refill loads.
    const std::uint8_t* next_load() const { return Backward ? p - 8 : p; }
    void refill() {
        bits |= (Backward ? be64(p - 8) : le64(p)) << cnt;
        const unsigned step = (63u - cnt) >> 3;
        if (Backward)
            p -= step;
        else
            p += step;
        cnt |= 56;
    }
    void take(unsigned n) {
        bits >>= n;
        cnt = std::uint8_t(cnt - n);
    }
    // Just past the last byte any taken bit lies in.
    const std::uint8_t* consumed_end() const { return Backward ? p + (cnt >> 3) : p - (cnt >> 3); }
};

// Keeps a value in a register at this point: stops the compiler from
// deferring the rest of a step's work into the next one, which costs
// spills when ten steps are in flight.
template <class T>
inline void in_register(T& v) {
#if defined(__GNUC__)
    asm("" : "+r"(v));
#else
    (void)v;
#endif
}

// One symbol, written to o[K]; entries are (symbol << 8) | length.
template <int K>
inline void huff_sym(const std::uint16_t* lut, std::uint64_t mask, std::uint64_t& bits, std::uint8_t& cnt,
                     std::uint8_t* o) {
#if defined(__x86_64__) && defined(__GNUC__)
    // The same in six instructions: the entry comes into cx, so that the
    // length is in cl for the shift and the symbol in ch for the store.
    asm("mov %[bits], %%rcx\n\t"
        "and %[mask], %%rcx\n\t"
        "movzwl (%[lut],%%rcx,2), %%ecx\n\t"
        "movb %%ch, %c[k](%[o])\n\t"
        "shr %%cl, %[bits]\n\t"
        "subb %%cl, %[cnt]"
        : [bits] "+r"(bits), [cnt] "+q"(cnt), "=m"(o[K])
        : [lut] "r"(lut), [mask] "r"(mask), [o] "R"(o), [k] "i"(K),
          "m"(*reinterpret_cast<const std::uint16_t(*)[kHuffSlots]>(lut))
        : "rcx", "cc");
#else
    const unsigned e = lut[bits & mask];
    bits >>= (e & 63);  // the length is below 16; x86 shifts mask the count anyway
    cnt = std::uint8_t(cnt - std::uint8_t(e));
    in_register(cnt);
    o[K] = std::uint8_t(e >> 8);
#endif
}

// Symbols K to 14 of a round of five per stream, rotating A, C, B.
template <int K>
inline void huff_round(const std::uint16_t* lut, std::uint64_t mask, std::uint64_t& ab, std::uint8_t& an,
                       std::uint64_t& bb, std::uint8_t& bn, std::uint64_t& cb, std::uint8_t& cn, std::uint8_t* o) {
    if constexpr (K < 15) {
        huff_sym<K>(lut, mask, ab, an, o);
        huff_sym<K + 1>(lut, mask, cb, cn, o);
        huff_sym<K + 2>(lut, mask, bb, bn, o);
        huff_round<K + 3>(lut, mask, ab, an, bb, bn, cb, cn, o);
    }
}

// Number of whole steps of at most `step` bytes from `p` that stay at or
// before `limit`.
inline std::size_t steps_up_to(const std::uint8_t* p, const std::uint8_t* limit, std::size_t step) {
    return p <= limit ? std::size_t(limit - p) / step : 0;
}

// Three interleaved streams: A forward from `a`, B forward from `b`, C
// backward from `end`; symbols rotate A, C, B.
bool huff_streams3(const std::uint16_t* lut, std::uint64_t mask, const std::uint8_t* a, const std::uint8_t* b,
                   const std::uint8_t* end, std::uint8_t* out, std::size_t n) {
    LsbBits<false> A{a};
    LsbBits<false> B{b};
    LsbBits<true> C{end};
    std::uint8_t* o = out;
    std::uint8_t* oend = out + n;
    // Rounds of five symbols per stream. A round moves each reader by at
    // most 7 bytes, so a batch of rounds is sized once: A and B load at most
    // one byte past `end` (a readable byte: more compressed bytes, or the
    // padding after them), C nothing before `b - 8`.
    for (;;) {
        std::size_t rounds = std::min({std::size_t(oend - o) / 15, steps_up_to(A.next_load(), end, 7),
                                       steps_up_to(B.next_load(), end, 7),
                                       steps_up_to(b - 8, C.next_load(), 7)});
        if (rounds == 0) break;
        do {
            A.refill();
            C.refill();
            B.refill();
            std::uint64_t ab = A.bits, bb = B.bits, cb = C.bits;
            std::uint8_t an = A.cnt, bn = B.cnt, cn = C.cnt;
            huff_round<0>(lut, mask, ab, an, bb, bn, cb, cn, o);
            A.bits = ab;
            B.bits = bb;
            C.bits = cb;
            A.cnt = an;
            B.cnt = bn;
            C.cnt = cn;
            o += 15;
        } while (--rounds);
    }
    // The last symbols one at a time; a reader that strays past its data
    // is stopped before it loads far outside it.
    while (o < oend) {
        if (A.p > end + 8 || B.p > end + 8 || C.p + 8 < a) return false;
        A.refill();
        huff_sym<0>(lut, mask, A.bits, A.cnt, o++);
        if (o == oend) break;
        C.refill();
        huff_sym<0>(lut, mask, C.bits, C.cnt, o++);
        if (o == oend) break;
        B.refill();
        huff_sym<0>(lut, mask, B.bits, B.cnt, o++);
    }
    return A.consumed_end() == b && B.consumed_end() == C.consumed_end();
}

std::ptrdiff_t decode_huffman(const std::uint8_t* src, std::size_t n, std::uint8_t* out, std::size_t out_n,
                              bool six_streams) {
    const std::uint8_t* end = src + n;
    FwdBits br(src, end);
    HuffTable t;
    if (!br.bit()) {
        if (!read_huff_old(br, t)) return -1;
    } else if (!br.bit()) {
        if (!read_huff_new(br, t)) return -1;
    } else {
        return -1;
    }
    if (br.overrun()) return -1;
    const std::uint8_t* p = src + br.consumed_bytes();
    if (t.n == 1) {
        if (p != end) return -1;
        std::memset(out, t.sym[0], out_n);
        return std::ptrdiff_t(n);
    }
    std::uint16_t lut[kHuffSlots];
    const unsigned mask = build_huff_lut(t, lut);
    if (!mask || !spend_table(std::size_t(mask) + 1)) return -1;
    if (!six_streams) {
        if (end - p < 3) return -1;
        std::size_t split = le16(p);
        p += 2;
        if (split > std::size_t(end - p)) return -1;
        if (!huff_streams3(lut, mask, p, p + split, end, out, out_n)) return -1;
    } else {
        if (end - p < 6) return -1;
        std::size_t half_out = (out_n + 1) >> 1;
        std::size_t mid = le24(p);
        p += 3;
        if (mid > std::size_t(end - p)) return -1;
        const std::uint8_t* m = p + mid;
        std::size_t split_left = le16(p);
        p += 2;
        if (std::size_t(m - p) < split_left + 2 || end - m < 3) return -1;
        std::size_t split_right = le16(m);
        if (std::size_t(end - (m + 2)) < split_right + 2) return -1;
        if (!huff_streams3(lut, mask, p, p + split_left, m, out, half_out)) return -1;
        if (!huff_streams3(lut, mask, m + 2, m + 2 + split_right, end, out + half_out, out_n - half_out)) return -1;
    }
    return std::ptrdiff_t(n);
}

// ------------------------------------------------------------------- tANS

// A state's symbol, and its successor: w plus the next nbits bits. The
// fields are laid out so that one 8-byte load gives all of them with the
// bit count in the low byte (a shift takes its count from there as it is)
// and the symbol in the second.
struct TansEnt {
    std::uint8_t nbits;
    std::uint8_t sym;
    std::uint16_t w;
    std::uint32_t mask;  // (1 << nbits) - 1
};
static_assert(sizeof(TansEnt) == 8);
constexpr unsigned kTansMaxBits = 11;  // table size 1 << (8 + 0..3)

struct TansWeights {
    std::uint8_t singles[256];  // symbols of weight 1
    int nsingles = 0;
    std::uint32_t multi[256];  // (symbol << 16) | weight, weight >= 2
    int nmulti = 0;
};

bool read_tans_weights(FwdBits& br, unsigned lbits, TansWeights& tw) {
    const int L = 1 << lbits;
    br.refill();
    if (br.bit()) {
        int q = int(br.read(3));
        int num = int(br.read(8)) + 1;
        if (num < 2) return false;
        int fluff = read_fluff(br, num);
        std::uint8_t vals[512 + 16];
        if (!read_unary(br, vals, num + fluff)) return false;
        SymRange ranges[130];
        int nr = read_ranges(br, ranges, num, fluff, vals + num);
        if (nr <= 0) return false;
        const std::uint8_t* rv = vals;
        int average = 6;
        int sum = 0;
        FwdBits b = br;  // a local copy stays in registers
        for (int r = 0; r < nr; ++r) {
            int sym = ranges[r].symbol;
            for (int j = 0; j < ranges[r].count; ++j, ++sym) {
                if (b.available() < 15) b.refill();  // a weight takes at most 15 bits
                int nextra = q + *rv++;
                if (nextra > 15) return false;
                int v = int(b.read(unsigned(nextra))) + (1 << nextra) - (1 << q);
                int avg_div4 = average >> 2;
                int limit = 2 * avg_div4;
                if (v <= limit) v = avg_div4 + zigzag(std::uint32_t(v));
                if (limit > v) limit = v;
                v += 1;
                average += limit - avg_div4;
                if (v < 1) return false;
                if (v == 1)
                    tw.singles[tw.nsingles++] = std::uint8_t(sym);
                else
                    tw.multi[tw.nmulti++] = std::uint32_t(sym) << 16 | std::uint32_t(v);
                sum += v;
                if (sum > L) return false;
            }
        }
        br = b;
        return sum == L && !br.overrun();
    }
    bool seen[256] = {};
    int count = int(br.read(3)) + 1;
    unsigned bits_per = unsigned(std::bit_width(lbits));
    unsigned max_delta_bits = br.read(bits_per);
    if (max_delta_bits == 0 || max_delta_bits > lbits) return false;
    int weight = 0;
    int total = 0;
    for (int i = 0; i < count; ++i) {
        br.refill();
        unsigned sym = br.read(8);
        if (seen[sym]) return false;
        weight += int(br.read(max_delta_bits));
        if (weight == 0) return false;
        seen[sym] = true;
        if (weight == 1)
            tw.singles[tw.nsingles++] = std::uint8_t(sym);
        else
            tw.multi[tw.nmulti++] = std::uint32_t(sym) << 16 | std::uint32_t(weight);
        total += weight;
    }
    br.refill();
    unsigned sym = br.read(8);
    if (seen[sym]) return false;
    if (total >= L || L - total < weight || L - total <= 1) return false;
    tw.multi[tw.nmulti++] = std::uint32_t(sym) << 16 | std::uint32_t(L - total);
    std::sort(tw.singles, tw.singles + tw.nsingles);
    std::sort(tw.multi, tw.multi + tw.nmulti);
    return !br.overrun();
}

void build_tans_lut(const TansWeights& tw, unsigned lbits, TansEnt* lut) {
    const std::uint32_t L = 1u << lbits;
    const std::uint32_t slots = L - std::uint32_t(tw.nsingles);
    TansEnt* ptr[4];
    std::uint32_t quarter = slots >> 2, rem = slots & 3, at = 0;
    for (std::uint32_t j = 0; j < 4; ++j) {
        ptr[j] = lut + at;
        at += quarter + (rem > j ? 1 : 0);
    }
    for (int i = 0; i < tw.nsingles; ++i)
        lut[slots + std::uint32_t(i)] = TansEnt{std::uint8_t(lbits), tw.singles[i], 0, L - 1};

    std::uint32_t wsum = 0;
    for (int i = 0; i < tw.nmulti; ++i) {
        std::uint32_t weight = tw.multi[i] & 0xffff;
        std::uint8_t symbol = std::uint8_t(tw.multi[i] >> 16);
        if (weight > 4) {
            unsigned sym_bits = unsigned(std::bit_width(weight)) - 1;
            unsigned z = lbits - sym_bits;
            TansEnt e{std::uint8_t(z), symbol, std::uint16_t((L - 1) & (weight << z)), (1u << z) - 1};
            std::uint32_t step = 1u << z;
            std::uint32_t x = (1u << (sym_bits + 1)) - weight;
            for (std::uint32_t j = 0; j < 4; ++j) {
                TansEnt* d = ptr[j];
                std::uint32_t y = (weight + ((wsum - j - 1) & 3)) >> 2;
                if (x >= y) {
                    for (std::uint32_t k = 0; k < y; ++k) {
                        *d++ = e;
                        e.w = std::uint16_t(e.w + step);
                    }
                    x -= y;
                } else {
                    for (std::uint32_t k = 0; k < x; ++k) {
                        *d++ = e;
                        e.w = std::uint16_t(e.w + step);
                    }
                    --z;
                    step >>= 1;
                    e.nbits = std::uint8_t(z);
                    e.mask = (1u << z) - 1;
                    e.w = 0;
                    for (std::uint32_t k = x; k < y; ++k) {
                        *d++ = e;
                        e.w = std::uint16_t(e.w + step);
                    }
                    x = weight;
                }
                ptr[j] = d;
            }
        } else {
            std::uint32_t bits = ((1u << weight) - 1) << (wsum & 3);
            bits |= bits >> 4;
            std::uint32_t ww = weight;
            for (std::uint32_t k = 0; k < weight; ++k, ++ww) {
                unsigned idx = unsigned(std::countr_zero(bits));
                bits &= bits - 1;
                TansEnt* d = ptr[idx & 3]++;
                unsigned wb = unsigned(std::bit_width(ww)) - 1;
                unsigned nb = lbits - wb;
                *d = TansEnt{std::uint8_t(nb), symbol, std::uint16_t((L - 1) & (ww << nb)), (1u << nb) - 1};
            }
        }
        wsum += weight;
    }
}

// One decoding step: writes the symbol of state s to o[K] and moves s to its
// successor.
template <int K, bool Backward>
inline void tans_step(const TansEnt* lut, std::size_t& s, LsbBits<Backward>& r, std::uint8_t* o) {
#if defined(__x86_64__) && defined(__GNUC__)
    // The same step as below in eight instructions: the bit count and the
    // symbol come in with one load into cl and ch, and the output pointer
    // sits in a register whose byte stores can take ch. The last memory
    // operand only tells the compiler that the table is read; it names the
    // largest table (2048 entries), while a table may have as few as 256,
    // and no access is made through it: the loads are those of entry s,
    // which lies inside the table.
    std::uint64_t t;
    asm("movzwl (%[lut],%[s],8), %%ecx\n\t"
        "movb %%ch, %c[k](%[o])\n\t"
        "mov %[bits], %[t]\n\t"
        "andl 4(%[lut],%[s],8), %k[t]\n\t"
        "movzwl 2(%[lut],%[s],8), %k[s]\n\t"
        "add %[t], %[s]\n\t"
        "shr %%cl, %[bits]\n\t"
        "subb %%cl, %[cnt]"
        : [s] "+r"(s), [bits] "+r"(r.bits), [cnt] "+q"(r.cnt), [t] "=&r"(t), "=m"(o[K])
        : [lut] "r"(lut), [o] "R"(o), [k] "i"(K),
          "m"(*reinterpret_cast<const TansEnt(*)[1u << kTansMaxBits]>(lut))
        : "rcx", "cc");
#else
    const TansEnt* e = lut + s;
    const std::uint32_t nbits_sym = le16(&e->nbits);  // one load for both
    o[K] = std::uint8_t(nbits_sym >> 8);
    s = std::size_t(e->w) + (r.bits & e->mask);
    in_register(s);
    r.bits >>= (nbits_sym & 63);  // nbits is below 16; x86 shifts mask the count anyway
    r.cnt = std::uint8_t(r.cnt - std::uint8_t(nbits_sym));
#endif
}

std::ptrdiff_t decode_tans(const std::uint8_t* src, std::size_t n, std::uint8_t* out, std::size_t out_n, Arena tmp) {
    if (n < 8 || out_n < 5) return -1;
    const std::uint8_t* end = src + n;
    FwdBits br(src, end);
    if (br.bit()) return -1;
    unsigned lbits = br.read(2) + 8;
    TansWeights tw;
    if (!read_tans_weights(br, lbits, tw)) return -1;
    const std::uint8_t* p = src + br.consumed_bytes();
    if (p >= end || !spend_table(std::size_t(1) << lbits)) return -1;
    auto* lut = reinterpret_cast<TansEnt*>(tmp.take(sizeof(TansEnt) << lbits));
    if (!lut) return -1;
    build_tans_lut(tw, lbits, lut);

    const std::uint32_t mask = (1u << lbits) - 1;
    LsbBits<false> F{p};
    LsbBits<true> B{end};
    F.refill();
    B.refill();
    // The five initial states: three from the forward stream, two from the
    // backward one.
    auto first_state = [&](auto& r) {
        std::size_t v = std::uint32_t(r.bits) & mask;
        r.take(lbits);
        return v;
    };
    std::size_t s0 = first_state(F);
    std::size_t s2 = first_state(F);
    std::size_t s4 = first_state(F);
    std::size_t s1 = first_state(B);
    std::size_t s3 = first_state(B);

    // Rounds of five steps per stream (at most 55 of the 56 bits a refill
    // gives), each moving a reader by at most 7 bytes: F loads at most one
    // byte past `end` (a readable byte: more compressed bytes, or the padding
    // after them), B nothing before `p - 8`.
    std::uint8_t* o = out;
    std::uint8_t* oend = out + out_n - 5;
    for (;;) {
        std::size_t rounds = std::min({std::size_t(oend - o) / 10, steps_up_to(F.next_load(), end, 7),
                                       steps_up_to(p - 8, B.next_load(), 7)});
        if (rounds == 0) break;
        do {
            F.refill();
            tans_step<0>(lut, s0, F, o);
            tans_step<1>(lut, s1, F, o);
            tans_step<2>(lut, s2, F, o);
            tans_step<3>(lut, s3, F, o);
            tans_step<4>(lut, s4, F, o);
            B.refill();
            tans_step<5>(lut, s0, B, o);
            tans_step<6>(lut, s1, B, o);
            tans_step<7>(lut, s2, B, o);
            tans_step<8>(lut, s3, B, o);
            tans_step<9>(lut, s4, B, o);
            o += 10;
        } while (--rounds);
    }
    std::size_t s[5] = {s0, s1, s2, s3, s4};
    for (int k = 0; o < oend; k = (k + 1) % 10) {
        if (F.p > end + 8 || B.p + 8 < p) return -1;
        if (k < 5) {
            F.refill();
            tans_step<0>(lut, s[k], F, o++);
        } else {
            B.refill();
            tans_step<0>(lut, s[k - 5], B, o++);
        }
    }
    if (F.consumed_end() != B.consumed_end()) return -1;
    if ((s[0] | s[1] | s[2] | s[3] | s[4]) & ~0xffu) return -1;
    for (int i = 0; i < 5; ++i) oend[i] = std::uint8_t(s[i]);
    return std::ptrdiff_t(n);
}

// -------------------------------------------------------------------- RLE

// Commands an RLE array may have beyond one per output byte.
constexpr std::size_t kRleCommandSlack = 16;

std::ptrdiff_t decode_rle(const std::uint8_t* src, std::size_t n, std::uint8_t* out, std::size_t out_n, Arena tmp,
                          int depth) {
    if (n <= 1) {
        if (n != 1) return -1;
        std::memset(out, src[0], out_n);
        return 1;
    }
    // Every command but two produces output; those two (setting the run
    // byte, and a copy and run of nothing) are what an encoder puts before
    // a run, so real streams have far fewer commands than output bytes (a
    // tenth at most). More is refused: the loop's work stays within the
    // output's size, and the command buffer within what those commands can
    // take (the bytes they copy, and at most three bytes each besides).
    const std::size_t max_commands = out_n + kRleCommandSlack;
    const std::uint8_t* cp = src + 1;
    const std::uint8_t* ce = src + n;
    if (src[0]) {
        // A nested array holds the first part of the command buffer.
        const std::size_t cap = std::min(kBlockSize, out_n + 3 * max_commands);
        std::uint8_t* buf = tmp.take(cap + n);
        if (!buf) return -1;
        ByteArray pre;
        std::ptrdiff_t used = decode_array(src, src + n, buf, cap, tmp, depth + 1, &pre, false);
        if (used <= 0) return -1;
        std::memcpy(buf + pre.size, src + used, n - std::size_t(used));
        cp = buf;
        ce = buf + pre.size + (n - std::size_t(used));
    }
    std::uint8_t* o = out;
    std::uint8_t* oend = out + out_n;
    std::uint8_t run_byte = 0;
    std::size_t commands = 0;
    while (cp < ce) {
        if (++commands > max_commands) {
            t_work.rle_commands += commands;
            return -1;
        }
        std::uint32_t k = ce[-1];
        std::size_t copy = 0, run = 0;
        if (k == 0 || k >= 0x30) {
            --ce;
            copy = 15 - (k & 15);
            run = k >> 4;
        } else {
            if (ce - cp < 2) return -1;
            std::uint32_t w = le16(ce - 2);
            if (k >= 0x10) {
                ce -= 2;
                w -= 4096;
                copy = w & 63;
                run = w >> 6;
            } else if (k == 1) {
                run_byte = *cp++;
                --ce;
                continue;
            } else if (k >= 9) {
                ce -= 2;
                run = std::size_t(w - 0x8ff) * 128;
            } else {
                ce -= 2;
                copy = std::size_t(w - 511) * 64;
            }
        }
        if (copy > std::size_t(ce - cp) || copy + run > std::size_t(oend - o)) return -1;
        std::memcpy(o, cp, copy);
        cp += copy;
        o += copy;
        std::memset(o, run_byte, run);
        o += run;
    }
    t_work.rle_commands += commands;
    if (cp != ce || o != oend) return -1;
    return std::ptrdiff_t(n);
}

// ---------------------------------------------------------- recursive forms

std::ptrdiff_t decode_recursive(const std::uint8_t* src, std::size_t n, std::uint8_t* out, std::size_t out_n,
                                Arena tmp, int depth) {
    if (n < 6) return -1;
    int count = src[0] & 0x7f;
    if (count < 2) return -1;
    const std::uint8_t* end = src + n;
    if (!(src[0] & 0x80)) {
        const std::uint8_t* p = src + 1;
        std::uint8_t* o = out;
        std::uint8_t* oend = out + out_n;
        for (int i = 0; i < count; ++i) {
            ByteArray part;
            std::ptrdiff_t used = decode_array(p, end, o, std::size_t(oend - o), tmp, depth + 1, &part, false);
            if (used < 0) return -1;
            o += part.size;
            p += used;
        }
        if (o != oend) return -1;
        return p - src;
    }
    ByteArray whole;
    std::size_t total = 0;
    std::ptrdiff_t used = decode_array_group(src, end, out, out_n, tmp, depth + 1, &whole, 1, &total);
    if (used < 0 || total != out_n) return -1;
    return used;
}

// Decoded size announced by an array header, without decoding it.
bool peek_array_size(const std::uint8_t* src, const std::uint8_t* src_end, std::size_t* size) {
    if (src_end - src < 2) return false;
    int type = (src[0] >> 4) & 7;
    if (type == 0) {
        if (src[0] >= 0x80) {
            *size = be16(src) & 0xfff;
            return true;
        }
        if (src_end - src < 3) return false;
        std::uint32_t s = be24(src);
        if (s & ~0x3ffffu) return false;
        *size = s;
        return true;
    }
    if (type >= 6) return false;
    if (src[0] >= 0x80) {
        if (src_end - src < 3) return false;
        std::uint32_t h = be24(src);
        *size = (h & 0x3ff) + ((h >> 10) & 0x3ff) + 1;
        return true;
    }
    if (src_end - src < 5) return false;
    std::uint32_t w = be32(src + 1);
    *size = (((w >> 18) | (std::uint32_t(src[0]) << 14)) & 0x3ffff) + 1;
    return true;
}

}  // namespace

std::ptrdiff_t decode_array(const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* out,
                            std::size_t cap, Arena tmp, int depth, ByteArray* res, bool may_alias) {
    if (depth > kMaxDepth || src_end - src < 2) return -1;
    int type = (src[0] >> 4) & 7;
    if (type == 0) {
        std::size_t size, hdr;
        if (src[0] >= 0x80) {
            size = be16(src) & 0xfff;
            hdr = 2;
        } else {
            if (src_end - src < 3) return -1;
            size = be24(src);
            if (size & ~std::size_t(0x3ffff)) return -1;
            hdr = 3;
        }
        if (size > cap || std::size_t(src_end - src) - hdr < size) return -1;
        if (may_alias) {
            res->data = src + hdr;
        } else {
            std::memcpy(out, src + hdr, size);
            res->data = out;
        }
        res->size = size;
        return std::ptrdiff_t(hdr + size);
    }
    if (type >= 6) return -1;
    std::size_t csize, dsize, hdr;
    if (src[0] >= 0x80) {
        if (src_end - src < 3) return -1;
        std::uint32_t h = be24(src);
        csize = h & 0x3ff;
        dsize = csize + ((h >> 10) & 0x3ff) + 1;
        hdr = 3;
    } else {
        if (src_end - src < 5) return -1;
        std::uint32_t w = be32(src + 1);
        csize = w & 0x3ffff;
        dsize = (((w >> 18) | (std::uint32_t(src[0]) << 14)) & 0x3ffff) + 1;
        if (csize >= dsize) return -1;
        hdr = 5;
    }
    if (std::size_t(src_end - src) - hdr < csize || dsize > cap) return -1;
    const std::uint8_t* p = src + hdr;
    std::ptrdiff_t used = -1;
    switch (type) {
        case 1: used = decode_tans(p, csize, out, dsize, tmp); break;
        case 2: used = decode_huffman(p, csize, out, dsize, false); break;
        case 3: used = decode_rle(p, csize, out, dsize, tmp, depth); break;
        case 4: used = decode_huffman(p, csize, out, dsize, true); break;
        case 5: used = decode_recursive(p, csize, out, dsize, tmp, depth); break;
        default: break;
    }
    if (used < 0 || std::size_t(used) != csize) return -1;
    res->data = out;
    res->size = dsize;
    return std::ptrdiff_t(hdr + csize);
}

std::ptrdiff_t decode_array_group(const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* out,
                                  std::size_t cap, Arena tmp, int depth, ByteArray* arrays, int count,
                                  std::size_t* total_out) {
    if (depth > kMaxDepth || src_end - src < 4) return -1;
    int nsrc = src[0];
    if (!(nsrc & 0x80)) return -1;
    nsrc &= 0x3f;
    const std::uint8_t* p = src + 1;
    if (nsrc == 0) {
        std::uint8_t* o = out;
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) {
            ByteArray a;
            std::ptrdiff_t used = decode_array(p, src_end, o, cap - total, tmp, depth + 1, &a, false);
            if (used < 0) return -1;
            arrays[i] = {o, a.size};
            o += a.size;
            total += a.size;
            p += used;
        }
        *total_out = total;
        return p - src;
    }

    // The source arrays: decoded once, then cut into intervals.
    const std::uint8_t* edata[64];
    std::size_t esize[64];
    std::uint8_t* ebuf = tmp.take(cap);
    if (!ebuf) return -1;
    std::size_t total = 0;
    for (int i = 0; i < nsrc; ++i) {
        ByteArray a;
        std::ptrdiff_t used = decode_array(p, src_end, ebuf + total, cap - total, tmp, depth + 1, &a, true);
        if (used < 0) return -1;
        edata[i] = a.data;
        esize[i] = a.size;
        total += a.size;
        p += used;
    }
    if (src_end - p < 3) return -1;
    std::uint32_t q = le16(p);
    p += 2;
    std::size_t nidx;
    if (!peek_array_size(p, src_end, &nidx) || nidx > total) return -1;
    if (nidx <= std::size_t(count)) return -1;
    std::size_t nlens = nidx - std::size_t(count);
    std::uint8_t* idx = tmp.take(nidx);
    std::uint8_t* lenlog = tmp.take(nidx);
    if (!idx || !lenlog) return -1;
    ByteArray a;
    if (q & 0x8000) {
        std::ptrdiff_t used = decode_array(p, src_end, idx, nidx, tmp, depth + 1, &a, false);
        if (used < 0 || a.size != nidx) return -1;
        p += used;
        for (std::size_t i = 0; i < nidx; ++i) {
            lenlog[i] = idx[i] >> 4;
            idx[i] &= 0xf;
        }
        nlens = nidx;
    } else {
        std::ptrdiff_t used = decode_array(p, src_end, idx, nidx, tmp, depth + 1, &a, false);
        if (used < 0 || a.size != nidx) return -1;
        p += used;
        used = decode_array(p, src_end, lenlog, nlens, tmp, depth + 1, &a, false);
        if (used < 0 || a.size != nlens) return -1;
        p += used;
        for (std::size_t i = 0; i < nlens; ++i)
            if (lenlog[i] > 16) return -1;
    }
    auto* lens = reinterpret_cast<std::uint32_t*>(tmp.take(nlens * 4));
    if (!lens) return -1;
    std::size_t bits_len = q & 0x3fff;
    if (std::size_t(src_end - p) < bits_len) return -1;
    FwdBits fb(p, p + bits_len);
    BwdBits bb(p, p + bits_len);
    for (std::size_t i = 0; i < nlens; ++i) {
        unsigned nb = lenlog[i];
        if (i & 1) {
            bb.refill();
            lens[i] = (1u << nb) | bb.read(nb);
        } else {
            fb.refill();
            lens[i] = (1u << nb) | fb.read(nb);
        }
    }
    // Like every other two-ended bit area, this one is used exactly: no
    // length comes from bits beyond it, no byte is left over, and no byte is
    // read from both ends.
    if (fb.overrun() || bb.overrun() || fb.consumed_bytes() + bb.consumed_bytes() != bits_len) return -1;
    if (idx[nidx - 1] != 0) return -1;

    std::uint8_t* o = out;
    std::uint8_t* oend = out + cap;
    std::size_t ii = 0, li = 0;
    const std::size_t skip_len = (q & 0x8000) ? 1 : 0;
    for (int k = 0; k < count; ++k) {
        std::uint8_t* start = o;
        if (ii >= nidx) return -1;
        for (;;) {
            unsigned s = idx[ii++];
            if (s == 0) break;
            if (s > unsigned(nsrc) || li >= nlens) return -1;
            std::size_t len = lens[li++];
            if (len > esize[s - 1] || len > std::size_t(oend - o)) return -1;
            std::memcpy(o, edata[s - 1], len);
            edata[s - 1] += len;
            esize[s - 1] -= len;
            o += len;
        }
        li += skip_len;
        arrays[k] = {start, std::size_t(o - start)};
    }
    if (ii != nidx || li != nlens) return -1;
    for (int i = 0; i < nsrc; ++i)
        if (esize[i]) return -1;
    *total_out = std::size_t(o - out);
    return (p + bits_len) - src;
}

}  // namespace brundax::iostore::oodle
