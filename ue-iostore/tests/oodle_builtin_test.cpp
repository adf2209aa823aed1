// The built-in Oodle decoder against the shared test vectors (streams of an
// independent encoder and of the vendor's library), and its behaviour on
// damaged input.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../bench/oodle_crafted.hpp"
#include "../bench/oodle_manifest.hpp"
#include "ue_iostore/oodle_builtin.hpp"

namespace {

namespace ov = brundax::iostore::oodle_vectors;
using brundax::iostore::builtin_oodle_decode;

std::string testdata(const std::string& sub) {
    const char* env = std::getenv("BRUNDAX_TESTDATA_DIR");
    return std::string(env && *env ? env : BRUNDAX_TESTDATA_DIR) + "/" + sub;
}

// A heap block of exactly the stream's size, so that any read past its end
// is seen by the address sanitizer.
struct Exact {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    explicit Exact(const std::vector<std::uint8_t>& v, std::size_t n) : bytes(new std::uint8_t[n ? n : 1]), size(n) {
        std::copy(v.begin(), v.begin() + std::ptrdiff_t(n), bytes.get());
    }
    std::span<const std::uint8_t> span() const { return {bytes.get(), size}; }
};

struct Stream {
    ov::Entry entry;
    std::vector<std::uint8_t> data;
};

Stream load(const std::string& folder, const std::string& name) {
    auto manifest = ov::read_manifest(testdata(folder));
    EXPECT_TRUE(manifest.has_value());
    if (manifest) {
        for (const ov::Entry& e : *manifest) {
            if (e.name != name) continue;
            auto data = ov::read_file(testdata(folder) + "/" + name + ".oodle");
            EXPECT_TRUE(data.has_value()) << name;
            return {e, data ? *data : std::vector<std::uint8_t>{}};
        }
    }
    ADD_FAILURE() << "no stream " << name;
    return {};
}

bool decode(const std::vector<std::uint8_t>& data, std::size_t len, std::size_t out_size,
            std::vector<std::uint8_t>* out = nullptr) {
    Exact in(data, len);
    std::vector<std::uint8_t> local;
    std::vector<std::uint8_t>& dst = out ? *out : local;
    dst.assign(out_size, 0xa5);
    return builtin_oodle_decode(in.span(), dst);
}

void check_folder(const std::string& folder) {
    ASSERT_GE(sodium_init(), 0);
    auto manifest = ov::read_manifest(testdata(folder));
    ASSERT_TRUE(manifest.has_value()) << testdata(folder);
    ASSERT_FALSE(manifest->empty());
    for (const ov::Entry& e : *manifest) {
        SCOPED_TRACE(e.name);
        auto data = ov::read_file(testdata(folder) + "/" + e.name + ".oodle");
        ASSERT_TRUE(data.has_value());
        std::vector<std::uint8_t> out;
        brundax::iostore::builtin_oodle_take_work();
        EXPECT_TRUE(decode(*data, data->size(), e.raw_size, &out));
        EXPECT_EQ(ov::sha256_hex(out.data(), out.size()), e.raw_sha256);
        // Far inside the decoder's limits on work: the stream builds at most
        // a tenth of the table entries its blocks may build, and its
        // run-length arrays have far fewer commands than output bytes.
        const std::size_t blocks = (e.raw_size + 0x3ffff) / 0x40000;
        const auto work = brundax::iostore::builtin_oodle_take_work();
        EXPECT_LE(work.table_entries, (65536 * blocks + 2 * e.raw_size) / 10);
        EXPECT_LE(work.rle_commands, e.raw_size / 8);
    }
}

TEST(OodleBuiltin, DecodesEveryStreamOfTheIndependentEncoder) { check_folder("oodle"); }

TEST(OodleBuiltin, DecodesEveryStreamOfTheVendorLibrary) { check_folder("oodle-vendor"); }

TEST(OodleBuiltin, EmptyStreamOnlyForEmptyOutput) {
    std::vector<std::uint8_t> none;
    EXPECT_TRUE(builtin_oodle_decode({}, none));
    std::vector<std::uint8_t> one(1);
    EXPECT_FALSE(builtin_oodle_decode({}, one));
    const std::uint8_t header[] = {0x8c, 0x06};
    EXPECT_FALSE(builtin_oodle_decode(header, none));
}

// Framing forms the vector sets do not contain, built by hand: a quantum
// stored through its size field, a quantum with the checksum flag, and a
// stream whose blocks change codec and kind from one block to the next.
TEST(OodleBuiltin, FramingFormsOutsideTheVectors) {
    std::vector<std::uint8_t> raw(100);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = std::uint8_t(i * 7 + 3);

    std::vector<std::uint8_t> stored_quantum = {0x8c, 0x06, 0x00, 0x00, 0x63};  // size field 99: 100 raw bytes
    stored_quantum.insert(stored_quantum.end(), raw.begin(), raw.end());
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(decode(stored_quantum, stored_quantum.size(), raw.size(), &out));
    EXPECT_EQ(out, raw);

    std::vector<std::uint8_t> with_checksum = {0x8c, 0x86, 0x00, 0x00, 0x63, 0x12, 0x34, 0x56};
    with_checksum.insert(with_checksum.end(), raw.begin(), raw.end());
    ASSERT_TRUE(decode(with_checksum, with_checksum.size(), raw.size(), &out));
    EXPECT_EQ(out, raw);

    // Block 1: stored Kraken block of 256 KiB; block 2: Mermaid memset of 'A'.
    const std::size_t block = 0x40000;
    std::vector<std::uint8_t> mixed = {0xcc, 0x06};
    for (std::size_t i = 0; i < block; ++i) mixed.push_back(std::uint8_t(i >> 8));
    const std::vector<std::uint8_t> memset_block = {0x0c, 0x0a, 0x07, 0xff, 0xff, 'A'};
    mixed.insert(mixed.end(), memset_block.begin(), memset_block.end());
    ASSERT_TRUE(decode(mixed, mixed.size(), block + 1000, &out));
    EXPECT_EQ(out[block - 1], std::uint8_t((block - 1) >> 8));
    EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(block), out.end(), 'A'), 1000);

    // A bad magic nibble, reserved bits, or a codec this decoder does not know.
    for (std::uint8_t b0 : {std::uint8_t(0x8d), std::uint8_t(0x9c), std::uint8_t(0xbc)}) {
        std::vector<std::uint8_t> bad = stored_quantum;
        bad[0] = b0;
        EXPECT_FALSE(decode(bad, bad.size(), raw.size())) << int(b0);
    }
    for (std::uint8_t type : {std::uint8_t(0x05), std::uint8_t(0x0b), std::uint8_t(0x07)}) {
        std::vector<std::uint8_t> bad = stored_quantum;
        bad[1] = type;
        EXPECT_FALSE(decode(bad, bad.size(), raw.size())) << int(type);
    }
}

// A hand-built Kraken chunk whose one match lies closer than 8 bytes behind
// (encoders avoid this, but the format allows it): the copy must behave like
// a bytewise copy. The arrays are stored, the offset uses the scaled coding
// with scale 1 and a 3-bit mantissa (distance = mantissa), and the match
// length comes from the length array (14 + 83 + 3 = 100).
std::vector<std::uint8_t> near_match_stream(std::uint8_t mantissa) {
    std::vector<std::uint8_t> chunk = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',  // the stream's first 8 bytes
                                       0x00, 0x00, 0x00,                      // literals: none
                                       0x80, 0x01, 0xfc,                      // one command: new distance, long match
                                       0x80,                                  // offsets scaled by 1
                                       0x80, 0x01, mantissa,                  // one offset code
                                       0x80, 0x01, 83,                        // one length byte
                                       0x80};                                 // tail: no long lengths
    std::vector<std::uint8_t> s = {0x8c, 0x06, 0x00, 0x00, std::uint8_t(chunk.size() + 3 - 1),
                                   0x88, 0x00, std::uint8_t(chunk.size())};  // raw-literal LZ chunk
    s.insert(s.end(), chunk.begin(), chunk.end());
    return s;
}

