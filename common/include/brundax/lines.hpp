#pragma once
// Splitting a text into lines: at line feeds, a carriage return before the
// line feed removed, the last line kept even without a line feed.

#include <string_view>

namespace brundax {

template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        fn(line);
    }
}

}  // namespace brundax
