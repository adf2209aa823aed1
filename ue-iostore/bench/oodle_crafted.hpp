#pragma once
// Hand-built Oodle streams whose work per byte is as high as the format lets
// tiny arrays make it: blocks that are nothing but small entropy arrays, each
// costing a table build or a long command loop for a few bytes of output.
// The decoder's tests hold its limits with them and bench_oodle_crafted times
// them beside the shared streams of the same size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brundax::iostore::oodle_crafted {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& dst, const Bytes& src) { dst.insert(dst.end(), src.begin(), src.end()); }

inline void put_be24(Bytes& dst, std::uint32_t v) {
    dst.insert(dst.end(), {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// The 5-byte header of an entropy array of `type` (1 tANS, 2 Huffman, 3 RLE,
// 5 recursive) with `csize` payload bytes that decode to `dsize` bytes
// (csize < dsize <= 2^18). Its first byte has the top bit clear, so the
// array may also stand for a whole chunk.
inline Bytes long_header(int type, std::size_t csize, std::size_t dsize) {
    const std::uint32_t d = std::uint32_t(dsize - 1);
    const std::uint32_t w = (d & 0x3fff) << 18 | std::uint32_t(csize);
    return {std::uint8_t(type << 4 | (d >> 14 & 0xf)), std::uint8_t(w >> 24), std::uint8_t(w >> 16),
            std::uint8_t(w >> 8), std::uint8_t(w)};
}

// The 3-byte header of the same (csize < 1024, csize < dsize <= csize + 1024).
inline Bytes short_header(int type, std::size_t csize, std::size_t dsize) {
    Bytes h;
    put_be24(h, 0x800000u | std::uint32_t(type) << 20 | std::uint32_t(dsize - csize - 1) << 10 |
                    std::uint32_t(csize));
    return h;
}

// A run-length array of `count` bytes `byte`, as an encoder writes it: one
// payload byte, set out `count` times (2 <= count <= 1025, or with the long
// header up to 2^18).
inline Bytes rle_plain(std::uint8_t byte, std::size_t count, bool long_form = false) {
    Bytes a = long_form ? long_header(3, 1, count) : short_header(3, 1, count);
    a.push_back(byte);
    return a;
}

// The same output (19 <= count <= 63) from a command buffer that a nested
// array sets out: `count` bytes `byte`, then `filler` bytes 01 (an even
// number, at most 262,080). The one command at the buffer's end copies the
// output from its front; every other pair of bytes then reads as a command
// that only sets the run byte, filler / 2 commands that produce nothing.
// By default 131,040 of them, from a 256 KiB buffer.
inline Bytes rle_padded(std::uint8_t byte, std::size_t count, std::size_t filler = 262080) {
    const Bytes head = rle_plain(byte, count);
    const Bytes fill = rle_plain(0x01, filler, filler > 1025);
    Bytes nested = long_header(5, 1 + head.size() + fill.size(), count + filler);
    nested.push_back(2);
    append(nested, head);
    append(nested, fill);
    Bytes body = nested;
    body.insert(body.end(), {std::uint8_t(count), 0x10});  // copy `count` bytes, run none
    Bytes a = long_header(3, body.size(), count);
    append(a, body);
    return a;
}

// The run-length array of 12 bytes 01 from 11 bytes: a nested array sets out
// 262,142 bytes 01 and the two bytes after it copy 12 of them; the rest are
// 131,065 commands that only set the run byte.
inline Bytes rle_leaf() { return {0xb0, 0x0c, 0x08, 0x3f, 0xff, 0xf4, 0x00, 0x01, 0x01, 0x0c, 0x10}; }
inline constexpr std::size_t kRleLeafOut = 12;

// A tANS array of 13 bytes from 12: a 2048-entry table (two symbols, 'a' of
// weight 1 and 'b' of 2047) built for five states and eight steps.
inline Bytes tans_leaf() {
    return {0x90, 0x00, 0x0c, 0x60, 0x2c, 0x36, 0x20, 0x05, 0x28, 0x40, 0x01, 0x00, 0x00, 0x28, 0x05};
}
inline constexpr std::size_t kTansLeafOut = 13;

// A Huffman array of 10 bytes from 9: two symbols of one bit each, a
// 2-entry table, three streams of a byte.
inline Bytes huffman_leaf_small() {
    return {0xa0, 0x00, 0x09, 0x00, 0x83, 0x0b, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00};
}
inline constexpr std::size_t kHuffmanSmallOut = 10;

// A Huffman array of 29 bytes from 28: twelve symbols of 1 to 11 bits, so
// a 2048-entry table, and every output byte the 1-bit symbol.
inline Bytes huffman_leaf_2048() {
    return {0xa0, 0x00, 0x1c, 0x03, 0x23, 0x08, 0x31, 0x0b, 0x19, 0x32, 0x1b, 0x2a, 0x33, 0x2b, 0x3b, 0x34, 0x3b,
            0x4c, 0x35, 0x4b, 0x5d, 0x36, 0x50, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}
inline constexpr std::size_t kHuffman2048Out = 29;

// A one-block stream whose chunks are each one recursive array of `leaf`
// (an array of `leaf_out` bytes) repeated, with run-length arrays in between
// that make up the output and keep each recursive array shorter than its
// output; `out_size` bytes in all (at most 256 KiB). The second header byte
// is `codec` (6 Kraken, 10 Mermaid, 12 Leviathan). Returns the stream; the
// output is not checked by the decoder, only its size.
inline Bytes tiled_block(const Bytes& leaf, std::size_t leaf_out, std::size_t out_size, std::uint8_t codec = 6) {
    constexpr std::size_t kChunk = 0x20000;
    Bytes quantum;
    for (std::size_t done = 0; done < out_size;) {
        const std::size_t chunk_out = std::min(kChunk, out_size - done);
        // Parts of up to 126 leaves and a run-length array, under a root
        // of up to 127 parts, under one more root where needed.
        std::vector<std::pair<Bytes, std::size_t>> parts;  // array, its output
        std::size_t left = chunk_out;
        while (left > 0) {
            Bytes payload = {0};
            std::size_t part_out = 0, n = 0;
            while (n < 126 && left - part_out > leaf_out + 1030) {
                append(payload, leaf);
                part_out += leaf_out;
                ++n;
            }
            // The run-length filler: at most 1025 bytes from 4, or the
            // whole rest where little is left.
            std::size_t fill = std::min<std::size_t>(left - part_out, 1025);
            if (n == 0) fill = left;
            if (fill == 1) {
                payload.insert(payload.end(), {0x80, 0x01, 'z'});  // a stored byte
            } else {
                append(payload, rle_plain('z', fill, fill > 1025));
            }
            part_out += fill;
            ++n;
            if (n == 1) {  // a lone filler is a part by itself
                parts.push_back({Bytes(payload.begin() + 1, payload.end()), part_out});
            } else {
                payload[0] = std::uint8_t(n);
                Bytes part = long_header(5, payload.size(), part_out);
                append(part, payload);
                parts.push_back({part, part_out});
            }
            left -= part_out;
        }
        auto node = [](const std::vector<std::pair<Bytes, std::size_t>>& kids, std::size_t from, std::size_t to) {
            Bytes payload = {std::uint8_t(to - from)};
            std::size_t out = 0;
            for (std::size_t i = from; i < to; ++i) {
                append(payload, kids[i].first);
                out += kids[i].second;
            }
            Bytes a = long_header(5, payload.size(), out);
            append(a, payload);
            return std::pair<Bytes, std::size_t>{a, out};
        };
        std::vector<std::pair<Bytes, std::size_t>> level = parts;
        while (level.size() > 1) {
            std::vector<std::pair<Bytes, std::size_t>> up;
            for (std::size_t i = 0; i < level.size(); i += 127) {
                const std::size_t to = std::min(level.size(), i + 127);
                up.push_back(to - i == 1 ? level[i] : node(level, i, to));
            }
            level = up;
        }
        append(quantum, level[0].first);
        done += chunk_out;
    }
    Bytes s = {0x8c, codec};
    put_be24(s, std::uint32_t(quantum.size() - 1));
    append(s, quantum);
    return s;
}

}  // namespace brundax::iostore::oodle_crafted
