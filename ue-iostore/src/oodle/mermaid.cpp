// Mermaid and Selkie chunks (decoder type 10): two 64 KiB halves sharing
// one recent distance, near offsets of 16 bits and far offsets of 24+ bits.

#include <algorithm>
#include <bit>
#include <type_traits>

#include "lz_copy.hpp"
#include "oodle_internal.hpp"

namespace brundax::iostore::oodle {
namespace {

constexpr std::size_t kHalf = 0x10000;

struct MermaidState {
    const std::uint8_t* cmd;
    const std::uint8_t* lit;
    const std::uint8_t* lit_end;
    const std::uint8_t* near;  // little-endian 16-bit entries
    const std::uint8_t* near_end;
    bool near_sentinel = false;  // a zero entry follows the list
    const std::uint32_t* far;
    const std::uint32_t* far_end;
    const std::uint8_t* len;  // length byte stream
    const std::uint8_t* len_end;
    std::size_t recent = 8;
    // The next near distances below 16 and below 8 (or the end of the
    // list), found ahead of time, so that long stretches without one need
    // no distance checks; null until first looked for.
    const std::uint8_t* near_below16 = nullptr;
    const std::uint8_t* near_below8 = nullptr;
};

// Literal count and match length of each short command byte, looked up
// rather than masked out, which saves a copy and two operations a command.
struct ShortFields {
    std::uint8_t lits[256];
    std::uint8_t match[256];
};
constexpr ShortFields kShort = [] {
    ShortFields f{};
    for (unsigned c = 0; c < 256; ++c) {
        f.lits[c] = std::uint8_t(c & 7);
        f.match[c] = std::uint8_t((c >> 3) & 15);
    }
    return f;
}();

// Takes the next near distance when bit 7 of the command is clear: `recent`
// becomes `next` and `near` moves past it. Chosen without a branch, since the
// flag follows no pattern a predictor could learn.
template <class Dist>
inline void take_near(std::size_t c, Dist next, Dist& recent, const std::uint8_t*& near) {
#if defined(__x86_64__) && defined(__GNUC__)
    const std::uint8_t* after;
    asm("lea 2(%[near]), %[after]\n\t"
        "testb $0x80, %b[c]\n\t"
        "cmovz %[next], %[recent]\n\t"
        "cmovz %[after], %[near]"
        : [recent] "+r"(recent), [near] "+r"(near), [after] "=&r"(after)
        : [c] "q"(c), [next] "r"(next)
        : "cc");
#else
    const bool take = !(c & 0x80);
    recent = take ? next : recent;
    near += 2 * std::size_t(take);
#endif
}

// The first little-endian 16-bit entry in [p, end) below `Limit`, or `end`.
template <unsigned Limit>
const std::uint8_t* find_small_distance(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    const __m128i top = _mm_set1_epi16(Limit - 1);
    const __m128i zero = _mm_setzero_si128();
    auto small = [&](const std::uint8_t* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        return _mm_cmpeq_epi16(_mm_subs_epu16(v, top), zero);
    };
    for (; end - p >= 32; p += 32) {
        if (_mm_movemask_epi8(_mm_or_si128(small(p), small(p + 16)))) break;
    }
    for (; end - p >= 16; p += 16) {
        const int mask = _mm_movemask_epi8(small(p));
        if (mask) return p + std::countr_zero(unsigned(mask));
    }
#endif
    for (; end - p >= 2; p += 2)
        if (le16(p) < Limit) return p;
    return end;
}

template <bool Delta>
bool mermaid_half(MermaidState& st, const std::uint8_t* cmd_end, std::uint8_t* win, std::uint8_t* half,
                  std::uint8_t* d, std::uint8_t* half_end, std::uint8_t* buf_end) {
    // Everything lives in locals: stores through the output pointer would
    // otherwise force the compiler to reload the state from memory.
    std::uint8_t* const wide_end = wide_limit(win, half_end, buf_end);
    const std::uint8_t* cmd = st.cmd;
    const std::uint8_t* lit = st.lit;
    const std::uint8_t* const lit_end = st.lit_end;
    const std::uint8_t* near = st.near;
    const std::uint8_t* const near_end = st.near_end;
    const bool near_sentinel = st.near_sentinel;
    const std::uint32_t* far = st.far;
    const std::uint32_t* const far_end = st.far_end;
    const std::uint8_t* len = st.len;
    const std::uint8_t* const len_end = st.len_end;
    std::size_t recent = st.recent;

    auto read_length = [&](std::size_t* out) {
        if (len >= len_end) return false;
        std::size_t v = *len;
        if (v > 251) {
            if (len_end - len < 3) return false;
            v += std::size_t(le16(len + 1)) * 4;
            len += 3;
        } else {
            len += 1;
        }
        *out = v;
        return true;
    };
    // Literals (added to the bytes `recent` back in delta mode).
    auto put_lits = [&](std::size_t n) {
        const bool fast = std::ptrdiff_t(n) <= wide_end - d && (!Delta || recent >= 8);
        if (Delta) {
            if (fast)
                delta_fast(d, lit, recent, n);
            else
                delta_exact(d, lit, recent, n);
        } else {
            if (fast)
                lits_fast(d, lit, n);
            else
                std::memcpy(d, lit, n);
        }
        d += n;
        lit += n;
    };
    // A match at distance `recent`, already checked against the window.
    auto put_match = [&](std::size_t n) {
        if (std::ptrdiff_t(n) <= wide_end - d && recent >= 8)
            match_fast(d, recent, n);
        else
            match_exact(d, recent, n);
        d += n;
    };

    // Fast commands need 32 bytes of room, 8 readable literals and (in delta
    // mode) a previous distance of at least 8. Every command in a batch may
    // read the next near distance: either the list is followed by a zero
    // entry, which no fast command accepts as a distance, or the batch is no
    // longer than the distances left.
    std::uint8_t* const fast_end = wide_end - win >= 32 ? wide_end - 32 : win;
    const std::uint8_t* const win8 = win + 8;  // the output always starts with 8 bytes
    const std::uintptr_t lit_fast_end = lit_end - lit >= 8 ? std::uintptr_t(lit_end - 8) : 0;
    const std::uint8_t* near_below16 = st.near_below16;
    const std::uint8_t* near_below8 = st.near_below8;
    for (;;) {
        // A fast command moves the output by at most 28 bytes and writes at
        // most 32 bytes past its start, and moves the literals by at most 7,
        // so a batch of them needs no room checks.
        std::size_t batch = 0;
        int clean = 0;  // 16 or 8: the least distance the batch can meet
        const bool far_in = std::size_t(d - win) >= 0x10000;
        if (d <= fast_end && std::uintptr_t(lit) <= lit_fast_end && recent >= 8) {
            batch = std::min({std::size_t(cmd_end - cmd), std::size_t(fast_end - d) / 28 + 1,
                              std::size_t(lit_fast_end - std::uintptr_t(lit)) / 7 + 1});
            std::size_t left = std::size_t(near_end - near) / 2;
            // Once the output is 64 KiB past the stream start, every 16-bit
            // distance lies inside it. A clean batch consumes at most
            // `good` distances, none of them below its least distance, and
            // starts from a previous distance no smaller.
            if (far_in) {
                if (!near_below16 || near > near_below16) near_below16 = find_small_distance<16>(near, near_end);
                std::size_t good = std::size_t(near_below16 - near) / 2;
                if (good >= 32 && recent >= 16) {
                    clean = 16;
                } else {
                    // Distances below 8 are rare: looked for a stretch at a time.
                    if (!near_below8 || near_below8 - near < 64) {
                        const std::ptrdiff_t stretch = std::min(near_end - near, std::ptrdiff_t(1024));
                        near_below8 = find_small_distance<8>(near, near + stretch);
                    }
                    good = std::size_t(near_below8 - near) / 2;
                    if (good >= 32) clean = 8;
                }
                if (clean) left = good;
            }
            if (clean || !near_sentinel) batch = std::min(batch, left);
        }
        const std::uint8_t* const batch_end = cmd + batch;
        // Inside a batch the distance is kept negated, so that the match
        // source is an address offset from the output pointer.
        std::ptrdiff_t back = -std::ptrdiff_t(recent);
        if (clean) {
            auto run_clean = [&](auto wide) {
                auto step = [&](std::size_t c) {
                    const std::size_t lit_n = kShort.lits[c];
                    const std::size_t mlen = kShort.match[c];
                    const std::ptrdiff_t next = -std::ptrdiff_t(le16(near));
                    if (Delta)
                        add8(d, lit, d + back);
                    else
                        copy8(d, lit);
                    d += lit_n;
                    lit += lit_n;
                    take_near(c, next, back, near);
                    if (decltype(wide)::value) {
                        copy16(d, d + back);
                    } else {
                        copy8(d, d + back);
                        copy8(d + 8, d + 8 + back);
                    }
                    d += mlen;
                };
                // A far match of 8 to 28 bytes. Its distance was checked
                // against the output when the far list was read; it must also
                // be no smaller than the batch's least distance.
                auto far_step = [&](std::size_t c) {
                    if (c < 3 || far == far_end) return false;
                    const std::ptrdiff_t to = -std::ptrdiff_t(std::size_t(d - half) + *far);
                    if (to > -std::ptrdiff_t(decltype(wide)::value ? 16 : 8)) return false;
                    ++far;
                    back = to;
                    if (decltype(wide)::value) {
                        copy16(d, d + back);
                        copy16(d + 16, d + 16 + back);
                    } else {
                        for (std::size_t i = 0; i < 32; i += 8) copy8(d + i, d + i + back);
                    }
                    d += c + 5;
                    return true;
                };
                // Two commands per round: one test of the batch end for both.
                const std::uint8_t* const batch_last = batch_end - 1;
                for (;;) {
                    if (cmd >= batch_last) {
                        if (cmd < batch_end) {
                            const std::size_t c = *cmd;
                            if (c >= 24)
                                step(c);
                            else if (!far_step(c))
                                break;
                            ++cmd;
                        }
                        break;
                    }
                    const std::size_t c0 = cmd[0];
                    if (c0 >= 24)
                        step(c0);
                    else if (!far_step(c0))
                        break;
                    const std::size_t c1 = cmd[1];
                    if (c1 >= 24) {
                        step(c1);
                    } else if (!far_step(c1)) {
                        ++cmd;
                        break;
                    }
                    cmd += 2;
                }
            };
            if (clean == 16)
                run_clean(std::true_type{});
            else
                run_clean(std::false_type{});
        } else {
            // Every distance is checked: against 8, and in the first 64 KiB
            // of the stream against the output so far.
            auto run_checked = [&](auto far_in_tag) {
                while (cmd < batch_end) {
                    const std::size_t c = *cmd;
                    if (c < 24) break;
                    const std::size_t lit_n = kShort.lits[c];
                    const std::size_t mlen = kShort.match[c];
                    const std::ptrdiff_t before = back;
                    take_near(c, -std::ptrdiff_t(le16(near)), back, near);
                    // The distance less 8 (wrapping below 8) against the
                    // output so far less 8, which is never negative.
                    const bool bad = decltype(far_in_tag)::value
                                         ? back > -8
                                         : std::size_t(-(back + 8)) > std::size_t(d + lit_n - win8);
                    if (bad) {
                        // Left to the exact path, as it was.
                        if (!(c & 0x80)) near -= 2;
                        back = before;
                        break;
                    }
                    ++cmd;
                    if (Delta)
                        add8(d, lit, d + before);
                    else
                        copy8(d, lit);
                    d += lit_n;
                    lit += lit_n;
                    copy8(d, d + back);
                    copy8(d + 8, d + 8 + back);
                    d += mlen;
                }
            };
            if (far_in)
                run_checked(std::true_type{});
            else
                run_checked(std::false_type{});
        }
        recent = std::size_t(-back);
        if (batch != 0 && cmd == batch_end) continue;
        if (cmd >= cmd_end) break;
        const std::uint32_t c = *cmd++;
        if (c >= 24) {
            const std::size_t lit_n = c & 7;
            const std::size_t mlen = (c >> 3) & 15;
            if (lit_n + mlen > std::size_t(half_end - d) || lit_n > std::size_t(lit_end - lit)) return false;
            put_lits(lit_n);
            if (!(c & 0x80)) {
                if (near == near_end) return false;
                recent = le16(near);
                near += 2;
            }
            if (recent == 0 || recent > std::size_t(d - win)) return false;
            put_match(mlen);
        } else if (c >= 2) {
            std::size_t mlen = c + 5;
            if (c == 2) {
                if (!read_length(&mlen)) return false;
                mlen += 29;
            }
            if (far == far_end) return false;
            recent = std::size_t(d - half) + *far++;
            if (recent == 0 || recent > std::size_t(d - win)) return false;
            if (mlen > std::size_t(half_end - d)) return false;
            put_match(mlen);
        } else if (c == 0) {
            std::size_t n;
            if (!read_length(&n)) return false;
            n += 64;
            if (n > std::size_t(half_end - d) || n > std::size_t(lit_end - lit)) return false;
            put_lits(n);
        } else {
            std::size_t mlen;
            if (!read_length(&mlen)) return false;
            mlen += 91;
            if (near == near_end) return false;
            recent = le16(near);
            near += 2;
            if (recent == 0 || recent > std::size_t(d - win)) return false;
            if (mlen > std::size_t(half_end - d)) return false;
            put_match(mlen);
        }
    }
    const std::size_t rest = std::size_t(half_end - d);
    if (rest > std::size_t(lit_end - lit)) return false;
    if (Delta)
        delta_exact(d, lit, recent, rest);
    else
        std::memcpy(d, lit, rest);
    lit += rest;
    st.cmd = cmd;
    st.lit = lit;
    st.near = near;
    st.far = far;
    st.len = len;
    st.recent = recent;
    st.near_below16 = near_below16;
    st.near_below8 = near_below8;
    return true;
}

// Far offsets of one half; `pos` is the half's stream position.
std::ptrdiff_t read_far_offsets(const std::uint8_t* src, const std::uint8_t* src_end, std::uint32_t* out,
                                std::size_t count, std::size_t pos) {
    const std::uint8_t* p = src;
    const bool wide_form = pos >= 0xc00000 - 1;
    for (std::size_t i = 0; i < count; ++i) {
        if (src_end - p < 3) return -1;
        std::size_t off = le24(p);
        p += 3;
        if (wide_form && off >= 0xc00000) {
            if (p == src_end) return -1;
            off += std::size_t(*p++) << 22;
        }
        if (off > pos) return -1;
        out[i] = std::uint32_t(off);
    }
    return p - src;
}

}  // namespace

bool mermaid_chunk(int mode, const std::uint8_t* src, const std::uint8_t* src_end, std::uint8_t* win,
                   std::uint8_t* dst, std::size_t n, std::uint8_t* buf_end, Arena tmp) {
    if (mode > 1 || src_end - src < 10) return false;
    std::uint8_t* d = dst;
    if (!take_stream_start(src, d, win, n)) return false;
    ByteArray lits, cmds;
    std::ptrdiff_t used = decode_array_into(src, src_end, n, tmp, &lits);
    if (used < 0) return false;
    src += used;
    used = decode_array_into(src, src_end, n, tmp, &cmds);
    if (used < 0) return false;
    src += used;

    std::size_t cmd_split = cmds.size;
    if (n > kHalf) {
        if (src_end - src < 2) return false;
        cmd_split = le16(src);
        src += 2;
        if (cmd_split > cmds.size) return false;
    }

    if (src_end - src < 2) return false;
    std::size_t nnear = le16(src);
    src += 2;
    const std::uint8_t* near;
    bool near_sentinel = false;
    if (nnear == 0xffff) {
        ByteArray hi, lo;
        used = decode_array_into(src, src_end, n >> 1, tmp, &hi);
        if (used < 0) return false;
        src += used;
        used = decode_array_into(src, src_end, n >> 1, tmp, &lo);
        if (used < 0 || lo.size != hi.size) return false;
        src += used;
        nnear = lo.size;
        std::uint8_t* joined = tmp.take(nnear * 2);
        if (!joined) return false;
        near = joined;
        std::size_t i = 0;
#if defined(__SSE2__)
        // Sixteen at a time: both arrays may be read, and the list written,
        // a little past their ends (their slack).
        for (; i < nnear; i += 16) {
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo.data + i));
            const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi.data + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(joined + 2 * i), _mm_unpacklo_epi8(l, h));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(joined + 2 * i + 16), _mm_unpackhi_epi8(l, h));
        }