TEST(OodleBuiltin, OverlappingShortDistanceMatchesCopyBytewise) {
    for (std::uint8_t dist = 1; dist <= 7; ++dist) {
        SCOPED_TRACE(int(dist));
        std::vector<std::uint8_t> expected = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
        for (int i = 0; i < 100; ++i) expected.push_back(expected[expected.size() - dist]);
        std::vector<std::uint8_t> stream = near_match_stream(dist);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(decode(stream, stream.size(), expected.size(), &out));
        EXPECT_EQ(out, expected);
    }
    // Distance 0 points at the byte being written: refused.
    std::vector<std::uint8_t> zero = near_match_stream(0);
    EXPECT_FALSE(decode(zero, zero.size(), 108));
}

// A hand-built Mermaid/Selkie chunk of 128 KiB: the first half is all
// literals, the second half a long run of short commands (and some far
// matches) whose near distances are mostly large, with stretches where
// distances below 16 (and below 8) turn up now and then or often. With
// `tight_end`, the commands run up to 8 bytes before the end, the last one
// with 7 literals and a 3-byte match; else final literals fill the last few
// hundred bytes. Each result is compared with a plain bytewise reading of
// the same commands.
struct NearCommands {
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> expected;
    std::size_t first_near = 0;  // offset of the near list in `stream`
    std::size_t n_near = 0;
};

NearCommands near_commands_stream(bool delta, bool tight_end = false) {
    const std::size_t half = 0x10000, total = 2 * half;
    std::uint32_t seed = 12345;
    auto rnd = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<std::uint8_t> lits, cmds, nears, fars, out(total);
    for (std::size_t i = 0; i < 8; ++i) out[i] = std::uint8_t('a' + i);
    std::size_t d = 8, recent = 8;
    auto put_lits = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++d) {
            const std::uint8_t l = std::uint8_t(rnd(256));
            lits.push_back(l);
            out[d] = delta ? std::uint8_t(l + out[d - recent]) : l;
        }
    };
    put_lits(half - 8);
    for (std::size_t k = 0; d + (tight_end ? 110 : 340) < total; ++k) {
        if (rnd(25) == 0) {
            // A far match: its distance counts from the half's start.
            const std::size_t mlen = 8 + rnd(21), off = rnd(half);
            cmds.push_back(std::uint8_t(mlen - 5));
            fars.insert(fars.end(), {std::uint8_t(off), std::uint8_t(off >> 8), std::uint8_t(off >> 16)});
            recent = d - half + off;
            for (std::size_t i = 0; i < mlen; ++i, ++d) out[d] = out[d - recent];
            continue;
        }
        const std::size_t lit_n = rnd(8), mlen = 3 + rnd(13);
        const bool fresh = rnd(2) == 0;
        cmds.push_back(std::uint8_t((fresh ? 0 : 0x80) | mlen << 3 | lit_n));
        put_lits(lit_n);
        if (fresh) {
            // Stretches: only large distances; a small one now and then;
            // small ones often; below 8 now and then.
            const std::size_t stretch = (k / 600) % 4;
            const bool small = (stretch == 1 && rnd(40) == 0) || (stretch == 2 && rnd(3) == 0);
            const bool tiny = stretch == 3 && rnd(50) == 0;
            recent = tiny ? 1 + rnd(7) : small ? 1 + rnd(15) : 16 + rnd(60000);
            nears.push_back(std::uint8_t(recent));
            nears.push_back(std::uint8_t(recent >> 8));
        }
        for (std::size_t i = 0; i < mlen; ++i, ++d) out[d] = out[d - recent];
    }
    if (tight_end) {
        // Commands of up to 7 literals and 15 match bytes at a distance of
        // 100, to 8 bytes before the end.
        auto command = [&](std::size_t lit_n, std::size_t mlen) {
            cmds.push_back(std::uint8_t(mlen << 3 | lit_n));
            put_lits(lit_n);
            recent = 100;
            nears.insert(nears.end(), {100, 0});
            for (std::size_t i = 0; i < mlen; ++i, ++d) out[d] = out[d - recent];
        };
        while (total - d - 8 >= 22 + 10) command(7, 15);
        const std::size_t rest = total - d - 8;  // 10 to 31
        if (rest >= 20)
            command(7, rest - 17);
        else if (rest >= 18)
            command(rest - 13, 3);
        command(7, total - d - 8 - 7);
    }
    put_lits(total - d);  // the half's final literals

    auto stored = [](std::vector<std::uint8_t>& dst, const std::vector<std::uint8_t>& a) {
        dst.push_back(std::uint8_t(a.size() >> 16));
        dst.push_back(std::uint8_t(a.size() >> 8));
        dst.push_back(std::uint8_t(a.size()));
        dst.insert(dst.end(), a.begin(), a.end());
    };
    std::vector<std::uint8_t> chunk = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    stored(chunk, lits);
    stored(chunk, cmds);
    chunk.push_back(0);  // no commands in the first half
    chunk.push_back(0);
    chunk.push_back(std::uint8_t(nears.size() / 2));
    chunk.push_back(std::uint8_t(nears.size() / 2 >> 8));
    const std::size_t near_at = chunk.size();
    chunk.insert(chunk.end(), nears.begin(), nears.end());
    const std::size_t n_far = fars.size() / 3;  // all in the second half
    chunk.insert(chunk.end(), {std::uint8_t(n_far), std::uint8_t(n_far >> 8), 0});
    chunk.insert(chunk.end(), fars.begin(), fars.end());  // and no length bytes

    const std::uint32_t h = 0x800000u | (delta ? 0u : 1u) << 19 | std::uint32_t(chunk.size());
    const std::size_t quantum = chunk.size() + 3;
    NearCommands r;
    r.stream = {0x8c, 0x0a, std::uint8_t((quantum - 1) >> 16), std::uint8_t((quantum - 1) >> 8),
                std::uint8_t(quantum - 1), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h)};
    r.first_near = r.stream.size() + near_at;
    r.n_near = nears.size() / 2;
    r.stream.insert(r.stream.end(), chunk.begin(), chunk.end());
    r.expected = std::move(out);
    return r;
}

TEST(OodleBuiltin, ShortNearDistancesAmongLongOnesDecodeExactly) {
    for (bool delta : {false, true}) {
        SCOPED_TRACE(delta ? "delta literals" : "raw literals");
        NearCommands c = near_commands_stream(delta);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(decode(c.stream, c.stream.size(), c.expected.size(), &out));
        EXPECT_TRUE(out == c.expected);
        // A zero distance anywhere in the list is refused, whether it falls
        // in a stretch of large distances or among small ones.
        const std::size_t n_near = c.n_near;
        for (std::size_t at : {std::size_t(0), n_near / 8, n_near / 3, n_near / 2, n_near - 1}) {
            std::vector<std::uint8_t> bad = c.stream;
            bad[c.first_near + 2 * at] = 0;
            bad[c.first_near + 2 * at + 1] = 0;
            EXPECT_FALSE(decode(bad, bad.size(), c.expected.size())) << "entry " << at;
        }
    }
}

// Commands up to the last bytes of the output, which has no slack: every
// command that reaches into the last 32 bytes must be copied exactly.
TEST(OodleBuiltin, MermaidCommandsUpToTheEndDecodeExactly) {
    for (bool delta : {false, true}) {
        SCOPED_TRACE(delta ? "delta literals" : "raw literals");
        NearCommands c = near_commands_stream(delta, true);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(decode(c.stream, c.stream.size(), c.expected.size(), &out));
        EXPECT_TRUE(out == c.expected);
    }
}

