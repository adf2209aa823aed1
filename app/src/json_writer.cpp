/*
 * Appends JSON values to one output string, placing the commas between them. The flag comma_
 * carries the state from call to call: each value written here sets it, so the next one starts
 * with a comma. Texts are either copied whole or escaped by append_escaped, and bytes are written
 * as base64 by append_base64; both of these work on any string, without the writer's state.
 */
#include "brundax/app/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "brundax/utf8.hpp"

namespace brundax::app {

JsonWriter& JsonWriter::string(std::string_view s) {
    // Short texts that need no escaping (most names and values) go in one append.
    char buf[96];
    // The 3 leaves room for a comma and two quotes, so a text of up to 93 bytes fits the buffer
    // exactly.
    if (s.size() <= sizeof buf - 3) {
        bool plain = true;
        for (char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            plain = plain && c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
        }
        if (plain) {
            char* p = buf;
            if (comma_) *p++ = ',';
            *p++ = '"';
            p = std::copy(s.begin(), s.end(), p);
            *p++ = '"';
            out_.append(buf, static_cast<std::size_t>(p - buf));
            comma_ = true;
            return *this;
        }
    }
    // Longer texts, and short ones with a quote, backslash, control or non-ASCII byte, come here;
    // nothing has been written for them yet.
    sep();
    out_.push_back('"');
    escape(s);
    out_.push_back('"');
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::uint(std::uint64_t v) {
    // The largest value has 20 digits, so with the comma at most 21 bytes are used and to_chars
    // cannot run out of room.
    char buf[24];
    char* p = buf;
    if (comma_) *p++ = ',';
    auto r = std::to_chars(p, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::number(double v) {
    // JSON has no form for infinities or NaN, so they are written as null.
    if (!std::isfinite(v)) return null();
    sep();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest round-trip form
    out_.append(buf, r.ptr);
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::base64_string(std::string_view prefix, std::span<const std::uint8_t> bytes) {
    sep();
    // Base64 gives 4 characters for each 3 bytes begun, and the last 2 are the quotes: 4 bytes
    // take (4 + 2) / 3 * 4 = 8 characters, 10 with quotes. The prefix is appended without
    // escaping, so it must need none.
    out_.reserve(out_.size() + prefix.size() + (bytes.size() + 2) / 3 * 4 + 2);
    out_.push_back('"');
    out_.append(prefix);
    append_base64(out_, bytes);
    out_.push_back('"');
    comma_ = true;
    return *this;
}

void JsonWriter::append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    // Encoded a piece at a time into a small buffer that stays in the cache,
    // then appended: the output's pages are written once, with no fill first.
    char piece[4096];
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 3) {
        // A full piece is 1024 groups: 3072 bytes in, 4096 characters out.
        const std::size_t groups = std::min<std::size_t>(left / 3, sizeof piece / 4);
        char* q = piece;
        for (std::size_t g = 0; g < groups; ++g, p += 3, q += 4) {
            // Three bytes form 24 bits, cut into four 6-bit indexes. "Man" is 0x4D616E, which
            // gives 19, 22, 5, 46 and so "TWFu".
            const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
            q[0] = kAlphabet[v >> 18];
            q[1] = kAlphabet[(v >> 12) & 63];
            q[2] = kAlphabet[(v >> 6) & 63];
            q[3] = kAlphabet[v & 63];
        }
        out.append(piece, groups * 4);
        left -= groups * 3;
    }
    // One or two bytes remain, padded with zero bits and "=": the single byte 0x4D gives "TQ==".
    if (left > 0) {
        const std::uint32_t v = std::uint32_t{p[0]} << 16 | (left > 1 ? std::uint32_t{p[1]} << 8 : 0);
        const char last[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], left > 1 ? kAlphabet[(v >> 6) & 63] : '=',
                              '='};
        out.append(last, 4);
    }
}

void JsonWriter::append_escaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Copy the longest run that needs nothing done.
        std::size_t run = i;
        while (run < n) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= n) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Malformed UTF-8 is mended here, so the output stays valid; `i` moves on by the
            // number of input bytes used.
            i += utf8::append_lossy_one(out, s.substr(i));
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, 6);
            }
        }
        ++i;
    }
}

}  // namespace brundax::app