#endif
        for (; i < nnear; ++i) {
            joined[2 * i] = lo.data[i];
            joined[2 * i + 1] = hi.data[i];
        }
        joined[2 * nnear] = 0;  // sentinel (arena slack)
        joined[2 * nnear + 1] = 0;
        near_sentinel = true;
    } else {
        if (std::size_t(src_end - src) < nnear * 2) return false;
        near = src;  // read in place
        src += nnear * 2;
    }

    if (src_end - src < 3) return false;
    std::uint32_t f = le24(src);
    src += 3;
    std::size_t nfar1 = 0, nfar2 = 0;
    if (f != 0) {
        nfar1 = f >> 12;
        nfar2 = f & 0xfff;
        if (nfar1 == 4095) {
            if (src_end - src < 2) return false;
            nfar1 = le16(src);
            src += 2;
        }
        if (nfar2 == 4095) {
            if (src_end - src < 2) return false;
            nfar2 = le16(src);
            src += 2;
        }
    }
    if ((nfar1 + nfar2) * 3 > std::size_t(src_end - src)) return false;
    auto* far = reinterpret_cast<std::uint32_t*>(tmp.take((nfar1 + nfar2) * 4));
    if (!far) return false;
    const std::size_t pos = std::size_t(dst - win);
    used = read_far_offsets(src, src_end, far, nfar1, pos);
    if (used < 0) return false;
    src += used;
    used = read_far_offsets(src, src_end, far + nfar1, nfar2, pos + kHalf);
    if (used < 0) return false;
    src += used;

    MermaidState s;
    s.cmd = cmds.data;
    s.lit = lits.data;
    s.lit_end = lits.data + lits.size;
    s.near = near;
    s.near_end = near + nnear * 2;
    s.near_sentinel = near_sentinel;
    s.len = src;
    s.len_end = src_end;

    for (int h = 0; h < 2; ++h) {
        std::uint8_t* half = dst + std::size_t(h) * kHalf;
        if (h == 1 && n <= kHalf) break;
        std::uint8_t* half_end = n - std::size_t(h) * kHalf > kHalf ? half + kHalf : dst + n;
        const std::uint8_t* cmd_end = cmds.data + (h == 0 ? cmd_split : cmds.size);
        s.far = far + (h == 0 ? 0 : nfar1);
        s.far_end = h == 0 ? far + nfar1 : far + nfar1 + nfar2;
        std::uint8_t* start = h == 0 ? d : half;
        bool ok = mode == 0 ? mermaid_half<true>(s, cmd_end, win, half, start, half_end, buf_end)
                            : mermaid_half<false>(s, cmd_end, win, half, start, half_end, buf_end);
        // Each half uses up its own far offsets.
        if (!ok || s.far != s.far_end) return false;
    }
    // The chunk uses up its literals, near distances and length bytes, and
    // a chunk of one half brings no far offsets for a second.
    return s.lit == s.lit_end && s.near == s.near_end && s.len == src_end && (n > kHalf || nfar2 == 0);
}

}  // namespace brundax::iostore::oodle