// A block of one LZ chunk of codec `codec`, by default of raw literals.
std::vector<std::uint8_t> lz_block(std::uint8_t codec, const std::vector<std::uint8_t>& chunk, int mode = 1) {
    const std::uint32_t h = 0x800000u | std::uint32_t(mode) << 19 | std::uint32_t(chunk.size());
    const std::size_t quantum = chunk.size() + 3;
    std::vector<std::uint8_t> s = {0x8c, codec, std::uint8_t((quantum - 1) >> 16), std::uint8_t((quantum - 1) >> 8),
                                   std::uint8_t(quantum - 1), std::uint8_t(h >> 16), std::uint8_t(h >> 8),
                                   std::uint8_t(h)};
    s.insert(s.end(), chunk.begin(), chunk.end());
    return s;
}

// A stored array, with a 3-byte header or (short arrays) a 2-byte one.
void put_stored_array(std::vector<std::uint8_t>& dst, const std::vector<std::uint8_t>& a, bool short_header = false) {
    if (short_header)
        dst.insert(dst.end(), {std::uint8_t(0x80 | a.size() >> 8), std::uint8_t(a.size())});
    else
        dst.insert(dst.end(), {std::uint8_t(a.size() >> 16), std::uint8_t(a.size() >> 8), std::uint8_t(a.size())});
    dst.insert(dst.end(), a.begin(), a.end());
}

// The 256 KiB stored block that the streams below put before their block,
// so that their block starts 256 KiB into the output.
constexpr std::size_t kFirstBlock = 0x40000;
std::uint8_t first_block_byte(std::size_t i) { return std::uint8_t(i * 13 + (i >> 9)); }

std::vector<std::uint8_t> after_stored_block(const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> s = {0xcc, 0x0a};
    for (std::size_t i = 0; i < kFirstBlock; ++i) s.push_back(first_block_byte(i));
    s.insert(s.end(), block.begin(), block.end());
    return s;
}

// The same, followed by 64 bytes that belong to no block: the decoder then
// reads the block in place from the caller's buffer (it copies a quantum
// with fewer than 64 bytes on either side), and the buffer ends right after
// those bytes, so the address sanitizer sees any read past it. The stream is
// refused for the extra bytes, but only after the block has been decoded.
// (Each extra byte is 8, so that a decoder that strayed into them would
// take them for usable distances and lengths, and go on.)
std::vector<std::uint8_t> after_stored_block_in_place(const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> s = after_stored_block(block);
    s.insert(s.end(), 64, 8);  // (no two of them make a zero distance)
    return s;
}

// A hand-built Mermaid chunk of raw literals: the stream's first 8 bytes
// (in the first chunk), stored literal and command arrays, the command
// count of the first half (chunks of more than 64 KiB), near distances (in
// place, or as two stored arrays of high and low bytes), far offsets of
// each half and length bytes.
struct MermaidPieces {
    bool first = true;
    std::vector<std::uint8_t> lits, cmds;
    std::size_t first_half_cmds = 0;
    bool near_arrays = false;
    std::vector<std::uint16_t> nears;
    std::vector<std::uint32_t> fars1, fars2;
    std::vector<std::uint8_t> lens;
};

std::vector<std::uint8_t> mermaid_chunk(const MermaidPieces& p, std::size_t n) {
    auto le24 = [](std::vector<std::uint8_t>& dst, std::uint32_t v) {
        dst.insert(dst.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)});
    };
    std::vector<std::uint8_t> chunk;
    if (p.first) chunk = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    put_stored_array(chunk, p.lits, p.lits.size() < 0x1000);
    put_stored_array(chunk, p.cmds, p.cmds.size() < 0x1000);
    if (n > 0x10000) chunk.insert(chunk.end(), {std::uint8_t(p.first_half_cmds), std::uint8_t(p.first_half_cmds >> 8)});
    if (p.near_arrays) {
        chunk.insert(chunk.end(), {0xff, 0xff});
        std::vector<std::uint8_t> hi, lo;
        for (std::uint16_t v : p.nears) {
            hi.push_back(std::uint8_t(v >> 8));
            lo.push_back(std::uint8_t(v));
        }
        put_stored_array(chunk, hi);
        put_stored_array(chunk, lo);
    } else {
        chunk.insert(chunk.end(), {std::uint8_t(p.nears.size()), std::uint8_t(p.nears.size() >> 8)});
        for (std::uint16_t v : p.nears) chunk.insert(chunk.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    }
    le24(chunk, std::uint32_t(p.fars1.size() << 12 | p.fars2.size()));
    for (std::uint32_t v : p.fars1) le24(chunk, v);
    for (std::uint32_t v : p.fars2) le24(chunk, v);
    chunk.insert(chunk.end(), p.lens.begin(), p.lens.end());
    return chunk;
}

std::vector<std::uint8_t> mermaid_stream(const MermaidPieces& p) { return lz_block(0x0a, mermaid_chunk(p, 0)); }

// 4 literals and a 15-byte match 8 back, a far match of `far_len` bytes
// from the chunk's start (command 3 to 23 for 8 to 28 bytes, else command 2
// with a length byte), and 4 final literals.
MermaidPieces mermaid_far_pieces(std::size_t far_len) {
    MermaidPieces p;
    p.lits = {'1', '2', '3', '4', '5', '6', '7', '8'};
    p.cmds = {15 << 3 | 4};
    p.nears = {8};
    if (far_len <= 28) {
        p.cmds.push_back(std::uint8_t(far_len - 5));
    } else {
        p.cmds.push_back(2);
        p.lens = {std::uint8_t(far_len - 29)};
    }
    p.fars1 = {0};
    return p;
}

std::vector<std::uint8_t> mermaid_far_expected(std::size_t far_len) {
    std::vector<std::uint8_t> out = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', '1', '2', '3', '4'};
    for (int i = 0; i < 15; ++i) out.push_back(out[out.size() - 8]);
    const std::size_t dist = out.size();  // far offset 0: back to the chunk's start
    for (std::size_t i = 0; i < far_len; ++i) out.push_back(out[out.size() - dist]);
    out.insert(out.end(), {'5', '6', '7', '8'});
    return out;
}

// A far match that would run past the end of the last half is refused, in
// both the short and the long command form (the output has no slack, so the
// address sanitizer sees any byte written past it).
TEST(OodleBuiltin, MermaidFarMatchPastTheHalfIsRefused) {
    for (std::size_t far_len : {std::size_t(28), std::size_t(200)}) {
        SCOPED_TRACE(far_len);
        const std::vector<std::uint8_t> stream = mermaid_stream(mermaid_far_pieces(far_len));
        const std::vector<std::uint8_t> expected = mermaid_far_expected(far_len);
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(decode(stream, stream.size(), expected.size(), &out));
        EXPECT_EQ(out, expected);
        // Room for the first two commands and part of the far match (the
        // block neither as long as the output nor longer, so that it is not
        // taken for stored data).
        for (std::size_t cut : {std::size_t(1), std::size_t(8), far_len - 12})
            EXPECT_FALSE(decode(stream, stream.size(), 8 + 4 + 15 + far_len - cut)) << "room short by " << cut;
    }
}

// A Mermaid chunk must use up every array it brings: literals, near
// distances and the far offsets of each half.
TEST(OodleBuiltin, MermaidChunkWithUnusedDataIsRefused) {
    const MermaidPieces good = mermaid_far_pieces(20);
    const std::size_t size = mermaid_far_expected(20).size();
    ASSERT_TRUE(decode(mermaid_stream(good), mermaid_stream(good).size(), size));
    struct Case {
        const char* what;
        void (*spoil)(MermaidPieces&);
    };
    const Case cases[] = {
        {"a literal left over", [](MermaidPieces& p) { p.lits.push_back('9'); }},
        {"a near distance left over", [](MermaidPieces& p) { p.nears.push_back(8); }},
        {"a far offset of the first half left over", [](MermaidPieces& p) { p.fars1.push_back(0); }},
        {"a far offset for a second half the chunk lacks", [](MermaidPieces& p) { p.fars2.push_back(0); }},
        {"a length byte left over", [](MermaidPieces& p) { p.lens.push_back(0); }},
    };
    for (const Case& c : cases) {
        MermaidPieces p = good;
        c.spoil(p);
        const std::vector<std::uint8_t> stream = mermaid_stream(p);
        EXPECT_FALSE(decode(stream, stream.size(), size)) << c.what;
    }
}

