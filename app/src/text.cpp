/*
 * Trims Unicode white space off both ends of UTF-8 text without copying it, and builds strings
 * from text that may not be valid UTF-8.
 */
#include "brundax/app/text.hpp"

#include "brundax/utf8.hpp"

namespace brundax::app {

namespace {

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

// The result views the caller's bytes, so they must outlive it; text that is all white space gives
// an empty view.
std::string_view trim_unicode(std::string_view s) {
    // From the front: decode forward.
    while (!s.empty()) {
        char32_t cp = 0;
        std::size_t n = utf8::decode(s, cp);
        if (n == 0 || !is_white(cp)) break;
        s.remove_prefix(n);
    }
    // From the back: find the start of the last sequence (at most 4 bytes back).
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        std::size_t n = utf8::decode(s.substr(start), cp);
        // The sequence must reach exactly to the end: for the bytes 20 80, start backs up to the
        // space, which decodes as one byte of two, so nothing is cut.
        if (n != s.size() - start || !is_white(cp)) break;
        s.remove_suffix(n);
    }
    return s;
}

void append_utf8_lossy(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        // The byte at i is 0x80 or above here; the count returned must not be zero, or the loop
        // would never end.
        i += utf8::append_lossy_one(out, s.substr(i));
    }
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_utf8_lossy(out, s);
    return out;
}

}  // namespace brundax::app
