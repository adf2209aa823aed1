#include "brundax/app/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "brundax/utf8.hpp"

namespace brundax::app {

JsonWriter& JsonWriter::string(std::string_view s) {
    // Short texts that need no escaping (most names and values) go in one append.
    char buf[96];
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
    sep();
    out_.push_back('"');
    escape(s);
    out_.push_back('"');
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::uint(std::uint64_t v) {
    char buf[24];
    char* p = buf;
    if (comma_) *p++ = ',';
    auto r = std::to_chars(p, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::number(double v) {
    if (!std::isfinite(v)) return null();
    sep();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest round-trip form
    out_.append(buf, r.ptr);
    comma_ = true;
    return *this;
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