// Fast commands whose literals run out: the literal array is stored, so it
// lies in the input, and the decoder reads it in place; the chunk is refused
// without a read past the input. (Each command takes 7 literals and moves
// the output by 10 bytes.)
TEST(OodleBuiltin, MermaidLiteralsThatRunOutAreNotReadPastTheInput) {
    for (std::size_t nlits : {std::size_t(0), std::size_t(8)}) {
        SCOPED_TRACE(nlits);
        MermaidPieces p;
        p.first = false;
        p.lits.assign(nlits, 'x');
        p.cmds.assign(2000, 0x80 | 3 << 3 | 7);  // 7 literals, 3 bytes from the last distance
        p.near_arrays = true;                    // none, with the sentinel after the list
        const std::vector<std::uint8_t> stream = after_stored_block_in_place(lz_block(0x0a, mermaid_chunk(p, 20000)));
        EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + 20000));
    }
}

// Far matches inside a run of fast commands (more than 64 KiB into the
// output, with many near distances of at least 8 ahead): one closer than 8
// bytes must be copied bytewise, and one for which the half has no far
// offset left is refused, even when the next half has one.
TEST(OodleBuiltin, MermaidFarMatchesAmongFastCommands) {
    const std::size_t n = 8 + 40 * 15 + 8;
    MermaidPieces p;
    p.first = false;
    p.cmds.push_back(3);  // far, 8 bytes
    p.fars1 = {3};        // 3 bytes before the chunk's start
    for (int i = 0; i < 40; ++i) {
        p.cmds.push_back(15 << 3);  // 15 bytes at a new near distance
        p.nears.push_back(100);
    }
    p.lits.assign(8, 'z');
    std::vector<std::uint8_t> expected(kFirstBlock);
    for (std::size_t i = 0; i < kFirstBlock; ++i) expected[i] = first_block_byte(i);
    for (int i = 0; i < 8; ++i) expected.push_back(expected[expected.size() - 3]);
    for (int i = 0; i < 40 * 15; ++i) expected.push_back(expected[expected.size() - 100]);
    expected.insert(expected.end(), 8, 'z');
    const std::vector<std::uint8_t> stream = after_stored_block(lz_block(0x0a, mermaid_chunk(p, n)));
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(decode(stream, stream.size(), kFirstBlock + n, &out));
    EXPECT_TRUE(out == expected);

    // Two halves; the far command of the first has no offset of its own. The
    // second half's offset, taken from the first, would reach 16 bytes
    // before the output.
    MermaidPieces q = p;
    q.fars1.clear();
    q.fars2 = {std::uint32_t(kFirstBlock + 16)};
    q.first_half_cmds = 1;
    const std::size_t n2 = 0x10000 + 100;
    const std::vector<std::uint8_t> bad = after_stored_block(lz_block(0x0a, mermaid_chunk(q, n2)));
    EXPECT_FALSE(decode(bad, bad.size(), kFirstBlock + n2));

    // A far offset that reaches 8 bytes before the output is refused where
    // the far list is read (the fast commands rely on that).
    MermaidPieces r = p;
    r.fars1 = {std::uint32_t(kFirstBlock + 8)};
    const std::vector<std::uint8_t> too_far = after_stored_block(lz_block(0x0a, mermaid_chunk(r, n)));
    EXPECT_FALSE(decode(too_far, too_far.size(), kFirstBlock + n));
}

// A hand-built Kraken chunk after the stored block, of raw literals and
// commands that all match from the first recent distance (8): no offset
// codes, no length bytes, no long lengths.
// Offset codes (scaled by 1), length bytes and the tail's bytes may be given.
std::vector<std::uint8_t> kraken_block(const std::vector<std::uint8_t>& lits, const std::vector<std::uint8_t>& cmds,
                                       const std::vector<std::uint8_t>& offs = {},
                                       const std::vector<std::uint8_t>& lens = {},
                                       const std::vector<std::uint8_t>& tail = {0x80}) {
    std::vector<std::uint8_t> chunk;
    put_stored_array(chunk, lits);  // (a chunk's first byte has its top bit clear)
    put_stored_array(chunk, cmds, cmds.size() < 0x1000);
    chunk.push_back(0x80);  // offsets scaled by 1
    put_stored_array(chunk, offs, offs.size() < 0x1000);
    put_stored_array(chunk, lens, lens.size() < 0x1000);
    chunk.insert(chunk.end(), tail.begin(), tail.end());  // 0x80: no long lengths
    return lz_block(0x06, chunk);
}

// Kraken commands at the very end of the output, which has no slack: the
// last chunk is shorter than the 32 bytes a fast command may write.
TEST(OodleBuiltin, KrakenChunkShorterThanTheFastCopiesAtTheEnd) {
    const std::vector<std::uint8_t> stream =
        after_stored_block(kraken_block({'w', 'x', 'y', 'z'}, {14 << 2, 0}));  // 16 bytes, then 2
    std::vector<std::uint8_t> expected(kFirstBlock);
    for (std::size_t i = 0; i < kFirstBlock; ++i) expected[i] = first_block_byte(i);
    for (int i = 0; i < 18; ++i) expected.push_back(expected[expected.size() - 8]);
    expected.insert(expected.end(), {'w', 'x', 'y', 'z'});
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(decode(stream, stream.size(), expected.size(), &out));
    EXPECT_TRUE(out == expected);
}

// Kraken commands of a chunk read in place that run out of commands or of
// literals: the chunk is refused without a read past the input.
TEST(OodleBuiltin, KrakenCommandsOrLiteralsThatRunOutAreNotReadPastTheInput) {
    // 100 commands of 16 match bytes, then 2000 literals: room and literals
    // for many more commands than there are.
    std::vector<std::uint8_t> stream = after_stored_block_in_place(
        kraken_block(std::vector<std::uint8_t>(2000, 'q'), std::vector<std::uint8_t>(100, 14 << 2)));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + 100 * 16 + 2000));
    // Commands of 2 literals and 2 match bytes, without literals.
    stream = after_stored_block_in_place(kraken_block({}, std::vector<std::uint8_t>(2000, 2)));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + 20000));
    // 20 commands of 16 match bytes, then one of 40 literals (a count from
    // the length list) where 30 bytes are left.
    std::vector<std::uint8_t> cmds(20, 14 << 2);
    cmds.push_back(3);
    stream = after_stored_block(kraken_block(std::vector<std::uint8_t>(40, 'l'), cmds, {}, {37}));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + 20 * 16 + 30));
}

// Mermaid commands that need more than the chunk brings, one at a time (the
// fast commands need more literals or room than these chunks have). The
// block is read in place and the output has no slack, so a read past the
// input or a write past the output would be seen. A command that finds
// its near list at an end reads the far offsets' header and entries next,
// so the chunk brings far offsets, whose bytes make usable distances.
TEST(OodleBuiltin, MermaidCommandsBeyondWhatTheChunkBringsAreRefused) {
    struct Case {
        const char* what;
        std::size_t n;
        MermaidPieces pieces;
        bool in_place = true;  // else the block ends the stream
    };
    auto pieces = [](std::vector<std::uint8_t> lits, std::vector<std::uint8_t> cmds,
                     std::vector<std::uint8_t> lens = {}, std::vector<std::uint32_t> fars1 = {},
                     std::vector<std::uint32_t> fars2 = {}) {
        MermaidPieces p;
        p.first = false;
        p.lits = std::move(lits);
        p.cmds = std::move(cmds);
        p.lens = std::move(lens);
        p.fars1 = std::move(fars1);
        p.fars2 = std::move(fars2);
        return p;
    };
    const std::vector<std::uint8_t> no_lits;
    const std::vector<std::uint32_t> usable(8, 0x040808);  // bytes 8, 8, 4
    // 15 bytes from the last distance (8), 10 times.
    std::vector<std::uint8_t> matches(10, 0x80 | 15 << 3);
    auto then = [&](std::vector<std::uint8_t> a, std::vector<std::uint8_t> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"a short command past the end", 140, pieces(no_lits, matches)},
        {"short commands without literals", 1000, pieces(no_lits, std::vector<std::uint8_t>(100, 0x80 | 3 << 3 | 7))},
        {"short commands without near distances", 400,
         pieces(no_lits, std::vector<std::uint8_t>(100, 3 << 3), {}, {}, usable)},
        {"a literal run past the end", 150 + 40, pieces(std::vector<std::uint8_t>(64, 'l'), then(matches, {0}), {0})},
        {"a literal run without literals", 300, pieces(no_lits, {0}, {200})},
        {"long matches without near distances", 100 * 99,
         pieces(no_lits, std::vector<std::uint8_t>(100, 1), std::vector<std::uint8_t>(100, 8), {}, usable)},
        {"a long match past the end", 50, [&] {
             MermaidPieces p = pieces(no_lits, {1}, {0});  // 91 bytes
             p.nears = {8};
             return p;
         }()},
        {"final literals that are not there", 300, pieces({'a'}, {})},
        {"long matches without length bytes", 100 * 99, [&] {
             MermaidPieces p = pieces(no_lits, std::vector<std::uint8_t>(100, 1));
             p.nears.assign(100, 8);
             return p;
         }()},
        // From the chunk's start, where the match starts; then matches at a
        // new near distance each.
        {"a far match at distance 0", 8 + 150 + 2, [&] {
             MermaidPieces p = pieces({'f', 'g'}, then({3}, std::vector<std::uint8_t>(10, 15 << 3)), {}, {0});
             p.nears.assign(10, 8);
             return p;
         }(),
         false},
        {"a long match at distance 0", 91 + 2, [&] {
             MermaidPieces p = pieces({'f', 'g'}, {1}, {0});
             p.nears = {0};
             return p;
         }(),
         false},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> block = lz_block(0x0a, mermaid_chunk(c.pieces, c.n));
        const std::vector<std::uint8_t> stream =
            c.in_place ? after_stored_block_in_place(block) : after_stored_block(block);
        EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + c.n)) << c.what;
    }
    // A long match from 1 byte before the stream's start.
    MermaidPieces p;
    p.cmds = {1};
    p.lens = {0};
    p.nears = {9};
    p.lits = {'f', 'g'};
    const std::vector<std::uint8_t> stream = mermaid_stream(p);
    EXPECT_FALSE(decode(stream, stream.size(), 8 + 91 + 2)) << "a long match from before the stream";
}

// A Kraken chunk must use up its offsets and lengths, and its tail may not
// announce more long lengths than there is room for.
TEST(OodleBuiltin, KrakenChunkWithUnusedDataOrTooManyLongLengthsIsRefused) {
    const std::vector<std::uint8_t> lits = {'w', 'x', 'y', 'z'};
    const std::vector<std::uint8_t> cmds(10, 14 << 2);  // 16 bytes from distance 8, 10 times
    const std::size_t n = 160 + 4;
    std::vector<std::uint8_t> stream = after_stored_block(kraken_block(lits, cmds));
    EXPECT_TRUE(decode(stream, stream.size(), kFirstBlock + n));
    stream = after_stored_block(kraken_block(lits, cmds, {0}));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + n)) << "an offset left over";
    stream = after_stored_block(kraken_block(lits, cmds, {}, {5}));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + n)) << "a length left over";
    // The tail's back gives the count of long lengths (0: a one bit; 1: a
    // zero bit, then 10), its front the first long length (a one bit and 6
    // more bits: 0x80 gives 0).
    stream = after_stored_block(kraken_block(lits, cmds, {}, {}, {0x00, 0x80}));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + n)) << "a tail byte left over";
    stream = after_stored_block(kraken_block(lits, cmds, {}, {}, {0x80, 0x40}));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + n)) << "a long length left over";
    stream = after_stored_block(kraken_block(lits, cmds, {}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + n)) << "a long length of zero bits only";
    // 600 length escapes (byte 255) without long lengths; more commands, so
    // that the chunk is shorter than its output.
    stream = after_stored_block(
        kraken_block(lits, std::vector<std::uint8_t>(200, 14 << 2), {}, std::vector<std::uint8_t>(600, 255)));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + 200 * 16 + 4)) << "escapes without long lengths";
    // 513 long lengths of 7 one-bits each: 257 from the front of the tail,
    // 256 from its back, after the count (9 zero bits, then 514 in 10 bits).
    // (More commands, so that the chunk is shorter than its output.)
    std::vector<std::uint8_t> tail(460, 0xff);
    tail[tail.size() - 1] = 0x00;
    tail[tail.size() - 2] = 0x40;
    tail[tail.size() - 3] = 0x5f;
    stream = after_stored_block(kraken_block(lits, std::vector<std::uint8_t>(60, 14 << 2), {}, {}, tail));
    EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + 60 * 16 + 4)) << "513 long lengths";
}

// A hand-built Leviathan chunk: the stream's first 8 bytes (in the first
// chunk), offset codes scaled by 1, length bytes, one literal array, the
// commands in one array or in eight (by position modulo 8), and the tail.
// A command byte: distance (0 to 6 recent, 7 a new one) << 5, literal count
// (3: from the length list's front) << 3, match length - 2 (7: from its back).
struct LevPieces {
    bool first = false;
    int mode = 1;
    std::vector<std::uint8_t> offs, lens, lits, cmds;
    std::vector<std::uint8_t> first_lits;  // mode 2: the first literal of each run
    std::vector<std::vector<std::uint8_t>> cmd_arrays;
    std::vector<std::uint8_t> tail = {0x80};  // no long lengths
};

std::vector<std::uint8_t> leviathan_block(const LevPieces& p) {
    std::vector<std::uint8_t> chunk;
    if (p.first) chunk = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    chunk.push_back(0x80);  // offsets scaled by 1
    put_stored_array(chunk, p.offs, true);
    put_stored_array(chunk, p.lens, true);
    if (p.mode == 2) {
        chunk.push_back(0x80);  // two arrays, each stored
        put_stored_array(chunk, p.lits, true);
        put_stored_array(chunk, p.first_lits, true);
    } else {
        put_stored_array(chunk, p.lits, p.lits.size() < 0x1000);
    }
    if (p.cmd_arrays.empty()) {
        put_stored_array(chunk, p.cmds);  // (a 3-byte header: its top bit is clear)
    } else {
        chunk.insert(chunk.end(), {0x83, 0x80});  // eight arrays, each stored
        for (const auto& a : p.cmd_arrays) put_stored_array(chunk, a, true);
    }
    chunk.insert(chunk.end(), p.tail.begin(), p.tail.end());
    return lz_block(0x0c, chunk, p.mode);
}

std::vector<std::uint8_t> first_block() {
    std::vector<std::uint8_t> v(kFirstBlock);
    for (std::size_t i = 0; i < kFirstBlock; ++i) v[i] = first_block_byte(i);
    return v;
}

// Leviathan commands at the end of an output shorter than the fast copies,
// and delta literals after a match closer than 8 bytes (which must be added
// one at a time, and the next command's too).
TEST(OodleBuiltin, LeviathanShortOutputsAndShortDistances) {
    LevPieces tiny;
    tiny.first = true;
    tiny.cmds = {7};   // from 8 back, as many bytes as the length list's back says
    tiny.lens = {10};  // 10 + 3 + 6 = 19
    std::vector<std::uint8_t> stream = leviathan_block(tiny);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(decode(stream, stream.size(), 27, &out));
    const std::string abc = "abcdefghabcdefghabcdefghabc";
    EXPECT_EQ(out, std::vector<std::uint8_t>(abc.begin(), abc.end()));

    LevPieces near;
    near.mode = 0;  // delta literals
    near.offs = {3};
    near.lens = {2};  // 5 literals
    near.lits = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // 8 bytes from a new distance, 3; 5 literals and 8 bytes from the one
    // before, 8; 8 bytes from 8 back, six times; 4 final literals.
    near.cmds = {0xe0 | 6, 1 << 5 | 3 << 3 | 6, 6, 6, 6, 6, 6, 6};
    std::vector<std::uint8_t> expected = first_block();
    auto match = [&](std::size_t dist, int n) {
        for (int i = 0; i < n; ++i) expected.push_back(expected[expected.size() - dist]);
    };
    auto delta = [&](std::size_t dist, std::initializer_list<std::uint8_t> lits) {
        for (std::uint8_t l : lits) expected.push_back(std::uint8_t(l + expected[expected.size() - dist]));
    };
    match(3, 8);
    delta(3, {1, 2, 3, 4, 5});
    match(8, 8);
    match(8, 48);
    delta(8, {6, 7, 8, 9});
    stream = after_stored_block(leviathan_block(near));
    ASSERT_TRUE(decode(stream, stream.size(), expected.size(), &out));
    EXPECT_TRUE(out == expected);
}

// Leviathan chunks that need more than they bring, or leave some of it.
TEST(OodleBuiltin, LeviathanChunkBeyondOrShortOfWhatItBringsIsRefused) {
    const std::vector<std::uint8_t> four(4, 6);  // 8 bytes from 8 back, four times
    struct Case {
        const char* what;
        std::size_t n;
        LevPieces pieces;
        bool in_place = false;
    };
    auto pieces = [](std::vector<std::uint8_t> lits, std::vector<std::uint8_t> cmds,
                     std::vector<std::uint8_t> offs = {}, std::vector<std::uint8_t> lens = {}) {
        LevPieces p;
        p.lits = std::move(lits);
        p.cmds = std::move(cmds);
        p.offs = std::move(offs);
        p.lens = std::move(lens);
        return p;
    };
    std::vector<std::uint8_t> then_lits(20, 6);
    then_lits.push_back(3 << 3);  // literals from the length list, 2 match bytes
    const Case cases[] = {
        {"literals past the end", 160 + 30, pieces(std::vector<std::uint8_t>(40, 'l'), then_lits, {}, {37})},
        {"literals that are not there", 400, pieces({}, {3 << 3 | 6}, {}, {250}), true},
        {"a new distance of 0", 32 + 2, pieces({'x', 'y'}, {0xe0 | 6, 6, 6, 6}, {0})},
        {"an offset left over", 32 + 2, pieces({'x', 'y'}, four, {0})},
        {"a length left over", 32 + 2, pieces({'x', 'y'}, four, {}, {5})},
        {"commands left over in one array while another ran out", 48 + 2, [] {
             LevPieces p;
             p.lits = {'x', 'y'};
             p.cmd_arrays.assign(8, {});
             // All six commands start at a multiple of 8 and so come from
             // the first array; the sixth is in the second array.
             p.cmd_arrays[0] = {6, 6, 6, 6, 6};
             p.cmd_arrays[1] = {6};
             return p;
         }()},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> block = leviathan_block(c.pieces);
        const std::vector<std::uint8_t> stream =
            c.in_place ? after_stored_block_in_place(block) : after_stored_block(block);
        EXPECT_FALSE(decode(stream, stream.size(), kFirstBlock + c.n)) << c.what;
    }
    // Delta literals whose first ones come from an array of their own, one
    // of which is left over.
    LevPieces first_lits = pieces({'x'}, four);
    first_lits.mode = 2;
    first_lits.first_lits = {'y'};
    std::vector<std::uint8_t> block = leviathan_block(first_lits);
    std::vector<std::uint8_t> with_first = after_stored_block(block);
    EXPECT_TRUE(decode(with_first, with_first.size(), kFirstBlock + 32 + 2));
    first_lits.first_lits = {'y', 'z'};
    block = leviathan_block(first_lits);
    with_first = after_stored_block(block);
    EXPECT_FALSE(decode(with_first, with_first.size(), kFirstBlock + 32 + 2)) << "a first literal left over";

    // The last case with all commands in the first array decodes.
    LevPieces good = cases[std::size(cases) - 1].pieces;
    good.cmd_arrays[0] = {6, 6, 6, 6, 6, 6};
    good.cmd_arrays[1] = {};
    const std::vector<std::uint8_t> stream = after_stored_block(leviathan_block(good));
    EXPECT_TRUE(decode(stream, stream.size(), kFirstBlock + 48 + 2));
}

// Bytes from hexadecimal digits; blanks are ignored.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char ch : hex) {
        if (ch == ' ') continue;
        const int v = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(std::uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return bytes;
}

// A block that is one recursive array holding an array group: two run
// sources (of 'A' and of 'B'), their intervals as (length bits << 4 |
// source) bytes, and the bit area of the interval lengths, which a forward
// reader takes from its front and a backward reader from its back. The
// bytes of that area must be used exactly, like every other bit area: no
// length read from bits that are not there, no byte left unread, no byte
// read from both ends. Each stream is tried as Kraken, Mermaid and
// Leviathan (the codec byte is its second).
TEST(OodleBuiltin, ArrayGroupLengthBitsMustBeUsedExactly) {
    struct Case {
        const char* what;
        const char* hex;
        std::size_t a, b;  // the output: a times 'A', then b times 'B'
        bool ok;
    };
    const Case cases[] = {
        {"lengths 33 and 31 in a 2-byte area", "0C06000016 5000FC0012 82 B07C0141 B0740142 0280 8003514200 08F0", 33,
         31, true},
        {"two 5-bit lengths in a 0-byte area", "0C06000014 5000FC0010 82 B0780141 B0780142 0080 8003515200", 32, 32,
         false},
        {"a 5-byte area of which 3 bytes are never read",
         "0C06000019 5000FC0015 82 B0780141 B0780142 0580 8003515200 00ABCDEF00", 32, 32, false},
        {"a 1-byte area read from both ends", "0C06000015 5000C00011 82 B07C0141 B0380142 0180 8003514200 08", 33,
         16, false},
    };
    for (const Case& c : cases) {
        for (std::uint8_t codec : {std::uint8_t(0x06), std::uint8_t(0x0a), std::uint8_t(0x0c)}) {
            SCOPED_TRACE(std::string(c.what) + ", codec " + std::to_string(codec));
            std::vector<std::uint8_t> stream = from_hex(c.hex);
            stream[1] = codec;
            std::vector<std::uint8_t> expected(c.a, 'A');
            expected.insert(expected.end(), c.b, 'B');
            std::vector<std::uint8_t> out;
            const bool decoded = decode(stream, stream.size(), expected.size(), &out);
            EXPECT_EQ(decoded, c.ok);
            if (decoded) {
                EXPECT_TRUE(out == expected);
            }
        }
    }
}

namespace oc = brundax::iostore::oodle_crafted;
using brundax::iostore::builtin_oodle_take_work;

// The stream with the stored array `from` (header and bytes), which stands
// once in the block at `block_at`, replaced by the array `to`; the block's
// quantum header and its one chunk's header are made to fit.
std::vector<std::uint8_t> replace_array(std::vector<std::uint8_t> s, std::size_t block_at,
                                        const std::vector<std::uint8_t>& from, const std::vector<std::uint8_t>& to) {
    const auto at = std::search(s.begin() + std::ptrdiff_t(block_at), s.end(), from.begin(), from.end());
    EXPECT_TRUE(at != s.end() && std::search(at + 1, s.end(), from.begin(), from.end()) == s.end());
    if (at == s.end()) return s;
    const std::size_t pos = std::size_t(at - s.begin());
    s.erase(at, at + std::ptrdiff_t(from.size()));
    s.insert(s.begin() + std::ptrdiff_t(pos), to.begin(), to.end());
    const std::uint32_t grown = std::uint32_t(to.size() - from.size());
    auto adjust = [&](std::size_t p, std::uint32_t mask) {
        std::uint32_t v = std::uint32_t(s[p]) << 16 | std::uint32_t(s[p + 1]) << 8 | s[p + 2];
        v = (v & ~mask) | ((v + grown) & mask);
        s[p] = std::uint8_t(v >> 16);
        s[p + 1] = std::uint8_t(v >> 8);
        s[p + 2] = std::uint8_t(v);
    };
    adjust(block_at + 2, 0x3ffff);  // quantum size - 1
    adjust(block_at + 5, 0x7ffff);  // chunk size
    return s;
}

std::vector<std::uint8_t> stored(const std::vector<std::uint8_t>& a, bool short_header) {
    std::vector<std::uint8_t> v;
    put_stored_array(v, a, short_header);
    return v;
}

// A run-length array that makes its few output bytes from a command buffer
// of 256 KiB, most of whose commands produce nothing, is refused wherever it
// stands: as part of a whole-chunk array, as an array group's source, as
// the literals or commands of a Kraken, Mermaid or Leviathan chunk. Each
// stream first decodes with the plain array in its place; the decoder runs
// no more commands than output bytes plus a few before it refuses.
TEST(OodleBuiltin, RunLengthCommandsThatProduceNothingAreRefusedWhereverTheArrayStands) {
    constexpr std::size_t kCount = 33;  // (the group's intervals are 33 and 31 bytes long)
    const std::size_t after_first = 2 + kFirstBlock;
    // Each case: the stream with the run-length array `a` of kCount bytes
    // `byte` (long_form: its header must leave the first byte's top bit
    // clear) in its place.
    struct Case {
        const char* what;
        std::uint8_t byte;
        bool long_form;
        std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> stream;
    };
    const std::vector<std::uint8_t> kraken_lits(kCount, 'q'), kraken_cmds(kCount, 14 << 2);
    MermaidPieces mermaid;
    mermaid.first = false;
    mermaid.lits.assign(kCount, 'z');
    mermaid.cmds.assign(kCount, 15 << 3);  // 15 bytes at a new near distance
    mermaid.nears.assign(kCount, 100);
    const std::vector<std::uint8_t> mermaid_block =
        after_stored_block(lz_block(0x0a, mermaid_chunk(mermaid, kCount * 16)));
    LevPieces lev;
    lev.lits.assign(kCount, 'z');
    lev.cmds.assign(kCount, 1 << 3 | 6);  // a literal, 8 bytes from the last distance
    const std::vector<std::uint8_t> lev_block = after_stored_block(leviathan_block(lev));
    const Case cases[] = {
        {"a part of a whole-chunk array", 'w', false,
         [](const std::vector<std::uint8_t>& a) {
             std::vector<std::uint8_t> payload = {2};
             oc::append(payload, a);
             oc::append(payload, oc::rle_plain('x', 1000));
             std::vector<std::uint8_t> s = {0x0c, 0x06};
             oc::put_be24(s, std::uint32_t(5 + payload.size() - 1));
             oc::append(s, oc::long_header(5, payload.size(), kCount + 1000));
             oc::append(s, payload);
             return s;
         }},
        {"an array group's source", 'A', false,
         [](const std::vector<std::uint8_t>& a) {
             std::vector<std::uint8_t> payload = {0x82};
             oc::append(payload, a);
             oc::append(payload, from_hex("B0740142 0280 8003514200 08F0"));  // 31 'B', then the intervals
             std::vector<std::uint8_t> s = {0x0c, 0x06};
             oc::put_be24(s, std::uint32_t(5 + payload.size() - 1));
             oc::append(s, oc::long_header(5, payload.size(), kCount + 31));
             oc::append(s, payload);
             return s;
         }},
        {"Kraken literals", 'q', true,
         [&](const std::vector<std::uint8_t>& a) {
             return replace_array(after_stored_block(kraken_block(kraken_lits, kraken_cmds)), after_first,
                                  stored(kraken_lits, false), a);
         }},
        {"Kraken commands", 14 << 2, false,
         [&](const std::vector<std::uint8_t>& a) {
             return replace_array(after_stored_block(kraken_block(kraken_lits, kraken_cmds)), after_first,
                                  stored(kraken_cmds, true), a);
         }},
        {"Mermaid literals", 'z', false,
         [&](const std::vector<std::uint8_t>& a) {
             return replace_array(mermaid_block, after_first, stored(mermaid.lits, true), a);
         }},
        {"Mermaid commands", 15 << 3, false,
         [&](const std::vector<std::uint8_t>& a) {
             return replace_array(mermaid_block, after_first, stored(mermaid.cmds, true), a);
         }},
        {"Leviathan literals", 'z', false,
         [&](const std::vector<std::uint8_t>& a) {
             return replace_array(lev_block, after_first, stored(lev.lits, true), a);
         }},
        {"Leviathan commands", 1 << 3 | 6, true,
         [&](const std::vector<std::uint8_t>& a) {
             return replace_array(lev_block, after_first, stored(lev.cmds, false), a);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The plain array: the stream is sound, and its output size is
        // found by decoding it (the last argument of decode is its size).
        const std::vector<std::uint8_t> plain = c.stream(oc::rle_plain(c.byte, kCount, c.long_form));
        std::size_t out_size = 0;
        for (std::size_t size : {kCount + 1000, kCount + 31, kFirstBlock + kCount * 17, kFirstBlock + kCount * 16,
                                 kFirstBlock + kCount * 9})
            if (decode(plain, plain.size(), size)) out_size = size;
        ASSERT_NE(out_size, 0u) << "the plain stream does not decode";

        const std::vector<std::uint8_t> padded = c.stream(oc::rle_padded(c.byte, kCount));
        builtin_oodle_take_work();
        EXPECT_FALSE(decode(padded, padded.size(), out_size));
        EXPECT_LE(builtin_oodle_take_work().rle_commands, kCount + 17);
        // Up to the limit, such commands are taken.
        const std::vector<std::uint8_t> most = c.stream(oc::rle_padded(c.byte, kCount, 2 * (kCount + 15)));
        EXPECT_TRUE(decode(most, most.size(), out_size));
        EXPECT_EQ(builtin_oodle_take_work().rle_commands, kCount + 16);
        // One command more is refused, though its buffer is well within what
        // the commands may take.
        const std::vector<std::uint8_t> over = c.stream(oc::rle_padded(c.byte, kCount, 2 * (kCount + 16)));
        EXPECT_FALSE(decode(over, over.size(), out_size));
        EXPECT_EQ(builtin_oodle_take_work().rle_commands, kCount + 17);
    }
    // The 11-byte array that makes 12 bytes with 131,066 commands, in a
    // whole-chunk array.
    std::vector<std::uint8_t> payload = {2};
    oc::append(payload, oc::rle_leaf());
    oc::append(payload, oc::rle_plain('x', 1000));
    std::vector<std::uint8_t> s = {0x0c, 0x06};
    oc::put_be24(s, std::uint32_t(5 + payload.size() - 1));
    oc::append(s, oc::long_header(5, payload.size(), oc::kRleLeafOut + 1000));
    oc::append(s, payload);
    builtin_oodle_take_work();
    EXPECT_FALSE(decode(s, s.size(), oc::kRleLeafOut + 1000));
    EXPECT_LE(builtin_oodle_take_work().rle_commands, oc::kRleLeafOut + 17);
}

// A quantum builds at most 65,536 decoding-table entries plus 2 per output
// byte: a block of nothing but tiny tANS or Huffman arrays, each with a
// 2048-entry table, is refused once it reaches that, instead of building a
// table for every few output bytes; a few such arrays decode.
TEST(OodleBuiltin, TinyArraysWithFullTablesStopAtTheQuantumsAllowance) {
    struct Leaf {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t out;
    };
    const Leaf leaves[] = {{"tANS", oc::tans_leaf(), oc::kTansLeafOut},
                           {"Huffman", oc::huffman_leaf_2048(), oc::kHuffman2048Out}};
    for (const Leaf& leaf : leaves) {
        SCOPED_TRACE(leaf.what);
        const std::size_t whole = 0x40000;
        const std::vector<std::uint8_t> block = oc::tiled_block(leaf.bytes, leaf.out, whole);
        builtin_oodle_take_work();
        EXPECT_FALSE(decode(block, block.size(), whole));
        const std::uint64_t built = builtin_oodle_take_work().table_entries;
        EXPECT_LE(built, 65536u + 2 * whole);
        EXPECT_GT(built, 65536u + 2 * whole - 2048);
        // 1300 bytes hold a few of them (and a run-length array): each
        // table is built once.
        const std::vector<std::uint8_t> few = oc::tiled_block(leaf.bytes, leaf.out, 1300);
        EXPECT_TRUE(decode(few, few.size(), 1300));
        const std::size_t arrays = (1300 - 1030 - 1) / leaf.out;
        EXPECT_EQ(builtin_oodle_take_work().table_entries, 2048 * arrays);
    }
}

// The output span may start at any address, not only at the 8-byte aligned
// start of a fresh allocation.
TEST(OodleBuiltin, LeviathanDecodesIntoOutputAtAnyAlignment) {
    ASSERT_GE(sodium_init(), 0);
    auto manifest = ov::read_manifest(testdata("oodle"));
    ASSERT_TRUE(manifest.has_value());
    int streams = 0;
    for (const ov::Entry& e : *manifest) {
        if (e.codec != "leviathan") continue;
        ++streams;
        SCOPED_TRACE(e.name);
        auto data = ov::read_file(testdata("oodle") + "/" + e.name + ".oodle");
        ASSERT_TRUE(data.has_value());
        Exact in(*data, data->size());
        for (std::size_t offset = 1; offset < 8; ++offset) {
            SCOPED_TRACE(offset);
            // The span ends where the heap block ends.
            std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[offset + e.raw_size]);
            std::span<std::uint8_t> out(block.get() + offset, e.raw_size);
            ASSERT_NE(reinterpret_cast<std::uintptr_t>(out.data()) % 8, 0u);
            EXPECT_TRUE(builtin_oodle_decode(in.span(), out));
            EXPECT_EQ(ov::sha256_hex(out.data(), out.size()), e.raw_sha256);
        }
    }
    EXPECT_EQ(streams, 17);
}

// Small streams that between them use every codec and every layer the
// vectors exercise (tANS, both Huffman forms, RLE, recursive arrays, array
// groups, scaled offsets, far offsets, memset and stored blocks).
const char* const kSamples[] = {
    "byte1.kraken.L4",      "text100.kraken.L1",    "text100.leviathan.L4", "csv300.kraken.L7",
    "csv300.mermaid.L4",    "csv300.leviathan.L1",  "text64k.kraken.L1",    "text64k.mermaid.L4",
    "text64k.selkie.L1",    "text64k.leviathan.L7", "asset256k.kraken.L7",  "asset256k.leviathan.L1",
    "asset256k.mermaid.L1", "pattern1m.kraken.L7",
};

// A stream does not record its size, but wherever its last piece has to end
// exactly (stored blocks, entropy-only pieces, LZ chunks, whose commands,
// distances and literals must all be used up) another size is refused.
// (Memset blocks do not pin the size down.)
TEST(OodleBuiltin, WrongOutputSizeIsRefused) {
    for (const char* name : {"text100.kraken.L1", "text100.leviathan.L4", "csv300.kraken.L7", "text64k.kraken.L1",
                             "asset256k.kraken.L7", "pattern1m.kraken.L1", "pattern1m.kraken.L7"}) {
        SCOPED_TRACE(name);
        Stream s = load("oodle", name);
        EXPECT_FALSE(decode(s.data, s.data.size(), s.entry.raw_size + 1));
        EXPECT_FALSE(decode(s.data, s.data.size(), s.entry.raw_size - 1));
    }
}

// Every LZ stream of both vector sets, into an output 1 or 16 bytes short
// of its size: the last chunk's literals (or commands) are then left over.
TEST(OodleBuiltin, ShortOutputLeavesStreamsUnusedAndIsRefused) {
    for (const char* folder : {"oodle", "oodle-vendor"}) {
        auto manifest = ov::read_manifest(testdata(folder));
        ASSERT_TRUE(manifest.has_value()) << folder;
        for (const ov::Entry& e : *manifest) {
            if (e.raw_size <= 16) continue;
            SCOPED_TRACE(e.name);
            auto data = ov::read_file(testdata(folder) + "/" + e.name + ".oodle");
            ASSERT_TRUE(data.has_value());
            EXPECT_FALSE(decode(*data, data->size(), e.raw_size - 1));
            EXPECT_FALSE(decode(*data, data->size(), e.raw_size - 16));
        }
    }
}

TEST(OodleBuiltin, TruncatedStreamsAreRefused) {
    for (const char* name : kSamples) {
        SCOPED_TRACE(name);
        Stream s = load("oodle", name);
        const std::size_t n = s.data.size();
        for (std::size_t len : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(4), n / 3, n / 2,
                                n - 2, n - 1}) {
            if (len >= n) continue;
            EXPECT_FALSE(decode(s.data, len, s.entry.raw_size)) << "length " << len;
        }
    }
}

TEST(OodleBuiltin, TrailingBytesAreRefused) {
    Stream s = load("oodle", "text64k.kraken.L4");
    std::vector<std::uint8_t> longer = s.data;
    longer.push_back(0);
    EXPECT_FALSE(decode(longer, longer.size(), s.entry.raw_size));
}

// Damaged bytes anywhere must give either false or a full output, never a
// fault (the sanitizer build turns every stray access into a failure).
TEST(OodleBuiltin, CorruptedStreamsNeverFault) {
    for (const char* name : kSamples) {
        SCOPED_TRACE(name);
        Stream s = load("oodle", name);
        const std::size_t n = s.data.size();
        const std::size_t step = n > 150 ? n / 150 : 1;
        std::vector<std::uint8_t> damaged = s.data;
        for (std::size_t pos = 0; pos < n; pos += step) {
            for (std::uint8_t flip : {std::uint8_t(0x01), std::uint8_t(0xff)}) {
                damaged[pos] ^= flip;
                (void)decode(damaged, n, s.entry.raw_size);
                damaged[pos] ^= flip;
            }
        }
    }
}

// Leviathan chunks whose literals come from arrays chosen by position or by
// the previous byte, or whose commands come from several arrays, check those
// arrays once after the chunk: damage there must still give false or a full
// output, never a stray access. Only the large mixed stream uses these forms.
TEST(OodleBuiltin, CorruptedLeviathanArraysNeverFault) {
    Stream s = load("oodle", "mix4m.leviathan.L7");
    const std::size_t n = s.data.size();
    ASSERT_GT(n, 0u);
    std::vector<std::uint8_t> damaged = s.data;
    for (std::size_t pos = 17; pos < n; pos += n / 32) {
        for (std::uint8_t flip : {std::uint8_t(0x04), std::uint8_t(0xff)}) {
            damaged[pos] ^= flip;
            (void)decode(damaged, n, s.entry.raw_size);
            damaged[pos] ^= flip;
        }
    }
}

TEST(OodleBuiltin, ThreadsDecodeIndependently) {
    ASSERT_GE(sodium_init(), 0);
    std::vector<Stream> streams;
    for (const char* name : {"text64k.kraken.L7", "asset256k.mermaid.L7", "asset256k.leviathan.L4",
                             "text64k.selkie.L4"})
        streams.push_back(load("oodle", name));
    std::vector<int> bad(streams.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < streams.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const Stream& s = streams[(t + std::size_t(round)) % streams.size()];
                std::vector<std::uint8_t> out;
                if (!decode(s.data, s.data.size(), s.entry.raw_size, &out) ||
                    ov::sha256_hex(out.data(), out.size()) != s.entry.raw_sha256)
                    ++bad[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
